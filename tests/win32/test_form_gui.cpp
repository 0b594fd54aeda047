// The main window on the Win32 backend: its native controls against the layout table, the
// tab order, the Enter rules, the speed buttons and the memo, and the main-thread queue's
// wake-up through the message loop. Needs a display (under Wine: Xvfb); no COM port.
#include "platform/os/windows_win32.h"

#include <oleacc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/TolvaneForm.h"
#include "platform/cport/gui/cportunit.h"
#include "platform/vcl/callqueue.h"
#include "platform/vcl/gui/win32native.h"
#include "support/errors.h"
#include "support/mainwindow_layout.h"

namespace {

std::wstring ClassOf(HWND Handle) {
    wchar_t name[64] = {};
    GetClassNameW(Handle, name, 64);
    std::wstring s = name;
    for (wchar_t& c : s)
        c = static_cast<wchar_t>(towlower(c));
    return s;
}

std::wstring TextOf(HWND Handle) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(Handle)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(Handle, text.data(), int(text.size()))));
    return text;
}

LONG StyleOf(HWND Handle) {
    return GetWindowLongW(Handle, GWL_STYLE);
}

// Runs the messages already queued (paints, activation, posted wake-ups).
void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (vcl::PreTranslateFormMessage(m))
            continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        cport::InitUnit();
        app = std::make_unique<vcl::TApplication>(argc, argv);
        app->Initialize();
        app->SetTitle("Marrowby");
        // The show event opens Com3, which this machine need not have: errors are kept
        // here instead of coming up in a box.
        vcl::SetExceptionHandler(
            [this](std::exception_ptr E) { errors.push_back(support::Message(E)); });
        app->CreateForm(FormTolvane);
        window = vcl::NativeWindow(*FormTolvane);
    }
    void TearDown() override {
        app.reset();
        // The window took its port with it.
        EXPECT_EQ(ComPort, nullptr);
        FormTolvane = nullptr;
    }
    // Shown and active, so the focus can move.
    void ShowActive() {
        FormTolvane->Show();
        SetForegroundWindow(window);
        SetActiveWindow(window);
        Pump();
    }
    HWND Handle(const vcl::TControl* C) const { return vcl::NativeHandle(*C); }
    enum Modifier { None = 0, Shift = 1, Ctrl = 2, Alt = 4 };
    // A key as the message loop gets it: with Alt held a system key, Extended for keys of
    // the right-hand block (keypad Enter).
    void Press(WPARAM Key, int Mods = None, bool Extended = false) {
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        keys[VK_SHIFT] = Mods & Shift ? 0x80 : 0;
        keys[VK_CONTROL] = Mods & Ctrl ? 0x80 : 0;
        keys[VK_MENU] = Mods & Alt ? 0x80 : 0;
        SetKeyboardState(keys);
        MSG m = {};
        m.hwnd = GetFocus();
        m.message = Mods & Alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
        m.wParam = Key;
        m.lParam = 1 | (Extended ? 1L << 24 : 0) | (Mods & Alt ? 1L << 29 : 0);
        if (!vcl::PreTranslateFormMessage(m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        keys[VK_SHIFT] = keys[VK_CONTROL] = keys[VK_MENU] = 0;
        SetKeyboardState(keys);
        Pump();
    }

    int argc = 1;
    char name[8] = "Tolvane";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<vcl::TApplication> app;
    std::vector<std::string> errors;
    HWND window = nullptr;
};

// The native controls against the layout written out in tests/support/mainwindow_layout.h.
TEST_F(FormTest, NativeControlsFollowTheWrittenOutLayout) {
    RECT outer;
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.left, support::kWindowLeft);
    EXPECT_EQ(outer.top, support::kWindowTop);
    EXPECT_EQ(outer.right - outer.left, support::kWindowWidth);
    EXPECT_EQ(outer.bottom - outer.top, support::kWindowHeight);
    EXPECT_EQ(TextOf(window), L"Tolvane");

    const std::map<std::string_view, std::wstring> classes = {
        {"TButton", L"button"},      {"TSpeedButton", L"button"},  {"TCheckBox", L"button"},
        {"TEdit", L"edit"},          {"TMemo", L"tolvanelog"},     {"TLabel", L"static"},
        {"TPanel", L"tolvanepanel"}, {"TComLed", L"tolvanecomled"}};
    ASSERT_EQ(FormTolvane->Controls().size(), support::kMainWindowControls.size());
    for (std::size_t i = 0; i < support::kMainWindowControls.size(); ++i) {
        const support::TExpectedControl& d = support::kMainWindowControls[i];
        SCOPED_TRACE(std::string(d.Name));
        vcl::TControl* control = FormTolvane->Controls()[i];
        ASSERT_EQ(control->Name(), d.Name);
        const HWND h = Handle(control);
        const HWND parent = d.Parent.empty() ? window : Handle(FormTolvane->FindControl(d.Parent));
        EXPECT_EQ(GetParent(h), parent);
        EXPECT_EQ(ClassOf(h), classes.at(d.ClassName));
        RECT r;
        GetWindowRect(h, &r);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(r.left, d.Left);
        EXPECT_EQ(r.top, d.Top);
        EXPECT_EQ(r.bottom - r.top, d.Height);
        // Labels fit their width to the caption in the font this system has.
        if (d.ClassName != "TLabel") {
            EXPECT_EQ(r.right - r.left, d.Width);
        }
        EXPECT_EQ(control->Caption(), std::string(d.Caption));
        if (d.ClassName != "TPanel" && d.ClassName != "TMemo" && d.ClassName != "TComLed") {
            EXPECT_EQ(vcl::ToAnsi(TextOf(h)), std::string(d.Caption));
            EXPECT_NE(SendMessageW(h, WM_GETFONT, 0, 0), 0);
        }
        // A panel is never a tab stop, whatever its tab order.
        const bool focusable = d.TabOrder >= 0 && d.ClassName != "TPanel";
        EXPECT_EQ((StyleOf(h) & WS_TABSTOP) != 0, focusable);
        EXPECT_EQ(static_cast<bool>(control->OnClick), !d.OnClick.empty());
    }
    const LONG send = StyleOf(Handle(FormTolvane->Button_Send));
    EXPECT_EQ(send & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(StyleOf(Handle(FormTolvane->ButtonOpen)) & BS_TYPEMASK, BS_PUSHBUTTON);
    EXPECT_EQ(StyleOf(Handle(FormTolvane->NewLine_CB)) & BS_TYPEMASK, BS_AUTOCHECKBOX);
    EXPECT_TRUE(FormTolvane->NewLine_CB->Checked());
    const LONG memo = StyleOf(Handle(FormTolvane->Memo));
    EXPECT_TRUE(memo & WS_VSCROLL);
    EXPECT_TRUE(memo & WS_HSCROLL);
}

TEST_F(FormTest, ShowRunsTheShowEventOnceAndFocusStartsInTheMemo) {
    ShowActive();
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetFocus(), Handle(FormTolvane->Memo));
    const std::size_t afterFirst = errors.size();
    ShowWindow(window, SW_MINIMIZE);
    ShowWindow(window, SW_RESTORE);
    Pump();
    EXPECT_EQ(errors.size(), afterFirst) << "the show event ran again";
}

