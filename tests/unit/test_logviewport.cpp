// The receive log's view without a window: following the end, the re-wrap on a resize, the
// paint clock, scroll steps, selection spans, hit-testing and drags, on a measurer of fixed
// advances and a clock the test sets.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vcl/logviewport.h"
#include "support/measurer.h"

namespace {

using namespace std::chrono_literals;
using vcl::TLogViewport;
using Pos = TLogViewport::Pos;
using TPaint = TLogViewport::TPaint;

using support::TFixedMeasurer;

constexpr int LineHeight = 10;
constexpr int Margin = TLogViewport::TextMargin;

class LogViewport : public ::testing::Test {
protected:
    void SetUp() override {
        view_.Core().SetDecoder(nullptr); // UTF-8, whatever the machine's code page
        view_.SetFont(LineHeight);
        Size(10, 10);
        view_.SetShown(true);
    }
    // A client area where exactly Columns characters fit a line and Rows lines show.
    void Size(int Columns, int Rows) {
        view_.SetClient(2 * Margin + Columns * TFixedMeasurer::Width + TFixedMeasurer::Width / 2,
                        Margin + Rows * LineHeight + LineHeight / 2);
    }
    TPaint Append(const std::string& Bytes) { return view_.AppendBytes(Bytes, now_); }
    void Lines(int Count) {
        for (int i = 0; i < Count; ++i)
            Append("line\r\n");
    }
    // The client point just right of the boundary before character Column of visual Row.
    static int X(int Column) { return Margin + Column * TFixedMeasurer::Width + 2; }
    static int Y(int Row) { return Margin + Row * LineHeight + LineHeight / 2; }

    TFixedMeasurer measurer_;
    TLogViewport view_{measurer_};
    TLogViewport::Clock::time_point now_{};
};

// ---- Following the end and re-wrapping --------------------------------------------------------

TEST_F(LogViewport, FollowsTheEndOnlyWhenAtTheEnd) {
    Lines(100);
    EXPECT_EQ(view_.LineCount(), 101);
    EXPECT_EQ(view_.VisibleLines(), 10);
    EXPECT_EQ(view_.TopLine(), 91);
    EXPECT_TRUE(view_.AtEnd());

    view_.ScrollTo(10);
    Lines(1);
    EXPECT_EQ(view_.TopLine(), 10);
    view_.ScrollTo(1000);
    EXPECT_EQ(view_.TopLine(), 92);
    Lines(1);
    EXPECT_EQ(view_.TopLine(), 93);
}

TEST_F(LogViewport, ResizeWhileAtTheEndKeepsFollowing) {
    Lines(100);
    ASSERT_TRUE(view_.AtEnd());
    Size(10, 5); // a shorter window: more lines below the old top
    Lines(1);
    EXPECT_EQ(view_.TopLine(), view_.MaxTop());
    Size(10, 20);
    Lines(1);
    EXPECT_EQ(view_.TopLine(), view_.MaxTop());
}

TEST_F(LogViewport, RewrapKeepsTheFirstVisibleCharacterAtTheTop) {
    for (int i = 0; i < 50; ++i)
        Append(std::string(20, char('a' + i % 26)));
    view_.EnsureWrapped();
    ASSERT_EQ(view_.LineCount(), 100);
    view_.ScrollTo(41); // begins at character 410
    Size(20, 10);
    view_.EnsureWrapped();
    EXPECT_EQ(view_.LineCount(), 50);
    EXPECT_EQ(view_.TopLine(), 20) << "the line that holds character 410";
    // Following the end, a re-wrap stays at the end.
    view_.ScrollTo(view_.MaxTop());
    Size(5, 10);
    view_.EnsureWrapped();
    EXPECT_EQ(view_.LineCount(), 200);
    EXPECT_EQ(view_.TopLine(), view_.MaxTop());
}

TEST_F(LogViewport, HiddenOnlyStoresAndWrapsWhenShown) {
    view_.SetShown(false);
    EXPECT_EQ(Append(std::string(100, 'x')), TPaint{});
    EXPECT_EQ(view_.LineCount(), 1) << "wrapped while hidden";
    view_.SetShown(true);
    EXPECT_EQ(view_.LineCount(), 10);
    EXPECT_TRUE(view_.AtEnd());
}

// ---- The paint clock -------------------------------------------------------------------------

TEST_F(LogViewport, AppendsPaintAtOnceOrWhenTheIntervalIsUp) {
    const auto start = now_;
    struct Step {
        std::chrono::milliseconds At;
        enum { Append, Paint, Timer } What;
        TPaint Expected{};
    };
    const Step steps[] = {
        {0ms, Step::Append, {TPaint::Now}},          // nothing painted yet
        {1ms, Step::Paint},                          //
        {6ms, Step::Append, {TPaint::Later, 15ms}},  // too soon after the paint
        {7ms, Step::Append, {}},                     // the timer is set already
        {21ms, Step::Timer},                         //
        {21ms, Step::Paint},                         //
        {30ms, Step::Append, {TPaint::Later, 11ms}}, //
        {35ms, Step::Paint},                         // painted anyway before the timer
        {56ms, Step::Append, {TPaint::Now}},         // a while after the last paint
        {56ms, Step::Paint},                         //
        {57ms, Step::Append, {TPaint::Later, 19ms}}, // the timer was not left set
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.At.count()) + " ms");
        now_ = start + s.At;
        if (s.What == Step::Append)
            EXPECT_EQ(Append("x"), s.Expected);
        else if (s.What == Step::Paint)
            view_.Painted(now_);
        else
            view_.PaintTimerFired();
    }
}

