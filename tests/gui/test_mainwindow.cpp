// The main window on real widgets: layout, focus and Enter rules, relay frames on a pty.
// Its port and the errors it shows are in test_mainwindow_port.cpp.
#include <QAccessible>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "program_fixture.h"
#include "support/mainwindow_layout.h"

namespace {

using vcl::TControl;

// Matches a layout class name against the control's real type by dynamic_cast, so a control of a
// derived class passes too. For TButton the native widget behind the control must also be a
// QPushButton; that widget is asked for once the first cast has succeeded.
bool IsOfClass(TControl* C, std::string_view ClassName) {
    if (ClassName == "TButton")
        return dynamic_cast<vcl::TButton*>(C) && dynamic_cast<QPushButton*>(vcl::NativeWidget(*C));
    if (ClassName == "TSpeedButton")
        return dynamic_cast<vcl::TSpeedButton*>(C) != nullptr;
    if (ClassName == "TMemo")
        return dynamic_cast<vcl::TMemo*>(C) != nullptr;
    if (ClassName == "TEdit")
        return dynamic_cast<vcl::TEdit*>(C) != nullptr;
    if (ClassName == "TCheckBox")
        return dynamic_cast<vcl::TCheckBox*>(C) != nullptr;
    if (ClassName == "TPanel")
        return dynamic_cast<vcl::TPanel*>(C) != nullptr;
    if (ClassName == "TLabel")
        return dynamic_cast<vcl::TLabel*>(C) != nullptr;
    if (ClassName == "TComLed")
        return dynamic_cast<cport::TComLed*>(C) != nullptr;
    // A class name without a branch above counts as a mismatch, so a new class in the layout table
    // fails the test until it gets its own branch.
    return false;
}

// The window against the layout written out in tests/support/mainwindow_layout.h: every
// control's class, parent, place, size, caption and tab stop, the creation (stacking) and
// tab order, and the settings beyond those.
TEST_F(ProgramTest, WindowIsLaidOutAsDesigned) {
    Start(/*WithCard=*/false); // captions as laid out: "Open" stays
    // Starting without the card leaves exactly one entry in errors. Any other count ends the test
    // here, before the layout is compared.
    ASSERT_EQ(errors.size(), 1u);
    QWidget* window = vcl::NativeWindow(*FormTolvane);
    EXPECT_EQ(window->objectName(), "FormTolvane");
    EXPECT_EQ(window->windowTitle(), "Tolvane");
    EXPECT_EQ(window->size(), QSize(support::kClientWidth, support::kClientHeight));
    EXPECT_EQ(window->font().pixelSize(), 11);
    // Where the layout says, moved only as far as the (small offscreen) screen needs.
    const QRect area = window->screen()->availableGeometry();
    // QRect::right() is the last column inside the area, so one is added to get the edge before
    // the window's width is taken off. The smaller value wins, so the window moves left when it
    // has to and never right of the layout's place.
    EXPECT_EQ(window->x(),
              std::min(support::kWindowLeft, area.right() + 1 - support::kWindowWidth));
    EXPECT_EQ(window->y(),
              std::min(support::kWindowTop, area.bottom() + 1 - support::kWindowHeight));

    const auto& expected = support::kMainWindowControls;
    // The loop below indexes both lists with the same i, so unequal lengths must end the test
    // here.
    ASSERT_EQ(FormTolvane->Controls().size(), expected.size());
    // Names are gathered per parent widget in the order of the layout table, and compared further
    // down with the order Qt holds the children in.
    std::map<QWidget*, std::vector<std::string>> childOrder;
    // The tab number comes first in the pair, so that a plain sort puts the names in tab order.
    std::vector<std::pair<int, std::string>> tabbed;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const support::TExpectedControl& e = expected[i];
        SCOPED_TRACE(std::string(e.Name));
        // Controls are paired with the table by position, which is what checks the creation order.
        TControl* c = FormTolvane->Controls()[i];
        // A wrong name here means the two lists are out of step and every later comparison would
        // pair the wrong entries, so this one ends the test.
        ASSERT_EQ(c->Name(), e.Name);
        EXPECT_TRUE(IsOfClass(c, e.ClassName)) << "not a " << e.ClassName;
        QWidget* w = vcl::NativeWidget(*c);
        EXPECT_EQ(w->objectName().toStdString(), e.Name);
        // An empty parent in the table stands for the form itself.
        EXPECT_EQ(w->parentWidget()->objectName().toStdString(),
                  e.Parent.empty() ? "FormTolvane" : e.Parent);
        // A widget's x and y are relative to its parent, so controls on a panel are compared in
        // the panel's coordinates.
        EXPECT_EQ(w->x(), e.Left);
        EXPECT_EQ(w->y(), e.Top);
        EXPECT_EQ(w->height(), e.Height);
        // The length is passed along with the pointer, so the caption needs no terminating zero.
        const QString caption = QString::fromUtf8(e.Caption.data(), qsizetype(e.Caption.size()));
        if (e.ClassName == "TLabel") {
            // Sized to the caption in the font this machine has, as a Windows label is.
            EXPECT_GE(w->width(), w->fontMetrics().horizontalAdvance(caption));
        } else {
            EXPECT_EQ(w->width(), e.Width);
        }
        EXPECT_EQ(c->Caption(), std::string(e.Caption));
        // A panel is never a tab stop, whatever its tab order.
        const bool tabStop = e.TabOrder >= 0 && e.ClassName != "TPanel";
        // Any focus policy other than NoFocus counts as a tab stop. A negative tab order in the
        // table means the control is none.
        EXPECT_EQ(w->focusPolicy() != Qt::NoFocus, tabStop);
        if (tabStop)
            tabbed.emplace_back(e.TabOrder, e.Name);
        // This shows just that a handler is set or not set. Which handler it is gets checked by
        // its effect in the next test.
        EXPECT_EQ(static_cast<bool>(c->OnClick), !e.OnClick.empty());
        childOrder[w->parentWidget()].push_back(std::string(e.Name));
    }
    // Creation order is the stacking order among siblings.
    for (const auto& [parent, names] : childOrder) {
        // Qt keeps children in stacking order, the topmost last, and raising or lowering a widget
        // moves it in that list. Children whose names are not in the table are left out before the
        // comparison.
        std::vector<std::string> stacked;
        for (QObject* o : parent->children())
            if (auto* w = qobject_cast<QWidget*>(o);
                w &&
                std::find(names.begin(), names.end(), w->objectName().toStdString()) != names.end())
                stacked.push_back(w->objectName().toStdString());
        EXPECT_EQ(stacked, names);
    }
    // The focus moves by the tab order numbers.
    std::sort(tabbed.begin(), tabbed.end());
    // order holds the names by tab number, chain the names met while walking Qt's focus chain.
    std::vector<std::string> order, chain;
    for (const auto& [n, name] : tabbed)
        order.push_back(name);
    // The walk starts at the memo, so the comparison also demands that the memo has the lowest tab
    // number.
    QWidget* w = WidgetOf("Memo");
    for (std::size_t i = 0; i < order.size(); ++i) {
        chain.push_back(w->objectName().toStdString());
        // The focus chain runs through widgets that take no focus and through inner parts of
        // composite widgets as well, so a single step may have to pass several of them.
        do
            w = w->nextInFocusChain();
        // A widget counts when it belongs to a control, is that control's own native widget and
        // takes the focus. The test for a control comes first because the next one dereferences
        // it.
        while (!vcl::ControlOf(w) || vcl::NativeWidget(*vcl::ControlOf(w)) != w ||
               w->focusPolicy() == Qt::NoFocus);
    }
    EXPECT_EQ(chain, order);
    // The name is stored before each step, so after the last stop w has moved once more and must
    // be back at the first. An extra tab stop at the end would show up here, as the chain itself
    // is cut to the expected length.
    EXPECT_EQ(w->objectName().toStdString(), order.front()) << "the chain does not close";

