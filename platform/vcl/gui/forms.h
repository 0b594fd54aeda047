// Forms built from a layout table, and the application object with its error display.
// Toolkit-neutral; the backend (forms_qt.cpp on Qt, forms_win32.cpp on Windows) supplies the
// native window and message loop.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/classes.h"
#include "platform/vcl/gui/controls.h"
#include "platform/vcl/sysutils.h"

namespace vcl {

class TFormImpl;

// One control of a layout, in creation (stacking) order. Coordinates are relative to the
// parent, in pixels at 96 dpi.
struct TControlDef {
    std::string_view Name;
    std::string_view ClassName; // a registered control class: "TButton", "TComLed", ...
    std::string_view Parent;    // empty: the form itself
    int Left, Top, Width, Height;
    std::string_view Caption;
    std::string_view Properties; // "Key=Value;Flag;..." handed to the control class
    int TabOrder;                // -1: the control takes no keyboard focus
    std::string_view OnClick;    // a published handler, or empty
};

struct TFormDef {
    std::string_view Name;
    std::string_view Caption;
    int Left, Top;                 // outer position
    int ClientWidth, ClientHeight; // chosen so the outer size matches the Windows layout
    std::string_view FontName;     // used where installed, else a face with close metrics
    int FontPixelHeight;
    std::string_view OnCreate, OnShow;
    std::span<const TControlDef> Controls;
};

// A control class the layout can name: creates the control and applies one property.
struct TControlClass {
    std::function<std::unique_ptr<TControl>(const TParent& Parent)> Create;
    // False when the class has no such property or the value is not one of its values.
    std::function<bool(TControl& Control, std::string_view Key, std::string_view Value)>
        SetProperty;
};
void RegisterControlClass(std::string_view ClassName, TControlClass Class);

// What a form class publishes: its control references and handlers, by name.
struct TPublishedField {
    std::string_view Name;
    std::function<bool(TControl*)> Assign; // false when the control is of another class
    std::function<void()> Clear;
};
struct TPublishedMethod {
    std::string_view Name;
    TNotifyEvent Handler;
};

template <class T> TPublishedField Field(std::string_view Name, T*& Reference) {
    return {Name,
            [&Reference](TControl* C) {
                Reference = dynamic_cast<T*>(C);
                return Reference != nullptr;
            },
            [&Reference] { Reference = nullptr; }};
}
template <class F> TPublishedMethod Method(std::string_view Name, F* Form, void (F::*M)(TObject*)) {
    return {Name, Bind(Form, M)};
}

class TForm : public TComponent {
public:
    explicit TForm(TComponent* Owner);
    ~TForm() override;

    TFormImpl& Impl() const noexcept { return *impl_; }
    TControl* FindControl(std::string_view Name) const;
    // Controls in creation order (empty once the form began to be destroyed).
    const std::vector<TControl*>& Controls() const { return controls_; }

    void Show();
    void ShowMinimized();
    void Close();
    bool Visible() const;

    // Called by the backend: the window became visible and not minimised. The show event
    // runs the first time only.
    void WindowShown();
    // Called by the backend for Enter without Shift, Ctrl or Alt: from an edit or a check box
    // it clicks the default button, on a push button that button. True when taken.
    bool EnterPressed(TControl* Focused);

protected:
    // Builds the layout: creates the controls in order with their parents, places,
    // captions, properties and tab order, assigns the published fields, binds click
    // events by handler name, then runs the create handler. Raises vcl::Exception for a
    // name the class does not publish or a property a control does not have.
    void LoadLayout(const TFormDef& Def, std::span<const TPublishedField> Fields,
                    std::span<const TPublishedMethod> Methods);
    // Destroys the controls (their references become empty), then the components the form
    // still owns. Derived forms call it from their destructor, while their handlers can
    // still run.
    void DestroyForm();

private:
    std::unique_ptr<TFormImpl> impl_;
    std::vector<std::unique_ptr<TControl>> owned_;
    std::vector<TControl*> controls_;
    std::vector<TPublishedField> fields_;
    TNotifyEvent onShow_;
    bool shownOnce_ = false;
};

// The text an error box shows: the message, with a full stop appended when it is not empty
// and its last byte sorts after ".".
AnsiString ErrorBoxText(const AnsiString& Message);
// The same for an escaped error: an Exception's message, else what(), else "Unknown error".
AnsiString ErrorBoxText(std::exception_ptr Error);

// The options a program answers before anything needs a display, Qt's options included:
// "--help" prints Help and "--version" prints "Name Version", on standard output. Returns the
// exit status when one of them is given (0; 1 with a message on standard error when standard
// output cannot take the text), else nothing: the program runs.
std::optional<int> AnswerInfoOptions(int Argc, char** Argv, std::string_view Name,
                                     std::string_view Version, std::string_view Help);

class TApplication : public TComponent {
public:
    TApplication(int& Argc, char** Argv);
    ~TApplication() override;

    void Initialize();
    // The program's name: the caption of every error box, and the name the desktop knows
    // it by (on X11 the window class, which docks and task bars group and name it by; on
    // Windows the application window's text).
    const AnsiString& Title() const { return title_; }
    void SetTitle(const AnsiString& Value);
    TForm* MainForm() const { return mainForm_; }
    // Started minimised ("-iconic", the X toolkit option): the main form shows minimised
    // and its show event waits for the first restore.
    bool StartMinimized() const { return startMinimized_; }

    // Creates a form as Delphi does: Reference refers to the form before its constructor
    // runs; the first form becomes the main form once constructed.
    template <class T> void CreateForm(T*& Reference);

    // Shows the main form and runs the message loop until the main form is closed.
    void Run();
    // Destroys the forms, then stops the main-thread queue (pending calls are dropped).
    void Finish();
    // Ends the message loop (the main form was closed).
    void Terminate();

    // The error display: a modal message box captioned with the title, error icon, OK.
    void ShowException(std::exception_ptr Error);

private:
    void FormCreated(TForm* Form);
    // Initialize's shared part: errors go to the error display, and the main-thread queue
    // opens with the backend's wake-up. Finish undoes it.
    void Start(std::function<void()> Wakeup);
    // The backend's message loop, until the program ends; what a handler lets through
    // leaves it, and Run shows it and enters the loop again.
    void RunLoop();
    // True once Terminate has ended the program before or during the loop (a backend whose
    // loop ends by itself on Terminate says false).
    bool Terminated() const noexcept;

    AnsiString title_;
    TForm* mainForm_ = nullptr;
    bool startMinimized_ = false;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

extern TApplication* Application;

template <class T> void TApplication::CreateForm(T*& Reference) {
    void* storage = ::operator new(sizeof(T));
    Reference = static_cast<T*>(storage);
    try {
        new (storage) T(this);
    } catch (...) {
        Reference = nullptr;
        ::operator delete(storage);
        throw;
    }
    FormCreated(Reference);
}

} // namespace vcl
