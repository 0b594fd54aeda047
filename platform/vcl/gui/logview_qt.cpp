#include "platform/vcl/gui/logview_qt.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStringDecoder>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace vcl {

using namespace Qt::StringLiterals;

namespace {

// Appends arriving faster than this are painted together: a screen shows no more anyway, and
// painting every 4 KB chunk would cost more than storing it.
constexpr qint64 PaintInterval = 20; // ms

// Received bytes in a character set other than UTF-8, through Qt's stateful converter.
class TQtDecoder final : public TLogDecoder {
public:
    // A BOM at the start of the line is data like any other, so it stays in the text.
    TQtDecoder() : decoder_(QStringConverter::System, QStringConverter::Flag::ConvertInitialBom) {}
    void Decode(std::string_view Bytes, std::u16string& Out) override {
        const QByteArrayView input(Bytes.data(), qsizetype(Bytes.size()));
        const std::size_t old = Out.size();
        Out.resize(old + std::size_t(decoder_.requiredSpace(input.size())));
        QChar* const begin = reinterpret_cast<QChar*>(Out.data() + old);
        Out.resize(old + std::size_t(decoder_.appendToBuffer(begin, input) - begin));
    }

private:
    QStringDecoder decoder_;
};

} // namespace

// Redraws only when the handle or the state of its ends changes. The log moves the range on
// every append; redrawing the bar each time would cost as much as drawing the text.
class TLogScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    // Range and value change together between these two, and the bar is redrawn at most once.
    void BeginChange() { changing_ = true; }
    // Compares with the look last painted, not with the one at BeginChange, so changes that cancel
    // out cost no redraw.
    void EndChange() {
        changing_ = false;
        if (Look() != painted_)
            update();
    }

protected:
    // The base class answers a slider change with a redraw, so it is called only when the handle
    // or an end state would look different. In a very long log, one more line often leaves the
    // handle on the same pixels. A change of orientation goes through regardless.
    void sliderChange(SliderChange Change) override {
        if (Change != SliderOrientationChange && (changing_ || Look() == painted_))
            return;
        QScrollBar::sliderChange(Change);
    }
    // Recorded at the moment of drawing, so later comparisons are with what is really on screen.
    void paintEvent(QPaintEvent* Event) override {
        painted_ = Look();
        QScrollBar::paintEvent(Event);
    }

private:
    struct TLook {
        QRect Handle;
        bool AtMinimum = false;
        bool AtMaximum = false;
        bool operator==(const TLook&) const = default;
    };
    TLook Look() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        TLook look{style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                           QStyle::SC_ScrollBarSlider, this),
                   value() == minimum(), value() == maximum()};
        // At either end the handle sits at that end; over a range of millions of lines the
        // style's rounding would otherwise move it back and forth by a pixel.
        if (look.AtMinimum || look.AtMaximum)
            look.Handle.moveTop(0);
        return look;
    }

    TLook painted_{QRect(-1, -1, 0, 0)};
    bool changing_ = false;
};