    // The published references are the live controls.
    const std::pair<const char*, TControl*> published[] = {
        {"Memo", FormTolvane->Memo},
        {"ButtonOpen", FormTolvane->ButtonOpen},
        {"Button_Settings", FormTolvane->Button_Settings},
        {"Edit_Data", FormTolvane->Edit_Data},
        {"Button_Send", FormTolvane->Button_Send},
        {"NewLine_CB", FormTolvane->NewLine_CB},
        {"Panel1", FormTolvane->Panel1},
        {"ButtonStore", FormTolvane->ButtonStore},
        {"ButtonLoad", FormTolvane->ButtonLoad},
        {"ComLed1", FormTolvane->ComLed1},
        {"ComLed2", FormTolvane->ComLed2},
        {"ComLed3", FormTolvane->ComLed3},
        {"ComLed4", FormTolvane->ComLed4},
        {"Label2", FormTolvane->Label2},
        {"Label3", FormTolvane->Label3},
        {"Label4", FormTolvane->Label4},
        {"Label5", FormTolvane->Label5},
        {"ComLed5", FormTolvane->ComLed5},
        {"ComLed6", FormTolvane->ComLed6},
        {"Label1", FormTolvane->Label1},
        {"Label6", FormTolvane->Label6},
        {"ButtonAllOff", FormTolvane->ButtonAllOff},
        {"ButtonAllOn", FormTolvane->ButtonAllOn},
        {"ButtonRelay1", FormTolvane->ButtonRelay1},
        {"ButtonRelay3", FormTolvane->ButtonRelay3},
        {"ButtonRelay2", FormTolvane->ButtonRelay2},
        {"ButtonRelay4", FormTolvane->ButtonRelay4},
    };
    // Comparing pointers catches a member that is set to the wrong control, even where both are of
    // the same class.
    for (const auto& [name, control] : published)
        EXPECT_EQ(control, FormTolvane->FindControl(name)) << name;

