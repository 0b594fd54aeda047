/*
 * Builds forms from layout tables and runs the application around them. LoadLayout looks up each
 * control's class in a registry, creates and configures the control, then connects published
 * fields and event handlers by name. A private window class passes Qt's show, key and close events
 * on to its form. TApplication ties the Qt loop to the main thread's call queue and shows errors
 * that escape handlers. Its calls have an order: Initialize installs the error display and the
 * wake-up, Run enters the loop, and Finish destroys the forms and takes both out again.
 */
#include "platform/vcl/forms.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMessageBox>
#include <QShowEvent>
#include <QWidget>

#include "platform/vcl/callqueue.h"
#include "platform/vcl/termination.h"

namespace vcl {

// Set by TApplication's constructor and cleared by its destructor; closeEvent tests it, since a
// form can exist without an application object.
TApplication* Application = nullptr;

namespace {

// A local static is built on first use, so registering from another file's static initialiser
// works too. The transparent comparison lets LoadLayout search by string_view without building a
// string.
std::map<std::string, TControlClass, std::less<>>& ControlClasses() {
    static std::map<std::string, TControlClass, std::less<>> classes;
    return classes;
}

std::string_view Trim(std::string_view S) {
    while (!S.empty() && S.front() == ' ')
        S.remove_prefix(1);
    while (!S.empty() && S.back() == ' ')
        S.remove_suffix(1);
    return S;
}

bool IsTrue(std::string_view V) { return V == "True"; }
bool IsBool(std::string_view V) { return V == "True" || V == "False"; }

bool ParseBevel(std::string_view V, TBevelCut& Cut) {
    if (V == "bvNone")
        Cut = TBevelCut::bvNone;
    else if (V == "bvLowered")
        Cut = TBevelCut::bvLowered;
    else if (V == "bvRaised")
        Cut = TBevelCut::bvRaised;
    else
        return false;
    return true;
}

// For classes without properties of their own: refusing every key makes LoadLayout throw if the
// layout gives one.
template <class T> TControlClass Simple() {
    return {[](QWidget* Parent) -> TControl* { return new T(Parent); },
            [](TControl&, std::string_view, std::string_view) { return false; }};
}

void RegisterStandardControls() {
    static bool done = false;
    if (done)
        return;
    // The standard classes are registered at the first LoadLayout and replace earlier entries of
    // the same name. A class meant to override one of them must be registered after that.
    done = true;
    RegisterControlClass("TButton",
                         {[](QWidget* Parent) -> TControl* { return new TButton(Parent); },
                          [](TControl& C, std::string_view Key, std::string_view Value) {
                              if (Key != "Default" || !IsBool(Value))
                                  return false;
                              static_cast<TButton&>(C).SetDefault(IsTrue(Value));
                              return true;
                          }});
    RegisterControlClass("TSpeedButton", Simple<TSpeedButton>());
    RegisterControlClass("TEdit", Simple<TEdit>());
    RegisterControlClass("TLabel", Simple<TLabel>());
    RegisterControlClass("TCheckBox",
                         {[](QWidget* Parent) -> TControl* { return new TCheckBox(Parent); },
                          [](TControl& C, std::string_view Key, std::string_view Value) {
                              if (Key != "Checked" || !IsBool(Value))
                                  return false;
                              static_cast<TCheckBox&>(C).SetChecked(IsTrue(Value));
                              return true;
                          }});
    RegisterControlClass(
        "TPanel", {[](QWidget* Parent) -> TControl* { return new TPanel(Parent); },
                   [](TControl& C, std::string_view Key, std::string_view Value) {
                       auto& panel = static_cast<TPanel&>(C);
                       TBevelCut cut;
                       // The value is checked before the key, so both keys share one parse.
                       // SetBevels takes both bevels, so each branch hands back the current value
                       // of the one it leaves alone.
                       if (!ParseBevel(Value, cut))
                           return false;
                       if (Key == "BevelInner")
                           panel.SetBevels(cut, panel.BevelOuter());
                       else if (Key == "BevelOuter")
                           panel.SetBevels(panel.BevelInner(), cut);
                       else
                           return false;
                       return true;
                   }});
    // The memo is read-only with both scroll bars and word wrap; those are the only values
    // it has, so the layout may state them but not ask for others.
    RegisterControlClass("TMemo",
                         {[](QWidget* Parent) -> TControl* { return new TMemo(Parent); },
                          [](TControl&, std::string_view Key, std::string_view Value) {
                              return (Key == "ReadOnly" && Value == "True") ||
                                     (Key == "WordWrap" && Value == "True") ||
                                     (Key == "ScrollBars" && Value == "ssBoth");
                          }});
}

} // namespace

void RegisterControlClass(std::string_view ClassName, TControlClass Class) {
    ControlClasses().insert_or_assign(std::string(ClassName), std::move(Class));
}

AnsiString ErrorBoxText(const AnsiString& Message) {
    // Compares the last byte with '.', so letters and digits get a full stop, while "Failed." and
    // "Failed!" stay as they are. The unsigned cast makes bytes from 0x80 up count as large; as
    // signed characters they would be negative and get none.
    if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.')
        return Message + ".";
    return Message;
}

// The form's top-level window: routes show, restore, Enter and close to the form.
class TFormWindow : public QWidget {
public:
    explicit TFormWindow(TForm& Form) : form_(Form) {}

protected:
    void showEvent(QShowEvent* Event) override {
        QWidget::showEvent(Event);
        // Spontaneous show events come from the window system, not from the program. A form
        // started minimised is skipped here too, and changeEvent reports it when it is first
        // restored.
        if (!Event->spontaneous() && !isMinimized())
            form_.WindowShown();
    }

