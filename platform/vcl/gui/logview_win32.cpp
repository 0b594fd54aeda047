#include "platform/vcl/gui/logview_win32.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

namespace vcl {

namespace {

// Appends arriving faster than this are painted together: a screen shows no more anyway, and
// painting every 4 KB chunk would cost more than storing it.
constexpr std::chrono::milliseconds PaintInterval{20};
// Shared by SetTimer, KillTimer and the WM_TIMER check; a timer with another id goes to the
// default procedure.
constexpr UINT_PTR PaintTimerId = 1;

// Received bytes in a code page other than UTF-8. A lead byte at the end of a chunk waits for
// its trail byte, so a character split across two chunks shows whole.
class TAnsiDecoder final : public TLogDecoder {
public:
    TAnsiDecoder() {
        CPINFO info = {};
        if (GetCPInfo(CP_ACP, &info))
            doubleByte_ = info.MaxCharSize >= 2;
    }

    void Decode(std::string_view Bytes, std::u16string& Out) override {
        std::string joined;
        if (lead_) {
            joined.assign(1, *lead_);
            joined.append(Bytes);
            lead_.reset();
            Bytes = joined;
        }
        if (doubleByte_) {
            std::size_t i = 0;
            while (i < Bytes.size())
                i += IsDBCSLeadByte(static_cast<BYTE>(Bytes[i])) ? 2 : 1;
            if (i > Bytes.size()) {
                lead_ = Bytes.back();
                Bytes.remove_suffix(1);
            }
        }
        if (Bytes.empty())
            return;
        const int size = static_cast<int>(Bytes.size());
        const int n = MultiByteToWideChar(CP_ACP, 0, Bytes.data(), size, nullptr, 0);
        const std::size_t old = Out.size();
        Out.resize(old + static_cast<std::size_t>(n));
        MultiByteToWideChar(CP_ACP, 0, Bytes.data(), size,
                            reinterpret_cast<wchar_t*>(Out.data() + old), n);
    }

private:
    bool doubleByte_ = false;
    std::optional<char> lead_;
};

COLORREF Colour(int Index) {
    return GetSysColor(Index);
}

void Fill(HDC Dc, const RECT& Rect, COLORREF Colour) {
    // The quickest plain fill GDI has: an opaque text call without text.
    SetBkColor(Dc, Colour);
    // ETO_OPAQUE fills the rectangle with the background colour even when the text length is 0.
    // The DC keeps that background colour afterwards.
    ExtTextOutW(Dc, 0, 0, ETO_OPAQUE, &Rect, nullptr, 0, nullptr);
}

bool KeyDown(int Key) {
    // The high bit of the state means pressed, which makes the returned SHORT negative; the low
    // bit is only the toggle state and must not count.
    return GetKeyState(Key) < 0;
}

// Letters, digits and the underscore make a word. Nonspacing marks from U+0300 up count too, so
// that an "e" followed by U+0301 is not split by a double click. The types start at 0, so a failed
// lookup adds nothing.
bool IsWordChar(char16_t Code) {
    if (Code == u'_')
        return true;
    const wchar_t c = static_cast<wchar_t>(Code);
    WORD type1 = 0;
    WORD type3 = 0;
    GetStringTypeW(CT_CTYPE1, &c, 1, &type1);
    GetStringTypeW(CT_CTYPE3, &c, 1, &type3);
    return (type1 & (C1_ALPHA | C1_DIGIT)) != 0 || (Code >= 0x300 && (type3 & C3_NONSPACING));
}

// The menu commands must not be 0: TrackPopupMenu returns 0 when the menu is closed without a
// choice.
constexpr UINT_PTR CommandCopy = 1;
constexpr UINT_PTR CommandSelectAll = 2;

} // namespace

// ---- Window class ----------------------------------------------------------------------------

const wchar_t* LogWindowClass() {
    // Without CS_DBLCLKS Windows sends a second WM_LBUTTONDOWN in place of WM_LBUTTONDBLCLK, and
    // selecting a word would never start.
    return RegisterWindowClass(L"TolvaneLog", &TLogWindow::Proc, CS_DBLCLKS);
}

// Gives the object behind a window, or null for a window of another class. The user data is cast
// only after the class's window procedure has matched, since other classes may keep anything
// there. The result is also null before WM_NCCREATE and after WM_NCDESTROY has cleared the
// pointer.
TLogWindow* TLogWindow::Of(HWND Handle) {
    if (!Handle ||
        GetClassLongPtrW(Handle, GCLP_WNDPROC) != reinterpret_cast<ULONG_PTR>(&TLogWindow::Proc))
        return nullptr;
    return reinterpret_cast<TLogWindow*>(GetWindowLongPtrW(Handle, GWLP_USERDATA));
}

// Ties the object's life to the window's: created at WM_NCCREATE, deleted at WM_NCDESTROY. The
// window owns it through the raw pointer in its user data. Messages that arrive before or after
// that span find a null pointer and get the default handling.
LRESULT CALLBACK TLogWindow::Proc(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam) {
    if (Message == WM_NCCREATE) {
        auto log = std::make_unique<TLogWindow>(Handle, TKey());
        SetWindowLongPtrW(Handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(log.release()));
    }
    auto* const log = reinterpret_cast<TLogWindow*>(GetWindowLongPtrW(Handle, GWLP_USERDATA));
    if (!log)
        return DefWindowProcW(Handle, Message, WParam, LParam);
    if (Message == WM_NCDESTROY) {
        // Cleared before the object goes, so that a message sent during the default handling no
        // longer reaches it.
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
    measurer_.Dc = CreateCompatibleDC(nullptr);
    originalFont_ = GetCurrentObject(measurer_.Dc, OBJ_FONT);
    if (GetACP() != CP_UTF8)
        core_.SetDecoder(std::make_unique<TAnsiDecoder>());
    SetFont(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
}

TLogWindow::~TLogWindow() {
    SelectObject(measurer_.Dc, originalFont_);
    DeleteDC(measurer_.Dc);
}

// ---- Measuring -------------------------------------------------------------------------------

double TLogWindow::TMeasurer::Advance(std::u16string_view Run) {
    const auto* const text = reinterpret_cast<const wchar_t*>(Run.data());
    // A single UTF-16 unit is measured by its advance; longer runs, such as a surrogate pair, go
    // to the text extent below, as does a unit for which both width calls fail.
    if (Run.size() == 1) {
        // TrueType fonts: the advance is the glyph's three parts; bitmap fonts have no ABC
        // widths but a plain width.
        ABC abc = {};
        // The middle part is unsigned while the outer two may be negative, hence the cast: -1 + 8
        // + -1 gives 6 in signed arithmetic.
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

// The system's table takes single UTF-16 units, so codes from U+10000 up use the base class's
// answer, as does a failed lookup.
bool TLogWindow::TMeasurer::IsMark(char32_t Code) {
    if (Code >= 0x10000)
        return TLogMeasurer::IsMark(Code);
    const wchar_t c = static_cast<wchar_t>(Code);
    WORD type = 0;
    return GetStringTypeW(CT_CTYPE3, &c, 1, &type) ? (type & C3_NONSPACING) != 0
                                                   : TLogMeasurer::IsMark(Code);
}

void TLogWindow::SetFont(HFONT Font) {
    font_ = Font;
    SelectObject(measurer_.Dc, Font);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(measurer_.Dc, &metrics);
    lineHeight_ = std::max(1, int(metrics.tmHeight + metrics.tmExternalLeading));
    core_.MetricsChanged();
    bar_ = {};
}

// ---- Text ------------------------------------------------------------------------------------

void TLogWindow::AppendBytes(std::string_view Bytes) {
    const TLogCore::Pos before = core_.Length();
    core_.AppendBytes(Bytes);
    if (core_.Length() != before)
        Appended();
}

void TLogWindow::AppendText(std::u16string_view Text) {
    if (Text.empty())
        return;
    core_.AppendText(Text);
    Appended();
}

// A hidden log only stores; it wraps once it is shown (or asked). A shown one wraps at once
// and is painted at once when the last paint is a while ago, otherwise when the interval is
// up: so a flood of data repaints at a steady rate, and the last chunk always shows. (Leaving
// it to Windows, which paints whenever the queue is empty, would paint every chunk: between
// two chunks the queue always waits for the port's event thread.)
void TLogWindow::Appended() {
    if (!IsWindowVisible(handle_))
        return;
    EnsureWrapped();
    const auto since = std::chrono::steady_clock::now() - lastPaint_;
    if (since >= PaintInterval)
        InvalidateRect(handle_, nullptr, FALSE);
    else if (!paintTimer_) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(PaintInterval - since);
        paintTimer_ = SetTimer(handle_, PaintTimerId, UINT(wait.count()), nullptr) != 0;
    }
}

void TLogWindow::SelectAll() {
    core_.SelectAll();
    InvalidateRect(handle_, nullptr, FALSE);
}

void TLogWindow::Copy() const {
    if (!core_.HasSelection())
        return;
    const std::u16string text = core_.SelectedText();
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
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
    if (!SetClipboardData(CF_UNICODETEXT, memory))
        GlobalFree(memory);
    CloseClipboard();
}

// ---- Wrapping and scrolling ------------------------------------------------------------------

int TLogWindow::WrapWidth() const {
    return std::max(1, int(client_.cx) - 2 * TextMargin);
}

int TLogWindow::LineCount() const noexcept {
    return int(std::min<TLogCore::Pos>(core_.LineCount(), INT_MAX));
}

int TLogWindow::VisualLineCount() {
    EnsureWrapped();
    return LineCount();
}

int TLogWindow::VisibleLines() const {
    return std::max(1, (int(client_.cy) - TextMargin) / lineHeight_);
}

int TLogWindow::MaxTop() const {
    return std::max(0, LineCount() - VisibleLines());
}

// Brings the wrap up to the end of the text, re-wrapping first when the width or the font
// changed. The view stays at the end when it was there; otherwise a re-wrap keeps the first
// visible character at the top.
void TLogWindow::EnsureWrapped() {
    const bool follow = AtEnd();
    const TLogCore::Pos top = top_ < core_.LineCount() ? core_.LineBegin(top_) : 0;
    core_.SetWrapWidth(WrapWidth());
    const bool rewrapped = core_.Wrap();
    if (follow)
        top_ = MaxTop();
    else if (rewrapped)
        top_ = int(std::min<TLogCore::Pos>(core_.LineOf(top), INT_MAX));
    top_ = std::clamp(top_, 0, MaxTop());
    UpdateScrollBars();
}

void TLogWindow::ScrollTo(int Line) {
    const int top = std::clamp(Line, 0, MaxTop());
    if (top == top_)
        return;
    top_ = top;
    UpdateScrollBars();
    InvalidateRect(handle_, nullptr, FALSE);
}

void TLogWindow::UpdateScrollBars() {
    const int lines = LineCount();
    const int page = VisibleLines();
    if (bar_.Lines == lines && bar_.Page == page && bar_.Top == top_)
        return;
    const bool first = bar_.Lines < 0;
    SCROLLINFO info = {};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    info.nMin = 0;
    info.nMax = lines - 1;
    info.nPage = static_cast<UINT>(page);
    info.nPos = top_;
    SetScrollInfo(handle_, SB_VERT, &info, FALSE);
    bar_.Lines = lines;
    bar_.Page = page;
    bar_.Top = top_;
    if (first) {
        // Nothing to scroll sideways while lines wrap; the bar is there, disabled.
        SCROLLINFO none = {};
        none.cbSize = sizeof none;
        none.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
        SetScrollInfo(handle_, SB_HORZ, &none, FALSE);
    }

    SCROLLBARINFO look = {};
    look.cbSize = sizeof look;
    GetScrollBarInfo(handle_, OBJID_VSCROLL, &look);
    const bool atMinimum = top_ == 0;
    const bool atMaximum = top_ >= MaxTop();
    // At either end the thumb sits at that end; over millions of lines the rounding would
    // otherwise move it back and forth by a pixel.
    const LONG thumbTop = atMinimum || atMaximum ? 0 : look.xyThumbTop;
    const LONG thumbBottom = look.xyThumbBottom - look.xyThumbTop;
    if (first || thumbTop != bar_.ThumbTop || thumbBottom != bar_.ThumbBottom ||
        atMinimum != bar_.AtMinimum || atMaximum != bar_.AtMaximum) {
        bar_.ThumbTop = thumbTop;
        bar_.ThumbBottom = thumbBottom;
        bar_.AtMinimum = atMinimum;
        bar_.AtMaximum = atMaximum;
        // Redrawn with the text, which always follows a change of the bar, so that a flood
        // redraws the bar no more often than the text.
        bar_.Redraw = true;
    }
}

// The frame and its bars, drawn at once; invalidating the frame (RedrawWindow with RDW_FRAME)
// would repaint the text as well, under Wine even when given the bar's rectangle alone.
void TLogWindow::RedrawBar() {
    if (!bar_.Redraw)
        return;
    bar_.Redraw = false;
    SendMessageW(handle_, WM_NCPAINT, 1, 0); // 1: the whole window
}

// ---- Painting --------------------------------------------------------------------------------

void TLogWindow::Advances(const std::u16string& Shown, std::vector<int>& Out) {
    Out.assign(Shown.size(), 0);
    for (std::size_t i = 0; i < Shown.size(); ++i) {
        const char16_t c = Shown[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < Shown.size() && Shown[i + 1] >= 0xDC00 &&
            Shown[i + 1] < 0xE000) {
            const char32_t code =
                0x10000 + ((char32_t(c) - 0xD800) << 10) + (Shown[i + 1] - 0xDC00);
            Out[i] = int(core_.Advance(code));
            ++i;
        } else {
            Out[i] = int(core_.AdvanceOf(c));
        }
    }
}

// Draws one visual line over its own background at the advances the wrapper used.
void TLogWindow::PaintLine(HDC Dc, int Line, int Y, int Width) {
    const TLogCore::Pos begin = core_.LineBegin(Line);
    const TLogCore::Pos end = core_.LineEnd(Line);
    const TLogCore::Pos next = core_.LineNext(Line);
    const TLogCore::Pos selBegin = core_.SelectionBegin();
    const TLogCore::Pos selEnd = core_.SelectionEnd();
    const int from = int(std::clamp(selBegin, begin, end) - begin);
    const int to = int(std::clamp(selEnd, begin, end) - begin);
    // A selected line end shows as a blank the width of a space after the text.
    const bool endSelected = next > end && selBegin <= end && selEnd > end;
    const std::u16string text = core_.ShownLine(Line);
    Advances(text, dx_);
    std::vector<int> x(dx_.size() + 1, TextMargin);
    for (std::size_t i = 0; i < dx_.size(); ++i)
        x[i + 1] = x[i] + dx_[i];

    const RECT band = {0, Y, Width, Y + lineHeight_};
    Fill(Dc, band, Colour(COLOR_WINDOW));
    if (from < to || endSelected) {
        const int space = endSelected ? int(core_.AdvanceOf(u' ')) : 0;
        const RECT selected = {x[std::size_t(from)], Y, x[std::size_t(to)] + space,
                               Y + lineHeight_};
        Fill(Dc, selected, Colour(COLOR_HIGHLIGHT));
    }
    const auto run = [&](int First, int Last, int Role) {
        if (First >= Last)
            return;
        SetTextColor(Dc, Colour(Role));
        ExtTextOutW(Dc, x[std::size_t(First)], Y, ETO_CLIPPED, &band,
                    reinterpret_cast<const wchar_t*>(text.data()) + First, UINT(Last - First),
                    dx_.data() + First);
    };
    SetBkMode(Dc, TRANSPARENT);
    run(0, from, COLOR_WINDOWTEXT);
    run(from, to, COLOR_HIGHLIGHTTEXT);
    run(to, int(text.size()), COLOR_WINDOWTEXT);
    SetBkMode(Dc, OPAQUE);
}

void TLogWindow::Paint(HDC Dc, const RECT& Dirty) {
    RECT client;
    GetClientRect(handle_, &client);
    const HGDIOBJ old = SelectObject(Dc, font_);
    SetTextAlign(Dc, TA_TOP | TA_LEFT);
    const int lines = LineCount();
    const RECT margin = {0, 0, client.right, TextMargin};
    Fill(Dc, margin, Colour(COLOR_WINDOW));
    for (int line = top_, y = TextMargin; y < client.bottom; ++line, y += lineHeight_) {
        const RECT band = {0, y, client.right, y + lineHeight_};
        RECT overlap;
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
    EnsureWrapped();
    const int dy = Point.y - TextMargin;
    const int row = dy < 0 ? -1 - (-dy - 1) / lineHeight_ : dy / lineHeight_;
    const int line = std::clamp(top_ + row, 0, LineCount() - 1);
    const TLogCore::Pos begin = core_.LineBegin(line);
    const std::u16string text = core_.ShownLine(line);
    Advances(text, dx_);
    // The nearest boundary between characters; never between the halves of a pair.
    int x = TextMargin;
    for (std::size_t i = 0; i < text.size();) {
        const bool pair = text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size() &&
                          text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000;
        const std::size_t units = pair ? 2 : 1;
        const int width = dx_[i];
        if (2 * (Point.x - x) <= width)
            return begin + TLogCore::Pos(i);
        x += width;
        i += units;
    }
    return begin + TLogCore::Pos(text.size());
}

void TLogWindow::OnMouse(UINT Message, WPARAM WParam, POINT Point) {
    switch (Message) {
    case WM_LBUTTONDOWN: {
        SetFocus(handle_);
        SetCapture(handle_);
        const TLogCore::Pos pos = HitTest(Point);
        core_.Select((WParam & MK_SHIFT) ? core_.Anchor() : pos, pos);
        selecting_ = true;
        InvalidateRect(handle_, nullptr, FALSE);
        break;
    }
    case WM_LBUTTONDBLCLK:
        SetFocus(handle_);
        core_.SelectWord(HitTest(Point), IsWordChar);
        selecting_ = false;
        InvalidateRect(handle_, nullptr, FALSE);
        break;
    case WM_MOUSEMOVE: {
        if (!selecting_)
            break;
        RECT client;
        GetClientRect(handle_, &client);
        if (Point.y < 0)
            ScrollTo(top_ - 1);
        else if (Point.y >= client.bottom)
            ScrollTo(top_ + 1);
        if (core_.SelectTo(HitTest(Point)))
            InvalidateRect(handle_, nullptr, FALSE);
        break;
    }
    case WM_LBUTTONUP:
        if (selecting_) {
            selecting_ = false;
            ReleaseCapture();
        }
        break;
    default:
        break;
    }
}

void TLogWindow::OnKey(WPARAM Key) {
    const bool control = KeyDown(VK_CONTROL);
    if ((control && Key == 'C') || (control && Key == VK_INSERT)) {
        Copy();
        return;
    }
    if (control && Key == 'A') {
        SelectAll();
        return;
    }
    switch (Key) {
    case VK_UP:
        ScrollTo(top_ - 1);
        break;
    case VK_DOWN:
        ScrollTo(top_ + 1);
        break;
    case VK_PRIOR:
        ScrollTo(top_ - VisibleLines());
        break;
    case VK_NEXT:
        ScrollTo(top_ + VisibleLines());
        break;
    case VK_HOME:
        ScrollTo(0);
        break;
    case VK_END:
        ScrollTo(MaxTop());
        break;
    default:
        // Enter among them: taken, so that it never clicks the window's default button.
        break;
    }
}

void TLogWindow::ContextMenu(POINT Screen) {
    const HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    AppendMenuW(menu, MF_STRING | (core_.HasSelection() ? 0 : MF_GRAYED), CommandCopy,
                L"&Copy\tCtrl+C");
    AppendMenuW(menu, MF_STRING | (core_.IsEmpty() ? MF_GRAYED : 0), CommandSelectAll,
                L"Select &All\tCtrl+A");
    if (Screen.x == -1 && Screen.y == -1) {
        // From the keyboard: at the log's top left corner.
        Screen = {TextMargin, TextMargin};
        ClientToScreen(handle_, &Screen);
    }
    const auto command = static_cast<UINT_PTR>(TrackPopupMenu(
        menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, Screen.x, Screen.y, 0, handle_, nullptr));
    DestroyMenu(menu);
    if (command == CommandCopy)
        Copy();
    else if (command == CommandSelectAll)
        SelectAll();
}

LRESULT TLogWindow::Handle(UINT Message, WPARAM WParam, LPARAM LParam) {
    const POINT point = {static_cast<short>(LOWORD(LParam)), static_cast<short>(HIWORD(LParam))};
    switch (Message) {
    case WM_SETFONT:
        SetFont(WParam ? reinterpret_cast<HFONT>(WParam)
                       : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
        if (LOWORD(LParam))
            InvalidateRect(handle_, nullptr, FALSE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(font_);
    case WM_SIZE:
        client_ = {LOWORD(LParam), HIWORD(LParam)};
        // The re-wrap waits for the next paint, append or query, so that a window being
        // dragged larger re-wraps once per frame rather than once per step.
        core_.SetWrapWidth(WrapWidth());
        InvalidateRect(handle_, nullptr, FALSE);
        return 0;
    case WM_SHOWWINDOW:
        if (WParam)
            EnsureWrapped();
        break;
    case WM_ERASEBKGND:
        return 1; // the paint covers every pixel itself
    case WM_PRINTCLIENT: {
        EnsureWrapped();
        RECT client;
        GetClientRect(handle_, &client);
        Paint(reinterpret_cast<HDC>(WParam), client);
        return 0;
    }
    case WM_TIMER:
        if (WParam != PaintTimerId)
            break;
        KillTimer(handle_, PaintTimerId);
        paintTimer_ = false;
        InvalidateRect(handle_, nullptr, FALSE);
        return 0;
    case WM_PAINT: {
        EnsureWrapped();
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(handle_, &ps);
        lastPaint_ = std::chrono::steady_clock::now();
        if (paintTimer_ && KillTimer(handle_, PaintTimerId))
            paintTimer_ = false;
        Paint(dc, ps.rcPaint);
        EndPaint(handle_, &ps);
        RedrawBar();
        return 0;
    }
    case WM_VSCROLL: {
        switch (LOWORD(WParam)) {
        case SB_LINEUP:
            ScrollTo(top_ - 1);
            break;
        case SB_LINEDOWN:
            ScrollTo(top_ + 1);
            break;
        case SB_PAGEUP:
            ScrollTo(top_ - VisibleLines());
            break;
        case SB_PAGEDOWN:
            ScrollTo(top_ + VisibleLines());
            break;
        case SB_TOP:
            ScrollTo(0);
            break;
        case SB_BOTTOM:
            ScrollTo(MaxTop());
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
            // The 32-bit position: the message's own is cut to 16 bits.
            SCROLLINFO info = {};
            info.cbSize = sizeof info;
            info.fMask = SIF_TRACKPOS;
            GetScrollInfo(handle_, SB_VERT, &info);
            ScrollTo(info.nTrackPos);
            break;
        }
        default:
            break;
        }
        return 0;
    }
    case WM_HSCROLL:
        return 0; // nothing to scroll sideways while lines wrap
    case WM_MOUSEWHEEL: {
        UINT lines = 3;
        SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
        const int notches = GET_WHEEL_DELTA_WPARAM(WParam) / WHEEL_DELTA;
        ScrollTo(lines == WHEEL_PAGESCROLL ? top_ - notches * VisibleLines()
                                           : top_ - notches * int(lines));
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        OnMouse(Message, WParam, point);
        return 0;
    case WM_CAPTURECHANGED:
        selecting_ = false;
        return 0;
    case WM_CONTEXTMENU:
        ContextMenu(point);
        return 0;
    case WM_SETCURSOR:
        if (LOWORD(LParam) == HTCLIENT) {
            SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_IBEAM)));
            return TRUE;
        }
        break;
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
        return LRESULT(std::min<TLogCore::Pos>(core_.Length(), INT_MAX));
    case WM_GETTEXT: {
        if (WParam == 0 || !LParam)
            return 0;
        const auto count = std::min<TLogCore::Pos>(core_.Length(), TLogCore::Pos(WParam) - 1);
        const std::u16string text = core_.Slice(0, count);
        auto* const to = reinterpret_cast<wchar_t*>(LParam);
        std::copy(text.begin(), text.end(), to);
        to[count] = L'\0';
        return LRESULT(count);
    }
    case EM_GETLINECOUNT:
        return VisualLineCount();
    case WM_SYSCOLORCHANGE:
        InvalidateRect(handle_, nullptr, FALSE);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(handle_, Message, WParam, LParam);
}

} // namespace vcl
