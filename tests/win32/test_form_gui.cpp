// The main window on the Win32 backend: its native controls against the layout table, the
// tab order, the Enter rules, the speed buttons and the memo, and the main-thread queue's
// wake-up through the message loop. Needs a display (under Wine: Xvfb); no COM port.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/TolvaneForm.h"
#include "platform/cport/gui/cportunit.h"
#include "platform/vcl/callqueue.h"
#include "platform/vcl/gui/win32native.h"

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
        vcl::SetExceptionHandler([this](std::exception_ptr E) {
            try {
                std::rethrow_exception(E);
            } catch (const std::exception& e) {
                errors.push_back(e.what());
            }
        });
        app->CreateForm(FormTolvane);
        window = vcl::NativeWindow(*FormTolvane);
    }
    void TearDown() override {
        app.reset();
        FormTolvane = nullptr;
        ComPort = nullptr;
    }
    // Shown and active, so the focus can move.
    void ShowActive() {
        FormTolvane->Show();
        SetForegroundWindow(window);
        SetActiveWindow(window);
        Pump();
    }
    HWND Handle(const vcl::TControl* C) const { return vcl::NativeHandle(*C); }
    void Press(WPARAM Key, bool Shift = false) {
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        keys[VK_SHIFT] = Shift ? 0x80 : 0;
        SetKeyboardState(keys);
        MSG m = {};
        m.hwnd = GetFocus();
        m.message = WM_KEYDOWN;
        m.wParam = Key;
        if (!vcl::PreTranslateFormMessage(m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        keys[VK_SHIFT] = 0;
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

TEST_F(FormTest, NativeControlsFollowTheLayoutTable) {
    RECT outer;
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.left, 322);
    EXPECT_EQ(outer.top, 400);
    EXPECT_EQ(outer.right - outer.left, 575);
    EXPECT_EQ(outer.bottom - outer.top, 452);
    EXPECT_EQ(TextOf(window), L"Tolvane");

    const std::map<std::string_view, std::wstring> classes = {
        {"TButton", L"button"},      {"TSpeedButton", L"button"},  {"TCheckBox", L"button"},
        {"TEdit", L"edit"},          {"TMemo", L"tolvanelog"},     {"TLabel", L"static"},
        {"TPanel", L"tolvanepanel"}, {"TComLed", L"tolvanecomled"}};
    for (const vcl::TControlDef& d : TFormTolvane::Layout().Controls) {
        SCOPED_TRACE(std::string(d.Name));
        vcl::TControl* control = FormTolvane->FindControl(d.Name);
        ASSERT_NE(control, nullptr);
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
        if (d.ClassName != "TPanel" && d.ClassName != "TMemo" && d.ClassName != "TComLed") {
            EXPECT_EQ(vcl::ToAnsi(TextOf(h)), std::string(d.Caption));
            EXPECT_NE(SendMessageW(h, WM_GETFONT, 0, 0), 0);
        }
        const bool focusable = d.TabOrder >= 0 && d.ClassName != "TPanel";
        EXPECT_EQ((StyleOf(h) & WS_TABSTOP) != 0, focusable);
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
    Press(VK_TAB, true);
    EXPECT_EQ(GetFocus(), Handle(FormTolvane->ButtonAllOn));
}

TEST_F(FormTest, EnterClicksTheDefaultButtonFromAnEditOrCheckBoxAndAButtonItself) {
    ShowActive();
    std::vector<std::string> clicked;
    for (vcl::TControl* c : FormTolvane->Controls())
        if (dynamic_cast<vcl::TButton*>(c))
            c->OnClick = [&clicked](vcl::TObject* Sender) {
                clicked.push_back(static_cast<vcl::TControl*>(Sender)->Name());
            };
    struct Case {
        vcl::TControl* Focus;
        bool Shift;
        std::vector<std::string> Clicked;
    };
    const Case cases[] = {
        {FormTolvane->Edit_Data, false, {"Button_Send"}},
        {FormTolvane->NewLine_CB, false, {"Button_Send"}},
        {FormTolvane->ButtonStore, false, {"ButtonStore"}},
        {FormTolvane->Memo, false, {}},
        {FormTolvane->Edit_Data, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Focus->Name() + (c.Shift ? " with Shift" : ""));
        clicked.clear();
        SetFocus(Handle(c.Focus));
        Press(VK_RETURN, c.Shift);
        EXPECT_EQ(clicked, c.Clicked);
        EXPECT_EQ(GetFocus(), Handle(c.Focus));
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
