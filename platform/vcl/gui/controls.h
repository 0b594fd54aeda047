// The controls the program's forms use. Toolkit-neutral: each control is a thin object over
// a native widget that the toolkit backend creates (controls_qt.cpp on Qt, controls_win32.cpp
// with native Windows controls). A control is the
// Sender of its events; the form owns it and destroys it before its other components.
#pragma once

#include <memory>
#include <string>

#include "platform/vcl/classes.h"
#include "platform/vcl/sysutils.h"

namespace vcl {

class TForm;
class TControl;
class TControlImpl; // the backend's side of a control

// Where a new control goes: a container control, or the form itself when Control is null.
struct TParent {
    TForm* Form = nullptr;
    TControl* Control = nullptr;
};

class TControl : public TObject {
public:
    ~TControl() override;

    const std::string& Name() const noexcept { return name_; }
    void SetName(const std::string& Value);
    // The caption or text, in the ANSI code page.
    AnsiString Caption() const;
    void SetCaption(const AnsiString& Value);
    // Pixels at 96 dpi, relative to the parent.
    void SetBounds(int Left, int Top, int Width, int Height);
    // Whether the control takes keyboard focus.
    void SetTabStop(bool Value);
    bool TabStop() const;
    void SetFocus();
    // The name a screen reader reads for the control, where its caption does not name it
    // (an edit, the log, a lamp); the layout gives it as AccessibleName.
    void SetAccessibleName(const AnsiString& Value);

    // Fired by a click of the user (buttons) or by Click().
    TNotifyEvent OnClick;
    // Runs OnClick with this control as Sender; what it throws goes to the error display.
    void Click();

    TControlImpl& Impl() const noexcept { return *impl_; }

protected:
    explicit TControl(std::unique_ptr<TControlImpl> Impl);

private:
    std::unique_ptr<TControlImpl> impl_;
    std::string name_;
};

class TButton : public TControl {
public:
    explicit TButton(const TParent& Parent);
    // The window's default button: Enter in an edit or check box clicks it.
    bool Default() const noexcept { return default_; }
    void SetDefault(bool Value);

private:
    bool default_ = false;
};

// Takes no focus, looks pressed only while held, never stays down, clicks on release inside.
class TSpeedButton : public TControl {
public:
    explicit TSpeedButton(const TParent& Parent);
};

class TEdit : public TControl {
public:
    explicit TEdit(const TParent& Parent);
    AnsiString Text() const { return Caption(); }
    void SetText(const AnsiString& Value) { SetCaption(Value); }
};

class TCheckBox : public TControl {
public:
    explicit TCheckBox(const TParent& Parent);
    bool Checked() const;
    void SetChecked(bool Value);
};

enum class TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public TControl {
public:
    explicit TPanel(const TParent& Parent);
    TBevelCut BevelInner() const noexcept { return inner_; }
    TBevelCut BevelOuter() const noexcept { return outer_; }
    void SetBevels(TBevelCut Inner, TBevelCut Outer);

private:
    TBevelCut inner_ = TBevelCut::bvNone;
    TBevelCut outer_ = TBevelCut::bvRaised;
};

// Sizes its width to its caption, as Windows labels do.
class TLabel : public TControl {
public:
    explicit TLabel(const TParent& Parent);
};

// The read-only memo with both scroll bars and word wrap: the receive log. Appending costs
// time proportional to what is appended, never to the log.
class TMemo : public TControl {
public:
    explicit TMemo(const TParent& Parent);
    // The whole text, in the ANSI code page (0x00 bytes show as U+2400).
    AnsiString Text() const;
    bool IsEmpty() const;
    // Characters in the log (one per received byte of ASCII data).
    std::size_t Length() const;
    // Appends received bytes as they came; a character split across two calls shows whole.
    void AppendBytes(const AnsiString& Bytes);
    // Adds Line as a line of its own at the end: Line and CR LF when the text is empty or
    // ends in a line end, else CR LF and Line. A character whose bytes are still coming
    // shows first (see EndBytes): the line comes after everything received before it.
    void AddLine(const AnsiString& Line);
    // Ends the received bytes (the port closed): the start of a character still held back for
    // its other bytes shows now, as U+FFFD, and is not joined to bytes appended later.
    void EndBytes();
};

} // namespace vcl
