// The receive log's window on GDI: text and the edit-like queries, wrap at its width, both
// scroll bars, keys and scroll messages, mouse selection, copy, focus and painting. Needs a
// display (under Wine: Xvfb).
#include "platform/os/windows_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "platform/vcl/gui/log/logview_win32.h"

namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using vcl::TLogWindow;

LRESULT CALLBACK HostProc(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam) {
    return DefWindowProcW(Handle, Message, WParam, LParam);
}

void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

std::wstring TextOf(HWND Handle) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(Handle)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(Handle, text.data(), int(text.size()))));
    return text;
}

std::wstring Clipboard() {
    std::wstring text;
    if (!OpenClipboard(nullptr))
        return text;
    if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = p;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

void SetClipboard(const std::wstring& Text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    const std::size_t bytes = (Text.size() + 1) * sizeof(wchar_t);
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    std::memcpy(GlobalLock(memory), Text.c_str(), bytes);
    GlobalUnlock(memory);
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
}

// A shown log in a window of its own, active so that it can take the focus.
class LogWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const wchar_t* const host = vcl::RegisterWindowClass(L"TolvaneLogTestHost", HostProc);
        host_ = CreateWindowExW(0, host, L"Log", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 600, 400,
                                nullptr, nullptr, vcl::Instance(), nullptr);
        ASSERT_NE(host_, nullptr);
        log_ = CreateWindowExW(WS_EX_CLIENTEDGE, vcl::LogWindowClass(), L"",
                               WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP, 0, 0,
                               400, 300, host_, nullptr, vcl::Instance(), nullptr);
        ASSERT_NE(log_, nullptr);
        view_ = TLogWindow::Of(log_);
        ASSERT_NE(view_, nullptr);
        SetForegroundWindow(host_);
        SetActiveWindow(host_);
        Pump();
    }
    void TearDown() override {
        if (host_)
            DestroyWindow(host_);
        Pump();
    }

    // Width in pixels of Text in the log's font.
    int Extent(const std::wstring& Text) const {
        const HDC dc = GetDC(log_);
        const HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(log_, WM_GETFONT, 0, 0)));
        SIZE size = {};
        GetTextExtentPoint32W(dc, Text.c_str(), int(Text.size()), &size);
        SelectObject(dc, old);
        ReleaseDC(log_, dc);
        return size.cx;
    }
    // Sized so that exactly Columns x's fit a line.
    void SetColumns(int Columns) {
        const int wanted = int(std::ceil((Columns + 0.5) * Extent(L"x")));
        RECT outer;
        GetWindowRect(log_, &outer);
        const int frame =
            (outer.right - outer.left) - (view_->WrapWidth() + 2 * TLogWindow::TextMargin);
        SetWindowPos(log_, nullptr, 0, 0, wanted + 2 * TLogWindow::TextMargin + frame,
                     outer.bottom - outer.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        ASSERT_EQ(view_->WrapWidth(), wanted);
    }
    // Just right of the boundary before character Column of Line's text, on visual Row.
    LPARAM At(int Row, const std::wstring& Line, int Column) const {
        const int x = TLogWindow::TextMargin + Extent(Line.substr(0, std::size_t(Column))) + 1;
        const int y = TLogWindow::TextMargin + Row * view_->LineHeight() + view_->LineHeight() / 2;
        return MAKELPARAM(x, y);
    }
    void Key(WPARAM Key, bool Control = false) {
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        keys[VK_CONTROL] = Control ? 0x80 : 0;
        SetKeyboardState(keys);
        SendMessageW(log_, WM_KEYDOWN, Key, 0);
        keys[VK_CONTROL] = 0;
        SetKeyboardState(keys);
    }
    void Drag(LPARAM From, LPARAM To) {
        SendMessageW(log_, WM_LBUTTONDOWN, MK_LBUTTON, From);
        SendMessageW(log_, WM_MOUSEMOVE, MK_LBUTTON, To);
        SendMessageW(log_, WM_LBUTTONUP, 0, To);
    }
    std::wstring Selected() const {
        const std::u16string s = view_->Core().SelectedText();
        return std::wstring(s.begin(), s.end());
    }
    SCROLLINFO Bar(int Which) const {
        SCROLLINFO info = {};
        info.cbSize = sizeof info;
        info.fMask = SIF_ALL;
        GetScrollInfo(log_, Which, &info);
        return info;
    }

    HWND host_ = nullptr;
    HWND log_ = nullptr;
    TLogWindow* view_ = nullptr;
};

