#include "platform/vcl/gui/button_qt.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QStyleOptionButton>

namespace vcl {

using namespace Qt::StringLiterals;

namespace {

// The connection Qt's bridge opened to the accessibility bus, and where it serves objects.
constexpr auto kBridgeConnection = "a11y"_L1;
constexpr auto kObjectPrefix = "/org/a11y/atspi/accessible/"_L1;
constexpr auto kRootPath = "/org/a11y/atspi/accessible/root"_L1;
// Pixels between the button's edge and its focus rectangle, inside the style's frame.
constexpr int kFocusInset = 4;

// The caption without its mnemonic marks, as a reader speaks it ("&&" is a plain "&").
QString Spoken(const QString& Caption) {
    QString spoken;
    spoken.reserve(Caption.size());
    for (qsizetype i = 0; i < Caption.size(); ++i) {
        if (Caption[i] == u'&' && i + 1 < Caption.size())
            ++i;
        else if (Caption[i] == u'&')
            continue;
        spoken += Caption[i];
    }
    return spoken;
}

// AT-SPI's name-change event (object:property-change:accessible-name) with the new name, on
// the bridge's own connection, so that it comes from the object the reader knows.
void AnnounceName(QWidget* Widget, const QString& Name) {
    if (!QAccessible::isActive())
        return;
    QDBusConnection bus(kBridgeConnection);
    QAccessibleInterface* const object = QAccessible::queryAccessibleInterface(Widget);
    if (!bus.isConnected() || !object)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        kObjectPrefix + QString::number(QAccessible::uniqueId(object)),
        u"org.a11y.atspi.Event.Object"_s, u"PropertyChange"_s);
    QDBusArgument application;
    application.beginStructure();
    application << bus.baseService() << QDBusObjectPath(kRootPath);
    application.endStructure();
    signal << u"accessible-name"_s << 0 << 0 << QVariant::fromValue(QDBusVariant(Name))
           << QVariant::fromValue(application);
    bus.send(signal);
}

// The button on the accessibility bus: named by its caption, pressed by its press action,
// whose key is Enter while it is the window's default button (the form clicks it on Enter);
// the focus action has no key of its own.
class TButtonAccessible final : public QAccessibleWidget {
public:
    explicit TButtonAccessible(TButtonWidget* Button)
        : QAccessibleWidget(Button, QAccessible::Button) {}

    QString text(QAccessible::Text Type) const override {
        if (Type == QAccessible::Name)
            return Button()->accessibleName().isEmpty() ? Spoken(Button()->Caption())
                                                        : Button()->accessibleName();
        if (Type == QAccessible::Accelerator)
            return {};
        return QAccessibleWidget::text(Type);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = Button()->isDown();
        state.defaultButton = Button()->isDefault();
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (Button()->isEnabled())
            names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& Action) override {
        if (Action == pressAction()) {
            // After the call has returned: a click that opens a modal dialog would hold
            // the reader's call until the dialog closes.
            if (Button()->isEnabled())
                Button()->animateClick();
            return;
        }
        QAccessibleWidget::doAction(Action);
    }
    QStringList keyBindingsForAction(const QString& Action) const override {
        if (Action != pressAction())
            return {};
        if (Button()->isDefault())
            return {QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText)};
        if (!Button()->shortcut().isEmpty())
            return {Button()->shortcut().toString(QKeySequence::NativeText)};
        return {};
    }

private:
    TButtonWidget* Button() const { return static_cast<TButtonWidget*>(widget()); }
};

QAccessibleInterface* ButtonAccessible(const QString& ClassName, QObject* Object) {
    if (ClassName == QLatin1StringView(TButtonWidget::staticMetaObject.className()))
        if (auto* button = qobject_cast<TButtonWidget*>(Object))
            return new TButtonAccessible(button);
    return nullptr;
}

} // namespace

TButtonWidget::TButtonWidget(QWidget* Parent) : QPushButton(Parent) {
    static const bool installed = [] {
        QAccessible::installFactory(ButtonAccessible);
        return true;
    }();
    (void)installed;
}

void TButtonWidget::SetCaption(const QString& Value) {
    if (Value == caption_)
        return;
    caption_ = Value;
    setShortcut(QKeySequence::mnemonic(caption_));
    update();
    AnnounceName(this, Spoken(caption_));
}

void TButtonWidget::initStyleOption(QStyleOptionButton* Option) const {
    QPushButton::initStyleOption(Option);
    Option->text = caption_;
}

void TButtonWidget::paintEvent(QPaintEvent* Event) {
    QPushButton::paintEvent(Event);
    if (!hasFocus())
        return;
    // A dotted rectangle inside the frame, as Windows draws a button's focus.
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::ButtonText), 1, Qt::DotLine));
    painter.drawRect(rect().adjusted(kFocusInset, kFocusInset, -kFocusInset - 1,
                                     -kFocusInset - 1));
}

// Enter is left to the form, which clicks the default button only without Shift, Ctrl or
// Alt; QPushButton itself would click a default button on Enter whatever the modifiers.
void TButtonWidget::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
        Event->ignore();
        return;
    }
    QPushButton::keyPressEvent(Event);
}

} // namespace vcl