TEST_F(LogViewport, BytesThatAddNoCharacterAskForNoPaint) {
    EXPECT_EQ(Append("\xC3"), TPaint{}); // the start of a character, held back
    EXPECT_EQ(Append("\xA4"), TPaint{TPaint::Now});
}

// ---- Scrolling -------------------------------------------------------------------------------

TEST_F(LogViewport, KeysWheelAndScrollRequestsMoveTheTopLine) {
    Lines(100);
    const int last = view_.MaxTop();
    ASSERT_EQ(last, 91);
    using TScroll = TLogViewport::TScroll;
    struct Step {
        const char* Name;
        bool (*Do)(TLogViewport&);
        int Top;
    };
    const Step steps[] = {
        {"bar top", [](TLogViewport& V) { return V.Scroll(TScroll::Top); }, 0},
        {"line down", [](TLogViewport& V) { return V.Scroll(TScroll::LineDown); }, 1},
        {"page down", [](TLogViewport& V) { return V.Scroll(TScroll::PageDown); }, 11},
        {"page up", [](TLogViewport& V) { return V.Scroll(TScroll::PageUp); }, 1},
        {"line up", [](TLogViewport& V) { return V.Scroll(TScroll::LineUp); }, 0},
        {"line up at the top", [](TLogViewport& V) { return !V.Scroll(TScroll::LineUp); }, 0},
        {"bar bottom first", [](TLogViewport& V) { return V.Scroll(TScroll::Bottom); }, 91},
        {"Down at the end", [](TLogViewport& V) { return !V.Scroll(TScroll::LineDown); }, 91},
        {"bar top", [](TLogViewport& V) { return V.Scroll(TScroll::Top); }, 0},
        {"bar page down", [](TLogViewport& V) { return V.Scroll(TScroll::PageDown); }, 10},
        {"wheel towards the user", [](TLogViewport& V) { return V.Wheel(-120, 3); }, 13},
        {"wheel away", [](TLogViewport& V) { return V.Wheel(120, 3); }, 10},
        {"half a notch", [](TLogViewport& V) { return !V.Wheel(-60, 3); }, 10},
        {"the other half", [](TLogViewport& V) { return V.Wheel(-60, 3); }, 13},
        {"half, then back", [](TLogViewport& V) { return !V.Wheel(-60, 3) && !V.Wheel(60, 3); },
         13},
        {"a page a notch", [](TLogViewport& V) { return V.Wheel(-240, 0); }, 33},
        {"beyond the top", [](TLogViewport& V) { return V.Wheel(120 * 100, 3); }, 0},
        {"bar bottom", [](TLogViewport& V) { return V.Scroll(TScroll::Bottom); }, 91},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Name);
        EXPECT_TRUE(s.Do(view_));
        EXPECT_EQ(view_.TopLine(), s.Top);
    }
}

TEST_F(LogViewport, KeysThatDoNotScroll) {
    using TKey = TLogViewport::TKey;
    using TKeyResult = TLogViewport::TKeyResult;
    Append("abc");
    EXPECT_EQ(view_.Key(TKey::Enter), TKeyResult::Taken);
    EXPECT_EQ(view_.Key(TKey::Other), TKeyResult::Ignored);
    EXPECT_EQ(view_.Key(TKey::Copy), TKeyResult::Copy);
    EXPECT_FALSE(view_.Core().HasSelection());
    EXPECT_EQ(view_.Key(TKey::SelectAll), TKeyResult::SelectedAll);
    EXPECT_EQ(view_.Core().SelectedText(), u"abc");
}