TEST_F(LogWindow, AppendsAndAnswersAsAnEditWould) {
    EXPECT_EQ(TextOf(log_), L"");
    EXPECT_EQ(SendMessageW(log_, EM_GETLINECOUNT, 0, 0), 1);
    view_->AppendBytes("Relay 1 on\r\n");
    view_->AppendBytes("a\0b\rc"s);
    EXPECT_EQ(TextOf(log_), L"Relay 1 on\r\na\u2400b\rc");
    EXPECT_EQ(GetWindowTextLengthW(log_), 17);
    EXPECT_EQ(SendMessageW(log_, EM_GETLINECOUNT, 0, 0), 3);
    // The text only grows: setting it adds nothing and replaces nothing.
    SetWindowTextW(log_, L"other");
    EXPECT_EQ(TextOf(log_), L"Relay 1 on\r\na\u2400b\rc");

    // A buffer too small for the whole text gets its start.
    wchar_t start[6] = {};
    EXPECT_EQ(SendMessageW(log_, WM_GETTEXT, 6, reinterpret_cast<LPARAM>(start)), 5);
    EXPECT_STREQ(start, L"Relay");
}

// What a screen reader asks an edit control, answered from the log: its lines, the selection
// and where characters are drawn, a tab reaching its stop.
TEST_F(LogWindow, AnswersTheQueriesOfAMultiLineEdit) {
    view_->AppendBytes("Relay 1 on\r\nab\tcd\r\n");
    struct Case {
        UINT Message;
        WPARAM Argument;
        LRESULT Expected;
    };
    const Case cases[] = {
        {EM_LINEFROMCHAR, 0, 0},        {EM_LINEFROMCHAR, 11, 0}, {EM_LINEFROMCHAR, 12, 1},
        {EM_LINEFROMCHAR, 16, 1},       {EM_LINEFROMCHAR, 19, 2}, {EM_LINEINDEX, 0, 0},
        {EM_LINEINDEX, 1, 12},          {EM_LINEINDEX, 2, 19},    {EM_LINEINDEX, 3, -1},
        {EM_LINELENGTH, 3, 10},         {EM_LINELENGTH, 13, 5},   {EM_LINELENGTH, 19, 0},
        {EM_GETFIRSTVISIBLELINE, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SendMessageW(log_, c.Message, c.Argument, 0), c.Expected)
            << "message " << std::hex << c.Message << std::dec << " with " << c.Argument;

    wchar_t line[16] = {};
    line[0] = 15; // room, in characters
    ASSERT_EQ(SendMessageW(log_, EM_GETLINE, 1, reinterpret_cast<LPARAM>(line)), 5);
    EXPECT_EQ(std::wstring(line, 5), L"ab\tcd");

    SendMessageW(log_, EM_SETSEL, 12, 14);
    EXPECT_EQ(Selected(), L"ab");
    DWORD begin = 0, end = 0;
    EXPECT_EQ(SendMessageW(log_, EM_GETSEL, reinterpret_cast<WPARAM>(&begin),
                           reinterpret_cast<LPARAM>(&end)),
              MAKELRESULT(12, 14));
    EXPECT_EQ(begin, 12u);
    EXPECT_EQ(end, 14u);
    SendMessageW(log_, EM_SETSEL, WPARAM(-1), 0);
    EXPECT_EQ(Selected(), L"");
    SendMessageW(log_, EM_SETSEL, 0, LPARAM(-1));
    EXPECT_EQ(Selected(), L"Relay 1 on\r\nab\tcd\r\n");

    // The second line at the left margin, one line down; after the tab, 8 average widths on.
    TEXTMETRICW metrics = {};
    const HDC dc = GetDC(log_);
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(log_, WM_GETFONT, 0, 0)));
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(log_, dc);
    const LRESULT a = SendMessageW(log_, EM_POSFROMCHAR, 12, 0);
    EXPECT_EQ(short(LOWORD(a)), TLogWindow::TextMargin);
    EXPECT_EQ(short(HIWORD(a)), TLogWindow::TextMargin + view_->LineHeight());
    const LRESULT c = SendMessageW(log_, EM_POSFROMCHAR, 15, 0);
    EXPECT_EQ(short(LOWORD(c)), TLogWindow::TextMargin + 8 * metrics.tmAveCharWidth);
    EXPECT_EQ(SendMessageW(log_, EM_CHARFROMPOS, 0, MAKELPARAM(LOWORD(c) + 1, HIWORD(c) + 1)),
              MAKELRESULT(15, 1));
    EXPECT_EQ(SendMessageW(log_, EM_POSFROMCHAR, 100, 0), -1);
}

