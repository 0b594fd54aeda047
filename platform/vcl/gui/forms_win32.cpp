// Forms, the message loop and the application object on Win32.
#include <atomic>
#include <tuple>
#include <vector>

#include "platform/vcl/callqueue.h"
#include "platform/vcl/gui/win32native.h"

namespace vcl {

namespace {

constexpr const wchar_t* kFormProp = L"TolvaneForm";
constexpr const wchar_t* kFocusProp = L"TolvaneFocus";
// Posted to the application window when the main-thread queue has work. A window message,
// not a thread message, so the loops of message boxes and dialogs dispatch it too.
constexpr UINT kWakeMessage = WM_APP + 1;

// The application window, as the VCL has one (it lives as long as the application object): it
// carries the task-bar button with the application's title and owns the forms (an owned window has
// no button of its own), and the main form minimises and restores through it. It has no size, so it
// never shows itself.
HWND appWindow = nullptr;
std::atomic<bool> wakePosted{false};
// The main form waits for the application window's first restore to show.
bool showOnRestore = false;
// The main form was hidden here when the application minimised. Windows hides owned windows
// with their owner and shows them again itself; Wine leaves them shown.
bool hiddenByMinimize = false;

bool IsMainForm(const TForm& Form) {
    return Application && Application->MainForm() == &Form;
}

LRESULT CALLBACK FormProc(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam);

class TWinForm : public TFormImpl {
public:
    explicit TWinForm(TForm& Form) : form_(Form) {
        const wchar_t* cls = RegisterWindowClass(L"TolvaneForm", FormProc);
        handle_ = CreateWindowExW(0, cls, L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, appWindow, nullptr,
                                  Instance(), nullptr);
        if (!handle_)
            throw Exception("Cannot create the form window");
        SetPropW(handle_, kFormProp, &Form);
    }
    ~TWinForm() override {
        RemovePropW(handle_, kFormProp);
        RemovePropW(handle_, kFocusProp);
        DestroyWindow(handle_);
        if (font_)
            DeleteObject(font_);
    }
    TWinForm(const TWinForm&) = delete;
    TWinForm& operator=(const TWinForm&) = delete;

    HWND Handle() const { return handle_; }
    TForm& Form() const { return form_; }
    HFONT Font() const { return font_; }
    const std::vector<HWND>& TabOrder() const { return tabOrder_; }

