// The controls on Qt Widgets.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <qdrawutil.h>

#include <limits>

#include "platform/os/locale/codepage.h"
#include "platform/vcl/gui/button_qt.h"
#include "platform/vcl/gui/log/logview_qt.h"
#include "platform/vcl/gui/qtnative.h"

namespace vcl {

// Qt takes the system's character set to be UTF-8 whatever the locale says: the code page
// converts itself.
QString FromAnsi(const AnsiString& Text) {
    // The size goes along with the pointer, so a zero byte inside the text does not end it. A
    // sequence that is not valid UTF-8 becomes U+FFFD instead of failing.
    if (os::AnsiIsUtf8())
        return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
    const std::u16string text = os::AnsiToUtf16(Text);
    // QChar and char16_t are both one 16-bit UTF-16 unit, so the buffer can be read as QChars.
    // This constructor copies them, and the local string may go at the return.
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

AnsiString ToAnsi(const QString& Text) {
    if (os::AnsiIsUtf8())
        return Text.toStdString();
    return os::Utf16ToAnsi(
        {reinterpret_cast<const char16_t*>(Text.utf16()), static_cast<std::size_t>(Text.size())});
}

// Names are taken as UTF-8, not through the ANSI code page as captions are.
void TQtControl::SetName(const std::string& Name) {
    widget_->setObjectName(QString::fromStdString(Name));
}

// Reads Qt's "text" property by its name, so one body serves the line edit, the check box, the
// speed button and the label. A widget without that property gives an empty caption; controls that
// keep their text elsewhere override this.
AnsiString TQtControl::Caption() const {
    return ToAnsi(widget_->property("text").toString());
}

void TQtControl::SetCaption(const AnsiString& Value) {
    widget_->setProperty("text", FromAnsi(Value));
}

void TQtControl::SetBounds(int Left, int Top, int Width, int Height) {
    widget_->setGeometry(Left, Top, Width, Height);
}

void TQtControl::SetTabStop(bool Value) {
    // Only false does anything. True leaves the focus policy that the widget's class or the
    // control's constructor chose, so a label or panel stays out of the tab order.
    if (!Value)
        widget_->setFocusPolicy(Qt::NoFocus);
}

bool TQtControl::TabStop() const {
    return widget_->focusPolicy() != Qt::NoFocus;
}

void TQtControl::SetFocus() {
    // With this reason a line edit keeps its selection, where Tab would select all its text. In a
    // window that is not active Qt remembers the widget and focuses it on activation.
    widget_->setFocus(Qt::OtherFocusReason);
}

void TQtControl::SetAccessibleName(const AnsiString& Value) {
    widget_->setAccessibleName(FromAnsi(Value));
}

QWidget* NativeWidget(const TControl& Control) {
    // The cast is unchecked: it relies on the control having been built with a TQtControl or a
    // class derived from it.
    return static_cast<TQtControl&>(Control.Impl()).Widget();
}

QWidget* NativeParent(const TParent& Parent) {
    // Control wins when both are set. With neither, the null parent makes the new widget a window
    // of its own.
    if (Parent.Control)
        return NativeWidget(*Parent.Control);
    return Parent.Form ? NativeWindow(*Parent.Form) : nullptr;
}

namespace {

constexpr const char* kControlProperty = "vclControl";

// For controls whose caption is the widget's "text" property and which need no TQtControl subclass
// of their own.
template <class W> std::unique_ptr<TQtControl> Make(const TParent& Parent) {
    return std::make_unique<TQtControl>(new W(NativeParent(Parent)));
}

// Unchecked as well: W must be the class the constructor created or a base of it, as QPushButton
// is for TButton's TButtonWidget.
template <class W> W* As(const TControl& C) {
    return static_cast<W*>(NativeWidget(C));
}

// Windows panels draw the outer bevel at the edge and the inner one just inside it.
class PanelWidget : public QFrame {
public:
    using QFrame::QFrame;
    // Copies of the bevels in TPanel, since painting sees only the widget. The defaults match
    // TPanel's, and SetBevels writes both.
    TBevelCut inner = TBevelCut::bvNone;
    TBevelCut outer = TBevelCut::bvRaised;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QRect r = rect();
        // The outer bevel comes first, and each one drawn shrinks r by a pixel on every side: in a
        // 100 x 50 panel the inner bevel gets 98 x 48 at (1, 1). A bevel of bvNone skips the
        // shrinking too, so with no outer bevel the inner one lies at the very edge.
        for (TBevelCut cut : {outer, inner}) {
            if (cut == TBevelCut::bvNone)
                continue;
            qDrawShadePanel(&painter, r, palette(), cut == TBevelCut::bvLowered, 1);
            r.adjust(1, 1, -1, -1);
        }
    }
};

// A panel groups the lamps and their labels: a panel to a screen reader, not a frame.
QAccessibleInterface* PanelAccessible(const QString&, QObject* Object) {
    // Tested by type because PanelWidget has no Q_OBJECT and reports itself to Qt as a QFrame.
    // Null for other objects lets Qt go on to its other factories.
    if (auto* panel = dynamic_cast<PanelWidget*>(Object))
        return new QAccessibleWidget(panel, QAccessible::Pane);
    return nullptr;
}

// The caption is the button's own (button_qt.h).
class TQtButton : public TQtControl {
public:
    using TQtControl::TQtControl;
    AnsiString Caption() const override {
        return ToAnsi(static_cast<TButtonWidget*>(Widget())->Caption());
    }
    void SetCaption(const AnsiString& Value) override {
        static_cast<TButtonWidget*>(Widget())->SetCaption(FromAnsi(Value));
    }
};

// Keeps the caption only to give it back: PanelWidget paints bevels and no text.
class TQtPanel : public TQtControl {
public:
    using TQtControl::TQtControl;
    AnsiString Caption() const override { return caption_; }
    void SetCaption(const AnsiString& Value) override { caption_ = Value; }

private:
    AnsiString caption_;
};

class LabelWidget : public QLabel {
public:
    explicit LabelWidget(QWidget* Parent) : QLabel(Parent) {
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Otherwise Qt guesses the format, and a caption that looks like markup would be shown as
        // rich text.
        setTextFormat(Qt::PlainText);
    }
    // Fits the width alone and keeps the height from SetBounds: a caption 40 pixels wide makes the
    // label 41. An empty caption leaves the width as it was.
    void AutoSize() {
        if (!text().isEmpty())
            resize(fontMetrics().horizontalAdvance(text()) + 1, height());
    }

protected:
    void changeEvent(QEvent* Event) override {
        QLabel::changeEvent(Event);
        // The width was measured in the old font, so a font that arrives after the caption needs a
        // new measurement.
        if (Event->type() == QEvent::FontChange)
            AutoSize();
    }
};

class TQtLabel : public TQtControl {
public:
    using TQtControl::TQtControl;
    void SetCaption(const AnsiString& Value) override {
        auto* label = static_cast<LabelWidget*>(Widget());
        // The text has to be set first, since AutoSize measures what the label holds. A width set
        // earlier by SetBounds is replaced here.
        label->setText(FromAnsi(Value));
        label->AutoSize();
    }
};

class TQtMemo : public TQtControl {
public:
    using TQtControl::TQtControl;
    TLogView& View() const { return *static_cast<TLogView*>(Widget()); }
    AnsiString Caption() const override { return ToAnsi(View().Text()); }
    // A memo's caption takes the path of received bytes: it is added to the end of the log and
    // does not replace what is there.
    void SetCaption(const AnsiString& Value) override {
        if (!Value.empty())
            View().AppendBytes(Value);
    }
};

TLogView& ViewOf(const TControl& C) {
    return static_cast<TQtMemo&>(C.Impl()).View();
}

} // namespace

void Attach(QWidget* Widget, TControl& Control) {
    // Stored as a void pointer made from a TControl pointer, the exact type ControlOf casts back
    // to.
    Widget->setProperty(kControlProperty, QVariant::fromValue(static_cast<void*>(&Control)));
}

TControl* ControlOf(const QWidget* Widget) {
    // Climbs from the widget to the nearest ancestor that carries a control, so a child widget
    // inside a control finds that control. The search stops before the window itself, and a null
    // widget gives null.
    for (const QWidget* w = Widget; w && !w->isWindow(); w = w->parentWidget())
        if (QVariant v = w->property(kControlProperty); v.isValid())
            return static_cast<TControl*>(v.value<void*>());
    return nullptr;
}

TButton::TButton(const TParent& Parent)
    : TControl(std::make_unique<TQtButton>(new TButtonWidget(NativeParent(Parent)))) {
    auto* button = As<QPushButton>(*this);
    Attach(button, *this);
    // In a dialog Qt would let a focused push button act as the default one; SetDefault alone is
    // to decide that.
    button->setAutoDefault(false);
    // The button is also the connection's context, so the connection ends with the widget.
    QObject::connect(button, &QPushButton::clicked, button, [this] { Click(); });
}

void TButton::SetDefault(bool Value) {
    default_ = Value;
    // Drawn as the default button; the form handles Enter itself (Qt only does in dialogs).
    As<QPushButton>(*this)->setDefault(Value);
}

TSpeedButton::TSpeedButton(const TParent& Parent) : TControl(Make<QPushButton>(Parent)) {
    auto* button = As<QPushButton>(*this);
    Attach(button, *this);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, button, [this] { Click(); });
}

