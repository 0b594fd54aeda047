// The receive log's Qt widget: measuring and drawing the view's lines, and the mouse, keys,
// scroll bars, clipboard and menu handed to the view (see logview_qt.h). One concern, the
// widget, in one file although it runs past six hundred lines: what it draws and answers
// is the toolkit-free view's, and splitting the widget would only scatter its members.
#include "platform/vcl/gui/log/logview_qt.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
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
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

namespace vcl {

using namespace Qt::StringLiterals;

namespace {

TLogViewport::Clock::time_point Now() {
    return TLogViewport::Clock::now();
}

} // namespace

bool TLogView::IsWordChar(char16_t Code) {
    const QChar c(Code);
    return c.isLetterOrNumber() || c == u'_' || c.isMark();
}

// Redraws only when its look changes (see TLogBarLook).
class TLogScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    // Range and value change together between these two, and the bar is redrawn at most once.
    void BeginChange() { changing_ = true; }
    void EndChange() {
        changing_ = false;
        if (Look() != painted_)
            update();
    }

protected:
    void sliderChange(SliderChange Change) override {
        if (Change != SliderOrientationChange && (changing_ || Look() == painted_))
            return;
        QScrollBar::sliderChange(Change);
    }
    void paintEvent(QPaintEvent* Event) override {
        painted_ = Look();
        QScrollBar::paintEvent(Event);
    }

private:
    TLogBarLook Look() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle = style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                     QStyle::SC_ScrollBarSlider, this);
        return TLogBarLook::Of(handle.top(), handle.height(), value() == minimum(),
                               value() == maximum());
    }

    TLogBarLook painted_;
    bool changing_ = false;
};

TLogView::TLogView(QWidget* Parent) : QAbstractScrollArea(Parent) {
    InstallAccessibility();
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
    connect(&paintTimer_, &QTimer::timeout, this, [this] {
        view_.PaintTimerFired();
        viewport()->update();
    });
    ResetMetrics();
}

TLogView::~TLogView() = default;

// ---- Text ----------------------------------------------------------------------------------

// A hidden view wraps when it is shown; until then an append only stores. The size is the
// viewport's as it is now, whatever moved it.
void TLogView::FollowVisibility() {
    view_.SetClient(viewport()->width(), viewport()->height());
    if (view_.Shown() != isVisible())
        view_.SetShown(isVisible());
}

void TLogView::AppendBytes(std::string_view Bytes) {
    if (Bytes.empty())
        return;
    FollowVisibility();
    const qsizetype before = Length();
    Appended(view_.AppendBytes(Bytes, Now()), before);
}

namespace {

std::u16string_view Utf16(const QString& Text) {
    return {reinterpret_cast<const char16_t*>(Text.utf16()), std::size_t(Text.size())};
}

} // namespace

void TLogView::AppendText(const QString& Text) {
    if (Text.isEmpty())
        return;
    FollowVisibility();
    const qsizetype before = Length();
    Appended(view_.AppendText(Utf16(Text), Now()), before);
}

void TLogView::AddLine(const QString& Line) {
    FollowVisibility();
    const qsizetype before = Length();
    Appended(view_.AddLine(Utf16(Line), Now()), before);
}

void TLogView::EndBytes() {
    FollowVisibility();
    const qsizetype before = Length();
    Appended(view_.EndBytes(Now()), before);
}

void TLogView::Appended(TLogViewport::TPaint Paint, qsizetype Before) {
    // Only while a screen reader (or another client of the bus) listens: the event carries a
    // copy of the new text.
    if (Length() > Before && Before < INT_MAX && QAccessible::isActive()) {
        const qsizetype end = std::min<qsizetype>(Length(), INT_MAX);
        QAccessibleTextInsertEvent inserted(this, int(Before), Slice(Before, end));
        QAccessible::updateAccessibility(&inserted);
    }
    SyncBar();
    if (Paint.Action == TLogViewport::TPaint::Now)
        viewport()->update();
    else if (Paint.Action == TLogViewport::TPaint::Later)
        paintTimer_.start(Paint.Delay);
}

