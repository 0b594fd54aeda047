// The controls on native Windows controls.
#include <algorithm>
#include <vector>

#include "platform/vcl/gui/log/logview_win32.h"
#include "platform/vcl/gui/win32native.h"

namespace vcl {

namespace {

// Window properties tie a window to its objects: this one holds the TControl that Attach stores,
// the next one the procedure a subclassed control had before.
constexpr const wchar_t* kControlProp = L"TolvaneControl";
constexpr const wchar_t* kOriginalProcProp = L"TolvaneWndProc";

} // namespace

std::wstring FromAnsi(std::string_view Text) {
    // The API treats a length of zero as an error, so empty text returns before it.
    if (Text.empty())
        return {};
    // The first call only counts the UTF-16 units, the second fills a buffer of that size. As the
    // length is passed, no terminator is counted and zero bytes inside the text survive.
    const int n =
        MultiByteToWideChar(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()), out.data(), n);
    return out;
}

AnsiString ToAnsi(std::wstring_view Text) {
    if (Text.empty())
        return {};
    // Counts first, then converts, as in FromAnsi. The byte count can differ from the number of
    // units, as in a double-byte code page, and a character the code page lacks becomes its
    // default character.
    const int n = WideCharToMultiByte(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()),
                                      nullptr, 0, nullptr, nullptr);
    AnsiString out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

HINSTANCE Instance() {
    return GetModuleHandleW(nullptr);
}

// Can be called before each window creation: once the name is registered it returns at once, and
// the first procedure and style stay in force. It returns the name so that the call can stand
// where a class name is expected.
const wchar_t* RegisterWindowClass(const wchar_t* Name, WNDPROC Proc, UINT Style) {
    WNDCLASSEXW existing = {};
    existing.cbSize = sizeof existing;
    if (GetClassInfoExW(Instance(), Name, &existing))
        return Name;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.style = Style;
    wc.lpfnWndProc = Proc;
    wc.hInstance = Instance();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // The program's icon (its resource MAINICON, none in a program without one) in the title
    // bar, the task bar and Alt+Tab.
    wc.hIcon = LoadIconW(Instance(), L"MAINICON");
    // The small icon is loaded apart at the system's small size, since LoadIconW gives only the
    // standard large one.
    wc.hIconSm = static_cast<HICON>(LoadImageW(Instance(), L"MAINICON", IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    // Windows expects the system colour's index plus one here, so that index 0 is not taken for no
    // brush. Such a brush is not to be deleted.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = Name;
    if (!RegisterClassExW(&wc))
        throw Exception("Cannot register the window class");
    return Name;
}

TWinControl::~TWinControl() {
    if (handle_) {
        // The link goes before the window: DestroyWindow still sends messages to the procedures,
        // and ControlOf must then find null and not a control half destroyed. The saved original
        // procedure stays, since CallOriginal needs it until WM_NCDESTROY.
        RemovePropW(handle_, kControlProp);
        DestroyWindow(handle_);
    }
}

AnsiString TWinControl::Caption() const {
    const int n = GetWindowTextLengthW(handle_);
    // One unit more than the length, for the terminator. The reported length may exceed the real
    // one, so the string is cut to the count GetWindowTextW copied.
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(handle_, text.data(), n + 1)));
    return ToAnsi(text);
}

void TWinControl::SetCaption(const AnsiString& Value) {
    SetWindowTextW(handle_, FromAnsi(Value).c_str());
}

void TWinControl::SetBounds(int Left, int Top, int Width, int Height) {
    MoveWindow(handle_, Left, Top, Width, Height, TRUE);
}

void TWinControl::SetTabStop(bool Value) {
    // Reads the style and changes one bit, so the other style bits survive.
    const LONG style = GetWindowLongW(handle_, GWL_STYLE);
    SetWindowLongW(handle_, GWL_STYLE, Value ? style | WS_TABSTOP : style & ~WS_TABSTOP);
}

