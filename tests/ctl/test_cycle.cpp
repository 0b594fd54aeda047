// tolvanectl cycle end to end: the simulated card powers a board (boot.py) whose console is a
// second pty that goes away while the power is off and prints its boot lines when it is back.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/pty.h"

namespace fs = std::filesystem;
using ctltest::Process;
using ctltest::Result;
using ctltest::RunToEnd;

namespace {

// Drives tolvanectl cycle against a simulated board and checks both sides: what the command prints
// and returns, and what the board saw of its power. Board runs the Python script, which announces
// its steps as lines of output, and WaitFor consumes those steps in order. A test starts the
// board, waits for "ready", sets the starting mask with Remember, waits for "powered" and only
// then runs the cycle. That order keeps the first power-up from being taken for the one the cycle
// causes. Afterwards State shows which mask is remembered.
const std::string kCtl = TOLVANECTL;
const std::string kCard = TOLVANE_RELAYCARD;
const std::string kBoot = BOOT_SCRIPT;
// Debian's Python, whatever python3 comes first on the PATH.
const std::string kPython = "/usr/bin/python3";

// The board: started, and waited for until its card and console are linked.
class Board {
public:
    // WithScript is static because it runs while process_ is still being built. The wait for
    // "ready" stands in the body, where seen_ is already set to 0.
    Board(const support::TempPrefix& Prefix, std::vector<std::string> Args)
        : process_(kPython, WithScript(Prefix, std::move(Args))) {
        // The outcome is kept rather than asserted, since a fatal GoogleTest assertion can't be
        // used in a constructor. Tests have to check Ready() before they go on.
        ready_ = WaitFor("ready");
    }
    // Waiting after the signal matters in the loops: the next Board uses the same prefix and must
    // not start while this one still has its ports there.
    ~Board() {
        process_.Signal(SIGTERM);
        process_.Wait();
    }
    bool Ready() const { return ready_; }
    // Waits until the board has said Step (after the steps already waited for).
    bool WaitFor(const std::string& Step) {
        // The predicate is given the whole output so far, so seen_ marks where the unread part
        // begins. With "ready\npowered\n", waiting for "ready" moves seen_ to 6, and waiting for
        // "powered" finds it at 6 and moves seen_ to 14. A miss leaves seen_ alone, so a later
        // wait searches from the same place.
        return process_.ReadUntil([&](const std::string& Out) {
            // The newline is part of the search, so a step counts once its line is complete.
            const auto at = Out.find(Step + "\n", seen_);
            if (at == std::string::npos)
                return false;
            seen_ = at + Step.size() + 1;
            return true;
        });
    }
    // The whole output, including the steps WaitFor has already passed; used for messages and for
    // checks that something did not happen.
    const std::string& Steps() const { return process_.Out(); }

private:
    static std::vector<std::string> WithScript(const support::TempPrefix& Prefix,
                                               std::vector<std::string> Args) {
        // The script gets the card program and the prefix's root as its first two arguments, and
        // the case's own options after them.
        Args.insert(Args.begin(), {kBoot, kCard, Prefix.Root().string()});
        return Args;
    }
    Process process_;
    std::size_t seen_ = 0;
    bool ready_ = false;
};

bool Has(const std::string& Text, const std::string& Part) {
    return Text.find(Part) != std::string::npos;
}

// Waits for the board's Step while Cycle runs; when it does not come, ends the cycle and tells
// what both said.
::testing::AssertionResult BoardSays(Board& B, Process& Cycle, const std::string& Step) {
    if (B.WaitFor(Step))
        return ::testing::AssertionSuccess();
    // A cycle may have a hold of 60 s ahead of it, so it is killed instead of waited out. Its
    // standard error is read after Wait, when nothing more can be added.
    Cycle.Signal(SIGKILL);
    Cycle.Wait();
    return ::testing::AssertionFailure() << "the board never said " << Step << "; it said:\n"
                                         << B.Steps() << "the cycle said:\n"
                                         << Cycle.Err();
}

class CycleTest : public ::testing::Test {
protected:
    // The state the cycle starts from.
    void Remember(const std::string& Mask) {
        // Sending the mask through tolvanectl switches the card and also stores the state that
        // cycle starts from, so the two agree. The function returns void because ASSERT_EQ needs
        // that.
        const Result r = RunToEnd(kCtl, {"--wait", "0", "mask", Mask});
        ASSERT_EQ(r.Status, 0) << r.Err;
    }
    std::string State() { return RunToEnd(kCtl, {"state"}).Out; }

