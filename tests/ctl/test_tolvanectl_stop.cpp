// A stop (SIGINT, SIGTERM, the end of --for) while the line is busy: a card that sends without
// a pause, a line that takes nothing. The stop ends the run at once with what had come by
// then written out, instead of when the line is done. The test plays the card on the pty's
// master.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/pty.h"

namespace {

namespace fs = std::filesystem;
using ctltest::Process;

const std::string kCtl = TOLVANECTL;

// Far more than the port's input queue and the pty's buffers hold together, and more than
// the pty carries in a moment: a run that ends only once the card stops sending reaches it.
constexpr std::size_t kFloodLimit = 256u << 20;

// Printable lines, so that what listen writes can be held against what was sent.
std::string Lines(std::size_t Bytes) {
    std::string s;
    for (std::size_t i = 0; s.size() < Bytes; ++i)
        s += "line " + std::to_string(i) + " of the flood\r\n";
    s.resize(Bytes);
    return s;
}

// The card sends Block over and over until Stop, or until it has sent kFloodLimit bytes;
// Done once it has ended. A write the pty has no room for waits for room or for Stop.
class Flood {
public:
    Flood(support::PtyCard& Card, std::string Block) : block_(std::move(Block)) {
        thread_ = std::thread([this, &Card] {
            std::size_t at = 0;
            while (!stop_ && sent_ < kFloodLimit) {
                const ssize_t n = ::write(Card.Master(), block_.data() + at, block_.size() - at);
                if (n > 0) {
                    sent_ += static_cast<std::size_t>(n);
                    at = (at + static_cast<std::size_t>(n)) % block_.size();
                } else if (n < 0 && errno == EAGAIN) {
                    pollfd p{Card.Master(), POLLOUT, 0};
                    ::poll(&p, 1, 10);
                } else if (!(n < 0 && errno == EINTR)) {
                    break;
                }
            }
            done_ = true;
        });
    }
    ~Flood() {
        stop_ = true;
        thread_.join();
    }
    bool Done() const { return done_; }
    // The start of what was sent, Bytes long.
    std::string Sent(std::size_t Bytes) const {
        std::string s;
        while (s.size() < Bytes)
            s += block_;
        s.resize(Bytes);
        return s;
    }

private:
    std::string block_;
    std::atomic<bool> stop_{false}, done_{false};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

class CtlStopTest : public ::testing::Test {
protected:
    // Waits until tolvanectl holds the card's port with the line set up at 9600 (before
    // that, the pty's cooked line changes what the card sends).
    bool WaitSettled(Process& P) {
        return P.ReadUntil(
            [&](const std::string&) { return card_.SlaveHeldOpen() && card_.SlaveSpeed() == 9600; },
            10000);
    }

    support::TempPrefix prefix_;
    support::PtyCard card_{prefix_};
};

TEST_F(CtlStopTest, AStopEndsListenWhileTheCardGoesOnSending) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        int Signal; // 0: --for ends it
        int Status;
    };
    const Case cases[] = {
        {"SIGINT", {"listen"}, SIGINT, 130},
        {"SIGTERM, hex", {"listen", "--hex"}, SIGTERM, 143},
        {"--for", {"listen", "--for", "0.2"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Process p(kCtl, c.Args);
        ASSERT_TRUE(WaitSettled(p));
        Flood flood(card_, Lines(64 * 1024));
        ASSERT_TRUE(p.ReadUntil([](const std::string& O) { return O.size() > 100000; }));
        if (c.Signal)
            p.Signal(c.Signal);
        const int status = p.Wait(60000);
        // Once the run has stopped reading, the card can send no more than the pty holds.
        EXPECT_FALSE(flood.Done()) << "listen ended only once the card stopped sending";
        EXPECT_EQ(status, c.Status) << p.Err();
        EXPECT_EQ(p.Err(), "");
        if (c.Args.size() == 1) {
            // Byte for byte what came, up to where the stop cut it off.
            EXPECT_TRUE(p.Out() == flood.Sent(p.Out().size()));
        } else if (c.Signal) {
            // The dump's last line is the total count.
            EXPECT_TRUE(p.Out().ends_with("\n")) << p.Out().substr(p.Out().size() - 200);
        }
    }
}

TEST_F(CtlStopTest, AStopEndsASendThatTheLineDoesNotTake) {
    // A text far longer than the pty holds, to a card that reads nothing: the write waits
    // for room until the stop, which ends it where it has got to.
    const std::string text = Lines(1 << 20);
    const fs::path file = prefix_.Root() / "big.txt";
    std::ofstream(file, std::ios::binary) << text;
    for (const auto& [sig, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(sig);
        Process p(kCtl, {"send", "--file", file.string()});
        // The text has begun to arrive.
        ASSERT_TRUE(p.ReadUntil([&](const std::string&) {
            int waiting = 0;
            return ::ioctl(card_.Master(), FIONREAD, &waiting) == 0 && waiting > 0;
        }));
        p.Signal(sig);
        EXPECT_EQ(p.Wait(), status) << p.Err();
        EXPECT_EQ(p.Err(), "");
        std::string got;
        for (std::string more; !(more = card_.ReadAvailable()).empty();)
            got += more;
        EXPECT_LT(got.size(), text.size());
        EXPECT_TRUE(got == text.substr(0, got.size()));
    }
}

} // namespace
