/*
 * Decides which wrapped lines of a log are on view, when appended text should be painted, and how
 * pixels map to text positions. An append goes to core_, which holds the text, then through
 * Appended, which wraps it and answers whether to paint now, later or not at all; the caller
 * reports back through Painted. EnsureWrapped ties wrapping to scrolling: it must run before line
 * numbers are used, because a new width or new text changes them. Scrolling by key, wheel or drag
 * ends in ScrollTo, which keeps top_ in range.
 */
#include "platform/vcl/logviewport.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/vcl/utf16.h"

namespace vcl {

using utf16::IsHighSurrogate;
using utf16::IsLowSurrogate;

// ---- Sizes -----------------------------------------------------------------------------------

void TLogViewport::SetClient(int Width, int Height) {
    width_ = Width;
    height_ = Height;
    core_.SetWrapWidth(WrapWidth());
}

void TLogViewport::SetFont(int LineHeight) {
    // At least 1, because VisibleLines and LineAt divide by it.
    lineHeight_ = std::max(1, LineHeight);
    core_.MetricsChanged();
    ForgetBar();
}

int TLogViewport::WrapWidth() const noexcept {
    return std::max(1, width_ - 2 * TextMargin);
}

int TLogViewport::VisibleLines() const noexcept {
    // Counts whole lines only, and at least 1, so a page step still moves in a tiny window.
    return std::max(1, (height_ - TextMargin) / lineHeight_);
}

void TLogViewport::SetShown(bool Shown) {
    shown_ = Shown;
    // Appended does no wrapping while hidden, so the backlog is wrapped here.
    if (shown_)
        EnsureWrapped();
}

// ---- Text and the paint clock ----------------------------------------------------------------

TLogViewport::TPaint TLogViewport::AppendBytes(std::string_view Bytes, Clock::time_point Now) {
    const Pos before = core_.Length();
    core_.AppendBytes(Bytes);
    // Bytes that add no text, such as the start of a split character, ask for no paint.
    return core_.Length() != before ? Appended(Now) : TPaint{};
}

TLogViewport::TPaint TLogViewport::AppendText(std::u16string_view Text, Clock::time_point Now) {
    const Pos before = core_.Length();
    core_.AppendText(Text);
    return core_.Length() != before ? Appended(Now) : TPaint{};
}

TLogViewport::TPaint TLogViewport::AddLine(std::u16string_view Line, Clock::time_point Now) {
    core_.AddLine(Line);
    return Appended(Now);
}

TLogViewport::TPaint TLogViewport::EndBytes(Clock::time_point Now) {
    const Pos before = core_.Length();
    core_.EndBytes();
    return core_.Length() != before ? Appended(Now) : TPaint{};
}

// Limits painting to one per PaintInterval during a flood. If the interval were 20 ms and the last
// paint 5.4 ms ago, the answer is Later with 15 ms: 14.6 rounded up, so the timer can't fire
// early.
TLogViewport::TPaint TLogViewport::Appended(Clock::time_point Now) {
    if (!shown_)
        return {};
    EnsureWrapped();
    const Clock::duration since = lastPaint_ ? Now - *lastPaint_ : Clock::duration(PaintInterval);
    if (since >= PaintInterval)
        return {TPaint::Now};
    // A timer is already running and its paint will show this text too.
    if (timerSet_)
        return {};
    timerSet_ = true;
    return {TPaint::Later, std::chrono::ceil<std::chrono::milliseconds>(PaintInterval - since)};
}

// Must follow each paint: it restarts the interval and lets the next early append ask for a timer
// again.
void TLogViewport::Painted(Clock::time_point Now) noexcept {
    lastPaint_ = Now;
    timerSet_ = false;
}

// ---- Lines on screen -------------------------------------------------------------------------

int TLogViewport::LineCount() const noexcept {
    return int(std::min<Pos>(core_.LineCount(), INT_MAX));
}

int TLogViewport::MaxTop() const noexcept {
    return std::max(0, LineCount() - VisibleLines());
}

void TLogViewport::EnsureWrapped() {
    const bool follow = AtEnd();
    const Pos top = top_ < core_.LineCount() ? core_.LineBegin(top_) : 0;
    core_.SetWrapWidth(WrapWidth());
    const bool rewrapped = core_.Wrap();
    if (follow)
        top_ = MaxTop();
    else if (rewrapped)
        top_ = int(std::min<Pos>(core_.LineOf(top), INT_MAX));
    top_ = std::clamp(top_, 0, MaxTop());
    endTop_ = MaxTop();
}

// Reports a change once: the state handed out becomes the one compared with next time.
bool TLogViewport::TakeBarChange() noexcept {
    const TLogBarState now = Bar();
    if (now == barSet_)
        return false;
    barSet_ = now;
    return true;
}

// ---- Scrolling -------------------------------------------------------------------------------

bool TLogViewport::ScrollTo(int Line) noexcept {
    endTop_ = MaxTop();
    const int top = std::clamp(Line, 0, endTop_);
    if (top == top_)
        return false;
    top_ = top;
    return true;
}

bool TLogViewport::Scroll(TScroll Step) noexcept {
    switch (Step) {
    case TScroll::LineUp:
        return ScrollTo(top_ - 1);
    case TScroll::LineDown:
        return ScrollTo(top_ + 1);
    case TScroll::PageUp:
        return ScrollTo(top_ - VisibleLines());
    case TScroll::PageDown:
        return ScrollTo(top_ + VisibleLines());
    case TScroll::Top:
        return ScrollTo(0);
    case TScroll::Bottom:
        return ScrollTo(MaxTop());
    }
    return false;
}

bool TLogViewport::Wheel(int Delta, int LinesPerNotch) noexcept {
    constexpr int Notch = 120;
    // Small deltas add up to whole notches: 50, 50 and 50 give one notch and leave 30. A following
    // -120 drops that 30 and counts as a full notch the other way.
    if ((wheel_ < 0) != (Delta < 0))
        wheel_ = 0; // turned back: what was left of a notch goes
    wheel_ += Delta;
    const int notches = wheel_ / Notch;
    wheel_ -= notches * Notch;
    if (notches == 0)
        return false;
    const int step = LinesPerNotch > 0 ? LinesPerNotch : VisibleLines();
    const long target = long(top_) - long(notches) * step;
    return ScrollTo(int(std::clamp<long>(target, INT_MIN, INT_MAX)));
}

TLogViewport::TKeyResult TLogViewport::Key(TKey Key) {
    const auto scrolled = [](bool Moved) {
        // A scroll key at the limit moves nothing but still counts as taken, not ignored.
        return Moved ? TKeyResult::Scrolled : TKeyResult::Taken;
    };
    switch (Key) {
    case TKey::Up:
        return scrolled(Scroll(TScroll::LineUp));
    case TKey::Down:
        return scrolled(Scroll(TScroll::LineDown));
    case TKey::PageUp:
        return scrolled(Scroll(TScroll::PageUp));
    case TKey::PageDown:
        return scrolled(Scroll(TScroll::PageDown));
    case TKey::Home:
        return scrolled(Scroll(TScroll::Top));
    case TKey::End:
        return scrolled(Scroll(TScroll::Bottom));
    case TKey::Copy:
        return TKeyResult::Copy;
    case TKey::SelectAll:
        core_.SelectAll();
        return TKeyResult::SelectedAll;
    case TKey::Enter:
        return TKeyResult::Taken;
    case TKey::Other:
        break;
    }
    return TKeyResult::Ignored;
}

// ---- Selection and hit-testing ---------------------------------------------------------------

TLogViewport::TSpan TLogViewport::Selection(Pos Line) const noexcept {
    const Pos begin = core_.LineBegin(Line);
    const Pos end = core_.LineEnd(Line);
    const Pos next = core_.LineNext(Line);
    const Pos selBegin = core_.SelectionBegin();
    const Pos selEnd = core_.SelectionEnd();
    // Columns count from the line's start; the last value tells whether its line end is selected
    // too. For a line at 10 to 15 with the next at 17, a selection of 12 to 20 gives 2, 5, true. A
    // selection wholly outside gives an empty span.
    return {int(std::clamp(selBegin, begin, end) - begin),
            int(std::clamp(selEnd, begin, end) - begin),
            next > end && selBegin <= end && selEnd > end};
}

TLogViewport::Pos TLogViewport::LineAt(int Y) const noexcept {
    const int dy = Y - TextMargin;
    const int row = dy < 0 ? -1 - (-dy - 1) / lineHeight_ : dy / lineHeight_;
    return std::clamp<Pos>(Pos(top_) + row, 0, core_.LineCount() - 1);
}

TLogViewport::Pos TLogViewport::ColumnAt(Pos Line, double X) {
    const Pos begin = core_.LineBegin(Line);
    const Pos end = core_.LineEnd(Line);
    double x = TextMargin;
    for (Pos pos = begin; pos < end;) {
        const char16_t code = core_.At(pos);
        Pos units = 1;
        double width = 0;
        if (IsHighSurrogate(code) && pos + 1 < end && IsLowSurrogate(core_.At(pos + 1))) {
            units = 2;
            width = core_.Advance(utf16::Join(code, core_.At(pos + 1)));
        } else {
            width = core_.AdvanceAt(code, x - TextMargin);
        }
        // The nearer edge wins, a tie going to the left: for a character at x 2, 8 wide, X 6
        // returns its own position and X 7 moves on. A surrogate pair is stepped over whole, so a
        // hit never lands inside it.
        if (2 * (X - x) <= width)
            return pos;
        x += width;
        pos += units;
    }
    return end;
}

std::optional<TLogViewport::TBox> TLogViewport::CharacterBox(Pos Position) {
    if (Position < 0 || Position >= core_.Length())
        return std::nullopt;
    EnsureWrapped();
    const Pos line = core_.LineOf(Position);
    // Negative when the line is above the view; the box then lies outside the client area.
    const Pos row = line - top_;
    double x = 0;
    double width = 0;
    for (Pos pos = core_.LineBegin(line); pos <= Position && pos < core_.Length();) {
        const char16_t code = core_.At(pos);
        Pos units = 1;
        if (IsHighSurrogate(code) && pos + 1 < core_.Length() &&
            IsLowSurrogate(core_.At(pos + 1))) {
            units = 2;
            width = core_.Advance(utf16::Join(code, core_.At(pos + 1)));
        } else if (code == u'\r' || code == u'\n') {
            width = 0; // a line end takes no room
        } else {
            width = core_.AdvanceAt(code, x);
        }
        // Stops with x at the character's left edge and width still its own. Either half of a
        // surrogate pair gives the box of the whole pair.
        if (pos + units > Position)
            break;
        x += width;
        pos += units;
    }
    const auto left = static_cast<long long>(std::lround(TextMargin + x));
    const long long top = TextMargin + static_cast<long long>(row) * lineHeight_;
    return TBox{int(std::clamp<long long>(left, INT_MIN, INT_MAX)),
                int(std::clamp<long long>(top, INT_MIN, INT_MAX)), int(std::lround(width)),
                lineHeight_};
}

TLogViewport::Pos TLogViewport::HitTest(int X, int Y) {
    EnsureWrapped();
    return ColumnAt(LineAt(Y), X);
}

void TLogViewport::Press(Pos Hit, bool Extend) noexcept {
    // Extending keeps the old anchor; otherwise both ends meet at the hit, leaving an empty
    // selection.
    core_.Select(Extend ? core_.Anchor() : Hit, Hit);
    selecting_ = true;
}

// Moves one line per call, so scrolling goes on only while the caller keeps calling during the
// drag.
bool TLogViewport::DragScroll(int Y) noexcept {
    if (!selecting_)
        return false;
    if (Y < 0)
        return Scroll(TScroll::LineUp);
    if (Y >= height_)
        return Scroll(TScroll::LineDown);
    return false;
}

bool TLogViewport::DragTo(Pos Hit) noexcept {
    return selecting_ && core_.SelectTo(Hit);
}

bool TLogViewport::Release() noexcept {
    const bool was = selecting_;
    selecting_ = false;
    return was;
}

void TLogViewport::DoubleClick(Pos Hit, bool (*IsWord)(char16_t)) {
    core_.SelectWord(Hit, IsWord);
    // Ends the drag, so moving the mouse before the button is released can't change the selected
    // word.
    selecting_ = false;
}

} // namespace vcl
