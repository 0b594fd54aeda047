// The receive log's window class on GDI: measuring and drawing the view's lines, and the
// mouse, keys, scroll bars, clipboard and menu handed to the view (see logview_win32.h). One
// concern, the window class, in one file although it runs past six hundred lines: what it
// draws and answers is the toolkit-free view's, and splitting it would only scatter its
// window procedure.
#include "platform/vcl/gui/log/logview_win32.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

namespace vcl {

namespace {

// Shows a growing text in a GDI window and lets the user scroll, select and copy it, while the
// view object keeps the text, the wrap, the selection and the paint clock. Proc finds the
// TLogWindow stored with the window handle and passes messages to Handle, which turns them into
// calls on the view. Appends and input then report back through Paint, Scrolled or Selected, which
// update the bar, invalidate the window and place the caret. Drawing happens in WM_PAINT or
// WM_PRINTCLIENT, and the wrap has to be brought up to date first because painting reads lines
// straight from the view.
constexpr UINT_PTR PaintTimerId = 1;

TLogViewport::Clock::time_point Now() {
    return TLogViewport::Clock::now();
}

COLORREF Colour(int Index) {
    return GetSysColor(Index);
}

void Fill(HDC Dc, const RECT& Rect, COLORREF Colour) {
    // The quickest plain fill GDI has: an opaque text call without text.
    SetBkColor(Dc, Colour);
    ExtTextOutW(Dc, 0, 0, ETO_OPAQUE, &Rect, nullptr, 0, nullptr);
}

// GetKeyState sets the top bit while a key is down, which makes the result negative. It gives the
// state as of the message being handled, so a modifier released since then still counts.
bool KeyDown(int Key) {
    return GetKeyState(Key) < 0;
}

bool IsWordChar(char16_t Code) {
    if (Code == u'_')
        return true;
    const wchar_t c = static_cast<wchar_t>(Code);
    // Both types start at zero, so a failed lookup makes the character a non-word one.
    WORD type1 = 0;
    WORD type3 = 0;
    GetStringTypeW(CT_CTYPE1, &c, 1, &type1);
    GetStringTypeW(CT_CTYPE3, &c, 1, &type3);
    // Combining marks from U+0300 on count as part of a word, so an e followed by U+0301 is not
    // split between letter and accent. By this test rx_2 is word characters throughout, while a
    // hyphen is not one.
    return (type1 & (C1_ALPHA | C1_DIGIT)) != 0 || (Code >= 0x300 && (type3 & C3_NONSPACING));
}

// Command numbers start at 1 because TrackPopupMenu returns 0 when the menu is dismissed without a
// choice.
constexpr UINT_PTR CommandCopy = 1;
constexpr UINT_PTR CommandSelectAll = 2;

} // namespace

// ---- Window class ----------------------------------------------------------------------------

const wchar_t* LogWindowClass() {
    // Without CS_DBLCLKS Windows would send a second WM_LBUTTONDOWN in place of WM_LBUTTONDBLCLK,
    // and a double click could not select a word.
    return RegisterWindowClass(L"TolvaneLog", &TLogWindow::Proc, CS_DBLCLKS);
}

// Checks the class's window procedure before reading the user data, since a window of another
// class may keep something quite different there. The result is also null for a log window that is
// not yet set up or is already being destroyed.
TLogWindow* TLogWindow::Of(HWND Handle) {
    if (!Handle ||
        GetClassLongPtrW(Handle, GCLP_WNDPROC) != reinterpret_cast<ULONG_PTR>(&TLogWindow::Proc))
        return nullptr;
    return reinterpret_cast<TLogWindow*>(GetWindowLongPtrW(Handle, GWLP_USERDATA));
}

LRESULT CALLBACK TLogWindow::Proc(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam) {
    if (Message == WM_NCCREATE) {
        // The window owns its TLogWindow: the pointer is released into the user data here and
        // taken back into a unique_ptr at WM_NCDESTROY.
        auto log = std::make_unique<TLogWindow>(Handle, TKey());
        SetWindowLongPtrW(Handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(log.release()));
    }
    auto* const log = reinterpret_cast<TLogWindow*>(GetWindowLongPtrW(Handle, GWLP_USERDATA));
    // Some messages arrive before WM_NCCREATE, when there is no object to hand them to.
    if (!log)
        return DefWindowProcW(Handle, Message, WParam, LParam);
    if (Message == WM_NCDESTROY) {
        // The pointer is cleared before the object goes, so a message or an Of call that comes
        // later finds null and not a dead object. The object itself lives until DefWindowProcW has
        // returned.
        SetWindowLongPtrW(Handle, GWLP_USERDATA, 0);
        const std::unique_ptr<TLogWindow> owned(log);
        return DefWindowProcW(Handle, Message, WParam, LParam);
    }
    // Nothing may escape into the system's dispatch: a failure (out of memory) loses the
    // message, not the program.
    try {
        return log->Handle(Message, WParam, LParam);
    } catch (...) {
        return DefWindowProcW(Handle, Message, WParam, LParam);
    }
}

TLogWindow::TLogWindow(HWND Handle, TKey) : handle_(Handle) {
    // A memory DC of the log's own, kept for its whole life, lets text be measured outside a
    // paint, for instance during an append. The font it came with is remembered because it must be
    // selected back before the DC is deleted.
    measurer_.Dc = CreateCompatibleDC(nullptr);
    originalFont_ = GetCurrentObject(measurer_.Dc, OBJ_FONT);
    SetFont(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
}

TLogWindow::~TLogWindow() {
    // Takes the log's font out of the DC before deleting it. The font itself is not deleted: it is
    // a stock object or belongs to whoever sent WM_SETFONT.
    SelectObject(measurer_.Dc, originalFont_);
    DeleteDC(measurer_.Dc);
}

// ---- Measuring -------------------------------------------------------------------------------

double TLogWindow::TMeasurer::Advance(std::u16string_view Run) {
    const auto* const text = reinterpret_cast<const wchar_t*>(Run.data());
    if (Run.size() == 1) {
        // TrueType fonts: the advance is the glyph's three parts; bitmap fonts have no ABC
        // widths but a plain width.
        ABC abc = {};
        // The A and C parts can be negative where a glyph overhangs its cell, and abcB is
        // unsigned, hence the cast. Parts of -1, 8 and 1 give an advance of 8.
        if (GetCharABCWidthsW(Dc, text[0], text[0], &abc))
            return abc.abcA + int(abc.abcB) + abc.abcC;
        INT width = 0;
        if (GetCharWidth32W(Dc, text[0], text[0], &width))
            return width;
    }
    SIZE size = {};
    GetTextExtentPoint32W(Dc, text, static_cast<int>(Run.size()), &size);
    return size.cx;
}

double TLogWindow::TMeasurer::AverageWidth() {
    TEXTMETRICW metrics = {};
    GetTextMetricsW(Dc, &metrics);
    return metrics.tmAveCharWidth;
}

bool TLogWindow::TMeasurer::IsMark(char32_t Code) {
    // GetStringTypeW classifies single UTF-16 units, so a code point that needs a surrogate pair
    // is left to the base class, as is one the call fails on.
    if (Code >= 0x10000)
        return TLogMeasurer::IsMark(Code);
    const wchar_t c = static_cast<wchar_t>(Code);
    WORD type = 0;
    return GetStringTypeW(CT_CTYPE3, &c, 1, &type) ? (type & C3_NONSPACING) != 0
                                                   : TLogMeasurer::IsMark(Code);
}

void TLogWindow::SetFont(HFONT Font) {
    font_ = Font;
    // The measuring DC and the painting must use the same font, or the lines would be wrapped at
    // other widths than they are drawn with.
    SelectObject(measurer_.Dc, Font);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(measurer_.Dc, &metrics);
    // Rows are spaced by the font's height plus its external leading: a height of 16 and a leading
    // of 1 put them 17 pixels apart.
    view_.SetFont(int(metrics.tmHeight + metrics.tmExternalLeading));
    barLook_ = {};
}

// ---- Text ------------------------------------------------------------------------------------

// A hidden log only stores; it wraps once it is shown (or asked).
void TLogWindow::FollowVisibility() {
    // IsWindowVisible takes the parents into account as well. Hiding a parent need not send this
    // window WM_SHOWWINDOW, so each append asks again.
    const bool shown = IsWindowVisible(handle_) != FALSE;
    if (view_.Shown() != shown)
        view_.SetShown(shown);
}

void TLogWindow::AppendBytes(std::string_view Bytes) {
    FollowVisibility();
    // The length is taken before the append, so that Appended can tell whether any text came of
    // it.
    const TLogCore::Pos before = Core().Length();
    Paint(view_.AppendBytes(Bytes, Now()));
    Appended(before);
}

void TLogWindow::AppendText(std::u16string_view Text) {
    FollowVisibility();
    const TLogCore::Pos before = Core().Length();
    Paint(view_.AppendText(Text, Now()));
    Appended(before);
}

void TLogWindow::AddLine(std::u16string_view Line) {
    FollowVisibility();
    const TLogCore::Pos before = Core().Length();
    Paint(view_.AddLine(Line, Now()));
    Appended(before);
}

void TLogWindow::EndBytes() {
    FollowVisibility();
    const TLogCore::Pos before = Core().Length();
    Paint(view_.EndBytes(Now()));
    Appended(before);
}

// The text grew from Before on: a screen reader reads it again (WM_GETTEXT, the edit queries).
void TLogWindow::Appended(TLogCore::Pos Before) {
    // The length can stay the same, as when the bytes end inside a character and are held back; a
    // screen reader is then not disturbed.
    if (Core().Length() != Before)
        NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, handle_, OBJID_CLIENT, CHILDID_SELF);
}

// (Leaving the paint to Windows, which paints whenever the queue is empty, would paint every
// chunk: between two chunks the queue always waits for the port's event thread.)
void TLogWindow::Paint(TLogViewport::TPaint Paint) {
    UpdateScrollBars();
    if (Paint.Action == TLogViewport::TPaint::Now) {
        InvalidateRect(handle_, nullptr, FALSE);
    } else if (Paint.Action == TLogViewport::TPaint::Later) {
        // Setting a timer under the same id replaces the one that is running, so repeated appends
        // do not pile up timers.
        paintTimer_ = SetTimer(handle_, PaintTimerId, UINT(Paint.Delay.count()), nullptr) != 0;
        if (!paintTimer_) {
            // With no timer to be had, the view is told that the wait is over and the text is
            // painted right away; otherwise the new text could stay unseen until something else
            // caused a paint.
            view_.PaintTimerFired();
            InvalidateRect(handle_, nullptr, FALSE);
        }
    }
    PlaceCaret(); // the text may have scrolled under it
}

void TLogWindow::SelectAll() {
    view_.Core().SelectAll();
    Selected();
}

void TLogWindow::Copy() const {
    if (!Core().HasSelection())
        return;
    const std::u16string text = Core().SelectedText();
    // Room for the terminating zero that CF_UNICODETEXT requires: three characters take (3 + 1) *
    // 2 = 8 bytes. The copy may read that far because c_str ends in a zero.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    // The clipboard takes only movable global memory.
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!memory)
        return;
    if (void* const to = GlobalLock(memory)) {
        std::memcpy(to, text.c_str(), bytes);
        GlobalUnlock(memory);
    }
    if (!OpenClipboard(handle_)) {
        GlobalFree(memory);
        return;
    }
    EmptyClipboard();
    // Once this succeeds the system owns the memory and it must not be freed here. It is freed
    // only when the clipboard cannot be opened or refuses it.
    if (!SetClipboardData(CF_UNICODETEXT, memory))
        GlobalFree(memory);
    CloseClipboard();
}

