// The port's timeouts (COMMTIMEOUTS) as deadlines: the one place that turns a read's or a
// write's timeouts and length into the points in time the transfer may wait until.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/os/serial/serial.h"

namespace os {

using SteadyClock = std::chrono::steady_clock;

// No bound at all.
inline constexpr SteadyClock::time_point kNoDeadline = SteadyClock::time_point::max();

// The total timeout of a transfer of Bytes, multiplier x Bytes + constant, in ms, saturated
// at kMaxDword: no multiplier and no length can overflow it (Windows itself counts in 32
// bits, so nothing longer can be asked for).
std::uint64_t TotalTimeoutMs(std::uint32_t Multiplier, std::uint32_t Constant,
                             std::size_t Bytes) noexcept;

// Now + Ms, or kNoDeadline when Ms is 0 (a total timeout of 0 means none).
SteadyClock::time_point DeadlineAfter(std::uint64_t Ms, SteadyClock::time_point Now) noexcept;

// The deadline of a write of Bytes under T (kNoDeadline when both write totals are 0).
SteadyClock::time_point WriteDeadline(const Timeouts& T, std::size_t Bytes,
                                      SteadyClock::time_point Now) noexcept;

// How a read of Bytes under T waits.
struct ReadPlan {
    // ReadInterval kMaxDword with both totals 0 (or the multiplier kMaxDword and the
    // constant 0): take what has come and never wait.
    bool AtOnce = false;
    // ReadInterval kMaxDword with a total: return as soon as anything has come. With the
    // multiplier kMaxDword too and a constant C below kMaxDword, the total is C whatever the
    // length (what has come at once, else the first byte within C ms), as on Windows.
    bool AnyByte = false;
    // The longest pause between two bytes once the first has come; zero for none.
    std::chrono::milliseconds Interval{0};
    SteadyClock::time_point Deadline = kNoDeadline; // the total timeout
};
ReadPlan PlanRead(const Timeouts& T, std::size_t Bytes, SteadyClock::time_point Now) noexcept;

// Until Deadline after a read of Got bytes so far: the earlier of the total and the interval.
SteadyClock::time_point ReadWaitUntil(const ReadPlan& P, std::size_t Got,
                                      SteadyClock::time_point Now) noexcept;

// Ms left until Deadline, for poll: -1 for kNoDeadline, 0 once it has passed, at most INT_MAX.
int PollTimeoutMs(SteadyClock::time_point Deadline, SteadyClock::time_point Now) noexcept;

} // namespace os