// The keys move the caret as in a read-only edit, each step from where the last one left it:
// over a CR LF and a surrogate pair whole, Up and Down keeping their column, Shift extending
// the selection from its anchor, a plain Left or Right collapsing it first.
TEST_F(LogViewport, KeysMoveTheCaret) {
    using TKey = TLogViewport::TKey;
    using TKeyResult = TLogViewport::TKeyResult;
    // Lines: "ab" 0..2 (CR LF 2..4), "cdefg" 4..9 (CR LF 9..11), a pair and "x" 11..14.
    Append("ab\r\ncdefg\r\n\xF0\x9F\x98\x80x");
    ASSERT_EQ(view_.Core().Length(), 14);
    struct Step {
        const char* Name;
        TKey Key;
        bool Shift, Ctrl;
        Pos Anchor, Cursor;
        TKeyResult Result;
    };
    constexpr TKeyResult Moved = TKeyResult::CaretMoved;
    const Step steps[] = {
        {"Left at the start", TKey::Left, false, false, 0, 0, TKeyResult::Taken},
        {"Right", TKey::Right, false, false, 1, 1, Moved},
        {"Right to the line's end", TKey::Right, false, false, 2, 2, Moved},
        {"Right over CR LF", TKey::Right, false, false, 4, 4, Moved},
        {"Left over CR LF", TKey::Left, false, false, 2, 2, Moved},
        {"Home", TKey::Home, false, false, 0, 0, Moved},
        {"Down", TKey::Down, false, false, 4, 4, Moved},
        {"End", TKey::End, false, false, 9, 9, Moved},
        {"Up: the column, clamped to the shorter line", TKey::Up, false, false, 2, 2, Moved},
        {"Down: the column kept", TKey::Down, false, false, 9, 9, Moved},
        {"Down to the pair's line", TKey::Down, false, false, 14, 14, Moved},
        {"Left over x", TKey::Left, false, false, 13, 13, Moved},
        {"Left over the pair", TKey::Left, false, false, 11, 11, Moved},
        {"Right over the pair", TKey::Right, false, false, 13, 13, Moved},
        {"Down on the last line", TKey::Down, false, false, 13, 13, TKeyResult::Taken},
        {"Ctrl+Home", TKey::Home, false, true, 0, 0, Moved},
        {"Shift+Right", TKey::Right, true, false, 0, 1, Moved},
        {"Shift+Down", TKey::Down, true, false, 0, 5, Moved},
        {"Right collapses to the end", TKey::Right, false, false, 5, 5, Moved},
        {"Shift+Ctrl+End", TKey::End, true, true, 5, 14, Moved},
        {"Shift+Up shrinks it (the pair is one column)", TKey::Up, true, false, 5, 6, Moved},
        {"Shift+Up turns it", TKey::Up, true, false, 5, 2, Moved},
        {"Left collapses to the start", TKey::Left, false, false, 2, 2, Moved},
        {"Ctrl+End", TKey::End, false, true, 14, 14, Moved},
        {"Right at the end", TKey::Right, false, false, 14, 14, TKeyResult::Taken},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Name);
        EXPECT_EQ(view_.Key(s.Key, s.Shift, s.Ctrl), s.Result);
        EXPECT_EQ(view_.Core().Anchor(), s.Anchor);
        EXPECT_EQ(view_.Core().Cursor(), s.Cursor);
    }
}

// On a line the wrap broke, End stops before its last character (after it is the next line's
// start), and the caret is drawn a pixel wide and a line tall at its boundary.
TEST_F(LogViewport, EndOfAWrappedLineAndTheCaretsBox) {
    Append("abcd efgh ijkl");
    ASSERT_EQ(view_.Core().LineBegin(1), 10); // "abcd efgh " / "ijkl"
    EXPECT_EQ(view_.Key(TLogViewport::TKey::End), TLogViewport::TKeyResult::CaretMoved);
    EXPECT_EQ(view_.Core().Cursor(), 9);
    EXPECT_EQ(view_.CaretBox(),
              (TLogViewport::TBox{Margin + 9 * TFixedMeasurer::Width, Margin, 1, LineHeight}));
    view_.Key(TLogViewport::TKey::Down);
    EXPECT_EQ(view_.Core().Cursor(), 14);
    EXPECT_EQ(view_.CaretBox(), (TLogViewport::TBox{Margin + 4 * TFixedMeasurer::Width,
                                                    Margin + LineHeight, 1, LineHeight}));
}