// ---- Wrapping and scrolling ------------------------------------------------------------------

int TLogWindow::VisualLineCount() {
    EnsureWrapped();
    return view_.LineCount();
}

// Wrapping can change the number of lines, so the bar is updated in the same step.
void TLogWindow::EnsureWrapped() {
    view_.EnsureWrapped();
    UpdateScrollBars();
}

void TLogWindow::Scrolled(bool Moved) {
    // A request that moved nothing, such as one made at the end of the log, costs no redraw.
    if (!Moved)
        return;
    UpdateScrollBars();
    InvalidateRect(handle_, nullptr, FALSE);
    PlaceCaret();
}

void TLogWindow::UpdateScrollBars() {
    if (!view_.TakeBarChange())
        return;
    const TLogBarState state = view_.Bar();
    SCROLLINFO info = {};
    info.cbSize = sizeof info;
    // SIF_DISABLENOSCROLL greys the bar when everything fits, where Windows would otherwise hide
    // it. Hiding it would widen the client area, and with it the width the text wraps at.
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    info.nMin = 0;
    // The range includes its last value, and Windows stops the thumb at nMax - nPage + 1. With 100
    // lines and a page of 20 the range is 0 to 99 and the last top line is 80.
    info.nMax = state.Lines - 1;
    info.nPage = static_cast<UINT>(state.Page);
    info.nPos = state.Top;
    // FALSE leaves the bar undrawn for now; RedrawBar draws it after the text.
    SetScrollInfo(handle_, SB_VERT, &info, FALSE);
    if (!barSet_) {
        // Nothing to scroll sideways while lines wrap; the bar is there, disabled.
        SCROLLINFO none = {};
        none.cbSize = sizeof none;
        none.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
        SetScrollInfo(handle_, SB_HORZ, &none, FALSE);
        barSet_ = true;
    }

    SCROLLBARINFO bar = {};
    bar.cbSize = sizeof bar;
    // Read after SetScrollInfo, because the thumb's place in pixels follows from the values just
    // set. In a long log many changes leave the thumb on the same pixels, and the comparison below
    // then saves the redraw.
    GetScrollBarInfo(handle_, OBJID_VSCROLL, &bar);
    const TLogBarLook look = TLogBarLook::Of(bar.xyThumbTop, bar.xyThumbBottom - bar.xyThumbTop,
                                             state.Top == 0, state.Top >= view_.MaxTop());
    if (look != barLook_) {
        barLook_ = look;
        // Redrawn with the text, which always follows a change of the bar, so that a flood
        // redraws the bar no more often than the text.
        redrawBar_ = true;
    }
}

