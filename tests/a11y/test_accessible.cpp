// What a screen reader gets from the window through Qt's accessibility layer: the receive log
// as read-only multi-line text served from its core, the text-inserted event for each append,
// the lamps by name with their state and its change event, and the colours of a dark palette.
// Runs with Qt's bridge to the bus active (tests/a11y/run.sh); tests/e2e/screenreader.py reads
// the real program through the bus itself.
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QPalette>
#include <QProcess>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/cport/gui/comled.h"
#include "platform/vcl/gui/controls.h"
#include "platform/vcl/gui/log/logview_qt.h"
#include "platform/vcl/gui/qtnative.h"

namespace {

using vcl::TLogView;

// Qt's accessibility switched on, as a screen reader on the bus switches it on, with the events
// collected instead of sent.
class Accessible : public ::testing::Test {
protected:
    struct TEvent {
        QAccessible::Event Type;
        QObject* Object;
        int Position = -1;
        QString Text;
        bool CheckedChanged = false;
    };

    void SetUp() override {
        // The bridge turns active once it has reached the accessibility bus.
        QElapsedTimer waited;
        waited.start();
        while (!QAccessible::isActive() && waited.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(QAccessible::isActive()) << "Qt's accessibility bridge did not come up";
        events_ = &events;
        QAccessible::installUpdateHandler(&Accessible::Record);
    }
    void TearDown() override {
        QAccessible::installUpdateHandler(nullptr);
        events_ = nullptr;
    }

    std::vector<TEvent> Inserted(QObject* Object) const {
        std::vector<TEvent> found;
        for (const TEvent& e : events)
            if (e.Type == QAccessible::TextInserted && e.Object == Object)
                found.push_back(e);
        return found;
    }

    std::vector<TEvent> events;

private:
    static void Record(QAccessibleEvent* Event) {
        if (!events_)
            return;
        TEvent e{Event->type(), Event->object(), -1, {}, false};
        if (Event->type() == QAccessible::TextInserted) {
            const auto* inserted = static_cast<QAccessibleTextInsertEvent*>(Event);
            e.Position = inserted->changePosition();
            e.Text = inserted->textInserted();
        } else if (Event->type() == QAccessible::TextCaretMoved) {
            e.Position = static_cast<QAccessibleTextCursorEvent*>(Event)->cursorPosition();
        } else if (Event->type() == QAccessible::StateChanged) {
            e.CheckedChanged =
                static_cast<QAccessibleStateChangeEvent*>(Event)->changedStates().checked;
        }
        events_->push_back(e);
    }
    static inline std::vector<TEvent>* events_ = nullptr;
};

// A shown log in a fixed-pitch font, named as the layout names it.
class AccessibleLog : public Accessible {
protected:
    void SetUp() override {
        Accessible::SetUp();
        view_.setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
        view_.setAccessibleName(QStringLiteral("Receive log"));
        view_.resize(400, 300);
        view_.show();
    }
    QAccessibleInterface* Interface() { return QAccessible::queryAccessibleInterface(&view_); }
    QAccessibleTextInterface* Text() { return Interface()->textInterface(); }

