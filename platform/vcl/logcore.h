// The receive log's text, wrap and selection, apart from any toolkit. The view above it
// (logviewport.h) keeps what is on screen; each backend, Qt's (logview_qt.cpp) and GDI's
// (logview_win32.cpp), draws them and supplies what only it knows: the width of characters in
// its font.
//
// Received bytes are decoded in the ANSI code page (os/locale/codepage.h): UTF-8 by the core itself,
// any other through the system's converter.
//
// The text lives in fixed-size blocks, so an append never copies what is already stored; a
// block of Latin-1 text takes one byte per character. Word wrap is kept incrementally: each
// append wraps only the new characters, and a width or font change re-wraps the text once,
// when the view next asks. So an append costs time in proportion to the chunk, never to the log.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/linestarts.h"

namespace vcl {

// Decodes received bytes in a character set other than UTF-8. Stateful: the start of a
// character cut off at the end of one call is kept for the next.
class TLogDecoder {
public:
    virtual ~TLogDecoder() = default;
    // Appends the UTF-16 of Bytes to Out. Undecodable bytes become U+FFFD; every other byte,
    // 0x00 and control bytes too, stays a character of its own.
    virtual void Decode(std::string_view Bytes, std::u16string& Out) = 0;
    // Ends the bytes: the start of a character still held back goes to Out as U+FFFD.
    virtual void Finish(std::u16string& Out) { (void)Out; }
};

// The decoder of the ANSI code page when it is not UTF-8; null when it is.
std::unique_ptr<TLogDecoder> AnsiLogDecoder();

// The widths the backend draws characters at.
class TLogMeasurer {
public:
    virtual ~TLogMeasurer() = default;
    // Width in pixels of Run (characters as shown, see TLogCore::Shown) drawn without kerning,
    // so that a line is as wide as the sum of its characters. The core asks once per BMP
    // character and keeps the answer until MetricsChanged.
    virtual double Advance(std::u16string_view Run) = 0;
    // Whether Code is a combining mark, which stays on the line of the character before it.
    // The default knows the combining diacritical blocks.
    virtual bool IsMark(char32_t Code);
    // The font's average character width in pixels, which tab stops are measured in. The
    // default is the width of "x".
    virtual double AverageWidth() { return Advance(u"x"); }
};

class TLogCore {
public:
    // A position in the text, in UTF-16 code units; also a visual line's number.
    using Pos = std::ptrdiff_t;

    // Measurer must outlive the core. Received bytes are decoded in the ANSI code page as it
    // is now (AnsiLogDecoder) until SetDecoder.
    explicit TLogCore(TLogMeasurer& Measurer);
    ~TLogCore();
    TLogCore(const TLogCore&) = delete;
    TLogCore& operator=(const TLogCore&) = delete;

    // Decoder for received bytes; null means UTF-8, which the core decodes itself. What the
    // old one held back is shown first (see EndBytes).
    void SetDecoder(std::unique_ptr<TLogDecoder> Decoder);

    // ---- Text ----

    // Decodes received bytes and appends them. A character cut off at the end waits for the
    // rest of its bytes, so a character split across two chunks shows whole. Undecodable bytes
    // become U+FFFD, a 0x00 byte becomes U+2400, every other byte stays in the text. CR LF, LF
    // and a lone CR end a line. Only stores: the new text is wrapped by the next Wrap.
    void AppendBytes(std::string_view Bytes);
    // Appends text that is already decoded. Held-back bytes show first (see EndBytes): the
    // text comes after everything received before it.
    void AppendText(std::u16string_view Text);
    // Adds Line as a line of its own at the end: Line and CR LF when the text is empty or
    // ends in a line end, else CR LF and Line. Held-back bytes show first.
    void AddLine(std::u16string_view Line);
    // Ends the received bytes (the port closed): the start of a character still held back
    // shows now, as U+FFFD, and nothing of it joins bytes appended later.
    void EndBytes();