    void changeEvent(QEvent* Event) override {
        QWidget::changeEvent(Event);
        // Maximising comes through here as well; WindowShown ignores all but the first report.
        if (Event->type() == QEvent::WindowStateChange && !isMinimized() && isVisible())
            form_.WindowShown();
    }

    // Enter clicks the default button from an edit or a check box, and the focused push
    // button from a push button; with Shift, Ctrl or Alt it clicks nothing. Widgets that take
    // Enter themselves (the memo) never let it reach here.
    void keyPressEvent(QKeyEvent* Event) override {
        const bool enter = Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter;
        // Enter on the number pad carries KeypadModifier, which must not count as a held modifier
        // key.
        const auto mods = Event->modifiers() & ~Qt::KeypadModifier;
        if (enter && mods == Qt::NoModifier) {
            QWidget* focus = QApplication::focusWidget();
            if (auto* button = dynamic_cast<TButton*>(focus)) {
                Event->accept();
                button->click();
                return;
            }
            if (dynamic_cast<TEdit*>(focus) || dynamic_cast<TCheckBox*>(focus)) {
                // Accepted even when there is no usable default button, so Enter in these controls
                // goes no further.
                Event->accept();
                if (TButton* def = DefaultButton(); def && def->isEnabled() && def->isVisible())
                    def->click();
                return;
            }
        }
        QWidget::keyPressEvent(Event);
    }

    void closeEvent(QCloseEvent* Event) override {
        Event->accept();
        // Closing the main form is what ends the loop, since the application turns off Qt's
        // quitting on the last closed window. Other forms are only hidden.
        if (Application && Application->MainForm() == &form_)
            QApplication::quit();
    }

private:
    TButton* DefaultButton() const {
        // If several buttons are marked as default, the first in layout order is used.
        for (TControl* c : form_.Controls())
            if (auto* b = dynamic_cast<TButton*>(c); b && b->Default())
                return b;
        return nullptr;
    }

