#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "platform/vcl/gui/log/logview_qt.h"

namespace {

using namespace std::string_literals;
using vcl::TLogView;

template <class Case> std::string CaseName(const ::testing::TestParamInfo<Case>& Info) {
    std::string name;
    for (const char ch : std::string(Info.param.Name))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

// A shown view in a fixed-pitch font, sized so that exactly Columns characters fit a line.
class LogView : public ::testing::Test {
protected:
    void SetUp() override {
        view_.setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
        view_.resize(400, 300);
        view_.show();
        charWidth_ = QFontMetricsF(view_.font()).horizontalAdvance(u'x');
        lineHeight_ = QFontMetrics(view_.font()).lineSpacing();
    }

    void SetColumns(TLogView& View, int Columns) const {
        const int wanted = int(std::ceil((Columns + 0.5) * charWidth_));
        View.resize(View.width() - View.WrapWidth() + wanted, View.height());
        ASSERT_EQ(View.WrapWidth(), wanted);
    }
    void SetColumns(int Columns) { SetColumns(view_, Columns); }

    // The viewport point just right of the boundary before character Column of visual line Row.
    QPoint At(int Row, int Column) const {
        const qreal x = TLogView::TextMargin + (Column + 0.25) * charWidth_;
        return QPoint(int(x), TLogView::TextMargin + Row * lineHeight_ + lineHeight_ / 2);
    }

    TLogView view_;
    qreal charWidth_ = 0;
    int lineHeight_ = 0;
};

// ---- Decoding ----------------------------------------------------------------------------------

// What bytes show as is the core's (tests/unit/test_logcore.cpp): here, that the view shows
// it and counts its lines.
TEST_F(LogView, ShowsTheDecodedChunksInOrder) {
    for (const std::string& chunk : {"a\r\nb\nc\rd"s, "caf\xC3"s, "\xA9\0!"s})
        view_.AppendBytes(chunk);
    EXPECT_EQ(view_.Text(), u"a\r\nb\nc\rdcaf\u00E9\u2400!"_qs);
    EXPECT_EQ(view_.Length(), 14);
    EXPECT_EQ(view_.VisualLineCount(), 4);
}

TEST_F(LogView, EmptinessAndLineEndFollowTheLastAppend) {
    EXPECT_TRUE(view_.IsEmpty());
    EXPECT_FALSE(view_.EndsWithLineEnd());
    EXPECT_EQ(view_.VisualLineCount(), 1);

    view_.AppendBytes("");
    EXPECT_TRUE(view_.IsEmpty());
    // An incomplete character shows nothing yet.
    view_.AppendBytes("\xC3");
    EXPECT_TRUE(view_.IsEmpty());

    view_.AppendBytes("\xA4\r");
    EXPECT_FALSE(view_.IsEmpty());
    EXPECT_TRUE(view_.EndsWithLineEnd());
    view_.AppendText(u"A Complete"_qs);
    EXPECT_FALSE(view_.EndsWithLineEnd());
    view_.AppendText(u"\r\n"_qs);
    EXPECT_TRUE(view_.EndsWithLineEnd());
    EXPECT_EQ(view_.Text(), u"\u00E4\rA Complete\r\n"_qs);
    EXPECT_EQ(view_.VisualLineCount(), 3);
}

TEST_F(LogView, MixedTextAcrossStoreBlocks) {
    // Long enough to fill several blocks of the store, with characters beyond Latin-1 arriving
    // in blocks that began as Latin-1, a character split over a block boundary and over two
    // appends, and NULs among plain text.
    QString expected;
    for (int round = 0; round < 5; ++round) {
        const std::string plain(40000 + round * 7919, char('a' + round));
        view_.AppendBytes(plain);
        expected += QString::fromLatin1(plain);
        view_.AppendBytes("\xE2\x82");
        view_.AppendBytes("\xAC \xF0\x9F\x98\x80\0|"s);
        expected += u"\u20AC \U0001F600\u2400|"_qs;
        view_.AppendText(u"\u00FCber\r\n"_qs);
        expected += u"\u00FCber\r\n"_qs;
    }
    EXPECT_EQ(view_.Length(), expected.size());
    EXPECT_TRUE(view_.Text() == expected);

    view_.SelectAll();
    EXPECT_TRUE(view_.SelectedText() == expected);
}

// ---- Wrapping ----------------------------------------------------------------------------------

struct WrapCase {
    const char* Name;
    std::string Text;
    int Columns;
    int Lines;
};

const WrapCase kWrapCases[] = {
    {"empty", "", 10, 1},
    {"fits exactly", std::string(10, 'x'), 10, 1},
    {"hard break of a long word", std::string(100, 'x'), 10, 10},
    {"breaks after spaces", "aaaa bbbb cccc dddd", 10, 2},
    {"word longer than a line after a short one", "ab " + std::string(25, 'x'), 10, 4},
    {"overflowing space stays on its line", "aaaaaaaaaa bbb", 10, 2},
    {"wrap and line ends", std::string(12, 'x') + "\r\nyy\r\n", 10, 4},
};

void PrintTo(const WrapCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class LogViewWrap : public LogView, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(LogViewWrap, OneAppendAndByteByByteAppendsWrapAlike) {
    const WrapCase& c = GetParam();
    SetColumns(c.Columns);
    view_.AppendBytes(c.Text);
    EXPECT_EQ(view_.VisualLineCount(), c.Lines);

    // Bytes one at a time, into a view that is hidden at first and shown halfway.
    TLogView pieces;
    pieces.setFont(view_.font());
    pieces.resize(view_.size());
    for (std::size_t i = 0; i < c.Text.size(); ++i) {
        if (i == c.Text.size() / 2)
            pieces.show();
        pieces.AppendBytes(std::string_view(c.Text).substr(i, 1));
    }
    pieces.show();
    EXPECT_EQ(pieces.Text(), view_.Text());
    EXPECT_EQ(pieces.VisualLineCount(), c.Lines);
}

INSTANTIATE_TEST_SUITE_P(, LogViewWrap, ::testing::ValuesIn(kWrapCases), CaseName<WrapCase>);

TEST_F(LogView, WidthChangeRewraps) {
    SetColumns(10);
    view_.AppendBytes(std::string(100, 'x'));
    EXPECT_EQ(view_.VisualLineCount(), 10);
    SetColumns(20);
    EXPECT_EQ(view_.VisualLineCount(), 5);
    // Appends after the re-wrap continue at the new width.
    view_.AppendBytes(std::string(30, 'x'));
    EXPECT_EQ(view_.VisualLineCount(), 7);
    SetColumns(10);
    EXPECT_EQ(view_.VisualLineCount(), 13);
}

TEST_F(LogView, FontChangeRewraps) {
    SetColumns(20);
    view_.AppendBytes(std::string(100, 'x'));
    ASSERT_EQ(view_.VisualLineCount(), 5);
    QFont larger = view_.font();
    larger.setPointSize(20);
    view_.setFont(larger);
    EXPECT_GT(view_.VisualLineCount(), 5);
}

TEST_F(LogView, MegabyteWithoutLineEndAppendsAndPaints) {
    SetColumns(64);
    const std::string chunk(4096, 'x');
    for (int i = 0; i < 256; ++i)
        view_.AppendBytes(chunk);
    EXPECT_EQ(view_.Length(), 1 << 20);
    EXPECT_EQ(view_.VisualLineCount(), (1 << 20) / 64);
    QScrollBar* const bar = view_.verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(view_.viewport()->grab().isNull());
}

// Pixels of the viewport that are clearly not background.
int InkPixels(TLogView& View) {
    const QImage image = View.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb base = View.palette().color(QPalette::Base).rgb();
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += std::abs(qGray(image.pixel(x, y)) - qGray(base)) > 64;
    return ink;
}

TEST_F(LogView, PaintsPlainTextAndControlSymbols) {
    EXPECT_EQ(InkPixels(view_), 0);
    view_.AppendBytes("Relay 1 on");
    const int plain = InkPixels(view_);
    EXPECT_GT(plain, 0);
    // Control characters are drawn as symbols, through the shaping path.
    view_.AppendBytes("\r\n\x01\x02\x1B\0");
    EXPECT_GT(InkPixels(view_), plain);
}

// Columns of the viewport's first text line that hold ink.
std::vector<bool> InkColumns(TLogView& View, int LineHeight) {
    const QImage image = View.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb base = View.palette().color(QPalette::Base).rgb();
    std::vector<bool> ink(std::size_t(image.width()), false);
    for (int y = TLogView::TextMargin; y < TLogView::TextMargin + LineHeight; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (std::abs(qGray(image.pixel(x, y)) - qGray(base)) > 64)
                ink[std::size_t(x)] = true;
    return ink;
}

// A tab is blank space up to the next stop, 8 average character widths from the line's start,
// on the glyph path and on the shaping path alike (a Cyrillic letter takes that one).
TEST_F(LogView, TabsShowAsBlankSpaceToTheNextStop) {
    const double tab = 8 * QFontMetricsF(view_.font()).averageCharWidth();
    for (const char* text : {"a\tb", "\xD1\x8E\tb"}) {
        SCOPED_TRACE(text);
        TLogView view;
        view.setFont(view_.font());
        view.resize(400, 100);
        view.show();
        view.AppendBytes(text);
        const std::vector<bool> ink = InkColumns(view, lineHeight_);
        const auto inkIn = [&](double From, double To) {
            for (int x = int(std::ceil(From)); x < int(To); ++x)
                if (ink[std::size_t(x)])
                    return true;
            return false;
        };
        const double margin = TLogView::TextMargin;
        EXPECT_TRUE(inkIn(margin, margin + charWidth_));                // the first letter
        EXPECT_FALSE(inkIn(margin + charWidth_ + 1, margin + tab - 1)); // the tab
        EXPECT_TRUE(inkIn(margin + tab, margin + tab + charWidth_));    // b at the stop
        EXPECT_FALSE(inkIn(margin + tab + charWidth_ + 1, 300));
    }
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* Widget) { Widget->installEventFilter(this); }
    int Paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* Event) override {
        Paints += Event->type() == QEvent::Paint;
        return false;
    }
};

// Runs the event loop as the program's own loop runs it, blocking while idle, until Done or
// ten seconds have passed.
template <class F> bool ProcessUntil(F Done) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick; // wakes the loop to look at Done
    tick.start(5);
    while (!Done() && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return Done();
}

// Chunks handed over by another thread that waits until each is appended, as the port's event
// thread hands over what it receives: between two chunks the loop always falls idle. That
// alone must not paint every chunk, yet the last chunk must show without another append.
TEST_F(LogView, ChunksInQuickSuccessionPaintAtASteadyRateAndTheLastShows) {
    PaintCounter counter(view_.viewport());
    ASSERT_TRUE(ProcessUntil([&] { return counter.Paints > 0; }));
    QElapsedTimer elapsed;
    elapsed.start();
    const int before = counter.Paints;
    constexpr int Chunks = 400;
    std::atomic<bool> done = false;
    std::thread port([&] {
        for (int i = 0; i < Chunks; ++i)
            QMetaObject::invokeMethod(
                &view_, [&] { view_.AppendBytes("0123456789abcdef\r\n"); },
                Qt::BlockingQueuedConnection);
        done = true;
    });
    const bool finished = ProcessUntil([&] { return done.load(); });
    port.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(view_.VisualLineCount(), Chunks + 1);
    // One paint per 20 ms interval at most, and one at either end.
    EXPECT_LE(counter.Paints - before, elapsed.elapsed() / 20 + 2);

    // Right after a paint, an append waits for the interval and is then painted.
    const int afterFlood = counter.Paints;
    view_.AppendBytes("x");
    ASSERT_TRUE(ProcessUntil([&] { return counter.Paints > afterFlood; }));
    const int painted = counter.Paints;
    view_.AppendBytes("last");
    EXPECT_TRUE(ProcessUntil([&] { return counter.Paints > painted; }));
}

// ---- Scrolling ---------------------------------------------------------------------------------

TEST_F(LogView, FollowsTheEndOnlyWhenAtTheEnd) {
    QScrollBar* const bar = view_.verticalScrollBar();
    EXPECT_EQ(view_.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(view_.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    for (int i = 0; i < 100; ++i)
        view_.AppendBytes("line " + std::to_string(i) + "\r\n");
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(view_.horizontalScrollBar()->maximum(), 0);

    bar->setValue(10);
    view_.AppendBytes("more\r\n");
    EXPECT_EQ(bar->value(), 10);

    bar->setValue(bar->maximum());
    view_.AppendBytes("and more\r\n");
    EXPECT_EQ(bar->value(), bar->maximum());
}

// The keys move the caret; the bar follows it, a page key moving a page; Shift selects.
TEST_F(LogView, KeysMoveTheCaretAndTheViewFollowsIt) {
    for (int i = 0; i < 100; ++i)
        view_.AppendBytes("line\r\n");
    QScrollBar* const bar = view_.verticalScrollBar();
    ASSERT_EQ(bar->value(), bar->maximum()) << "following the end";
    QTest::keyClick(&view_, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(view_.Viewport().Core().Cursor(), 0);
    QTest::keyClick(&view_, Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), bar->pageStep());
    EXPECT_EQ(view_.Viewport().Core().Cursor(), 6 * bar->pageStep());
    QTest::keyClick(&view_, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&view_, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(view_.SelectedText(), u"line"_qs);
    QTest::keyClick(&view_, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(view_.SelectedText(), u"line\r\nline"_qs);
    QTest::keyClick(&view_, Qt::Key_Left);
    EXPECT_FALSE(view_.HasSelection());
    QTest::keyClick(&view_, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(view_.Viewport().Core().Cursor(), view_.Length());
}

// The caret shows, a line tall, while the log has the focus, and not without it.
TEST_F(LogView, TheCaretShowsWhileTheLogHasTheFocus) {
    QWidget window;
    auto* const log = new TLogView(&window);
    log->setFont(view_.font());
    auto* const other = new QLineEdit(&window);
    auto* const layout = new QVBoxLayout(&window);
    layout->addWidget(log);
    layout->addWidget(other);
    window.resize(300, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    log->AppendBytes("ab\r\n");
    QTest::keyClick(log, Qt::Key_Right);
    const auto caretPixels = [&] {
        const QImage image = log->viewport()->grab().toImage();
        const int x = TLogView::TextMargin + int(std::lround(charWidth_));
        int dark = 0;
        for (int y = TLogView::TextMargin; y < TLogView::TextMargin + lineHeight_; ++y)
            dark += qGray(image.pixel(x, y)) < 128;
        return dark;
    };
    log->setFocus();
    ASSERT_TRUE(log->hasFocus());
    EXPECT_EQ(caretPixels(), lineHeight_);
    other->setFocus();
    ASSERT_FALSE(log->hasFocus());
    EXPECT_LT(caretPixels(), lineHeight_ / 2);
}

// ---- Selection ---------------------------------------------------------------------------------

TEST_F(LogView, DragSelectsAndCopyKeyCopies) {
    view_.AppendBytes("hello world\r\nsecond line\r\n");
    QWidget* const area = view_.viewport();
    QTest::mousePress(area, Qt::LeftButton, {}, At(0, 3));
    QTest::mouseMove(area, At(1, 3));
    QTest::mouseMove(area, At(1, 6));
    QTest::mouseRelease(area, Qt::LeftButton, {}, At(1, 6));
    EXPECT_EQ(view_.SelectedText(), u"lo world\r\nsecond"_qs);

    QApplication::clipboard()->clear();
    QTest::keyClick(&view_, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), u"lo world\r\nsecond"_qs);

    // Shift-click moves the end of the selection, keeping where it began.
    QTest::mouseClick(area, Qt::LeftButton, Qt::ShiftModifier, At(0, 5));
    EXPECT_EQ(view_.SelectedText(), u"lo"_qs);

    // Backwards beyond the end of the text.
    QTest::mousePress(area, Qt::LeftButton, {}, At(5, 0));
    QTest::mouseMove(area, At(1, 100));
    QTest::mouseRelease(area, Qt::LeftButton, {}, At(1, 100));
    EXPECT_EQ(view_.SelectedText(), u"\r\n"_qs);
}

TEST_F(LogView, DoubleClickSelectsWordAndSelectAllTakesEverything) {
    view_.AppendBytes("relay 3 on\r\nstate=\0ok"s);
    QTest::mouseDClick(view_.viewport(), Qt::LeftButton, {}, At(0, 2));
    EXPECT_EQ(view_.SelectedText(), u"relay"_qs);

    QTest::keyClick(&view_, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view_, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), u"relay 3 on\r\nstate=\u2400ok"_qs);
}

TEST_F(LogView, ClickWithoutDragSelectsNothingAndCopyKeepsClipboard) {
    view_.AppendBytes("abc");
    QApplication::clipboard()->setText(u"before"_qs);
    QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, At(0, 1));
    EXPECT_FALSE(view_.HasSelection());
    QTest::keyClick(&view_, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), u"before"_qs);
}

// ---- Keys --------------------------------------------------------------------------------------

TEST(LogViewKeys, EnterIsTakenAndClicksNoDefaultButton) {
    QDialog dialog;
    auto* const layout = new QVBoxLayout(&dialog);
    auto* const log = new TLogView(&dialog);
    auto* const edit = new QLineEdit(&dialog);
    auto* const send = new QPushButton(u"Send"_qs, &dialog);
    layout->addWidget(log);
    layout->addWidget(edit);
    layout->addWidget(send);
    send->setDefault(true);
    dialog.show();
    QSignalSpy clicks(send, &QPushButton::clicked);

    EXPECT_EQ(log->focusPolicy(), Qt::StrongFocus);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(log, &press);
        EXPECT_TRUE(press.isAccepted());
        QTest::keyClick(log, key);
        QTest::keyClick(log, key, Qt::ShiftModifier);
    }
    EXPECT_EQ(clicks.count(), 0);

    // The same key in the edit box does reach the default button, so the dialog works.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(clicks.count(), 1);
}

} // namespace