bool TWinControl::TabStop() const {
    return GetWindowLongW(handle_, GWL_STYLE) & WS_TABSTOP;
}

void TWinControl::SetFocus() {
    // A form that is not active yet takes the focus when it is activated (forms_win32.cpp).
    const HWND root = GetAncestor(handle_, GA_ROOT);
    SetPropW(root, L"TolvaneFocus", handle_);
    // Focusing a child also activates its top-level window, so this is done only where that window
    // is active already. The "::" is needed because the method hides the API function of the same
    // name.
    if (GetActiveWindow() == root)
        ::SetFocus(handle_);
}

HWND CreateChild(const TParent& Parent, const wchar_t* ClassName, DWORD Style, DWORD ExStyle) {
    const HWND parent = NativeParent(Parent);
    // The window starts at position and size zero, and SetBounds places it later. It gets no
    // identifier of its own: ForwardCommand tells controls apart by their handle.
    const HWND handle = CreateWindowExW(ExStyle, ClassName, L"", WS_CHILD | WS_VISIBLE | Style, 0,
                                        0, 0, 0, parent, nullptr, Instance(), nullptr);
    if (!handle)
        throw Exception("Cannot create the control window");
    // A new control would draw in the system font; it takes the one its top-level window reports.
    // No redraw is asked for, as the control has no size yet.
    const auto font = SendMessageW(GetAncestor(parent, GA_ROOT), WM_GETFONT, 0, 0);
    SendMessageW(handle, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
    return handle;
}

HWND NativeHandle(const TControl& Control) {
    return static_cast<TWinControl&>(Control.Impl()).Handle();
}

HWND NativeParent(const TParent& Parent) {
    if (Parent.Control)
        return NativeHandle(*Parent.Control);
    // A child window cannot be created without a parent, so the application window stands in when
    // neither a control nor a form is given.
    return Parent.Form ? NativeWindow(*Parent.Form) : ApplicationWindow();
}

void Attach(HWND Handle, TControl& Control) {
    SetPropW(Handle, kControlProp, &Control);
}

TControl* ControlOf(HWND Handle) {
    // Looks at this one window and does not climb to its parents. A window without a control gives
    // null.
    return Handle ? static_cast<TControl*>(GetPropW(Handle, kControlProp)) : nullptr;
}

bool ForwardCommand(WPARAM WParam, LPARAM LParam) {
    const auto child = reinterpret_cast<HWND>(LParam);
    // BN_CLICKED is 0, and so is the high word of a menu command; only the child's handle in
    // LParam tells the two apart. Other notices, such as an edit's EN_CHANGE, stop here too. False
    // tells the caller to handle the message itself.
    if (!child || HIWORD(WParam) != BN_CLICKED)
        return false;
    TControl* control = ControlOf(child);
    if (!control)
        return false;
    control->Click();
    return true;
}

namespace {

std::unique_ptr<TWinControl> Make(const TParent& Parent, const wchar_t* ClassName, DWORD Style,
                                  DWORD ExStyle = 0) {
    // For controls whose caption is the window text and which need no TWinControl subclass of
    // their own.
    return std::make_unique<TWinControl>(CreateChild(Parent, ClassName, Style, ExStyle));
}

WNDPROC OriginalProc(HWND Handle) {
    return reinterpret_cast<WNDPROC>(GetPropW(Handle, kOriginalProcProp));
}

// Hands a message on to the control's own procedure; at WM_NCDESTROY the subclass goes first,
// so nothing reaches it once the window is gone.
LRESULT CallOriginal(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam) {
    // Read before the property is removed below, since the last message still has to reach the
    // original procedure for its own cleanup.
    const WNDPROC original = OriginalProc(Handle);
    if (Message == WM_NCDESTROY) {
        SetWindowLongPtrW(Handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
        RemovePropW(Handle, kOriginalProcProp);
    }
    // The saved value may be a handle and not a plain address, so it has to be called through
    // CallWindowProcW.
    return CallWindowProcW(original, Handle, Message, WParam, LParam);
}

// A speed button never takes the focus: the mouse is tracked here instead of by the button,
// which would focus itself on the press. It shows pressed while held inside and clicks on a
// release inside.
LRESULT CALLBACK SpeedButtonProc(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam) {
    auto inside = [&] {
        RECT r;
        GetClientRect(Handle, &r);
        // With the mouse captured, the pointer can be left of or above the button, where
        // coordinates are negative. An x of -3 arrives as 65533, and the cast to short makes it -3
        // again, which lies outside.
        const POINT p = {static_cast<short>(LOWORD(LParam)), static_cast<short>(HIWORD(LParam))};
        return PtInRect(&r, p) != FALSE;
    };
    switch (Message) {
    case WM_LBUTTONDOWN:
    // The second press of a quick pair arrives as a double click. Treated as a press, it lets fast
    // clicking give one click per release.
    case WM_LBUTTONDBLCLK:
        // The capture brings the moves and the release here even when the pointer has left the
        // button. The other cases take it as the sign that a press is under way.
        SetCapture(Handle);
        SendMessageW(Handle, BM_SETSTATE, TRUE, 0);
        return 0;
    case WM_MOUSEMOVE:
        // Without the capture this is plain hovering, which the button's own procedure handles.
        if (GetCapture() == Handle) {
            SendMessageW(Handle, BM_SETSTATE, inside(), 0);
            return 0;
        }
        break;
    case WM_LBUTTONUP:
        if (GetCapture() == Handle) {
            const bool click = inside();
            // Releasing the capture sends WM_CAPTURECHANGED, which draws the button up again. That
            // happens before Click, so the button does not look pressed while the handler runs,
            // even if it opens a message box.
            ReleaseCapture();
            if (TControl* control = click ? ControlOf(Handle) : nullptr)
                control->Click();
            return 0;
        }
        break;
    case WM_CAPTURECHANGED:
        // Also reached when another window takes the capture during a press: the button comes up,
        // and the later release finds no capture and does not click.
        SendMessageW(Handle, BM_SETSTATE, FALSE, 0);
        break;
    default:
        break;
    }
    return CallOriginal(Handle, Message, WParam, LParam);
}

// An edit's window text is what it holds: its name for a screen reader is kept apart and
// given through its accessible object.
class TEditControl final : public TWinControl {
public:
    using TWinControl::TWinControl;
    void SetAccessibleName(const AnsiString& Value) override { name_ = FromAnsi(Value); }
    const std::wstring& AccessibleName() const noexcept { return name_; }

private:
    std::wstring name_;
};

LRESULT CALLBACK EditProc(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam) {
    switch (Message) {
    case WM_GETOBJECT:
        // Null before the constructor attaches the control and after its destructor removes the
        // link; the edit then answers for itself.
        if (TControl* control = ControlOf(Handle)) {
            // The cast holds because EditProc is installed by TEdit's constructor alone, which
            // creates a TEditControl. An empty name, or a zero from NamedAccessible, leaves the
            // request to the edit's own procedure.
            const std::wstring& name = static_cast<TEditControl&>(control->Impl()).AccessibleName();
            if (!name.empty())
                if (const LRESULT object = NamedAccessible(Handle, WParam, LParam, name))
                    return object;
        }
        break;
    default:
        break;
    }
    return CallOriginal(Handle, Message, WParam, LParam);
}

// Outer bevel at the edge, the inner one just inside it, one pixel each.
LRESULT CALLBACK PanelProc(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam) {
    switch (Message) {
    // A button sends its click to its direct parent, so a panel has to pass on the clicks of the
    // buttons it holds.
    case WM_COMMAND:
        if (ForwardCommand(WParam, LParam))
            return 0;
        break;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint run even when there is no bevel to draw: they mark the area as
        // painted, without which WM_PAINT would keep coming.
        const HDC dc = BeginPaint(Handle, &ps);
        RECT r;
        GetClientRect(Handle, &r);
        if (auto* panel = dynamic_cast<TPanel*>(ControlOf(Handle)))
            for (TBevelCut cut : {panel->BevelOuter(), panel->BevelInner()}) {
                // Skipping leaves r unshrunk, so with no outer bevel the inner one is drawn at the
                // edge.
                if (cut == TBevelCut::bvNone)
                    continue;
                // BF_ADJUST shrinks r by the edge just drawn: from (0, 0, 100, 50) to (1, 1, 99,
                // 49), where the inner bevel then goes.
                DrawEdge(dc, &r, cut == TBevelCut::bvLowered ? BDR_SUNKENOUTER : BDR_RAISEDINNER,
                         BF_RECT | BF_ADJUST);
            }
        EndPaint(Handle, &ps);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(Handle, Message, WParam, LParam);
}

// The caption is only kept to be read back: PanelProc paints bevels and no text, and the window
// text stays empty.
class TWinPanel : public TWinControl {
public:
    using TWinControl::TWinControl;
    AnsiString Caption() const override { return caption_; }
    void SetCaption(const AnsiString& Value) override { caption_ = Value; }

private:
    AnsiString caption_;
};

// Labels size their width to the caption in the control's font, as Windows labels do.
class TWinLabel : public TWinControl {
public:
    using TWinControl::TWinControl;
    void SetCaption(const AnsiString& Value) override {
        TWinControl::SetCaption(Value);
        const std::wstring text = FromAnsi(Value);
        // An empty caption keeps the width the label had.
        if (text.empty())
            return;
        const HDC dc = GetDC(Handle());
        const auto font = reinterpret_cast<HFONT>(SendMessageW(Handle(), WM_GETFONT, 0, 0));
        // A fresh device context has the system font selected, so the label's own font must go in
        // before measuring. A null font means that the label uses the system font already.
        const HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
        SIZE size = {};
        GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
        // The old font goes back before the context is released, so the label's font does not stay
        // selected in it.
        if (old)
            SelectObject(dc, old);
        ReleaseDC(Handle(), dc);
        RECT r;
        GetClientRect(Handle(), &r);
        // Sets only the width, to the measured text, and passes the present height again.
        // SWP_NOMOVE makes the two zeros for the position count for nothing.
        SetWindowPos(Handle(), nullptr, 0, 0, size.cx, r.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
};

// The receive log on the log window (logview_win32.h), which keeps the text and decodes the
// bytes with the state a character split across two chunks needs.
class TWinMemo : public TWinControl {
public:
    using TWinControl::TWinControl;
    TLogWindow& Log() const { return *TLogWindow::Of(Handle()); }
    // Adds the text to the end of the log like received bytes; what is there already stays.
    void SetCaption(const AnsiString& Value) override { Log().AppendBytes(Value); }
};

TWinMemo& MemoOf(const TControl& C) {
    return static_cast<TWinMemo&>(C.Impl());
}

const wchar_t* PanelClass() {
    return RegisterWindowClass(L"TolvanePanel", PanelProc);
}

} // namespace

TButton::TButton(const TParent& Parent)
    : TControl(Make(Parent, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP)) {
    // The button's click comes back as a WM_COMMAND to its parent, and ForwardCommand finds the
    // control by this link.
    Attach(NativeHandle(*this), *this);
}

void TButton::SetDefault(bool Value) {
    default_ = Value;
    // Drawn as the default button; the form handles Enter itself.
    SendMessageW(NativeHandle(*this), BM_SETSTYLE, Value ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

TSpeedButton::TSpeedButton(const TParent& Parent)
    : TControl(Make(Parent, L"BUTTON", BS_PUSHBUTTON)) {
    const HWND handle = NativeHandle(*this);
    Attach(handle, *this);
    // The original procedure is saved before the new one is installed, since CallOriginal needs it
    // from the first message on.
    SetPropW(handle, kOriginalProcProp,
             reinterpret_cast<HANDLE>(GetWindowLongPtrW(handle, GWLP_WNDPROC)));
    SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SpeedButtonProc));
}

TEdit::TEdit(const TParent& Parent)
    : TControl(std::make_unique<TEditControl>(
          CreateChild(Parent, L"EDIT", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE))) {
    const HWND handle = NativeHandle(*this);
    Attach(handle, *this);
    // Saved first here too: EditProc passes nearly all messages on to this procedure.
    SetPropW(handle, kOriginalProcProp,
             reinterpret_cast<HANDLE>(GetWindowLongPtrW(handle, GWLP_WNDPROC)));
    SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditProc));
    // No length limit: an edit holds 32,767 characters unless told otherwise (0: the most
    // the control can hold).
    SendMessageW(NativeHandle(*this), EM_SETLIMITTEXT, 0, 0);
}

TCheckBox::TCheckBox(const TParent& Parent)
    : TControl(Make(Parent, L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP)) {
    // This button style changes its own mark before it notifies the parent, so a click handler
    // reads the new state from Checked.
    Attach(NativeHandle(*this), *this);
}

bool TCheckBox::Checked() const {
    return SendMessageW(NativeHandle(*this), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TCheckBox::SetChecked(bool Value) {
    // Setting the mark this way sends no BN_CLICKED, so OnClick does not run.
    SendMessageW(NativeHandle(*this), BM_SETCHECK, Value ? BST_CHECKED : BST_UNCHECKED, 0);
}

TPanel::TPanel(const TParent& Parent)
    : TControl(std::make_unique<TWinPanel>(CreateChild(Parent, PanelClass(), WS_CLIPSIBLINGS))) {
    Attach(NativeHandle(*this), *this);
}

void TPanel::SetBevels(TBevelCut Inner, TBevelCut Outer) {
    inner_ = Inner;
    outer_ = Outer;
    // Erases the background as well, because PanelProc draws only edges and an old bevel would
    // otherwise remain. The new bevels are read from this object at the next paint.
    InvalidateRect(NativeHandle(*this), nullptr, TRUE);
}

TLabel::TLabel(const TParent& Parent)
    : TControl(std::make_unique<TWinLabel>(CreateChild(Parent, L"STATIC", SS_LEFT))) {
    Attach(NativeHandle(*this), *this);
}

TMemo::TMemo(const TParent& Parent)
    : TControl(std::make_unique<TWinMemo>(CreateChild(
          Parent, LogWindowClass(), WS_VSCROLL | WS_HSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE))) {
    Attach(NativeHandle(*this), *this);
}

namespace {

// On Windows wchar_t is a 16-bit UTF-16 unit, so the text can be viewed without copying. The view
// borrows the string and must not outlive it.
std::u16string_view Utf16(const std::wstring& Text) {
    return {reinterpret_cast<const char16_t*>(Text.data()), Text.size()};
}

} // namespace

AnsiString TMemo::Text() const {
    const TLogCore& log = MemoOf(*this).Log().Core();
    // Takes the whole log as one UTF-16 string and then converts it, so the cost grows with the
    // log.
    const std::u16string text = log.Slice(0, log.Length());
    return ToAnsi(std::wstring_view(reinterpret_cast<const wchar_t*>(text.data()), text.size()));
}

bool TMemo::IsEmpty() const {
    return MemoOf(*this).Log().Core().IsEmpty();
}

std::size_t TMemo::Length() const {
    return static_cast<std::size_t>(MemoOf(*this).Log().Core().Length());
}

void TMemo::AppendBytes(const AnsiString& Bytes) {
    MemoOf(*this).Log().AppendBytes(Bytes);
}

void TMemo::AddLine(const AnsiString& Line) {
    // The converted string is a temporary that lives until the end of this statement, so the view
    // of it stays valid during AddLine.
    MemoOf(*this).Log().AddLine(Utf16(FromAnsi(Line)));
}

void TMemo::EndBytes() {
    MemoOf(*this).Log().EndBytes();
}

} // namespace vcl