TEdit::TEdit(const TParent& Parent) : TControl(Make<QLineEdit>(Parent)) {
    auto* edit = As<QLineEdit>(*this);
    Attach(edit, *this);
    // No length limit: QLineEdit would cut typed and pasted text at 32,767 characters.
    edit->setMaxLength(std::numeric_limits<int>::max());
}

TCheckBox::TCheckBox(const TParent& Parent) : TControl(Make<QCheckBox>(Parent)) {
    Attach(NativeWidget(*this), *this);
}

bool TCheckBox::Checked() const {
    return As<QCheckBox>(*this)->isChecked();
}
void TCheckBox::SetChecked(bool Value) {
    As<QCheckBox>(*this)->setChecked(Value);
}

TPanel::TPanel(const TParent& Parent)
    : TControl(std::make_unique<TQtPanel>(new PanelWidget(NativeParent(Parent)))) {
    // The factory list belongs to the whole process, so the static installs the factory once, with
    // the first panel.
    static const bool installed = [] {
        QAccessible::installFactory(PanelAccessible);
        return true;
    }();
    (void)installed;
    Attach(NativeWidget(*this), *this);
    NativeWidget(*this)->setFocusPolicy(Qt::NoFocus);
}

void TPanel::SetBevels(TBevelCut Inner, TBevelCut Outer) {
    inner_ = Inner;
    outer_ = Outer;
    auto* panel = As<PanelWidget>(*this);
    panel->inner = Inner;
    panel->outer = Outer;
    // Only schedules a repaint; paintEvent then reads the two copies set above.
    panel->update();
}