    // Settings beyond place and caption.
    EXPECT_TRUE(FormTolvane->Button_Send->Default());
    // Send has to be the one default button: with a second one, a plain Enter outside the buttons
    // could click the wrong one.
    for (TControl* c : FormTolvane->Controls())
        if (auto* b = dynamic_cast<vcl::TButton*>(c); b && b != FormTolvane->Button_Send) {
            EXPECT_FALSE(b->Default()) << c->Name();
        }
    EXPECT_TRUE(FormTolvane->NewLine_CB->Checked());
    EXPECT_EQ(FormTolvane->Panel1->BevelInner(), vcl::TBevelCut::bvRaised);
    EXPECT_EQ(FormTolvane->Panel1->BevelOuter(), vcl::TBevelCut::bvLowered);
    using cport::TLedKind;
    using cport::TLedSignal;
    const std::tuple<cport::TComLed*, TLedSignal, TLedKind> lamps[] = {
        {FormTolvane->ComLed1, TLedSignal::lsCTS, TLedKind::lkPurpleLight},
        {FormTolvane->ComLed2, TLedSignal::lsDSR, TLedKind::lkPurpleLight},
        {FormTolvane->ComLed3, TLedSignal::lsRLSD, TLedKind::lkPurpleLight},
        {FormTolvane->ComLed4, TLedSignal::lsRing, TLedKind::lkYellowLight},
        {FormTolvane->ComLed5, TLedSignal::lsTx, TLedKind::lkRedLight},
        {FormTolvane->ComLed6, TLedSignal::lsRx, TLedKind::lkRedLight},
    };
    for (const auto& [lamp, signal, kind] : lamps) {
        EXPECT_EQ(lamp->LedSignal(), signal) << lamp->Name();
        EXPECT_EQ(lamp->Kind(), kind) << lamp->Name();
    }
    // The failed start has put its error into errors and must leave no text in the memo.
    EXPECT_TRUE(FormTolvane->Memo->Text().empty());
}

