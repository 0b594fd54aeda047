// The main window's port on real widgets: Open/Close, the error display, start-up and
// shutdown.
#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <utility>

#include "program_fixture.h"

namespace {

// The caption names what the next click does, so a connected port reads Close and a closed one
// Open.
TEST_F(ProgramTest, OpenCloseButtonCaptionFollowsThePort) {
    Start();
    EXPECT_TRUE(ComPort->Connected());
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Close");
    EXPECT_TRUE(card->SlaveHeldOpen());
    EXPECT_EQ(ComPort->Port(), "Com3");

    QTest::mouseClick(WidgetOf("ButtonOpen"), Qt::LeftButton);
    EXPECT_FALSE(ComPort->Connected());
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Open");
    // Connected and the caption must be right as soon as the click returns, while the device side
    // is polled until the card sees it released.
    EXPECT_TRUE(PumpUntil([&] { return !card->SlaveHeldOpen(); }));

    QTest::mouseClick(WidgetOf("ButtonOpen"), Qt::LeftButton);
    EXPECT_TRUE(ComPort->Connected());
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Close");
    EXPECT_TRUE(errors.empty());
}

TEST_F(ProgramTest, WritingOnAClosedPortShowsTheWriteErrorAndTheWindowCarriesOn) {
    Start();
    FormTolvane->ButtonOpen->Click();
    ASSERT_FALSE(ComPort->Connected());
    QTest::mouseClick(WidgetOf("ButtonRelay1"), Qt::LeftButton);
    FormTolvane->Button_Send->Click();
    // Two clicks, two errors: each failed write is reported separately. The assert also stops the
    // test before the indexing below if fewer came.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "WriteFile function failed (win error code: 6)");
    EXPECT_EQ(errors[1], "WriteFile function failed (win error code: 6)");

    FormTolvane->ButtonOpen->Click();
    QTest::mouseClick(WidgetOf("ButtonRelay4"), Qt::LeftButton);
    // 0x08 is relay 4 alone. The failed click on relay 1 must leave no trace in the mask, or this
    // byte would be 0x09.
    EXPECT_EQ(card->ReadExactly(2), std::string("C\x08", 2));
}

TEST_F(ProgramTest, StartWithoutThePortShowsOneRealErrorBoxThenTheWindow) {
    // Set before Start, because the failing open shows its box while Start is still running.
    realErrorBoxes = true;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    int boxes = 0;
    // Starts as true so that the check below fails if the watcher never met a box.
    bool windowExposedDuringBox = true;
    // The box runs its own event loop inside Start, which cannot return until the box is answered,
    // so a timer has to inspect it and press OK. While no box is up the cast gives null and the
    // watch arms itself again after 10 ms; once it has pressed OK it stops. It is a std::function
    // so that the lambda can name itself.
    std::function<void()> watch = [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxes;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            // The box may come before the form or its native window exists, so each pointer is
            // tested first and a missing one counts as not exposed.
            windowExposedDuringBox = FormTolvane &&
                                     vcl::NativeWindow(*FormTolvane)->windowHandle() &&
                                     vcl::NativeWindow(*FormTolvane)->windowHandle()->isExposed();
            // The click ends the box's loop, so everything the test compares is copied out before
            // it.
            box->button(QMessageBox::Ok)->click();
            return;
        }
        QTimer::singleShot(10, watch);
    };
    QTimer::singleShot(0, watch);
    Start(/*WithCard=*/false);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(title, "Marrowby");
    EXPECT_EQ(text, "Unable to open com port (win error code: 2)");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_FALSE(windowExposedDuringBox);
    EXPECT_TRUE(FormTolvane->Visible());
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Open");
    EXPECT_FALSE(ComPort->Connected());
}

