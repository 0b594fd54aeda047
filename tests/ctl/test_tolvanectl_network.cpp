// tolvanectl on a card behind ser2net: by a COM name linked to the server's URL and by the
// URL given as --port, over both schemes. The test plays the card on the pty's master.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/pty.h"
#include "support/ser2net.h"

namespace {

namespace fs = std::filesystem;
using ctltest::Process;
using ctltest::Result;
using ctltest::RunToEnd;
using support::Ser2net;

const std::string kCtl = TOLVANECTL;

class CtlNetworkTest : public ::testing::TestWithParam<Ser2net::Kind> {
protected:
    bool Telnet() const { return GetParam() == Ser2net::Kind::Rfc2217; }

    // Runs a command and returns the N bytes the card got. Over telnet the command runs as
    // a user runs it, to its end with --wait 0: the answered settings tell it the server's
    // device is ready. A raw TCP port has no such sign, and ser2net drops what a connection
    // sent when it closes before the device is open; there the command keeps the
    // connection (--wait) until the card has the bytes, and is then stopped as Ctrl-C does.
    std::string Command(std::vector<std::string> Args, std::size_t N) {
        if (Telnet()) {
            Args.insert(Args.begin(), {"--wait", "0"});
            const Result r = RunToEnd(kCtl, Args);
            EXPECT_EQ(r.Status, 0) << r.Err;
            return card_.ReadExactly(N);
        }
        // The server closes the device of a connection that ended; the next one opens it.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (card_.SlaveHeldOpen() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        Args.insert(Args.begin(), {"--wait", "60000"});
        Process ctl(kCtl, Args);
        EXPECT_TRUE(ctl.ReadUntil([&](const std::string&) { return card_.SlaveHeldOpen(); }));
        std::string got = card_.ReadExactly(N);
        ctl.Signal(SIGTERM);
        EXPECT_EQ(ctl.Wait(), 0) << ctl.Err();
        return got;
    }

    support::TempPrefix prefix_;
    support::PtyCard card_{prefix_, "com9"};
    Ser2net server_{card_.SlavePath(), GetParam()};
};

TEST_P(CtlNetworkTest, CommandsReachTheCardByLinkedNameAndByUrl) {
    fs::create_symlink(server_.Url(), prefix_.DosDevices() / "com3");
    EXPECT_EQ(Command({"relay", "2"}, 2), std::string("C\x02", 2));
    EXPECT_EQ(Command({"--port", server_.Url(), "all-on"}, 2), std::string("C\xFF", 2));

    const Result r = RunToEnd(kCtl, {"ports"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find(server_.Url()), std::string::npos) << r.Out;
}

TEST_P(CtlNetworkTest, TheCardsAnswerComesBackThroughTheServer) {
    Process ctl(kCtl, {"--port", server_.Url(), "--wait", "60000", "relay", "1"});
    ASSERT_TRUE(ctl.ReadUntil([&](const std::string&) { return card_.SlaveHeldOpen(); }));
    // The frame came through: the server has the device open and set up.
    EXPECT_EQ(card_.ReadExactly(2), std::string("C\x01", 2));
    card_.Write("R1 \xFF\r\n");
    EXPECT_TRUE(ctl.ReadUntil([](const std::string& Out) { return Out.find('\n') != Out.npos; }))
        << ctl.Err();
    ctl.Signal(SIGTERM);
    EXPECT_EQ(ctl.Wait(), 0) << ctl.Err();
    EXPECT_EQ(ctl.Out(), "R1 \xFF\r\n");
}

TEST_P(CtlNetworkTest, LineSettingsTravelOnlyOverTelnet) {
    // Looked at while the command holds the connection: the server puts the device's
    // settings back when it closes it.
    Process ctl(kCtl,
                {"--port", server_.Url(), "--baud", "115200", "--wait", "60000", "relay", "3"});
    ASSERT_TRUE(ctl.ReadUntil([&](const std::string&) { return card_.SlaveHeldOpen(); }));
    EXPECT_EQ(card_.ReadExactly(2), std::string("C\x04", 2));
    EXPECT_EQ(card_.SlaveSpeed(), Telnet() ? 115200u : 9600u);
    ctl.Signal(SIGTERM);
    EXPECT_EQ(ctl.Wait(), 0) << ctl.Err();
}

INSTANTIATE_TEST_SUITE_P(BothSchemes, CtlNetworkTest,
                         ::testing::Values(Ser2net::Kind::Rfc2217, Ser2net::Kind::Raw),
                         [](const auto& Info) {
                             return Info.param == Ser2net::Kind::Rfc2217 ? "Rfc2217" : "Socket";
                         });

TEST(CtlNetwork, UrlThatIsNotAPortFailsAsAMissingPort) {
    support::TempPrefix prefix;
    const std::string port = std::to_string(support::FreeLocalPort());
    const std::string urls[] = {"rfc2217://127.0.0.1:" + port, "rfc2217://127.0.0.1:70000",
                                "telnet://127.0.0.1:" + port};
    for (const std::string& url : urls) {
        const Result r = RunToEnd(kCtl, {"--port", url, "--wait", "0", "relay", "1"});
        EXPECT_EQ(r.Status, 1) << url;
        EXPECT_EQ(r.Err, "tolvanectl: Unable to open com port (win error code: 2)\n") << url;
    }
}

} // namespace
