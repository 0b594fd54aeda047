/*
 * Works out scrolling, caret movement, selection and paint timing for a wrapped text log, leaving
 * the text, its lines and the selection to core_, and painting and timers to the caller. New text
 * goes to the core, then Appended() wraps it and answers whether to paint now, later or not on
 * this call's account; the caller reports each paint through Painted(). EnsureWrapped() ties text
 * to view, so code that turns positions into rows or pixels needs it to have run after the last
 * append or size change. Positions count UTF-16 units, lines are wrapped lines, and top_ is the
 * first line in view.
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
    // Hands over the new width only; lines and top_ are brought into step by the next
    // EnsureWrapped().
    core_.SetWrapWidth(WrapWidth());
}

void TLogViewport::SetFont(int LineHeight) {
    // At least 1, because VisibleLines() and LineAt() divide by it.
    lineHeight_ = std::max(1, LineHeight);
    core_.MetricsChanged();
    ForgetBar();
}

int TLogViewport::WrapWidth() const noexcept {
    return std::max(1, width_ - 2 * TextMargin);
}

// Counts whole rows only, and never less than 1, so paging always moves: 105 pixels below the
// margin at 10 per line give 10.
int TLogViewport::VisibleLines() const noexcept {
    return std::max(1, (height_ - TextMargin) / lineHeight_);
}

void TLogViewport::SetShown(bool Shown) {
    shown_ = Shown;
    // Appended() skips wrapping while the view is hidden, so text that arrived meanwhile is caught
    // up here.
    if (shown_)
        EnsureWrapped();
}

// ---- Text and the paint clock ----------------------------------------------------------------

TLogViewport::TPaint TLogViewport::AppendBytes(std::string_view Bytes, Clock::time_point Now) {
    const Pos before = core_.Length();
    core_.AppendBytes(Bytes);
    // Bytes that add no text leave the length as it was, and then neither wrapping nor a paint is
    // asked for.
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

// Limits paints to one per PaintInterval under a flood of appends. The first append, with no paint
// recorded yet, counts as a full interval and paints at once; a later one inside the interval asks
// for a single timer, and further ones return nothing until Painted() clears timerSet_.
TLogViewport::TPaint TLogViewport::Appended(Clock::time_point Now) {
    if (!shown_)
        return {};
    EnsureWrapped();
    const Clock::duration since = lastPaint_ ? Now - *lastPaint_ : Clock::duration(PaintInterval);
    if (since >= PaintInterval)
        return {TPaint::Now};
    if (timerSet_)
        return {};
    timerSet_ = true;
    // Rounded up so that the timer can't fire before the interval is over: 0.4 ms left becomes 1
    // ms, not 0.
    return {TPaint::Later, std::chrono::ceil<std::chrono::milliseconds>(PaintInterval - since)};
}

void TLogViewport::Painted(Clock::time_point Now) noexcept {
    lastPaint_ = Now;
    timerSet_ = false;
}

// ---- Lines on screen -------------------------------------------------------------------------

int TLogViewport::LineCount() const noexcept {
    // The core counts lines in Pos, while scrolling works in int, so a larger count is capped
    // instead of wrapping to a negative number.
    return int(std::min<Pos>(core_.LineCount(), INT_MAX));
}

int TLogViewport::MaxTop() const noexcept {
    return std::max(0, LineCount() - VisibleLines());
}

void TLogViewport::EnsureWrapped() {
    // Must be asked before wrapping: new lines move the end, and a view that was following it
    // would no longer seem to be there.
    const bool follow = AtEnd();
    const Pos top = top_ < core_.LineCount() ? core_.LineBegin(top_) : 0;
    core_.SetWrapWidth(WrapWidth());
    const bool rewrapped = core_.Wrap();
    if (follow)
        top_ = MaxTop();
    else if (rewrapped)
        top_ = int(std::min<Pos>(core_.LineOf(top), INT_MAX));
    // The text may now have fewer lines, or the window more rows, than when top_ was set.
    top_ = std::clamp(top_, 0, MaxTop());
    endTop_ = MaxTop();
}

// Reports each change once: the state is stored as it is handed out, so a second call with nothing
// new returns false.
bool TLogViewport::TakeBarChange() noexcept {
    const TLogBarState now = Bar();
    if (now == barSet_)
        return false;
    barSet_ = now;
    return true;
}

// ---- Scrolling -------------------------------------------------------------------------------

bool TLogViewport::ScrollTo(int Line) noexcept {
    // Brought up to date even when top_ stays put. With 100 lines and 10 visible rows the range is
    // 0 to 90.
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
    if ((wheel_ < 0) != (Delta < 0))
        wheel_ = 0; // turned back: what was left of a notch goes
    // Part notches add up across calls: three deltas of 50 reach 150 on the third, which scrolls
    // one notch and keeps 30. Division truncates toward zero, so turning the other way works
    // alike.
    wheel_ += Delta;
    const int notches = wheel_ / Notch;
    wheel_ -= notches * Notch;
    if (notches == 0)
        return false;
    // A LinesPerNotch of zero or less scrolls a whole page per notch.
    const int step = LinesPerNotch > 0 ? LinesPerNotch : VisibleLines();
    const long target = long(top_) - long(notches) * step;
    return ScrollTo(int(std::clamp<long>(target, INT_MIN, INT_MAX)));
}

TLogViewport::TKeyResult TLogViewport::Key(TKey Key, bool Extend, bool Document) {
    switch (Key) {
    case TKey::Copy:
        return TKeyResult::Copy;
    case TKey::SelectAll:
        core_.SelectAll();
        return TKeyResult::SelectedAll;
    case TKey::Enter:
        return TKeyResult::Taken;
    case TKey::Other:
        return TKeyResult::Ignored;
    default:
        break;
    }
    // The keys handled above need no line layout; the ones from here on look up lines, so the wrap
    // must be current.
    EnsureWrapped();
    const Pos caret = core_.Cursor();
    const Pos line = core_.LineOf(caret);
    // Without Extend, Left and Right first drop a selection by going to its near edge, not one
    // character on from the caret.
    const bool collapse = !Extend && core_.HasSelection();
    const int page = VisibleLines();
    Pos to = caret;
    bool scrolled = false;
    switch (Key) {
    case TKey::Left:
        to = collapse ? core_.SelectionBegin() : CaretBefore(caret);
        break;
    case TKey::Right:
        to = collapse ? core_.SelectionEnd() : CaretAfter(caret);
        break;
    case TKey::Up:
        to = line > 0 ? CaretOnLine(line - 1, caret) : caret;
        break;
    case TKey::Down:
        to = line + 1 < core_.LineCount() ? CaretOnLine(line + 1, caret) : caret;
        break;
    case TKey::PageUp:
        // Caret and view move by the same page, so the caret keeps its row unless either meets an
        // end of the text.
        to = CaretOnLine(std::max<Pos>(0, line - page), caret);
        scrolled = ScrollTo(top_ - page);
        break;
    case TKey::PageDown:
        to = CaretOnLine(std::min<Pos>(core_.LineCount() - 1, line + page), caret);
        scrolled = ScrollTo(top_ + page);
        break;
    case TKey::Home:
        to = Document ? 0 : core_.LineBegin(line);
        break;
    case TKey::End:
        to = Document ? core_.Length() : LastCaret(line);
        break;
    default:
        break;
    }
    // Only vertical moves keep the remembered column, so a run of them through short lines returns
    // to the original x.
    if (Key != TKey::Up && Key != TKey::Down && Key != TKey::PageUp && Key != TKey::PageDown)
        column_.reset();
    const Pos anchor = core_.Anchor();
    core_.Select(Extend ? anchor : to, to);
    // The anchor counts too: with anchor 5 and caret 2, Left leaves the caret at 2 but removes the
    // selection, which has to be reported.
    const bool moved = core_.Anchor() != anchor || core_.Cursor() != caret;
    // ShowCaret() stands first because || would skip it once scrolled is true.
    scrolled = ShowCaret() || scrolled;
    if (moved)
        return TKeyResult::CaretMoved;
    return scrolled ? TKeyResult::Scrolled : TKeyResult::Taken;
}

// Steps over a line end or a surrogate pair as one unit. In "ab\r\ncd" the caret goes from 4 to 2,
// and from 3, between CR and LF, also to 2. At a soft wrap the previous line ends exactly at
// Caret, so the plain character step applies.
TLogViewport::Pos TLogViewport::CaretBefore(Pos Caret) const noexcept {
    if (Caret <= 0)
        return 0;
    const Pos line = core_.LineOf(Caret);
    if (Caret > core_.LineEnd(line))
        return core_.LineEnd(line); // inside the line end
    if (Caret == core_.LineBegin(line) && line > 0 && core_.LineEnd(line - 1) < Caret)
        return core_.LineEnd(line - 1); // over the line end before
    if (Caret >= 2 && IsLowSurrogate(core_.At(Caret - 1)) && IsHighSurrogate(core_.At(Caret - 2)))
        return Caret - 2;
    return Caret - 1;
}

TLogViewport::Pos TLogViewport::CaretAfter(Pos Caret) const noexcept {
    if (Caret >= core_.Length())
        return core_.Length();
    const Pos line = core_.LineOf(Caret);
    if (Caret >= core_.LineEnd(line))
        return core_.LineNext(line); // over the line end
    if (Caret + 1 < core_.Length() && IsHighSurrogate(core_.At(Caret)) &&
        IsLowSurrogate(core_.At(Caret + 1)))
        return Caret + 2;
    return Caret + 1;
}

// Last position that still counts as being on Line. Where a line is merely wrapped, its end is
// already the start of the next: "abcdef" wrapped after 3 gives 2 for the first line, not 3. A
// line with its own line end, the last line and an empty one give their end.
TLogViewport::Pos TLogViewport::LastCaret(Pos Line) const noexcept {
    const Pos begin = core_.LineBegin(Line);
    const Pos end = core_.LineEnd(Line);
    if (Line + 1 >= core_.LineCount() || end != core_.LineNext(Line) || end == begin)
        return end;
    if (end - begin >= 2 && IsLowSurrogate(core_.At(end - 1)) &&
        IsHighSurrogate(core_.At(end - 2)))
        return end - 2;
    return end - 1;
}

TLogViewport::Pos TLogViewport::CaretOnLine(Pos Line, Pos Caret) {
    // The column is a pixel offset without the margin, taken at the first vertical move and reused
    // until Key() resets it.
    if (!column_)
        column_ = Extent(core_.LineOf(Caret), Caret).first;
    return std::min(ColumnAt(Line, TextMargin + *column_), LastCaret(Line));
}

bool TLogViewport::ShowCaret() noexcept {
    const Pos line = core_.LineOf(core_.Cursor());
    if (line < top_)
        return ScrollTo(int(line));
    const int page = VisibleLines();
    if (line >= Pos(top_) + page)
        return ScrollTo(int(std::min<Pos>(line - page + 1, INT_MAX)));
    return false;
}

// ---- Selection and hit-testing ---------------------------------------------------------------

TLogViewport::TSpan TLogViewport::Selection(Pos Line) const noexcept {
    const Pos begin = core_.LineBegin(Line);
    const Pos end = core_.LineEnd(Line);
    const Pos next = core_.LineNext(Line);
    const Pos selBegin = core_.SelectionBegin();
    const Pos selEnd = core_.SelectionEnd();
    // Offsets are relative to the line's start; the last member tells whether the line end itself
    // is selected. For "ab\r\n" at 0, selecting 1 to 4 gives 1, 2, true, and 1 to 2 gives 1, 2,
    // false.
    return {int(std::clamp(selBegin, begin, end) - begin),
            int(std::clamp(selEnd, begin, end) - begin),
            next > end && selBegin <= end && selEnd > end};
}

TLogViewport::Pos TLogViewport::LineAt(int Y) const noexcept {
    const int dy = Y - TextMargin;
    // Rounds down above the text, where plain division would round toward zero: at 10 pixels per
    // line, dy of -1 to -10 is row -1 and -11 is row -2.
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
        // The left half of a character, its middle included, hits before it and the right half
        // after it: one 8 wide starting at 20 is hit up to 24.
        if (2 * (X - x) <= width)
            return pos;
        x += width;
        pos += units;
    }
    return end;
}

// Offset from the line's start, without the margin, and width of the character that holds
// Position. A Position on the second half of a surrogate pair gives the whole pair; one at the end
// of the text gives width 0.
std::pair<double, double> TLogViewport::Extent(Pos Line, Pos Position) {
    double x = 0;
    double width = 0;
    for (Pos pos = core_.LineBegin(Line); pos <= Position && pos < core_.Length();) {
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
        if (pos + units > Position)
            return {x, width};
        x += width;
        pos += units;
    }
    return {x, 0};
}

std::optional<TLogViewport::TBox> TLogViewport::CharacterBox(Pos Position) {
    if (Position < 0 || Position >= core_.Length())
        return std::nullopt;
    EnsureWrapped();
    const Pos line = core_.LineOf(Position);
    const auto [x, width] = Extent(line, Position);
    const auto left = static_cast<long long>(std::lround(TextMargin + x));
    // Computed in 64 bits, since the character may lie far above or below the view and the product
    // could overflow an int before it is clamped.
    const long long top = TextMargin + static_cast<long long>(line - top_) * lineHeight_;
    return TBox{int(std::clamp<long long>(left, INT_MIN, INT_MAX)),
                int(std::clamp<long long>(top, INT_MIN, INT_MAX)), int(std::lround(width)),
                lineHeight_};
}

std::optional<TLogViewport::TBox> TLogViewport::CaretBox() {
    EnsureWrapped();
    const Pos caret = core_.Cursor();
    const Pos line = core_.LineOf(caret);
    const Pos row = line - top_;
    // A row equal to VisibleLines() is let through because part of it may show below the last
    // whole row.
    if (row < 0 || row > VisibleLines())
        return std::nullopt;
    const double x = Extent(line, caret).first;
    return TBox{int(std::lround(TextMargin + x)), TextMargin + int(row) * lineHeight_, 1,
                lineHeight_};
}

TLogViewport::Pos TLogViewport::HitTest(int X, int Y) {
    EnsureWrapped();
    return ColumnAt(LineAt(Y), X);
}

void TLogViewport::Press(Pos Hit, bool Extend) noexcept {
    // Extending keeps the old anchor; otherwise both ends land on Hit, which leaves an empty
    // selection for DragTo() to grow.
    core_.Select(Extend ? core_.Anchor() : Hit, Hit);
    selecting_ = true;
}

// Moves one line per call while the pointer is above or below the client area, so continuous
// scrolling needs repeated calls. The selection itself isn't touched; that is left to DragTo().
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
    // Ends any drag, so that a mouse move before the button is released doesn't replace the
    // selected word.
    selecting_ = false;
}

} // namespace vcl