QString TLogView::Slice(qsizetype Begin, qsizetype End) const {
    QString result;
    result.reserve(End - Begin);
    Core().VisitRuns(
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
    return Slice(0, Core().Length());
}

// ---- Wrapping --------------------------------------------------------------------------------

double TLogView::TMeasurer::Advance(std::u16string_view Run) {
    const QFontMetricsF metrics(Font);
    // One character on its own needs no shaping, which would cost far more than it.
    if (Run.size() == 1)
        return metrics.horizontalAdvance(QChar(Run.front()));
    return metrics.horizontalAdvance(
        QString(reinterpret_cast<const QChar*>(Run.data()), qsizetype(Run.size())));
}

bool TLogView::TMeasurer::IsMark(char32_t Code) {
    return QChar::isMark(Code);
}

double TLogView::TMeasurer::AverageWidth() {
    return QFontMetricsF(Font).averageCharWidth();
}

int TLogView::WrapWidth() const {
    return view_.WrapWidth();
}

void TLogView::ResetMetrics() {
    measurer_.Font = font();
    measurer_.Font.setKerning(false);
    rawFont_ = QRawFont::fromFont(measurer_.Font);
    const QFontMetrics metrics(measurer_.Font);
    ascent_ = metrics.ascent();
    if (!glyphs_)
        glyphs_ = std::make_unique_for_overwrite<std::array<quint32, 0x10000>>();
    glyphs_->fill(UINT32_MAX);
    view_.SetFont(metrics.lineSpacing());
}

namespace {

// Characters that need no shaping, reordering or font fallback to look right: drawn glyph by
// glyph when the font has them.
bool PlainScript(char16_t Code) noexcept {
    return Code < 0x0300 || (Code >= 0x2010 && Code <= 0x2027) ||
           (Code >= 0x2030 && Code <= 0x205E) || (Code >= 0x20A0 && Code < 0x2800) ||
           Code == 0xFFFD;
}

} // namespace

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

void TLogView::EnsureWrapped() {
    view_.SetClient(viewport()->width(), viewport()->height());
    view_.EnsureWrapped();
    SyncBar();
}

int TLogView::VisualLineCount() {
    EnsureWrapped();
    return view_.LineCount();
}

// ---- Viewing ---------------------------------------------------------------------------------

void TLogView::SyncBar() {
    if (!view_.TakeBarChange())
        return;
    // Quietly: the scroll area answers every range signal by laying out and redrawing both
    // bars. The bars are always shown, and the view redraws itself after a change anyway.
    const QSignalBlocker quiet(bar_);
    bar_->BeginChange();
    bar_->setPageStep(view_.VisibleLines());
    bar_->setSingleStep(1);
    bar_->setRange(0, view_.MaxTop());
    bar_->setValue(view_.TopLine());
    bar_->EndChange();
}

// Line's text as shown, but with its tabs: they are drawn as blank space to the next tab stop.
QString TLogView::DisplayText(int Line) const {
    QString text = Slice(Core().LineBegin(Line), Core().LineEnd(Line));
    for (QChar& c : text)
        if (c != u'\t')
            c = QChar(TLogCore::Shown(c.unicode()));
    return text;
}

namespace {

// One visual line laid out on its own, without wrapping, tabs stopping every TabWidth pixels.
void LayOut(QTextLayout& Layout, double TabWidth) {
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    option.setTabStopDistance(TabWidth);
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
        x += view_.Core().AdvanceAt(c.unicode(), x);
    }
    runPositions_.emplace_back(x, 0); // where the line ends
    return true;
}

// Paints one visual line over its own background. Lines of plain glyphs are drawn straight
// from the font at the advances the wrapper used; anything else goes through QTextLayout.
void TLogView::PaintLine(QPainter& Painter, int Line, int Y) {
    const QPalette& colours = palette();
    const TLogViewport::TSpan span = view_.Selection(Line);
    const int from = span.From;
    const int to = span.To;
    const bool endSelected = span.EndSelected;
    const int lineHeight = view_.LineHeight();
    const QString text = DisplayText(Line);
    const QPointF origin(TextMargin, Y);

    if (PlainGlyphs(text)) {
        const qreal space = view_.Core().AdvanceOf(u' ');
        if (from < to || endSelected)
            Painter.fillRect(QRectF(origin.x() + runPositions_[std::size_t(from)].x(), Y,
                                    runPositions_[std::size_t(to)].x() -
                                        runPositions_[std::size_t(from)].x() +
                                        (endSelected ? space : 0),
                                    lineHeight),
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
    LayOut(layout, view_.Core().TabWidth());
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
        Painter.fillRect(QRectF(origin.x() + x, Y, view_.Core().AdvanceOf(u' '), lineHeight),
                         colours.brush(QPalette::Highlight));
    }
}

void TLogView::paintEvent(QPaintEvent* Event) {
    EnsureWrapped();
    view_.Painted(Now());
    paintTimer_.stop();
    QPainter painter(viewport());
    const QBrush base = palette().brush(QPalette::Base);
    const int width = viewport()->width();
    const QRect dirty = Event->rect();
    const int lines = view_.LineCount();
    const int lineHeight = view_.LineHeight();

    // The background goes down band by band with the lines: small fills stay on this thread,
    // where one fill of the whole view would be handed to the thread pool on every update.
    painter.fillRect(QRect(0, 0, width, TextMargin), base);
    for (int line = view_.TopLine(), y = TextMargin; y < viewport()->height();
         ++line, y += lineHeight) {
        const QRect band(0, y, width, lineHeight);
        if (!band.intersects(dirty))
            continue;
        painter.fillRect(band, base);
        if (line < lines)
            PaintLine(painter, line, y);
    }
    // The caret, while the log has the focus, as an edit shows it.
    if (hasFocus())
        if (const std::optional<TLogViewport::TBox> caret = view_.CaretBox())
            painter.fillRect(QRect(caret->Left, caret->Top, caret->Width, caret->Height),
                             palette().brush(QPalette::Text));
}

void TLogView::focusInEvent(QFocusEvent* Event) {
    QAbstractScrollArea::focusInEvent(Event);
    viewport()->update();
}

void TLogView::focusOutEvent(QFocusEvent* Event) {
    QAbstractScrollArea::focusOutEvent(Event);
    viewport()->update();
}

// The user moved the bar.
void TLogView::scrollContentsBy(int /*Dx*/, int /*Dy*/) {
    view_.ScrollTo(bar_->value());
    viewport()->update();
}

void TLogView::resizeEvent(QResizeEvent* Event) {
    QAbstractScrollArea::resizeEvent(Event);
    // The re-wrap waits for the next paint, append or query.
    view_.SetClient(viewport()->width(), viewport()->height());
    viewport()->update();
}

void TLogView::showEvent(QShowEvent* Event) {
    QAbstractScrollArea::showEvent(Event);
    view_.SetClient(viewport()->width(), viewport()->height());
    view_.SetShown(true);
    SyncBar();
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
    return Slice(Core().SelectionBegin(), Core().SelectionEnd());
}

void TLogView::SelectAll() {
    view_.Core().SelectAll();
    SelectionChanged();
}

void TLogView::SelectionChanged() {
    viewport()->update();
    const TLogCore::Pos caret = Core().Cursor();
    // No selection is one and the same wherever the caret is.
    const TLogCore::TRange selection =
        Core().HasSelection() ? TLogCore::TRange{Core().SelectionBegin(), Core().SelectionEnd()}
                              : TLogCore::TRange{};
    const bool caretMoved = caret != announcedCaret_;
    const bool selectionChanged = selection != announcedSelection_;
    announcedCaret_ = caret;
    announcedSelection_ = selection;
    if (!QAccessible::isActive())
        return;
    const auto clamp = [](qsizetype Position) {
        return int(std::min<qsizetype>(Position, INT_MAX));
    };
    // The caret first: a reader speaks the line or character it moved to, then what is
    // selected.
    if (caretMoved) {
        QAccessibleTextCursorEvent moved(this, clamp(caret));
        QAccessible::updateAccessibility(&moved);
    }
    if (selectionChanged || !caretMoved) {
        QAccessibleTextSelectionEvent changed(this, clamp(Core().SelectionBegin()),
                                              clamp(Core().SelectionEnd()));
        changed.setCursorPosition(clamp(caret));
        QAccessible::updateAccessibility(&changed);
    }
}

void TLogView::Copy() const {
    if (HasSelection())
        QApplication::clipboard()->setText(SelectedText());
}

// Lines of plain glyphs are hit at the advances the wrapper used, as the view does; anything
// else as QTextLayout drew it.
qsizetype TLogView::HitTest(QPoint Point) {
    EnsureWrapped();
    const qsizetype line = view_.LineAt(Point.y());
    const QString text = DisplayText(int(line));
    if (PlainGlyphs(text))
        return view_.ColumnAt(line, Point.x());
    const qsizetype begin = Core().LineBegin(line);
    QTextLayout layout(text, measurer_.Font);
    LayOut(layout, view_.Core().TabWidth());
    if (layout.lineCount() == 0)
        return begin;
    const qreal x = Point.x() - TextMargin;
    return std::min<qsizetype>(begin + layout.lineAt(0).xToCursor(x), Core().LineEnd(line));
}

void TLogView::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(Event);
        return;
    }
    view_.Press(HitTest(Event->position().toPoint()), Event->modifiers() & Qt::ShiftModifier);
    SelectionChanged();
    Event->accept();
}

