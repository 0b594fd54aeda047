#include "platform/vcl/logview.h"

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

// Bytes decoded per step, so the decoder's output buffer stays small whatever the chunk.
constexpr qsizetype DecodeStep = 64 * 1024;

bool IsBreakSpace(char32_t Code) noexcept {
    return Code == u' ' || Code == u'\t';
}

// What a stored character looks like on screen. Control characters show as their symbols
// from the Control Pictures block, so that nothing received is invisible, and the layout
// engine never sees a character that would break or reorder the line on its own.
char16_t Shown(char16_t Code) noexcept {
    if (Code < 0x20)
        return char16_t(0x2400 + Code);
    if (Code == 0x7F)
        return char16_t(0x2421);
    if (Code == 0x2028 || Code == 0x2029)
        return char16_t(0x2424);
    return Code;
}

} // namespace

// Redraws only when the handle or the state of its ends changes. The log moves the range on
// every append; redrawing the bar each time would cost as much as drawing the text.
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

TLogView::TLogView(QWidget* Parent)
    : QAbstractScrollArea(Parent),
      // A BOM at the start of the line is data like any other, so it stays in the text.
      decoder_(QStringConverter::System, QStringConverter::Flag::ConvertInitialBom) {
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
    if (QAbstractEventDispatcher* const loop = QAbstractEventDispatcher::instance(thread()))
        connect(loop, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (paintPending_)
                viewport()->update();
        });
    // The locale's character set is UTF-8 when it reads the two bytes of e-acute as one.
    if (QStringDecoder(QStringConverter::System).decode(QByteArrayView("\xC3\xA9")) ==
        u"\u00E9"_s) {
        utf8_ = true;
        decoder_ =
            QStringDecoder(QStringConverter::System, QStringConverter::Flag::Stateless |
                                                         QStringConverter::Flag::ConvertInitialBom);
    }
    ResetMetrics();
}

TLogView::~TLogView() = default;

// ---- Text store ------------------------------------------------------------------------------