// The frame and its bars, drawn at once; invalidating the frame (RedrawWindow with RDW_FRAME)
// would repaint the text as well, under Wine even when given the bar's rectangle alone.
void TLogWindow::RedrawBar() {
    if (!redrawBar_)
        return;
    redrawBar_ = false;
    SendMessageW(handle_, WM_NCPAINT, 1, 0); // 1: the whole window
}

// ---- Painting --------------------------------------------------------------------------------

void TLogWindow::Advances(const std::u16string& Text, std::vector<int>& Out) {
    Out.assign(Text.size(), 0);
    double x = 0;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char16_t c = Text[i];
        double width = 0;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 &&
            Text[i + 1] < 0xE000) {
            // Joins a surrogate pair into its code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. The first unit gets the whole width and the second keeps its 0, so
            // indices into the text and into Out stay equal.
            const char32_t code = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
            width = view_.Core().Advance(code);
            Out[i] = int(width);
            ++i;
        } else {
            // The position so far is passed along because a character's width may depend on where
            // it starts. A surrogate without its partner is measured here too.
            width = view_.Core().AdvanceAt(c, x);
            Out[i] = int(width);
        }
        x += width;
    }
}

// Draws one visual line over its own background at the advances the wrapper used.
void TLogWindow::PaintLine(HDC Dc, int Line, int Y, int Width) {
    const TLogViewport::TSpan span = view_.Selection(Line);
    const int from = span.From;
    const int to = span.To;
    const bool endSelected = span.EndSelected;
    const int lineHeight = view_.LineHeight();
    std::u16string text = Core().Slice(Core().LineBegin(Line), Core().LineEnd(Line));
    // Measured before the characters are replaced by their shown forms, since the advances belong
    // to the text as stored. The replacement is one for one, so they still fit.
    Advances(text, dx_);
    for (char16_t& c : text)
        c = TLogCore::Shown(c);
    // Left edges of the characters, plus one entry for the end of the line, so that a selection
    // reaching the end has an edge to stop at. Advances of 7, 7 and 8 give edges 0, 7, 14 and 22
    // to the right of the margin.
    std::vector<int> x(dx_.size() + 1, TextMargin);
    for (std::size_t i = 0; i < dx_.size(); ++i)
        x[i + 1] = x[i] + dx_[i];

    const RECT band = {0, Y, Width, Y + lineHeight};
    Fill(Dc, band, Colour(COLOR_WINDOW));
    if (from < to || endSelected) {
        // A selected line end is shown as a highlight one space wide, which makes it visible on an
        // empty line too.
        const int space = endSelected ? int(view_.Core().AdvanceOf(u' ')) : 0;
        const RECT selected = {x[std::size_t(from)], Y, x[std::size_t(to)] + space, Y + lineHeight};
        Fill(Dc, selected, Colour(COLOR_HIGHLIGHT));
    }
    // Draws the characters from First up to, but not including, Last in one colour. Each run
    // starts at its edge in x, so dividing the line around the selection does not shift any
    // character.
    const auto run = [&](int First, int Last, int Role) {
        if (First >= Last)
            return;
        SetTextColor(Dc, Colour(Role));
        ExtTextOutW(Dc, x[std::size_t(First)], Y, ETO_CLIPPED, &band,
                    reinterpret_cast<const wchar_t*>(text.data()) + First, UINT(Last - First),
                    dx_.data() + First);
    };
    // The backgrounds are already filled, and opaque text would paint over the highlight.
    SetBkMode(Dc, TRANSPARENT);
    run(0, from, COLOR_WINDOWTEXT);
    run(from, to, COLOR_HIGHLIGHTTEXT);
    run(to, int(text.size()), COLOR_WINDOWTEXT);
    SetBkMode(Dc, OPAQUE);
}

