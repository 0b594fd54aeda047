// Read-only receive log on Qt: draws the toolkit-free view (logviewport.h), which keeps the
// text, its wrap, the selection, the lines on screen and the paint clock, and forwards input
// to it. Only visible lines are laid out.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QRawFont>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/vcl/logviewport.h"

class QPainter;

namespace vcl {

class TLogScrollBar;
class TLogAccessible;

class TLogView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TLogView(QWidget* Parent = nullptr);
    ~TLogView() override;

    // Decodes received bytes in the ANSI code page and appends them (see
    // TLogCore::AppendBytes). Costs time in proportion to the chunk, never to the log.
    void AppendBytes(std::string_view Bytes);
    // Appends text that is already decoded, after anything held back of the bytes.
    void AppendText(const QString& Text);
    // Adds Line as a line of its own (see TLogCore::AddLine).
    void AddLine(const QString& Line);
    // Ends the received bytes: what is held back of a character shows now (see
    // TLogCore::EndBytes).
    void EndBytes();

    // The whole text, line ends as received. Copies everything: meant for checks, not for
    // every update.
    QString Text() const;
    // Length of the text in UTF-16 code units.
    qsizetype Length() const noexcept { return Core().Length(); }
    bool IsEmpty() const noexcept { return Core().IsEmpty(); }
    // True when the text ends in LF or CR.
    bool EndsWithLineEnd() const noexcept { return Core().EndsWithLineEnd(); }

    // Number of lines on screen after wrapping at the current width (at least 1).
    int VisualLineCount();
    // Width in pixels the text wraps at.
    int WrapWidth() const;

    bool HasSelection() const noexcept { return Core().HasSelection(); }
    // The selected characters exactly as stored (CR LF kept).
    QString SelectedText() const;
    void SelectAll();
    // Puts the selection on the clipboard as plain text; does nothing without a selection.
    void Copy() const;

    // Pixels between the viewport's edge and the text.
    static constexpr int TextMargin = TLogViewport::TextMargin;

    const TLogViewport& Viewport() const noexcept { return view_; }

protected:
    bool event(QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;
    void scrollContentsBy(int Dx, int Dy) override;

private:
    friend class TLogAccessible;

    // Widths in the view's font, without kerning: the width of a line is then the sum of its
    // characters' advances, which is what the core adds up.
    class TMeasurer final : public TLogMeasurer {
    public:
        QFont Font;
        double Advance(std::u16string_view Run) override;
        bool IsMark(char32_t Code) override;
        double AverageWidth() override;
    };

    const TLogCore& Core() const noexcept { return view_.Core(); }
    // What a double click selects and a screen reader reads as a word.
    static bool IsWordChar(char16_t Code);
    // Serves the log on the accessibility bus (TLogAccessible, logaccess_qt.cpp), once per
    // process.
    static void InstallAccessibility();
    void FollowVisibility();
    // Does what the view asks after an append of the text from Before on, and tells a
    // screen reader what came.
    void Appended(TLogViewport::TPaint Paint, qsizetype Before);
    // The selection or the cursor moved: redraws and tells a screen reader.
    void SelectionChanged();
    // Brings the wrap up to date and the bar in step with it.
    void EnsureWrapped();
    // Sets the vertical bar to what the view holds, when that changed.
    void SyncBar();
    void ResetMetrics();
    // The font's glyph for a BMP character as shown; 0 when it is not drawable straight from
    // the font's glyphs (no glyph, or a script that needs shaping), so its line goes through
    // QTextLayout.
    quint32 GlyphIndex(char16_t Code);

    // Viewing.
    QString Slice(qsizetype Begin, qsizetype End) const;
    // Where the character at Position is drawn, on the screen; empty beyond the text.
    QRect CharacterRect(qsizetype Position);
    QString DisplayText(int Line) const;
    bool PlainGlyphs(const QString& Shown);
    void PaintLine(QPainter& Painter, int Line, int Y);
    qsizetype HitTest(QPoint Point);

    TMeasurer measurer_;
    TLogViewport view_{measurer_};

    // Looked up once per character; UINT32_MAX: not yet.
    std::unique_ptr<std::array<quint32, 0x10000>> glyphs_;
    QRawFont rawFont_;
    int ascent_ = 0;
    std::vector<quint32> runGlyphs_; // per painted line, reused
    std::vector<QPointF> runPositions_;

    TLogScrollBar* bar_ = nullptr; // the vertical bar, owned by the widget
    QTimer paintTimer_;            // paints what came too soon after the last paint
    // The caret and the selection as a screen reader was last told them.
    TLogCore::Pos announcedCaret_ = 0;
    TLogCore::TRange announcedSelection_;
};

} // namespace vcl