// The windows of this thread that get a task-bar button: shown, top-level, without an owner
// and not tool windows.
BOOL CALLBACK CollectTaskBarWindow(HWND W, LPARAM Found) {
    if (IsWindowVisible(W) && !GetWindow(W, GW_OWNER) &&
        !(GetWindowLongW(W, GWL_EXSTYLE) & WS_EX_TOOLWINDOW))
        reinterpret_cast<std::vector<HWND>*>(Found)->push_back(W);
    return TRUE;
}

std::vector<HWND> TaskBarWindows() {
    std::vector<HWND> found;
    EnumThreadWindows(GetCurrentThreadId(), CollectTaskBarWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

TEST_F(FormTest, TheTaskBarButtonShowsTheTitleAndTheFormMinimisesWithIt) {
    ShowActive();
    const std::vector<HWND> buttons = TaskBarWindows();
    ASSERT_EQ(buttons.size(), 1u);
    const HWND button = buttons[0];
    EXPECT_EQ(TextOf(button), L"Marrowby");
    EXPECT_EQ(TextOf(window), L"Tolvane");
    EXPECT_EQ(GetWindow(window, GW_OWNER), button);

    SendMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    Pump();
    EXPECT_TRUE(IsIconic(button));
    EXPECT_FALSE(IsWindowVisible(window));
    SendMessageW(button, WM_SYSCOMMAND, SC_RESTORE, 0);
    Pump();
    EXPECT_FALSE(IsIconic(button));
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(IsIconic(window));
}

TEST_F(FormTest, StartedMinimisedTheFormShowsAndRunsItsShowEventAtTheFirstRestore) {
    // The show event opens the port: it ran when the port is open or its error was kept.
    const auto shown = [&] { return ComPort->Connected() || !errors.empty(); };
    FormTolvane->ShowMinimized();
    Pump();
    const std::vector<HWND> buttons = TaskBarWindows();
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_TRUE(IsIconic(buttons[0]));
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_FALSE(shown());
    SendMessageW(buttons[0], WM_SYSCOMMAND, SC_RESTORE, 0);
    Pump();
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(shown());
}

TEST_F(FormTest, TabWalksTheLayoutOrderAndShiftTabGoesBack) {
    ShowActive();
    const std::vector<vcl::TControl*> order = {
        FormTolvane->Memo,        FormTolvane->ButtonOpen,  FormTolvane->Button_Settings,
        FormTolvane->Edit_Data,   FormTolvane->Button_Send, FormTolvane->NewLine_CB,
        FormTolvane->ButtonStore, FormTolvane->ButtonLoad,  FormTolvane->ButtonAllOff,
        FormTolvane->ButtonAllOn, FormTolvane->Memo};
    for (std::size_t i = 1; i < order.size(); ++i) {
        Press(VK_TAB);
        EXPECT_EQ(GetFocus(), Handle(order[i])) << "after " << order[i - 1]->Name();
    }
    Press(VK_TAB, Shift);
    EXPECT_EQ(GetFocus(), Handle(FormTolvane->ButtonAllOn));
}

// The same table as on Qt: plain Enter from the edit or the check box clicks the default
// button, on a push button (the default one too) that button, in the memo nothing; with
// Shift, Ctrl or Alt held nothing anywhere. Return and keypad Enter alike.
TEST_F(FormTest, EnterClicksByTheFocusedControlAndNeverWithAModifier) {
    ShowActive();
    std::vector<std::string> clicked;
    for (vcl::TControl* c : FormTolvane->Controls())
        if (dynamic_cast<vcl::TButton*>(c))
            c->OnClick = [&clicked](vcl::TObject* Sender) {
                clicked.push_back(static_cast<vcl::TControl*>(Sender)->Name());
            };
    using Clicks = std::vector<std::string>;
    struct Case {
        const char* Focus;
        Clicks Plain, WithShift, WithCtrl, WithAlt;
    };
    const Case cases[] = {
        {"Memo", {}, {}, {}, {}},
        {"ButtonOpen", {"ButtonOpen"}, {}, {}, {}},
        {"Button_Settings", {"Button_Settings"}, {}, {}, {}},
        {"Edit_Data", {"Button_Send"}, {}, {}, {}},
        {"Button_Send", {"Button_Send"}, {}, {}, {}},
        {"NewLine_CB", {"Button_Send"}, {}, {}, {}},
        {"ButtonStore", {"ButtonStore"}, {}, {}, {}},
        {"ButtonLoad", {"ButtonLoad"}, {}, {}, {}},
        {"ButtonAllOff", {"ButtonAllOff"}, {}, {}, {}},
        {"ButtonAllOn", {"ButtonAllOn"}, {}, {}, {}},
    };
    // The table has every control that takes the focus.
    std::set<std::string> focusable, listed;
    for (vcl::TControl* c : FormTolvane->Controls())
        if (StyleOf(Handle(c)) & WS_TABSTOP)
            focusable.insert(c->Name());
    for (const Case& c : cases)
        listed.insert(c.Focus);
    EXPECT_EQ(listed, focusable);

    for (const Case& c : cases) {
        const HWND focus = Handle(FormTolvane->FindControl(c.Focus));
        const std::tuple<int, const char*, const Clicks*> mods[] = {{None, "", &c.Plain},
                                                                    {Shift, "Shift+", &c.WithShift},
                                                                    {Ctrl, "Ctrl+", &c.WithCtrl},
                                                                    {Alt, "Alt+", &c.WithAlt}};
        for (const bool keypad : {false, true})
            for (const auto& [mod, held, expected] : mods) {
                SCOPED_TRACE(std::string(held) + (keypad ? "keypad Enter" : "Return") + " on " +
                             c.Focus);
                clicked.clear();
                SetFocus(focus);
                Press(VK_RETURN, mod, keypad);
                EXPECT_EQ(clicked, *expected);
                EXPECT_EQ(GetFocus(), focus);
            }
    }
}

// What the error box shows: the texts and styles of its static controls, read when it is
// activated, after which it is closed.
struct TBoxSeen {
    int Boxes = 0;
    std::vector<std::pair<std::wstring, LONG>> Statics;
};
TBoxSeen* boxSeen = nullptr;
HHOOK boxHook = nullptr;

BOOL CALLBACK CollectStatic(HWND W, LPARAM) {
    if (ClassOf(W) == L"static" && GetWindowTextLengthW(W) > 0)
        boxSeen->Statics.emplace_back(TextOf(W), StyleOf(W));
    return TRUE;
}

LRESULT CALLBACK WatchBox(int Code, WPARAM W, LPARAM L) {
    if (Code == HCBT_ACTIVATE && ClassOf(reinterpret_cast<HWND>(W)) == L"#32770") {
        const HWND box = reinterpret_cast<HWND>(W);
        ++boxSeen->Boxes;
        EnumChildWindows(box, CollectStatic, 0);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    return CallNextHookEx(boxHook, Code, W, L);
}

// A message may hold anything a catalogue supplies: text that looks like markup, and an "&"
// that a static control would take as a mnemonic prefix, show as they stand.
TEST_F(FormTest, TheErrorBoxShowsAMessageThatLooksLikeMarkupAsItStands) {
    ShowActive();
    vcl::SetExceptionHandler([this](std::exception_ptr E) { app->ShowException(E); });
    std::string message;
    FormTolvane->ButtonStore->OnClick = [&](vcl::TObject*) { throw vcl::Exception(message); };
    const std::string messages[] = {
        "<b>Com3</b> &lt;belegt&gt; &amp; <i>gesperrt",
        "<p>Unable to open com port (win error code: 5)",
        "a <br> b & c",
    };
    for (const std::string& m : messages) {
        SCOPED_TRACE(m);
        message = m;
        TBoxSeen seen;
        boxSeen = &seen;
        boxHook = SetWindowsHookExW(WH_CBT, WatchBox, nullptr, GetCurrentThreadId());
        ASSERT_NE(boxHook, nullptr);
        FormTolvane->ButtonStore->Click();
        UnhookWindowsHookEx(boxHook);
        boxSeen = nullptr;
        EXPECT_EQ(seen.Boxes, 1);
        ASSERT_EQ(seen.Statics.size(), 1u);
        EXPECT_EQ(vcl::ToAnsi(seen.Statics[0].first), vcl::ErrorBoxText(m));
        EXPECT_EQ(seen.Statics[0].second & SS_NOPREFIX, SS_NOPREFIX);
    }
}

TEST_F(FormTest, SpeedButtonClicksOnAReleaseInsideAndLeavesTheFocus) {
    ShowActive();
    int clicks = 0;
    FormTolvane->ButtonRelay2->OnClick = [&clicks](vcl::TObject*) { ++clicks; };
    const HWND relay = Handle(FormTolvane->ButtonRelay2);
    struct Case {
        POINT Up;
        int Clicks;
    };
    const Case cases[] = {{{30, 12}, 1}, {{200, 12}, 0}, {{30, -40}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Up.x) + "," + std::to_string(c.Up.y));
        SetFocus(Handle(FormTolvane->Edit_Data));
        clicks = 0;
        SendMessageW(relay, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
        EXPECT_EQ(SendMessageW(relay, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
        SendMessageW(relay, WM_LBUTTONUP, 0, MAKELPARAM(c.Up.x, c.Up.y));
        Pump();
        EXPECT_EQ(clicks, c.Clicks);
        EXPECT_EQ(SendMessageW(relay, BM_GETSTATE, 0, 0) & BST_PUSHED, 0) << "stayed down";
        EXPECT_EQ(GetFocus(), Handle(FormTolvane->Edit_Data));
    }
}

// Each lamp is named after its line for a screen reader: its window text, which the system's
// accessibility object for the window gives as its name.
TEST_F(FormTest, LampsAreNamedForAScreenReader) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    const std::pair<cport::TComLed*, const wchar_t*> lamps[] = {
        {FormTolvane->ComLed1, L"CTS"},  {FormTolvane->ComLed2, L"DSR"},
        {FormTolvane->ComLed3, L"RLSD"}, {FormTolvane->ComLed4, L"Ring"},
        {FormTolvane->ComLed5, L"Tx"},   {FormTolvane->ComLed6, L"Rx"},
    };
    for (const auto& [lamp, line] : lamps) {
        const HWND h = Handle(lamp);
        EXPECT_EQ(TextOf(h), line);
        EXPECT_EQ(lamp->Caption(), "");
        IAccessible* accessible = nullptr;
        ASSERT_EQ(AccessibleObjectFromWindow(h, OBJID_CLIENT, IID_IAccessible,
                                             reinterpret_cast<void**>(&accessible)),
                  S_OK);
        VARIANT self;
        VariantInit(&self);
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR got = nullptr;
        EXPECT_EQ(accessible->get_accName(self, &got), S_OK);
        EXPECT_EQ(std::wstring(got ? got : L""), line);
        SysFreeString(got);
        accessible->Release();
    }
    CoUninitialize();
}

// The edit box is named for a screen reader by its layout's AccessibleName, though its window
// text is what it holds; the rest of its accessible object is the system's.
TEST_F(FormTest, TheEditIsNamedForAScreenReader) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    const HWND edit = Handle(FormTolvane->Edit_Data);
    SetWindowTextW(edit, L"relay 2");
    IAccessible* accessible = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(edit, OBJID_CLIENT, IID_IAccessible,
                                         reinterpret_cast<void**>(&accessible)),
              S_OK);
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR got = nullptr;
    EXPECT_EQ(accessible->get_accName(self, &got), S_OK);
    EXPECT_EQ(std::wstring(got ? got : L""), L"Text to send");
    SysFreeString(got);
    VARIANT role;
    VariantInit(&role);
    EXPECT_EQ(accessible->get_accRole(self, &role), S_OK);
    EXPECT_EQ(role.vt, VT_I4);
    EXPECT_EQ(role.lVal, ROLE_SYSTEM_TEXT);
    accessible->Release();
    CoUninitialize();
}

// What the user types or pastes goes into the edit whole, however long.
TEST_F(FormTest, TheEditTakesATextOfAnyLength) {
    const HWND edit = Handle(FormTolvane->Edit_Data);
    const std::wstring text(50000, L'7');
    SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
    EXPECT_EQ(GetWindowTextLengthW(edit), 50000);
    EXPECT_EQ(FormTolvane->Edit_Data->Text().size(), 50000u);
}

TEST_F(FormTest, MemoShowsZeroBytesAddsLinesAndWraps) {
    vcl::TMemo& memo = *FormTolvane->Memo;
    const HWND h = Handle(&memo);
    EXPECT_TRUE(memo.IsEmpty());
    memo.AddLine("first");
    EXPECT_EQ(TextOf(h), L"first\r\n");
    memo.AppendBytes(std::string("a\0b", 3));
    EXPECT_EQ(TextOf(h), L"first\r\na\u2400b");
    memo.AddLine("next");
    EXPECT_EQ(TextOf(h), L"first\r\na\u2400b\r\nnext");
    EXPECT_FALSE(memo.IsEmpty());

    const LRESULT before = SendMessageW(h, EM_GETLINECOUNT, 0, 0);
    std::string words = "\r\n";
    for (int i = 0; i < 60; ++i)
        words += "relay ";
    memo.AppendBytes(words);
    // One more line of text, shown on several: the memo wraps at its width.
    EXPECT_GT(SendMessageW(h, EM_GETLINECOUNT, 0, 0), before + 2);
}

TEST_F(FormTest, CallsFromAnotherThreadRunThroughTheMessageLoop) {
    std::atomic<int> ran{0};
    std::atomic<bool> done{false};
    std::thread caller([&] {
        for (int i = 0; i < 3; ++i)
            vcl::TMainThreadQueue::Instance().Call([&ran] { ++ran; });
        done = true;
        PostMessageW(vcl::ApplicationWindow(), WM_NULL, 0, 0);
    });
    MSG m;
    while (!done && GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    caller.join();
    EXPECT_EQ(ran, 3);
}

} // namespace
