// tolvanectl end to end: the real program on a pty (the test plays the card on the master,
// or the simulated card does), in a temporary prefix.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
    // of them yet.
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
        {"--baud", "12345", "relay", "1"},
        {"--data-bits", "9", "relay", "1"},
        {"--stop-bits", "3", "relay", "1"},
        {"--parity", "Sometimes", "relay", "1"},
        {"--flow", "RTS", "relay", "1"},
        {"--port", "", "relay", "1"},
        {"--colour", "relay", "1"},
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

TEST_F(CtlTest, HelpAndVersionTouchNoPort) {
    Result r = RunToEnd(kCtl, {"--help"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_NE(r.Out.find("Usage: tolvanectl"), std::string::npos) << r.Out;
    r = RunToEnd(kCtl, {"relay", "1", "--version"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out.rfind("tolvanectl ", 0), 0u) << r.Out;
    EXPECT_EQ(Hex(LineUpToMarker()), "");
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

TEST_F(CtlTest, SigintAndSigtermEndListenNormallyWithNothingLost) {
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
        EXPECT_EQ(p.Wait(), 0) << p.Err();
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
    EXPECT_NE(p.Err().find("(win error code: "), std::string::npos) << p.Err();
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
        EXPECT_EQ(r.Err, "tolvanectl: Unable to open com port (win error code: 2)\n") << port;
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
    EXPECT_EQ(r.Err, "tolvanectl: Unable to open com port (win error code: 5)\n");
    // The holder is undisturbed: it still gets what the card sends, and ends normally.
    card_.Write("still here");
    ASSERT_TRUE(holder.ReadUntil([](const std::string& O) { return O == "still here"; }));
    holder.Signal(SIGTERM);
    EXPECT_EQ(holder.Wait(), 0) << holder.Err();
    EXPECT_EQ(Hex(LineUpToMarker()), ""); // nothing of the refused command
}

TEST_F(CtlTest, ThePortCanBeNamedByItsDevicePath) {
    const Result r = RunToEnd(kCtl, {"--port", card_.SlavePath(), "relay", "4", "--wait", "0"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Hex(Line(2)), Hex(std::string("C\x08", 2)));
}

TEST_F(CtlTest, PortsListsTheNamesWithTheirDevices) {
    support::PtyCard second(prefix_, "com12");
    const Result r = RunToEnd(kCtl, {"ports"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    // Sorted as the setup dialog sorts them (as text: COM12 before COM3); a ttyS port of the
    // machine may come too.
    const std::string com12 = "COM12\t" + fs::canonical(second.SlavePath()).string() + "\n";
    const std::string com3 = "COM3\t" + fs::canonical(card_.SlavePath()).string() + "\n";
    const auto at12 = r.Out.find(com12), at3 = r.Out.find(com3);
    ASSERT_NE(at12, std::string::npos) << r.Out;
    ASSERT_NE(at3, std::string::npos) << r.Out;
    EXPECT_LT(at12, at3) << r.Out;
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
    // No hive: none is made (the window's Load would create the key).
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"settings"}, {"relay", "1", "--wait", "0"}, {"ports"}}) {
        const Result r = RunToEnd(kCtl, args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_FALSE(fs::exists(SystemHive())) << args[0];
        EXPECT_FALSE(fs::exists(prefix_.Prefix() / "user.reg")) << args[0];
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
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(), 0) << p.Err();
    }
    {
        // --port over the stored port, with the stored rate, stop bits and flow control.
        Process p(kCtl, {"--port", "COM3", "--parity", "none", "listen"});
        ASSERT_TRUE(WaitSettled(p, card_, 19200u)) << card_.SlaveSpeed();
        const termios t = card_.SlaveTermios();
        EXPECT_TRUE(t.c_cflag & CSTOPB);
        EXPECT_TRUE(t.c_cflag & CRTSCTS);
        p.Signal(SIGINT);
        EXPECT_EQ(p.Wait(), 0) << p.Err();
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
    EXPECT_EQ(r.Err, "tolvanectl: Serielle Schnittstelle kann nicht ge\xC3\xB6"
                     "ffnet werden (win error code: 2)\n");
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

} // namespace
