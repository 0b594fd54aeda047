// Read-only receive log on Qt: draws the toolkit-free core (logcore.h), which keeps the text, its
// wrap and the selection. Only visible lines are laid out, and a flood of appends is painted
// at a steady rate rather than once per chunk.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QRawFont>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/vcl/logcore.h"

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
    qsizetype Length() const noexcept { return core_.Length(); }
    bool IsEmpty() const noexcept { return core_.IsEmpty(); }
    // True when the text ends in LF or CR.
    bool EndsWithLineEnd() const noexcept { return core_.EndsWithLineEnd(); }

    // Number of lines on screen after wrapping at the current width (at least 1).
    int VisualLineCount();
    // Width in pixels the text wraps at.
    int WrapWidth() const;

    bool HasSelection() const noexcept { return core_.HasSelection(); }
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
    // Widths in the view's font, without kerning: the width of a line is then the sum of its
    // characters' advances, which is what the core adds up.
    class TMeasurer final : public TLogMeasurer {
    public:
        QFont Font;
        double Advance(std::u16string_view Run) override;
        bool IsMark(char32_t Code) override;
    };

    // Wrapping.
    void Appended();
    void RequestPaint();
    void EnsureWrapped();
    void ResetMetrics();
    // The font's glyph for a BMP character as shown; 0 when it is not drawable straight from
    // the font's glyphs (no glyph, or a script that needs shaping), so its line goes through
    // QTextLayout.
    quint32 GlyphIndex(char16_t Code);
    int LineCount() const noexcept;

    // Viewing.
    int VisibleLines() const;
    void UpdateScrollBars(bool FollowEnd);
    bool AtEnd() const;
    QString Slice(qsizetype Begin, qsizetype End) const;
    QString DisplayText(int Line) const;
    bool PlainGlyphs(const QString& Shown);
    void PaintLine(QPainter& Painter, int Line, int Y, qsizetype SelBegin, qsizetype SelEnd);
    qsizetype HitTest(QPoint Point);
    void SelectTo(qsizetype Pos);
    void ScrollToShow(QPoint Point);

    TMeasurer measurer_;
    TLogCore core_{measurer_};

    // Looked up once per character; UINT32_MAX: not yet.
    std::unique_ptr<std::array<quint32, 0x10000>> glyphs_;
    QRawFont rawFont_;
    int lineHeight_ = 1;
    int ascent_ = 0;
    std::vector<quint32> runGlyphs_; // per painted line, reused
    std::vector<QPointF> runPositions_;

    TLogScrollBar* bar_ = nullptr; // the vertical bar, owned by the widget
    QElapsedTimer sincePaint_;     // since the text was last painted
    QTimer paintTimer_;            // paints what came too soon after the last paint
    bool selecting_ = false;
};

} // namespace vcl