TLabel::TLabel(const TParent& Parent)
    : TControl(std::make_unique<TQtLabel>(new LabelWidget(NativeParent(Parent)))) {
    Attach(NativeWidget(*this), *this);
    NativeWidget(*this)->setFocusPolicy(Qt::NoFocus);
}

TMemo::TMemo(const TParent& Parent)
    : TControl(std::make_unique<TQtMemo>(new TLogView(NativeParent(Parent)))) {
    Attach(NativeWidget(*this), *this);
}

AnsiString TMemo::Text() const {
    return ToAnsi(ViewOf(*this).Text());
}

bool TMemo::IsEmpty() const {
    return ViewOf(*this).IsEmpty();
}

std::size_t TMemo::Length() const {
    return static_cast<std::size_t>(ViewOf(*this).Length());
}

void TMemo::AppendBytes(const AnsiString& Bytes) {
    if (!Bytes.empty())
        ViewOf(*this).AppendBytes(Bytes);
}

void TMemo::AddLine(const AnsiString& Line) {
    // The line is converted as a whole here, apart from the byte stream that AppendBytes feeds.
    ViewOf(*this).AddLine(FromAnsi(Line));
}

void TMemo::EndBytes() {
    ViewOf(*this).EndBytes();
}

} // namespace vcl
