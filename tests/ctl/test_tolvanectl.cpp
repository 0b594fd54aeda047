// tolvanectl end to end: the real program on a pty (the test plays the card on the master,
// or the simulated card does), in a temporary prefix.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/pty.h"

namespace fs = std::filesystem;
using ctltest::Process;
using ctltest::Result;
using ctltest::RunToEnd;
using namespace std::chrono_literals;

namespace {

const std::string kCtl = TOLVANECTL;
const std::string kCard = TOLVANE_RELAYCARD;

std::string Hex(std::string_view Bytes) {
    std::string s;
    char b[4];
    for (unsigned char c : Bytes) {
        std::snprintf(b, sizeof b, "%02x ", c);
        s += b;
    }
    return s;
}

void WriteFile(const fs::path& P, const std::string& Text) {
    std::ofstream(P, std::ios::binary) << Text;
}

using support::ReadFile;

std::string Hive(const std::string& Values) {
    return "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quarn]\r\n" + Values;
}

class CtlTest : public ::testing::Test {
protected:
    fs::path SystemHive() const { return prefix_.Prefix() / "system.reg"; }

    // The next N bytes the card gets. Bytes written just before the program closed the port
    // may still be on their way to the master, which then also reports the hang-up.
    std::string Line(std::size_t N) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (got.size() < N && std::chrono::steady_clock::now() < deadline) {
            const std::string more = card_.ReadAvailable();
            got += more;
            if (more.empty())
                ::usleep(1000);
        }
        return got;
    }

    // What the card got since the last look: the bytes up to a marker frame sent after them.
    std::string LineUpToMarker() {
        const Result r = RunToEnd(kCtl, {"--wait", "0", "mask", "0x5a"});
        EXPECT_EQ(r.Status, 0) << r.Err;
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!got.ends_with(kMarker) && std::chrono::steady_clock::now() < deadline) {
            const std::string more = card_.ReadAvailable();
            got += more;
            if (more.empty())
                ::usleep(1000);
        }
        EXPECT_TRUE(got.ends_with(kMarker)) << Hex(got);
        return got.substr(0, got.size() - std::min(got.size(), kMarker.size()));
    }
    static inline const std::string kMarker{"C\x5A", 2};

    // Waits until tolvanectl holds the port: what the master sees, not a time.
    bool WaitHeld(Process& P) {
        return P.ReadUntil([&](const std::string&) { return card_.SlaveHeldOpen(); }, 10000);
    }
    // Waits until tolvanectl holds Card's port with the line at Speed. The device is open
    // before its settings are made (in one step, with the speed), so holding it says nothing
    // of them yet: what the card sends before goes through the pty's cooked line (CR made
    // LF, control bytes taken as line editing).
    bool WaitSettled(Process& P, const support::PtyCard& Card, std::uint32_t Speed) {
        return P.ReadUntil(
            [&](const std::string&) { return Card.SlaveHeldOpen() && Card.SlaveSpeed() == Speed; },
            10000);
    }

    support::TempPrefix prefix_;
    support::PtyCard card_{prefix_};
};

// --- bytes on the line -------------------------------------------------------------------

