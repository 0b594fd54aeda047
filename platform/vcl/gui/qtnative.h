// The Qt backend's view of controls and forms: for the Qt parts of the pack and for tests.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "platform/vcl/gui/backend.h"
#include "platform/vcl/gui/forms.h"

namespace vcl {

// Text between the program (ANSI code page bytes) and Qt (UTF-16). The ANSI code page is
// the locale's character set, as Qt's system converter sees it.
QString FromAnsi(const AnsiString& Text);
AnsiString ToAnsi(const QString& Text);

// A control's widget, deleted with the control. Caption is the widget's "text" property
// unless a control class says otherwise.
class TQtControl : public TControlImpl {
public:
    explicit TQtControl(QWidget* Widget) : widget_(Widget) {}
    ~TQtControl() override { delete widget_.data(); }

    QWidget* Widget() const { return widget_.data(); }

    void SetName(const std::string& Name) override;
    AnsiString Caption() const override;
    void SetCaption(const AnsiString& Value) override;
    void SetBounds(int Left, int Top, int Width, int Height) override;
    void SetTabStop(bool Value) override;
    bool TabStop() const override;
    void SetFocus() override;
    void SetAccessibleName(const AnsiString& Value) override;

private:
    QPointer<QWidget> widget_;
};

QWidget* NativeWidget(const TControl& Control);
QWidget* NativeWindow(const TForm& Form);
// The widget a new control goes into.
QWidget* NativeParent(const TParent& Parent);
// Marks Widget as Control's, so events on it find the control.
void Attach(QWidget* Widget, TControl& Control);
// The control Widget (or the nearest parent below its window) belongs to.
TControl* ControlOf(const QWidget* Widget);

} // namespace vcl
