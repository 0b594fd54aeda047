// The controls the program's forms use, each a Qt widget that is also a vcl::TObject so it
// can be the Sender of its events. Widgets are owned by their parent widget; the form keeps
// the references and destroys the controls before its other components.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "platform/vcl/classes.h"
#include "platform/vcl/logview.h"
#include "platform/vcl/sysutils.h"

namespace vcl {

// Text between the program (ANSI code page bytes) and Qt (UTF-16).
QString FromAnsi(const AnsiString& Text);
AnsiString ToAnsi(const QString& Text);

class TControl : public TObject {
public:
    virtual QWidget* Widget() = 0;
    // The caption or text, in the ANSI code page.
    virtual AnsiString Caption() const { return {}; }
    virtual void SetCaption(const AnsiString&) {}
    // Fired by a click (buttons) or never.
    TNotifyEvent OnClick;

protected:
    void Click(); // runs OnClick with this as sender, errors to the application's display
};

class TButton : public QPushButton, public TControl {
public:
    explicit TButton(QWidget* Parent);
    QWidget* Widget() override { return this; }
    AnsiString Caption() const override { return ToAnsi(text()); }
    void SetCaption(const AnsiString& Value) override { setText(FromAnsi(Value)); }
    // The window's default button: Enter in an edit or check box clicks it.
    bool Default() const { return default_; }
    void SetDefault(bool Value);

private:
    bool default_ = false;
};

// Takes no focus, looks pressed only while held, never stays down, clicks on release inside.
class TSpeedButton : public QPushButton, public TControl {
public:
    explicit TSpeedButton(QWidget* Parent);
    QWidget* Widget() override { return this; }
    AnsiString Caption() const override { return ToAnsi(text()); }
    void SetCaption(const AnsiString& Value) override { setText(FromAnsi(Value)); }
};

class TEdit : public QLineEdit, public TControl {
public:
    explicit TEdit(QWidget* Parent);
    QWidget* Widget() override { return this; }
    AnsiString Caption() const override { return Text(); }
    void SetCaption(const AnsiString& Value) override { SetText(Value); }
    AnsiString Text() const { return ToAnsi(text()); }
    void SetText(const AnsiString& Value) { setText(FromAnsi(Value)); }
};

class TCheckBox : public QCheckBox, public TControl {
public:
    explicit TCheckBox(QWidget* Parent);
    QWidget* Widget() override { return this; }
    AnsiString Caption() const override { return ToAnsi(text()); }
    void SetCaption(const AnsiString& Value) override { setText(FromAnsi(Value)); }
    bool Checked() const { return isChecked(); }
    void SetChecked(bool Value) { setChecked(Value); }
};

enum class TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public QFrame, public TControl {
public:
    explicit TPanel(QWidget* Parent);
    QWidget* Widget() override { return this; }
    AnsiString Caption() const override { return caption_; }
    void SetCaption(const AnsiString& Value);
    void SetBevels(TBevelCut Inner, TBevelCut Outer);
    TBevelCut BevelInner() const { return inner_; }
    TBevelCut BevelOuter() const { return outer_; }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    AnsiString caption_;
    TBevelCut inner_ = TBevelCut::bvNone;
    TBevelCut outer_ = TBevelCut::bvRaised;
};

// Sizes its width to its caption, as Windows labels do.
class TLabel : public QLabel, public TControl {
public:
    explicit TLabel(QWidget* Parent);
    QWidget* Widget() override { return this; }
    AnsiString Caption() const override { return ToAnsi(text()); }
    void SetCaption(const AnsiString& Value) override;

protected:
    void changeEvent(QEvent* Event) override;

private:
    void AutoSize();
};

// The read-only memo: a receive log that appends in time proportional to the chunk.
class TMemo : public TLogView, public TControl {
public:
    explicit TMemo(QWidget* Parent);
    QWidget* Widget() override;

    // The whole text, in the ANSI code page (0x00 bytes show as U+2400).
    AnsiString Text() const;
    // Appends received bytes as they came; a character split across two calls shows whole.
    void AppendBytes(const AnsiString& Bytes);
    // Adds Line as a line of its own at the end: Line and CR LF when the text is empty or
    // ends in a line end, else CR LF and Line.
    void AddLine(const AnsiString& Line);
};

} // namespace vcl
