// The lamps on Qt Widgets.
#include "platform/cport/gui/comled.h"

#include <algorithm>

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
    explicit LampWidget(QWidget* Parent) : QWidget(Parent) {
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
        resize(sizeHint());
    }
    QSize sizeHint() const override { return {25, 25}; }
    TLedKind kind = TLedKind::lkRedLight;

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace

TComLed::TComLed(const vcl::TParent& Parent)
    : vcl::TControl(std::make_unique<vcl::TQtControl>(new LampWidget(vcl::NativeParent(Parent)))) {
    vcl::Attach(vcl::NativeWidget(*this), *this);
}

void TComLed::SetKind(TLedKind Value) {
    if (kind_ == Value)
        return;
    kind_ = Value;
    auto* lamp = static_cast<LampWidget*>(vcl::NativeWidget(*this));
    lamp->kind = Value;
    lamp->update();
}

void LampWidget::paintEvent(QPaintEvent*) {
    const int hue = kKindHue[static_cast<int>(kind)];
    // Unlit: a dark tone of the colour, a little lighter towards the upper left so the
    // glass looks round.
    const QColor dark = QColor::fromHsv(hue, 255, 90);
    const QColor body = QColor::fromHsv(hue, 230, 140);

    const int side = std::min(width(), height()) - 3;
    if (side <= 0)
        return;
    const QRectF lamp((width() - side) / 2.0, (height() - side) / 2.0, side, side);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    QRadialGradient glass(lamp.center(), side / 2.0,
                          lamp.center() - QPointF(side / 5.0, side / 5.0));
    glass.setColorAt(0.0, body);
    glass.setColorAt(1.0, dark);
    painter.setPen(QPen(QColor(60, 60, 60), 1.2));
    painter.setBrush(glass);
    painter.drawEllipse(lamp);

    // The highlight: a small soft spot up and left of the centre.
    const QRectF spot(lamp.left() + side * 0.22, lamp.top() + side * 0.18, side * 0.28,
                      side * 0.22);
    QRadialGradient shine(spot.center(), spot.width() / 2.0);
    shine.setColorAt(0.0, QColor(255, 255, 255, 170));
    shine.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shine);
    painter.drawEllipse(spot);
}

} // namespace cport