    // A member of the fixture, so it outlives the Board objects that the tests create inside it.
    support::TempPrefix prefix_;
};

TEST_F(CycleTest, PowersOffHoldsPowersOnAndWaitsForTheConsole) {
    // Board holds the options of the script, Args those of tolvanectl. An empty Out or Err list
    // means that stream is not checked.
    struct Case {
        const char* What;
        std::vector<std::string> Board;
        std::string Start; // the remembered mask
        std::vector<std::string> Args;
        int Status;
        std::vector<std::string> Out, Err; // parts each must hold
        std::string State;                 // what is remembered after
    };
    const std::string console = "--console=COM5";
    // The remembered mask must end where it began, even when the match times out and the status is
    // 1. From 0x0F, dropping relay 2 leaves 0x0D until the power returns and 0x0F is back. On the
    // normally-closed contact the board on relay 1 is powered while that relay is off, so that
    // case starts and ends at 0x02.
    const Case cases[] = {
        {"the banner matches",
         {},
         "1",
         {"cycle", "1", "--off", "200ms", console, "--expect", "login: *$", "--timeout", "30s"},
         0,
         {"Starting kernel ...\r\nWelcome\r\nboard login: "},
         {"Com5 lost", "Com5 back"},
         "COM3 0x01 1=on 2=off 3=off 4=off\n"},
        {"the other relays stay as they were",
         {"--relay", "2"},
         "0x0f",
         {"cycle", "2", "--off", "100ms", console, "--expect", "^Welcome$", "--timeout", "30s"},
         0,
         {"Welcome\r\n"},
         {},
         "COM3 0x0F 1=on 2=on 3=on 4=on\n"},
        {"no match in time",
         {"--quiet-boot"},
         "1",
         {"cycle", "1", "--off", "100ms", console, "--expect", "login:", "--timeout", "1s"},
         1,
         {},
         {"no line of Com5 matched 'login:' within 1s"},
         "COM3 0x01 1=on 2=off 3=off 4=off\n"},
        {"a console that is not there at first",
         {"--absent"},
         "1",
         {"cycle", "1", "--off", "100ms", console, "--expect", "login:", "--timeout", "30s"},
         0,
         {"board login: "},
         {"Com5 is not there", "Com5 back"},
         "COM3 0x01 1=on 2=off 3=off 4=off\n"},
        {"a board on the normally-closed contact",
         {"--closed"},
         "2",
         {"cycle", "1", "--normally-closed", "--off", "100ms", console, "--expect", "login:"},
         0,
         {"board login: "},
         {},
         "COM3 0x02 1=off 2=on 3=off 4=off\n"},
        {"the card's own port as the console",
         {},
         "1",
         {"cycle", "1", "--off", "100ms", "--console", "COM3", "--expect", "^OK C 01"},
         0,
         {"OK C 00 relays 0000\r\n", "OK C 01 relays 1000"},
         {},
         "COM3 0x01 1=on 2=off 3=off 4=off\n"},
        {"a hex dump",
         {},
         "1",
         {"cycle", "1", "--off", "100ms", console, "--expect", "login:", "--hex"},
         0,
         {"00000000  55 2d 42 6f 6f 74 20 53  50 4c 0d 0a"},
         {},
         "COM3 0x01 1=on 2=off 3=off 4=off\n"},
        {"time stamps",
         {},
         "1",
         {"cycle", "1", "--off", "100ms", console, "--expect", "login:", "-t"},
         0,
         {"+00:00 Welcome\r\n", "+00:00 board login: "},
         {},
         "COM3 0x01 1=on 2=off 3=off 4=off\n"},
        {"JSON",
         {},
         "1",
         {"cycle", "1", "--off", "100ms", console, "--expect", "login:", "--json"},
         0,
         {"\"event\":\"off\",\"card\":\"Com3\",\"mask\":0}\n",
          "\"event\":\"on\",\"card\":\"Com3\",\"mask\":1}\n",
          "\"event\":\"back\"}\n",
          "\"event\":\"matched\",\"line\":\"board login: \"}\n"},
         {},
         "COM3 0x01 1=on 2=off 3=off 4=off\n"},
        {"no console: off, hold, on",
         {},
         "1",
         {"--wait", "0", "cycle", "1", "--off", "100ms"},
         0,
         {},
         {},
         "COM3 0x01 1=on 2=off 3=off 4=off\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Built anew for each case and destroyed at the end of the pass, so steps read in one case
        // can't satisfy a wait in the next.
        Board board(prefix_, c.Board);
        ASSERT_TRUE(board.Ready()) << board.Steps();
        Remember(c.Start);
        // This moves seen_ past the power-up that Remember caused. Without it, the checks for
        // "off" and "on" below would not be tied to the cycle.
        ASSERT_TRUE(board.WaitFor("powered")) << board.Steps();
        // Stamps in UTC, so that the case can name the offset.
        const Result r = RunToEnd("/usr/bin/env", [&] {
            std::vector<std::string> a{"TZ=UTC", kCtl};
            a.insert(a.end(), c.Args.begin(), c.Args.end());
            return a;
        }());
        EXPECT_EQ(r.Status, c.Status) << r.Err;
        for (const std::string& part : c.Out)
            EXPECT_TRUE(Has(r.Out, part)) << part << " in:\n" << r.Out;
        // Only a run that wrote JSON objects has this text in its output; the other cases skip the
        // Python check.
        if (Has(r.Out, "{\"time\"")) {
            // Every line one object, as Python's json reads it.
            const fs::path out = prefix_.Root() / "cycle.json";
            support::WriteFile(out, r.Out);
            const Result py = RunToEnd(
                kPython, {"-c",
                          "import json,sys\n"
                          "assert all(isinstance(json.loads(l), dict) for l in open(sys.argv[1]))",
                          out.string()});
            // A line that does not parse, or parses to something other than an object, raises an
            // exception in Python and so gives a status other than 0.
            EXPECT_EQ(py.Status, 0) << py.Err;
        }
        for (const std::string& part : c.Err)
            EXPECT_TRUE(Has(r.Err, part)) << part << " in:\n" << r.Err;
        // The power went and came back, in that order.
        EXPECT_TRUE(board.WaitFor("off")) << board.Steps();
        // WaitFor searches after the "off" just consumed, so this passes only if the power came
        // back later than it went.
        EXPECT_TRUE(board.WaitFor("on")) << board.Steps();
        EXPECT_EQ(State(), c.State);
    }
}

TEST_F(CycleTest, AStopDuringTheHoldPowersTheBoardAgainAndOneWhileWaitingLeavesItOn) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        Board board(prefix_, {"--quiet-boot"});
        ASSERT_TRUE(board.Ready());
        Remember("1");
        ASSERT_TRUE(board.WaitFor("powered"));
        // Stopped during the hold: the relay goes back on before the end.
        {
            // The hold of 60 s is far longer than it takes to see "off" and send the signal, so
            // the stop lands inside it.
            Process p(kCtl, {"cycle", "1", "--off", "60s", "--console", "COM5", "--expect", "x"});
            ASSERT_TRUE(BoardSays(board, p, "off"));
            p.Signal(sig);
            // The shell's convention for a run ended by a signal: 130 for SIGINT (2) and 143 for
            // SIGTERM (15).
            EXPECT_EQ(p.Wait(), 128 + sig) << p.Err();
            EXPECT_TRUE(board.WaitFor("on")) << board.Steps();
            EXPECT_EQ(State(), "COM3 0x01 1=on 2=off 3=off 4=off\n");
        }
        // Stopped while waiting for the console: the power stays on.
        {
            // Starts from the state the stopped run left. That is why the block above also checks
            // that relay 1 is remembered as on.
            Process p(kCtl, {"cycle", "1", "--off", "100ms", "--console", "COM5", "--expect", "x",
                             "--timeout", "60s"});
            ASSERT_TRUE(BoardSays(board, p, "off"));
            ASSERT_TRUE(BoardSays(board, p, "on"));
            // The predicate ignores the standard output it is given and looks at standard error,
            // where cycle reports on the console. "Com5 back" shows that the run is past the
            // power-up and waiting for a match.
            ASSERT_TRUE(p.ReadUntil([&](const std::string&) { return Has(p.Err(), "Com5 back"); }))
                << p.Err();
            p.Signal(sig);
            EXPECT_EQ(p.Wait(), 128 + sig) << p.Err();
            EXPECT_EQ(State(), "COM3 0x01 1=on 2=off 3=off 4=off\n");
        }
        // Looks from the last "on" to the end of the output: the second stop must not have
        // switched the power off again. The waits above guarantee that there is an "on" to find.
        EXPECT_FALSE(Has(board.Steps().substr(board.Steps().rfind("on\n")), "off"));
    }
}

