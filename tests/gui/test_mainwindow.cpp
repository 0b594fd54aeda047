// The main window on real widgets: layout, focus and Enter rules, relay frames on a pty,
// Open/Close, the error display, start-up and shutdown.
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "program_fixture.h"

namespace {

using vcl::TControl;

QWidget* WidgetOf(const char* Name) {
    TControl* c = FormTolvane->FindControl(Name);
    return c ? vcl::NativeWidget(*c) : nullptr;
}

TEST_F(ProgramTest, LayoutTableIsWhatTheWindowShows) {
    Start(/*WithCard=*/false); // captions as laid out: "Open" stays
    ASSERT_EQ(errors.size(), 1u);
    const vcl::TFormDef& def = TFormTolvane::Layout();
    QWidget* window = vcl::NativeWindow(*FormTolvane);
    EXPECT_EQ(window->windowTitle(), "Tolvane");
    EXPECT_EQ(window->size(), QSize(567, 418));
    ASSERT_EQ(def.Controls.size(), 27u);
    ASSERT_EQ(FormTolvane->Controls().size(), 27u);

    std::map<QWidget*, std::vector<QString>> childOrder;
    for (std::size_t i = 0; i < def.Controls.size(); ++i) {
        const vcl::TControlDef& d = def.Controls[i];
        SCOPED_TRACE(std::string(d.Name));
        TControl* c = FormTolvane->Controls()[i];
        QWidget* w = vcl::NativeWidget(*c);
        EXPECT_EQ(w->objectName().toStdString(), d.Name);
        const QString parent =
            d.Parent.empty() ? "FormTolvane" : QString::fromUtf8(d.Parent.data());
        EXPECT_EQ(w->parentWidget()->objectName(), parent);
        EXPECT_EQ(w->x(), d.Left);
        EXPECT_EQ(w->y(), d.Top);
        EXPECT_EQ(w->height(), d.Height);
        if (dynamic_cast<vcl::TLabel*>(c)) {
            EXPECT_GE(w->width(), w->fontMetrics().horizontalAdvance(
                                      QString::fromUtf8(d.Caption.data(), d.Caption.size())));
        } else {
            EXPECT_EQ(w->width(), d.Width);
        }
        if (!dynamic_cast<vcl::TEdit*>(c)) {
            EXPECT_EQ(c->Caption(), std::string(d.Caption));
        }
        childOrder[w->parentWidget()].push_back(w->objectName());
    }
    // Creation order is the stacking order among siblings.
    for (const auto& [parent, names] : childOrder) {
        std::vector<QString> stacked;
        for (QObject* o : parent->children())
            if (auto* w = qobject_cast<QWidget*>(o); w && !w->objectName().isEmpty() &&
                                                     !w->isWindow() &&
                                                     w->objectName() != "qt_scrollarea_viewport")
                if (std::find(names.begin(), names.end(), w->objectName()) != names.end())
                    stacked.push_back(w->objectName());
        EXPECT_EQ(stacked, names);
    }

    // The published references are the live controls, of their classes.
    EXPECT_EQ(static_cast<TControl*>(FormTolvane->Memo), FormTolvane->FindControl("Memo"));
    EXPECT_EQ(static_cast<TControl*>(FormTolvane->ButtonRelay4),
              FormTolvane->FindControl("ButtonRelay4"));
    EXPECT_EQ(static_cast<TControl*>(FormTolvane->ComLed6), FormTolvane->FindControl("ComLed6"));
    EXPECT_EQ(static_cast<TControl*>(FormTolvane->Label6), FormTolvane->FindControl("Label6"));
    EXPECT_TRUE(FormTolvane->NewLine_CB->Checked());
    EXPECT_TRUE(FormTolvane->Button_Send->Default());
    EXPECT_TRUE(FormTolvane->Memo->Text().empty());
}

// The offscreen screen is 800 x 600: the layout's place would put the lower part of the window,
// with the relay buttons, below the screen's bottom edge.
TEST_F(ProgramTest, OnAScreenTooSmallForTheLayoutsPlaceTheWindowMovesOntoIt) {
    Start(/*WithCard=*/false);
    QWidget* window = vcl::NativeWindow(*FormTolvane);
    const QRect area = window->screen()->availableGeometry();
    ASSERT_LT(area.height(), 852) << "the screen fits the layout's place";
    const QRect outer(window->pos(), QSize(575, 452));
    EXPECT_TRUE(area.contains(outer)) << outer.x() << "," << outer.y();
    EXPECT_EQ(window->x(), std::min(322, area.right() + 1 - 575));
}

TEST_F(ProgramTest, TabOrderRunsAsTheLayoutNumbersAndFocusStartsInTheMemo) {
    Start();
    QWidget* window = vcl::NativeWindow(*FormTolvane);
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() != nullptr; }));
    EXPECT_EQ(QApplication::focusWidget(), WidgetOf("Memo"));

    const std::vector<QString> expected = {
        "Memo",       "ButtonOpen",  "Button_Settings", "Edit_Data",    "Button_Send",
        "NewLine_CB", "ButtonStore", "ButtonLoad",      "ButtonAllOff", "ButtonAllOn"};
    std::vector<QString> chain;
    QWidget* w = WidgetOf("Memo");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        chain.push_back(w->objectName());
        do
            w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus || w->objectName().isEmpty() ||
               w->objectName().startsWith("qt_"));
    }
    EXPECT_EQ(chain, expected);
    for (const char* name : {"ButtonRelay1", "ButtonRelay2", "ButtonRelay3", "ButtonRelay4"})
        EXPECT_EQ(WidgetOf(name)->focusPolicy(), Qt::NoFocus) << name;
}