// A message comes from the port layer or a catalogue and may hold anything: text that looks
// like markup shows as it stands, every character of it. What the box's label presents
// (as a screen reader gets it) is its text as drawn.
TEST_F(ProgramTest, TheErrorBoxShowsAMessageThatLooksLikeMarkupAsItStands) {
    realErrorBoxes = true;
    Start();
    ASSERT_TRUE(ComPort->Connected());
    // Drawn as rich text, each of these would lose characters: tags would vanish and &lt; would
    // turn into a plain bracket.
    const std::string messages[] = {
        "<b>Com3</b> &lt;belegt&gt; &amp; <i>gesperrt",
        "<p>Unable to open com port (win error code: 5)",
        "a <br> b & c",
    };
    // The handler below captures this by reference, so assigning it in each pass changes what the
    // next click throws.
    std::string message;
    FormTolvane->ButtonStore->OnClick = [&](vcl::TObject*) { throw vcl::Exception(message); };
    for (const std::string& m : messages) {
        SCOPED_TRACE(m);
        message = m;
        QString shown;
        // Starts at a value other than the expected one, so a label that was not found fails the
        // check.
        Qt::TextFormat format = Qt::AutoText;
        int boxes = 0;
        std::function<void()> watch = [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ++boxes;
                // A message box can hold other labels, such as the one for its icon, so the
                // message's label is picked by its text.
                for (auto* label : box->findChildren<QLabel*>())
                    if (label->text() == box->text()) {
                        format = label->textFormat();
                        if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label))
                            shown = a->text(QAccessible::Name);
                    }
                box->button(QMessageBox::Ok)->click();
                return;
            }
            QTimer::singleShot(10, watch);
        };
        QTimer::singleShot(0, watch);
        QTest::mouseClick(WidgetOf("ButtonStore"), Qt::LeftButton);
        EXPECT_EQ(boxes, 1);
        // The box shows the message after ErrorBoxText: the first and third cases gain a full
        // stop, while the second ends in a bracket and stays as it is.
        EXPECT_EQ(shown.toStdString(), vcl::ErrorBoxText(m));
        EXPECT_EQ(format, Qt::PlainText);
    }
}

TEST_F(ProgramTest, OpenRetriesAndFailsAgainWhileThePortIsMissing) {
    Start(/*WithCard=*/false);
    ASSERT_EQ(errors.size(), 1u);
    // The caption still reads Open after the failed start, so this click is another attempt to
    // open, not a close.
    FormTolvane->ButtonOpen->Click();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "Unable to open com port (win error code: 2)");
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Open");
}

// The last byte is compared with the full stop, 0x2E: a hyphen (0x2D) and a closing bracket (0x29)
// gain nothing, a slash (0x2F) does. The byte 0xBC counts as unsigned, otherwise it would sort
// below. An empty message stays empty.
TEST(ErrorBoxText, FullStopWhenTheLastByteSortsAfterTheFullStop) {
    const std::pair<std::string, std::string> cases[] = {
        {"Failed to store settings", "Failed to store settings."},
        {"Unable to open com port (win error code: 2)",
         "Unable to open com port (win error code: 2)"},
        {"", ""},
        {"Done.", "Done."},
        {"a-", "a-"},
        {"a/", "a/."},
        {"Fehler \xC3\xBC", "Fehler \xC3\xBC."},
        {"9", "9."},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(vcl::ErrorBoxText(message), shown) << message;
}

TEST_F(ProgramTest, ALineEventErrorIsShownOnceAndThePortStaysOpen) {
    Start();
    ASSERT_TRUE(ComPort->Connected());
    // Hanging up the card's side makes the port's event thread meet a line error, which reaches
    // the window through the main thread's queue, hence the pumping.
    card->CloseMaster();
    ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }));
    EXPECT_TRUE(ComPort->Connected());
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Close");
    FormTolvane->ButtonRelay2->Click(); // the vanished device refuses the write
    // Closing waits for the event thread to end and runs all it queued: a second report of
    // the line's error would be in by now.
    FormTolvane->ButtonOpen->Click();
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Open");
    ASSERT_EQ(errors.size(), 2u) << errors.back();
    EXPECT_NE(errors[0].find("(win error code: 1117)"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1], "WriteFile function failed (win error code: 1117)");
}

TEST_F(ProgramTest, ShutdownWithThePortOpenClosesItAndShowsNothing) {
    Start();
    // Nothing is pumped after this, so shutdown can meet received bytes that the window has not
    // handled.
    card->Write("pending bytes");
    app.reset(); // the window goes, controls first, then the port
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(card->SlaveHeldOpen());
}

TEST_F(ProgramTest, StartedMinimisedOpensNothingUntilTheFirstRestore) {
    Start(/*WithCard=*/true, /*Minimized=*/true);
    EXPECT_FALSE(ComPort->Connected());
    EXPECT_FALSE(card->SlaveHeldOpen());
    // The port is opened by the window's first show event, which a minimised start holds back
    // until here.
    vcl::NativeWindow(*FormTolvane)->showNormal();
    ASSERT_TRUE(PumpUntil([&] { return ComPort->Connected(); }));
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Close");
    // A second show event would bind the port's events again, replacing this count.
    const ReceivedCount received = CountReceived();
    vcl::NativeWindow(*FormTolvane)->showMinimized();
    vcl::NativeWindow(*FormTolvane)->showNormal();
    card->Write("x");
    ASSERT_TRUE(PumpUntil([&] { return FormTolvane->Memo->Text() == "x"; }));
    // With the counter replaced, the x would still reach the memo but the count would stay at 0.
    EXPECT_EQ(received->events, 1) << "the show event ran again";
    EXPECT_TRUE(errors.empty());
}

} // namespace