    TLogView view_;
};

TEST_F(AccessibleLog, IsNamedReadOnlyMultiLineText) {
    QAccessibleInterface* const log = Interface();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->role(), QAccessible::EditableText);
    EXPECT_EQ(log->text(QAccessible::Name), QStringLiteral("Receive log"));
    const QAccessible::State state = log->state();
    EXPECT_TRUE(state.readOnly);
    EXPECT_TRUE(state.multiLine);
    EXPECT_FALSE(state.editable);
    EXPECT_TRUE(state.focusable);
    ASSERT_NE(log->textInterface(), nullptr);
    EXPECT_EQ(log->textInterface()->characterCount(), 0);
}

// The whole text, ranges and units, as the core keeps them (CR LF, a tab, a control byte).
TEST_F(AccessibleLog, ServesTheTextAndItsUnitsFromTheCore) {
    const std::string first = "OK C 02 relays 0100\r\n";
    const std::string second = "ECHO a\tb \x01\r\n";
    view_.AppendBytes(first);
    view_.AppendBytes(second);
    QAccessibleTextInterface* const text = Text();
    const QString all = QString::fromStdString(first + second);
    ASSERT_EQ(text->characterCount(), all.size());
    EXPECT_EQ(text->text(0, text->characterCount()), all);
    EXPECT_EQ(text->text(3, 7), QStringLiteral("C 02"));

    const int line2 = int(first.size());
    struct Case {
        int Offset;
        QAccessible::TextBoundaryType Boundary;
        int Start, End;
    };
    const Case at[] = {
        {0, QAccessible::CharBoundary, 0, 1},
        {5, QAccessible::WordBoundary, 5, 8},     // "02 "
        {2, QAccessible::WordBoundary, 0, 3},     // "OK "
        {5, QAccessible::LineBoundary, 0, line2}, // with its CR LF
        {line2 + 7, QAccessible::LineBoundary, line2, int(all.size())},
        {line2 - 1, QAccessible::ParagraphBoundary, 0, line2}, // the LF of CR LF
        {line2 + 2, QAccessible::SentenceBoundary, line2, int(all.size())},
        {9, QAccessible::NoBoundary, 0, int(all.size())},
        {int(all.size()), QAccessible::LineBoundary, int(all.size()), int(all.size())},
    };
    for (const Case& c : at) {
        SCOPED_TRACE(testing::Message() << "at " << c.Offset << " boundary " << c.Boundary);
        int start = -1, end = -1;
        const QString unit = text->textAtOffset(c.Offset, c.Boundary, &start, &end);
        EXPECT_EQ(start, c.Start);
        EXPECT_EQ(end, c.End);
        EXPECT_EQ(unit, all.mid(c.Start, c.End - c.Start));
    }

    int start = -1, end = -1;
    EXPECT_EQ(text->textAfterOffset(3, QAccessible::LineBoundary, &start, &end),
              QString::fromStdString(second));
    EXPECT_EQ(start, line2);
    EXPECT_EQ(text->textBeforeOffset(line2 + 3, QAccessible::LineBoundary, &start, &end),
              QString::fromStdString(first));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(text->textBeforeOffset(2, QAccessible::LineBoundary, &start, &end), QString());
    EXPECT_EQ(text->textAfterOffset(line2 + 2, QAccessible::LineBoundary, &start, &end), QString());
}

// A wrapped line is a line of its own to a reader, as on screen.
TEST_F(AccessibleLog, LinesAreTheVisualLines) {
    const double width = QFontMetricsF(view_.font()).horizontalAdvance(u'x');
    view_.resize(view_.width() - view_.WrapWidth() + int(10.5 * width), view_.height());
    view_.AppendBytes("aaaa bbbb cccc dddd");
    int start = -1, end = -1;
    EXPECT_EQ(Text()->textAtOffset(12, QAccessible::LineBoundary, &start, &end),
              QStringLiteral("cccc dddd"));
    EXPECT_EQ(start, 10);
}

// Caret and selection are the log's own: what the mouse or Select All did reads back, and
// what the reader sets shows in the log.
TEST_F(AccessibleLog, CaretAndSelectionAreTheLogs) {
    view_.AppendBytes("Relay 2 on\r\n");
    QAccessibleTextInterface* const text = Text();
    EXPECT_EQ(text->cursorPosition(), 0);
    EXPECT_EQ(text->selectionCount(), 0);

    view_.SelectAll();
    int start = -1, end = -1;
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 12);
    EXPECT_EQ(text->cursorPosition(), 12);

    events.clear();
    text->setSelection(0, 6, 7);
    EXPECT_EQ(view_.SelectedText(), QStringLiteral("2"));
    text->selection(0, &start, &end);
    EXPECT_EQ(start, 6);
    EXPECT_EQ(end, 7);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Type, QAccessible::TextSelectionChanged);

    text->setCursorPosition(3);
    EXPECT_FALSE(view_.HasSelection());
    EXPECT_EQ(text->selectionCount(), 0);
    EXPECT_EQ(text->cursorPosition(), 3);
}