void TLogView::mouseMoveEvent(QMouseEvent* Event) {
    if (!view_.Selecting()) {
        QAbstractScrollArea::mouseMoveEvent(Event);
        return;
    }
    const QPoint point = Event->position().toPoint();
    const bool scrolled = view_.DragScroll(point.y());
    SyncBar();
    if (view_.DragTo(HitTest(point)))
        SelectionChanged();
    else if (scrolled)
        viewport()->update();
    Event->accept();
}

void TLogView::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton || !view_.Release()) {
        QAbstractScrollArea::mouseReleaseEvent(Event);
        return;
    }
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
    view_.DoubleClick(HitTest(Event->position().toPoint()), IsWordChar);
    SelectionChanged();
    Event->accept();
}

void TLogView::wheelEvent(QWheelEvent* Event) {
    if (view_.Wheel(Event->angleDelta().y(), QApplication::wheelScrollLines())) {
        SyncBar();
        viewport()->update();
    }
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
        auto* const key = static_cast<QKeyEvent*>(Event);
        if (IsEnter(key) || key->matches(QKeySequence::Copy) ||
            key->matches(QKeySequence::SelectAll)) {
            Event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(Event);
}

namespace {

TLogViewport::TKey KeyOf(const QKeyEvent* Event) {
    using TKey = TLogViewport::TKey;
    if (Event->matches(QKeySequence::Copy))
        return TKey::Copy;
    if (Event->matches(QKeySequence::SelectAll))
        return TKey::SelectAll;
    if (Event->modifiers() & (Qt::AltModifier | Qt::MetaModifier))
        return TKey::Other;
    switch (Event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return TKey::Enter;
    case Qt::Key_Left:
        return TKey::Left;
    case Qt::Key_Right:
        return TKey::Right;
    case Qt::Key_Up:
        return TKey::Up;
    case Qt::Key_Down:
        return TKey::Down;
    case Qt::Key_PageUp:
        return TKey::PageUp;
    case Qt::Key_PageDown:
        return TKey::PageDown;
    case Qt::Key_Home:
        return TKey::Home;
    case Qt::Key_End:
        return TKey::End;
    default:
        return TKey::Other;
    }
}

} // namespace

void TLogView::keyPressEvent(QKeyEvent* Event) {
    using TKeyResult = TLogViewport::TKeyResult;
    const Qt::KeyboardModifiers mods = Event->modifiers();
    switch (view_.Key(KeyOf(Event), mods & Qt::ShiftModifier, mods & Qt::ControlModifier)) {
    case TKeyResult::Ignored:
        QAbstractScrollArea::keyPressEvent(Event);
        return;
    case TKeyResult::Copy:
        Copy();
        break;
    case TKeyResult::SelectedAll:
    case TKeyResult::CaretMoved:
        SyncBar();
        SelectionChanged();
        break;
    case TKeyResult::Scrolled:
        SyncBar();
        viewport()->update();
        break;
    case TKeyResult::Taken:
        break;
    }
    Event->accept();
}

} // namespace vcl