// Each click runs the handler the written-out layout names, told apart by what it does: the
// frame or text on the line, the port closed, the setup dialog, the stored key, the settings
// loaded back.
TEST_F(ProgramTest, EachClickRunsTheHandlerTheLayoutBindsIt) {
    Start();
    ASSERT_TRUE(ComPort->Connected());
    // The load probe stores under this key before it clicks, so it has to be the key that the Load
    // button reads.
    const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Quarn";
    const std::filesystem::path hive = prefix.Prefix() / "system.reg";
    // Makes a probe that clicks the widget and reads as many bytes as the expected frame has.
    // Bytes is captured by value because the probe runs long after this call has returned.
    auto frame = [&](std::string Bytes) {
        return [this, Bytes](QWidget* W) {
            QTest::mouseClick(W, Qt::LeftButton);
            EXPECT_EQ(card->ReadExactly(Bytes.size()), Bytes);
        };
    };
    // The probes are keyed by handler name and not by control, so the layout table decides which
    // control each of them is tried on. Frames are built with an explicit length because the zero
    // byte of the all-off frame would otherwise end the string after the C.
    const std::map<std::string_view, std::function<void(QWidget*)>> probes = {
        {"ButtonRelay1Click", frame(std::string("C\x01", 2))},
        {"ButtonRelay2Click", frame(std::string("C\x02", 2))},
        {"ButtonRelay3Click", frame(std::string("C\x04", 2))},
        {"ButtonRelay4Click", frame(std::string("C\x08", 2))},
        {"ButtonAllOffClick", frame(std::string("C\x00", 2))},
        {"ButtonAllOnClick", frame(std::string("C\xFF", 2))},
        {"Button_SendClick",
         [&](QWidget* W) {
             FormTolvane->Edit_Data->SetText("probe");
             QTest::mouseClick(W, Qt::LeftButton);
             // Five letters and the line end make 7 bytes. The line end is there because the
             // NewLine_CB box is checked from the start.
             EXPECT_EQ(card->ReadExactly(7), "probe\r\n");
         }},
        {"ButtonOpenClick",
         [&](QWidget* W) {
             QTest::mouseClick(W, Qt::LeftButton);
             EXPECT_FALSE(ComPort->Connected());
             // The far end sees the close with a delay, so the events are pumped until it does.
             // After that the port is opened again, because the loop below demands a connected
             // port after every probe and later probes write to it.
             EXPECT_TRUE(PumpUntil([&] { return !card->SlaveHeldOpen(); }));
             ComPort->Open();
         }},
        {"Button_SettingsClick",
         [&](QWidget* W) {
             QString title;
             // Looks for a modal dialog and, while there is none, calls itself again 10 ms later.
             // Once it finds one it takes the title first and then rejects the dialog, which lets
             // the click that opened it return.
             std::function<void()> watch = [&] {
                 if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                     title = dialog->windowTitle();
                     dialog->reject();
                     return;
                 }
                 QTimer::singleShot(10, watch);
             };
             // Queued before the click, because the click does not return while the modal dialog
             // is open and nothing after it could close the dialog.
             QTimer::singleShot(0, watch);
             QTest::mouseClick(W, Qt::LeftButton);
             // The title stays empty if no dialog came up, so this also fails when the click opens
             // nothing.
             EXPECT_EQ(title, "Setup");
         }},
        {"ButtonStoreClick",
         [&](QWidget* W) {
             // With the file removed first, the text found below can only come from this click. If
             // the click writes no file, the text is empty and the check fails.
             std::filesystem::remove(hive);
             QTest::mouseClick(W, Qt::LeftButton);
             std::ifstream in(hive);
             const std::string text{std::istreambuf_iterator<char>(in), {}};
             EXPECT_NE(text.find("Quarn"), std::string::npos) << text;
         }},
        {"ButtonLoadClick",
         [&](QWidget* W) {
             // The current settings are stored before the rate is changed, so the probe does not
             // depend on the Store button having been tried earlier. The port starts at 9600, is
             // set to 19200, and has to be back at 9600 after the click.
             ComPort->StoreSettings(cport::TStoreType::stRegistry, key);
             ComPort->SetBaudRate(cport::TBaudRate::br19200);
             QTest::mouseClick(W, Qt::LeftButton);
             EXPECT_EQ(ComPort->BaudRate(), cport::TBaudRate::br9600);
         }},
    };
    for (const support::TExpectedControl& e : support::kMainWindowControls) {
        SCOPED_TRACE(std::string(e.Name));
        TControl* c = FormTolvane->FindControl(e.Name);
        ASSERT_NE(c, nullptr);
        // A control without a handler in the table must have none in the window either, and there
        // is nothing to click.
        if (e.OnClick.empty()) {
            EXPECT_FALSE(c->OnClick);
            continue;
        }
        // at() throws for a missing key, so a handler name without a probe is reported here by
        // name and ends the test.
        ASSERT_TRUE(probes.count(e.OnClick)) << e.OnClick;
        probes.at(e.OnClick)(vcl::NativeWidget(*c));
        // Each probe has to leave the port open for the next one.
        EXPECT_TRUE(ComPort->Connected());
    }
    // The message is evaluated only when the check fails, and then errors has a first entry to
    // show.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// The offscreen screen is 800 x 600: the layout's place would put the lower part of the window,
