// The lamps on Qt Widgets.
#include "platform/cport/gui/comled.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QRadialGradient>
#include <QWidget>

#include "platform/vcl/gui/qtnative.h"

namespace cport {

namespace {

// Hue of each kind in degrees, in the order of TLedKind.
constexpr int kKindHue[] = {0, 120, 230, 55, 290};

class LampWidget : public QWidget {
public:
    explicit LampWidget(QWidget* Parent);
    QSize sizeHint() const override { return {25, 25}; }
    TLedKind kind = TLedKind::lkRedLight;
    bool lit = false;

protected:
    void paintEvent(QPaintEvent*) override;
};

// A lamp as a screen reader reads it: a check box that cannot be changed, named after its
// line, checked while lit.
class LampAccessible final : public QAccessibleWidget {
public:
    explicit LampAccessible(LampWidget* Lamp) : QAccessibleWidget(Lamp, QAccessible::CheckBox) {}
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = static_cast<const LampWidget*>(widget())->lit;
        state.readOnly = true;
        return state;
    }
    QString text(QAccessible::Text Text) const override {
        if (Text == QAccessible::Value)
            return static_cast<const LampWidget*>(widget())->lit ? QStringLiteral("on")
                                                                 : QStringLiteral("off");
        return QAccessibleWidget::text(Text);
    }
};

QAccessibleInterface* LampFactory(const QString&, QObject* Object) {
    // Lamps have no meta-object of their own: Qt asks as for any QWidget.
    if (auto* lamp = dynamic_cast<LampWidget*>(Object))
        return new LampAccessible(lamp);
    return nullptr;
}

LampWidget::LampWidget(QWidget* Parent) : QWidget(Parent) {
    static const bool installed = [] {
        QAccessible::installFactory(LampFactory);
        return true;
    }();
    (void)installed;
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    resize(sizeHint());
}

LampWidget* Lamp(const TComLed& Led) {
    return static_cast<LampWidget*>(vcl::NativeWidget(Led));
}

} // namespace

TComLed::TComLed(const vcl::TParent& Parent)
    : vcl::TControl(std::make_unique<vcl::TQtControl>(new LampWidget(vcl::NativeParent(Parent)))) {
    vcl::Attach(vcl::NativeWidget(*this), *this);
}

void TComLed::SetKind(TLedKind Value) {
    if (kind_ == Value)
        return;
    kind_ = Value;
    Lamp(*this)->kind = Value;
    Lamp(*this)->update();
}

void TComLed::SetState(TLedState Value) {
    if (state_ == Value)
        return;
    state_ = Value;
    LampWidget* const lamp = Lamp(*this);
    lamp->lit = Lit();
    lamp->update();
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(lamp, changed);
    QAccessible::updateAccessibility(&event);
}

void LampWidget::paintEvent(QPaintEvent*) {
    const int hue = kKindHue[static_cast<int>(kind)];
    // Unlit: a dark tone of the colour, a little lighter towards the upper left so the
    // glass looks round. Lit: the full colour.
    const QColor dark = lit ? QColor::fromHsv(hue, 255, 200) : QColor::fromHsv(hue, 255, 90);
    const QColor body = lit ? QColor::fromHsv(hue, 180, 255) : QColor::fromHsv(hue, 230, 140);

    const int side = std::min(width(), height()) - 3;
    if (side <= 0)
        return;
    const QRectF glassRect((width() - side) / 2.0, (height() - side) / 2.0, side, side);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    QRadialGradient glass(glassRect.center(), side / 2.0,
                          glassRect.center() - QPointF(side / 5.0, side / 5.0));
    glass.setColorAt(0.0, body);
    glass.setColorAt(1.0, dark);
    // The rim in the text colour of the palette, so that the lamp stands out from a dark
    // panel as from a light one.
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1.2));
    painter.setBrush(glass);
    painter.drawEllipse(glassRect);

    // The highlight: a small soft spot up and left of the centre.
    const QRectF spot(glassRect.left() + side * 0.22, glassRect.top() + side * 0.18, side * 0.28,
                      side * 0.22);
    QRadialGradient shine(spot.center(), spot.width() / 2.0);
    shine.setColorAt(0.0, QColor(255, 255, 255, 170));
    shine.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shine);
    painter.drawEllipse(spot);
}

} // namespace cport
