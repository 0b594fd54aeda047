// A handler that stops the port's event thread from inside one of its calls: Close, events
// switched off or a port change, from the error report of a failed wait, and from a report or
// a batch that an outer Close runs while it waits for the thread. None may wait for the
// thread that waits for it, and none may leave the outer Close a thread it cannot join.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cport/comport.h"
#include "platform/vcl/callqueue.h"
#include "support/errors.h"
#include "support/pty.h"
#include "support/sanitizer.h"
#include "support/threads.h"
#include "support/watchdog.h"

namespace {

using cport::TComPort;
using support::DrainUntil;
using support::PtyCard;
using support::TempPrefix;

// Makes the event thread's wait on the device fail, once both the thread and the line's reader
// sit in poll: poll refuses (EINVAL) to watch more descriptors than the process may have open,
// and a poll is checked against that limit only when it is entered. With the limit lowered, a
// signal interrupts the event thread's poll alone; it enters poll again and fails, while the
// reader's goes on.
class FailingWait {
public:
    FailingWait() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        struct sigaction interrupt = {};
        interrupt.sa_handler = [](int) {};
        sigemptyset(&interrupt.sa_mask);
        sigaction(kSignal, &interrupt, &savedAction_);
    }
    ~FailingWait() {
        Disarm();
        sigaction(kSignal, &savedAction_, nullptr);
    }
    // True once the event thread has been made to fail.
    bool Fire() {
        const pid_t reader = support::WaitForPollOn(kReaderFds);
        const pid_t eventThread = support::WaitForPollOn(kEventThreadFds);
        if (reader == 0 || eventThread == 0)
            return false;
        rlimit low = saved_;
        low.rlim_cur = 1;
        armed_ = setrlimit(RLIMIT_NOFILE, &low) == 0;
        return armed_ && ::tgkill(::getpid(), eventThread, kSignal) == 0;
    }
    void Disarm() {
        if (armed_)
            setrlimit(RLIMIT_NOFILE, &saved_);
        armed_ = false;
    }

private:
    static constexpr int kSignal = SIGURG; // ignored by default: nothing else reacts to it
    // What each thread watches (see platform/os/serial/serial_posix.cpp).
    static constexpr unsigned long kReaderFds = 3, kEventThreadFds = 2;
    rlimit saved_{};
    struct sigaction savedAction_ = {};
    bool armed_ = false;
};

enum class Action { Close, EventsOff, PortChange };
enum class From {
    EventError,             // the report of a failed wait, run by the main loop
    EventErrorInOuterClose, // the same report, run by a Close waiting for the thread
    BatchInOuterClose,      // a received-data batch, run by a Close waiting for the thread
};

struct Case {
    Action action;
    From from;
};

std::string CaseName(const Case& C) {
    static const char* const actions[] = {"Close", "EventsOff", "PortChange"};
    static const char* const froms[] = {"FromEventError", "FromEventErrorInOuterClose",
                                        "FromBatchInOuterClose"};
    return std::string(actions[static_cast<int>(C.action)]) + froms[static_cast<int>(C.from)];
}

std::string Name(const ::testing::TestParamInfo<Case>& Info) {
    return CaseName(Info.param);
}

void PrintTo(const Case& C, std::ostream* Out) {
    *Out << CaseName(C);
}

class HandlerStopsTheThread : public ::testing::TestWithParam<Case> {
protected:
    HandlerStopsTheThread() {
        port_.SetPort("Com3");
        port_.OnAfterClose = [this](vcl::TObject*) { events_.push_back("after-close"); };
    }

    void Act() {
        acted_ = true;
        switch (GetParam().action) {
        case Action::Close:
            port_.Close();
            break;
        case Action::EventsOff:
            port_.SetEvents(false);
            break;
        case Action::PortChange:
            port_.SetPort("Com4");
            break;
        }
    }

