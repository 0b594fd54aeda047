// What a toolkit backend provides to the shared part of the component layer. Not for
// program code.
#pragma once

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "platform/vcl/gui/controls.h"
#include "platform/vcl/sysutils.h"

namespace vcl {

class TControlImpl {
public:
    virtual ~TControlImpl() = default;
    virtual void SetName(const std::string& Name) = 0;
    virtual AnsiString Caption() const = 0;
    virtual void SetCaption(const AnsiString& Value) = 0;
    virtual void SetBounds(int Left, int Top, int Width, int Height) = 0;
    virtual void SetTabStop(bool Value) = 0;
    virtual bool TabStop() const = 0;
    virtual void SetFocus() = 0;
    // The name a screen reader reads for a control whose caption does not name it.
    virtual void SetAccessibleName(const AnsiString& Value) { (void)Value; }
};

class TFormImpl {
public:
    virtual ~TFormImpl() = default;
    virtual void SetName(const std::string& Name) = 0;
    virtual void SetCaption(const AnsiString& Value) = 0;
    // The first family installed, else the system's sans serif; height in pixels.
    virtual void SetFont(std::span<const std::string_view> Families, int PixelHeight) = 0;
    virtual void SetBounds(int Left, int Top, int ClientWidth, int ClientHeight) = 0;
    // Keyboard focus moves through Controls in this order.
    virtual void SetTabOrder(std::span<TControl* const> Controls) = 0;
    virtual void Show() = 0;
    virtual void ShowMinimized() = 0;
    virtual void Close() = 0;
    virtual bool Visible() const = 0;
};

// The frame and caption of a sizeable window as the layout was designed for (Windows' classic
// metrics): the layout's outer size is this much larger than its client size.
constexpr int kDesignFrameWidth = 8;
constexpr int kDesignFrameHeight = 34;

// A screen's work area, right and bottom exclusive.
struct TWorkArea {
    int Left, Top, Right, Bottom;
};

// Where a window of Width x Height that the layout puts at Left, Top goes so that all of it
// is on the screen: moved up or to the left only as far as it must be, and never beyond the
// work area's top-left corner. On a screen large enough it stays where the layout says.
inline std::pair<int, int> KeepWithin(int Left, int Top, int Width, int Height,
                                      const TWorkArea& Area) {
    return {std::max(Area.Left, std::min(Left, Area.Right - Width)),
            std::max(Area.Top, std::min(Top, Area.Bottom - Height))};
}

// The native window of Form; the backend calls TForm::WindowShown when it first shows
// unminimised and routes Enter and close to the form.
std::unique_ptr<TFormImpl> CreateFormImpl(TForm& Form);

} // namespace vcl
