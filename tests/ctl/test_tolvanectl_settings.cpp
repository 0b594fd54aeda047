// tolvanectl's line settings end to end: the stored values under the load rules, the hive
// read and never written, options over stored values, and the settings' words.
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

#include "ctl_fixture.h"

using namespace ctltest;

namespace {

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

} // namespace