void TLogWindow::Paint(HDC Dc, const RECT& Dirty) {
    RECT client;
    GetClientRect(handle_, &client);
    // The DC may be the sender's, as with WM_PRINTCLIENT, so its own font is put back at the end.
    const HGDIOBJ old = SelectObject(Dc, font_);
    SetTextAlign(Dc, TA_TOP | TA_LEFT);
    const int lines = view_.LineCount();
    const int lineHeight = view_.LineHeight();
    const RECT margin = {0, 0, client.right, TextMargin};
    Fill(Dc, margin, Colour(COLOR_WINDOW));
    // Goes on past the last line to the bottom of the window, filling the empty rows with
    // background. Nothing else clears them, since WM_ERASEBKGND is answered without erasing.
    for (int line = view_.TopLine(), y = TextMargin; y < client.bottom; ++line, y += lineHeight) {
        const RECT band = {0, y, client.right, y + lineHeight};
        RECT overlap;
        // Rows outside the area to be repainted are skipped, which spares fetching and measuring
        // their text.
        if (!IntersectRect(&overlap, &band, &Dirty))
            continue;
        if (line < lines)
            PaintLine(Dc, line, y, client.right);
        else
            Fill(Dc, band, Colour(COLOR_WINDOW));
    }
    SelectObject(Dc, old);
}

