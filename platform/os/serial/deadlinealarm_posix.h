// A bound for blocking calls that have none of their own (tcdrain): while a DeadlineAlarm
// lives, a signal whose handler does nothing interrupts the calling thread's blocking call
// with EINTR at the deadline, and again every kRetryMs after it, so a signal that came just
// before the call began is followed by another. The caller looks at the clock on EINTR.
#pragma once

#include <signal.h>
#include <time.h>

#include "platform/os/serial/commtimeouts.h"

namespace os {

class DeadlineAlarm {
public:
    static constexpr long kRetryMs = 10;

    // Nothing for kNoDeadline, and nothing when the signal is someone else's (a handler of
    // the program's own is never replaced) or no timer can be had: the call is unbounded then.
    // With FromNow, the interruptions begin at once (every kRetryMs, also without a
    // deadline), for a caller that looks at a stop request too.
    explicit DeadlineAlarm(SteadyClock::time_point Deadline, bool FromNow = false) noexcept;
    ~DeadlineAlarm();
    DeadlineAlarm(const DeadlineAlarm&) = delete;
    DeadlineAlarm& operator=(const DeadlineAlarm&) = delete;

    // True when the alarm is set.
    bool Armed() const noexcept { return armed_; }

private:
    timer_t timer_{};
    sigset_t saved_{};
    bool armed_ = false;
};

} // namespace os