    Pos Length() const noexcept { return length_; }
    bool IsEmpty() const noexcept { return length_ == 0; }
    // True when the text ends in LF or CR.
    bool EndsWithLineEnd() const noexcept;
    // The code unit at Position (0 <= Position < Length()).
    char16_t At(Pos Position) const noexcept {
        const TBlock& block = blocks_[std::size_t(Position >> BlockBits)];
        const auto offset = std::size_t(Position & (BlockSize - 1));
        return block.Wide ? block.Wide[offset]
                          : char16_t(static_cast<unsigned char>(block.Narrow[offset]));
    }
    // The code units from Begin up to End, as stored (CR LF kept).
    std::u16string Slice(Pos Begin, Pos End) const;
    // Hands the text from Begin up to End to the caller piece by piece, without copying: a
    // Latin-1 block as Narrow(const char*, Pos count), a UTF-16 one as Wide(const char16_t*,
    // Pos count).
    template <class NarrowFn, class WideFn>
    void VisitRuns(Pos Begin, Pos End, NarrowFn&& Narrow, WideFn&& Wide) const {
        for (Pos pos = Begin; pos < End;) {
            const TBlock& block = blocks_[std::size_t(pos >> BlockBits)];
            const Pos offset = pos & (BlockSize - 1);
            const Pos take = std::min(BlockSize - offset, End - pos);
            if (block.Wide)
                Wide(block.Wide.get() + offset, take);
            else
                Narrow(block.Narrow.get() + offset, take);
            pos += take;
        }
    }

    // What a stored character looks like on screen. Control characters show as their symbols
    // from the Control Pictures block, so that nothing received is invisible, and no layout
    // engine sees a character that would break or reorder the line on its own. A tab is blank
    // space up to the next tab stop (see AdvanceAt).
    static char16_t Shown(char16_t Code) noexcept {
        if (Code == u'\t')
            return u' ';
        if (Code < 0x20)
            return char16_t(0x2400 + Code);
        if (Code == 0x7F)
            return char16_t(0x2421);
        if (Code == 0x2028 || Code == 0x2029)
            return char16_t(0x2424);
        return Code;
    }

    // ---- Wrap ----

    // The width in pixels lines wrap at. A change re-wraps at the next Wrap.
    void SetWrapWidth(double Width);
    double WrapWidth() const noexcept { return wantedWidth_; }
    // The measurer's font changed: forgets every width and re-wraps at the next Wrap. Measures
    // ASCII at once, so that the wrapper's fast path is ready.
    void MetricsChanged();
    // Brings the visual lines up to the end of the text. True when it began again from the
    // top (width or font changed): line numbers from before then mean other text.
    bool Wrap();

    // Visual lines as of the last Wrap (at least 1).
    Pos LineCount() const noexcept { return Pos(lineStarts_.size()); }
    Pos LineBegin(Pos Line) const noexcept { return Pos(lineStarts_[std::size_t(Line)]); }
    // Where Line's text ends, before its line end.
    Pos LineEnd(Pos Line) const noexcept;
    // Where the next line begins (the end of the text for the last one).
    Pos LineNext(Pos Line) const noexcept {
        return Line + 1 < LineCount() ? LineBegin(Line + 1) : length_;
    }
    // The visual line Position is on.
    Pos LineOf(Pos Position) const noexcept;
    // Line's text as shown (see Shown), without its line end.
    std::u16string ShownLine(Pos Line) const;

    // Width of a character as shown, from the measurer, remembered for BMP characters.
    float AdvanceOf(char16_t Code) {
        if (!advances_)
            AllocateAdvances();
        float& advance = (*advances_)[Code];
        if (advance < 0)
            advance = MeasureOne(Code);
        return advance;
    }
    double Advance(char32_t Code);
    // Tabs stop every TabStops average character widths from the start of the line, as the
    // system's multi-line edit control places them.
    static constexpr int TabStops = 8;
    // Pixels between two tab stops, in the measurer's font (at least 1).
    double TabWidth();
    // Width of a character that starts X pixels from the start of its line: a tab reaches
    // to the next tab stop, any other character is as wide as AdvanceOf says.
    double AdvanceAt(char16_t Code, double X) {
        if (Code != u'\t')
            return AdvanceOf(Code);
        const double tab = TabWidth();
        return (std::floor(X / tab) + 1) * tab - X;
    }

    // A visual line never holds more code units than this, whatever their width (zero-width
    // characters would otherwise make one line of unbounded length).
    static constexpr Pos MaxLineUnits = 4096;

