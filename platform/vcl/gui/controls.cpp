// The toolkit-neutral part of the controls: everything that forwards to the backend.
#include "platform/vcl/gui/controls.h"

#include "platform/vcl/callqueue.h"
#include "platform/vcl/gui/backend.h"

namespace vcl {

// Impl must not be null, since the methods below call through it without a check.
TControl::TControl(std::unique_ptr<TControlImpl> Impl) : impl_(std::move(Impl)) {}

TControl::~TControl() = default;

void TControl::SetName(const std::string& Value) {
    // The name is kept here as well as in the backend, because Name() returns a reference to this
    // copy and TForm::FindControl compares against it.
    name_ = Value;
    impl_->SetName(Value);
}

AnsiString TControl::Caption() const {
    return impl_->Caption();
}
void TControl::SetCaption(const AnsiString& Value) {
    impl_->SetCaption(Value);
}
void TControl::SetBounds(int Left, int Top, int Width, int Height) {
    impl_->SetBounds(Left, Top, Width, Height);
}
void TControl::SetTabStop(bool Value) {
    impl_->SetTabStop(Value);
}
bool TControl::TabStop() const {
    return impl_->TabStop();
}
void TControl::SetFocus() {
    impl_->SetFocus();
}
void TControl::SetAccessibleName(const AnsiString& Value) {
    impl_->SetAccessibleName(Value);
}

void TControl::Click() {
    // An empty OnClick is skipped, because calling an empty std::function would throw
    // std::bad_function_call.
    if (OnClick)
        Guarded([this] { OnClick(this); });
}

} // namespace vcl
