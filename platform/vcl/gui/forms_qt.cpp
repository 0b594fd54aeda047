// Forms and the application object on Qt Widgets.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <tuple>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QSocketNotifier>

#include "platform/os/fd_posix.h"
#include "platform/vcl/callqueue.h"
#include "platform/vcl/gui/qtnative.h"
#include "platform/vcl/gui/termination_qt.h"

namespace vcl {

using namespace Qt::StringLiterals;

namespace {

QAccessibleInterface* FormAccessible(const QString& ClassName, QObject* Object);

// Proportional sans faces, best first: Liberation Sans is metric-compatible with the faces the
// layouts were drawn in, and the packages install it.
constexpr const char* kSansFamilies[] = {"Liberation Sans", "DejaVu Sans", "Noto Sans", "Arial"};

bool Proportional(const QString& Family) {
    return QFontDatabase::hasFamily(Family) && !QFontDatabase::isFixedPitch(Family);
}

// A proportional sans face, whatever the desktop's default is: on a minimal install
// fontconfig's sans-serif can resolve to a monospace face. Falls back to the default face
// when it is proportional, then to any proportional face named Sans.
QString SansFamily() {
    for (const char* family : kSansFamilies)
        if (Proportional(QLatin1StringView(family)))
            return QLatin1StringView(family);
    const QString system =
        QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
    if (Proportional(system))
        return system;
    for (const QString& family : QFontDatabase::families())
        if (family.contains(u"Sans"_s) && !family.contains(u"Mono"_s) && Proportional(family))
            return family;
    return system;
}

// The form's top-level window: routes show, restore, Enter and close to the form.
class TFormWindow : public QWidget {
public:
    explicit TFormWindow(TForm& Form) : form_(Form) {
        static const bool installed = [] {
            QAccessible::installFactory(FormAccessible);
            return true;
        }();
        (void)installed;
    }

protected:
    void showEvent(QShowEvent* Event) override {
        QWidget::showEvent(Event);
        if (!Event->spontaneous() && !isMinimized())
            form_.WindowShown();
    }

    void changeEvent(QEvent* Event) override {
        QWidget::changeEvent(Event);
        if (Event->type() == QEvent::WindowStateChange && !isMinimized() && isVisible())
            form_.WindowShown();
    }

    // Widgets that take Enter themselves (the memo) never let it reach here; an edit, a check
    // box and a push button (controls_qt.cpp) pass it on, so this is the one rule for Enter.
    void keyPressEvent(QKeyEvent* Event) override {
        const bool enter = Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter;
        const auto mods = Event->modifiers() & ~Qt::KeypadModifier;
        if (enter && mods == Qt::NoModifier &&
            form_.EnterPressed(ControlOf(QApplication::focusWidget()))) {
            Event->accept();
            return;
        }
        QWidget::keyPressEvent(Event);
    }

    void closeEvent(QCloseEvent* Event) override {
        Event->accept();
        if (Application && Application->MainForm() == &form_)
            Application->Terminate();
    }

private:
    TForm& form_;
};

// A form is a frame to a screen reader, named by its caption (a plain top-level widget would
// be a filler).
QAccessibleInterface* FormAccessible(const QString&, QObject* Object) {
    if (auto* window = dynamic_cast<TFormWindow*>(Object))
        return new QAccessibleWidget(window, QAccessible::Window);
    return nullptr;
}

class TQtForm : public TFormImpl {
public:
    explicit TQtForm(TForm& Form) : window(std::make_unique<TFormWindow>(Form)) {
        // The application's title names the program's button on the task bar, as the hidden
        // application window's text does on Windows; on X11 that is the icon name, which the
        // desktops that label task bar entries by it show.
        if (Application && !Application->Title().empty())
            window->setWindowIconText(FromAnsi(Application->Title()));
    }

    void SetName(const std::string& Name) override {
        window->setObjectName(QString::fromStdString(Name));
    }
    void SetCaption(const AnsiString& Value) override { window->setWindowTitle(FromAnsi(Value)); }
    void SetFont(std::span<const std::string_view> Families, int PixelHeight) override {
        QFont font(SansFamily());
        for (std::string_view f : Families) {
            const QString family = QString::fromUtf8(f.data(), qsizetype(f.size()));
            if (QFontDatabase::hasFamily(family)) {
                font = QFont(family);
                break;
            }
        }
        font.setPixelSize(PixelHeight);
        window->setFont(font);
    }
    // Where the layout says, unless part of the window would then be off the screen (the
    // layout puts its bottom-right corner at 897, 852, below the bottom of a 768-line screen).
    void SetBounds(int Left, int Top, int ClientWidth, int ClientHeight) override {
        window->resize(ClientWidth, ClientHeight);
        QScreen* screen = QGuiApplication::screenAt(QPoint(Left, Top));
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            std::tie(Left, Top) = KeepWithin(
                Left, Top, ClientWidth + kDesignFrameWidth, ClientHeight + kDesignFrameHeight,
                {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()});
        }
        window->move(Left, Top);
    }
    void SetTabOrder(std::span<TControl* const> Controls) override {
        for (std::size_t i = 1; i < Controls.size(); ++i)
            QWidget::setTabOrder(NativeWidget(*Controls[i - 1]), NativeWidget(*Controls[i]));
    }
    void Show() override { window->show(); }
    void ShowMinimized() override { window->showMinimized(); }
    void Close() override { window->close(); }
    bool Visible() const override { return window->isVisible(); }