namespace {

// True when every byte is in 0x01..0x7F: ASCII that needs no decoding and holds no NUL.
bool PlainAscii(const unsigned char* Bytes, std::size_t Count) noexcept {
    unsigned char seen = 0;
    for (std::size_t i = 0; i < Count; ++i)
        seen |= Bytes[i] | static_cast<unsigned char>(Bytes[i] - 1);
    return (seen & 0x80) == 0;
}

// Bytes at the end of UTF-8 text that start a character without finishing it.
std::size_t UnfinishedTail(std::string_view Bytes) noexcept {
    const std::size_t size = Bytes.size();
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, size); ++back) {
        const auto byte = static_cast<unsigned char>(Bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: the lead is further back
        const std::size_t length = byte >= 0xF0 && byte < 0xF8   ? 4
                                   : byte >= 0xE0 && byte < 0xF0 ? 3
                                   : byte >= 0xC0 && byte < 0xE0 ? 2
                                                                 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace

void TLogView::AppendBytes(std::string_view Bytes) {
    if (Bytes.empty())
        return;
    std::string joined;
    if (!carry_.empty()) {
        joined = std::move(carry_);
        joined.append(Bytes);
        carry_.clear();
        Bytes = joined;
    }
    if (utf8_) {
        const std::size_t keep = UnfinishedTail(Bytes);
        carry_.assign(Bytes.substr(Bytes.size() - keep));
        Bytes.remove_suffix(keep);
    }
    for (std::size_t done = 0; done < Bytes.size();) {
        std::size_t step = std::min<std::size_t>(DecodeStep, Bytes.size() - done);
        if (utf8_ && done + step < Bytes.size())
            step -= UnfinishedTail(Bytes.substr(done, step));
        const auto* const bytes = reinterpret_cast<const unsigned char*>(Bytes.data() + done);
        if (utf8_ && PlainAscii(bytes, step)) {
            Store(bytes, qsizetype(step));
        } else {
            const QByteArrayView input(bytes, qsizetype(step));
            scratch_.resize(std::max<std::size_t>(
                scratch_.size(), std::size_t(decoder_.requiredSpace(input.size()))));
            QChar* const begin = scratch_.data();
            QChar* const end = decoder_.appendToBuffer(begin, input);
            std::replace(begin, end, QChar(u'\0'), QChar(u'\u2400'));
            Store(reinterpret_cast<const char16_t*>(begin), end - begin);
        }
        done += step;
    }
    if (!Bytes.empty())
        Appended();
}

void TLogView::AppendText(const QString& Text) {
    if (Text.isEmpty())
        return;
    Store(reinterpret_cast<const char16_t*>(Text.utf16()), Text.size());
    Appended();
}

template <class Char> void TLogView::Store(const Char* Source, qsizetype Count) {
    for (qsizetype done = 0; done < Count;) {
        const qsizetype offset = length_ & (BlockSize - 1);
        if (offset == 0 && std::size_t(length_ >> BlockBits) == blocks_.size())
            blocks_.push_back({std::make_unique_for_overwrite<char[]>(std::size_t(BlockSize)), {}});
        TBlock& block = blocks_.back();
        const qsizetype take = std::min(BlockSize - offset, Count - done);
        const Char* const from = Source + done;
        qsizetype narrow = 0;
        if (!block.Wide) {
            char* const to = block.Narrow.get() + offset;
            if constexpr (sizeof(Char) == 1) {
                std::copy_n(from, take, to);
                narrow = take;
            } else {
                for (; narrow < take && from[narrow] < 0x100; ++narrow)
                    to[narrow] = char(from[narrow]);
            }
            if (narrow < take) {
                // The first character beyond Latin-1: this block turns to UTF-16 for good.
                block.Wide = std::make_unique_for_overwrite<char16_t[]>(std::size_t(BlockSize));
                std::copy_n(reinterpret_cast<const unsigned char*>(block.Narrow.get()),
                            offset + narrow, block.Wide.get());
                block.Narrow.reset();
            }
        }
        if (narrow < take)
            std::copy_n(from + narrow, take - narrow, block.Wide.get() + offset + narrow);
        length_ += take;
        done += take;
    }
}

QString TLogView::Slice(qsizetype Begin, qsizetype End) const {
    QString result;
    result.reserve(End - Begin);
    for (qsizetype pos = Begin; pos < End;) {
        const TBlock& block = blocks_[std::size_t(pos >> BlockBits)];
        const qsizetype offset = pos & (BlockSize - 1);
        const qsizetype take = std::min(BlockSize - offset, End - pos);
        if (block.Wide)
            result.append(QStringView(block.Wide.get() + offset, take));
        else
            result.append(QLatin1StringView(block.Narrow.get() + offset, take));
        pos += take;
    }
    return result;
}

QString TLogView::Text() const {
    return Slice(0, length_);
}

bool TLogView::EndsWithLineEnd() const noexcept {
    if (length_ == 0)
        return false;
    const QChar last = At(length_ - 1);
    return last == u'\n' || last == u'\r';
}

// ---- Wrapping --------------------------------------------------------------------------------

int TLogView::WrapWidth() const {
    return std::max(1, viewport()->width() - 2 * TextMargin);
}

void TLogView::ResetMetrics() {
    // Without kerning the width of a line is the sum of its characters' advances, which is what
    // the wrapper adds up.
    layoutFont_ = font();
    layoutFont_.setKerning(false);
    rawFont_ = QRawFont::fromFont(layoutFont_);
    const QFontMetrics metrics(layoutFont_);
    lineHeight_ = std::max(1, metrics.lineSpacing());
    ascent_ = metrics.ascent();
    glyphs_.reset();
    for (char16_t c = 0; c < asciiAdvance_.size(); ++c)
        asciiAdvance_[c] = Glyph(c).Advance;
    rewrapPending_ = true;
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

const TLogView::TGlyph& TLogView::Glyph(char16_t Code) {
    if (!glyphs_)
        glyphs_ = std::make_unique<std::array<TGlyph, 0x10000>>();
    TGlyph& glyph = (*glyphs_)[Code];
    if (glyph.Advance < 0) {
        const QChar shown(Shown(Code));
        glyph.Advance = float(QFontMetricsF(layoutFont_).horizontalAdvance(shown));
        glyph.Index = 0;
        if (PlainScript(shown.unicode())) {
            quint32 index = 0;
            int count = 1;
            if (rawFont_.glyphIndexesForChars(&shown, 1, &index, &count) && count == 1)
                glyph.Index = index;
        }
    }
    return glyph;
}

qreal TLogView::Advance(char32_t Code) {
    if (Code < 0x10000)
        return Glyph(char16_t(Code)).Advance;
    return QFontMetricsF(layoutFont_).horizontalAdvance(QString::fromUcs4(&Code, 1));
}

void TLogView::StartLine(qsizetype Pos) {
    lineStarts_.push_back(Pos);
    lineX_ = 0;
    breakPos_ = -1;
    breakX_ = 0;
}

// Takes one character (a surrogate pair counts as one) into the open last line. Breaks after
// the last space when the character would pass the wrap width; a word wider than the line is
// cut where it overflows. A space that overflows stays at the end of its line.
void TLogView::WrapUnit(qsizetype Pos, qsizetype Units, char32_t Code) {
    if (Code == u'\n') {
        if (afterCr_)
            lineStarts_.back() = Pos + 1;
        else
            StartLine(Pos + 1);
        afterCr_ = false;
        return;
    }
    afterCr_ = false;
    if (Code == u'\r') {
        StartLine(Pos + 1);
        afterCr_ = true;
        return;
    }
    const qreal width = Advance(Code);
    const qsizetype begin = lineStarts_.back();
    const bool space = IsBreakSpace(Code);
    // A combining mark stays with the character before it.
    const bool overflows = lineX_ + width > wrapWidth_ && !(Code >= 0x300 && QChar::isMark(Code));
    if (Pos > begin && (overflows || Pos - begin >= MaxLineUnits)) {
        if (space) {
            StartLine(Pos + Units);
            return;
        }
        if (breakPos_ > begin) {
            const qsizetype at = breakPos_;
            const qreal rest = lineX_ - breakX_;
            StartLine(at);
            lineX_ = rest;
            if (Pos > at && lineX_ + width > wrapWidth_)
                StartLine(Pos);
        } else {
            StartLine(Pos);
        }
    }
    lineX_ += width;
    if (space) {
        breakPos_ = Pos + Units;
        breakX_ = lineX_;
    }
}

void TLogView::Rewrap() {
    wrapWidth_ = WrapWidth();
    lineStarts_.clear();
    lineStarts_.push_back(0);
    wrapped_ = 0;
    lineX_ = 0;
    breakPos_ = -1;
    breakX_ = 0;
    afterCr_ = false;
    rewrapPending_ = false;
}

// Wraps Count code units of one block starting at text position Pos; returns how many it took
// (all, unless the last is the high half of a surrogate pair whose low half is not there yet;
// a pair may also reach into the next block, and then counts one more).
template <class Char>
qsizetype TLogView::WrapRun(const Char* Text, qsizetype Pos, qsizetype Count) {
    // The open line's width stays in a register while characters simply add to it.
    qreal x = lineX_;
    const qreal limit = wrapWidth_;
    qsizetype i = 0;
    for (; i < Count; ++i) {
        const char16_t code = Text[i];
        // Printable ASCII that fits the open line: nothing to decide but the width.
        if (code >= u' ' && code < 0x80) {
            const qreal width = asciiAdvance_[code];
            if (x + width <= limit) {
                x += width;
                afterCr_ = false;
                if (code == u' ') {
                    breakPos_ = Pos + i + 1;
                    breakX_ = x;
                }
                continue;
            }
        }
        lineX_ = x;
        if constexpr (sizeof(Char) == 2) {
            if (QChar::isHighSurrogate(code)) {
                const qsizetype at = Pos + i;
                if (at + 1 >= length_)
                    return i;
                const QChar low = At(at + 1);
                if (low.isLowSurrogate()) {
                    WrapUnit(at, 2, QChar::surrogateToUcs4(code, low.unicode()));
                    x = lineX_;
                    ++i;
                    continue;
                }
            }
        }
        WrapUnit(Pos + i, 1, code);
        x = lineX_;
    }
    lineX_ = x;
    return i;
}

// Brings the wrap up to the end of the text, re-wrapping first when the width or the font
// changed, and keeps the scroll bars in step. The view stays at the end when it was there;
// otherwise a re-wrap keeps the first visible character at the top.
void TLogView::EnsureWrapped() {
    QScrollBar* const bar = verticalScrollBar();
    const bool follow = AtEnd();
    const bool rewrap = rewrapPending_ || wrapWidth_ != WrapWidth();
    const qsizetype top =
        std::size_t(bar->value()) < lineStarts_.size() ? LineBegin(bar->value()) : 0;
    if (rewrap)
        Rewrap();

    qsizetype pos = wrapped_;
    while (pos < length_) {
        const TBlock& block = blocks_[std::size_t(pos >> BlockBits)];
        const qsizetype offset = pos & (BlockSize - 1);
        const qsizetype count = std::min(BlockSize - offset, length_ - pos);
        const qsizetype done =
            block.Wide
                ? WrapRun(block.Wide.get() + offset, pos, count)
                : WrapRun(reinterpret_cast<const unsigned char*>(block.Narrow.get() + offset), pos,
                          count);
        pos += done;
        if (done < count)
            break; // the low half of a surrogate pair is still to come
    }
    wrapped_ = pos;

    UpdateScrollBars(follow);
    if (rewrap && !follow)
        bar->setValue(LineOf(top));
}

void TLogView::Appended() {
    // A hidden view wraps when it is shown; until then an append only stores.
    if (!isVisible())
        return;
    EnsureWrapped();
    RequestPaint();
}

// Paints new text at once when the last paint is a while ago; otherwise it waits for the event
// loop to fall idle (see the constructor) or for the next append, whichever comes first. So a
// flood of data repaints at a steady rate, and the last chunk always shows.
void TLogView::RequestPaint() {
    paintPending_ = true;
    if (!sincePaint_.isValid() || sincePaint_.elapsed() >= PaintInterval)
        viewport()->update();
}

int TLogView::VisualLineCount() {
    EnsureWrapped();
    return int(std::min<std::size_t>(lineStarts_.size(), INT_MAX));
}

qsizetype TLogView::LineEnd(int Line) const noexcept {
    const qsizetype begin = LineBegin(Line);
    qsizetype end = std::size_t(Line) + 1 < lineStarts_.size() ? LineBegin(Line + 1) : length_;
    if (end > begin && At(end - 1) == u'\n')
        --end;
    if (end > begin && At(end - 1) == u'\r')
        --end;
    return end;
}

int TLogView::LineOf(qsizetype Pos) const noexcept {
    const auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), Pos);
    const auto line = std::max<std::ptrdiff_t>(0, (it - lineStarts_.begin()) - 1);
    return int(std::min<std::ptrdiff_t>(line, INT_MAX));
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
    const int lines = int(std::min<std::size_t>(lineStarts_.size(), INT_MAX));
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
    QString text = Slice(LineBegin(Line), LineEnd(Line));
    for (QChar& c : text)
        c = QChar(Shown(c.unicode()));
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
        const TGlyph& glyph = Glyph(c.unicode());
        if (glyph.Index == 0)
            return false;
        runGlyphs_.push_back(glyph.Index);
        runPositions_.emplace_back(x, 0);
        x += glyph.Advance;
    }
    runPositions_.emplace_back(x, 0); // where the line ends
    return true;
}