// The keys move the log's caret and each move is announced, so a reader speaks the line
// moved to; Shift selects, which is announced after the caret.
TEST_F(AccessibleLog, KeysMoveTheCaretAndAnnounceIt) {
    view_.AppendBytes("OK C 02\r\nECHO abc\r\n");
    QAccessibleTextInterface* const text = Text();
    const auto key = [&](Qt::Key Key, Qt::KeyboardModifiers Mods = {}) {
        QKeyEvent press(QEvent::KeyPress, Key, Mods);
        QApplication::sendEvent(&view_, &press);
    };
    struct Step {
        const char* Name;
        Qt::Key Key;
        Qt::KeyboardModifiers Mods;
        int Caret;
        const char16_t* Line; // the line at the caret, as a reader asks for it
        bool Selects;
    };
    const Step steps[] = {
        {"Down", Qt::Key_Down, {}, 9, u"ECHO abc\r\n", false},
        {"End", Qt::Key_End, {}, 17, u"ECHO abc\r\n", false},
        {"Up", Qt::Key_Up, {}, 7, u"OK C 02\r\n", false},
        {"Home", Qt::Key_Home, {}, 0, u"OK C 02\r\n", false},
        {"Shift+Right", Qt::Key_Right, Qt::ShiftModifier, 1, u"OK C 02\r\n", true},
        {"Ctrl+End, which ends the selection", Qt::Key_End, Qt::ControlModifier, 19, u"", true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Name);
        events.clear();
        key(s.Key, s.Mods);
        std::vector<QAccessible::Event> types;
        for (const TEvent& e : events)
            if (e.Object == &view_)
                types.push_back(e.Type);
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(types.front(), QAccessible::TextCaretMoved);
        EXPECT_EQ(events.front().Position, s.Caret);
        EXPECT_EQ(text->cursorPosition(), s.Caret);
        EXPECT_EQ(types.back(),
                  s.Selects ? QAccessible::TextSelectionChanged : QAccessible::TextCaretMoved);
        int start = -1, end = -1;
        EXPECT_EQ(text->textAtOffset(-2, QAccessible::LineBoundary, &start, &end),
                  QString::fromUtf16(s.Line));
    }
    EXPECT_EQ(text->selectionCount(), 0);
}

// Where characters are on the screen, a tab reaching to its stop; and back from a point.
TEST_F(AccessibleLog, CharacterRectsAndOffsetsAtPoints) {
    view_.AppendBytes("a\tb\r\nline two");
    QAccessibleTextInterface* const text = Text();
    const QRect a = text->characterRect(0);
    const QRect tab = text->characterRect(1);
    const QRect b = text->characterRect(2);
    const QRect second = text->characterRect(5);
    ASSERT_FALSE(a.isEmpty());
    const double stop = 8 * QFontMetricsF(view_.font()).averageCharWidth();
    EXPECT_EQ(tab.left(), a.right() + 1);
    EXPECT_NEAR(b.left() - a.left(), stop, 1.0);
    EXPECT_EQ(second.left(), a.left());
    EXPECT_EQ(second.top(), a.top() + a.height());
    EXPECT_EQ(a.topLeft(),
              view_.viewport()->mapToGlobal(QPoint(TLogView::TextMargin, TLogView::TextMargin)));
    for (int offset : {0, 2, 5, 8})
        EXPECT_EQ(text->offsetAtPoint(text->characterRect(offset).topLeft() + QPoint(1, 1)), offset)
            << offset;
    EXPECT_EQ(text->offsetAtPoint(view_.mapToGlobal(QPoint(-5, -5))), -1);
    EXPECT_TRUE(text->characterRect(100).isEmpty());
}

// Each append that adds characters is announced, at its place, with exactly what it added; a
// byte held back for the rest of its character adds nothing until the rest comes.
TEST_F(AccessibleLog, EveryAppendSendsTheTextItInserted) {
    view_.AppendBytes("OK C 02");
    view_.AppendBytes(" relays\r\n");
    view_.AppendBytes("caf\xC3");
    view_.AppendBytes("\xA9");
    view_.AddLine(QStringLiteral("Complete"));
    view_.AppendText(QStringLiteral("x"));
    struct Expected {
        int Position;
        const char16_t* Text;
    };
    const Expected expected[] = {
        {0, u"OK C 02"}, {7, u" relays\r\n"},   {16, u"caf"},
        {19, u"\u00E9"}, {20, u"\r\nComplete"}, {30, u"x"},
    };
    const std::vector<TEvent> inserted = Inserted(&view_);
    ASSERT_EQ(inserted.size(), std::size(expected));
    for (std::size_t i = 0; i < inserted.size(); ++i) {
        EXPECT_EQ(inserted[i].Position, expected[i].Position) << i;
        EXPECT_EQ(inserted[i].Text, QString::fromUtf16(expected[i].Text)) << i;
    }
    EXPECT_EQ(Text()->characterCount(), 31);
}