    TempPrefix prefix_;
    PtyCard card3_{prefix_, "com3"};
    PtyCard card4_{prefix_, "com4"};
    FailingWait failingWait_;
    bool acted_ = false;
    std::vector<std::string> events_;
    std::vector<std::string> errors_;
    std::string received_;
    TComPort port_{nullptr}; // last: its handlers use the members above until it goes
};

TEST_P(HandlerStopsTheThread, WithoutWaitingForItselfOrLeavingAThreadBehind) {
    // A deadlock fails the test rather than hanging the run.
    const support::Watchdog watchdog(std::chrono::seconds(30), [] {
        std::fputs("the port waited for its own event thread\n", stderr);
        std::abort();
    });
    const Case c = GetParam();
    const bool fromError = c.from != From::BatchInOuterClose;
    // The failed wait is made by taking the process's descriptors away.
    if (fromError)
        SKIP_WHERE_TYPE_CHECKS_NEED_DESCRIPTORS();
    port_.OnRxChar = [&](vcl::TObject*, int count) {
        std::string s;
        port_.ReadStr(s, count);
        received_ += s;
        Act();
    };
    port_.OnEventError = [&](std::exception_ptr e) {
        failingWait_.Disarm();
        errors_.push_back(support::Message(e));
        Act();
    };
    port_.Open();
    if (fromError) {
        ASSERT_TRUE(failingWait_.Fire());
    } else {
        card3_.Write("x");
    }
    // The thread has queued its call and waits for the main thread to run it.
    while (vcl::TMainThreadQueue::Instance().Pending() == 0) {
    }
    if (c.from == From::EventError) {
        ASSERT_TRUE(DrainUntil([&] { return acted_; }));
    } else {
        port_.Close();
        EXPECT_TRUE(acted_);
    }
    // The failed wait's own report (poll's EINVAL as its Windows number), not a failure found
    // inside a batch.
    EXPECT_EQ(errors_,
              fromError ? std::vector<std::string>{"ReadFile function failed (win error code: 87)"}
                        : std::vector<std::string>{});

    const bool staysOpen = c.from == From::EventError && c.action != Action::Close;
    EXPECT_EQ(port_.Connected(), staysOpen);
    EXPECT_EQ(card3_.SlaveHeldOpen(), staysOpen && c.action == Action::EventsOff);
    EXPECT_EQ(card4_.SlaveHeldOpen(), staysOpen && c.action == Action::PortChange);
    if (!staysOpen) {
        ASSERT_FALSE(events_.empty());
        EXPECT_EQ(events_.back(), "after-close");
    }

    // The port works on as before: closed, opened again, and what comes is delivered.
    port_.Close();
    port_.SetEvents(true);
    port_.SetPort("Com3");
    port_.OnRxChar = [&](vcl::TObject*, int count) {
        std::string s;
        port_.ReadStr(s, count);
        received_ += s;
    };
    received_.clear();
    port_.Open();
    card3_.Write("ok");
    ASSERT_TRUE(DrainUntil([&] { return received_.size() >= 2; }));
    EXPECT_EQ(received_, "ok");
    port_.Close();
    EXPECT_FALSE(card3_.SlaveHeldOpen());
}

INSTANTIATE_TEST_SUITE_P(Cases, HandlerStopsTheThread,
                         ::testing::Values(Case{Action::Close, From::EventError},
                                           Case{Action::EventsOff, From::EventError},
                                           Case{Action::PortChange, From::EventError},
                                           Case{Action::Close, From::EventErrorInOuterClose},
                                           Case{Action::EventsOff, From::EventErrorInOuterClose},
                                           Case{Action::PortChange, From::EventErrorInOuterClose},
                                           Case{Action::Close, From::BatchInOuterClose},
                                           Case{Action::EventsOff, From::BatchInOuterClose},
                                           Case{Action::PortChange, From::BatchInOuterClose}),
                         Name);

} // namespace
