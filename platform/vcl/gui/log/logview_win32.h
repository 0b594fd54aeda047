// Read-only receive log on GDI: a window class of its own that draws the toolkit-free view
// (logviewport.h), which keeps the text, its wrap, the selection, the lines on screen and the
// paint clock, and forwards input to it. Only visible lines are drawn;
// both scroll bars are always there (with word wrap the horizontal one has nothing to scroll).
// It takes the focus, selects with the mouse, copies with Ctrl+C, selects all with Ctrl+A,
// scrolls with the keys and keeps Enter, so Enter in the log never clicks a default button.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/gui/win32native.h"
#include "platform/vcl/logviewport.h"

namespace vcl {

// The log's window class, registered on first use. A window of it answers as a read-only
// multi-line edit control would, which is what a screen reader reads: WM_GETTEXT and
// WM_GETTEXTLENGTH with the log's text, EM_GETLINECOUNT, EM_LINEINDEX, EM_LINELENGTH,
// EM_LINEFROMCHAR and EM_GETLINE with its visual lines, EM_GETSEL and EM_SETSEL with its
// selection, EM_POSFROMCHAR and EM_CHARFROMPOS with where characters are drawn; appends are
// announced as value changes.
const wchar_t* LogWindowClass();

class TLogWindow {
public:
    // The log behind a window of LogWindowClass(), or null for any other window.
    static TLogWindow* Of(HWND Handle);

    // Decodes received bytes in the ANSI code page and appends them (see TLogCore::AppendBytes).
    void AppendBytes(std::string_view Bytes);
    // Appends text that is already decoded, after anything held back of the bytes.
    void AppendText(std::u16string_view Text);
    // Adds Line as a line of its own (see TLogCore::AddLine).
    void AddLine(std::u16string_view Line);
    // Ends the received bytes (see TLogCore::EndBytes).
    void EndBytes();

    const TLogCore& Core() const noexcept { return view_.Core(); }
    // Number of lines on screen after wrapping at the current width (at least 1).
    int VisualLineCount();
    // The first line on screen: the vertical bar's position.
    int TopLine() const noexcept { return view_.TopLine(); }
    // Width in pixels the text wraps at.
    int WrapWidth() const { return view_.WrapWidth(); }
    // Height of a line in pixels.
    int LineHeight() const noexcept { return view_.LineHeight(); }

    void SelectAll();
    // Puts the selection on the clipboard as text; does nothing without a selection.
    void Copy() const;

    // Pixels between the client area's edge and the text.
    static constexpr int TextMargin = TLogViewport::TextMargin;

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
    // What a screen reader asks an edit control, from the core (logaccess_win32.cpp):
    // EM_GETSEL and the other queries of an edit, and the whole text.
    LRESULT EditQuery(UINT Message, WPARAM WParam, LPARAM LParam);
    LRESULT TextQuery(UINT Message, WPARAM WParam, LPARAM LParam) const;
    void Selected();

    // Widths from the font selected into a memory DC of the log's own.
    class TMeasurer final : public TLogMeasurer {
    public:
        HDC Dc = nullptr;
        double Advance(std::u16string_view Run) override;
        bool IsMark(char32_t Code) override;
        double AverageWidth() override;
    };

    void SetFont(HFONT Font);
    void FollowVisibility();
    // Does what the view asks after an append.
    void Paint(TLogViewport::TPaint Paint);
    void Appended(TLogCore::Pos Before);
    void EnsureWrapped();
    // After a scroll: the bar and the text follow.
    void Scrolled(bool Moved);
    // Puts the system caret where the view has it (hidden while its line is off screen).
    void PlaceCaret();
    void UpdateScrollBars();
    void RedrawBar();
    void Paint(HDC Dc, const RECT& Dirty);
    void PaintLine(HDC Dc, int Line, int Y, int Width);
    // Advances in pixels of the code units of Text, a visual line as stored (a surrogate
    // pair's on its first half, a tab's to the next tab stop).
    void Advances(const std::u16string& Text, std::vector<int>& Out);
    TLogCore::Pos HitTest(POINT Point);
    void OnKey(WPARAM Key);
    void OnScroll(WPARAM Request);
    void OnMouse(UINT Message, WPARAM WParam, POINT Point);
    void ContextMenu(POINT Screen);

    HWND handle_;
    TMeasurer measurer_;
    TLogViewport view_{measurer_};
    HFONT font_ = nullptr;
    HGDIOBJ originalFont_ = nullptr; // of the measuring DC
    std::vector<int> dx_;            // per painted line, reused
    bool paintTimer_ = false;        // a paint is set for when the interval is up
    bool barSet_ = false;            // the horizontal bar is set up
    TLogBarLook barLook_;            // how the vertical bar was last drawn
    bool redrawBar_ = false;         // its look changed since
    bool caret_ = false;             // the system caret is ours (the log has the focus)
    bool caretShown_ = false;
};

} // namespace vcl
