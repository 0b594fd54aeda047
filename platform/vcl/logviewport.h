// What the receive log shows and how it moves, apart from any toolkit: the first line on
// screen and following the end, the re-wrap on a resize, the paint clock, the selection as
// drawn, hit-testing, and what a key, a wheel step or a drag does. It owns the core
// (logcore.h). Each backend, Qt's and GDI's, measures text, draws the lines it is told to,
// and forwards input and sizes; it asks the view after each step what to paint and what its
// scroll bar must show.
#pragma once

#include <chrono>
#include <optional>
#include <utility>
#include <string_view>

#include "platform/vcl/logcore.h"

namespace vcl {

// The vertical bar as it looks: a bar is redrawn only when its look changes. The log moves
// the bar's range on every append; redrawing the bar each time would cost as much as
// drawing the text.
struct TLogBarLook {
    long ThumbTop = -1; // pixels
    long ThumbLength = -1;
    bool AtMinimum = false;
    bool AtMaximum = false;
    bool operator==(const TLogBarLook&) const = default;

    // At either end the thumb sits at that end; over millions of lines the toolkit's rounding
    // would otherwise move it back and forth by a pixel, and redraw it for nothing.
    static TLogBarLook Of(long ThumbTop, long ThumbLength, bool AtMinimum, bool AtMaximum) {
        return {AtMinimum || AtMaximum ? 0 : ThumbTop, ThumbLength, AtMinimum, AtMaximum};
    }
};

// What the vertical bar holds, in lines: the range is 0 to MaxTop.
struct TLogBarState {
    int Lines = -1;
    int Page = -1;
    int Top = -1;
    bool operator==(const TLogBarState&) const = default;
};

class TLogViewport {
public:
    using Pos = TLogCore::Pos;
    using Clock = std::chrono::steady_clock;

    // Pixels between the client area's edge and the text.
    static constexpr int TextMargin = 2;
    // Appends arriving faster than this are painted together: a screen shows no more anyway,
    // and painting every 4 KB chunk would cost more than storing it.
    static constexpr std::chrono::milliseconds PaintInterval{20};

    // Measurer must outlive the view.
    explicit TLogViewport(TLogMeasurer& Measurer) : core_(Measurer) {}

    TLogCore& Core() noexcept { return core_; }
    const TLogCore& Core() const noexcept { return core_; }

    // ---- Sizes ----

    // The client area in pixels. A new width re-wraps at the next Wrap, so that a window
    // being dragged larger re-wraps once per frame rather than once per step.
    void SetClient(int Width, int Height);
    // The font changed: lines are LineHeight pixels apart, every width is measured again.
    void SetFont(int LineHeight);
    int LineHeight() const noexcept { return lineHeight_; }
    // Width in pixels the text wraps at.
    int WrapWidth() const noexcept;
    // Whole lines the client area shows (at least 1).
    int VisibleLines() const noexcept;
    // Hidden, an append only stores; shown, the view wraps at once.
    void SetShown(bool Shown);
    bool Shown() const noexcept { return shown_; }

    // ---- Text and the paint clock ----

    // What the backend does after an append: nothing, paint at once, or set a timer for
    // Delay and paint when it fires (PaintTimerFired).
    struct TPaint {
        enum TAction { None, Now, Later } Action = None;
        std::chrono::milliseconds Delay{0};
        bool operator==(const TPaint&) const = default;
    };
    // Each appends (see TLogCore) and wraps when shown. New text is painted at once when the
    // last paint is a while ago, otherwise when the interval is up: so a flood of data
    // repaints at a steady rate, and the last chunk always shows. (Painting whenever the
    // loop falls idle would paint every chunk: between two chunks the loop always waits for
    // the port's event thread.)
    TPaint AppendBytes(std::string_view Bytes, Clock::time_point Now);
    TPaint AppendText(std::u16string_view Text, Clock::time_point Now);
    TPaint AddLine(std::u16string_view Line, Clock::time_point Now);
    TPaint EndBytes(Clock::time_point Now);
    // A paint of the text began at Now: a pending timer is no longer needed (the backend
    // stops it).
    void Painted(Clock::time_point Now) noexcept;
    // The timer set for a paint fired: the backend paints.
    void PaintTimerFired() noexcept { timerSet_ = false; }

    // ---- Lines on screen ----

    // Brings the wrap up to the end of the text, re-wrapping first when the width or the font
    // changed. The view stays at the end when it was there; otherwise a re-wrap keeps the
    // first visible character at the top.
    void EnsureWrapped();
    // Visual lines as of the last wrap, at most INT_MAX (at least 1).
    int LineCount() const noexcept;
    // The first line on screen.
    int TopLine() const noexcept { return top_; }
    // The top line at the end of the text, as of now.
    int MaxTop() const noexcept;
    // At the end as of the last wrap or scroll: a resize since then (the bar still shows the
    // old range) does not stop the view following the end.
    bool AtEnd() const noexcept { return top_ >= endTop_; }
    // What the vertical bar holds now.
    TLogBarState Bar() const noexcept { return {LineCount(), VisibleLines(), top_}; }
    // True once after each change of Bar(): then the backend sets its bar.
    bool TakeBarChange() noexcept;
    // The bar must be set again (a new font, a bar created anew).
    void ForgetBar() noexcept { barSet_ = {}; }

