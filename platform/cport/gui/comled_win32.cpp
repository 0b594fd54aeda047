// The lamps on Win32, drawn with GDI.
#include "platform/cport/gui/comled.h"

#include <algorithm>

#include "platform/vcl/gui/win32native.h"

namespace cport {

namespace {

// Unlit body and its darker edge for each kind, in the order of TLedKind.
struct TLampColours {
    COLORREF Body, Dark;
};
constexpr TLampColours kUnlit[] = {
    {RGB(140, 20, 20), RGB(90, 0, 0)},   // red
    {RGB(20, 130, 20), RGB(0, 85, 0)},   // green
    {RGB(25, 45, 140), RGB(0, 15, 90)},  // blue
    {RGB(140, 130, 20), RGB(90, 82, 0)}, // yellow
    {RGB(120, 20, 140), RGB(75, 0, 90)}, // purple
};
constexpr TLampColours kLit[] = {
    {RGB(255, 70, 70), RGB(200, 0, 0)},    // red
    {RGB(80, 255, 80), RGB(0, 190, 0)},    // green
    {RGB(90, 120, 255), RGB(0, 40, 210)},  // blue
    {RGB(255, 240, 70), RGB(200, 185, 0)}, // yellow
    {RGB(235, 80, 255), RGB(170, 0, 200)}, // purple
};

void PaintLamp(HDC Dc, const RECT& Client, TLedKind Kind, bool Lit) {
    FillRect(Dc, &Client, GetSysColorBrush(COLOR_BTNFACE));
    const int side = std::min(Client.right, Client.bottom) - 3;
    if (side <= 0)
        return;
    const int left = (Client.right - side) / 2;
    const int top = (Client.bottom - side) / 2;
    const TLampColours& c = (Lit ? kLit : kUnlit)[static_cast<int>(Kind)];

    // The glass: the dark tone at the rim, the body colour in a disc set up and left of the
    // centre so it looks round. The rim in the system's text colour, so that the lamp stands
    // out from a dark panel as from a light one.
    const HPEN rim = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
    const HBRUSH dark = CreateSolidBrush(c.Dark);
    const HGDIOBJ oldPen = SelectObject(Dc, rim);
    const HGDIOBJ oldBrush = SelectObject(Dc, dark);
    Ellipse(Dc, left, top, left + side + 1, top + side + 1);

    const HBRUSH body = CreateSolidBrush(c.Body);
    SelectObject(Dc, GetStockObject(NULL_PEN));
    SelectObject(Dc, body);
    const int inner = side * 3 / 4;
    Ellipse(Dc, left + side / 12 + 1, top + side / 12 + 1, left + side / 12 + inner,
            top + side / 12 + inner);

    // The highlight: a small pale spot up and left of the centre.
    const HBRUSH shine = CreateSolidBrush(RGB(225, 225, 225));
    SelectObject(Dc, shine);
    const int sx = left + side * 22 / 100, sy = top + side * 18 / 100;
    Ellipse(Dc, sx, sy, sx + std::max(2, side * 24 / 100), sy + std::max(2, side * 18 / 100));

    SelectObject(Dc, oldPen);
    SelectObject(Dc, oldBrush);
    DeleteObject(shine);
    DeleteObject(body);
    DeleteObject(dark);
    DeleteObject(rim);
}

LRESULT CALLBACK LampProc(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam) {
    switch (Message) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(Handle, &ps);
        RECT client;
        GetClientRect(Handle, &client);
        if (auto* lamp = dynamic_cast<TComLed*>(vcl::ControlOf(Handle)))
            PaintLamp(dc, client, lamp->Kind(), lamp->Lit());
        EndPaint(Handle, &ps);
        return 0;
    }
    case WM_NCHITTEST:
        // Clicks go to the panel beneath, as on a graphic control.
        return HTTRANSPARENT;
    default:
        break;
    }
    return DefWindowProcW(Handle, Message, WParam, LParam);
}

// A lamp draws no text: its window text is its name, which the system's accessibility
// proxy gives a screen reader. Its caption stays apart (and empty in the layout).
class TLampControl final : public vcl::TWinControl {
public:
    using vcl::TWinControl::TWinControl;
    vcl::AnsiString Caption() const override { return caption_; }
    void SetCaption(const vcl::AnsiString& Value) override { caption_ = Value; }
    void SetAccessibleName(const vcl::AnsiString& Value) override {
        SetWindowTextW(Handle(), vcl::FromAnsi(Value).c_str());
    }

private:
    vcl::AnsiString caption_;
};

} // namespace

TComLed::TComLed(const vcl::TParent& Parent)
    : vcl::TControl(std::make_unique<TLampControl>(
          vcl::CreateChild(Parent, vcl::RegisterWindowClass(L"TolvaneComLed", LampProc), 0))) {
    vcl::Attach(vcl::NativeHandle(*this), *this);
}

void TComLed::SetState(TLedState Value) {
    if (state_ == Value)
        return;
    state_ = Value;
    const HWND lamp = vcl::NativeHandle(*this);
    InvalidateRect(lamp, nullptr, FALSE);
    NotifyWinEvent(EVENT_OBJECT_STATECHANGE, lamp, OBJID_CLIENT, CHILDID_SELF);
}

void TComLed::SetKind(TLedKind Value) {
    if (kind_ == Value)
        return;
    kind_ = Value;
    InvalidateRect(vcl::NativeHandle(*this), nullptr, FALSE);
}

} // namespace cport
