// Sending text and the receive log, through the real window on a pty card.
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <future>

#include "platform/cport/gui/comsetup_qt.h"
#include "platform/os/locale/catalog.h"
#include "platform/vcl/gui/log/logview_qt.h"
#include "program_fixture.h"
#include "support/locale.h"

namespace {

// The receive events the window has handled, counted after its own handler ran.
class ReceiveCount {
public:
    explicit ReceiveCount(TComPort& Port) {
        Port.OnRxChar = [this, inner = Port.OnRxChar](vcl::TObject* Sender, int Count) {
            inner(Sender, Count);
            ++count_;
        };
    }
    int operator()() const noexcept { return count_; }

private:
    int count_ = 0;
};

TEST_F(ProgramTest, SendPutsTheEditTextAndTheOptionalLineEndOnTheLine) {
    Start();
    struct Case {
        const char* text; // UTF-8, the locale's character set here
        bool newLine;
        std::string sent;
    };
    const Case cases[] = {
        {"", true, "\r\n"},
        {"ab", false, "ab"},
        {"ab", true, "ab\r\n"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         false,
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"C 1 2", true, "C 1 2\r\n"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.newLine ? " +CRLF" : ""));
        FormTolvane->Edit_Data->SetText(c.text);
        FormTolvane->NewLine_CB->SetChecked(c.newLine);
        FormTolvane->Button_Send->Click();
        EXPECT_EQ(ReceivedUntilMarker(), c.sent);
        EXPECT_EQ(FormTolvane->Edit_Data->Text(), c.text); // the edit keeps its text
    }
    EXPECT_TRUE(FormTolvane->Memo->Text().empty()); // nothing is echoed
    EXPECT_TRUE(errors.empty());
}

// Pasted text goes into the edit whole, however long, and Send writes all of it.
TEST_F(ProgramTest, SendWritesAPastedTextOfAnyLength) {
    Start();
    auto* edit = static_cast<QLineEdit*>(vcl::NativeWidget(*FormTolvane->Edit_Data));
    std::string text;
    for (int i = 0; text.size() < 50000; ++i)
        text += std::to_string(i % 10);
    QApplication::clipboard()->setText(QString::fromStdString(text));
    edit->setFocus();
    edit->paste();
    EXPECT_EQ(FormTolvane->Edit_Data->Text().size(), text.size());
    FormTolvane->NewLine_CB->SetChecked(false);
    // Read while the write runs: the line holds less than the text.
    std::future<std::string> sent =
        std::async(std::launch::async, [&] { return card->ReadExactly(text.size(), 10000); });
    FormTolvane->Button_Send->Click();
    const std::string line = sent.get();
    EXPECT_EQ(line.size(), text.size());
    EXPECT_TRUE(line == text);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ProgramTest, EmptySendWithoutLineEndNeverFailsEvenWhenClosed) {
    Start();
    FormTolvane->ButtonOpen->Click();
    ASSERT_FALSE(ComPort->Connected());
    FormTolvane->NewLine_CB->SetChecked(false);
    FormTolvane->Button_Send->Click();
    EXPECT_TRUE(errors.empty());
}

TEST_F(ProgramTest, ReceivedBytesAppearInArrivalOrderWithNothingInserted) {
    Start();
    // Several pieces before the main thread looks: one event, one chunk.
    card->Write("OK C 02");
    card->Write(" relays 0100\r\n");
    card->Write("ECHO ab\r\n");
    const std::string all = "OK C 02 relays 0100\r\nECHO ab\r\n";
    ASSERT_TRUE(PumpUntil([&] { return FormTolvane->Memo->Text().size() >= all.size(); }));
    EXPECT_EQ(FormTolvane->Memo->Text(), all);

    card->Write("tail");
    ASSERT_TRUE(PumpUntil([&] { return FormTolvane->Memo->Text().size() >= all.size() + 4; }));
    EXPECT_EQ(FormTolvane->Memo->Text(), all + "tail");
}

TEST_F(ProgramTest, AZeroByteIsShownAndWhatFollowsIsKept) {
    Start();
    card->Write(std::string("ab\0cd", 5));
    const std::string expected = "ab\xE2\x90\x80"
                                 "cd"; // U+2400 in UTF-8
    ASSERT_TRUE(PumpUntil([&] { return FormTolvane->Memo->Text().size() >= expected.size(); }));
    EXPECT_EQ(FormTolvane->Memo->Text(), expected);
}

TEST_F(ProgramTest, ACharacterSplitAcrossTwoChunksShowsWhole) {
    Start();
    const ReceivedCount received = CountReceived();
    card->Write("\xC3");
    // The window has handled the first byte alone before the rest is on the line.
    ASSERT_TRUE(PumpUntil([&] { return received->bytes == 1; }));
    EXPECT_EQ(received->events, 1);
    card->Write("\xBC!");
    ASSERT_TRUE(PumpUntil([&] { return received->bytes == 3; }));
    EXPECT_EQ(received->events, 2);
    EXPECT_EQ(FormTolvane->Memo->Text(), "\xC3\xBC!");
}

TEST_F(ProgramTest, ReceivedDataReachesTheLogWhileAModalDialogIsOpen) {
    Start();
    std::string seenDuringDialog;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        card->Write("while the dialog is up");
        PumpUntil([&] { return !FormTolvane->Memo->Text().empty(); });
        seenDuringDialog = FormTolvane->Memo->Text();
        dialog->reject();
    });
    // Another port in the list keeps the dialog from failing for want of ports.
    FormTolvane->Button_Settings->Click();
    EXPECT_EQ(seenDuringDialog, "while the dialog is up");
    EXPECT_TRUE(errors.empty());
}

