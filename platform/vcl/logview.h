// Read-only receive log: an append-only text that keeps up with a serial line at any rate.
//
// The text lives in fixed-size blocks, so an append never copies what is already stored; a
// block of Latin-1 text takes one byte per character.
// Word wrap is kept incrementally: each append wraps only the new characters, and a width
// change re-wraps the text once, when the view next needs it. Only visible lines are laid out,
// and a flood of appends is painted at a steady rate rather than once per chunk.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QRawFont>
#include <QString>
#include <QStringDecoder>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QPainter;

namespace vcl {

class TLogScrollBar;

class TLogView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TLogView(QWidget* Parent = nullptr);
    ~TLogView() override;

    // Decodes received bytes in the locale's character set and appends them. A character cut
    // off at the end waits for the rest of its bytes, so a character split across two chunks
    // shows whole. Undecodable bytes become U+FFFD, a 0x00 byte becomes U+2400, every other
    // byte stays in the text. CR LF, LF and a lone CR end a line. Costs time in proportion to
    // the chunk, never to the log.
    void AppendBytes(std::string_view Bytes);
    // Appends text that is already decoded.
    void AppendText(const QString& Text);

    // The whole text, line ends as received. Copies everything: meant for checks, not for
    // every update.
    QString Text() const;
    // Length of the text in UTF-16 code units.
    qsizetype Length() const noexcept { return length_; }
    bool IsEmpty() const noexcept { return length_ == 0; }
    // True when the text ends in LF or CR.
    bool EndsWithLineEnd() const noexcept;

    // Number of lines on screen after wrapping at the current width (at least 1).
    int VisualLineCount();
    // Width in pixels the text wraps at.
    int WrapWidth() const;

    bool HasSelection() const noexcept { return anchor_ != cursor_; }
    // The selected characters exactly as stored (CR LF kept).
    QString SelectedText() const;
    void SelectAll();
    // Puts the selection on the clipboard as plain text; does nothing without a selection.
    void Copy() const;

    // Pixels between the viewport's edge and the text.
    static constexpr int TextMargin = 2;

protected:
    bool event(QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;
    void scrollContentsBy(int Dx, int Dy) override;

private:
    // 64 Ki UTF-16 units per block: small enough that the last, partly filled block wastes
    // little, large enough that the block table stays tiny.
    static constexpr int BlockBits = 16;
    static constexpr qsizetype BlockSize = qsizetype(1) << BlockBits;
    // A visual line never holds more code units than this, whatever their width (zero-width
    // characters would otherwise make one line of unbounded length).
    static constexpr qsizetype MaxLineUnits = 4096;

    // A block holds Latin-1 until a character beyond it arrives, then UTF-16.
    struct TBlock {
        std::unique_ptr<char[]> Narrow;
        std::unique_ptr<char16_t[]> Wide;
    };

    template <class Char> void Store(const Char* Source, qsizetype Count);
    QChar At(qsizetype Pos) const noexcept {
        const TBlock& block = blocks_[std::size_t(Pos >> BlockBits)];
        const auto offset = std::size_t(Pos & (BlockSize - 1));
        return block.Wide ? QChar(block.Wide[offset]) : QChar::fromLatin1(block.Narrow[offset]);
    }
    QString Slice(qsizetype Begin, qsizetype End) const;

    // Wrapping.
    void Appended();
    void RequestPaint();
    void EnsureWrapped();
    template <class Char> qsizetype WrapRun(const Char* Text, qsizetype Pos, qsizetype Count);
    void Rewrap();
    void WrapUnit(qsizetype Pos, qsizetype Units, char32_t Code);
    void StartLine(qsizetype Pos);
    // Width and glyph of a BMP character as shown. Index 0: not drawable straight from the
    // font's glyphs (no glyph, or a script that needs shaping), so its line goes through
    // QTextLayout.
    struct TGlyph {
        float Advance = -1; // <0: not looked up yet
        quint32 Index = 0;
    };
    const TGlyph& Glyph(char16_t Code);
    qreal Advance(char32_t Code);
    void ResetMetrics();
    qsizetype LineBegin(int Line) const noexcept { return lineStarts_[std::size_t(Line)]; }
    qsizetype LineEnd(int Line) const noexcept; // excluding the line end
    int LineOf(qsizetype Pos) const noexcept;

    // Viewing.
    int VisibleLines() const;
    void UpdateScrollBars(bool FollowEnd);
    bool AtEnd() const;
    QString DisplayText(int Line) const;
    bool PlainGlyphs(const QString& Shown);
    void PaintLine(QPainter& Painter, int Line, int Y, qsizetype SelBegin, qsizetype SelEnd);
    qsizetype HitTest(QPoint Point);
    void SelectTo(qsizetype Pos);
    void ScrollToShow(QPoint Point);

    std::vector<TBlock> blocks_;
    qsizetype length_ = 0;
    QStringDecoder decoder_;
    // With UTF-8 (always the case on POSIX) the log keeps an unfinished character back itself
    // and decodes only whole characters: Qt's decoder loses the byte after a character cut
    // short across two calls. ASCII then needs no decoding at all.
    bool utf8_ = false;
    std::string carry_;          // the start of a character whose other bytes are still to come
    std::vector<QChar> scratch_; // decoder output, reused

    // Start of every visual line; a line ends where the next begins (minus its line end).
    std::deque<qsizetype> lineStarts_{0};
    qsizetype wrapped_ = 0;   // text before this position is wrapped
    qreal lineX_ = 0;         // width of the open last line
    qsizetype breakPos_ = -1; // last break opportunity in the open line (after a space)
    qreal breakX_ = 0;        // width of the open line up to breakPos_
    bool afterCr_ = false;    // a CR ended the last line, so an LF now belongs to it
    qreal wrapWidth_ = -1;    // width the current wrap was made for
    bool rewrapPending_ = true;

    std::unique_ptr<std::array<TGlyph, 0x10000>> glyphs_;
    std::array<float, 128> asciiAdvance_{}; // the wrapper's fast path
    QFont layoutFont_;
    QRawFont rawFont_;
    int lineHeight_ = 1;
    int ascent_ = 0;
    std::vector<quint32> runGlyphs_; // per painted line, reused
    std::vector<QPointF> runPositions_;

    TLogScrollBar* bar_ = nullptr; // the vertical bar, owned by the widget
    QElapsedTimer sincePaint_;     // since the text was last painted
    bool paintPending_ = false;    // text appended since then

    qsizetype anchor_ = 0;
    qsizetype cursor_ = 0;
    bool selecting_ = false;
};

} // namespace vcl