TLogView::TLogView(QWidget* Parent) : QAbstractScrollArea(Parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    horizontalScrollBar()->setRange(0, 0);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    // paintEvent covers every pixel itself.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    bar_ = new TLogScrollBar(Qt::Vertical, this);
    setVerticalScrollBar(bar_);
    paintTimer_.setSingleShot(true);
    connect(&paintTimer_, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    // The locale's character set is UTF-8 when it reads the two bytes of e-acute as one; the
    // core decodes that itself (Qt's decoder loses the byte after a character cut short across
    // two calls), and ASCII then needs no decoding at all.
    if (QStringDecoder(QStringConverter::System).decode(QByteArrayView("\xC3\xA9")) != u"\u00E9"_s)
        core_.SetDecoder(std::make_unique<TQtDecoder>());
    ResetMetrics();
}

TLogView::~TLogView() = default;

// ---- Text ----------------------------------------------------------------------------------

void TLogView::AppendBytes(std::string_view Bytes) {
    if (Bytes.empty())
        return;
    const qsizetype before = core_.Length();
    core_.AppendBytes(Bytes);
    if (core_.Length() != before)
        Appended();
}

void TLogView::AppendText(const QString& Text) {
    if (Text.isEmpty())
        return;
    core_.AppendText(std::u16string_view(reinterpret_cast<const char16_t*>(Text.utf16()),
                                         std::size_t(Text.size())));
    Appended();
}

QString TLogView::Slice(qsizetype Begin, qsizetype End) const {
    QString result;
    result.reserve(End - Begin);
    core_.VisitRuns(
        Begin, End,
        [&result](const char* Text, qsizetype Count) {
            result.append(QLatin1StringView(Text, Count));
        },
        [&result](const char16_t* Text, qsizetype Count) {
            result.append(QStringView(Text, Count));
        });
    return result;
}

QString TLogView::Text() const {
    return Slice(0, core_.Length());
}

// ---- Wrapping --------------------------------------------------------------------------------

double TLogView::TMeasurer::Advance(std::u16string_view Run) {
    const QFontMetricsF metrics(Font);
    // One character on its own needs no shaping, which would cost far more than it.
    if (Run.size() == 1)
        return metrics.horizontalAdvance(QChar(Run.front()));
    // A longer run is measured as one string, so that shaping, such as joined letters, counts in
    // its width.
    return metrics.horizontalAdvance(
        QString(reinterpret_cast<const QChar*>(Run.data()), qsizetype(Run.size())));
}

bool TLogView::TMeasurer::IsMark(char32_t Code) {
    return QChar::isMark(Code);
}

int TLogView::WrapWidth() const {
    return std::max(1, viewport()->width() - 2 * TextMargin);
}

void TLogView::ResetMetrics() {
    measurer_.Font = font();
    measurer_.Font.setKerning(false);
    rawFont_ = QRawFont::fromFont(measurer_.Font);
    const QFontMetrics metrics(measurer_.Font);
    lineHeight_ = std::max(1, metrics.lineSpacing());
    ascent_ = metrics.ascent();
    if (!glyphs_)
        glyphs_ = std::make_unique_for_overwrite<std::array<quint32, 0x10000>>();
    glyphs_->fill(UINT32_MAX);
    core_.MetricsChanged();
}

namespace {

// Characters that need no shaping, reordering or font fallback to look right: drawn glyph by
// glyph when the font has them.
bool PlainScript(char16_t Code) noexcept {
    // The first range stops just before the combining marks at U+0300. The gap between the next
    // two leaves out the line and paragraph separators and the direction controls from U+2028 to
    // U+202E. So U+2500, a box-drawing line, passes, while U+0301, a combining accent, goes to
    // QTextLayout.
    return Code < 0x0300 || (Code >= 0x2010 && Code <= 0x2027) ||
           (Code >= 0x2030 && Code <= 0x205E) || (Code >= 0x20A0 && Code < 0x2800) ||
           Code == 0xFFFD;
}

} // namespace

// Looks a unit up once and remembers the answer. 0 means it can't be drawn as a plain glyph,
// either because its script needs shaping or because the font lacks it. The 0 is stored before the
// lookup, so a failure is remembered as well. The table is indexed by the unit in the text, but
// the glyph is that of its shown form.
quint32 TLogView::GlyphIndex(char16_t Code) {
    quint32& glyph = (*glyphs_)[Code];
    if (glyph == UINT32_MAX) {
        glyph = 0;
        const QChar shown(TLogCore::Shown(Code));
        quint32 index = 0;
        int count = 1;
        if (PlainScript(shown.unicode()) &&
            rawFont_.glyphIndexesForChars(&shown, 1, &index, &count) && count == 1)
            glyph = index;
    }
    return glyph;
}

int TLogView::LineCount() const noexcept {
    return int(std::min<qsizetype>(core_.LineCount(), INT_MAX));
}

// Brings the wrap up to the end of the text, re-wrapping first when the width or the font
// changed, and keeps the scroll bars in step. The view stays at the end when it was there;
// otherwise a re-wrap keeps the first visible character at the top.
void TLogView::EnsureWrapped() {
    QScrollBar* const bar = verticalScrollBar();
    const bool follow = AtEnd();
    const qsizetype top = bar->value() < core_.LineCount() ? core_.LineBegin(bar->value()) : 0;
    core_.SetWrapWidth(WrapWidth());
    const bool rewrapped = core_.Wrap();
    UpdateScrollBars(follow);
    if (rewrapped && !follow)
        bar->setValue(int(std::min<qsizetype>(core_.LineOf(top), INT_MAX)));
}

void TLogView::Appended() {
    // A hidden view wraps when it is shown; until then an append only stores.
    if (!isVisible())
        return;
    EnsureWrapped();
    RequestPaint();
}

// Paints new text at once when the last paint is a while ago; otherwise when the interval is
// up. So a flood of data repaints at a steady rate, and the last chunk always shows. (Painting
// whenever the loop falls idle would paint every chunk: between two chunks the loop always
// waits for the port's event thread.)
void TLogView::RequestPaint() {
    const qint64 since = sincePaint_.isValid() ? sincePaint_.elapsed() : PaintInterval;
    if (since >= PaintInterval)
        viewport()->update();
    else if (!paintTimer_.isActive())
        paintTimer_.start(int(PaintInterval - since));
}

int TLogView::VisualLineCount() {
    EnsureWrapped();
    return LineCount();
}

// ---- Viewing ---------------------------------------------------------------------------------

int TLogView::VisibleLines() const {
    return std::max(1, (viewport()->height() - TextMargin) / lineHeight_);
}

bool TLogView::AtEnd() const {
    const QScrollBar* const bar = verticalScrollBar();
    return bar->value() >= bar->maximum();
}

void TLogView::UpdateScrollBars(bool FollowEnd) {
    const int lines = LineCount();
    const int visible = VisibleLines();
    // Quietly: the scroll area answers every range signal by laying out and redrawing both
    // bars. The bars are always shown, and the view redraws itself after an append anyway.
    const QSignalBlocker quiet(bar_);
    bar_->BeginChange();
    bar_->setPageStep(visible);
    bar_->setSingleStep(1);
    bar_->setRange(0, std::max(0, lines - visible));
    if (FollowEnd)
        bar_->setValue(bar_->maximum());
    bar_->EndChange();
}

QString TLogView::DisplayText(int Line) const {
    QString text = Slice(core_.LineBegin(Line), core_.LineEnd(Line));
    for (QChar& c : text)
        c = QChar(TLogCore::Shown(c.unicode()));
    return text;
}

namespace {

// One visual line laid out on its own, without wrapping.
void LayOut(QTextLayout& Layout) {
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    Layout.setTextOption(option);
    Layout.beginLayout();
    QTextLine line = Layout.createLine();
    if (line.isValid())
        line.setPosition(QPointF(0, 0));
    Layout.endLayout();
}

} // namespace

bool TLogView::PlainGlyphs(const QString& Shown) {
    runGlyphs_.clear();
    runPositions_.clear();
    qreal x = 0;
    for (const QChar c : Shown) {
        const quint32 glyph = GlyphIndex(c.unicode());
        if (glyph == 0)
            return false;
        runGlyphs_.push_back(glyph);
        runPositions_.emplace_back(x, 0);
        x += core_.AdvanceOf(c.unicode());
    }
    runPositions_.emplace_back(x, 0); // where the line ends
    return true;
}

// Paints one visual line over its own background. Lines of plain glyphs are drawn straight
// from the font at the advances the wrapper used; anything else goes through QTextLayout.
void TLogView::PaintLine(QPainter& Painter, int Line, int Y, qsizetype SelBegin, qsizetype SelEnd) {
    const QPalette& colours = palette();
    const qsizetype begin = core_.LineBegin(Line);
    const qsizetype end = core_.LineEnd(Line);
    const qsizetype next = core_.LineNext(Line);
    const int from = int(std::clamp(SelBegin, begin, end) - begin);
    const int to = int(std::clamp(SelEnd, begin, end) - begin);
    // A selected line end shows as a blank the width of a space after the text.
    const bool endSelected = next > end && SelBegin <= end && SelEnd > end;
    const QString text = DisplayText(Line);
    const QPointF origin(TextMargin, Y);

    if (PlainGlyphs(text)) {
        const qreal space = core_.AdvanceOf(u' ');
        if (from < to || endSelected)
            Painter.fillRect(QRectF(origin.x() + runPositions_[std::size_t(from)].x(), Y,
                                    runPositions_[std::size_t(to)].x() -
                                        runPositions_[std::size_t(from)].x() +
                                        (endSelected ? space : 0),
                                    lineHeight_),
                             colours.brush(QPalette::Highlight));
        const auto run = [&](int First, int Last, QPalette::ColorRole Role) {
            if (First >= Last)
                return;
            QGlyphRun glyphs;
            glyphs.setRawFont(rawFont_);
            glyphs.setRawData(runGlyphs_.data() + First, runPositions_.data() + First,
                              Last - First);
            Painter.setPen(colours.color(Role));
            Painter.drawGlyphRun(QPointF(origin.x(), Y + ascent_), glyphs);
        };
        run(0, from, QPalette::Text);
        run(from, to, QPalette::HighlightedText);
        run(to, int(text.size()), QPalette::Text);
        return;
    }

    QTextLayout layout(text, measurer_.Font);
    LayOut(layout);
    QList<QTextLayout::FormatRange> ranges;
    if (from < to) {
        QTextCharFormat selected;
        selected.setBackground(colours.brush(QPalette::Highlight));
        selected.setForeground(colours.brush(QPalette::HighlightedText));
        ranges.append({from, to - from, selected});
    }
    Painter.setPen(colours.color(QPalette::Text));
    layout.draw(&Painter, origin, ranges);
    if (endSelected) {
        const qreal x = layout.lineCount() > 0 ? layout.lineAt(0).naturalTextWidth() : 0;
        Painter.fillRect(QRectF(origin.x() + x, Y, core_.AdvanceOf(u' '), lineHeight_),
                         colours.brush(QPalette::Highlight));
    }
}

void TLogView::paintEvent(QPaintEvent* Event) {
    EnsureWrapped();
    sincePaint_.start();
    paintTimer_.stop();
    QPainter painter(viewport());
    const QBrush base = palette().brush(QPalette::Base);
    const int width = viewport()->width();
    const QRect dirty = Event->rect();
    const int first = verticalScrollBar()->value();
    const int lines = LineCount();
    const qsizetype selBegin = core_.SelectionBegin();
    const qsizetype selEnd = core_.SelectionEnd();

    // The background goes down band by band with the lines: small fills stay on this thread,
    // where one fill of the whole view would be handed to the thread pool on every update.
    painter.fillRect(QRect(0, 0, width, TextMargin), base);
    for (int line = first, y = TextMargin; y < viewport()->height(); ++line, y += lineHeight_) {
        const QRect band(0, y, width, lineHeight_);
        if (!band.intersects(dirty))
            continue;
        painter.fillRect(band, base);
        if (line < lines)
            PaintLine(painter, line, y, selBegin, selEnd);
    }
}

void TLogView::scrollContentsBy(int /*Dx*/, int /*Dy*/) {
    viewport()->update();
}

void TLogView::resizeEvent(QResizeEvent* Event) {
    QAbstractScrollArea::resizeEvent(Event);
    // The re-wrap waits for the next paint, append or query, so that a window being dragged
    // larger re-wraps once per frame rather than once per step.
    core_.SetWrapWidth(WrapWidth());
    viewport()->update();
}

void TLogView::showEvent(QShowEvent* Event) {
    QAbstractScrollArea::showEvent(Event);
    EnsureWrapped();
}

void TLogView::changeEvent(QEvent* Event) {
    QAbstractScrollArea::changeEvent(Event);
    if (Event->type() == QEvent::FontChange) {
        ResetMetrics();
        viewport()->update();
    }
}

// ---- Selection and keys ----------------------------------------------------------------------

QString TLogView::SelectedText() const {
    return Slice(core_.SelectionBegin(), core_.SelectionEnd());
}

void TLogView::SelectAll() {
    core_.SelectAll();
    viewport()->update();
}

// With nothing selected, the clipboard keeps what it holds.
void TLogView::Copy() const {
    if (HasSelection())
        QApplication::clipboard()->setText(SelectedText());
}

qsizetype TLogView::HitTest(QPoint Point) {
    EnsureWrapped();
    const int lines = LineCount();
    const int dy = Point.y() - TextMargin;
    const int row = dy < 0 ? -1 - (-dy - 1) / lineHeight_ : dy / lineHeight_;
    const int line = std::clamp(verticalScrollBar()->value() + row, 0, lines - 1);
    const qsizetype begin = core_.LineBegin(line);
    const QString text = DisplayText(line);
    const qreal x = Point.x() - TextMargin;
    if (PlainGlyphs(text)) {
        // The nearest boundary between characters.
        const auto after = std::upper_bound(runPositions_.begin(), runPositions_.end(), x,
                                            [](qreal X, const QPointF& P) { return X < P.x(); });
        if (after == runPositions_.begin())
            return begin;
        if (after == runPositions_.end())
            return begin + text.size();
        const auto before = after - 1;
        return begin + (before - runPositions_.begin()) + (x - before->x() > after->x() - x);
    }
    QTextLayout layout(text, measurer_.Font);
    LayOut(layout);
    if (layout.lineCount() == 0)
        return begin;
    return std::min<qsizetype>(begin + layout.lineAt(0).xToCursor(x), core_.LineEnd(line));
}

void TLogView::SelectTo(qsizetype Pos) {
    if (core_.SelectTo(Pos))
        viewport()->update();
}

void TLogView::ScrollToShow(QPoint Point) {
    QScrollBar* const bar = verticalScrollBar();
    if (Point.y() < 0)
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (Point.y() >= viewport()->height())
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

void TLogView::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(Event);
        return;
    }
    const qsizetype pos = HitTest(Event->position().toPoint());
    core_.Select(Event->modifiers() & Qt::ShiftModifier ? core_.Anchor() : pos, pos);
    selecting_ = true;
    viewport()->update();
    Event->accept();
}