// ---- Mouse and keys --------------------------------------------------------------------------

TLogCore::Pos TLogWindow::HitTest(POINT Point) {
    const TLogCore::Pos hit = view_.HitTest(Point.x, Point.y);
    // Updates the bar in case the view changed it while finding the position; if not, this returns
    // at once.
    UpdateScrollBars();
    return hit;
}

void TLogWindow::OnMouse(UINT Message, WPARAM WParam, POINT Point) {
    switch (Message) {
    case WM_LBUTTONDOWN:
        SetFocus(handle_);
        // With the capture the log keeps getting mouse moves, and the release of the button, when
        // a drag leaves the window.
        SetCapture(handle_);
        view_.Press(HitTest(Point), (WParam & MK_SHIFT) != 0);
        Selected();
        break;
    case WM_LBUTTONDBLCLK:
        SetFocus(handle_);
        view_.DoubleClick(HitTest(Point), IsWordChar);
        Selected();
        break;
    case WM_MOUSEMOVE:
        if (!view_.Selecting())
            break;
        // Scrolls before the hit test, so that the point is looked up among the lines now under it
        // and the selection reaches the newly shown ones.
        Scrolled(view_.DragScroll(Point.y));
        if (view_.DragTo(HitTest(Point)))
            Selected();
        break;
    case WM_LBUTTONUP:
        // The view ends the drag first, because ReleaseCapture sends WM_CAPTURECHANGED back to
        // this window before it returns.
        if (view_.Release())
            ReleaseCapture();
        break;
    default:
        break;
    }
}