// Each lamp is read by its line's name as a check box that cannot be changed: checked while
// lit, with a state-change event when it lights or goes dark.
TEST_F(Accessible, LampsAreNamedAndTellTheirState) {
    using cport::TComLed;
    using cport::TLedSignal;
    using cport::TLedState;
    const std::pair<TLedSignal, const char*> lines[] = {
        {TLedSignal::lsCTS, "CTS"},   {TLedSignal::lsDSR, "DSR"}, {TLedSignal::lsRLSD, "RLSD"},
        {TLedSignal::lsRing, "Ring"}, {TLedSignal::lsTx, "Tx"},   {TLedSignal::lsRx, "Rx"},
    };
    for (const auto& [signal, name] : lines) {
        SCOPED_TRACE(name);
        TComLed led(vcl::TParent{});
        led.SetLedSignal(signal);
        QWidget* const widget = vcl::NativeWidget(led);
        QAccessibleInterface* const lamp = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(lamp, nullptr);
        EXPECT_EQ(lamp->role(), QAccessible::CheckBox);
        EXPECT_EQ(lamp->text(QAccessible::Name), QString::fromUtf8(name));
        EXPECT_TRUE(lamp->state().checkable);
        EXPECT_TRUE(lamp->state().readOnly);
        EXPECT_FALSE(lamp->state().focusable);
        EXPECT_FALSE(lamp->state().checked);
        EXPECT_EQ(lamp->text(QAccessible::Value), QStringLiteral("off"));
        EXPECT_TRUE(lamp->actionInterface() == nullptr ||
                    lamp->actionInterface()->actionNames().isEmpty());

        events.clear();
        led.SetState(TLedState::lsOn);
        EXPECT_TRUE(lamp->state().checked);
        EXPECT_EQ(lamp->text(QAccessible::Value), QStringLiteral("on"));
        led.SetState(TLedState::lsOn); // no change, no event
        led.SetState(TLedState::lsOff);
        EXPECT_FALSE(lamp->state().checked);
        int changes = 0;
        for (const TEvent& e : events)
            changes +=
                e.Type == QAccessible::StateChanged && e.Object == widget && e.CheckedChanged;
        EXPECT_EQ(changes, 2);
    }
}

// A listener of the accessibility bus of its own (a script, as a screen reader listens): the
// lines it prints, read while the event loop runs.
class BusListener {
public:
    BusListener(const char* Script, const QStringList& Args) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QString::fromUtf8(Script), Args);
    }
    bool Started() { return process_.waitForStarted(10000); }
    // Reads until Done holds for the lines so far (at most 20 s, or until the script ends).
    bool ReadUntil(const std::function<bool(const QStringList&)>& Done) {
        QElapsedTimer timer;
        timer.start();
        while (!Done(lines_) && timer.elapsed() < 20000 &&
               process_.state() != QProcess::NotRunning) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            Take();
            process_.waitForReadyRead(10);
        }
        Take();
        return Done(lines_);
    }
    const QStringList& Lines() const { return lines_; }
    std::string Said() const { return lines_.join(u'|').toStdString(); }
    int ExitCode() {
        process_.waitForFinished(10000);
        return process_.exitCode();
    }

private:
    void Take() {
        while (process_.canReadLine())
            lines_ << QString::fromUtf8(process_.readLine()).trimmed();
    }
    QProcess process_;
    QStringList lines_;
};

