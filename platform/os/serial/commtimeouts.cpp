#include "platform/os/serial/commtimeouts.h"

#include <algorithm>
#include <climits>

namespace os {

std::uint64_t TotalTimeoutMs(std::uint32_t Multiplier, std::uint32_t Constant,
                             std::size_t Bytes) noexcept {
    const std::uint64_t room = kMaxDword - Constant;
    if (Multiplier != 0 && Bytes > room / Multiplier)
        return kMaxDword;
    return std::uint64_t(Multiplier) * Bytes + Constant;
}

SteadyClock::time_point DeadlineAfter(std::uint64_t Ms, SteadyClock::time_point Now) noexcept {
    if (Ms == 0)
        return kNoDeadline;
    // Ms is at most kMaxDword (50 days), far inside the clock's range, unless Now itself is
    // near its end.
    const auto span = std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(Ms, kMaxDword)));
    if (Now > kNoDeadline - span)
        return kNoDeadline;
    return Now + span;
}

SteadyClock::time_point WriteDeadline(const Timeouts& T, std::size_t Bytes,
                                      SteadyClock::time_point Now) noexcept {
    return DeadlineAfter(TotalTimeoutMs(T.WriteTotalMultiplier, T.WriteTotalConstant, Bytes), Now);
}

ReadPlan PlanRead(const Timeouts& T, std::size_t Bytes, SteadyClock::time_point Now) noexcept {
    ReadPlan p;
    p.AtOnce = T.ReadInterval == kMaxDword && T.ReadTotalMultiplier == 0 &&
               T.ReadTotalConstant == 0;
    p.AnyByte = T.ReadInterval == kMaxDword;
    if (!p.AnyByte)
        p.Interval = std::chrono::milliseconds(T.ReadInterval);
    // Interval and multiplier kMaxDword with a constant below it: what has come at once, else
    // the first byte within the constant alone (the Windows driver counts no length then).
    if (p.AnyByte && T.ReadTotalMultiplier == kMaxDword && T.ReadTotalConstant != kMaxDword) {
        p.AtOnce = T.ReadTotalConstant == 0;
        p.Deadline = DeadlineAfter(T.ReadTotalConstant, Now);
        return p;
    }
    p.Deadline =
        DeadlineAfter(TotalTimeoutMs(T.ReadTotalMultiplier, T.ReadTotalConstant, Bytes), Now);
    return p;
}

SteadyClock::time_point ReadWaitUntil(const ReadPlan& P, std::size_t Got,
                                      SteadyClock::time_point Now) noexcept {
    if (Got == 0 || P.Interval.count() == 0)
        return P.Deadline;
    return std::min(P.Deadline, DeadlineAfter(static_cast<std::uint64_t>(P.Interval.count()), Now));
}

int PollTimeoutMs(SteadyClock::time_point Deadline, SteadyClock::time_point Now) noexcept {
    if (Deadline == kNoDeadline)
        return -1;
    if (Deadline <= Now)
        return 0;
    // Rounded up, so a wait never wakes just before its deadline and spins.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - Now).count();
    return static_cast<int>(std::min<long long>(left, INT_MAX));
}

} // namespace os
