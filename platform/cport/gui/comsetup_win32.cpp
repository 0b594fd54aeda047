// The setup dialog on Win32: a modal window built in code, sized by its texts (and so by
// the translation).
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/cport/comsetup.h"
#include "platform/cport/comstr.h"
#include "platform/os/locale/catalog.h"
#include "platform/vcl/gui/win32native.h"

namespace cport {

namespace {

// Name of the window property that leads from the window handle back to its TSetupDialog.
constexpr const wchar_t* kDialogProp = L"TolvaneSetup";
constexpr int kListCount = 6;
constexpr int kMargin = 8;
// Rows start 27 pixels apart and are 21 high, which leaves a gap of 6.
constexpr int kRowPitch = 27;
constexpr int kRowHeight = 21;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;

std::wstring Tr(std::string_view Text) {
    return vcl::FromAnsi(os::Translate("cport", Text));
}

// Owns the window and the font, so an exception halfway through Build still frees what exists by
// then. Done ends the loop in RunModal; Accepted tells OK from every other way out.
struct TSetupDialog {
    HWND Handle = nullptr;
    HFONT Font = nullptr;
    std::array<HWND, kListCount> Lists{};
    bool Done = false;
    bool Accepted = false;

    ~TSetupDialog() {
        if (Handle) {
            // The property goes first: messages sent during DestroyWindow then find no dialog and
            // get the default handling. The font is deleted last because the child controls use it
            // until they are destroyed with their parent.
            RemovePropW(Handle, kDialogProp);
            DestroyWindow(Handle);
        }
        if (Font)
            DeleteObject(Font);
    }
};

// Messages that arrive before Build sets the property, or after the destructor removes it, fall
// through to DefWindowProcW.
LRESULT CALLBACK DialogProc(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam) {
    auto* dialog = static_cast<TSetupDialog*>(GetPropW(Handle, kDialogProp));
    if (dialog)
        switch (Message) {
        // Child asks its parent for the font with this message, so the answer given here is what
        // each control is drawn with.
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(dialog->Font);
        // IsDialogMessageW asks this when Enter is pressed. The window has a class of its own, not
        // the system dialog class, so it must name OK as the default button itself.
        case DM_GETDEFID:
            return MAKELRESULT(IDOK, DC_HASDEFID);
        case WM_COMMAND:
            // Escape arrives here too, as IDCANCEL with a zero high word, which equals BN_CLICKED.
            // The window is only marked as done, since EditComPort still has to read the lists.
            if (HIWORD(WParam) == BN_CLICKED &&
                (LOWORD(WParam) == IDOK || LOWORD(WParam) == IDCANCEL)) {
                dialog->Accepted = LOWORD(WParam) == IDOK;
                dialog->Done = true;
                return 0;
            }
            break;
        // Returning 0 keeps DefWindowProcW from destroying the window while its lists are still
        // needed. Accepted stays false, so closing counts as Cancel.
        case WM_CLOSE:
            dialog->Done = true;
            return 0;
        default:
            break;
        }
    return DefWindowProcW(Handle, Message, WParam, LParam);
}

// Measures in pixels with the font currently selected into Dc, so the dialog's font has to be
// selected first.
int TextWidth(HDC Dc, const std::wstring& Text) {
    SIZE size = {};
    GetTextExtentPoint32W(Dc, Text.data(), static_cast<int>(Text.size()), &size);
    return size.cx;
}

// Parent must already answer WM_GETFONT with its final font, because the control takes it over
// once, at creation. For a child window the menu argument carries the control's Id, which comes
// back in WM_COMMAND.
HWND Child(HWND Parent, const wchar_t* ClassName, const std::wstring& Text, DWORD Style, int X,
           int Y, int W, int H, int Id = 0) {
    const HWND handle = CreateWindowExW(
        0, ClassName, Text.c_str(), WS_CHILD | WS_VISIBLE | Style, X, Y, W, H, Parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), vcl::Instance(), nullptr);
    if (!handle)
        throw vcl::Exception("Cannot create the control window");
    SendMessageW(handle, WM_SETFONT, SendMessageW(Parent, WM_GETFONT, 0, 0), FALSE);
    return handle;
}

AnsiString SelectedText(HWND List) {
    const auto index = SendMessageW(List, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR)
        return {};
    const auto length = SendMessageW(List, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == CB_ERR)
        return {};
    // CB_GETLBTEXTLEN leaves out the terminating zero, but CB_GETLBTEXT writes it. A text of 4
    // characters needs a buffer of 5, cut back to 4 afterwards.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(List, CB_GETLBTEXT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return vcl::ToAnsi(text);
}

// Builds the dialog hidden, its lists filled and each showing the item of Port's settings.
void Build(TSetupDialog& Dialog, const std::vector<std::string>& Ports, const TComPort& Port) {
    const wchar_t* cls = vcl::RegisterWindowClass(L"TolvaneSetup", DialogProc);
    constexpr DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
    constexpr DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    HWND owner = GetActiveWindow();
    if (!owner)
        owner = vcl::ApplicationWindow();
    // Created without a size, since that depends on texts that can be measured only with a device
    // context and the font. Without WS_VISIBLE it stays hidden until RunModal.
    Dialog.Handle = CreateWindowExW(exStyle, cls, Tr("Setup").c_str(), style, 0, 0, 0, 0, owner,
                                    nullptr, vcl::Instance(), nullptr);
    if (!Dialog.Handle)
        throw vcl::Exception("Cannot create the setup dialog");
    // Has to come before the first Child call: without the property DialogProc cannot hand out the
    // font.
    SetPropW(Dialog.Handle, kDialogProp, &Dialog);
    // A negative height asks for characters 11 pixels high, not counting the internal leading.
    Dialog.Font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                              DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");

    const std::array<std::string_view, kListCount> captions = {
        "Port", "Baud rate", "Data bits", "Stop bits", "Parity", "Flow control"};
    std::vector<std::string> items[kListCount];
    items[0] = Ports;
    const std::span<const std::string_view> texts[] = {
        BaudRateTexts(), DataBitsTexts(), StopBitsTexts(), ParityTexts(), FlowControlTexts()};
    // Index 0 is the port list, read at run time; the fixed texts follow one place later, so
    // texts[0], the baud rates, go to items[1].
    for (int i = 1; i < kListCount; ++i)
        items[i].assign(texts[i - 1].begin(), texts[i - 1].end());

    // Column widths from the texts in the dialog's font.
    std::array<std::wstring, kListCount> labels;
    const HDC dc = GetDC(Dialog.Handle);
    // The previous font is put back before ReleaseDC, so the dialog's font is not left selected in
    // a device context when it is deleted.
    const HGDIOBJ old = SelectObject(dc, Dialog.Font);
    int labelWidth = 0, listWidth = 80;
    for (int i = 0; i < kListCount; ++i) {
        labels[i] = Tr(captions[i]);
        labelWidth = std::max(labelWidth, TextWidth(dc, labels[i]));
        // The widest item of all six lists sets one common width: a text of 60 pixels asks for 92,
        // while one of 40 asks for 72 and leaves the minimum of 80.
        for (const std::string& item : items[i])
            listWidth = std::max(listWidth, TextWidth(dc, vcl::FromAnsi(item)) + 32);
    }
    const std::wstring group = Tr(" Settings "), ok = Tr("OK"), cancel = Tr("Cancel");
    // Both buttons share the wider size. Texts of 20 and 50 pixels give 36 and 66, so the minimum
    // of 75 holds; a text of 70 gives 86.
    const int buttonWidth =
        std::max({kButtonWidth, TextWidth(dc, ok) + 16, TextWidth(dc, cancel) + 16});
    SelectObject(dc, old);
    ReleaseDC(Dialog.Handle, dc);

    // The group must also span the two buttons below it. With labels of 60 and lists of 92 the
    // first sum is 16 + 60 + 8 + 92 = 176, the second 2 * 75 + 8 = 158, so 176 is used.
    const int groupWidth =
        std::max(2 * kMargin + labelWidth + kMargin + listWidth, 2 * buttonWidth + kMargin);
    const int groupHeight = 20 + kListCount * kRowPitch;
    Child(Dialog.Handle, L"BUTTON", group, BS_GROUPBOX, kMargin, kMargin, groupWidth, groupHeight);
    const int listLeft = 2 * kMargin + labelWidth + kMargin;
    for (int i = 0; i < kListCount; ++i) {
        // The first row starts at 28 and the sixth at 163, ending at 184, inside the group box
        // that ends at 8 + 182 = 190.
        const int y = kMargin + 20 + i * kRowPitch;
        Child(Dialog.Handle, L"STATIC", labels[i], SS_LEFT, 2 * kMargin, y + 3, labelWidth,
              kRowHeight - 6);
        // With the widths above the list starts at 84 and is 92 wide, ending 8 pixels inside the
        // group's right edge. The height of 200 includes the dropped-down part. Without CBS_SORT
        // the items keep their order, so an index into items[i] is also the index in the list.
        const HWND list =
            Child(Dialog.Handle, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
                  listLeft, y, groupWidth + kMargin - listLeft - kMargin, 200);
        for (const std::string& item : items[i])
            SendMessageW(list, CB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(vcl::FromAnsi(item).c_str()));
        Dialog.Lists[static_cast<std::size_t>(i)] = list;
    }

    const TComSetupValues current = SetupValuesOf(Port);
    const AnsiString* selected[kListCount] = {&current.Port,     &current.BaudRate,
                                              &current.DataBits, &current.StopBits,
                                              &current.Parity,   &current.FlowControl};
    // The index found in items[i] selects the list's item directly. An index of -1 makes
    // CB_SETCURSEL clear the selection, and SelectedText then gives an empty text.
    for (int i = 0; i < kListCount; ++i)
        SendMessageW(
            Dialog.Lists[static_cast<std::size_t>(i)], CB_SETCURSEL,
            static_cast<WPARAM>(FindNoCase(std::span<const std::string>(items[i]), *selected[i])),
            0);

    // Laid out from the right edge: a group 176 wide gives a client width of 192, Cancel at 192 -
    // 8 - 75 = 109 and OK at 109 - 8 - 75 = 26.
    const int buttonsTop = kMargin + groupHeight + kMargin;
    const int clientWidth = groupWidth + 2 * kMargin;
    const int clientHeight = buttonsTop + kButtonHeight + kMargin;
    const int cancelLeft = clientWidth - kMargin - buttonWidth;
    Child(Dialog.Handle, L"BUTTON", ok, BS_DEFPUSHBUTTON | WS_TABSTOP,
          cancelLeft - kMargin - buttonWidth, buttonsTop, buttonWidth, kButtonHeight, IDOK);
    Child(Dialog.Handle, L"BUTTON", cancel, BS_PUSHBUTTON | WS_TABSTOP, cancelLeft, buttonsTop,
          buttonWidth, kButtonHeight, IDCANCEL);

    // Centred over the window it belongs to, or the screen.
    RECT outer = {0, 0, clientWidth, clientHeight};
    // The sizes so far are for the client area; this adds caption and frame for the same styles
    // the window was created with.
    AdjustWindowRectEx(&outer, style, FALSE, exStyle);
    const int w = outer.right - outer.left, h = outer.bottom - outer.top;
    RECT area;
    // The work area is used when the owner is hidden or its rectangle cannot be read. In an area
    // from 0 to 1000 a dialog 200 wide starts at 400.
    if (!IsWindowVisible(owner) || !GetWindowRect(owner, &area))
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    SetWindowPos(Dialog.Handle, nullptr, area.left + (area.right - area.left - w) / 2,
                 area.top + (area.bottom - area.top - h) / 2, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Runs the dialog until OK, Cancel or its close box; the program's other windows are
// disabled meanwhile. Calls queued for the main thread keep running (the loop dispatches
// their wake-up). A quit request ends the dialog and is passed on to the outer loop.
void RunModal(TSetupDialog& Dialog) {
    vcl::TDisabledWindows disabled(Dialog.Handle);
    ShowWindow(Dialog.Handle, SW_SHOW);
    SetFocus(Dialog.Lists[0]);
    MSG message;
    while (!Dialog.Done) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        // GetMessageW returns 0 for a quit request and -1 for an error. Both leave the loop with
        // Accepted still false, so the port is not changed.
        if (got == 0) {
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (got < 0)
            break;
        // This handles Tab, Enter and Escape and dispatches what it takes, so such a message must
        // not be dispatched a second time below.
        if (IsDialogMessageW(Dialog.Handle, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Enabled again before the dialog goes, so the activation returns to its owner.
}

} // namespace

// The choices are copied out while the lists exist, and applied only after the inner scope has
// destroyed the dialog. An error raised by ApplySetupValues therefore meets no window left open.
void EditComPort(TComPort& Port) {
    // Read first: without a port list there is no dialog.
    const std::vector<std::string> ports = PresentPortNames();
    TComSetupValues choice;
    bool accepted = false;
    {
        TSetupDialog dialog;
        Build(dialog, ports, Port);
        RunModal(dialog);
        accepted = dialog.Accepted;
        if (accepted) {
            // The order has to match the captions in Build, because the lists are known only by
            // index.
            AnsiString* values[kListCount] = {&choice.Port,     &choice.BaudRate,
                                              &choice.DataBits, &choice.StopBits,
                                              &choice.Parity,   &choice.FlowControl};
            for (int i = 0; i < kListCount; ++i)
                *values[i] = SelectedText(dialog.Lists[static_cast<std::size_t>(i)]);
        }
        ShowWindow(dialog.Handle, SW_HIDE);
    }
    if (accepted)
        ApplySetupValues(Port, choice);
}

void TComPort::ShowSetupDialog() {
    EditComPort(*this);
}

} // namespace cport