// Paints one visual line over its own background. Lines of plain glyphs are drawn straight
// from the font at the advances the wrapper used; anything else goes through QTextLayout.
void TLogView::PaintLine(QPainter& Painter, int Line, int Y, qsizetype SelBegin, qsizetype SelEnd) {
    const QPalette& colours = palette();
    const qsizetype begin = LineBegin(Line);
    const qsizetype end = LineEnd(Line);
    const qsizetype next =
        std::size_t(Line) + 1 < lineStarts_.size() ? LineBegin(Line + 1) : length_;
    const int from = int(std::clamp(SelBegin, begin, end) - begin);
    const int to = int(std::clamp(SelEnd, begin, end) - begin);
    // A selected line end shows as a blank the width of a space after the text.
    const bool endSelected = next > end && SelBegin <= end && SelEnd > end;
    const QString text = DisplayText(Line);
    const QPointF origin(TextMargin, Y);

    if (PlainGlyphs(text)) {
        const qreal space = Glyph(u' ').Advance;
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

    QTextLayout layout(text, layoutFont_);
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
        Painter.fillRect(QRectF(origin.x() + x, Y, Glyph(u' ').Advance, lineHeight_),
                         colours.brush(QPalette::Highlight));
    }
}

void TLogView::paintEvent(QPaintEvent* Event) {
    EnsureWrapped();
    sincePaint_.start();
    paintPending_ = false;
    QPainter painter(viewport());
    const QBrush base = palette().brush(QPalette::Base);
    const int width = viewport()->width();
    const QRect dirty = Event->rect();
    const int first = verticalScrollBar()->value();
    const int lines = int(std::min<std::size_t>(lineStarts_.size(), INT_MAX));
    const qsizetype selBegin = std::min(anchor_, cursor_);
    const qsizetype selEnd = std::max(anchor_, cursor_);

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
    if (WrapWidth() != wrapWidth_)
        rewrapPending_ = true;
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
    return Slice(std::min(anchor_, cursor_), std::max(anchor_, cursor_));
}