void TLogView::mouseMoveEvent(QMouseEvent* Event) {
    if (!selecting_) {
        QAbstractScrollArea::mouseMoveEvent(Event);
        return;
    }
    const QPoint point = Event->position().toPoint();
    ScrollToShow(point);
    SelectTo(HitTest(point));
    Event->accept();
}

void TLogView::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton || !selecting_) {
        QAbstractScrollArea::mouseReleaseEvent(Event);
        return;
    }
    selecting_ = false;
    QClipboard* const clipboard = QApplication::clipboard();
    if (HasSelection() && clipboard->supportsSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
    Event->accept();
}

void TLogView::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(Event);
        return;
    }
    // Selects the word under the pointer, within its visual line.
    core_.SelectWord(HitTest(Event->position().toPoint()), [](char16_t Code) {
        const QChar c(Code);
        return c.isLetterOrNumber() || c == u'_' || c.isMark();
    });
    selecting_ = false;
    viewport()->update();
    Event->accept();
}

void TLogView::contextMenuEvent(QContextMenuEvent* Event) {
    QMenu menu(this);
    QAction* const copy = menu.addAction(QStringLiteral("Copy"), this, &TLogView::Copy);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(HasSelection());
    QAction* const all = menu.addAction(QStringLiteral("Select All"), this, &TLogView::SelectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(!IsEmpty());
    // Runs until the menu closes, so the menu can live on the stack.
    menu.exec(Event->globalPos());
}

namespace {

bool IsEnter(const QKeyEvent* Event) {
    return Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter;
}

} // namespace

bool TLogView::event(QEvent* Event) {
    // The log keeps Enter, Copy and Select All for itself even when the window has a default
    // button or shortcuts bound to the same keys.
    if (Event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the key as an ordinary press instead of firing
        // the shortcut. It then arrives in keyPressEvent.
        auto* const key = static_cast<QKeyEvent*>(Event);
        if (IsEnter(key) || key->matches(QKeySequence::Copy) ||
            key->matches(QKeySequence::SelectAll)) {
            Event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(Event);
}

void TLogView::keyPressEvent(QKeyEvent* Event) {
    if (Event->matches(QKeySequence::Copy)) {
        Copy();
    } else if (Event->matches(QKeySequence::SelectAll)) {
        SelectAll();
    } else if (IsEnter(Event)) {
        // Taken, so that Enter in the log never clicks the window's default button.
    } else {
        QScrollBar* const bar = verticalScrollBar();
        switch (Event->key()) {
        case Qt::Key_Up:
            bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
            break;
        case Qt::Key_Down:
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            break;
        case Qt::Key_PageUp:
            bar->triggerAction(QAbstractSlider::SliderPageStepSub);
            break;
        case Qt::Key_PageDown:
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            break;
        case Qt::Key_Home:
            bar->triggerAction(QAbstractSlider::SliderToMinimum);
            break;
        case Qt::Key_End:
            bar->triggerAction(QAbstractSlider::SliderToMaximum);
            break;
        case Qt::Key_Left:
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
            break;
        case Qt::Key_Right:
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            break;
        default:
            QAbstractScrollArea::keyPressEvent(Event);
            return;
        }
    }
    Event->accept();
}

} // namespace vcl