// Waits until Qt has found the accessibility bus.
bool BusActive() {
    QElapsedTimer waited;
    waited.start();
    while (!QAccessible::isActive() && waited.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    return QAccessible::isActive();
}

// A lamp's change reaches the accessibility bus itself: a listener of the bus's own (as a screen
// reader listens) reads the lamp dark, then sees it lit and dark again.
TEST(AccessibleBus, ALampsStateChangeReachesAListener) {
    ASSERT_TRUE(BusActive());

    QWidget window;
    window.setWindowTitle(QStringLiteral("Lamps"));
    window.resize(100, 60);
    cport::TComLed led(vcl::TParent{});
    vcl::NativeWidget(led)->setParent(&window);
    led.SetBounds(10, 10, 25, 25);
    led.SetLedSignal(cport::TLedSignal::lsCTS);
    window.show();

    BusListener listener(TOLVANE_LAMP_LISTENER, {});
    ASSERT_TRUE(listener.Started());
    const auto readUntil = [&](const QString& Line) {
        return listener.ReadUntil([&](const QStringList& L) { return L.contains(Line); });
    };
    ASSERT_TRUE(readUntil(QStringLiteral("ready 0"))) << listener.Said();
    led.SetState(cport::TLedState::lsOn);
    EXPECT_TRUE(readUntil(QStringLiteral("checked 1"))) << listener.Said();
    led.SetState(cport::TLedState::lsOff);
    EXPECT_TRUE(readUntil(QStringLiteral("checked 0"))) << listener.Said();
    EXPECT_EQ(listener.ExitCode(), 0);
    vcl::NativeWidget(led)->setParent(nullptr);
}

// A button's new caption reaches a listener of the bus as the name-change event carrying the
// new name itself, which a reader speaks (Open becomes Close and back).
TEST(AccessibleBus, AButtonsNewCaptionIsHeardAsItsNewName) {
    ASSERT_TRUE(BusActive());

    QWidget window;
    window.setWindowTitle(QStringLiteral("Buttons"));
    window.resize(120, 60);
    vcl::TButton button(vcl::TParent{});
    vcl::NativeWidget(button)->setParent(&window);
    button.SetBounds(10, 10, 75, 25);
    button.SetCaption("Open");
    window.show();

    BusListener listener(TOLVANE_NAME_LISTENER, {QStringLiteral("Open")});
    ASSERT_TRUE(listener.Started());
    const auto readUntil = [&](int Count) {
        return listener.ReadUntil([&](const QStringList& L) { return L.size() >= Count; });
    };
    ASSERT_TRUE(readUntil(1)) << listener.Said();
    ASSERT_EQ(listener.Lines().front(), QStringLiteral("ready"));
    button.SetCaption("Close");
    ASSERT_TRUE(readUntil(2)) << listener.Said();
    button.SetCaption("Open");
    ASSERT_TRUE(readUntil(3)) << listener.Said();
    EXPECT_EQ(listener.Lines().mid(1).join(u'|').toStdString(), "name Close|name Open");
    EXPECT_EQ(listener.ExitCode(), 0);
    vcl::NativeWidget(button)->setParent(nullptr);
}

// ---- Colours from the palette -----------------------------------------------------------------

QPalette Dark() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xE0, 0xE0, 0xE0));
    dark.setColor(QPalette::Base, QColor(0x10, 0x10, 0x10));
    dark.setColor(QPalette::Text, QColor(0xF0, 0xF0, 0xF0));
    dark.setColor(QPalette::Highlight, QColor(0x30, 0x60, 0xC0));
    dark.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
    return dark;
}

// The log draws its background and text in the palette's colours: light text on black.
TEST(AccessibleColours, TheLogFollowsADarkPalette) {
    TLogView view;
    view.setPalette(Dark());
    view.resize(300, 100);
    view.show();
    view.AppendBytes("Relay 1 on\r\nOK");
    const QImage image = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int light = 0;
    int other = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int gray = qGray(image.pixel(x, y));
            light += gray > 160;
            other += gray > 40 && gray <= 160;
        }
    EXPECT_EQ(qGray(image.pixel(image.width() - 3, image.height() - 3)), qGray(0x10, 0x10, 0x10));
    EXPECT_GT(light, 50);        // the letters
    EXPECT_LT(other, light * 4); // anti-aliased edges only, no light background
}

// A lamp's rim stands out from the panel it sits on, a dark one as a light one.
TEST(AccessibleColours, LampRimsStandOutFromTheirPanel) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QWidget panel;
        if (dark)
            panel.setPalette(Dark());
        panel.setAutoFillBackground(true);
        panel.resize(40, 40);
        cport::TComLed led(vcl::TParent{});
        QWidget* const lamp = vcl::NativeWidget(led);
        lamp->setParent(&panel);
        led.SetBounds(0, 0, 25, 25);
        led.SetKind(cport::TLedKind::lkPurpleLight);
        panel.show();
        const QImage image = panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int background = qGray(panel.palette().color(QPalette::Window).rgb());
        // Along the middle row, from the left edge into the glass: the rim comes first.
        int rim = 0;
        for (int x = 0; x < 5; ++x)
            rim = std::max(rim, std::abs(qGray(image.pixel(x, 12)) - background));
        EXPECT_GT(rim, 90);
        lamp->setParent(nullptr);
    }
}

} // namespace