TEST_F(CtlTest, EachCommandPutsItsExactBytesOnTheLine) {
    struct Case {
        std::vector<std::string> Args;
        std::string Bytes;
    };
    const Case cases[] = {
        {{"relay", "1"}, std::string("C\x01", 2)},
        {{"relay", "2"}, std::string("C\x02", 2)},
        {{"relay", "3"}, std::string("C\x04", 2)},
        {{"relay", "4"}, std::string("C\x08", 2)},
        {{"all-off"}, std::string("C\x00", 2)},
        {{"all-on"}, std::string("C\xFF", 2)},
        {{"mask", "0"}, std::string("C\x00", 2)},
        {{"mask", "0x00"}, std::string("C\x00", 2)},
        {{"mask", "255"}, std::string("C\xFF", 2)},
        {{"mask", "0xFF"}, std::string("C\xFF", 2)},
        {{"mask", "0x5a"}, std::string("C\x5A", 2)},
        {{"mask", "165"}, std::string("C\xA5", 2)},
        {{"send", "hello"}, "hello\r\n"},
        {{"send", "-n", "hello"}, "hello"},
        {{"send", "hello", "--no-newline"}, "hello"},
        {{"send", "Gr\xC3\xBC\xC3\x9F"
                  "e \xFF\x01"},
         "Gr\xC3\xBC\xC3\x9F"
         "e \xFF\x01\r\n"},
        {{"send", "--", "-n"}, "-n\r\n"},
        {{"send", ""}, "\r\n"},
        {{"send", "-n", ""}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.Args;
        args.insert(args.begin(), {"--wait", "0"});
        const Result r = RunToEnd(kCtl, args);
        EXPECT_EQ(r.Status, 0) << c.Args[0] << ": " << r.Err;
        // Every byte went out before the program ended (closing discards what is queued).
        EXPECT_EQ(Hex(LineUpToMarker()), Hex(c.Bytes)) << c.Args[0] << " " << c.Args.back();
        EXPECT_EQ(r.Out, "");
    }
}

TEST_F(CtlTest, BadArgumentsGiveTwoAndNothingOnTheLine) {
    const std::vector<std::string> cases[] = {
        {},
        {"relay"},
        {"relay", "0"},
        {"relay", "5"},
        {"relay", "1", "2"},
        {"relay", "x"},
        {"mask", "256"},
        {"mask", "-1"},
        {"mask", "0x100"},
        {"mask", "12a"},
        {"switch", "1"},
        {"all-on", "1"},
        {"send"},
        {"relay", "1", "-n"},
        {"relay", "1", "--wait"},
        {"relay", "1", "--wait", "-5"},
        {"relay", "1", "--wait", "soon"},
        {"relay", "1", "--for", "1"},
        {"listen", "--for", "x"},
        {"--baud", "0", "relay", "1"},
        {"--baud", "-9600", "relay", "1"},
        {"--baud", "0x2580", "relay", "1"},
        {"--baud", "96k", "relay", "1"},
        {"--baud", "3000000000", "relay", "1"},
        {"--data-bits", "9", "relay", "1"},
        {"--stop-bits", "3", "relay", "1"},
        {"--parity", "Sometimes", "relay", "1"},
        {"--flow", "RTS", "relay", "1"},
        {"--port", "", "relay", "1"},
        {"--colour", "relay", "1"},
        // One rule per kind of number.
        {"relay", "1", "--wait", "0x200"},
        {"relay", "1", "--wait", "1e3"},
        {"relay", "1", "--wait", "+200"},
        {"relay", "01x"},
        {"relay", "+1"},
        {"listen", "--for", "0x1"},
        {"listen", "--for", "1."},
        {"listen", "--for", ".5"},
        {"listen", "--for", "1e3"},
        {"listen", "--for", "2m"},
        {"mask", "0x0F0"},
        {"mask", "0x"},
        {"mask", "+5"},
        {"--assume", "256", "on", "1"},
        {"--assume", "0x1FF", "on", "1"},
        // The relay commands' own words.
        {"on"},
        {"on", "5"},
        {"off", "0"},
        {"toggle", "1", "x"},
        {"pulse", "1"},
        {"pulse", "1", "500"},
        {"pulse", "1", "0ms"},
        {"pulse", "5", "1s"},
        {"pulse", "1", "1h"},
        {"state", "1"},
        {"send", "-n"},
        {"send", "--file", "x", "y"},
        {"link", "COM3"},
        {"unlink"},
        {"link", "LPT1", "/dev/null"},
        {"link", "COM7", "http://x:1"},
        {"link", "COM7", "dev/ttyUSB0"},
        {"unlink", "LPT1"},
        // cycle's own words and options.
        {"cycle"},
        {"cycle", "5"},
        {"cycle", "1", "--off", "0ms"},
        {"cycle", "1", "--off", "2"},
        {"cycle", "1", "--console", "COM5"},
        {"cycle", "1", "--expect", "login:"},
        {"cycle", "1", "--console", "COM5", "--expect", "(unclosed"},
        {"cycle", "1", "--timeout", "5s"},
        {"cycle", "1", "--hex"},
        {"cycle", "1", "--json"},
        {"cycle", "1", "--console", "COM5", "--expect", "x", "--console-baud", "12345"},
        {"cycle", "1", "--console", "COM5", "--expect", "x", "--json", "--hex"},
        {"--normally-closed", "on", "1"},
        {"--console", "COM5", "listen"},
        // --json where a command has it, and with nothing it would change.
        {"--json", "relay", "1"},
        {"--json", "send", "x"},
        {"--json", "-t", "listen"},
        // Confirmation maps.
        {"--confirm", "1=XYZ", "on", "1"},
        {"--confirm", "5=CTS", "on", "1"},
        {"--confirm", "1=CTS,1=DSR", "on", "1"},
        {"--confirm", "1CTS", "on", "1"},
        {"--confirm-wait", "soon", "on", "1"},
        {"--confirm", "1=CTS", "send", "x"},
        {"--check", "on", "1"},
        {"state", "--check", "--json"},
        {"state", "--confirm", "1=CTS"},
        // Options the command does not use are refused.
        {"--assume", "0", "relay", "1"},
        {"-t", "relay", "1"},
        {"--hex", "send", "x"},
        {"--reconnect", "all-on"},
        {"--all", "settings"},
        {"--force", "on", "1"},
        {"--baud", "9600", "state"},
        {"--wait", "10", "listen"},
        {"--wait", "10", "ports"},
        {"-p", "COM3", "ports"},
        {"--file", "x", "relay", "1"},
        {"-n", "listen"},
        {"--baud", "9600", "link", "COM3", "/dev/null"},
        {"-x", "relay", "1"},
        {"-p"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args)
            shown += "'" + a + "' ";
        const Result r = RunToEnd(kCtl, args);
        EXPECT_EQ(r.Status, 2) << shown << r.Err;
        EXPECT_EQ(r.Out, "") << shown;
        // One line of hint, after the program's name.
        EXPECT_EQ(r.Err.rfind("tolvanectl: ", 0), 0u) << shown << r.Err;
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << shown << r.Err;
    }
    EXPECT_EQ(Hex(LineUpToMarker()), "");
}

TEST_F(CtlTest, ACommandsHelpShowsItsOwnUsageAndOptions) {
    struct Case {
        std::vector<std::string> Args;
        std::string Usage;
        std::vector<std::string> Has, HasNot;
    };
    const Case cases[] = {
        {{"cycle", "--help"},
         "Usage: tolvanectl cycle [OPTIONS] N [N...]\n",
         {"  --console PORT", "  --expect REGEX", "  --normally-closed", "  --json"},
         {"  --all", "  --file", "  --reconnect"}},
        {{"--help", "link"},
         "Usage: tolvanectl link [OPTIONS] COMn TARGET\n",
         {"  --force"},
         {"  --port", "  --json"}},
        {{"relay", "1", "-h"},
         "Usage: tolvanectl relay [OPTIONS] N\n",
         {"-w, --wait"},
         {"  --assume", "  --hex"}},
        {{"listen", "--help"},
         "Usage: tolvanectl listen [OPTIONS]\n",
         {"  --reconnect", "  --json", "  --for"},
         {"--wait"}},
        {{"unlink", "--help"}, "Usage: tolvanectl unlink COMn\n", {"-h, --help"}, {"--port"}},
    };
    for (const Case& c : cases) {
        const Result r = RunToEnd(kCtl, c.Args);
        EXPECT_EQ(r.Status, 0) << c.Args[0];
        EXPECT_EQ(r.Out.rfind(c.Usage, 0), 0u) << r.Out;
        for (const std::string& h : c.Has)
            EXPECT_NE(r.Out.find(h), std::string::npos) << h << " in\n" << r.Out;
        for (const std::string& h : c.HasNot)
            EXPECT_EQ(r.Out.find(h), std::string::npos) << h << " in\n" << r.Out;
    }
    EXPECT_EQ(Hex(LineUpToMarker()), "");
}

TEST_F(CtlTest, HelpAndVersionTouchNoPort) {
    Result r = RunToEnd(kCtl, {"--help"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_NE(r.Out.find("Usage: tolvanectl"), std::string::npos) << r.Out;
    r = RunToEnd(kCtl, {"relay", "1", "--version"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out.rfind("tolvanectl ", 0), 0u) << r.Out;
    // Short forms, bundled where they take no value.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"-nh", "send", "x"}, {"-V", "relay", "1"}}) {
        r = RunToEnd(kCtl, args);
        EXPECT_EQ(r.Status, 0) << args[0] << r.Err;
        EXPECT_FALSE(r.Out.empty()) << args[0];
    }
    EXPECT_EQ(Hex(LineUpToMarker()), "");
}

TEST_F(CtlTest, TheSimulatedCardNamesItselfInItsHelpAndVersion) {
    // As installed, and as built.
    const fs::path installed = prefix_.Root() / "tolvane-relaycard";
    fs::create_symlink(kCard, installed);
    struct Case {
        std::string Program, Name;
        std::vector<std::string> Args;
        int Status;
        std::string Out, Err; // what each starts with
    };
    const Case cases[] = {
        {installed.string(), "tolvane-relaycard", {"--help"}, 0, "usage: tolvane-relaycard ", ""},
        {kCard, "relaycard", {"--help"}, 0, "usage: relaycard ", ""},
        {installed.string(), "tolvane-relaycard", {"--version"}, 0, "tolvane-relaycard 0.", ""},
        {installed.string(), "tolvane-relaycard", {"--bogus"}, 2, "", "usage: tolvane-relaycard "},
        {kCard, "relaycard", {"--port", "lpt1"}, 2, "", "usage: relaycard "},
    };
    for (const Case& c : cases) {
        const Result r = RunToEnd(c.Program, c.Args);
        EXPECT_EQ(r.Status, c.Status) << c.Name << " " << c.Args[0] << r.Err;
        EXPECT_EQ(r.Out.rfind(c.Out, 0), 0u) << r.Out;
        EXPECT_EQ(r.Err.rfind(c.Err, 0), 0u) << r.Err;
        if (c.Status == 0) {
            EXPECT_EQ(r.Err, "");
        }
    }
}

// --- what the card answers ---------------------------------------------------------------

TEST_F(CtlTest, TheAnswerReachesStandardOutputByteForByte) {
    std::string answer;
    for (int b = 0; b < 256; ++b)
        answer += static_cast<char>(b);
    answer += "\r\nOK\n\xC3";
    Process p(kCtl, {"relay", "2", "--wait", "1000"});
    ASSERT_EQ(Hex(Line(2)), Hex(std::string("C\x02", 2)));
    card_.Write(answer);
    ASSERT_EQ(p.Wait(), 0) << p.Err();
    EXPECT_EQ(Hex(p.Out()), Hex(answer));
}

TEST_F(CtlTest, WaitEndsOnceTheLineHasBeenQuietThatLong) {
    // The card keeps answering, each part as soon as the previous one is out, for three
    // times the wait: every arrival starts the wait again, so all of it comes out, and the
    // program ends only once the line has been quiet for the whole wait.
    Process p(kCtl, {"relay", "1", "--wait", "300"});
    ASSERT_EQ(Line(2).size(), 2u);
    const auto start = std::chrono::steady_clock::now();
    std::string sent;
    for (int n = 0; std::chrono::steady_clock::now() - start < 900ms; ++n) {
        const std::string part = std::to_string(n) + ";";
        card_.Write(part);
        sent += part;
        ASSERT_TRUE(p.ReadUntil([&](const std::string& O) { return O.size() == sent.size(); }))
            << "ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count()
            << " ms into the answer, after " << p.Out().size() << " bytes";
    }
    const auto last = std::chrono::steady_clock::now();
    ASSERT_EQ(p.Wait(), 0) << p.Err();
    const auto end = std::chrono::steady_clock::now();
    EXPECT_TRUE(p.Out() == sent);
    // The wait starts when the program has the last part, a moment before the test sees it.
    EXPECT_GE(end - last, 250ms);
    EXPECT_LT(end - last, 10s);
}

TEST_F(CtlTest, WaitZeroDoesNotWaitForTheAnswer) {
    Process card(kCard, {"--prefix", prefix_.Prefix().string(), "--port", "com4"});
    ASSERT_TRUE(card.ReadUntil([](const std::string& O) { return O.find("ready") != O.npos; }));
    // The simulated card answers at once; without waiting nothing of it is read.
    const Result r = RunToEnd(kCtl, {"--port", "COM4", "relay", "2", "--wait", "0"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
    // The default wait does read it.
    const Result waited = RunToEnd(kCtl, {"--port", "COM4", "relay", "3"});
    EXPECT_EQ(waited.Status, 0) << waited.Err;
    EXPECT_NE(waited.Out.find("OK C 04"), std::string::npos) << waited.Out;
    EXPECT_GE(waited.Took, 200ms);
}

TEST_F(CtlTest, TheSimulatedCardSwitchesAndAnswers) {
    Process card(kCard, {"--prefix", prefix_.Prefix().string(), "--port", "com4"});
    ASSERT_TRUE(card.ReadUntil([](const std::string& O) { return O.find("ready") != O.npos; }));
    const Result r = RunToEnd(kCtl, {"--port", "com4", "relay", "2"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out.rfind("OK C 02", 0), 0u) << r.Out;
    ASSERT_TRUE(card.ReadUntil([](const std::string& O) { return O.find("2=on") != O.npos; }))
        << card.Out();
    const Result text = RunToEnd(kCtl, {"--port", "com4", "send", "ping"});
    EXPECT_EQ(text.Out, "ECHO ping\r\n") << Hex(text.Out);
}

// --- listen ------------------------------------------------------------------------------

TEST_F(CtlTest, ListenForCopiesUntilTheTimeIsUp) {
    const auto start = std::chrono::steady_clock::now();
    Process p(kCtl, {"listen", "--for", "1.5"});
    // Written once the line is raw: in the tty's cooked defaults it would be echoed and
    // translated.
    ASSERT_TRUE(WaitSettled(p, card_, 9600));
    card_.Write(std::string("one\0two", 7));
    ASSERT_EQ(p.Wait(), 0) << p.Err();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Hex(p.Out()), Hex(std::string("one\0two", 7)));
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 15s);
    EXPECT_EQ(Hex(LineUpToMarker()), ""); // listening sends nothing
}

TEST_F(CtlTest, SigintAndSigtermEndListenWithNothingLost) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        Process p(kCtl, {"listen"});
        ASSERT_TRUE(WaitSettled(p, card_, 9600));
        card_.Write("first\n");
        ASSERT_TRUE(p.ReadUntil([](const std::string& O) { return O == "first\n"; }));
        // The second part is in the port's input queue (or already copied) when the signal
        // comes; either way it must come out.
        const std::string second(3000, 'x');
        card_.Write(second);
        const int probe = ::open(card_.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_TRUE(p.ReadUntil([&](const std::string& O) {
            int queued = 0;
            return O.size() == 6 + second.size() ||
                   (probe >= 0 && ::ioctl(probe, FIONREAD, &queued) == 0 &&
                    queued == static_cast<int>(second.size()));
        }));
        if (probe >= 0)
            ::close(probe);
        p.Signal(sig);
        EXPECT_EQ(p.Wait(), 128 + sig) << p.Err();
        EXPECT_EQ(p.Out().size(), 6 + second.size());
        EXPECT_TRUE(p.Out() == "first\n" + second);
        EXPECT_EQ(p.Err(), "");
    }
}

TEST_F(CtlTest, ADeviceThatVanishesEndsListenWithAReadFailure) {
    Process p(kCtl, {"listen"});
    ASSERT_TRUE(WaitHeld(p));
    card_.CloseMaster();
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_EQ(p.Err().rfind("tolvanectl: ", 0), 0u) << p.Err();
    // The port's message, then what it means.
    EXPECT_NE(p.Err().find("(win error code: 1117)\n" + std::string(ctltest::kGoneWords)),
              std::string::npos)
        << p.Err();
}

// What the card sent before it vanished is printed, byte for byte, before the failure.
TEST_F(CtlTest, WhatCameBeforeTheDeviceVanishedIsPrintedBeforeTheFailure) {
    Process p(kCtl, {"listen"});
    ASSERT_TRUE(WaitSettled(p, card_, 9600));
    const std::string answer("OK 2\r\n\0\xFF", 8);
    card_.Write(answer);
    ASSERT_TRUE(p.ReadUntil([&](const std::string& O) { return O.size() >= answer.size(); }));
    card_.CloseMaster();
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_EQ(Hex(p.Out()), Hex(answer));
    EXPECT_NE(p.Err().find("(win error code: "), std::string::npos) << p.Err();
}

// --- ports and failures ------------------------------------------------------------------

TEST_F(CtlTest, AMissingPortGivesOneAndErrorTwo) {
    for (const char* port : {"COM9", "com255", "LPT1", "/nonexistent/tty"}) {
        const Result r = RunToEnd(kCtl, {"--port", port, "relay", "1"});
        EXPECT_EQ(r.Status, 1) << port;
        EXPECT_EQ(r.Err, std::string("tolvanectl: Unable to open com port (win error code: 2)\n") +
                             ctltest::kNoSuchPortWords)
            << port;
        EXPECT_EQ(r.Out, "");
    }
    // A regular file is no port, and is left untouched.
    const fs::path file = prefix_.Root() / "plain";
    WriteFile(file, "keep");
    const Result r = RunToEnd(kCtl, {"--port", file.string(), "all-on"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(ReadFile(file), "keep");
}

TEST_F(CtlTest, APortHeldByAnotherProcessGivesOneAndErrorFive) {
    Process holder(kCtl, {"listen"});
    ASSERT_TRUE(WaitHeld(holder));
    const Result r = RunToEnd(kCtl, {"relay", "1", "--wait", "0"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, std::string("tolvanectl: Unable to open com port (win error code: 5)\n") +
                         ctltest::kHeldPortWords);
    // The holder is undisturbed: it still gets what the card sends, and ends normally.
    card_.Write("still here");
    ASSERT_TRUE(holder.ReadUntil([](const std::string& O) { return O == "still here"; }));
    holder.Signal(SIGTERM);
    EXPECT_EQ(holder.Wait(), 143) << holder.Err();
    EXPECT_EQ(Hex(LineUpToMarker()), ""); // nothing of the refused command
}

TEST_F(CtlTest, ThePortCanBeNamedByItsDevicePath) {
    const Result r = RunToEnd(kCtl, {"--port", card_.SlavePath(), "relay", "4", "--wait", "0"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Hex(Line(2)), Hex(std::string("C\x08", 2)));
}

TEST_F(CtlTest, PortsListsTheNamesWithTheirDevices) {
    support::PtyCard second(prefix_, "com12"), third(prefix_, "com256");
    const Result r = RunToEnd(kCtl, {"ports"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    // In the order of their numbers (not as text, where COM12 and COM256 come before COM3);
    // a ttyS port of the machine may come too.
    const std::string com3 = "COM3\t" + fs::canonical(card_.SlavePath()).string() + "\n";
    const std::string com12 = "COM12\t" + fs::canonical(second.SlavePath()).string() + "\n";
    const std::string com256 = "COM256\t" + fs::canonical(third.SlavePath()).string() + "\n";
    const auto at3 = r.Out.find(com3), at12 = r.Out.find(com12), at256 = r.Out.find(com256);
    ASSERT_NE(at3, std::string::npos) << r.Out;
    ASSERT_NE(at12, std::string::npos) << r.Out;
    ASSERT_NE(at256, std::string::npos) << r.Out;
    EXPECT_LT(at3, at12) << r.Out;
    EXPECT_LT(at12, at256) << r.Out;
}

TEST_F(CtlTest, PortsAllGivesFiveFieldsAndTheDevicesNoNameMapsTo) {
    const Result r = RunToEnd(kCtl, {"ports", "--all"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    // The mapped ports first, as ports lists them, with what is known of their adapters;
    // then whatever serial devices the machine has that no COM name maps to.
    const std::string com3 = "COM3\t" + fs::canonical(card_.SlavePath()).string() + "\t-\t-\t-\n";
    EXPECT_NE(r.Out.find(com3), std::string::npos) << r.Out;
    std::istringstream in(r.Out);
    bool unmapped = false;
    for (std::string line; std::getline(in, line);) {
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 4) << line;
        if (line.rfind("-\t", 0) == 0)
            unmapped = true;
        else
            EXPECT_FALSE(unmapped) << "a mapped port after the unmapped ones: " << line;
    }
}

// --- settings ----------------------------------------------------------------------------

const char* kStartUpSettings = "Port=Com3\nBaudRate=9600\nStopBits=1\nDataBits=8\nParity=None\n"
                               "FlowControl=None\n";

TEST_F(CtlTest, SettingsShowsTheStoredValuesUnderTheLoadRules) {
    struct Case {
        std::string Hive; // empty: no hive file
        std::string Shown;
    };
    const Case cases[] = {
        {"", kStartUpSettings},
        // A key without a Port value: nothing stored, the start-up settings.
        {Hive("\"BaudRate\"=\"19200\"\r\n"), kStartUpSettings},
        {Hive("\"Port\"=\"COM7\"\r\n\"BaudRate\"=\"19200\"\r\n\"StopBits\"=\"2\"\r\n"
              "\"DataBits\"=\"7\"\r\n\"Parity\"=\"Odd\"\r\n\"FlowControl\"=\"Hardware\"\r\n"),
         "Port=COM7\nBaudRate=19200\nStopBits=2\nDataBits=7\nParity=Odd\n"
         "FlowControl=Hardware\n"},
        // Unknown texts read as the load's defaults; letter case does not matter.
        {Hive("\"Port\"=\"com2\"\r\n\"BaudRate\"=\"fast\"\r\n\"StopBits\"=\"1.5\"\r\n"
              "\"DataBits\"=\"\"\r\n\"Parity\"=\"mark\"\r\n\"FlowControl\"=\"sometimes\"\r\n"),
         "Port=com2\nBaudRate=9600\nStopBits=1.5\nDataBits=8\nParity=Mark\n"
         "FlowControl=None\n"},
        {Hive("\"Port\"=\"COM1\"\r\n\"BaudRate\"=\"Custom\"\r\n"
              "\"CustomBaudRate\"=dword:0003d090\r\n"),
         "Port=COM1\nBaudRate=Custom\nCustomBaudRate=250000\nStopBits=1\nDataBits=8\n"
         "Parity=None\nFlowControl=None\n"},
    };
    for (const Case& c : cases) {
        fs::remove(SystemHive());
        if (!c.Hive.empty())
            WriteFile(SystemHive(), c.Hive);
        const Result r = RunToEnd(kCtl, {"settings"});
        EXPECT_EQ(r.Status, 0) << c.Hive << r.Err;
        EXPECT_EQ(r.Out, c.Shown) << c.Hive;
    }
}

TEST_F(CtlTest, StoredValuesThatCannotBeLoadedAreAFailure) {
    const std::string cases[] = {
        "this is no hive\r\n",
        // Custom rate without its number; a text stored as a number.
        Hive("\"Port\"=\"COM1\"\r\n\"BaudRate\"=\"Custom\"\r\n"),
        Hive("\"Port\"=\"COM1\"\r\n\"BaudRate\"=dword:00002580\r\n"),
    };
    for (const std::string& hive : cases) {
        WriteFile(SystemHive(), hive);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"settings"}, {"relay", "1", "--wait", "0"}}) {
            const Result r = RunToEnd(kCtl, args);
            EXPECT_EQ(r.Status, 1) << hive;
            EXPECT_EQ(r.Err, "tolvanectl: Failed to load settings\n") << hive;
            EXPECT_EQ(r.Out, "");
        }
        EXPECT_EQ(ReadFile(SystemHive()), hive); // never rewritten
    }
}

TEST_F(CtlTest, TheHiveIsReadAndNeverWritten) {
    // No hive: none is made (the window's Load would create the key). The user's hive
    // holds the card's remembered state, and nothing of the settings.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"settings"}, {"relay", "1", "--wait", "0"}, {"ports"}}) {
        const Result r = RunToEnd(kCtl, args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_FALSE(fs::exists(SystemHive())) << args[0];
        EXPECT_EQ(ReadFile(prefix_.Prefix() / "user.reg").find("Quarn"), std::string::npos)
            << args[0];
    }
    // A hive without the key: left as it is.
    const std::string other = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
                              "\"A\"=\"1\"\r\n";
    WriteFile(SystemHive(), other);
    const auto before = fs::last_write_time(SystemHive());
    EXPECT_EQ(RunToEnd(kCtl, {"relay", "2", "--wait", "0"}).Status, 0);
    EXPECT_EQ(ReadFile(SystemHive()), other);
    EXPECT_EQ(fs::last_write_time(SystemHive()), before);
}

TEST_F(CtlTest, StoredSettingsReachTheLineAndOptionsOverrideThem) {
    support::PtyCard stored(prefix_, "com6");
    WriteFile(SystemHive(),
              Hive("\"Port\"=\"com6\"\r\n\"BaudRate\"=\"19200\"\r\n\"StopBits\"=\"2\"\r\n"
                   "\"DataBits\"=\"8\"\r\n\"Parity\"=\"Odd\"\r\n\"FlowControl\"=\"Hardware\"\r\n"));
    {
        // The stored port and its settings: the pty takes no parity, so the stored odd
        // parity is refused as the device leaves it out.
        const Result r = RunToEnd(kCtl, {"listen"});
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, "tolvanectl: SetCommState function failed (win error code: 87)\n");
    }
    {
        // Each option over the stored value; the rest stay stored.
        Process p(kCtl, {"listen", "--baud", "57600", "--stop-bits=1", "--flow", "software",
                         "--parity", "none"});
        ASSERT_TRUE(WaitSettled(p, stored, 57600u)) << stored.SlaveSpeed();
        const termios t = stored.SlaveTermios();
        EXPECT_FALSE(t.c_cflag & CSTOPB);
        EXPECT_FALSE(t.c_cflag & CRTSCTS);
        EXPECT_TRUE(t.c_iflag & IXON);
        EXPECT_FALSE(card_.SlaveHeldOpen()); // not the start-up Com3
        // The line is set before the open is done; a stop before then is a stop during the
        // open (143). What the card sends coming out says the program listens.
        stored.Write("x");
        ASSERT_TRUE(p.ReadUntil([](const std::string& O) { return O == "x"; })) << p.Err();
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(), 143) << p.Err();
    }
    {
        // --port over the stored port, with the stored rate, stop bits and flow control.
        Process p(kCtl, {"--port", "COM3", "--parity", "none", "listen"});
        ASSERT_TRUE(WaitSettled(p, card_, 19200u)) << card_.SlaveSpeed();
        const termios t = card_.SlaveTermios();
        EXPECT_TRUE(t.c_cflag & CSTOPB);
        EXPECT_TRUE(t.c_cflag & CRTSCTS);
        card_.Write("x");
        ASSERT_TRUE(p.ReadUntil([](const std::string& O) { return O == "x"; })) << p.Err();
        p.Signal(SIGINT);
        EXPECT_EQ(p.Wait(), 130) << p.Err();
    }
}

TEST_F(CtlTest, ErrorTextsFollowTheLanguageAsTheWindowsDo) {
    const char* lang = std::getenv("LANG");
    const std::string saved = lang ? lang : "";
    ::setenv("LANG", "de_DE.UTF-8", 1);
    const Result r = RunToEnd(kCtl, {"--port", "COM9", "all-off"});
    if (lang)
        ::setenv("LANG", saved.c_str(), 1);
    else
        ::unsetenv("LANG");
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, std::string("tolvanectl: Serielle Schnittstelle kann nicht ge\xC3\xB6"
                                 "ffnet werden (win error code: 2)\n") +
                         ctltest::kNoSuchPortWords);
}

// --- no display --------------------------------------------------------------------------

TEST_F(CtlTest, RunsWithoutADisplayAndLinksNoToolkit) {
    Process card(kCard, {"--prefix", prefix_.Prefix().string(), "--port", "com4"});
    ASSERT_TRUE(card.ReadUntil([](const std::string& O) { return O.find("ready") != O.npos; }));
    const Result r = RunToEnd(kCtl, {"--port", "com4", "relay", "1"},
                              {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out.rfind("OK C 01", 0), 0u) << r.Out;

    const Result ldd = RunToEnd("/usr/bin/ldd", {kCtl});
    ASSERT_EQ(ldd.Status, 0) << ldd.Err;
    for (const char* library : {"libQt", "libX", "libxcb", "libwayland", "libGL"})
        EXPECT_EQ(ldd.Out.find(library), std::string::npos) << library << " in\n" << ldd.Out;
}

// --- the card's remembered state ---------------------------------------------------------

std::string Frame(std::uint8_t Mask) {
    return std::string{'C', static_cast<char>(Mask)};
}

TEST_F(CtlTest, RelayChangesStartFromTheRememberedMask) {
    struct Step {
        std::vector<std::string> Args;
        std::string Bytes; // the frames the card gets
        std::string State; // what state prints afterwards
    };
    const Step steps[] = {
        {{"--assume", "0x05", "on", "2"}, Frame(0x07), "COM3 0x07 1=on 2=on 3=on 4=off"},
        {{"on", "4"}, Frame(0x0F), "COM3 0x0F 1=on 2=on 3=on 4=on"},
        {{"off", "1", "3"}, Frame(0x0A), "COM3 0x0A 1=off 2=on 3=off 4=on"},
        {{"toggle", "1", "2"}, Frame(0x09), "COM3 0x09 1=on 2=off 3=off 4=on"},
        {{"-p", "com3", "on", "3", "3"}, Frame(0x0D), "COM3 0x0D 1=on 2=off 3=on 4=on"},
        {{"mask", "0x30"}, Frame(0x30), "COM3 0x30 1=off 2=off 3=off 4=off"},
        {{"on", "1"}, Frame(0x31), "COM3 0x31 1=on 2=off 3=off 4=off"},
        {{"relay", "2"}, Frame(0x02), "COM3 0x02 1=off 2=on 3=off 4=off"},
        {{"toggle", "2"}, Frame(0x00), "COM3 0x00 1=off 2=off 3=off 4=off"},
        {{"all-on"}, Frame(0xFF), "COM3 0xFF 1=on 2=on 3=on 4=on"},
        {{"off", "4"}, Frame(0xF7), "COM3 0xF7 1=on 2=on 3=on 4=off"},
        {{"--assume", "0", "off", "1"}, Frame(0x00), "COM3 0x00 1=off 2=off 3=off 4=off"},
        {{"pulse", "1", "2", "20ms"},
         Frame(0x03) + Frame(0x00),
         "COM3 0x00 1=off 2=off 3=off 4=off"},
        {{"all-off"}, Frame(0x00), "COM3 0x00 1=off 2=off 3=off 4=off"},
        {{"--assume=0x08", "pulse", "1", "0.02s"},
         Frame(0x09) + Frame(0x08),
         "COM3 0x08 1=off 2=off 3=off 4=on"},
    };
    for (const Step& step : steps) {
        std::vector<std::string> args = step.Args;
        args.insert(args.begin(), {"-w", "0"});
        const Result r = RunToEnd(kCtl, args);
        EXPECT_EQ(r.Status, 0) << step.Args.back() << ": " << r.Err;
        EXPECT_EQ(Hex(LineUpToMarker()), Hex(step.Bytes))
            << step.Args[0] << " " << step.Args.back();
        // The marker frame was remembered too; the state shown is the step's own.
        const Result state = RunToEnd(kCtl, {"--port", "\\\\.\\COM3", "state"});
        EXPECT_EQ(state.Status, 0) << state.Err;
        EXPECT_EQ(state.Out, "COM3 0x5A 1=off 2=on 3=off 4=on\n");
        const Result set = RunToEnd(kCtl, {"-w0", "mask", "0x" + step.State.substr(7, 2)});
        ASSERT_EQ(set.Status, 0) << set.Err;
        EXPECT_EQ(
            Hex(Line(2)),
            Hex(Frame(static_cast<std::uint8_t>(std::stoi(step.State.substr(7, 2), nullptr, 16)))));
        EXPECT_EQ(RunToEnd(kCtl, {"state"}).Out, step.State + "\n") << step.Args.back();
    }
}

TEST_F(CtlTest, TheNamesOfOneLineShareItsState) {
    // Set through the device's path, changed through the COM name linked to it.
    ASSERT_EQ(RunToEnd(kCtl, {"-w0", "-p", card_.SlavePath(), "mask", "0x02"}).Status, 0);
    ASSERT_EQ(Hex(Line(2)), Hex(Frame(0x02)));
    const Result r = RunToEnd(kCtl, {"-w0", "toggle", "1"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Hex(Line(2)), Hex(Frame(0x03)));
    EXPECT_EQ(RunToEnd(kCtl, {"-p", card_.SlavePath(), "state"}).Out,
              card_.SlavePath() + " 0x03 1=on 2=on 3=off 4=off\n");
}

TEST_F(CtlTest, WithoutARememberedStateRelayChangesRefuseAndSendNothing) {
    const std::vector<std::string> cases[] = {
        {"on", "1"}, {"off", "2"}, {"toggle", "3"}, {"pulse", "4", "1s"}, {"state"},
    };
    for (const auto& args : cases) {
        const Result r = RunToEnd(kCtl, args);
        EXPECT_EQ(r.Status, 1) << args[0];
        EXPECT_NE(r.Err.find("no state is remembered for COM3"), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out, "");
    }
    // Each port has its own: a state for another port says nothing of this one.
    support::PtyCard other(prefix_, "com7");
    EXPECT_EQ(RunToEnd(kCtl, {"-w0", "-p", "COM7", "all-on"}).Status, 0);
    EXPECT_EQ(RunToEnd(kCtl, {"on", "1"}).Status, 1);
    // A record that was not written here is not taken for a state.
    support::WriteFile(prefix_.Prefix() / "user.reg",
                       "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tolvane\\OutputMask]\r\n"
                       "\"COM3\"=\"0x05\"\r\n");
    const Result r = RunToEnd(kCtl, {"on", "1"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("cannot be read"), std::string::npos) << r.Err;
    EXPECT_EQ(Hex(LineUpToMarker()), "");
}

TEST_F(CtlTest, AStopDuringAPulseStillRestoresTheRelays) {
    struct Case {
        int Sig;
        int Status;
    };
    // SIGHUP: the terminal closed, as when an SSH session drops during a power cycle.
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
        ASSERT_EQ(RunToEnd(kCtl, {"-w0", "mask", "4"}).Status, 0);
        ASSERT_EQ(Hex(Line(2)), Hex(Frame(0x04)));
        const auto start = std::chrono::steady_clock::now();
        Process p(kCtl, {"pulse", "1", "60s"});
        ASSERT_EQ(Hex(Line(2)), Hex(Frame(0x05)));
        p.Signal(c.Sig);
        EXPECT_EQ(p.Wait(), c.Status) << p.Err();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        EXPECT_EQ(Hex(LineUpToMarker()), Hex(Frame(0x04)));
        ASSERT_EQ(RunToEnd(kCtl, {"-w0", "mask", "4"}).Status, 0);
        EXPECT_EQ(Hex(Line(2)), Hex(Frame(0x04)));
        EXPECT_EQ(RunToEnd(kCtl, {"state"}).Out, "COM3 0x04 1=off 2=off 3=on 4=off\n");
    }
}

TEST_F(CtlTest, APulseWhoseOutputClosesStillRestoresTheRelaysAndEndsWithOne) {
    ASSERT_EQ(RunToEnd(kCtl, {"-w0", "mask", "4"}).Status, 0);
    ASSERT_EQ(Hex(Line(2)), Hex(Frame(0x04)));
    // The reader takes a few bytes of the card's answers and goes; the pipeline's status is
    // tolvanectl's.
    Process p("/bin/bash",
              {"-c", "set -o pipefail; '" + kCtl + "' pulse 1 60s | head -c 4 >/dev/null"});
    ASSERT_EQ(Hex(Line(2)), Hex(Frame(0x05)));
    // The card answers until the relays come back, while the port is held: the first
    // answers fill the reader, the next ones meet a closed pipe.
    std::string back;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (back.size() < 2 && std::chrono::steady_clock::now() < deadline &&
           card_.SlaveHeldOpen()) {
        card_.Write("OK C 05\r\n");
        back += card_.ReadAvailable();
        ::usleep(1000);
    }
    EXPECT_EQ(Hex(back), Hex(Frame(0x04)));
    EXPECT_EQ(p.Wait(), 1) << p.Err();
    EXPECT_EQ(p.Err(), "");
    EXPECT_EQ(RunToEnd(kCtl, {"state"}).Out, "COM3 0x04 1=off 2=off 3=on 4=off\n");
}

TEST_F(CtlTest, TheHoldLastsThePulse) {
    ASSERT_EQ(RunToEnd(kCtl, {"-w0", "all-off"}).Status, 0);
    ASSERT_EQ(Hex(Line(2)), Hex(Frame(0x00)));
    Process p(kCtl, {"-w0", "pulse", "2", "300ms"});
    ASSERT_EQ(Hex(Line(2)), Hex(Frame(0x02)));
    const auto on = std::chrono::steady_clock::now();
    ASSERT_EQ(Hex(Line(2)), Hex(Frame(0x00)));
    const auto off = std::chrono::steady_clock::now();
    EXPECT_EQ(p.Wait(), 0) << p.Err();
    EXPECT_GE(off - on, 290ms);
}

// --- standard output ---------------------------------------------------------------------

// Runs tolvanectl through the shell, for redirections.
Result Shell(const std::string& Script) {
    return RunToEnd("/bin/sh", {"-c", Script});
}

std::string Quote(const std::string& Word) {
    std::string q = "'";
    for (char c : Word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

TEST_F(CtlTest, AFailedWriteToStandardOutputEndsTheRunWithOne) {
    Process card(kCard, {"--prefix", prefix_.Prefix().string(), "--port", "com4"});
    ASSERT_TRUE(card.ReadUntil([](const std::string& O) { return O.find("ready") != O.npos; }));
    const std::string cases[] = {
        "--help",          "--version",       "settings",      "ports",
        "-p COM4 relay 1", "-p COM4 send hi", "-p COM4 state", "-p COM4 --assume 0 pulse 1 10ms",
    };
    for (const std::string& args : cases) {
        const Result r = Shell("exec " + Quote(kCtl) + " " + args + " > /dev/full");
        EXPECT_EQ(r.Status, 1) << args << ": " << r.Err;
        EXPECT_NE(r.Err.find("tolvanectl: standard output: "), std::string::npos) << args << r.Err;
    }
    // listen ends at the first write that fails.
    Process listen("/bin/sh", {"-c", "exec " + Quote(kCtl) + " listen > /dev/full"});
    ASSERT_TRUE(WaitSettled(listen, card_, 9600));
    card_.Write("lost");
    EXPECT_EQ(listen.Wait(), 1);
    EXPECT_NE(listen.Err().find("tolvanectl: standard output: "), std::string::npos)
        << listen.Err();
}

TEST_F(CtlTest, ListenIntoAClosedPipeWithSigpipeIgnoredStopsAtOnce) {
    // Standard output is a pipe whose reader has gone; SIGPIPE ignored, as a parent that
    // ignores it leaves it, so the write fails with EPIPE instead of ending the process.
    const fs::path fifo = prefix_.Root() / "out";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Process p("/bin/sh",
              {"-c", "trap '' PIPE; exec " + Quote(kCtl) + " listen > " + Quote(fifo.string())});
    ASSERT_TRUE(WaitHeld(p));
    ::close(reader);
    // Each part the card sends is a write into the dead pipe; the first one ends the run.
    bool ended = false;
    for (int n = 0; n < 100 && !ended; ++n) {
        card_.Write("x");
        ended = p.ReadUntil([&](const std::string&) { return !card_.SlaveHeldOpen(); }, 100);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_EQ(p.Err(), ""); // quietly, as other tools end in a closed pipe
}

// --- send from a file --------------------------------------------------------------------

TEST_F(CtlTest, SendTakesItsTextFromStandardInputOrAFile) {
    std::string big;
    for (int i = 0; i < 200'000; ++i)
        big += static_cast<char>("abcdefghijklmnopqrstuvwxyz\r\n\0\xff"[i % 31]);
    const fs::path file = prefix_.Root() / "text.bin";
    support::WriteFile(file, big);
    support::WriteFile(prefix_.Root() / "short.txt", std::string("one\0two", 7));
    struct Case {
        std::string Args;
        std::string Bytes;
    };
    const Case cases[] = {
        {"send - < " + Quote(file.string()), big + "\r\n"},
        {"send -n - < " + Quote(file.string()), big},
        {"send --file " + Quote(file.string()), big + "\r\n"},
        {"send -n --file=" + Quote((prefix_.Root() / "short.txt").string()),
         std::string("one\0two", 7)},
        {"send - < /dev/null", "\r\n"},
    };
    for (const Case& c : cases) {
        // Read as the card reads: until every byte came.
        Process p("/bin/sh", {"-c", "exec " + Quote(kCtl) + " -w 0 " + c.Args});
        const std::string got = Line(c.Bytes.size());
        EXPECT_EQ(p.Wait(), 0) << c.Args << p.Err();
        EXPECT_EQ(got.size(), c.Bytes.size()) << c.Args;
        EXPECT_TRUE(got == c.Bytes) << c.Args << ": " << got.size() << " bytes";
    }
    const Result missing = RunToEnd(kCtl, {"send", "--file", (prefix_.Root() / "none").string()});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_NE(missing.Err.find("cannot be read"), std::string::npos) << missing.Err;
    EXPECT_EQ(Hex(LineUpToMarker()), "");
}

// --- settings and their words ------------------------------------------------------------

TEST_F(CtlTest, AnyRateTheLineTakesComesFromTheCommandLine) {
    struct Case {
        const char* Rate;
        std::string Settings; // how settings shows it
    };
    const Case cases[] = {
        {"230400", "BaudRate=Custom\nCustomBaudRate=230400\n"},
        {"921600", "BaudRate=Custom\nCustomBaudRate=921600\n"},
        {"12345", "BaudRate=Custom\nCustomBaudRate=12345\n"},
        {"19200", "BaudRate=19200\n"},
        {"014400", "BaudRate=14400\n"},
    };
    for (const Case& c : cases) {
        const Result shown = RunToEnd(kCtl, {"--baud", c.Rate, "settings"});
        EXPECT_EQ(shown.Status, 0) << shown.Err;
        EXPECT_NE(shown.Out.find("\n" + c.Settings), std::string::npos) << shown.Out;
        Process p(kCtl, {"-b", c.Rate, "listen"});
        const auto speed = static_cast<std::uint32_t>(std::stoul(c.Rate));
        ASSERT_TRUE(WaitSettled(p, card_, speed)) << c.Rate << ": " << card_.SlaveSpeed();
        card_.Write("x");
        ASSERT_TRUE(p.ReadUntil([](const std::string& O) { return O == "x"; })) << p.Err();
        p.Signal(SIGINT);
        EXPECT_EQ(p.Wait(), 130) << p.Err();
    }
    // The last one given counts, also over a custom rate.
    const Result r = RunToEnd(kCtl, {"-b", "230400", "-b", "9600", "settings"});
    EXPECT_NE(r.Out.find("\nBaudRate=9600\n"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("CustomBaudRate"), std::string::npos) << r.Out;
}

TEST_F(CtlTest, CustomValuesWithNothingStoredAreAFailure) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--flow", "Custom", "relay", "1"},
          {"--flow", "custom", "settings"},
          {"--baud", "Custom", "listen"}}) {
        const Result r = RunToEnd(kCtl, args);
        EXPECT_EQ(r.Status, 1) << args[1];
        EXPECT_NE(r.Err.find("none"), std::string::npos) << r.Err;
    }
    // A stored custom rate is what Custom takes.
    support::WriteFile(SystemHive(), Hive("\"Port\"=\"COM3\"\r\n\"BaudRate\"=\"Custom\"\r\n"
                                          "\"CustomBaudRate\"=dword:00007a12\r\n"));
    const Result r = RunToEnd(kCtl, {"--baud", "Custom", "settings"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("CustomBaudRate=31250\n"), std::string::npos) << r.Out;
    EXPECT_EQ(Hex(LineUpToMarker()), "");
}

TEST_F(CtlTest, APortGivenByItsComNameShowsAsTheWindowNamesIt) {
    for (const char* name : {"com3", "COM3", "Com3", "\\\\.\\com3"}) {
        const Result r = RunToEnd(kCtl, {"--port", name, "settings"});
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), "Port=Com3") << name;
    }
    const Result path = RunToEnd(kCtl, {"--port", card_.SlavePath(), "settings"});
    EXPECT_EQ(path.Out.substr(0, path.Out.find('\n')), "Port=" + card_.SlavePath());
}

// --- listen's forms and reconnection -----------------------------------------------------

// Sets TZ while it lives, for the children started meanwhile.
class ScopedZone {
public:
    explicit ScopedZone(const char* Zone) {
        if (const char* z = std::getenv("TZ"))
            saved_ = z;
        ::setenv("TZ", Zone, 1);
    }
    ~ScopedZone() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
    }

private:
    std::optional<std::string> saved_;
};

// The UTC time of an ISO 8601 stamp with its offset, as seconds since the epoch.
double StampSeconds(const std::string& Stamp) {
    std::tm t{};
    int ms = 0, oh = 0, om = 0;
    char sign = '+';
    if (std::sscanf(Stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &t.tm_year, &t.tm_mon,
                    &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec, &ms, &sign, &oh, &om) != 10)
        return -1;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    const double offset = (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    return static_cast<double>(::timegm(&t)) + ms / 1000.0 - offset;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST_F(CtlTest, TimestampsStartEachLineWithTheTimeItsFirstByteCame) {
    struct Zone {
        const char* Tz;
        const char* Offset;
    };
    for (const Zone z :
         {Zone{"UTC0", "+00:00"}, Zone{"<+0530>-5:30", "+05:30"}, Zone{"<-03>3", "-03:00"}}) {
        SCOPED_TRACE(z.Tz);
        ScopedZone zone(z.Tz);
        Process p(kCtl, {"listen", "-t"});
        ASSERT_TRUE(WaitSettled(p, card_, 9600));
        const double before = Now();
        card_.Write("one\r\ntw");
        ASSERT_TRUE(p.ReadUntil([](const std::string& O) { return O.ends_with("tw"); }));
        const double firstCame = Now();
        card_.Write("o\nthree\n");
        ASSERT_TRUE(p.ReadUntil([](const std::string& O) { return O.ends_with("three\n"); }));
        const double after = Now();
        p.Signal(SIGINT);
        ASSERT_EQ(p.Wait(), 130) << p.Err();
        // Three lines, each after a stamp of 29 characters and a space.
        std::vector<std::string> lines;
        std::istringstream in(p.Out());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), 3u) << p.Out();
        const char* texts[] = {"one\r", "two", "three"};
        for (std::size_t i = 0; i < 3; ++i) {
            ASSERT_GE(lines[i].size(), 30u) << lines[i];
            EXPECT_EQ(lines[i].substr(30), texts[i]) << lines[i];
            EXPECT_EQ(lines[i].substr(23, 6), z.Offset) << lines[i];
            EXPECT_EQ(lines[i][29], ' ');
        }
        const double one = StampSeconds(lines[0]), two = StampSeconds(lines[1]),
                     three = StampSeconds(lines[2]);
        // Stamped on arrival: "two" when "tw" came, before the rest of it was even sent.
        EXPECT_GE(one, before - 0.002);
        EXPECT_LE(two, firstCame + 0.002);
        EXPECT_GE(three, firstCame - 0.002);
        EXPECT_LE(three, after + 0.002);
    }
}

TEST_F(CtlTest, HexShowsWhatCameAsHexdumpDoes) {
    // Rows of what arrived together, each as hexdump -C shows the same bytes.
    std::string all;
    const std::string parts[] = {
        std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16),
        "Relay card OK\r\n~",
        "\x7f\x80\xfe\xff hi\n",
    };
    for (bool stamped : {false, true}) {
        SCOPED_TRACE(stamped ? "with timestamps" : "plain");
        all.clear();
        Process p(kCtl, stamped ? std::vector<std::string>{"listen", "--hex", "-t"}
                                : std::vector<std::string>{"--hex", "listen"});
        ASSERT_TRUE(WaitSettled(p, card_, 9600));
        for (const std::string& part : parts) {
            all += part;
            card_.Write(part);
            const std::size_t rows = all.size() / 16 + (all.size() % 16 != 0);
            ASSERT_TRUE(p.ReadUntil([&](const std::string& O) {
                return static_cast<std::size_t>(std::count(O.begin(), O.end(), '\n')) == rows;
            })) << p.Out();
        }
        p.Signal(SIGTERM);
        ASSERT_EQ(p.Wait(), 143) << p.Err();
        const fs::path bytes = prefix_.Root() / "bytes";
        WriteFile(bytes, all);
        const Result dump = RunToEnd("/usr/bin/hexdump", {"-C", bytes.string()});
        ASSERT_EQ(dump.Status, 0) << dump.Err;
        std::string shown = p.Out();
        if (stamped) {
            // Each row after its stamp; without them, the same rows.
            std::string unstamped;
            std::istringstream in(shown);
            for (std::string line; std::getline(in, line);) {
                const bool last = line.size() == 8;
                EXPECT_TRUE(last || (line.size() > 30 && line[4] == '-' && line[10] == 'T'))
                    << line;
                unstamped += (last ? line : line.substr(30)) + "\n";
            }
            shown = unstamped;
        }
        EXPECT_EQ(shown, dump.Out);
    }
}

TEST_F(CtlTest, ReconnectGoesOnOnTheDeviceThatComesBackUnderTheName) {
    Process p(kCtl, {"listen", "--reconnect"});
    ASSERT_TRUE(WaitSettled(p, card_, 9600));
    card_.Write("before\n");
    ASSERT_TRUE(p.ReadUntil([](const std::string& O) { return O == "before\n"; }));
    // The adapter is unplugged; the port says so and keeps trying.
    card_.CloseMaster();
    ASSERT_TRUE(p.ReadUntil([&](const std::string&) {
        return p.Err().find("Com3 lost") != std::string::npos;
    })) << p.Err();
    // Another device appears under the same name: the same port, opened again.
    fs::remove(card_.Link());
    support::PtyCard replug(prefix_, "com3");
    ASSERT_TRUE(p.ReadUntil([&](const std::string&) {
        return replug.SlaveHeldOpen() && p.Err().find("Com3 back") != std::string::npos;
    })) << p.Err();
    EXPECT_EQ(replug.SlaveSpeed(), 9600u);
    replug.Write("after\n");
    ASSERT_TRUE(p.ReadUntil([](const std::string& O) { return O == "before\nafter\n"; }))
        << p.Out();
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(), 130) << p.Err();
    EXPECT_EQ(p.Out(), "before\nafter\n");
    // Each report is one line after the program's name, with the time.
    std::istringstream in(p.Err());
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        EXPECT_EQ(line.rfind("tolvanectl: ", 0), 0u) << line;
        EXPECT_GT(StampSeconds(line.substr(12, 29)), 0) << line;
    }
    EXPECT_EQ(lines, 2) << p.Err();
}

TEST_F(CtlTest, ReconnectEndsOnTheStopOrTheTimeWhileTheDeviceIsAway) {
    for (bool bySignal : {true, false}) {
        support::PtyCard gone(prefix_, "com8");
        Process p(kCtl, bySignal ? std::vector<std::string>{"-p", "COM8", "listen", "--reconnect"}
                                 : std::vector<std::string>{"-p", "COM8", "listen", "--reconnect",
                                                            "--for", "1500ms"});
        ASSERT_TRUE(p.ReadUntil([&](const std::string&) { return gone.SlaveHeldOpen(); }));
        gone.CloseMaster();
        ASSERT_TRUE(p.ReadUntil([&](const std::string&) {
            return p.Err().find("Com8 lost") != std::string::npos;
        })) << p.Err();
        if (bySignal)
            p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(), bySignal ? 143 : 0) << p.Err();
    }
}

TEST_F(CtlTest, ReconnectWaitsForADeviceThatGoesWhileThePortIsBeingOpened) {
    // The card hangs up the moment the program opens its device, while the open still sets
    // the line up: the port is lost as one that goes later, and comes back the same way.
    support::PtyCard going(prefix_, "com8");
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, going.SlavePath().c_str(), IN_OPEN), 0);
    Process p(kCtl, {"-p", "COM8", "listen", "--reconnect"});
    pollfd opened{watch, POLLIN, 0};
    ASSERT_EQ(::poll(&opened, 1, 10000), 1) << "the device was not opened";
    going.CloseMaster();
    ::close(watch);
    ASSERT_TRUE(p.ReadUntil([&](const std::string&) {
        return p.Err().find("Com8 lost") != std::string::npos;
    })) << p.Err();
    fs::remove(going.Link());
    support::PtyCard back(prefix_, "com8");
    ASSERT_TRUE(p.ReadUntil([&](const std::string&) {
        return back.SlaveHeldOpen() && p.Err().find("Com8 back") != std::string::npos;
    })) << p.Err();
    back.Write("after\n");
    ASSERT_TRUE(p.ReadUntil([](const std::string& O) { return O == "after\n"; })) << p.Out();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 143) << p.Err();
}