// Translates the key for the view and carries out what the view answers. C and A count only with
// Ctrl; pressed alone they stay Other.
void TLogWindow::OnKey(WPARAM Key) {
    using TLogKey = TLogViewport::TKey;
    const bool control = KeyDown(VK_CONTROL);
    TLogKey key = TLogKey::Other;
    if (control && (Key == 'C' || Key == VK_INSERT))
        key = TLogKey::Copy;
    else if (control && Key == 'A')
        key = TLogKey::SelectAll;
    else if (Key == VK_LEFT)
        key = TLogKey::Left;
    else if (Key == VK_RIGHT)
        key = TLogKey::Right;
    else if (Key == VK_UP)
        key = TLogKey::Up;
    else if (Key == VK_DOWN)
        key = TLogKey::Down;
    else if (Key == VK_PRIOR)
        key = TLogKey::PageUp;
    else if (Key == VK_NEXT)
        key = TLogKey::PageDown;
    else if (Key == VK_HOME)
        key = TLogKey::Home;
    else if (Key == VK_END)
        key = TLogKey::End;
    else if (Key == VK_RETURN)
        key = TLogKey::Enter;
    // Every other key is taken too (WM_GETDLGCODE), and does nothing.
    switch (view_.Key(key, KeyDown(VK_SHIFT), control)) {
    case TLogViewport::TKeyResult::Copy:
        Copy();
        break;
    case TLogViewport::TKeyResult::SelectedAll:
    case TLogViewport::TKeyResult::CaretMoved:
        // Moving the caret may have scrolled the view, so the bar is updated before the redraw is
        // asked for.
        UpdateScrollBars();
        Selected();
        break;
    case TLogViewport::TKeyResult::Scrolled:
        Scrolled(true);
        break;
    default:
        break;
    }
}

void TLogWindow::OnScroll(WPARAM Request) {
    using TScroll = TLogViewport::TScroll;
    switch (LOWORD(Request)) {
    case SB_LINEUP:
        Scrolled(view_.Scroll(TScroll::LineUp));
        break;
    case SB_LINEDOWN:
        Scrolled(view_.Scroll(TScroll::LineDown));
        break;
    case SB_PAGEUP:
        Scrolled(view_.Scroll(TScroll::PageUp));
        break;
    case SB_PAGEDOWN:
        Scrolled(view_.Scroll(TScroll::PageDown));
        break;
    case SB_TOP:
        Scrolled(view_.Scroll(TScroll::Top));
        break;
    case SB_BOTTOM:
        Scrolled(view_.Scroll(TScroll::Bottom));
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
        // The 32-bit position: the message's own is cut to 16 bits.
        SCROLLINFO info = {};
        info.cbSize = sizeof info;
        info.fMask = SIF_TRACKPOS;
        GetScrollInfo(handle_, SB_VERT, &info);
        Scrolled(view_.ScrollTo(info.nTrackPos));
        break;
    }
    default:
        break;
    }
}

