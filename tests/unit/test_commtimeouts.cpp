// The port's timeouts turned into deadlines.
#include <climits>
#include <limits>

#include <gtest/gtest.h>

#include "platform/os/serial/commtimeouts.h"

namespace {

using namespace std::chrono_literals;
using os::kMaxDword;
using os::kNoDeadline;

// The first case gives 100 * 2 + 1000 = 1200 ms. A total of zero means no deadline rather than one
// that has already passed, even when it comes from 5 * 0 bytes. The last case is one millisecond
// over the DWORD limit and is held at the limit.
TEST(CommTimeouts, WriteDeadlineIsConstantPlusMultiplierPerByteAndNeverOverflows) {
    const auto now = os::SteadyClock::now();
    struct Case {
        std::uint32_t Multiplier, Constant;
        std::size_t Bytes;
        std::chrono::milliseconds Want; // 0: no deadline
    } cases[] = {
        {100, 1000, 2, 1200ms},
        {0, 20, 1 << 20, 20ms},
        {0, 0, 5, 0ms},
        {5, 0, 0, 0ms},
        // The products that would run past the clock's range end at the longest timeout a
        // DWORD holds.
        {kMaxDword, 1000, 4096, std::chrono::milliseconds(kMaxDword)},
        {kMaxDword, kMaxDword, std::numeric_limits<std::size_t>::max(),
         std::chrono::milliseconds(kMaxDword)},
        {1, kMaxDword, 1, std::chrono::milliseconds(kMaxDword)},
    };
    for (const Case& c : cases) {
        os::Timeouts t;
        t.WriteTotalMultiplier = c.Multiplier;
        t.WriteTotalConstant = c.Constant;
        const auto d = os::WriteDeadline(t, c.Bytes, now);
        if (c.Want == 0ms)
            EXPECT_EQ(d, kNoDeadline) << c.Multiplier << " " << c.Bytes;
        else
            EXPECT_EQ(d, now + c.Want) << c.Multiplier << " " << c.Bytes;
    }
}

TEST(CommTimeouts, ReadPlans) {
    const auto now = os::SteadyClock::now();
    // With these defaults a read takes what is already there and returns without waiting.
    os::Timeouts t; // ReadInterval kMaxDword, totals 0
    auto p = os::PlanRead(t, 10, now);
    EXPECT_TRUE(p.AtOnce);
    EXPECT_TRUE(p.AnyByte);

    // A total beside the kMaxDword interval turns the read into a wait of up to 50 ms that any
    // byte ends.
    t.ReadTotalConstant = 50;
    p = os::PlanRead(t, 10, now);
    EXPECT_FALSE(p.AtOnce);
    EXPECT_TRUE(p.AnyByte);
    EXPECT_EQ(p.Deadline, now + 50ms);

    // An ordinary interval makes the read want its whole count. The product of kMaxDword and 1 <<
    // 20 is cut to the longest timeout, as for writes.
    t.ReadInterval = 5;
    t.ReadTotalMultiplier = kMaxDword;
    p = os::PlanRead(t, 1 << 20, now);
    EXPECT_FALSE(p.AnyByte);
    EXPECT_EQ(p.Deadline, now + std::chrono::milliseconds(kMaxDword));
    // Before the first byte only the total bounds the wait; after it the interval does.
    EXPECT_EQ(os::ReadWaitUntil(p, 0, now), p.Deadline);
    EXPECT_EQ(os::ReadWaitUntil(p, 1, now), now + 5ms);

    // Start afresh, because the constant and multiplier set above would still give a deadline. A
    // zero interval sets no limit between bytes, so even after three bytes the wait has no end.
    t = os::Timeouts{};
    t.ReadInterval = 0;
    p = os::PlanRead(t, 10, now);
    EXPECT_EQ(p.Deadline, kNoDeadline); // wait for the whole count
    EXPECT_EQ(os::ReadWaitUntil(p, 3, now), kNoDeadline);
}

// ReadInterval kMaxDword: a read returns as soon as anything has come. The total bounds the
// wait for the first byte; with the multiplier kMaxDword too it is the constant alone, not
// kMaxDword x the length.
TEST(CommTimeouts, ReadsThatReturnWithTheFirstByte) {
    const auto now = os::SteadyClock::now();
    struct Case {
        std::uint32_t Multiplier, Constant;
        std::size_t Bytes;
        bool AtOnce;
        std::chrono::milliseconds Want; // 0: no deadline
    } cases[] = {
        {kMaxDword, 50, 1, false, 50ms},
        {kMaxDword, 50, 1 << 20, false, 50ms},
        {kMaxDword, kMaxDword - 1, 4096, false, std::chrono::milliseconds(kMaxDword - 1)},
        {kMaxDword, 0, 4096, true, 0ms},
        {0, 50, 4096, false, 50ms},
        {2, 50, 10, false, 70ms},
        {0, 0, 10, true, 0ms},
    };
    for (const Case& c : cases) {
        os::Timeouts t;
        t.ReadTotalMultiplier = c.Multiplier;
        t.ReadTotalConstant = c.Constant;
        const auto p = os::PlanRead(t, c.Bytes, now);
        EXPECT_TRUE(p.AnyByte) << c.Multiplier << " " << c.Constant << " " << c.Bytes;
        EXPECT_EQ(p.AtOnce, c.AtOnce) << c.Multiplier << " " << c.Constant << " " << c.Bytes;
        if (c.Want == 0ms)
            EXPECT_EQ(p.Deadline, kNoDeadline) << c.Multiplier << " " << c.Constant;
        else
            EXPECT_EQ(p.Deadline, now + c.Want) << c.Multiplier << " " << c.Constant;
    }
}

// A past deadline must give 0, since a negative timeout means forever to poll. 1500 us becomes 2
// ms so that the wait does not end before the deadline, and kMaxDword milliseconds, too large for
// an int, stops at INT_MAX.
TEST(CommTimeouts, PollTimeoutRoundsUpAndSaysForeverAsMinusOne) {
    const auto now = os::SteadyClock::now();
    EXPECT_EQ(os::PollTimeoutMs(kNoDeadline, now), -1);
    EXPECT_EQ(os::PollTimeoutMs(now - 1ms, now), 0);
    EXPECT_EQ(os::PollTimeoutMs(now + 1500us, now), 2);
    EXPECT_EQ(os::PollTimeoutMs(now + std::chrono::milliseconds(kMaxDword), now), INT_MAX);
}

} // namespace
