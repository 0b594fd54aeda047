// Faults of the port on real ptys: the device vanishing at each stage of its use, and another
// process holding the port.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cport/comport.h"
#include "platform/vcl/callqueue.h"
#include "support/errors.h"
#include "support/pty.h"
#include "support/threads.h"

namespace {

using cport::TComPort;
using support::DrainUntil;
using support::ErrorOf;
using support::Message;
using support::PtyCard;
using support::TempPrefix;

// Takes the card end of a pty away from an open TComPort, or lets a forked process hold the port,
// and checks which error texts come back. The fixture's handlers collect event errors and received
// bytes, and the tests wait with DrainUntil for conditions on them. Each vanish case opens the
// port, stages its loss in one switch branch, checks the collected errors and ends with the same
// close, reopen and exchange on a new card. The second test passes its turns between two processes
// through a pair of pipes.
const std::string kVanished = "ClearCommError function failed (win error code: 1117)";
const std::string kVanishedRead = "ReadFile function failed (win error code: 1117)";

// --- the device vanishes -----------------------------------------------------------------

enum class Moment { Idle, DuringWrite, DuringReceiveFlood, DuringClose };

// The name becomes part of the gtest name, so it must be unique and made of letters, digits and
// underscores.
struct VanishCase {
    const char* name;
    Moment moment;
};

void PrintTo(const VanishCase& C, std::ostream* Os) {
    *Os << C.name;
}

// Member order matters: card_ is built from prefix_, and port_ comes last so that it is destroyed
// first, while everything its handlers touch still exists.
class VanishTest : public ::testing::TestWithParam<VanishCase> {
protected:
    VanishTest() {
        port_.SetPort("Com3");
        port_.OnEventError = [this](std::exception_ptr e) { eventErrors_.push_back(Message(e)); };
        port_.OnAfterClose = [this](vcl::TObject*) { ++afterClose_; };
        // One message may arrive in several events, so the pieces are appended.
        port_.OnRxChar = [this](vcl::TObject*, int count) {
            std::string s;
            port_.ReadStr(s, count);
            received_ += s;
        };
    }

    // After the fault the port still closes, and opens again once a device is back.
    void ExpectUsableAgain() {
        EXPECT_EQ(ErrorOf([&] { port_.Close(); }), "");
        EXPECT_FALSE(port_.Connected());
        // The old card goes first: a plain assignment would build the new one while the old one
        // still existed under the same prefix.
        card_.reset();
        card_ = std::make_unique<PtyCard>(prefix_);
        // Leftover bytes would satisfy the size check below before "back" had come.
        received_.clear();
        ASSERT_EQ(ErrorOf([&] { port_.Open(); }), "");
        card_->Write("back");
        EXPECT_TRUE(DrainUntil([&] { return received_.size() >= 4; }));
        EXPECT_EQ(received_, "back");
        port_.WriteStr(std::string("C\x02", 2));
        EXPECT_EQ(card_->ReadExactly(2), std::string("C\x02", 2));
        port_.Close();
    }

