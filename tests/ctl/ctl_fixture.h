// What the tolvanectl tests share: the program and the simulated card, a pty card in a
// temporary prefix, and the line as the card sees it.
#pragma once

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

namespace ctltest {

inline const std::string kCtl = TOLVANECTL;
inline const std::string kCard = TOLVANE_RELAYCARD;

inline std::string Hex(std::string_view Bytes) {
    std::string s;
    char b[4];
    for (unsigned char c : Bytes) {
        std::snprintf(b, sizeof b, "%02x ", c);
        s += b;
    }
    return s;
}

inline void WriteFile(const fs::path& P, const std::string& Text) {
    std::ofstream(P, std::ios::binary) << Text;
}

using support::ReadFile;

inline std::string Hive(const std::string& Values) {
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

inline std::string Frame(std::uint8_t Mask) {
    return std::string{'C', static_cast<char>(Mask)};
}

} // namespace ctltest
