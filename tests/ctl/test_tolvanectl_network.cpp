// tolvanectl on a card behind ser2net: by a COM name linked to the server's URL and by the
// URL given as --port, over both schemes. The test plays the card on the pty's master.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/pty.h"
#include "support/scripted.h"
#include "support/ser2net.h"

namespace {

namespace fs = std::filesystem;
using ctltest::Process;
using ctltest::Result;
using ctltest::RunToEnd;
using support::ScriptedServer;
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

TEST_P(CtlNetworkTest, ReconnectGoesOnAcrossAServerRestart) {
    Process ctl(kCtl, {"--port", server_.Url(), "listen", "--reconnect"});
    auto served = [&] { return card_.SlaveHeldOpen() && card_.SlaveSpeed() == 9600u; };
    ASSERT_TRUE(ctl.ReadUntil([&](const std::string&) { return served(); }));
    card_.Write("one ");
    ASSERT_TRUE(ctl.ReadUntil([](const std::string& O) { return O == "one "; })) << ctl.Err();
    // The server dies, as on a power cut of the rig, and comes back.
    server_.Kill();
    ASSERT_TRUE(ctl.ReadUntil([&](const std::string&) {
        return ctl.Err().find(server_.Url() + " lost") != std::string::npos;
    })) << ctl.Err();
    server_.Start();
    ASSERT_TRUE(ctl.ReadUntil([&](const std::string&) {
        return served() && ctl.Err().find(server_.Url() + " back") != std::string::npos;
    })) << ctl.Err();
    card_.Write("two");
    ASSERT_TRUE(ctl.ReadUntil([](const std::string& O) { return O == "one two"; })) << ctl.Out();
    ctl.Signal(SIGTERM);
    EXPECT_EQ(ctl.Wait(), 143) << ctl.Err();
    EXPECT_EQ(ctl.Out(), "one two");
}

INSTANTIATE_TEST_SUITE_P(BothSchemes, CtlNetworkTest,
                         ::testing::Values(Ser2net::Kind::Rfc2217, Ser2net::Kind::Raw),
                         [](const auto& Info) {
                             return Info.param == Ser2net::Kind::Rfc2217 ? "Rfc2217" : "Socket";
                         });

// Whether process Pid has a file open in Dir.
bool HasFileOpenIn(pid_t Pid, const fs::path& Dir) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", ec)) {
        std::error_code linkError;
        if (fs::read_symlink(fd.path(), linkError).parent_path() == Dir)
            return true;
    }
    return false;
}

TEST(CtlNetwork, TwoRunsHoldingOneCardTakeTurnsWithItsState) {
    // A server that lets two hold the card: a pulse, and an on that comes during its hold.
    support::TempPrefix prefix;
    support::PtyCard card(prefix, "com9");
    Ser2net server(card.SlavePath(), Ser2net::Kind::Rfc2217, 2);
    fs::create_symlink(server.Url(), prefix.DosDevices() / "com3");
    ASSERT_EQ(RunToEnd(kCtl, {"-w0", "all-off"}).Status, 0);
    ASSERT_EQ(card.ReadExactly(2), std::string("C\0", 2));
    // The server closes the device once a connection ends, and opens it for the next one.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (card.SlaveHeldOpen() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    Process pulse(kCtl, {"pulse", "1", "60s"});
    ASSERT_TRUE(pulse.ReadUntil([&](const std::string&) { return card.SlaveHeldOpen(); }));
    ASSERT_EQ(card.ReadExactly(2), std::string("C\x01", 2)) << pulse.Err();
    // The on has the port too, and waits for the line's state until the pulse is over: it
    // starts from the relays as the pulse leaves them, not as they were during the hold.
    Process on(kCtl, {"-w0", "on", "2"});
    ASSERT_TRUE(on.ReadUntil([&](const std::string&) {
        return HasFileOpenIn(on.Pid(), fs::canonical(prefix.Prefix()) / "ports");
    })) << on.Err();
    pulse.Signal(SIGINT);
    EXPECT_EQ(pulse.Wait(), 130) << pulse.Err();
    EXPECT_EQ(on.Wait(), 0) << on.Err();
    EXPECT_EQ(card.ReadExactly(4), std::string("C\0C\x02", 4));
    EXPECT_EQ(RunToEnd(kCtl, {"state"}).Out, "COM3 0x02 1=off 2=on 3=off 4=off\n");
}