// with the relay buttons, below the screen's bottom edge.
TEST_F(ProgramTest, OnAScreenTooSmallForTheLayoutsPlaceTheWindowMovesOntoIt) {
    Start(/*WithCard=*/false);
    QWidget* window = vcl::NativeWindow(*FormTolvane);
    const QRect area = window->screen()->availableGeometry();
    // The test has a meaning only where the window is forced to move; on an area of 852 or more in
    // height it stops here instead of passing without proof.
    ASSERT_LT(area.height(), 852) << "the screen fits the layout's place";
    const QRect outer(window->pos(), QSize(575, 452));
    EXPECT_TRUE(area.contains(outer)) << outer.x() << "," << outer.y();
    // On an area 800 wide that starts at 0, right() is 799, so the window goes to the smaller of
    // 322 and 800 - 575 = 225, which is 225.
    EXPECT_EQ(window->x(), std::min(322, area.right() + 1 - 575));
}

// Every caption fits its control in the font the window has where it runs: the layout is
// measured in Liberation Sans, and a system with a wider face only ("Send new lin") shows it.
TEST_F(ProgramTest, EveryCaptionShowsWholeInTheWindowsFont) {
    Start(/*WithCard=*/false);
    QWidget* window = vcl::NativeWindow(*FormTolvane);
    SCOPED_TRACE("font " + window->fontInfo().family().toStdString());
    // Counts the captions really measured, so that the test cannot pass by skipping everything.
    int checked = 0;
    for (TControl* c : FormTolvane->Controls()) {
        QWidget* w = vcl::NativeWidget(*c);
        SCOPED_TRACE(c->Name());
        QRect room;
        QString text;
        // The style is asked for the part of the widget left for text, so the check box's
        // indicator and the button's frame are already taken off the room. initFrom copies the
        // widget's rectangle and state into the option, which the style needs for that.
        if (auto* box = qobject_cast<QCheckBox*>(w)) {
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = text = box->text();
            room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = text = vcl::FromAnsi(c->Caption());
            room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
            room = label->contentsRect();
        }
        // Controls that are neither check box, push button nor label leave the text empty and have
        // nothing to measure.
        if (text.isEmpty())
            continue;
        ++checked;
        EXPECT_LE(w->fontMetrics().horizontalAdvance(text), room.width())
            << '"' << text.toStdString() << "\" does not fit";
    }
    EXPECT_GE(checked, 10);
}

