/*
 * Implements the widgets a form is built from on top of Qt. Text passes between the program's
 * bytes and Qt's UTF-16 through FromAnsi and ToAnsi. A button's clicked signal ends in
 * TControl::Click, which runs the handler under Guarded, so an exception never reaches Qt. The
 * panel's setters store their value and ask for a repaint, while a label measures itself again
 * after a new caption or font.
 */
#include "platform/vcl/controls.h"

#include <QEvent>
#include <QPainter>
#include <QStringDecoder>
#include <QStringEncoder>
#include <qdrawutil.h>

#include "platform/vcl/callqueue.h"

namespace vcl {

// The ANSI code page is the locale's character set, as Qt's system converter sees it.
QString FromAnsi(const AnsiString& Text) {
    QStringDecoder decoder(QStringConverter::System);
    return decoder.decode(QByteArrayView(Text.data(), static_cast<qsizetype>(Text.size())));
}

AnsiString ToAnsi(const QString& Text) {
    QStringEncoder encoder(QStringConverter::System);
    const QByteArray bytes = encoder.encode(Text);
    return AnsiString(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void TControl::Click() {
    if (OnClick)
        Guarded([this] { OnClick(this); });
}

TButton::TButton(QWidget* Parent) : QPushButton(Parent) {
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { Click(); });
}

void TButton::SetDefault(bool Value) {
    default_ = Value;
    // Drawn as the default button; the form handles Enter itself (Qt only does in dialogs).
    setDefault(Value);
}

TSpeedButton::TSpeedButton(QWidget* Parent) : QPushButton(Parent) {
    setFocusPolicy(Qt::NoFocus);
    setCheckable(false);
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { Click(); });
}

TEdit::TEdit(QWidget* Parent) : QLineEdit(Parent) {}

TCheckBox::TCheckBox(QWidget* Parent) : QCheckBox(Parent) {}

TPanel::TPanel(QWidget* Parent) : QFrame(Parent) { setFocusPolicy(Qt::NoFocus); }

void TPanel::SetCaption(const AnsiString& Value) {
    caption_ = Value;
    update();
}

void TPanel::SetBevels(TBevelCut Inner, TBevelCut Outer) {
    inner_ = Inner;
    outer_ = Outer;
    update();
}

void TPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect r = rect();
    // Outer bevel at the edge, inner bevel one pixel inside it, as the Windows panel draws.
    for (TBevelCut cut : {outer_, inner_}) {
        if (cut == TBevelCut::bvNone)
            continue;
        qDrawShadePanel(&painter, r, palette(), cut == TBevelCut::bvLowered, 1);
        // A bevel that is not drawn takes no space: with bvNone outside, the inner one lies at the
        // edge. With both, a 100 by 40 panel has its inner bevel at 98 by 38.
        r.adjust(1, 1, -1, -1);
    }
    if (!caption_.empty())
        painter.drawText(rect(), Qt::AlignCenter, FromAnsi(caption_));
}

TLabel::TLabel(QWidget* Parent) : QLabel(Parent) {
    setFocusPolicy(Qt::NoFocus);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TLabel::SetCaption(const AnsiString& Value) {
    setText(FromAnsi(Value));
    AutoSize();
}

void TLabel::changeEvent(QEvent* Event) {
    QLabel::changeEvent(Event);
    if (Event->type() == QEvent::FontChange)
        AutoSize();
}

void TLabel::AutoSize() {
    // An empty caption keeps the current width, and the height is never changed here.
    if (!text().isEmpty())
        resize(fontMetrics().horizontalAdvance(text()) + 1, height());
}

} // namespace vcl

namespace vcl {

TMemo::TMemo(QWidget* Parent) : TLogView(Parent) {}

QWidget* TMemo::Widget() { return this; }

AnsiString TMemo::Text() const { return ToAnsi(TLogView::Text()); }

void TMemo::AppendBytes(const AnsiString& Bytes) {
    if (!Bytes.empty())
        TLogView::AppendBytes(Bytes);
}

void TMemo::AddLine(const AnsiString& Line) {
    const QString text = FromAnsi(Line);
    // Adding "b" after an unfinished "a" gives "a", CR LF, "b" and leaves the last line open, so
    // the next AddLine starts with CR LF again.
    if (IsEmpty() || EndsWithLineEnd())
        AppendText(text + QStringLiteral("\r\n"));
    else
        AppendText(QStringLiteral("\r\n") + text);
}

} // namespace vcl