    std::unique_ptr<TFormWindow> window;
};

} // namespace

std::unique_ptr<TFormImpl> CreateFormImpl(TForm& Form) {
    return std::make_unique<TQtForm>(Form);
}

QWidget* NativeWindow(const TForm& Form) {
    return static_cast<TQtForm&>(Form.Impl()).window.get();
}

// The main loop's wake-up. The event threads write to an eventfd that a socket notifier of the
// main thread watches, so no Qt object is touched off the main thread, and the hand-off is a
// plain descriptor write that ThreadSanitizer follows (Qt's own locks are hidden from it).
// Writes coalesce in the eventfd's counter: one drain empties everything that came meanwhile.
class TMainWakeup {
public:
    TMainWakeup() {
        if (!wake_.Valid())
            throw std::system_error(errno, std::generic_category(), "eventfd");
        notifier_ = std::make_unique<QSocketNotifier>(wake_.Fd(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            wake_.Drain();
            TMainThreadQueue::Instance().Drain();
        });
    }
    ~TMainWakeup() { notifier_.reset(); }
    TMainWakeup(const TMainWakeup&) = delete;
    TMainWakeup& operator=(const TMainWakeup&) = delete;

    // Any thread, until the queue's wake-up is cleared (which waits for a thread inside it).
    void Wake() const { wake_.Signal(); }

private:
    os::WakeUp wake_;
    std::unique_ptr<QSocketNotifier> notifier_; // after wake_: goes first
};

// The program's icon, as a Windows program has it: the resource MAINICON linked into the
// executable (here Qt resources under :/MAINICON, one PNG per size). Empty when the program
// links none.
QIcon MainIcon() {
    QIcon icon;
    for (const char* size : {"48", "64", "128"}) {
        const QString file = QStringLiteral(":/MAINICON/%1.png").arg(QLatin1String(size));
        if (QFile::exists(file))
            icon.addFile(file);
    }
    return icon;
}

struct TApplication::Impl {
    // Tests create their QApplication first; the program lets the application object do it.
    std::unique_ptr<QApplication> ownApp;
    QCoreApplication* app;
    TMainWakeup wakeup; // after the application: its notifier needs the main loop
    // Terminate was called: a message loop that has not started yet does not start (a quit
    // asked for inside the start-up error box would otherwise be lost).
    bool terminated = false;
    QObject terminationWatch; // owns the watch, which calls into this object
    Impl(int& Argc, char** Argv)
        : ownApp(QCoreApplication::instance() ? nullptr
                                              : std::make_unique<QApplication>(Argc, Argv)),
          app(QCoreApplication::instance()) {}
};

TApplication::TApplication(int& Argc, char** Argv) : TComponent(nullptr) {
    for (int i = 1; i < Argc; ++i)
        if (Argv[i] && std::strcmp(Argv[i], "-iconic") == 0)
            startMinimized_ = true;
    impl_ = std::make_unique<Impl>(Argc, Argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // The window's icon (_NET_WM_ICON on X11) and the menu entry it belongs to, by which a
    // Wayland desktop matches the window to its name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(TOLVANE_APP_ID));
    if (const QIcon icon = MainIcon(); !icon.isNull())
        QApplication::setWindowIcon(icon);
    // Every window without a font of its own (the setup dialog, the error box) in a
    // proportional sans face, at the desktop's size.
    QFont font = QApplication::font();
    font.setFamily(SansFamily());
    QApplication::setFont(font);
    Application = this;
}

void TApplication::SetTitle(const AnsiString& Value) {
    title_ = Value;
    // The class part of WM_CLASS, read when the first window is created.
    QCoreApplication::setApplicationName(FromAnsi(Value));
}

TApplication::~TApplication() {
    Finish();
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize() {
    // Called on the event threads. impl outlives every call: Finish() clears the wake-up,
    // which waits for a thread still inside it, before impl goes.
    Start([impl = impl_.get()] { impl->wakeup.Wake(); });
    // From here on any window may show, an error box first of all (the main form's create
    // and show events open the port), so a request to end is honoured from here on too.
    WatchTermination(&impl_->terminationWatch, [this] {
        if (mainForm_ && mainForm_->Visible())
            mainForm_->Close();
        else
            Terminate();
    });
}

void TApplication::RunLoop() {
    QApplication::exec();
}

bool TApplication::Terminated() const noexcept {
    return impl_->terminated;
}

void TApplication::Terminate() {
    // Ends every loop running, a message box's too, also before the main loop has started
    // (where quit() would do nothing).
    impl_->terminated = true;
    QCoreApplication::exit(0);
}

void TApplication::ShowException(std::exception_ptr Error) {
    QWidget* owner = mainForm_ && mainForm_->Visible() ? NativeWindow(*mainForm_) : nullptr;
    QMessageBox box(QMessageBox::Critical, FromAnsi(title_), FromAnsi(ErrorBoxText(Error)),
                    QMessageBox::Ok, owner);
    // A message can hold anything a catalogue supplies: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace vcl