TEST_F(LogWindow, WrapsAtItsWidthAndRewrapsWhenResized) {
    SetColumns(10);
    view_->AppendBytes(std::string(100, 'x'));
    EXPECT_EQ(view_->VisualLineCount(), 10);
    SetColumns(20);
    EXPECT_EQ(view_->VisualLineCount(), 5);
    view_->AppendBytes("xxxx yyyy zzzz");
    EXPECT_EQ(view_->VisualLineCount(), 6);
}

TEST_F(LogWindow, BothBarsShownAndTheVerticalOneFollowsTheEndOnlyFromTheEnd) {
    for (int i = 0; i < 100; ++i)
        view_->AppendBytes("line " + std::to_string(i) + "\r\n");
    const int lines = view_->VisualLineCount();
    ASSERT_EQ(lines, 101);
    SCROLLINFO vertical = Bar(SB_VERT);
    EXPECT_EQ(vertical.nMax, lines - 1);
    ASSERT_GT(int(vertical.nPage), 1);
    EXPECT_EQ(vertical.nPos, lines - int(vertical.nPage));
    EXPECT_EQ(view_->TopLine(), vertical.nPos);
    // With word wrap there is nothing to scroll sideways; the bar is there all the same.
    const SCROLLINFO horizontal = Bar(SB_HORZ);
    EXPECT_EQ(horizontal.nMax, 0);
    SCROLLBARINFO bars = {};
    bars.cbSize = sizeof bars;
    ASSERT_TRUE(GetScrollBarInfo(log_, OBJID_HSCROLL, &bars));
    EXPECT_EQ(bars.rgstate[0] & STATE_SYSTEM_INVISIBLE, 0u);
    ASSERT_TRUE(GetScrollBarInfo(log_, OBJID_VSCROLL, &bars));
    EXPECT_EQ(bars.rgstate[0] & STATE_SYSTEM_INVISIBLE, 0u);

    SendMessageW(log_, WM_VSCROLL, SB_TOP, 0);
    view_->AppendBytes("more\r\n");
    EXPECT_EQ(view_->TopLine(), 0);
    EXPECT_EQ(Bar(SB_VERT).nPos, 0);
    SendMessageW(log_, WM_VSCROLL, SB_BOTTOM, 0);
    view_->AppendBytes("and more\r\n");
    vertical = Bar(SB_VERT);
    EXPECT_EQ(vertical.nPos, vertical.nMax + 1 - int(vertical.nPage));
    EXPECT_EQ(view_->TopLine(), vertical.nPos);
}

// The keys move the caret, the view following it (a page key moves both a page); the bar's
// requests move the top line alone; Shift selects.
TEST_F(LogWindow, KeysMoveTheCaretAndScrollMessagesTheTopLine) {
    for (int i = 0; i < 100; ++i)
        view_->AppendBytes("line\r\n");
    const int page = int(Bar(SB_VERT).nPage);
    const int last = view_->VisualLineCount() - page;
    const int end = view_->VisualLineCount() - 1; // the empty line after the last CR LF
    struct Step {
        UINT Message;
        WPARAM Code;
        bool Control;
        int Top;
        int CaretLine;
    };
    const Step steps[] = {
        {WM_KEYDOWN, VK_HOME, true, 0, 0},
        {WM_KEYDOWN, VK_DOWN, false, 0, 1},
        {WM_KEYDOWN, VK_NEXT, false, page, 1 + page},
        {WM_KEYDOWN, VK_PRIOR, false, 0, 1},
        {WM_KEYDOWN, VK_UP, false, 0, 0},
        {WM_KEYDOWN, VK_UP, false, 0, 0},
        {WM_KEYDOWN, VK_END, true, last, end},
        {WM_VSCROLL, SB_TOP, false, 0, end},
        {WM_VSCROLL, SB_LINEDOWN, false, 1, end},
        {WM_VSCROLL, SB_PAGEDOWN, false, 1 + page, end},
        {WM_VSCROLL, SB_PAGEUP, false, 1, end},
        {WM_VSCROLL, SB_LINEUP, false, 0, end},
        {WM_VSCROLL, SB_BOTTOM, false, last, end},
        {WM_KEYDOWN, VK_DOWN, false, last, end},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.Message) + " " + std::to_string(s.Code));
        if (s.Message == WM_KEYDOWN)
            Key(s.Code, s.Control);
        else
            SendMessageW(log_, s.Message, s.Code, 0);
        EXPECT_EQ(view_->TopLine(), s.Top);
        EXPECT_EQ(Bar(SB_VERT).nPos, s.Top);
        EXPECT_EQ(view_->Core().LineOf(view_->Core().Cursor()), s.CaretLine);
    }
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_SHIFT] = 0x80;
    SetKeyboardState(keys);
    SendMessageW(log_, WM_KEYDOWN, VK_UP, 0);
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    EXPECT_EQ(Selected(), L"line\r\n");
}

