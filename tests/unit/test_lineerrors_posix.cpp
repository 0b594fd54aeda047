// A tty's line error counters turned into the CE_* bits ClearError reports.
#include <gtest/gtest.h>

#include "platform/os/serial/ttyline_posix.h"

namespace {

using Counts = os::LineErrorCounters::Counts;

// The driver counts since boot: errors an earlier user of the line saw are not this port's.
// Each report names the counters that moved since the one before.
TEST(LineErrorCounters, ReportsOnlyWhatMovedSinceTheOpenAndSinceTheLastReport) {
    const Counts atOpen = {3, 1, 0, 7, 2};
    struct Step {
        Counts Now;
        std::uint32_t Want;
    } steps[] = {
        {{3, 1, 0, 7, 2}, 0},
        {{4, 1, 0, 7, 2}, os::kCeFrame},
        {{4, 1, 0, 7, 2}, 0},
        {{4, 2, 1, 8, 3}, os::kCeOverrun | os::kCeRxParity | os::kCeBreak | os::kCeRxOver},
        {{4, 2, 1, 8, 3}, 0},
    };
    os::LineErrorCounters errors(atOpen);
    for (const Step& s : steps)
        EXPECT_EQ(errors.Since(s.Now), s.Want) << s.Now[0] << s.Now[1] << s.Now[2] << s.Now[3];
}

} // namespace