    TempPrefix prefix_;
    std::unique_ptr<PtyCard> card_ = std::make_unique<PtyCard>(prefix_);
    std::vector<std::string> eventErrors_;
    std::string received_;
    int afterClose_ = 0;
    TComPort port_{nullptr};
};

TEST_P(VanishTest, NoCrashNoHangTheNamedErrorsAndThePortStaysUsable) {
    port_.Open();
    switch (GetParam().moment) {
    case Moment::Idle: {
        card_->CloseMaster();
        // The event error is awaited first, so the write below meets a port that has already
        // reported the loss.
        ASSERT_TRUE(DrainUntil([&] { return !eventErrors_.empty(); }));
        EXPECT_EQ(ErrorOf([&] { port_.WriteStr("C\x01"); }),
                  "WriteFile function failed (win error code: 1117)");
        break;
    }
    case Moment::DuringWrite: {
        // Nobody reads the card side, so the write blocks once the line's buffers are full;
        // the device goes while it waits.
        const pid_t writer = support::ThreadId();
        // The writer's id is taken outside the lambda, because inside it the id would be that of
        // the unplugging thread.
        std::jthread unplug([this, writer] {
            // Returns once the first written bytes reach the card, or after ten seconds.
            pollfd p{card_->Master(), POLLIN, 0};
            ::poll(&p, 1, 10000);
            // The write has filled the line and waits for room.
            EXPECT_TRUE(support::WaitUntilSleepsIn(writer, support::PollCalls()));
            card_->CloseMaster();
        });
        // 4 MiB is far more than a pty buffers, so the write cannot finish without a reader.
        const std::string big(4 << 20, 'x');
        EXPECT_EQ(ErrorOf([&] { port_.WriteStr(big); }),
                  "WriteFile function failed (win error code: 1117)");
        unplug.join();
        // The result is not checked here; a missing error fails the count after the switch.
        DrainUntil([&] { return !eventErrors_.empty(); });
        break;
    }
    case Moment::DuringReceiveFlood: {
        std::string sent;
        // The fixed seed gives the same 262144 bytes each run, and random content makes a lost or
        // swapped piece show up in the comparison.
        std::mt19937 rng(7);
        for (int i = 0; i < 1 << 18; ++i)
            sent.push_back(static_cast<char>(rng()));
        std::atomic<bool> gone = false, giveUp = false;
        std::jthread flood([&] {
            card_->FloodThenVanish(sent, giveUp);
            gone = true;
        });
        const bool ended = DrainUntil([&] { return gone && !eventErrors_.empty(); }, 30000);
        // Set before the join, which would otherwise wait for a flood that is still stuck. The
        // assertion comes after both, so a timeout also ends the thread.
        giveUp = true;
        flood.join();
        ASSERT_TRUE(ended);
        // What arrived before the device went arrived whole and in order.
        EXPECT_EQ(received_, sent.substr(0, received_.size()));
        break;
    }
    case Moment::DuringClose: {
        card_->Write("unread");
        // The handler runs inside Close, so the device goes while the port is closing with input
        // still unread.
        port_.OnBeforeClose = [this](vcl::TObject*) { card_->CloseMaster(); };
        EXPECT_EQ(ErrorOf([&] { port_.Close(); }), "");
        // Left in place, the handler would also take away the new card when ExpectUsableAgain
        // closes the port.
        port_.OnBeforeClose = nullptr;
        EXPECT_FALSE(port_.Connected());
        EXPECT_EQ(afterClose_, 1);
        break;
    }
    }
    // Event delivery ends with one error, and only with one the port names for it.
    EXPECT_LE(eventErrors_.size(), 1u);
    for (const std::string& e : eventErrors_) {
        EXPECT_TRUE(e == kVanished || e == kVanishedRead) << e;
    }
    // A close may finish before the loss is noticed, so only that case may end without an error.
    if (GetParam().moment != Moment::DuringClose) {
        EXPECT_EQ(eventErrors_.size(), 1u);
    }
    ExpectUsableAgain();
}

INSTANTIATE_TEST_SUITE_P(Moments, VanishTest,
                         ::testing::Values(VanishCase{"idle", Moment::Idle},
                                           VanishCase{"during_write", Moment::DuringWrite},
                                           VanishCase{"during_flood", Moment::DuringReceiveFlood},
                                           VanishCase{"during_close", Moment::DuringClose}),
                         [](const auto& Info) { return std::string(Info.param.name); });

// --- a second copy holding the port ------------------------------------------------------

TEST(SecondCopyTest, PortHeldByAnotherProcessIsDeniedAndTheHolderIsUndisturbed) {
    TempPrefix prefix;
    PtyCard card(prefix);
    // The child reports on ready that it holds the port; the parent ends the child's wait through
    // done.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The first copy: holds Com3 and answers what it gets.
        ::close(ready[0]);
        ::close(done[1]);
        // Stays 1 unless the whole exchange succeeds, so the parent sees a failure in the exit
        // status.
        int code = 1;
        {
            // The inner block destroys the port before _exit, which runs no destructors.
            TComPort first(nullptr);
            std::string got;
            first.SetPort("Com3");
            first.OnRxChar = [&](vcl::TObject*, int count) {
                std::string s;
                first.ReadStr(s, count);
                got += s;
            };
            try {
                first.Open();
                [[maybe_unused]] ssize_t n = ::write(ready[1], "o", 1);
                if (DrainUntil([&] { return got == "ping"; }, 20000)) {
                    first.WriteStr("pong");
                    // Closing discards unsent output: stay open until it has been read.
                    char c;
                    // No byte is ever sent: the read returns 0 when the parent closes its end. The
                    // child closed its own copy of that end above, or this would wait forever.
                    n = ::read(done[0], &c, 1);
                    code = 0;
                }
            } catch (...) {
            }
        }
        ::_exit(code);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char c = 0;
    // The parent has closed its write end, so a child that dies early gives 0 here and not a hang.
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the first copy did not open the port";

    TComPort second(nullptr);
    second.SetPort("Com3");
    std::vector<std::string> events;
    second.OnAfterOpen = [&](vcl::TObject*) { events.push_back("after-open"); };
    EXPECT_EQ(ErrorOf([&] { second.Open(); }), "Unable to open com port (win error code: 5)");
    EXPECT_FALSE(second.Connected());
    EXPECT_TRUE(events.empty());

    // Sent after the refused open, to show that the holder still receives and answers.
    card.Write("ping");
    EXPECT_EQ(card.ReadExactly(4, 20000), "pong");
    ::close(done[1]);
    // Waiting for the child to end ensures that its descriptors are closed before the second open
    // is tried again.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(ready[0]);

    // Once the first copy is gone the port is free.
    EXPECT_EQ(ErrorOf([&] { second.Open(); }), "");
    second.Close();
}

} // namespace