// While the log has the focus the system caret stands where the view has it, so a screen
// reader follows it; it goes with the focus.
TEST_F(LogWindow, TheSystemCaretFollowsTheLogsCaret) {
    view_->AppendBytes("ab\r\ncd\r\n");
    SetFocus(log_);
    ASSERT_EQ(GetFocus(), log_);
    Key(VK_DOWN);
    Key(VK_RIGHT);
    ASSERT_EQ(view_->Core().Cursor(), 5); // before the d
    // Where the d is drawn.
    const LRESULT at = SendMessageW(log_, EM_POSFROMCHAR, 5, 0);
    POINT caret{-1, -1};
    ASSERT_TRUE(GetCaretPos(&caret));
    EXPECT_EQ(caret.x, short(LOWORD(at)));
    EXPECT_EQ(caret.y, short(HIWORD(at)));
    EXPECT_EQ(caret.y, TLogWindow::TextMargin + view_->LineHeight());
    SetFocus(nullptr);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetGUIThreadInfo(GetCurrentThreadId(), &info));
    EXPECT_NE(info.hwndCaret, log_);
}

TEST_F(LogWindow, DragSelectsAndControlCCopies) {
    view_->AppendBytes("hello world\r\nsecond line\r\n");
    Drag(At(0, L"hello world", 3), At(1, L"second line", 6));
    EXPECT_EQ(Selected(), L"lo world\r\nsecond");
    EXPECT_EQ(GetFocus(), log_);

    SetClipboard(L"before");
    Key('C', true);
    EXPECT_EQ(Clipboard(), L"lo world\r\nsecond");

    // Shift-click moves the end of the selection, keeping where it began.
    SendMessageW(log_, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, At(0, L"hello world", 5));
    SendMessageW(log_, WM_LBUTTONUP, MK_SHIFT, At(0, L"hello world", 5));
    EXPECT_EQ(Selected(), L"lo");

    // Backwards from below the text to beyond the end of a line.
    Drag(At(5, L"", 0), MAKELPARAM(1000, TLogWindow::TextMargin + view_->LineHeight() * 3 / 2));
    EXPECT_EQ(Selected(), L"\r\n");
}

TEST_F(LogWindow, DoubleClickSelectsAWordAndControlASelectsAll) {
    view_->AppendBytes("relay 3 on\r\nstate=\0ok"s);
    SendMessageW(log_, WM_LBUTTONDBLCLK, MK_LBUTTON, At(0, L"relay 3 on", 2));
    SendMessageW(log_, WM_LBUTTONUP, 0, At(0, L"relay 3 on", 2));
    EXPECT_EQ(Selected(), L"relay");

    Key('A', true);
    Key('C', true);
    EXPECT_EQ(Clipboard(), L"relay 3 on\r\nstate=\u2400ok");
    // WM_COPY does what Ctrl+C does.
    SetClipboard(L"before");
    SendMessageW(log_, WM_COPY, 0, 0);
    EXPECT_EQ(Clipboard(), L"relay 3 on\r\nstate=\u2400ok");
}

TEST_F(LogWindow, ClickWithoutDragSelectsNothingAndCopyKeepsTheClipboard) {
    view_->AppendBytes("abc");
    SetClipboard(L"before");
    Drag(At(0, L"abc", 1), At(0, L"abc", 1));
    EXPECT_FALSE(view_->Core().HasSelection());
    Key('C', true);
    EXPECT_EQ(Clipboard(), L"before");
}

TEST_F(LogWindow, TakesEveryKeyEnterToo) {
    MSG enter = {};
    enter.hwnd = log_;
    enter.message = WM_KEYDOWN;
    enter.wParam = VK_RETURN;
    const LRESULT code =
        SendMessageW(log_, WM_GETDLGCODE, VK_RETURN, reinterpret_cast<LPARAM>(&enter));
    EXPECT_TRUE(code & DLGC_WANTALLKEYS);
    EXPECT_TRUE(code & DLGC_WANTARROWS);
    view_->AppendBytes("abc");
    SendMessageW(log_, WM_KEYDOWN, VK_RETURN, 0);
    SendMessageW(log_, WM_CHAR, L'\r', 0);
    SendMessageW(log_, WM_CHAR, L'x', 0);
    EXPECT_EQ(TextOf(log_), L"abc") << "the log is read-only";
}

