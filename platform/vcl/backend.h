// What a toolkit backend provides to the shared part of the component layer. Not for
// program code.
#pragma once

#include <span>
#include <string_view>

#include "platform/vcl/controls.h"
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

// The native window of Form; the backend calls TForm::WindowShown when it first shows
// unminimised and routes Enter and close to the form.
std::unique_ptr<TFormImpl> CreateFormImpl(TForm& Form);

} // namespace vcl
