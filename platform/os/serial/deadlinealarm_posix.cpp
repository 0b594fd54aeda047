#include "platform/os/serial/deadlinealarm_posix.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace os {

namespace {

extern "C" void OnDeadline(int) {}

// The signal the alarms send (one the program leaves alone), its handler set up once; 0 when
// it cannot be had.
int AlarmSignal() noexcept {
    static const int signal = [] {
        const int s = SIGRTMAX - 1;
        struct sigaction now {};
        ::sigaction(s, nullptr, &now);
        if (now.sa_handler != SIG_DFL)
            return 0;
        struct sigaction sa {};
        sa.sa_handler = OnDeadline;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no SA_RESTART: the blocking call must come back
        return ::sigaction(s, &sa, nullptr) == 0 ? s : 0;
    }();
    return signal;
}

} // namespace

DeadlineAlarm::DeadlineAlarm(SteadyClock::time_point Deadline, bool FromNow) noexcept {
    const int signal = Deadline == kNoDeadline && !FromNow ? 0 : AlarmSignal();
    if (signal == 0)
        return;
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = signal;
    ev._sigev_un._tid = static_cast<pid_t>(::gettid());
    if (::timer_create(CLOCK_MONOTONIC, &ev, &timer_) != 0)
        return;
    armed_ = true;
    // The steady clock is CLOCK_MONOTONIC; a deadline already passed fires at once.
    const auto retry = std::chrono::milliseconds(kRetryMs);
    const auto now = SteadyClock::now();
    const auto first = FromNow && (Deadline == kNoDeadline || Deadline - now > retry)
                           ? now + retry
                           : Deadline;
    const auto left = std::max<SteadyClock::duration>(first - now, std::chrono::nanoseconds(1));
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left - s);
    itimerspec when{};
    when.it_value = {static_cast<time_t>(s.count()), static_cast<long>(ns.count())};
    when.it_interval = {0, kRetryMs * 1000000L};
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, &saved_);
    ::timer_settime(timer_, 0, &when, nullptr);
}

DeadlineAlarm::~DeadlineAlarm() {
    if (!armed_)
        return;
    ::timer_delete(timer_);
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

} // namespace os