// Pixels of the client area that are clearly not the background.
int InkPixels(HWND Log) {
    RECT client;
    GetClientRect(Log, &client);
    const HDC screen = GetDC(Log);
    const HDC dc = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    const HGDIOBJ old = SelectObject(dc, bitmap);
    SendMessageW(Log, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    const COLORREF base = GetSysColor(COLOR_WINDOW);
    const auto grey = [](COLORREF C) { return (GetRValue(C) + GetGValue(C) + GetBValue(C)) / 3; };
    int ink = 0;
    for (int y = 0; y < client.bottom; ++y)
        for (int x = 0; x < client.right; ++x)
            ink += std::abs(grey(GetPixel(dc, x, y)) - grey(base)) > 64;
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(Log, screen);
    return ink;
}

TEST_F(LogWindow, PaintsTextAndTheSelection) {
    EXPECT_EQ(InkPixels(log_), 0);
    view_->AppendBytes("Relay 1 on");
    const int plain = InkPixels(log_);
    EXPECT_GT(plain, 0);
    view_->SelectAll();
    EXPECT_GT(InkPixels(log_), plain) << "the selection's background";
}

// Counts the paints of a window that have some of its client area to draw (a redraw of the
// scroll bar alone comes as a paint too), passing everything on.
WNDPROC countedProc = nullptr;
int paints = 0;
LRESULT CALLBACK CountingProc(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam) {
    if (Message == WM_PAINT) {
        RECT update, client;
        GetUpdateRect(Handle, &update, FALSE);
        GetClientRect(Handle, &client);
        paints += IntersectRect(&update, &update, &client) != 0;
    }
    return CallWindowProcW(countedProc, Handle, Message, WParam, LParam);
}

// A host that appends a chunk to appendTo, on its own thread, when sent WM_APP.
TLogWindow* appendTo = nullptr;
LRESULT CALLBACK AppendingHostProc(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam) {
    if (Message != WM_APP)
        return DefWindowProcW(Handle, Message, WParam, LParam);
    appendTo->AppendBytes("0123456789abcdef\r\n");
    return 0;
}

// Runs the message loop as the program's own loop runs it, blocking while idle, until Done or
// ten seconds have passed.
template <class F> bool RunUntil(F Done) {
    const ULONGLONG end = GetTickCount64() + 10000;
    const UINT_PTR tick = SetTimer(nullptr, 0, 5, nullptr); // wakes the loop to look at Done
    MSG m;
    while (!Done() && GetTickCount64() < end && GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    KillTimer(nullptr, tick);
    return Done();
}

// Chunks handed over by another thread that waits until each is appended, as the port's event
// thread hands over what it receives: between two chunks the queue is always empty. That
// alone must not paint every chunk, yet the last chunk must show without another append.
TEST_F(LogWindow, ChunksInQuickSuccessionPaintAtASteadyRateAndTheLastShows) {
    countedProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(log_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingProc)));
    paints = 0;
    InvalidateRect(log_, nullptr, FALSE);
    ASSERT_TRUE(RunUntil([] { return paints > 0; }));
    const auto start = std::chrono::steady_clock::now();
    const int before = paints;
    constexpr int Chunks = 400;
    appendTo = view_;
    SetWindowLongPtrW(host_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AppendingHostProc));
    std::atomic<bool> done = false;
    std::thread port([&] {
        for (int i = 0; i < Chunks; ++i)
            SendMessageW(host_, WM_APP, 0, 0);
        done = true;
    });
    const bool finished = RunUntil([&] { return done.load(); });
    port.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(view_->VisualLineCount(), Chunks + 1);
    // One paint per 20 ms interval at most, and one at either end.
    EXPECT_LE(paints - before, (std::chrono::steady_clock::now() - start) / 20ms + 2);

    // Right after a paint, an append waits for the interval and is then painted.
    const int afterFlood = paints;
    view_->AppendBytes("x");
    ASSERT_TRUE(RunUntil([&] { return paints > afterFlood; }));
    const int painted = paints;
    view_->AppendBytes("last");
    EXPECT_TRUE(RunUntil([&] { return paints > painted; }));
}

} // namespace
