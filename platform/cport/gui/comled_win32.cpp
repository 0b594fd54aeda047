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

void PaintLamp(HDC Dc, const RECT& Client, TLedKind Kind) {
    FillRect(Dc, &Client, GetSysColorBrush(COLOR_BTNFACE));
    const int side = std::min(Client.right, Client.bottom) - 3;
    if (side <= 0)
        return;
    const int left = (Client.right - side) / 2;
    const int top = (Client.bottom - side) / 2;
    const TLampColours& c = kUnlit[static_cast<int>(Kind)];

    // The glass: the dark tone at the rim, the body colour in a disc set up and left of the
    // centre so it looks round.
    const HPEN rim = CreatePen(PS_SOLID, 1, RGB(60, 60, 60));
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
            PaintLamp(dc, client, lamp->Kind());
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

} // namespace

TComLed::TComLed(const vcl::TParent& Parent)
    : vcl::TControl(std::make_unique<vcl::TWinControl>(
          vcl::CreateChild(Parent, vcl::RegisterWindowClass(L"TolvaneComLed", LampProc), 0))) {
    vcl::Attach(vcl::NativeHandle(*this), *this);
}

void TComLed::SetKind(TLedKind Value) {
    if (kind_ == Value)
        return;
    kind_ = Value;
    InvalidateRect(vcl::NativeHandle(*this), nullptr, FALSE);
}

} // namespace cport