TEST_F(ProgramTest, TabOrderRunsAsTheLayoutNumbersAndFocusStartsInTheMemo) {
    Start();
    QWidget* window = vcl::NativeWindow(*FormTolvane);
    // Without an active window the application has no focus widget, so the window is activated and
    // the events pumped until one appears.
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() != nullptr; }));
    EXPECT_EQ(QApplication::focusWidget(), WidgetOf("Memo"));

    // Written out by hand, so this test does not lean on the numbers in the layout table.
    const std::vector<QString> expected = {
        "Memo",       "ButtonOpen",  "Button_Settings", "Edit_Data",    "Button_Send",
        "NewLine_CB", "ButtonStore", "ButtonLoad",      "ButtonAllOff", "ButtonAllOn"};
    std::vector<QString> chain;
    QWidget* w = WidgetOf("Memo");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        chain.push_back(w->objectName());
        // Skips widgets that take no focus, and Qt's inner ones, which have no name or one that
        // begins with qt_.
        do
            w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus || w->objectName().isEmpty() ||
               w->objectName().startsWith("qt_"));
    }
    EXPECT_EQ(chain, expected);
    // The relay buttons are clicked by mouse alone and must stay out of the tab chain.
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
    // Each frame is the letter C and one byte. Relays 1 to 4 have one bit each, 1, 2, 4 and 8,
    // while all on sends FF and not the sum of the four, 0F.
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
    // The literal is split because C is a hexadecimal digit: written in one piece, the escape \x01
    // would swallow the C that follows it. The pieces join to three frames of two bytes, hence 6.
    EXPECT_EQ(card->ReadExactly(6), std::string("C\x01"
                                                "C\x02"
                                                "C\x02",
                                                6));
    EXPECT_TRUE(errors.empty());
}

TEST_F(ProgramTest, SpeedButtonsKeepTheFocusAndClickOnlyOnReleaseInside) {
    Start();
    QApplication::setActiveWindow(vcl::NativeWindow(*FormTolvane));
    // The focus is put on the edit first, so that a relay button taking it would be noticed.
    WidgetOf("Edit_Data")->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == WidgetOf("Edit_Data"); }));
    QWidget* relay3 = WidgetOf("ButtonRelay3");
    QTest::mouseClick(relay3, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), WidgetOf("Edit_Data"));
    EXPECT_EQ(card->ReadExactly(2), std::string("C\x04", 2));

    // Pressed inside, released outside: no click. The right button never clicks.
    QTest::mousePress(relay3, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(static_cast<QPushButton*>(relay3)->isDown());
    // The point lies left of the button's edge, so the button has to come up without a click.
    QTest::mouseRelease(relay3, Qt::LeftButton, {}, QPoint(-20, 40));
    EXPECT_FALSE(static_cast<QPushButton*>(relay3)->isDown());
    QTest::mouseClick(relay3, Qt::RightButton);
    // The frame of the first click has been read already, so an empty result shows that neither
    // the drag out nor the right button sent anything.
    EXPECT_EQ(ReceivedUntilMarker(), "");
}

