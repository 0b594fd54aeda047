// Faults seen through the real window: the card vanishing while idle and during a flood of
// received data, and another copy of the program holding the port at start-up.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "program_fixture.h"

namespace {

// Which call meets the vanished device first decides the text: with the card idle only this one is
// accepted, during a flood either is.
const std::string kVanished = "ClearCommError function failed (win error code: 1117)";
const std::string kVanishedRead = "ReadFile function failed (win error code: 1117)";

class FaultWindowTest : public ProgramTest {
protected:
    // With the card back, Open/Close, the relay buttons and the log work as before.
    void ExpectWindowUsableAgain() {
        // Callers arrive with errors already recorded, two in the idle test and one after the
        // flood, so the count is compared instead of expecting none.
        const std::size_t errorsBefore = errors.size();
        // The button toggles, so it is clicked only while it still offers "Close"; otherwise the
        // click would try to open.
        if (FormTolvane->ButtonOpen->Caption() == "Close")
            FormTolvane->ButtonOpen->Click();
        EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Open");
        // The old card goes first: make_unique would otherwise build the new one for the same name
        // while the old one still exists.
        card.reset();
        card = std::make_unique<support::PtyCard>(prefix, "com3");
        FormTolvane->ButtonOpen->Click();
        EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Close");
        FormTolvane->ButtonRelay2->Click();
        EXPECT_EQ(card->ReadExactly(2), std::string("C\x02", 2));
        const std::string before = FormTolvane->Memo->Text();
        card->Write("again");
        EXPECT_TRUE(PumpUntil([&] { return FormTolvane->Memo->Text() == before + "again"; }));
        EXPECT_EQ(errors.size(), errorsBefore);
    }
};

TEST_F(FaultWindowTest, CardVanishingWhileIdleIsShownOnceAndTheWindowStaysUsable) {
    Start();
    card->Write("hello");
    ASSERT_TRUE(PumpUntil([&] { return FormTolvane->Memo->Text() == "hello"; }));
    card->CloseMaster();
    ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors, std::vector<std::string>{kVanished});
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Close"); // the port stays open

    FormTolvane->ButtonRelay2->Click();
    // Two in all, the vanishing and this refused write. A repeated report of the vanishing that
    // came in before this point would make it three.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "WriteFile function failed (win error code: 1117)");
    EXPECT_EQ(FormTolvane->Memo->Text(), "hello");
    ExpectWindowUsableAgain();
}

TEST_F(FaultWindowTest, CardVanishingDuringAFloodKeepsWhatCameWholeAndInOrder) {
    Start();
    std::string sent;
    std::mt19937 rng(11);
    // '!' plus 0 to 89 gives codes 33 to 122, so no control character or line end is among the
    // 131072 bytes and each shows as itself.
    for (int i = 0; i < 1 << 17; ++i)
        sent.push_back(static_cast<char>('!' + rng() % 90));
    std::atomic<bool> gone = false, giveUp = false;
    std::jthread flood([&] {
        card->FloodThenVanish(sent, giveUp);
        gone = true;
    });
    const bool ended = PumpUntil([&] { return gone && !errors.empty(); }, 30000);
    giveUp = true;
    flood.join();
    // Checked only after the join: ASSERT leaves the test, and leaving before giveUp is set would
    // have the jthread's destructor wait for a flood not told to stop.
    ASSERT_TRUE(ended);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0] == kVanished || errors[0] == kVanishedRead) << errors[0];
    const std::string log = FormTolvane->Memo->Text();
    // Bytes may be lost at the end when the card goes, but not in between: for "abcd" sent, a log
    // of "ab" passes and "ac" fails.
    EXPECT_EQ(log, sent.substr(0, log.size()));
    ExpectWindowUsableAgain();
}

TEST_F(FaultWindowTest, SecondCopyIsDeniedThePortAndTheFirstIsUndisturbed) {
    card = std::make_unique<support::PtyCard>(prefix, "com3");
    // The child reports on ready, and the parent steers it through go.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The first copy's port: open, then still working after the second copy tried.
        ::close(ready[0]);
        ::close(go[1]);
        // Becomes 0 only after the last step, so an exception from Open or WriteStr leaves 1 for
        // the parent to see.
        int code = 1;
        {
            cport::TComPort first(nullptr);
            first.SetPort("Com3");
            first.SetEvents(false);
            try {
                first.Open();
                [[maybe_unused]] ssize_t n = ::write(ready[1], "o", 1);
                char c;
                // Returns on the parent's "g". The read after the write ends when the parent
                // closes its end, which works because the child closed its own go[1].
                n = ::read(go[0], &c, 1);
                first.WriteStr("still here");
                // Closing discards unsent output: stay open until it has been read.
                n = ::read(go[0], &c, 1);
                code = 0;
            } catch (...) {
            }
        }
        ::_exit(code);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    // If the child fails to open, its exit closes the last writing end and this read returns 0
    // instead of blocking.
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the first copy did not open the port";
    ::close(ready[0]);

    Start(false);
    // Code 5 is access denied; a port that does not exist gives 2.
    EXPECT_EQ(errors, std::vector<std::string>{"Unable to open com port (win error code: 5)"});
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Open");

    ASSERT_EQ(::write(go[1], "g", 1), 1);
    EXPECT_EQ(card->ReadExactly(10), "still here");
    ::close(go[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // With the first copy gone, Open succeeds.
    FormTolvane->ButtonOpen->Click();
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Close");
    EXPECT_EQ(errors.size(), 1u);
}

} // namespace