    // ---- Scrolling: each true when the top line moved ----

    enum class TScroll { LineUp, LineDown, PageUp, PageDown, Top, Bottom };
    bool ScrollTo(int Line) noexcept;
    bool Scroll(TScroll Step) noexcept;
    // A wheel turned by Delta (120 a notch, positive away from the user); LinesPerNotch 0 or
    // less scrolls a page a notch. Parts of a notch add up.
    bool Wheel(int Delta, int LinesPerNotch) noexcept;

    // What a key does, as in a read-only edit: the arrows, Home/End and PgUp/PgDn move the
    // caret (the cursor end of the selection) by a character, a visual line, to the line's
    // start or end, or by a page, which scrolls the view a page too; with Document, Home and
    // End go to the start and end of the text. With Extend (Shift) the anchor stays, so the
    // selection grows or shrinks; without it the selection goes, and Left or Right first
    // moves to its start or end. Up and Down keep the column they started from. The view
    // scrolls to keep the caret on screen. Enter is taken and does nothing, so that Enter in
    // the log never clicks the window's default button.
    enum class TKey {
        Left, Right, Up, Down, PageUp, PageDown, Home, End, Copy, SelectAll, Enter, Other
    };
    enum class TKeyResult { Ignored, Taken, Scrolled, CaretMoved, Copy, SelectedAll };
    TKeyResult Key(TKey Key, bool Extend = false, bool Document = false);

    // ---- Selection and hit-testing ----

    // The part of Line's text (as Shown, from its start) that is selected, and whether its
    // line end is: a selected line end shows as a blank the width of a space after the text.
    struct TSpan {
        int From = 0;
        int To = 0;
        bool EndSelected = false;
        bool operator==(const TSpan&) const = default;
    };
    TSpan Selection(Pos Line) const noexcept;
    // The visual line at Y pixels from the client area's top, clamped to the text.
    Pos LineAt(int Y) const noexcept;
    // The nearest boundary between characters to X pixels from the client area's left edge
    // on Line, at the advances the wrapper used; never between the halves of a pair.
    Pos ColumnAt(Pos Line, double X);
    // Both: where a click at (X, Y) lands. Wraps first.
    Pos HitTest(int X, int Y);
    // Where the character at Position is drawn, in pixels from the client area's top left
    // corner (above or below it when the line is scrolled out of view); a line end is drawn
    // as nothing. None beyond the text. Wraps first.
    struct TBox {
        int Left = 0;
        int Top = 0;
        int Width = 0;
        int Height = 0;
        bool operator==(const TBox&) const = default;
    };
    std::optional<TBox> CharacterBox(Pos Position);
    // Where the caret is drawn: one pixel wide, a line tall, at the boundary before the
    // cursor, in pixels from the client area's top left corner. None when its line is off
    // screen. Wraps first.
    std::optional<TBox> CaretBox();

    // The left button went down at Hit: a selection begins there, or, with Extend, the
    // selection's end moves there.
    void Press(Pos Hit, bool Extend) noexcept;
    // The pointer moved to Y while the button is down: above or below the client area the
    // view scrolls one line. True when it scrolled.
    bool DragScroll(int Y) noexcept;
    // ... and its hit: the selection's end moves there. True when the selection changed.
    bool DragTo(Pos Hit) noexcept;
    // The button went up, or the drag was cancelled. True when it ended a drag.
    bool Release() noexcept;
    bool Selecting() const noexcept { return selecting_; }
    // A double click at Hit selects the word around it within its visual line.
    void DoubleClick(Pos Hit, bool (*IsWord)(char16_t));

private:
    TPaint Appended(Clock::time_point Now);
    // Pixels from the start of Line's text to the boundary before Position on it, and the
    // width of the character there (0 for a line end and at the end of the text).
    std::pair<double, double> Extent(Pos Line, Pos Position);
    // Where the caret goes from Caret one character back or on; a line end (CR LF) and a
    // surrogate pair are stepped over whole.
    Pos CaretBefore(Pos Caret) const noexcept;
    Pos CaretAfter(Pos Caret) const noexcept;
    // The last place on Line the caret can stand: before its line end, or before the last
    // character of a line the wrap broke (after it is the next line's start).
    Pos LastCaret(Pos Line) const noexcept;
    // The caret's place on Line at the column the vertical moves keep.
    Pos CaretOnLine(Pos Line, Pos Caret);
    // Scrolls so that the caret's line is on screen; true when it scrolled.
    bool ShowCaret() noexcept;

    TLogCore core_;
    int width_ = 0;
    int height_ = 0;
    int lineHeight_ = 1;
    bool shown_ = false;
    int top_ = 0;    // first visible line
    int endTop_ = 0; // MaxTop as of the last wrap or scroll
    bool selecting_ = false;
    int wheel_ = 0; // a part of a notch still to scroll
    std::optional<double> column_; // pixels from the line's start that Up and Down keep
    std::optional<Clock::time_point> lastPaint_;
    bool timerSet_ = false;
    TLogBarState barSet_; // what the backend's bar was last set to
};

} // namespace vcl
