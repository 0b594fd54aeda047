// A blocking call without a bound of its own, bounded by an alarm: a read of an empty pipe
// stands in for tcdrain on a line whose last bytes never leave.
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "platform/os/serial/deadlinealarm_posix.h"
#include "support/watchdog.h"

namespace {

using namespace std::chrono_literals;

// The call comes back with EINTR once the deadline has passed, also when it had passed
// before the call began.
TEST(DeadlineAlarm, EndsABlockingCallAtItsDeadline) {
    const std::chrono::milliseconds cases[] = {20ms, 0ms, -5ms};
    for (const auto after : cases) {
        SCOPED_TRACE(after.count());
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        // A call the alarm does not end fails the test instead of hanging it.
        support::Watchdog guard(10s, [&] { [[maybe_unused]] auto n = ::write(pipe[1], "x", 1); });
        const auto deadline = os::SteadyClock::now() + after;
        ssize_t got = 0;
        int error = 0;
        {
            const os::DeadlineAlarm alarm(deadline);
            ASSERT_TRUE(alarm.Armed());
            char c;
            got = ::read(pipe[0], &c, 1);
            error = errno;
        }
        EXPECT_EQ(got, -1);
        EXPECT_EQ(error, EINTR);
        EXPECT_GE(os::SteadyClock::now(), deadline);
        ::close(pipe[0]);
        ::close(pipe[1]);
    }
    // No deadline, no alarm.
    EXPECT_FALSE(os::DeadlineAlarm(os::kNoDeadline).Armed());
}

// From now on: the call is interrupted well before a far deadline, and without one, so the
// caller can look at a stop request between its tries.
TEST(DeadlineAlarm, FromNowInterruptsBeforeTheDeadlineAndWithoutOne) {
    for (const auto deadline : {os::SteadyClock::now() + 1h, os::kNoDeadline}) {
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        support::Watchdog guard(10s, [&] { [[maybe_unused]] auto n = ::write(pipe[1], "x", 1); });
        ssize_t got = 0;
        int error = 0;
        {
            const os::DeadlineAlarm alarm(deadline, true);
            ASSERT_TRUE(alarm.Armed());
            char c;
            got = ::read(pipe[0], &c, 1);
            error = errno;
        }
        EXPECT_EQ(got, -1);
        EXPECT_EQ(error, EINTR);
        ::close(pipe[0]);
        ::close(pipe[1]);
    }
}

} // namespace