// The view scrolls to keep the caret on screen; a page key moves both a page.
TEST_F(LogViewport, TheViewFollowsTheCaret) {
    using TKey = TLogViewport::TKey;
    Lines(100); // 101 lines, 10 on screen, at the end
    struct Step {
        const char* Name;
        TKey Key;
        bool Ctrl;
        Pos CaretLine;
        int Top;
    };
    const Step steps[] = {
        {"Ctrl+Home", TKey::Home, true, 0, 0},
        {"Down within the page", TKey::Down, false, 1, 0},
        {"PageDown", TKey::PageDown, false, 11, 10},
        {"Up to the top row", TKey::Up, false, 10, 10},
        {"Up above it", TKey::Up, false, 9, 9},
        {"PageUp", TKey::PageUp, false, 0, 0},
        {"Ctrl+End", TKey::End, true, 100, 91},
        {"PageUp from the end", TKey::PageUp, false, 90, 81},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Name);
        view_.Key(s.Key, false, s.Ctrl);
        EXPECT_EQ(view_.Core().LineOf(view_.Core().Cursor()), s.CaretLine);
        EXPECT_EQ(view_.TopLine(), s.Top);
    }
    view_.ScrollTo(0);
    EXPECT_EQ(view_.CaretBox(), std::nullopt) << "its line is off screen";
}

TEST_F(LogViewport, TheBarIsSetOnceForEachChange) {
    EXPECT_TRUE(view_.TakeBarChange());
    EXPECT_FALSE(view_.TakeBarChange());
    Lines(20);
    EXPECT_TRUE(view_.TakeBarChange());
    EXPECT_EQ(view_.Bar(), (vcl::TLogBarState{21, 10, 11}));
    EXPECT_FALSE(view_.TakeBarChange());
    view_.ScrollTo(3);
    EXPECT_TRUE(view_.TakeBarChange());
    EXPECT_FALSE(view_.TakeBarChange());
    view_.ForgetBar();
    EXPECT_TRUE(view_.TakeBarChange());
}

TEST(LogBarLook, AtEitherEndTheThumbIsAtThatEnd) {
    using vcl::TLogBarLook;
    // The toolkit's rounding moves the thumb a pixel at the end: the look stays the same.
    EXPECT_EQ(TLogBarLook::Of(287, 3, false, true), TLogBarLook::Of(288, 3, false, true));
    EXPECT_EQ(TLogBarLook::Of(1, 3, true, false), TLogBarLook::Of(0, 3, true, false));
    EXPECT_NE(TLogBarLook::Of(100, 3, false, false), TLogBarLook::Of(101, 3, false, false));
    EXPECT_NE(TLogBarLook::Of(100, 3, false, false), TLogBarLook::Of(100, 4, false, false));
}

// ---- Selection and hit-testing ---------------------------------------------------------------