TEST_F(CtlTest, ReconnectWaitsForAPortNotThereYetAndOtherFirstOpenFailuresEndTheRun) {
    // A logger started before its adapter is plugged in: said once, then waited for.
    Process p(kCtl, {"-p", "COM8", "listen", "--reconnect"});
    ASSERT_TRUE(p.ReadUntil([&](const std::string&) {
        return p.Err().find("Com8 is not there") != std::string::npos;
    })) << p.Err();
    support::PtyCard late(prefix_, "com8");
    ASSERT_TRUE(p.ReadUntil([&](const std::string&) {
        return late.SlaveHeldOpen() && p.Err().find("Com8 back") != std::string::npos;
    })) << p.Err();
    late.Write("first\n");
    ASSERT_TRUE(p.ReadUntil([](const std::string& O) { return O == "first\n"; })) << p.Out();
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(), 130) << p.Err();
    std::size_t said = 0;
    for (std::size_t at = 0; (at = p.Err().find("is not there", at)) != std::string::npos; ++at)
        ++said;
    EXPECT_EQ(said, 1u) << p.Err();
    // A port held by another program is no port that is missing: the run ends.
    Process holder(kCtl, {"listen"});
    ASSERT_TRUE(WaitHeld(holder));
    const Result r = RunToEnd(kCtl, {"listen", "--reconnect"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, std::string("tolvanectl: Unable to open com port (win error code: 5)\n") +
                         ctltest::kHeldPortWords);
}

