// tolvanectl listen end to end: copying what comes, its stops, the device vanishing, the
// stamped and hex forms, and reconnection.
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

} // namespace