TEST_F(ProgramTest, RelayButtonsPutTheirFramesOnTheLine) {
    Start();
    ASSERT_TRUE(ComPort->Connected());
    struct Case {
        const char* button;
        std::string frame;
    };
    const Case cases[] = {
        {"ButtonRelay1", std::string("C\x01", 2)}, {"ButtonRelay2", std::string("C\x02", 2)},
        {"ButtonRelay3", std::string("C\x04", 2)}, {"ButtonRelay4", std::string("C\x08", 2)},
        {"ButtonAllOff", std::string("C\x00", 2)}, {"ButtonAllOn", std::string("C\xFF", 2)},
    };
    for (const Case& c : cases) {
        QTest::mouseClick(WidgetOf(c.button), Qt::LeftButton);
        EXPECT_EQ(card->ReadExactly(2), c.frame) << c.button;
    }
    // No toggling, no combining: the same press sends the same frame again.
    QTest::mouseClick(WidgetOf("ButtonRelay1"), Qt::LeftButton);
    QTest::mouseClick(WidgetOf("ButtonRelay2"), Qt::LeftButton);
    QTest::mouseClick(WidgetOf("ButtonRelay2"), Qt::LeftButton);
    EXPECT_EQ(card->ReadExactly(6), std::string("C\x01"
                                                "C\x02"
                                                "C\x02",
                                                6));
    EXPECT_TRUE(errors.empty());
}

TEST_F(ProgramTest, SpeedButtonsKeepTheFocusAndClickOnlyOnReleaseInside) {
    Start();
    QApplication::setActiveWindow(vcl::NativeWindow(*FormTolvane));
    WidgetOf("Edit_Data")->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == WidgetOf("Edit_Data"); }));
    QWidget* relay3 = WidgetOf("ButtonRelay3");
    QTest::mouseClick(relay3, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), WidgetOf("Edit_Data"));
    EXPECT_EQ(card->ReadExactly(2), std::string("C\x04", 2));

    // Pressed inside, released outside: no click. The right button never clicks.
    QTest::mousePress(relay3, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(static_cast<QPushButton*>(relay3)->isDown());
    QTest::mouseRelease(relay3, Qt::LeftButton, {}, QPoint(-20, 40));
    EXPECT_FALSE(static_cast<QPushButton*>(relay3)->isDown());
    QTest::mouseClick(relay3, Qt::RightButton);
    EXPECT_EQ(ReceivedUntilMarker(), "");
}

