// tolvanectl's remembered card state end to end: relay changes from the remembered mask,
// refusal without one, and pulses that restore the relays.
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

// --- the card's remembered state ---------------------------------------------------------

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
    // The program may have sent the frame and gone between a look and the next: what it
    // sent last is still on its way to the master.
    if (back.size() < 2)
        back += Line(2 - back.size());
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

} // namespace