void TLogWindow::ContextMenu(POINT Screen) {
    const HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    AppendMenuW(menu, MF_STRING | (Core().HasSelection() ? 0 : MF_GRAYED), CommandCopy,
                L"&Copy\tCtrl+C");
    AppendMenuW(menu, MF_STRING | (Core().IsEmpty() ? MF_GRAYED : 0), CommandSelectAll,
                L"Select &All\tCtrl+A");
    if (Screen.x == -1 && Screen.y == -1) {
        // From the keyboard: at the log's top left corner.
        Screen = {TextMargin, TextMargin};
        ClientToScreen(handle_, &Screen);
    }
    // TPM_RETURNCMD makes the call wait for the choice and return it, so no WM_COMMAND has to be
    // handled.
    const auto command = static_cast<UINT_PTR>(TrackPopupMenu(
        menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, Screen.x, Screen.y, 0, handle_, nullptr));
    DestroyMenu(menu);
    if (command == CommandCopy)
        Copy();
    else if (command == CommandSelectAll)
        SelectAll();
}

// The selection changed: redrawn, and told to a screen reader.
void TLogWindow::Selected() {
    InvalidateRect(handle_, nullptr, FALSE);
    PlaceCaret();
    NotifyWinEvent(EVENT_OBJECT_TEXTSELECTIONCHANGED, handle_, OBJID_CLIENT, CHILDID_SELF);
}

// The system caret, while the log has the focus: Windows tells a screen reader where it
// went (the caret's location-change event) whenever it moves.
void TLogWindow::PlaceCaret() {
    // caret_ is set only while the log has focus and its caret could be created. Windows keeps a
    // single caret for a thread's windows, so it must not be touched at other times.
    if (!caret_)
        return;
    const std::optional<TLogViewport::TBox> box = view_.CaretBox();
    // Moved before it is shown, so it does not appear at its old place first.
    if (box)
        SetCaretPos(box->Left, box->Top);
    // HideCaret calls add up and each needs a ShowCaret to undo it, so caretShown_ limits the
    // calls to real changes. If one fails, the flag keeps its value and the next PlaceCaret tries
    // again.
    if (box && !caretShown_)
        caretShown_ = ShowCaret(handle_) != 0;
    else if (!box && caretShown_)
        caretShown_ = HideCaret(handle_) == 0;
}

