// The Win32 backend's view of controls and forms: for the Win32 parts of the pack and for
// tests. Every window is a Unicode window; the program's text is in the ANSI code page and
// is converted at this boundary.
#pragma once

#include "platform/os/windows_win32.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/gui/backend.h"
#include "platform/vcl/gui/forms.h"

namespace vcl {

// Text between the program (ANSI code page bytes) and the windows (UTF-16).
std::wstring FromAnsi(std::string_view Text);
AnsiString ToAnsi(std::wstring_view Text);

// The instance the window classes are registered for.
HINSTANCE Instance();

// Registers a window class once (background: the button face, arrow cursor). Returns Name.
const wchar_t* RegisterWindowClass(const wchar_t* Name, WNDPROC Proc, UINT Style = 0);

// A control's window, destroyed with the control. Caption is the window text unless a
// control class says otherwise.
class TWinControl : public TControlImpl {
public:
    explicit TWinControl(HWND Handle) : handle_(Handle) {}
    ~TWinControl() override;
    TWinControl(const TWinControl&) = delete;
    TWinControl& operator=(const TWinControl&) = delete;

    HWND Handle() const noexcept { return handle_; }

    void SetName(const std::string& Name) override { name_ = Name; }
    AnsiString Caption() const override;
    void SetCaption(const AnsiString& Value) override;
    void SetBounds(int Left, int Top, int Width, int Height) override;
    void SetTabStop(bool Value) override;
    bool TabStop() const override;
    void SetFocus() override;

private:
    HWND handle_;
    std::string name_;
};

// Creates a child window of class ClassName in the parent a new control goes into, with the
// form's font. Raises vcl::Exception when the window cannot be created.
HWND CreateChild(const TParent& Parent, const wchar_t* ClassName, DWORD Style, DWORD ExStyle = 0);

HWND NativeHandle(const TControl& Control);
HWND NativeWindow(const TForm& Form);
// The window a new control goes into.
HWND NativeParent(const TParent& Parent);
// Marks Handle as Control's, so messages on it find the control.
void Attach(HWND Handle, TControl& Control);
// The control Handle belongs to, or null.
TControl* ControlOf(HWND Handle);
// The form a top-level window belongs to, or null.
TForm* FormOf(HWND Handle);

// The answer to WM_GETOBJECT for a control named Name for a screen reader: the system's
// accessible object for the window with that name; 0 (the system's own answer) for other
// objects than the client.
LRESULT NamedAccessible(HWND Handle, WPARAM WParam, LPARAM LParam, const std::wstring& Name);

// Routes a command notification from a child (WM_COMMAND) to its control: a button's
// click runs Click(). True when handled. Containers (forms, panels) call it.
bool ForwardCommand(WPARAM WParam, LPARAM LParam);

// Keyboard handling of a form's messages before dispatch (Enter and Tab); true when taken.
bool PreTranslateFormMessage(const MSG& Message);

// Disables every enabled, visible top-level window of this thread but Except, and enables
// them again when it goes: what a modal window or message box does to the others.
class TDisabledWindows {
public:
    explicit TDisabledWindows(HWND Except = nullptr);
    ~TDisabledWindows();
    TDisabledWindows(const TDisabledWindows&) = delete;
    TDisabledWindows& operator=(const TDisabledWindows&) = delete;

private:
    static BOOL CALLBACK Collect(HWND Window, LPARAM Self);
    HWND except_;
    std::vector<HWND> windows_;
};

// The hidden application window: owner of message boxes and dialogs, target of the
// main-thread queue's wake-up.
HWND ApplicationWindow();

} // namespace vcl