    void SetName(const std::string&) override {}
    void SetCaption(const AnsiString& Value) override {
        SetWindowTextW(handle_, FromAnsi(Value).c_str());
    }
    // Windows maps a missing face (MS Sans Serif on newer systems) to a close one itself.
    void SetFont(std::span<const std::string_view> Families, int PixelHeight) override {
        const std::wstring face = Families.empty() ? L"MS Sans Serif" : FromAnsi(Families[0]);
        const HFONT font = CreateFontW(-PixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.c_str());
        if (!font)
            return;
        if (font_)
            DeleteObject(font_);
        font_ = font;
    }
    // The outer size is the layout's, whatever this system's frame metrics are; the client
    // area is what remains inside. The place is the layout's, unless part of the window would
    // then be off the screen (the layout puts its bottom-right corner at 897, 852, below the
    // bottom of a 768-line screen).
    void SetBounds(int Left, int Top, int ClientWidth, int ClientHeight) override {
        const int width = ClientWidth + kDesignFrameWidth;
        const int height = ClientHeight + kDesignFrameHeight;
        MONITORINFO monitor = {};
        monitor.cbSize = sizeof monitor;
        if (GetMonitorInfoW(MonitorFromPoint(POINT{Left, Top}, MONITOR_DEFAULTTOPRIMARY),
                            &monitor)) {
            const RECT& work = monitor.rcWork;
            std::tie(Left, Top) = KeepWithin(Left, Top, width, height,
                                             {work.left, work.top, work.right, work.bottom});
        }
        MoveWindow(handle_, Left, Top, width, height, TRUE);
    }
    void SetTabOrder(std::span<TControl* const> Controls) override {
        tabOrder_.clear();
        for (TControl* c : Controls)
            tabOrder_.push_back(NativeHandle(*c));
    }
    // The show event runs before the window appears, as the form becomes visible. The main
    // form brings the task-bar button with it.
    void Show() override {
        form_.WindowShown();
        if (IsMainForm(form_)) {
            showOnRestore = false;
            if (IsIconic(appWindow))
                ShowWindow(appWindow, SW_RESTORE);
            else if (!IsWindowVisible(appWindow))
                ShowWindow(appWindow, SW_SHOWNA);
        }
        ShowWindow(handle_, IsIconic(handle_) ? SW_RESTORE : SW_SHOWNORMAL);
        UpdateWindow(handle_);
    }
    // The main form starts as a minimised task-bar button and shows at the first restore.
    void ShowMinimized() override {
        if (IsMainForm(form_)) {
            showOnRestore = true;
            ShowWindow(appWindow, SW_SHOWMINNOACTIVE);
            return;
        }
        ShowWindow(handle_, SW_SHOWMINNOACTIVE);
    }
    void Close() override { SendMessageW(handle_, WM_CLOSE, 0, 0); }
    bool Visible() const override { return IsWindowVisible(handle_); }

private:
    TForm& form_;
    HWND handle_ = nullptr;
    HFONT font_ = nullptr;
    std::vector<HWND> tabOrder_;
};

TWinForm* WinFormOf(HWND Handle) {
    TForm* form = FormOf(Handle);
    return form ? static_cast<TWinForm*>(&form->Impl()) : nullptr;
}

void RestoreFocus(HWND Handle) {
    const auto focus = static_cast<HWND>(GetPropW(Handle, kFocusProp));
    if (focus && IsWindow(focus) && IsChild(Handle, focus))
        SetFocus(focus);
}

LRESULT FormMessage(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam) {
    TWinForm* form = WinFormOf(Handle);
    if (!form)
        return DefWindowProcW(Handle, Message, WParam, LParam);
    switch (Message) {
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(form->Font());
    case WM_COMMAND:
        if (ForwardCommand(WParam, LParam))
            return 0;
        break;
    case WM_SIZE:
        // The first restore of a form that started minimised is its first show.
        if (WParam != SIZE_MINIMIZED && IsWindowVisible(Handle))
            form->Form().WindowShown();
        break;
    case WM_ACTIVATE:
        // The focus stays with the control that had it when the form was last active.
        if (LOWORD(WParam) == WA_INACTIVE) {
            const HWND focus = GetFocus();
            if (focus && IsChild(Handle, focus))
                SetPropW(Handle, kFocusProp, focus);
        } else if (!HIWORD(WParam)) {
            RestoreFocus(Handle);
            return 0;
        }
        break;
    case WM_SETFOCUS:
        RestoreFocus(Handle);
        return 0;
    case WM_SYSCOMMAND:
        // The main form minimises with the application: its task-bar button stays.
        if ((WParam & 0xFFF0) == SC_MINIMIZE && IsMainForm(form->Form())) {
            ShowWindow(appWindow, SW_MINIMIZE);
            if (IsWindowVisible(Handle)) {
                ShowWindow(Handle, SW_HIDE);
                hiddenByMinimize = true;
            }
            return 0;
        }
        break;
    case WM_CLOSE:
        ShowWindow(Handle, SW_HIDE);
        if (IsMainForm(form->Form())) {
            ShowWindow(appWindow, SW_HIDE);
            Application->Terminate();
        }
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        if (WParam)
            SendMessageW(Handle, WM_CLOSE, 0, 0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(Handle, Message, WParam, LParam);
}

LRESULT CALLBACK FormProc(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam) {
    try {
        return FormMessage(Handle, Message, WParam, LParam);
    } catch (...) {
        HandleException(std::current_exception());
        return 0;
    }
}

LRESULT CALLBACK ApplicationProc(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam) {
    switch (Message) {
    case kWakeMessage:
        // Cleared first: a call queued while draining posts a new wake-up.
        wakePosted = false;
        TMainThreadQueue::Instance().Drain();
        return 0;
    case WM_SIZE:
        // Restored from the task bar: a main form that started minimised shows now, one that
        // was hidden with the application shows again.
        if (WParam != SIZE_MINIMIZED && Application && Application->MainForm()) {
            if (showOnRestore) {
                Application->MainForm()->Show();
            } else if (hiddenByMinimize) {
                hiddenByMinimize = false;
                ShowWindow(NativeWindow(*Application->MainForm()), SW_SHOW);
            }
        }
        return 0;
    case WM_SETFOCUS:
        // Activated through its task-bar button: the main form takes the activation.
        if (Application && Application->MainForm()) {
            const HWND main = NativeWindow(*Application->MainForm());
            if (IsWindowVisible(main) && IsWindowEnabled(main))
                SetActiveWindow(main);
        }
        return 0;
    case WM_CLOSE:
        // Asked to end from outside (a task manager): the main form closes as by its close
        // box; this window stays until the application goes.
        if (Application && Application->MainForm())
            Application->MainForm()->Close();
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        if (WParam && Application && Application->MainForm())
            Application->MainForm()->Close();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(Handle, Message, WParam, LParam);
}

bool ModifierHeld() {
    return GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0;
}

// Tab and Shift+Tab move through the form's tab order, skipping hidden and disabled
// controls.
bool MoveFocus(TWinForm& Form, bool Back) {
    const auto& order = Form.TabOrder();
    if (order.empty())
        return false;
    const HWND focus = GetFocus();
    std::size_t at = order.size();
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] == focus || IsChild(order[i], focus))
            at = i;
    const std::size_t n = order.size();
    for (std::size_t step = 1; step <= n; ++step) {
        const std::size_t i =
            at == n ? (Back ? n - step : step - 1) : (Back ? (at + n - step) % n : (at + step) % n);
        const HWND next = order[i];
        if (!IsWindowVisible(next) || !IsWindowEnabled(next))
            continue;
        SetFocus(next);
        if (dynamic_cast<TEdit*>(ControlOf(next)))
            SendMessageW(next, EM_SETSEL, 0, -1);
        return true;
    }
    return false;
}

} // namespace

std::unique_ptr<TFormImpl> CreateFormImpl(TForm& Form) {
    return std::make_unique<TWinForm>(Form);
}

HWND NativeWindow(const TForm& Form) {
    return static_cast<TWinForm&>(Form.Impl()).Handle();
}

TForm* FormOf(HWND Handle) {
    return Handle ? static_cast<TForm*>(GetPropW(Handle, kFormProp)) : nullptr;
}

HWND ApplicationWindow() {
    return appWindow;
}

bool PreTranslateFormMessage(const MSG& Message) {
    if (Message.message != WM_KEYDOWN || (Message.wParam != VK_RETURN && Message.wParam != VK_TAB))
        return false;
    TWinForm* form = WinFormOf(GetAncestor(Message.hwnd, GA_ROOT));
    if (!form)
        return false;
    if (Message.wParam == VK_TAB) {
        if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0)
            return false;
        return MoveFocus(*form, GetKeyState(VK_SHIFT) < 0);
    }
    // Enter: the control that would take it itself (the memo) gets it as a key.
    if (ModifierHeld())
        return false;
    return form->Form().EnterPressed(ControlOf(GetFocus()));
}

TDisabledWindows::TDisabledWindows(HWND Except) : except_(Except) {
    EnumThreadWindows(GetCurrentThreadId(), Collect, reinterpret_cast<LPARAM>(this));
    for (HWND w : windows_)
        EnableWindow(w, FALSE);
}

TDisabledWindows::~TDisabledWindows() {
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
        if (IsWindow(*it))
            EnableWindow(*it, TRUE);
}

BOOL CALLBACK TDisabledWindows::Collect(HWND Window, LPARAM Self) {
    auto* self = reinterpret_cast<TDisabledWindows*>(Self);
    if (Window != self->except_ && IsWindowVisible(Window) && IsWindowEnabled(Window))
        self->windows_.push_back(Window);
    return TRUE;
}

struct TApplication::Impl {};

TApplication::TApplication(int&, char**) : TComponent(nullptr) {
    // Started minimised: the show state the starting program asked for.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    if (startup.dwFlags & STARTF_USESHOWWINDOW)
        switch (startup.wShowWindow) {
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE:
            startMinimized_ = true;
            break;
        default:
            break;
        }
    if (!appWindow) {
        const wchar_t* cls = RegisterWindowClass(L"TolvaneApplication", ApplicationProc);
        appWindow =
            CreateWindowExW(0, cls, L"", WS_POPUP | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                            GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0,
                            0, nullptr, nullptr, Instance(), nullptr);
        if (!appWindow)
            throw Exception("Cannot create the application window");
    }
    Application = this;
}

void TApplication::SetTitle(const AnsiString& Value) {
    title_ = Value;
    SetWindowTextW(appWindow, FromAnsi(Value).c_str());
}

TApplication::~TApplication() {
    Finish();
    if (appWindow) {
        DestroyWindow(appWindow);
        appWindow = nullptr;
    }
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize() {
    wakePosted = false;
    // One posted wake-up at a time; the drain empties everything that came meanwhile.
    Start([window = appWindow] {
        if (wakePosted.exchange(true))
            return;
        if (!PostMessageW(window, kWakeMessage, 0, 0))
            wakePosted = false;
    });
}

void TApplication::RunLoop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (PreTranslateFormMessage(message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool TApplication::Terminated() const noexcept {
    return false; // Terminate posts WM_QUIT, which ends the loop by itself
}

void TApplication::Terminate() {
    PostQuitMessage(0);
}

void TApplication::ShowException(std::exception_ptr Error) {
    // Owned by the application window, every other window of the program disabled while it
    // is up; the window that was active gets the activation back.
    const HWND active = GetActiveWindow();
    {
        TDisabledWindows disabled(appWindow);
        MessageBoxW(appWindow, FromAnsi(ErrorBoxText(Error)).c_str(), FromAnsi(title_).c_str(),
                    MB_ICONERROR | MB_OK);
    }
    if (active && IsWindow(active) && IsWindowVisible(active))
        SetActiveWindow(active);
}

} // namespace vcl