void TLogView::SelectAll() {
    anchor_ = 0;
    cursor_ = length_;
    viewport()->update();
}

void TLogView::Copy() const {
    if (HasSelection())
        QApplication::clipboard()->setText(SelectedText());
}

qsizetype TLogView::HitTest(QPoint Point) {
    EnsureWrapped();
    const int lines = int(std::min<std::size_t>(lineStarts_.size(), INT_MAX));
    const int dy = Point.y() - TextMargin;
    const int row = dy < 0 ? -1 - (-dy - 1) / lineHeight_ : dy / lineHeight_;
    const int line = std::clamp(verticalScrollBar()->value() + row, 0, lines - 1);
    const qsizetype begin = LineBegin(line);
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
    QTextLayout layout(text, layoutFont_);
    LayOut(layout);
    if (layout.lineCount() == 0)
        return begin;
    return std::min(begin + layout.lineAt(0).xToCursor(x), LineEnd(line));
}

void TLogView::SelectTo(qsizetype Pos) {
    if (Pos == cursor_)
        return;
    cursor_ = Pos;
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
    if (!(Event->modifiers() & Qt::ShiftModifier))
        anchor_ = pos;
    cursor_ = pos;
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
    const qsizetype pos = HitTest(Event->position().toPoint());
    const int line = LineOf(pos);
    const qsizetype begin = LineBegin(line);
    const qsizetype end = LineEnd(line);
    const auto isWord = [this](qsizetype Pos) {
        const QChar c = At(Pos);
        return c.isLetterOrNumber() || c == u'_' || c.isMark();
    };
    qsizetype from = pos;
    qsizetype to = pos;
    while (from > begin && isWord(from - 1))
        --from;
    while (to < end && isWord(to))
        ++to;
    anchor_ = from;
    cursor_ = to;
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
