// tolvanectl beside the running window: whichever holds the port, the other fails with
// kErrorAccessDenied and the holder goes on undisturbed.
#include <signal.h>
#include <termios.h>

#include <functional>

#include <gtest/gtest.h>

#include "program_fixture.h"
#include "support/files.h"
#include "support/process.h"

namespace {

const std::string kCtl = TOLVANECTL;

TEST_F(ProgramTest, TolvanectlAndTheWindowKeepOutOfEachOthersPort) {
    Start();
    ASSERT_TRUE(ComPort->Connected());

    // The window holds Com3: tolvanectl is refused, sends nothing and leaves the line's
    // settings alone.
    const auto refused = ctltest::RunToEnd(
        kCtl, {"--baud", "115200", "--stop-bits", "2", "relay", "1", "--wait", "0"});
    EXPECT_EQ(refused.Status, 1);
    EXPECT_EQ(refused.Err,
              std::string("tolvanectl: Unable to open com port (win error code: 5)\n") +
                  ctltest::kHeldPortWords);
    EXPECT_EQ(ReceivedUntilMarker(), "");
    EXPECT_EQ(card->SlaveSpeed(), 9600u);
    EXPECT_FALSE(card->SlaveTermios().c_cflag & CSTOPB);
    // The window still reads what the card sends and still sends.
    card->Write("hello");
    EXPECT_TRUE(PumpUntil([] { return FormTolvane->Memo->Text() == "hello"; }))
        << FormTolvane->Memo->Text();
    FormTolvane->ButtonRelay2->Click();
    EXPECT_EQ(card->ReadExactly(2), std::string("C\x02", 2));
    EXPECT_TRUE(errors.empty());

    // tolvanectl holds it: the window's Open is refused, tolvanectl goes on.
    FormTolvane->ButtonOpen->Click();
    ASSERT_FALSE(ComPort->Connected());
    ctltest::Process listen(kCtl, {"listen"});
    // Held, and the line set up: what the card sends next is read raw.
    ASSERT_TRUE(listen.ReadUntil(
        [&](const std::string&) { return card->SlaveHeldOpen() && card->SlaveSpeed() == 9600; }));
    FormTolvane->ButtonOpen->Click();
    EXPECT_FALSE(ComPort->Connected());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Unable to open com port (win error code: 5)");
    card->Write("still mine");
    EXPECT_TRUE(listen.ReadUntil([](const std::string& O) { return O == "still mine"; }))
        << listen.Out();
    listen.Signal(SIGTERM);
    EXPECT_EQ(listen.Wait(), 143) << listen.Err();
}

TEST_F(ProgramTest, TheButtonsMaskIsWhereTolvanectlStarts) {
    Start();
    ASSERT_TRUE(ComPort->Connected());
    struct Case {
        std::function<void()> Click;
        std::uint8_t Sent;  // the button's frame
        std::uint8_t Union; // tolvanectl on 3 after it
    };
    const Case cases[] = {
        {[] { FormTolvane->ButtonRelay1->Click(); }, 0x01, 0x05},
        {[] { FormTolvane->ButtonRelay2->Click(); }, 0x02, 0x06},
        {[] { FormTolvane->ButtonRelay4->Click(); }, 0x08, 0x0C},
        {[] { FormTolvane->ButtonAllOff->Click(); }, 0x00, 0x04},
        {[] { FormTolvane->ButtonAllOn->Click(); }, 0xFF, 0xFF},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(ComPort->Connected());
        c.Click();
        EXPECT_EQ(card->ReadExactly(2), (std::string{'C', static_cast<char>(c.Sent)}));
        // The window lets go of the port; tolvanectl takes it and starts from the button's.
        FormTolvane->ButtonOpen->Click();
        ASSERT_FALSE(ComPort->Connected());
        const auto on = ctltest::RunToEnd(kCtl, {"-w0", "on", "3"});
        EXPECT_EQ(on.Status, 0) << on.Err;
        EXPECT_EQ(card->ReadExactly(2), (std::string{'C', static_cast<char>(c.Union)}));
        FormTolvane->ButtonOpen->Click();
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(ProgramTest, AStateThatCannotBeRecordedShowsNoBox) {
    // A user hive that is not ours to rewrite: recording fails, the click does not.
    const std::string junk = "this is no hive\r\n";
    support::WriteFile(prefix.Prefix() / "user.reg", junk);
    Start();
    ASSERT_TRUE(ComPort->Connected());
    FormTolvane->ButtonRelay3->Click();
    EXPECT_EQ(card->ReadExactly(2), std::string("C\x04", 2));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(support::ReadFile(prefix.Prefix() / "user.reg"), junk);
}

} // namespace