// --- the device map ----------------------------------------------------------------------

TEST_F(CtlTest, LinkAndUnlinkManageTheDeviceMap) {
    support::PtyCard other(prefix_, "com20");
    const fs::path map = prefix_.DosDevices();
    const fs::path plain = prefix_.Root() / "plain";
    WriteFile(plain, "keep");
    struct Step {
        std::vector<std::string> Args;
        int Status;
        std::string Err;    // a part of the message; empty for none
        std::string Target; // com5's link afterwards; empty for none
    };
    const std::string slave = card_.SlavePath();
    const Step steps[] = {
        {{"link", "COM5", slave}, 0, "", slave},
        {{"link", "com5", other.SlavePath()}, 1, "linked already (to ", slave},
        {{"link", "--force", "Com5", other.SlavePath()}, 0, "", other.SlavePath()},
        {{"link", "COM5", "/dev/null", "--force"},
         1,
         "neither a terminal device",
         other.SlavePath()},
        {{"link", "COM5", "/dev/ptmx", "--force"},
         1,
         "neither a terminal device",
         other.SlavePath()},
        {{"link", "COM5", plain.string(), "--force"}, 1, "neither", other.SlavePath()},
        {{"link", "COM5", prefix_.Root().string(), "--force"}, 1, "neither", other.SlavePath()},
        // A target or name of the wrong form is a usage error; a device that is not there
        // is said to be missing.
        {{"link", "COM5", "/dev/ttyUSB9", "--force"}, 1, "does not exist", other.SlavePath()},
        {{"link", "COM5", "ftp://host:21", "--force"}, 2, "or a rfc2217://", other.SlavePath()},
        {{"link", "COM5", "rfc2217://host", "--force"}, 2, "or a rfc2217://", other.SlavePath()},
        {{"link", "COM5", "socket://host:70000", "--force"},
         2,
         "or a rfc2217://",
         other.SlavePath()},
        {{"link", "COM5", fs::relative(slave).string(), "--force"},
         2,
         "absolute path",
         other.SlavePath()},
        {{"link", "LPT1", slave}, 2, "wants a COM name", other.SlavePath()},
        {{"link", "COM0", slave}, 2, "wants a COM name", other.SlavePath()},
        {{"link", "COM5", "rfc2217://rig-pi:2217", "--force"}, 0, "", "rfc2217://rig-pi:2217"},
        {{"unlink", "COM5"}, 0, "", ""},
        {{"unlink", "COM5"}, 1, "not linked", ""},
        {{"link", "COM5", "socket://[::1]:4001"}, 0, "", "socket://[::1]:4001"},
        {{"unlink", "\\\\.\\com5"}, 0, "", ""},
    };
    for (const Step& step : steps) {
        std::string shown;
        for (const auto& a : step.Args)
            shown += a + " ";
        const Result r = RunToEnd(kCtl, step.Args);
        EXPECT_EQ(r.Status, step.Status) << shown << r.Err;
        if (step.Err.empty()) {
            EXPECT_EQ(r.Err, "") << shown;
        } else {
            EXPECT_NE(r.Err.find(step.Err), std::string::npos) << shown << r.Err;
        }
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(map / "com5", ec).string(), step.Target) << shown;
        // Never a link left half made.
        for (const auto& e : fs::directory_iterator(map))
            EXPECT_NE(e.path().filename().string()[0], '.') << shown << e.path();
    }
    // A linked device is a port as any other.
    ASSERT_EQ(RunToEnd(kCtl, {"link", "COM5", slave}).Status, 0);
    EXPECT_EQ(RunToEnd(kCtl, {"-w0", "-p", "COM5", "relay", "3"}).Status, 0);
    EXPECT_EQ(Hex(Line(2)), Hex(Frame(0x04)));
    // What is in the map and no link is left alone.
    WriteFile(map / "com9", "not a link");
    const Result r = RunToEnd(kCtl, {"unlink", "COM9"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(ReadFile(map / "com9"), "not a link");
    EXPECT_EQ(ReadFile(plain), "keep");
}

TEST_F(CtlTest, OnlyWhatCanBeOpenedIsListedAndWhatIsListedOpens) {
    struct Case {
        const char* Name;
        fs::path Target;
        bool Port;
    };
    const fs::path plain = prefix_.Root() / "plain";
    WriteFile(plain, "keep");
    const Case cases[] = {
        {"com5", "/dev/null", false},    {"com6", "/dev/ptmx", false},
        {"com7", "/dev/tty", false},     {"com8", plain, false},
        {"com9", prefix_.Root(), false}, {"com10", card_.SlavePath(), true},
    };
    for (const Case& c : cases)
        fs::create_symlink(c.Target, prefix_.DosDevices() / c.Name);
    const Result list = RunToEnd(kCtl, {"ports"});
    EXPECT_EQ(list.Status, 0) << list.Err;
    for (const Case& c : cases) {
        const std::string upper = "COM" + std::string(c.Name + 3);
        EXPECT_EQ(list.Out.find(upper + "\t") != std::string::npos, c.Port) << upper << list.Out;
        const Result open = RunToEnd(kCtl, {"-w0", "-p", upper, "relay", "1"});
        EXPECT_EQ(open.Status, c.Port ? 0 : 1) << upper << open.Err;
        if (!c.Port) {
            EXPECT_EQ(open.Err,
                      std::string("tolvanectl: Unable to open com port (win error code: 2)\n") +
                          ctltest::kNoSuchPortWords);
        }
    }
    EXPECT_EQ(ReadFile(plain), "keep");
}

TEST_F(CtlTest, APortTheUserMayNotOpenGetsAHintWithItsGroup) {
    // The device is another user's: the kernel refuses, as for a serial port without the
    // dialout group. Run as nobody when the tests run as root, who may open anything.
    ASSERT_EQ(::chmod(card_.SlavePath().c_str(), 0660), 0);
    struct stat st {};
    ASSERT_EQ(::stat(card_.SlavePath().c_str(), &st), 0);
    std::vector<std::string> args = {"--port", card_.SlavePath(), "relay", "1"};
    std::string program = kCtl;
    if (::geteuid() == 0) {
        fs::permissions(prefix_.Root(), fs::perms::all, fs::perm_options::add);
        ASSERT_EQ(::chown(card_.SlavePath().c_str(), 0, 0), 0);
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", kCtl});
        program = "/usr/bin/setpriv";
    } else {
        ASSERT_EQ(::chmod(card_.SlavePath().c_str(), 0), 0);
    }
    const Result r = RunToEnd(program, args);
    EXPECT_EQ(r.Status, 1) << r.Err;
    std::istringstream in(r.Err);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "tolvanectl: Unable to open com port (win error code: 5)");
    const group* g = ::getgrgid(::geteuid() == 0 ? 0 : st.st_gid);
    ASSERT_NE(g, nullptr);
    EXPECT_NE(second.find("belongs to the group " + std::string(g->gr_name)), std::string::npos)
        << second;
    EXPECT_NE(second.find("sudo adduser $USER " + std::string(g->gr_name)), std::string::npos)
        << second;
    // A port another program holds is no matter of permission: no hint.
    ::chmod(card_.SlavePath().c_str(), 0620);
    Process holder(kCtl, {"listen"});
    ASSERT_TRUE(WaitHeld(holder));
    const Result held = RunToEnd(kCtl, {"relay", "1"});
    EXPECT_EQ(held.Err, std::string("tolvanectl: Unable to open com port (win error code: 5)\n") +
                            ctltest::kHeldPortWords);
}

} // namespace
