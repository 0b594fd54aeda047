// tolvanectl's ports end to end: a missing or held port, ports and their devices, and the
// device map's links.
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