TEST_F(ProgramTest, EnterClicksTheDefaultButtonOnlyFromTheEditOrTheCheckBox) {
    Start();
    QApplication::setActiveWindow(vcl::NativeWindow(*FormTolvane));
    FormTolvane->Edit_Data->SetText("ab");
    struct Case {
        const char* focus;
        Qt::KeyboardModifiers mods;
        int key;
        std::string sent;
    };
    const Case cases[] = {
        {"Edit_Data", Qt::NoModifier, Qt::Key_Return, "ab\r\n"},
        {"Edit_Data", Qt::KeypadModifier, Qt::Key_Enter, "ab\r\n"},
        {"NewLine_CB", Qt::NoModifier, Qt::Key_Return, "ab\r\n"},
        {"Memo", Qt::NoModifier, Qt::Key_Return, ""},
        {"ButtonAllOn", Qt::NoModifier, Qt::Key_Return, std::string("C\xFF", 2)},
        {"Edit_Data", Qt::ShiftModifier, Qt::Key_Return, ""},
        {"Edit_Data", Qt::ControlModifier, Qt::Key_Return, ""},
        {"Edit_Data", Qt::AltModifier, Qt::Key_Return, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.focus) + " mods " + std::to_string(int(c.mods)));
        QWidget* w = WidgetOf(c.focus);
        w->setFocus();
        ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == w; }));
        QTest::keyClick(w, Qt::Key(c.key), c.mods);
        EXPECT_EQ(ReceivedUntilMarker(), c.sent);
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(ProgramTest, OpenCloseButtonCaptionFollowsThePort) {
    Start();
    EXPECT_TRUE(ComPort->Connected());
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Close");
    EXPECT_TRUE(card->SlaveHeldOpen());
    EXPECT_EQ(ComPort->Port(), "Com3");

    QTest::mouseClick(WidgetOf("ButtonOpen"), Qt::LeftButton);
    EXPECT_FALSE(ComPort->Connected());
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Open");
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
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "WriteFile function failed (win error code: 6)");
    EXPECT_EQ(errors[1], "WriteFile function failed (win error code: 6)");

    FormTolvane->ButtonOpen->Click();
    QTest::mouseClick(WidgetOf("ButtonRelay4"), Qt::LeftButton);
    EXPECT_EQ(card->ReadExactly(2), std::string("C\x08", 2));
}

TEST_F(ProgramTest, StartWithoutThePortShowsOneRealErrorBoxThenTheWindow) {
    realErrorBoxes = true;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    int boxes = 0;
    bool windowExposedDuringBox = true;
    std::function<void()> watch = [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxes;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            windowExposedDuringBox = FormTolvane &&
                                     vcl::NativeWindow(*FormTolvane)->windowHandle() &&
                                     vcl::NativeWindow(*FormTolvane)->windowHandle()->isExposed();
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

TEST_F(ProgramTest, OpenRetriesAndFailsAgainWhileThePortIsMissing) {
    Start(/*WithCard=*/false);
    ASSERT_EQ(errors.size(), 1u);
    FormTolvane->ButtonOpen->Click();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "Unable to open com port (win error code: 2)");
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Open");
}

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
    card->Write("pending bytes");
    app.reset(); // the window goes, controls first, then the port
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(card->SlaveHeldOpen());
}

TEST_F(ProgramTest, StartedMinimisedOpensNothingUntilTheFirstRestore) {
    Start(/*WithCard=*/true, /*Minimized=*/true);
    EXPECT_FALSE(ComPort->Connected());
    EXPECT_FALSE(card->SlaveHeldOpen());
    vcl::NativeWindow(*FormTolvane)->showNormal();
    ASSERT_TRUE(PumpUntil([&] { return ComPort->Connected(); }));
    EXPECT_EQ(FormTolvane->ButtonOpen->Caption(), "Close");
    // A second show event would bind the port's events again, replacing this count.
    const ReceivedCount received = CountReceived();
    vcl::NativeWindow(*FormTolvane)->showMinimized();
    vcl::NativeWindow(*FormTolvane)->showNormal();
    card->Write("x");
    ASSERT_TRUE(PumpUntil([&] { return FormTolvane->Memo->Text() == "x"; }));
    EXPECT_EQ(received->events, 1) << "the show event ran again";
    EXPECT_TRUE(errors.empty());
}

} // namespace