TEST_F(CycleTest, AConsoleThatCannotBeOpenedForAnotherReasonEndsTheRunBeforeAnyFrame) {
    Board board(prefix_, {});
    ASSERT_TRUE(board.Ready());
    Remember("1");
    ASSERT_TRUE(board.WaitFor("powered"));
    // Another program holds the console, as a port is held: open, and locked.
    Process holder(kPython, {"-c",
                             "import fcntl, os, sys, time\n"
                             "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                             "fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                             "print('held', flush=True)\n"
                             "time.sleep(60)\n",
                             (prefix_.DosDevices() / "com5").string()});
    // The script prints "held" after it has the lock, so from here on the console is certainly
    // taken when tolvanectl tries it.
    ASSERT_TRUE(holder.ReadUntil([](const std::string& O) { return O == "held\n"; }));
    const Result r = RunToEnd(kCtl, {"cycle", "1", "--off", "100ms", "--console", "COM5",
                                     "--expect", "login:"});
    EXPECT_EQ(r.Status, 1) << r.Err;
    // Status 1 alone would also fit a match that timed out; the error code in the message shows
    // that opening the console is what failed.
    EXPECT_TRUE(Has(r.Err, "(win error code: 5)")) << r.Err;
    EXPECT_FALSE(Has(board.Steps(), "off")) << board.Steps();
}

} // namespace
