// Read-only receive log on GDI: a window class of its own that draws the toolkit-free core
// (logcore.h), which keeps the text, its wrap and the selection. Only visible lines are drawn;
// both scroll bars are always there (with word wrap the horizontal one has nothing to scroll).
// It takes the focus, selects with the mouse, copies with Ctrl+C, selects all with Ctrl+A,
// scrolls with the keys and keeps Enter, so Enter in the log never clicks a default button.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/gui/win32native.h"
#include "platform/vcl/logcore.h"

namespace vcl {

// The log's window class, registered on first use. A window of it answers WM_GETTEXT and
// WM_GETTEXTLENGTH with the log's text and EM_GETLINECOUNT with its visual lines, as an edit
// control would.
const wchar_t* LogWindowClass();

class TLogWindow {
public:
    // The log behind a window of LogWindowClass(), or null for any other window.
    static TLogWindow* Of(HWND Handle);

    // Decodes received bytes in the ANSI code page and appends them (see TLogCore::AppendBytes).
    void AppendBytes(std::string_view Bytes);
    // Appends text that is already decoded.
    void AppendText(std::u16string_view Text);

    const TLogCore& Core() const noexcept { return core_; }
    // Number of lines on screen after wrapping at the current width (at least 1).
    int VisualLineCount();
    // The first line on screen: the vertical bar's position.
    int TopLine() const noexcept { return top_; }
    // Width in pixels the text wraps at.
    int WrapWidth() const;
    // Height of a line in pixels.
    int LineHeight() const noexcept { return lineHeight_; }

    void SelectAll();
    // Puts the selection on the clipboard as text; does nothing without a selection.
    void Copy() const;

    // Pixels between the client area's edge and the text.
    static constexpr int TextMargin = 2;

private:
    // Only the window procedure makes one, when its window is created.
    struct TKey {
        explicit TKey() = default;
    };

public:
    TLogWindow(HWND Handle, TKey);
    ~TLogWindow();
    TLogWindow(const TLogWindow&) = delete;
    TLogWindow& operator=(const TLogWindow&) = delete;

private:
    friend const wchar_t* LogWindowClass();
    static LRESULT CALLBACK Proc(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam);
    LRESULT Handle(UINT Message, WPARAM WParam, LPARAM LParam);

    // Widths from the font selected into a memory DC of the log's own.
    class TMeasurer final : public TLogMeasurer {
    public:
        HDC Dc = nullptr;
        double Advance(std::u16string_view Run) override;
        bool IsMark(char32_t Code) override;
    };

    void SetFont(HFONT Font);
    void Appended();
    void EnsureWrapped();
    int LineCount() const noexcept;
    int VisibleLines() const;
    int MaxTop() const;
    bool AtEnd() const { return top_ >= MaxTop(); }
    void ScrollTo(int Line);
    void UpdateScrollBars();
    void RedrawBar();
    void Paint(HDC Dc, const RECT& Dirty);
    void PaintLine(HDC Dc, int Line, int Y, int Width);
    // Advances of Shown's code units in pixels (a surrogate pair's on its first half).
    void Advances(const std::u16string& Shown, std::vector<int>& Out);
    TLogCore::Pos HitTest(POINT Point);
    void OnKey(WPARAM Key);
    void OnMouse(UINT Message, WPARAM WParam, POINT Point);
    void ContextMenu(POINT Screen);

    HWND handle_;
    TMeasurer measurer_;
    TLogCore core_{measurer_};
    SIZE client_ = {0, 0}; // the client area, as of the last WM_SIZE
    HFONT font_ = nullptr;
    HGDIOBJ originalFont_ = nullptr; // of the measuring DC
    int lineHeight_ = 1;
    int top_ = 0; // first visible line
    bool selecting_ = false;
    std::vector<int> dx_;                             // per painted line, reused
    std::chrono::steady_clock::time_point lastPaint_; // of the last text painted
    bool paintTimer_ = false;                         // a paint is set for when the interval is up

    // What the vertical bar last showed, so it is redrawn only when that changes: the log moves
    // the range on every append, and redrawing the bar each time would cost as much as the text.
    struct TBarLook {
        int Lines = -1, Page = -1, Top = -1;
        LONG ThumbTop = -1, ThumbBottom = -1;
        bool AtMinimum = false, AtMaximum = false;
        bool Redraw = false; // changed since last drawn
    };
    TBarLook bar_;
};

} // namespace vcl