// Any control can be the sender: the handlers are bound to nothing in the layout.
struct CaptionControl : vcl::TButton {
    explicit CaptionControl(const std::string& Caption) : vcl::TButton(vcl::TParent{}) {
        SetCaption(Caption);
    }
};

// A character whose first byte came before the sweep shows before its line, and the byte that
// would have finished it can no longer join it. (EF BF BD: U+FFFD in UTF-8, the locale's here.)
TEST_F(ProgramTest, AHeldByteStaysBeforeTheCompleteLine) {
    Start();
    const ReceiveCount receives(*ComPort);
    card->Write("\xC3");
    ASSERT_TRUE(PumpUntil([&] { return receives() == 1; }));
    CaptionControl sender("A");
    FormTolvane->ButtonLetterClick(&sender);
    card->Write("\xBC");
    ASSERT_TRUE(PumpUntil([&] { return receives() == 2; }));
    EXPECT_EQ(FormTolvane->Memo->Text(), "\xEF\xBF\xBD\r\nA Complete\xEF\xBF\xBD");
    EXPECT_TRUE(errors.empty());
}

// A byte still held when the port closes shows then, and is not carried into what the port
// receives once it opens again.
TEST_F(ProgramTest, AByteHeldAtCloseShowsThenAndJoinsNothingAfter) {
    Start();
    const ReceiveCount receives(*ComPort);
    card->Write("ab\xC3");
    ASSERT_TRUE(PumpUntil([&] { return receives() == 1; }));
    EXPECT_EQ(FormTolvane->Memo->Text(), "ab");
    FormTolvane->ButtonOpen->Click();
    ASSERT_FALSE(ComPort->Connected());
    EXPECT_EQ(FormTolvane->Memo->Text(), "ab\xEF\xBF\xBD");
    FormTolvane->ButtonOpen->Click();
    ASSERT_TRUE(ComPort->Connected());
    card->Write("\xBC!");
    ASSERT_TRUE(PumpUntil([&] { return receives() == 2; }));
    EXPECT_EQ(FormTolvane->Memo->Text(), "ab\xEF\xBF\xBD\xEF\xBF\xBD!");
    EXPECT_TRUE(errors.empty());
}

// In a locale whose character set is not UTF-8 the window's texts, the log and Send all use
// that set: translated texts show whole, 0xE4 shows as a-umlaut, and a-umlaut goes out as E4.
TEST_F(ProgramTest, ALatin1LocaleIsTheCodePageOfTextsTheLogAndSend) {
    const support::ScopedLocale locale("de_DE.ISO-8859-1");
    ASSERT_TRUE(locale.Ok()) << locale.Error();
    Start();
    os::InitTranslations(TOLVANE_LOCALE_DIR);
    {
        const cport::TComSetupFrm dialog;
        QStringList labels;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            labels << label->text();
        EXPECT_TRUE(labels.contains(u"Parit\u00E4t"_qs)) << labels.join(u", "_qs).toStdString();
    }

    const ReceiveCount receives(*ComPort);
    card->Write("\xE4\xF6\xFC");
    ASSERT_TRUE(PumpUntil([&] { return receives() > 0 && !FormTolvane->Memo->IsEmpty(); }));
    const auto* const log = static_cast<vcl::TLogView*>(vcl::NativeWidget(*FormTolvane->Memo));
    EXPECT_EQ(log->Text(), u"\u00E4\u00F6\u00FC"_qs);
    EXPECT_EQ(FormTolvane->Memo->Text(), "\xE4\xF6\xFC");

    static_cast<QLineEdit*>(vcl::NativeWidget(*FormTolvane->Edit_Data))->setText(u"\u00E4"_qs);
    EXPECT_EQ(FormTolvane->Edit_Data->Text(), "\xE4");
    FormTolvane->NewLine_CB->SetChecked(false);
    FormTolvane->Button_Send->Click();
    EXPECT_EQ(ReceivedUntilMarker(), "\xE4");
    EXPECT_TRUE(errors.empty());
    TearDown();
}

TEST_F(ProgramTest, CaptionSendWritesTheCaptionAlone) {
    Start();
    CaptionControl sender("Relay 9");
    FormTolvane->ButtonClick(&sender);
    EXPECT_EQ(ReceivedUntilMarker(), "Relay 9");
}

TEST_F(ProgramTest, CaptionSweepSendsSeventeenNumberedCaptionsThenNotesCompletion) {
    Start();
    struct Case {
        std::string logBefore;
        std::string logAfter;
    };
    const Case cases[] = {
        {"", "A Complete\r\n"},
        {"raw data", "raw data\r\nA Complete"},
        {"line\r\n", "line\r\nA Complete\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logBefore);
        TearDown();
        Start();
        if (!c.logBefore.empty()) {
            card->Write(c.logBefore);
            ASSERT_TRUE(PumpUntil([&] { return FormTolvane->Memo->Text() == c.logBefore; }));
        }
        CaptionControl sender("A");
        FormTolvane->ButtonLetterClick(&sender);
        std::string expected;
        for (int n = 0; n <= 16; ++n)
            expected.append("A").append(std::to_string(n));
        EXPECT_EQ(card->ReadExactly(expected.size()), expected);
        EXPECT_EQ(FormTolvane->Memo->Text(), c.logAfter);
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(ProgramTest, CaptionSweepOnAClosedPortShowsOneErrorAndAddsNothing) {
    Start();
    FormTolvane->ButtonOpen->Click();
    CaptionControl sender("A");
    vcl::Guarded([&] { FormTolvane->ButtonLetterClick(&sender); });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "WriteFile function failed (win error code: 6)");
    EXPECT_TRUE(FormTolvane->Memo->Text().empty());
}

} // namespace
