// The toolkit-neutral part of forms: the layout loader, the Enter rules, the form's life.
#include "platform/vcl/gui/forms.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "platform/vcl/callqueue.h"
#include "platform/vcl/gui/backend.h"

namespace vcl {

TApplication* Application = nullptr;

std::optional<int> AnswerInfoOptions(int Argc, char** Argv, std::string_view Name,
                                     std::string_view Version, std::string_view Help) {
    std::string text;
    // Argument 0 is the program's name and is skipped. The first option recognised wins, so
    // "--version --help" prints the version only; arguments not recognised are passed over.
    for (int i = 1; i < Argc && text.empty(); ++i) {
        const std::string_view a = Argv[i] ? Argv[i] : "";
        if (a == "--help" || a == "-h")
            text = std::string(Help);
        else if (a == "--version")
            text = std::string(Name) + " " + std::string(Version) + "\n";
    }
    // No value tells the caller to go on with the program; otherwise the value is the exit code, 0
    // when the text was written and 1 when it was not.
    if (text.empty())
        return std::nullopt;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // Output is buffered, so a failure such as a full disk may show only at the flush. Both
    // results have to be good.
    if (std::fflush(stdout) == 0 && written)
        return 0;
    // Saved at once, since later library calls may change errno.
    const int error = errno;
    std::fprintf(stderr, "%.*s: standard output: %s\n", int(Name.size()), Name.data(),
                 std::strerror(error));
    return 1;
}

namespace {

std::map<std::string, TControlClass, std::less<>>& ControlClasses() {
    // A static inside the function is built on first use, so a class can be registered even while
    // other static objects are still being initialised. std::less<> lets find take a string_view
    // without making a string.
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

// The spelling must match exactly, so "true" or "1" is refused. On failure B keeps its value, and
// the callers use it only after a true result.
bool ParseBool(std::string_view V, bool& B) {
    if (V != "True" && V != "False")
        return false;
    B = V == "True";
    return true;
}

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

template <class T> auto Creator() {
    // The lambda captures nothing, and the class is fixed by the template argument, so the loader
    // can create a control knowing only the registered entry.
    return [](const TParent& Parent) -> std::unique_ptr<TControl> {
        return std::make_unique<T>(Parent);
    };
}

// For classes without properties of their own: false makes the loader report the property as
// invalid. AccessibleName still works for them, because the loader handles it first.
bool NoProperties(TControl&, std::string_view, std::string_view) {
    return false;
}

void RegisterStandardControls() {
    static bool done = false;
    // The classes are registered once, with the first layout loaded. Repeating it for each form
    // would overwrite entries that the program has replaced since then.
    if (done)
        return;
    done = true;
    RegisterControlClass("TButton", {Creator<TButton>(),
                                     [](TControl& C, std::string_view Key, std::string_view Value) {
                                         bool b;
                                         if (Key != "Default" || !ParseBool(Value, b))
                                             return false;
                                         static_cast<TButton&>(C).SetDefault(b);
                                         return true;
                                     }});
    RegisterControlClass("TSpeedButton", {Creator<TSpeedButton>(), NoProperties});
    RegisterControlClass("TEdit", {Creator<TEdit>(), NoProperties});
    RegisterControlClass("TLabel", {Creator<TLabel>(), NoProperties});
    RegisterControlClass("TCheckBox", {Creator<TCheckBox>(), [](TControl& C, std::string_view Key,
                                                                std::string_view Value) {
                                           bool b;
                                           if (Key != "Checked" || !ParseBool(Value, b))
                                               return false;
                                           static_cast<TCheckBox&>(C).SetChecked(b);
                                           return true;
                                       }});
    RegisterControlClass("TPanel", {Creator<TPanel>(),
                                    [](TControl& C, std::string_view Key, std::string_view Value) {
                                        // The cast relies on the loader passing a control that
                                        // this same entry created.
                                        auto& panel = static_cast<TPanel&>(C);
                                        TBevelCut cut;
                                        if (!ParseBevel(Value, cut))
                                            return false;
                                        // Each key sets one bevel and passes the other on
                                        // unchanged. From the initial none and raised,
                                        // "BevelInner=bvLowered" gives lowered and raised, and
                                        // "BevelOuter=bvNone" after it gives lowered and none, so
                                        // the order of the two does not matter.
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
    RegisterControlClass(
        "TMemo", {Creator<TMemo>(), [](TControl&, std::string_view Key, std::string_view Value) {
                      return (Key == "ReadOnly" && Value == "True") ||
                             (Key == "WordWrap" && Value == "True") ||
                             (Key == "ScrollBars" && Value == "ssBoth");
                  }});
}

} // namespace

void RegisterControlClass(std::string_view ClassName, TControlClass Class) {
    // A second registration under the same name replaces the first.
    ControlClasses().insert_or_assign(std::string(ClassName), std::move(Class));
}

AnsiString ErrorBoxText(const AnsiString& Message) {
    // A full stop is added when the last byte sorts after '.', which letters and digits do: "File
    // not found" becomes "File not found." Endings such as '.', '!' or ')' sort no higher and
    // stay. The cast to unsigned makes bytes from 0x80 up count as letters rather than negative
    // numbers.
    if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.')
        return Message + ".";
    return Message;
}

AnsiString ErrorBoxText(std::exception_ptr Error) {
    AnsiString message;
    try {
        // Rethrowing is the way to get at the type behind an exception_ptr, which must not be null
        // here. The handlers run from the most specific to the catch-all, so anything thrown
        // yields some text.
        std::rethrow_exception(Error);
    } catch (const Exception& e) {
        message = e.Message();
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown error";
    }
    return ErrorBoxText(message);
}

// The backend receives a form that is still under construction; its name, caption, font and size
// follow in LoadLayout.
TForm::TForm(TComponent* Owner) : TComponent(Owner), impl_(CreateFormImpl(*this)) {}

TForm::~TForm() {
    DestroyForm();
}

TControl* TForm::FindControl(std::string_view Name) const {
    // The comparison is exact, including case. If two controls share a name, the one earlier in
    // the layout is found.
    for (TControl* c : controls_)
        if (c->Name() == Name)
            return c;
    return nullptr;
}

void TForm::Show() {
    impl_->Show();
}
void TForm::ShowMinimized() {
    impl_->ShowMinimized();
}
void TForm::Close() {
    impl_->Close();
}
bool TForm::Visible() const {
    return impl_->Visible();
}

void TForm::WindowShown() {
    if (shownOnce_)
        return;
    // Set before the handler runs, so that a handler that causes the window to be shown again does
    // not start itself a second time.
    shownOnce_ = true;
    if (onShow_)
        Guarded([this] { onShow_(this); });
}

bool TForm::EnterPressed(TControl* Focused) {
    // The result tells the caller whether Enter was used up. A focused button clicks itself, even
    // when another one is the default; with no focused control both casts give null and the result
    // is false.
    if (auto* button = dynamic_cast<TButton*>(Focused)) {
        button->Click();
        return true;
    }
    if (dynamic_cast<TEdit*>(Focused) || dynamic_cast<TCheckBox*>(Focused)) {
        // The first default button in layout order is clicked and the search ends there. Without a
        // default button Enter does nothing, but still counts as used.
        for (TControl* c : controls_)
            if (auto* b = dynamic_cast<TButton*>(c); b && b->Default()) {
                b->Click();
                break;
            }
        return true;
    }
    return false;
}

void TForm::LoadLayout(const TFormDef& Def, std::span<const TPublishedField> Fields,
                       std::span<const TPublishedMethod> Methods) {
    RegisterStandardControls();
    // An empty name means the event has no handler, while a name that is not in the table is an
    // error in the layout and stops the load.
    auto method = [&](std::string_view Name) -> TNotifyEvent {
        if (Name.empty())
            return {};
        for (const auto& m : Methods)
            if (m.Name == Name)
                return m.Handler;
        throw Exception("Method " + std::string(Name) + " not found in form " +
                        std::string(Def.Name));
    };

    impl_->SetName(std::string(Def.Name));
    impl_->SetCaption(AnsiString(Def.Caption));
    // Where the layout's font is missing, Liberation Sans (metric-compatible with Arial,
    // close to it) keeps captions inside their controls.
    const std::string_view families[] = {Def.FontName, "Liberation Sans", "Arial"};
    // The font comes before the controls because a new control may take it from the window at
    // creation, as CreateChild does on Windows.
    impl_->SetFont(families, Def.FontPixelHeight);
    impl_->SetBounds(Def.Left, Def.Top, Def.ClientWidth, Def.ClientHeight);

    std::vector<std::pair<int, TControl*>> tabbed;
    for (const TControlDef& d : Def.Controls) {
        auto cls = ControlClasses().find(d.ClassName);
        if (cls == ControlClasses().end())
            throw Exception("Class " + std::string(d.ClassName) + " not found");
        TParent parent{this, nullptr};
        if (!d.Parent.empty()) {
            // Only controls already created can be found, so a container must come before its
            // children in the layout. DestroyForm relies on the same order when it goes backwards.
            parent.Control = FindControl(d.Parent);
            if (!parent.Control)
                throw Exception("Parent " + std::string(d.Parent) + " of " + std::string(d.Name) +
                                " not found");
        }
        // owned_ holds the controls and decides their lifetime; controls_ has plain pointers in
        // the same order for lookups.
        owned_.push_back(cls->second.Create(parent));
        TControl* control = owned_.back().get();
        controls_.push_back(control);
        control->SetName(std::string(d.Name));
        control->SetBounds(d.Left, d.Top, d.Width, d.Height);
        control->SetCaption(AnsiString(d.Caption));
        std::string_view props = d.Properties;
        // Properties are separated by ';', and a key without '=' means True. "Default;
        // AccessibleName=Send" gives first Default with the value True, then AccessibleName with
        // the value Send. Empty items, such as one after a final ';', are skipped.
        while (!props.empty()) {
            const auto end = props.find(';');
            const std::string_view item = Trim(props.substr(0, end));
            props = end == std::string_view::npos ? std::string_view{} : props.substr(end + 1);
            if (item.empty())
                continue;
            const auto eq = item.find('=');
            const std::string_view key = Trim(item.substr(0, eq));
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view("True") : Trim(item.substr(eq + 1));
            if (key == "AccessibleName")
                control->SetAccessibleName(AnsiString(value));
            else if (!cls->second.SetProperty(*control, key, value))
                throw Exception("Invalid property " + std::string(item) + " of " +
                                std::string(d.Name));
        }
        // A negative number takes the control out of the tab order. Others join only if they can
        // take the focus, so a label stays out whatever number it has.
        if (d.TabOrder < 0)
            control->SetTabStop(false);
        else if (control->TabStop())
            tabbed.emplace_back(d.TabOrder, control);
        // Connected after the properties are set, so that setting an initial value such as Checked
        // cannot run the program's handler.
        control->OnClick = method(d.OnClick);
    }

    // Tab order by the layout's numbers; the first takes the focus.
    std::stable_sort(tabbed.begin(), tabbed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TControl*> order;
    // Numbers may have gaps, since only their order counts. Controls with equal numbers stay in
    // layout order because the sort is stable.
    for (const auto& [n, c] : tabbed)
        order.push_back(c);
    impl_->SetTabOrder(order);
    if (!order.empty())
        order.front()->SetFocus();

    for (const TPublishedField& f : Fields) {
        TControl* c = FindControl(f.Name);
        if (!c)
            throw Exception("Control " + std::string(f.Name) + " not found in form " +
                            std::string(Def.Name));
        // Assign returns false when the control is not of the field's class. Only fields assigned
        // successfully are remembered, and those are the ones DestroyForm clears.
        if (!f.Assign(c))
            throw Exception("Control " + std::string(f.Name) + " is of another class");
        fields_.push_back(f);
    }

    // OnCreate runs last, when each control exists and the published fields are set, so the
    // handler may use them all. OnShow is looked up before it, so an unknown name is reported
    // before any handler of the form has run.
    onShow_ = method(Def.OnShow);
    if (TNotifyEvent onCreate = method(Def.OnCreate))
        Guarded([&] { onCreate(this); });
}

void TForm::DestroyForm() {
    // Controls first, newest first so children go before their parents; each reference is
    // cleared as its control goes.
    controls_.clear();
    while (!owned_.empty()) {
        // A copy, because the name is needed while the fields are compared and belongs to the
        // control about to be destroyed. The fields are cleared first, so none still points to the
        // control when its destructor runs.
        const std::string name = owned_.back()->Name();
        for (const auto& f : fields_)
            if (f.Name == name)
                f.Clear();
        owned_.pop_back();
    }
    fields_.clear();
    // The other components go after the controls. A second call does no harm to the lists: both
    // are empty by then, and the loop does not run.
    DestroyComponents();
}

void TApplication::Start(std::function<void()> Wakeup) {
    // The handler captures this, so Finish has to remove it before the application object goes
    // away.
    SetExceptionHandler([this](std::exception_ptr E) { ShowException(E); });
    auto& queue = TMainThreadQueue::Instance();
    queue.SetClosed(false);
    queue.SetWakeup(std::move(Wakeup));
}

void TApplication::Run() {
    // A program may have no form, or may have ended itself while its forms were being created;
    // then nothing is shown.
    if (mainForm_ && !Terminated()) {
        if (startMinimized_)
            mainForm_->ShowMinimized();
        else
            mainForm_->Show();
    }
    while (!Terminated()) {
        try {
            // A normal return ends the program's run. An exception that escapes is shown and the
            // loop is entered again, unless the program was terminated in the meantime.
            RunLoop();
            return;
        } catch (...) {
            ShowException(std::current_exception());
        }
    }
}

void TApplication::Finish() {
    // The components are destroyed while the queue is still open and the exception handler still
    // set, so their destructors can rely on both. Only then is the queue closed and its wakeup
    // dropped.
    DestroyComponents();
    mainForm_ = nullptr;
    auto& queue = TMainThreadQueue::Instance();
    queue.SetClosed(true);
    queue.SetWakeup(nullptr);
    SetExceptionHandler(nullptr);
}

void TApplication::FormCreated(TForm* Form) {
    // The first form created becomes the main form, the one Run shows; later ones leave it
    // unchanged.
    if (!mainForm_)
        mainForm_ = Form;
}

} // namespace vcl