    // ---- Selection: from the anchor to the cursor, either way round ----

    Pos Anchor() const noexcept { return anchor_; }
    Pos Cursor() const noexcept { return cursor_; }
    bool HasSelection() const noexcept { return anchor_ != cursor_; }
    Pos SelectionBegin() const noexcept { return std::min(anchor_, cursor_); }
    Pos SelectionEnd() const noexcept { return std::max(anchor_, cursor_); }
    // Both ends are clamped to the text.
    void Select(Pos Anchor, Pos Cursor) noexcept;
    // Moves the cursor, keeping the anchor; true when it moved.
    bool SelectTo(Pos Cursor) noexcept;
    void SelectAll() noexcept { Select(0, length_); }
    // Selects the run of word characters around Position within its visual line.
    void SelectWord(Pos Position, bool (*IsWord)(char16_t));
    // The selected characters exactly as stored (CR LF kept).
    std::u16string SelectedText() const { return Slice(SelectionBegin(), SelectionEnd()); }

    // ---- Units of text, as a screen reader reads them ----

    enum class TUnit { Character, Word, Line, Paragraph, All };
    struct TRange {
        Pos Begin = 0;
        Pos End = 0;
        bool operator==(const TRange&) const = default;
    };
    // The unit of kind Unit that holds Position (clamped to the text): a character (a
    // surrogate pair is one), a word with the characters up to the next word, a visual line
    // as of the last Wrap with its line end, a paragraph up to and with its line end, or the
    // whole text. At the end of the text, the empty range there.
    TRange UnitAt(Pos Position, TUnit Unit, bool (*IsWord)(char16_t)) const noexcept;

private:
    // 64 Ki UTF-16 units per block: small enough that the last, partly filled block wastes
    // little, large enough that the block table stays tiny.
    static constexpr int BlockBits = 16;
    static constexpr Pos BlockSize = Pos(1) << BlockBits;

    // A block holds Latin-1 until a character beyond it arrives, then UTF-16.
    struct TBlock {
        std::unique_ptr<char[]> Narrow;
        std::unique_ptr<char16_t[]> Wide;
    };

    template <class Char> void Store(const Char* Source, Pos Count);
    void AppendUtf8(std::string_view Bytes);

    void AllocateAdvances();
    float MeasureOne(char16_t Code);
    void Restart();
    template <class Char> Pos WrapRun(const Char* Text, Pos Start, Pos Count);
    void WrapUnit(Pos Position, Pos Units, char32_t Code);
    void StartLine(Pos Position);

    TLogMeasurer& measurer_;
    std::unique_ptr<TLogDecoder> decoder_;

    std::vector<TBlock> blocks_;
    Pos length_ = 0;
    std::string carry_;      // the start of a UTF-8 character whose other bytes are to come
    std::u16string scratch_; // decoded text on its way to the store, reused

    // Start of every visual line; a line ends where the next begins (minus its line end).
    TLineStarts lineStarts_;
    Pos lineFull_ = MaxLineUnits; // where the open line reaches MaxLineUnits
    Pos wrapped_ = 0;             // text before this position is wrapped
    double lineX_ = 0;            // width of the open last line
    Pos breakPos_ = -1;           // last break opportunity in the open line (after a space)
    double breakX_ = 0;           // width of the open line up to breakPos_
    bool afterCr_ = false;        // a CR ended the last line, so an LF now belongs to it
    double wrapWidth_ = -1;       // width the current wrap was made for
    double wantedWidth_ = 1;
    bool restart_ = true; // the next Wrap begins at the top

    std::unique_ptr<std::array<float, 0x10000>> advances_; // <0: not measured yet
    std::array<float, 128> asciiAdvance_{};                // the wrapper's fast path
    // The same in 1/64 pixels, when every one of them is a whole number of those (as a
    // font's advances are): sums of them are exact, so the fast path adds integers and
    // decides as the floating-point sums would.
    std::array<std::int32_t, 128> asciiFixed_{};
    bool fixedAscii_ = false;
    double tabWidth_ = 0;                                  // 0: not measured yet
    bool measured_ = false;                                // asciiAdvance_ is filled

    Pos anchor_ = 0;
    Pos cursor_ = 0;
};

} // namespace vcl