    TForm& form_;
};

TForm::TForm(TComponent* Owner) : TComponent(Owner), window_(std::make_unique<TFormWindow>(*this)) {}

// The controls must go while window_ still exists. Left to the member destructors, window_ would
// delete its child widgets itself and the published references would never be cleared.
TForm::~TForm() { DestroyForm(); }

QWidget* TForm::Window() const { return window_.get(); }

TControl* TForm::FindControl(std::string_view Name) const {
    for (TControl* c : controls_)
        if (c->Widget()->objectName() == QString::fromUtf8(Name.data(), qsizetype(Name.size())))
            return c;
    return nullptr;
}

void TForm::Show() {
    if (window_)
        window_->show();
}

void TForm::Close() {
    if (window_)
        window_->close();
}

bool TForm::Visible() const { return window_ && window_->isVisible(); }

void TForm::WindowShown() {
    if (shownOnce_)
        return;
    // Set before the handler runs, so a handler that hides and shows the form again, or throws, is
    // not run a second time.
    shownOnce_ = true;
    if (onShow_)
        Guarded([this] { onShow_(this); });
}

// Works in a fixed order: window, controls with their properties and click handlers, tab order,
// published fields, and last the form's own events. A mismatch between layout and program throws
// out of here, and the controls made so far stay in controls_ for DestroyForm. An exception from
// the OnCreate handler goes to HandleException instead.
void TForm::LoadLayout(const TFormDef& Def, std::span<const TPublishedField> Fields,
                       std::span<const TPublishedMethod> Methods) {
    RegisterStandardControls();
    // An empty name means no handler. An unknown name throws, so a misspelled event shows up at
    // load and not as a button that does nothing.
    auto method = [&](std::string_view Name) -> TNotifyEvent {
        if (Name.empty())
            return {};
        for (const auto& m : Methods)
            if (m.Name == Name)
                return m.Handler;
        throw Exception("Method " + std::string(Name) + " not found in form " +
                        std::string(Def.Name));
    };

    QWidget* w = window_.get();
    w->setObjectName(QString::fromUtf8(Def.Name.data(), qsizetype(Def.Name.size())));
    w->setWindowTitle(QString::fromUtf8(Def.Caption.data(), qsizetype(Def.Caption.size())));
    // Where the layout's font is missing, a face with its metrics keeps captions inside
    // their controls (Liberation Sans is metric-compatible with Arial, close to it).
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // The first installed family wins; if none is present, the general system font stays. The
    // pixel height is applied afterwards, whichever was chosen.
    for (const QString& family :
         {QString::fromUtf8(Def.FontName.data(), qsizetype(Def.FontName.size())),
          QStringLiteral("Liberation Sans"), QStringLiteral("Arial")}) {
        if (QFontDatabase::hasFamily(family)) {
            font = QFont(family);
            break;
        }
    }
    font.setPixelSize(Def.FontPixelHeight);
    w->setFont(font);
    w->resize(Def.ClientWidth, Def.ClientHeight);
    w->move(Def.Left, Def.Top);

    struct Placed {
        TControl* control;
        int tabOrder;
        QWidget* parent;
    };
    std::vector<Placed> placed;
    for (const TControlDef& d : Def.Controls) {
        auto cls = ControlClasses().find(d.ClassName);
        if (cls == ControlClasses().end())
            throw Exception("Class " + std::string(d.ClassName) + " not found");
        QWidget* parent = w;
        if (!d.Parent.empty()) {
            // Finds only controls already created, so a parent must come before its children in
            // the layout. DestroyForm's newest-first order relies on the same rule.
            TControl* p = FindControl(d.Parent);
            if (!p)
                throw Exception("Parent " + std::string(d.Parent) + " of " + std::string(d.Name) +
                                " not found");
            parent = p->Widget();
        }
        TControl* control = cls->second.Create(parent);
        // Recorded before the properties are read, so that a control whose property throws is
        // still known to DestroyForm.
        controls_.push_back(control);
        QWidget* cw = control->Widget();
        cw->setObjectName(QString::fromUtf8(d.Name.data(), qsizetype(d.Name.size())));
        cw->setGeometry(d.Left, d.Top, d.Width, d.Height);
        // Comes after the geometry because a label's SetCaption replaces the layout's width with
        // that of its text.
        control->SetCaption(AnsiString(d.Caption));
        std::string_view props = d.Properties;
        // "BevelInner=bvNone; BevelOuter = bvLowered;" yields two pairs with the blanks trimmed;
        // the empty rest after the last semicolon ends the loop, and empty items in between are
        // skipped.
        while (!props.empty()) {
            const auto end = props.find(';');
            std::string_view item = Trim(props.substr(0, end));
            props = end == std::string_view::npos ? std::string_view{} : props.substr(end + 1);
            if (item.empty())
                continue;
            // Without '=', the whole item is the key and its value is "True", so "Default" means
            // the same as "Default=True".
            const auto eq = item.find('=');
            const std::string_view key = Trim(item.substr(0, eq));
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view("True") : Trim(item.substr(eq + 1));
            if (!cls->second.SetProperty(*control, key, value))
                throw Exception("Invalid property " + std::string(item) + " of " +
                                std::string(d.Name));
        }
        if (d.TabOrder < 0)
            cw->setFocusPolicy(Qt::NoFocus);
        control->OnClick = method(d.OnClick);
        placed.push_back({control, d.TabOrder, parent});
    }

    // Tab order: per parent, by the layout's numbers; controls that take no focus stay out.
    std::vector<Placed> tabbed;
    std::copy_if(placed.begin(), placed.end(), std::back_inserter(tabbed), [](const Placed& p) {
        return p.tabOrder >= 0 && p.control->Widget()->focusPolicy() != Qt::NoFocus;
    });
    std::stable_sort(tabbed.begin(), tabbed.end(),
                     [](const Placed& a, const Placed& b) { return a.tabOrder < b.tabOrder; });
    for (std::size_t i = 1; i < tabbed.size(); ++i)
        QWidget::setTabOrder(tabbed[i - 1].control->Widget(), tabbed[i].control->Widget());
    if (!tabbed.empty())
        tabbed.front().control->Widget()->setFocus(Qt::OtherFocusReason);

    // Runs once all controls exist and before OnCreate, whose handler may already use the
    // references.
    for (const TPublishedField& f : Fields) {
        TControl* c = FindControl(f.Name);
        if (!c)
            throw Exception("Control " + std::string(f.Name) + " not found in form " +
                            std::string(Def.Name));
        if (!f.Assign(c))
            throw Exception("Control " + std::string(f.Name) + " is of another class");
        // Kept only after a successful Assign, so DestroyForm clears just the references that were
        // set.
        fields_.push_back(f);
    }

    // Set before OnCreate runs, so a handler that shows the form there still gets its OnShow.
    onShow_ = method(Def.OnShow);
    if (TNotifyEvent onCreate = method(Def.OnCreate))
        Guarded([&] { onCreate(this); });
}

void TForm::DestroyForm() {
    // Controls first, newest first so children go before their parents; each reference is
    // cleared as its control goes.
    while (!controls_.empty()) {
        // Taken off the list before it is deleted, so FindControl cannot return it any more. The
        // name is copied first because the widget holds it.
        TControl* c = controls_.back();
        controls_.pop_back();
        const QString name = c->Widget()->objectName();
        for (const auto& f : fields_)
            if (QString::fromUtf8(f.Name.data(), qsizetype(f.Name.size())) == name)
                f.Clear();
        // QWidget's virtual destructor destroys the whole control and takes it out of its Qt
        // parent, so window_ does not delete it again.
        delete c->Widget();
    }
    fields_.clear();
    DestroyComponents();
}

struct TApplication::Impl {
    // Tests create their QApplication first; the program lets the application object do it.
    std::unique_ptr<QApplication> ownApp;
    // Must stay declared after ownApp: members are initialised in declaration order, so instance()
    // then finds the object ownApp has just created, or the one that was already there.
    QCoreApplication* app;
    std::atomic<bool> wakePosted{false};
    Impl(int& Argc, char** Argv)
        : ownApp(QCoreApplication::instance() ? nullptr : std::make_unique<QApplication>(Argc, Argv)),
          app(QCoreApplication::instance()) {}
};

TApplication::TApplication(int& Argc, char** Argv) : TComponent(nullptr) {
    // Read before QApplication is created, because that removes the arguments it recognises from
    // Argv.
    for (int i = 1; i < Argc; ++i)
        if (std::strcmp(Argv[i], "-iconic") == 0)
            startMinimized_ = true;
    impl_ = std::make_unique<Impl>(Argc, Argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Application = this;
}

TApplication::~TApplication() {
    Finish();
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize() {
    SetExceptionHandler([this](std::exception_ptr E) { ShowException(E); });
    auto& queue = TMainThreadQueue::Instance();
    queue.SetClosed(false);
    // One queued wake-up at a time; the drain empties everything that came meanwhile.
    queue.SetWakeup([impl = impl_.get()] {
        // The first poster finds false and posts the event; later ones find true and leave, as
        // that drain will take their calls too.
        if (impl->wakePosted.exchange(true))
            return;
        QMetaObject::invokeMethod(
            impl->app,
            [impl] {
                // Cleared before draining. Cleared afterwards, a call queued just as the drain
                // ended would get no wake-up, and a call that opens a message box would keep the
                // nested loop from being woken.
                impl->wakePosted = false;
                TMainThreadQueue::Instance().Drain();
            },
            Qt::QueuedConnection);
    });
}

void TApplication::FormCreated(TForm* Form) {
    // The first form reported becomes the main form; later ones do not replace it.
    if (!mainForm_)
        mainForm_ = Form;
}

void TApplication::Run() {
    // The callback closes the main form as a user would, and closeEvent then quits the loop.
    // Without a main form it quits directly.
    WatchTermination(impl_->app, [this] {
        if (mainForm_)
            mainForm_->Close();
        else
            QCoreApplication::quit();
    });
    if (mainForm_) {
        if (startMinimized_)
            mainForm_->Window()->showMinimized();
        else
            mainForm_->Show();
    }
    // An exception that leaves the loop is shown and the loop entered again; only a normal return
    // of exec ends Run.
    for (;;) {
        try {
            QApplication::exec();
            return;
        } catch (...) {
            ShowException(std::current_exception());
        }
    }
}

void TApplication::Finish() {
    DestroyComponents();
    mainForm_ = nullptr;
    auto& queue = TMainThreadQueue::Instance();
    // From here a thread's Call returns false at once and does not wait for a main thread that has
    // stopped draining.
    queue.SetClosed(true);
    // The wake-up holds a bare pointer to Impl, so it has to be removed before impl_ is destroyed.
    // The destructor calls Finish for that reason, even if the program has already done so.
    queue.SetWakeup(nullptr);
    SetExceptionHandler(nullptr);
}

void TApplication::ShowException(std::exception_ptr Error) {
    AnsiString message;
    // Rethrowing is how the type behind an exception_ptr is found; anything that is neither kind
    // of exception gets a fixed text.
    try {
        std::rethrow_exception(Error);
    } catch (const Exception& e) {
        message = e.Message();
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown error";
    }
    // A hidden or minimised start leaves no suitable parent until the form is shown; with null the
    // box is a window of its own.
    QWidget* owner = mainForm_ && mainForm_->Visible() ? mainForm_->Window() : nullptr;
    QMessageBox box(QMessageBox::Critical, FromAnsi(title_), FromAnsi(ErrorBoxText(message)),
                    QMessageBox::Ok, owner);
    box.setWindowModality(Qt::ApplicationModal);
    // Runs a nested event loop until the box is closed, so wake-ups still arrive and queued calls
    // go on running meanwhile.
    box.exec();
}

} // namespace vcl