TEST_F(LogViewport, SelectionSpansAndTheSelectedLineEnd) {
    Size(40, 10);
    Append("hello world\r\nsecond line\r\n");
    view_.EnsureWrapped();
    using TSpan = TLogViewport::TSpan;
    struct Case {
        Pos Anchor, Cursor;
        std::vector<TSpan> Spans; // lines 0, 1, 2
    };
    const Case cases[] = {
        {3, 19, {{3, 11, true}, {0, 6, false}, {0, 0, false}}},
        {19, 3, {{3, 11, true}, {0, 6, false}, {0, 0, false}}},
        {0, 11, {{0, 11, false}, {0, 0, false}, {0, 0, false}}},  // up to, not over, the end
        {11, 12, {{11, 11, true}, {0, 0, false}, {0, 0, false}}}, // the CR alone
        {12,
         13,
         {{11, 11, false}, {0, 0, false}, {0, 0, false}}}, // the LF: not a line end of its own
        {0, 26, {{0, 11, true}, {0, 11, true}, {0, 0, false}}},
        {5, 5, {{5, 5, false}, {0, 0, false}, {0, 0, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Anchor) + ".." + std::to_string(c.Cursor));
        view_.Core().Select(c.Anchor, c.Cursor);
        for (Pos line = 0; line < 3; ++line)
            EXPECT_EQ(view_.Selection(line), c.Spans[std::size_t(line)]) << "line " << line;
    }
}

TEST_F(LogViewport, HitTestFindsTheNearestBoundaryOnTheRowUnderThePoint) {
    Append("abcdefghijklmnop\r\nx\xF0\x9F\x98\x80y\r\n"); // wraps after j; a pair on line 2
    view_.EnsureWrapped();
    ASSERT_EQ(view_.LineCount(), 4);
    struct Case {
        int X, Y;
        Pos Hit;
    };
    const Case cases[] = {
        {X(0), Y(0), 0},
        {X(3), Y(0), 3},
        {Margin + 34, Y(0), 3},    // just before the middle of d: before it
        {Margin + 36, Y(0), 4},    // just past the middle: after it
        {Margin + 1000, Y(0), 10}, // beyond the end of a wrapped line
        {X(2), Y(1), 12},          // second visual line, same text line
        {X(1), Y(2), 19},          // before the pair
        {Margin + 14, Y(2), 19},   // on its left half
        {Margin + 16, Y(2), 21},   // on its right half: after both halves
        {X(0), -30, 0},            // above the client area: the top line
        {X(1), Y(50), 24},         // below the text: its last line
        {-5, Y(1), 10},            // left of the margin
    };
    for (const Case& c : cases)
        EXPECT_EQ(view_.HitTest(c.X, c.Y), c.Hit) << c.X << "," << c.Y;

    Size(10, 2);
    view_.ScrollTo(1);
    EXPECT_EQ(view_.HitTest(X(1), Y(0)), 11) << "rows count from the top line";
}

// Where characters are drawn and hit: a tab reaches the next stop, every 8 average widths
// from the start of its visual line.
TEST_F(LogViewport, TabsReachTheNextTabStop) {
    Size(20, 10);
    constexpr int Tab = 8 * TFixedMeasurer::Width;
    struct Case {
        const char* Text;
        Pos Position;
        int Left; // from the text's left edge
        int Width;
    };
    const Case cases[] = {
        {"a\tb", 1, 10, Tab - 10}, {"a\tb", 2, Tab, 10},         {"\t\tx", 1, Tab, Tab},
        {"\t\tx", 2, 2 * Tab, 10}, {"abcdefgh\tx", 8, Tab, Tab}, {"abcdefg\tx", 8, Tab, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Text << " at " << c.Position);
        TLogViewport view(measurer_);
        view.Core().SetDecoder(nullptr);
        view.SetFont(LineHeight);
        view.SetClient(400, 100);
        view.SetShown(true);
        view.AppendBytes(c.Text, now_);
        const auto box = view.CharacterBox(c.Position);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->Left, Margin + c.Left);
        EXPECT_EQ(box->Width, c.Width);
        EXPECT_EQ(box->Top, Margin);
    }

    // A click left of the tab's middle lands before it, right of it after it.
    Append("a\tb");
    EXPECT_EQ(view_.HitTest(Margin + 40, Y(0)), 1);
    EXPECT_EQ(view_.HitTest(Margin + 50, Y(0)), 2);
    EXPECT_EQ(view_.HitTest(Margin + Tab + 2, Y(0)), 2);
}

// Stops count from the start of each visual line, a wrapped one too.
TEST_F(LogViewport, TabStopsStartAgainOnEachLine) {
    Size(10, 10);
    Append("abc\tdefg\r\n\tz");
    ASSERT_EQ(view_.LineCount(), 3);
    EXPECT_EQ(view_.CharacterBox(4),
              (TLogViewport::TBox{Margin, Margin + LineHeight, 10, LineHeight}));
    EXPECT_EQ(view_.CharacterBox(11),
              (TLogViewport::TBox{Margin + 80, Margin + 2 * LineHeight, 10, LineHeight}));
    EXPECT_FALSE(view_.CharacterBox(12));
}

TEST_F(LogViewport, DragSelectsAndScrollsPastTheEdges) {
    Lines(30);
    view_.ScrollTo(5);
    view_.Press(view_.HitTest(X(1), Y(0)), false);
    EXPECT_TRUE(view_.Selecting());
    EXPECT_FALSE(view_.DragScroll(Y(3)));
    EXPECT_TRUE(view_.DragTo(view_.HitTest(X(2), Y(1))));
    EXPECT_EQ(view_.Core().SelectedText(), u"ine\r\nli");
    EXPECT_TRUE(view_.DragScroll(-1));
    EXPECT_EQ(view_.TopLine(), 4);
    EXPECT_TRUE(view_.DragScroll(Y(20)));
    EXPECT_EQ(view_.TopLine(), 5);
    EXPECT_TRUE(view_.Release());
    EXPECT_FALSE(view_.Release());
    EXPECT_FALSE(view_.DragScroll(-1)) << "no drag, no scroll";
    EXPECT_FALSE(view_.DragTo(0));

    // Shift-click moves the end of the selection, keeping where it began.
    view_.Press(view_.HitTest(X(4), Y(2)), true);
    EXPECT_EQ(view_.Core().Anchor(), 5 * 6 + 1);
    EXPECT_EQ(view_.Core().Cursor(), 7 * 6 + 4);
}

} // namespace