TEST(CtlNetwork, UrlThatIsNotAPortFailsAsAMissingPort) {
    support::TempPrefix prefix;
    const std::string port = std::to_string(support::FreeLocalPort());
    const std::string urls[] = {"rfc2217://127.0.0.1:" + port, "rfc2217://127.0.0.1:70000",
                                "telnet://127.0.0.1:" + port};
    for (const std::string& url : urls) {
        const Result r = RunToEnd(kCtl, {"--port", url, "--wait", "0", "relay", "1"});
        EXPECT_EQ(r.Status, 1) << url;
        EXPECT_EQ(r.Err, std::string("tolvanectl: Unable to open com port (win error code: 2)\n") +
                             ctltest::kNoSuchPortWords)
            << url;
    }
}

TEST(CtlNetwork, AStopWhileOpeningSendsNothingAndEndsWithTheSignalsStatus) {
    // A server that answers each setting after 150 ms (the open takes over a second), and one
    // that takes the connection and never says a word: a stop during either open gives it up
    // at once, the relay frame never goes out, and the status is the signal's, as a shell
    // reports it.
    struct Case {
        const char* Name;
        bool Silent;
        int Signal;
        int Status;
    };
    const Case cases[] = {{"slow, SIGINT", false, SIGINT, 130},
                          {"slow, SIGTERM", false, SIGTERM, 143},
                          {"silent, SIGINT", true, SIGINT, 130},
                          {"silent, SIGTERM", true, SIGTERM, 143}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScriptedServer::Script script;
        script.OnRequest = [](ScriptedServer& S, const ScriptedServer::Request& R) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            S.Answer(R);
        };
        ScriptedServer slow(script);
        support::SilentListener silent;
        const std::string url =
            c.Silent ? "rfc2217://127.0.0.1:" + std::to_string(silent.Port()) : slow.Url();
        Process ctl(kCtl, {"--port", url, "--wait", "0", "relay", "3"});
        // Stopped while the open is under way: the connection is there, the settings are
        // not all answered.
        int taken = -1; // the silent server's end, held open until the command ends
        if (c.Silent) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while ((taken = silent.AcceptNow()) < 0 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            ASSERT_GE(taken, 0);
        } else {
            ASSERT_TRUE(slow.WaitFor([](const auto& R) { return R.Requests.size() >= 2; }));
        }
        ctl.Signal(c.Signal);
        EXPECT_EQ(ctl.Wait(), c.Status) << ctl.Err();
        EXPECT_EQ(ctl.Err(), "");
        if (taken >= 0)
            ::close(taken);
        if (!c.Silent) {
            ASSERT_TRUE(slow.WaitFor([](const auto& R) { return R.ClientClosed; }));
            EXPECT_EQ(slow.Snapshot().Data, "");
        }
    }
}

TEST(CtlNetwork, AStopEndsTheRetriesWhileTheServerSaysItsPortIsInUse) {
    // The server tells every connection its port is in use and hangs up, as ser2net does
    // while another client holds the port; the open tries again for a while. A stop ends
    // the tries: at most the one under way when it came follows.
    ScriptedServer::Script script;
    script.Greeting = "Port already in use\r\n";
    script.CloseAfterGreeting = true;
    ScriptedServer held(script);
    Process ctl(kCtl, {"--port", held.Url(), "--wait", "0", "relay", "3"});
    ASSERT_TRUE(held.WaitFor([](const auto& R) { return R.Connections >= 2; }));
    const int before = held.Snapshot().Connections;
    ctl.Signal(SIGINT);
    EXPECT_EQ(ctl.Wait(), 130) << ctl.Err();
    EXPECT_EQ(ctl.Err(), "");
    EXPECT_LE(held.Snapshot().Connections, before + 1);
}

// What the server sent before it went is printed, whole, before the failure.
TEST(CtlNetwork, WhatCameBeforeTheServerClosedIsPrintedBeforeTheFailure) {
    support::TempPrefix prefix;
    ScriptedServer server(support::SettingsThenLastWords("OK 2\r\n"));
    const Result r = RunToEnd(kCtl, {"--port", server.Url(), "listen"});
    EXPECT_EQ(r.Out, "OK 2\r\n");
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_EQ(r.Err.rfind("tolvanectl: ", 0), 0u) << r.Err;
}

} // namespace
