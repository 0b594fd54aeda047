// A frame written just before the port closes reaches the card: a program that sends and
// exits (tolvanectl) closes right after its write.
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/cport/comport.h"
#include "support/pty.h"

namespace {

using namespace std::chrono_literals;

TEST(CloseAfterWriteTest, EveryFrameWrittenBeforeCloseReachesTheCard) {
    support::TempPrefix prefix;
    support::PtyCard card(prefix);
    cport::TComPort port(nullptr);
    port.SetPort("Com3");
    // On a pty a purge of the output at close dropped about one frame in a hundred.
    constexpr int kRounds = 500;
    std::string sent, got;
    for (int i = 0; i < kRounds; ++i) {
        const std::string frame{'C', static_cast<char>(i)};
        port.Open();
        port.WriteStr(frame);
        port.DrainOutput();
        port.Close();
        sent += frame;
        // The bytes may still be on their way to the master, which reports the hang-up
        // meanwhile: read until they came, with a guard against a hang.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
            const std::string more = card.ReadAvailable();
            got += more;
            if (more.empty())
                ::usleep(500);
        }
        ASSERT_EQ(got.size(), sent.size()) << "frame " << i << " lost";
    }
    EXPECT_EQ(got, sent);
}

} // namespace