// Enter through the window system, with the focus on each control that takes it. Plain
// Enter from the edit or the check box clicks the default button, on a push button (the
// default one too) that button, in the memo nothing; with Shift, Ctrl or Alt held it clicks
// nothing anywhere. Return and keypad Enter alike. Open, Settings, Store and Load do not
// write to the line: their clicks are made to write their names, so every case is read as
// the bytes that reached the card.
TEST_F(ProgramTest, EnterClicksByTheFocusedControlAndNeverWithAModifier) {
    Start();
    ASSERT_TRUE(ComPort->Connected());
    QWidget* window = vcl::NativeWindow(*FormTolvane);
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() != nullptr; }));
    FormTolvane->Edit_Data->SetText("ab");
    // The casts give the list a single element type, without which it could not be deduced from
    // the different button classes. Replacing the handlers also keeps Enter on Open from closing
    // the port that the other cases need.
    for (vcl::TControl* c : {static_cast<vcl::TControl*>(FormTolvane->ButtonOpen),
                             static_cast<vcl::TControl*>(FormTolvane->Button_Settings),
                             static_cast<vcl::TControl*>(FormTolvane->ButtonStore),
                             static_cast<vcl::TControl*>(FormTolvane->ButtonLoad)})
        c->OnClick = [](vcl::TObject* Sender) {
            ComPort->WriteStr("<" + static_cast<vcl::TControl*>(Sender)->Name() + ">");
        };

    struct Case {
        const char* focus;
        // An empty string means that nothing may reach the card.
        std::string plain, shift, ctrl, alt; // what reaches the card
    };
    // The text set in the edit above, followed by the line end that the checked box adds.
    const std::string send = "ab\r\n";
    const Case cases[] = {
        {"Memo", "", "", "", ""},
        {"ButtonOpen", "<ButtonOpen>", "", "", ""},
        {"Button_Settings", "<Button_Settings>", "", "", ""},
        {"Edit_Data", send, "", "", ""},
        {"Button_Send", send, "", "", ""},
        {"NewLine_CB", send, "", "", ""},
        {"ButtonStore", "<ButtonStore>", "", "", ""},
        {"ButtonLoad", "<ButtonLoad>", "", "", ""},
        {"ButtonAllOff", std::string("C\x00", 2), "", "", ""},
        {"ButtonAllOn", std::string("C\xFF", 2), "", "", ""},
    };
    // The table has every control that takes the focus.
    std::set<std::string> focusable, listed;
    for (vcl::TControl* c : FormTolvane->Controls())
        if (vcl::NativeWidget(*c)->focusPolicy() != Qt::NoFocus)
            focusable.insert(c->Name());
    for (const Case& c : cases)
        listed.insert(c.focus);
    EXPECT_EQ(listed, focusable);

    // Written to the port after each key press. Whatever arrives before it was caused by that key,
    // so a case that sends nothing is proven without waiting for a timeout.
    const std::string marker = "<end>";
    for (const Case& c : cases) {
        QWidget* w = WidgetOf(c.focus);
        w->setFocus();
        ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == w; })) << c.focus;
        // The last member points into the current row, which outlives the loop body.
        const std::tuple<Qt::KeyboardModifiers, const char*, const std::string*> mods[] = {
            {Qt::NoModifier, "", &c.plain},
            {Qt::ShiftModifier, "Shift+", &c.shift},
            {Qt::ControlModifier, "Ctrl+", &c.ctrl},
            {Qt::AltModifier, "Alt+", &c.alt}};
        // Keypad Enter carries the keypad modifier by nature. It is combined with the one under
        // test and must not count as a held modifier, so both keys share one expectation and each
        // control gets eight presses.
        const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
            {Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}};
        for (const auto& [key, keypad] : keys)
            for (const auto& [mod, name, sent] : mods) {
                SCOPED_TRACE(std::string(name) +
                             (key == Qt::Key_Enter ? "keypad Enter" : "Return") + " on " + c.focus);
                // Sent to the window and not to the widget, so that Qt itself routes the key to
                // whatever has the focus.
                QTest::keyClick(window->windowHandle(), key, mod | keypad);
                ComPort->WriteStr(marker);
                std::string got;
                // Reads byte by byte until the text ends with the marker. The size is tested first
                // because the subtraction would wrap around on a shorter text. With "ab\r\n<end>"
                // there are 9 bytes, so the comparison starts at 9 - 5 = 4.
                while (got.size() < marker.size() ||
                       got.compare(got.size() - marker.size(), marker.size(), marker) != 0) {
                    const std::string more = card->ReadExactly(1, 3000);
                    // An empty read ends the test, as the loop would otherwise wait for the marker
                    // forever.
                    ASSERT_FALSE(more.empty()) << "the marker did not arrive; got " << got;
                    got += more;
                }
                got.resize(got.size() - marker.size());
                EXPECT_EQ(got, *sent);
                // Enter must not move the focus, or the remaining presses would go to another
                // control.
                EXPECT_EQ(QApplication::focusWidget(), w);
            }
    }
    EXPECT_TRUE(errors.empty());
}

} // namespace