LRESULT TLogWindow::Handle(UINT Message, WPARAM WParam, LPARAM LParam) {
    // The coordinates are signed: during a drag above or to the left of the window 0xFFFB means
    // -5, not 65531. Messages that carry no point leave this value unused.
    const POINT point = {static_cast<short>(LOWORD(LParam)), static_cast<short>(HIWORD(LParam))};
    switch (Message) {
    case WM_SETFONT:
        SetFont(WParam ? reinterpret_cast<HFONT>(WParam)
                       : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
        // The low word of LParam is the sender's request to redraw at once.
        if (LOWORD(LParam))
            InvalidateRect(handle_, nullptr, FALSE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(font_);
    case WM_SIZE:
        // The re-wrap waits for the next paint, append or query.
        view_.SetClient(LOWORD(LParam), HIWORD(LParam));
        InvalidateRect(handle_, nullptr, FALSE);
        return 0;
    case WM_SHOWWINDOW:
        view_.SetShown(WParam != 0);
        UpdateScrollBars();
        break;
    case WM_ERASEBKGND:
        return 1; // the paint covers every pixel itself
    case WM_PRINTCLIENT: {
        // Draws the whole client area into the sender's DC. The view is not told of a paint,
        // because the screen still shows what it did.
        EnsureWrapped();
        RECT client;
        GetClientRect(handle_, &client);
        Paint(reinterpret_cast<HDC>(WParam), client);
        return 0;
    }
    case WM_TIMER:
        if (WParam != PaintTimerId)
            break;
        // A Windows timer repeats until it is killed, and this one is meant to fire once.
        KillTimer(handle_, PaintTimerId);
        paintTimer_ = false;
        view_.PaintTimerFired();
        InvalidateRect(handle_, nullptr, FALSE);
        return 0;
    case WM_PAINT: {
        // Wrapping comes before drawing, as Paint takes the line count and the top line from the
        // view as they stand.
        EnsureWrapped();
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(handle_, &ps);
        view_.Painted(Now());
        // This paint shows what the timer was waiting to show, so a second paint is not needed.
        if (paintTimer_ && KillTimer(handle_, PaintTimerId))
            paintTimer_ = false;
        Paint(dc, ps.rcPaint);
        EndPaint(handle_, &ps);
        // The frame is drawn after EndPaint, once the text is in place.
        RedrawBar();
        return 0;
    }
    case WM_VSCROLL:
        OnScroll(WParam);
        return 0;
    case WM_HSCROLL:
        return 0; // nothing to scroll sideways while lines wrap
    case WM_MOUSEWHEEL: {
        // The usual three lines stand if the setting cannot be read. It is asked for on each turn,
        // so a change by the user takes effect at once.
        UINT lines = 3;
        SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
        Scrolled(view_.Wheel(GET_WHEEL_DELTA_WPARAM(WParam),
                             lines == WHEEL_PAGESCROLL ? 0 : int(lines)));
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        OnMouse(Message, WParam, point);
        return 0;
    case WM_CAPTURECHANGED:
        // Another window may take the capture in the middle of a drag. Without this the view would
        // go on selecting when the mouse merely passes over the log.
        view_.Release();
        return 0;
    case WM_CONTEXTMENU:
        ContextMenu(point);
        return 0;
    case WM_SETCURSOR:
        // Only the text area gets the I-beam; over the bars and the frame the default handling
        // picks the cursor.
        if (LOWORD(LParam) == HTCLIENT) {
            SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_IBEAM)));
            return TRUE;
        }
        break;
    case WM_SETFOCUS:
        // A new caret starts hidden, so the flag is reset to match before PlaceCaret shows it.
        caret_ = CreateCaret(handle_, nullptr, 1, view_.LineHeight()) != 0;
        caretShown_ = false;
        PlaceCaret();
        return 0;
    case WM_KILLFOCUS:
        // The caret is given up with the focus, so that the window which gets the focus can have
        // its own.
        if (caret_)
            DestroyCaret();
        caret_ = caretShown_ = false;
        return 0;
    case WM_GETDLGCODE:
        // Every key, Enter and the arrows too, is the log's own.
        return DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN:
        OnKey(WParam);
        return 0;
    case WM_CHAR:
        return 0; // read-only: typed characters go nowhere
    case WM_COPY:
        Copy();
        return 0;
    case WM_SETTEXT:
        return TRUE; // the text only grows, through AppendBytes
    case WM_GETTEXTLENGTH:
    case WM_GETTEXT:
        return TextQuery(Message, WParam, LParam);
    // Answers the messages of a standard edit control, here and in the cases below. Lines are
    // counted as wrapped on screen, so the number changes with the window's width.
    case EM_GETLINECOUNT:
        return VisualLineCount();
    case EM_GETSEL:
    case EM_SETSEL:
    case EM_LINEFROMCHAR:
    case EM_LINEINDEX:
    case EM_LINELENGTH:
    case EM_GETLINE:
    case EM_GETFIRSTVISIBLELINE:
    case EM_POSFROMCHAR:
    case EM_CHARFROMPOS:
        return EditQuery(Message, WParam, LParam);
    case WM_SYSCOLORCHANGE:
        // The system colours are looked up on each fill and text run, so a repaint is enough to
        // show the new ones.
        InvalidateRect(handle_, nullptr, FALSE);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(handle_, Message, WParam, LParam);
}

} // namespace vcl
