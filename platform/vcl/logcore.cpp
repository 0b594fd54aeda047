#include "platform/vcl/logcore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/os/locale/codepage.h"
#include "platform/vcl/utf16.h"

namespace vcl {

namespace {

// Bytes decoded per step, so the decoder's output buffer stays small whatever the chunk.
constexpr std::size_t DecodeStep = 64 * 1024;

// Widths in the fixed-point fast path: 1/64 pixel, the unit fonts measure advances in.
constexpr double FixedOne = 64;
// An advance beyond this is no font's; and a line's width in fixed point stays far below
// 2^53, where a double stops holding every whole number.
constexpr double FixedMaxAdvance = double(1 << 20);
constexpr double FixedMaxLine = double(std::int64_t(1) << 50);

constexpr char16_t Replacement = 0xFFFD;
constexpr char16_t NulSymbol = 0x2400;

bool IsBreakSpace(char32_t Code) noexcept {
    return Code == u' ' || Code == u'\t';
}

using utf16::IsHighSurrogate;
using utf16::IsLowSurrogate;

// True when every byte is in 0x01..0x7F: ASCII that needs no decoding and holds no NUL.
// Eight bytes at a time: a byte of 0x00 turns to 0xFF when one is taken from it (a borrow
// into the bytes above only happens beside such a byte), a byte from 0x80 up has its top bit.
bool PlainAscii(const unsigned char* Bytes, std::size_t Count) noexcept {
    constexpr std::uint64_t Ones = 0x0101010101010101u;
    constexpr std::uint64_t Tops = 0x8080808080808080u;
    std::uint64_t seen = 0;
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= Count; i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, Bytes + i, sizeof word);
        seen |= word | (word - Ones);
    }
    unsigned char rest = 0;
    for (; i < Count; ++i)
        rest |= Bytes[i] | static_cast<unsigned char>(Bytes[i] - 1);
    return (seen & Tops) == 0 && (rest & 0x80) == 0;
}

struct TDecoded {
    std::size_t Consumed; // bytes taken; the rest start a character that is not finished
    std::size_t Produced; // code units written
};

// Decodes UTF-8 into Out (room for Count units), stopping before a character that is cut off
// at the end. An ill-formed sequence becomes one U+FFFD per maximal part that could have begun
// a character, as Unicode recommends: a stray continuation byte, a lead byte that cannot
// start one (overlong, beyond U+10FFFF) and a sequence broken off by a byte that cannot
// continue it each show as one. Surrogates encoded in UTF-8 are ill-formed too.
TDecoded DecodeUtf8(const unsigned char* In, std::size_t Count, char16_t* Out) noexcept {
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < Count) {
        const unsigned char lead = In[i];
        if (lead < 0x80) {
            Out[o++] = lead ? char16_t(lead) : NulSymbol;
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80; // the range the second byte must be in
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0; // else overlong
            else if (lead == 0xED)
                high = 0x9F; // else a surrogate
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90; // else overlong
            else if (lead == 0xF4)
                high = 0x8F; // else beyond U+10FFFF
        } else {
            Out[o++] = Replacement;
            ++i;
            continue;
        }
        char32_t code = lead & (0x7F >> length);
        std::size_t taken = 1;
        for (; taken < length; ++taken) {
            if (i + taken >= Count)
                return {i, o}; // cut off: the rest comes with the next bytes
            const unsigned char next = In[i + taken];
            if (next < low || next > high)
                break;
            code = code << 6 | (next & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        i += taken;
        if (taken < length) {
            Out[o++] = Replacement;
        } else if (code < 0x10000) {
            Out[o++] = char16_t(code);
        } else {
            Out[o++] = utf16::HighHalf(code);
            Out[o++] = utf16::LowHalf(code);
        }
    }
    return {i, o};
}

// The ANSI code page through the system's converter.
class TAnsiLogDecoder final : public TLogDecoder {
public:
    void Decode(std::string_view Bytes, std::u16string& Out) override {
        decoder_.Decode(Bytes, Out);
    }
    void Finish(std::u16string& Out) override { decoder_.Finish(Out); }

private:
    os::TAnsiDecoder decoder_;
};

} // namespace

std::unique_ptr<TLogDecoder> AnsiLogDecoder() {
    if (os::AnsiIsUtf8())
        return nullptr;
    return std::make_unique<TAnsiLogDecoder>();
}

bool TLogMeasurer::IsMark(char32_t Code) {
    return (Code >= 0x0300 && Code <= 0x036F) || (Code >= 0x1AB0 && Code <= 0x1AFF) ||
           (Code >= 0x1DC0 && Code <= 0x1DFF) || (Code >= 0x20D0 && Code <= 0x20FF) ||
           (Code >= 0xFE20 && Code <= 0xFE2F);
}

TLogCore::TLogCore(TLogMeasurer& Measurer) : measurer_(Measurer), decoder_(AnsiLogDecoder()) {
    lineStarts_.push_back(0);
}

TLogCore::~TLogCore() = default;

void TLogCore::SetDecoder(std::unique_ptr<TLogDecoder> Decoder) {
    EndBytes();
    decoder_ = std::move(Decoder);
}

// ---- Text store ------------------------------------------------------------------------------

void TLogCore::AppendBytes(std::string_view Bytes) {
    if (!decoder_) {
        AppendUtf8(Bytes);
        return;
    }
    for (std::size_t done = 0; done < Bytes.size(); done += DecodeStep) {
        scratch_.clear();
        decoder_->Decode(Bytes.substr(done, DecodeStep), scratch_);
        std::replace(scratch_.begin(), scratch_.end(), u'\0', NulSymbol);
        Store(scratch_.data(), Pos(scratch_.size()));
    }
}

void TLogCore::AppendUtf8(std::string_view Bytes) {
    std::string joined;
    if (!carry_.empty()) {
        joined = std::move(carry_);
        joined.append(Bytes);
        carry_.clear();
        Bytes = joined;
    }
    const auto* const bytes = reinterpret_cast<const unsigned char*>(Bytes.data());
    for (std::size_t done = 0; done < Bytes.size();) {
        const std::size_t step = std::min(DecodeStep, Bytes.size() - done);
        if (PlainAscii(bytes + done, step)) {
            Store(bytes + done, Pos(step));
            done += step;
            continue;
        }
        const bool last = done + step == Bytes.size();
        scratch_.resize(std::max(scratch_.size(), step));
        const TDecoded decoded = DecodeUtf8(bytes + done, step, scratch_.data());
        Store(scratch_.data(), Pos(decoded.Produced));
        done += decoded.Consumed;
        if (last && decoded.Consumed < step) {
            // The last step ends inside a character: keep its start for the next append.
            carry_.assign(Bytes.substr(done));
            break;
        }
    }
}

void TLogCore::AppendText(std::u16string_view Text) {
    EndBytes();
    Store(Text.data(), Pos(Text.size()));
}

void TLogCore::AddLine(std::u16string_view Line) {
    EndBytes();
    std::u16string text;
    text.reserve(Line.size() + 2);
    if (IsEmpty() || EndsWithLineEnd())
        text.append(Line).append(u"\r\n");
    else
        text.append(u"\r\n").append(Line);
    Store(text.data(), Pos(text.size()));
}

void TLogCore::EndBytes() {
    if (!carry_.empty()) {
        // A UTF-8 character broken off is one U+FFFD, however many of its bytes came.
        carry_.clear();
        Store(&Replacement, 1);
    }
    if (decoder_) {
        scratch_.clear();
        decoder_->Finish(scratch_);
        Store(scratch_.data(), Pos(scratch_.size()));
    }
}

template <class Char> void TLogCore::Store(const Char* Source, Pos Count) {
    for (Pos done = 0; done < Count;) {
        const Pos offset = length_ & (BlockSize - 1);
        if (offset == 0 && std::size_t(length_ >> BlockBits) == blocks_.size())
            blocks_.push_back({std::make_unique_for_overwrite<char[]>(std::size_t(BlockSize)), {}});
        TBlock& block = blocks_.back();
        const Pos take = std::min(BlockSize - offset, Count - done);
        const Char* const from = Source + done;
        Pos narrow = 0;
        if (!block.Wide) {
            char* const to = block.Narrow.get() + offset;
            if constexpr (sizeof(Char) == 1) {
                std::memcpy(to, from, std::size_t(take));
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

std::u16string TLogCore::Slice(Pos Begin, Pos End) const {
    std::u16string result;
    result.reserve(std::size_t(End - Begin));
    VisitRuns(
        Begin, End,
        [&result](const char* Text, Pos Count) {
            for (Pos i = 0; i < Count; ++i)
                result.push_back(char16_t(static_cast<unsigned char>(Text[i])));
        },
        [&result](const char16_t* Text, Pos Count) { result.append(Text, std::size_t(Count)); });
    return result;
}

bool TLogCore::EndsWithLineEnd() const noexcept {
    if (length_ == 0)
        return false;
    const char16_t last = At(length_ - 1);
    return last == u'\n' || last == u'\r';
}

// ---- Wrapping --------------------------------------------------------------------------------

void TLogCore::SetWrapWidth(double Width) {
    wantedWidth_ = Width;
}

void TLogCore::AllocateAdvances() {
    if (!advances_)
        advances_ = std::make_unique_for_overwrite<std::array<float, 0x10000>>();
    advances_->fill(-1);
}

float TLogCore::MeasureOne(char16_t Code) {
    const char16_t shown = Shown(Code);
    return float(measurer_.Advance(std::u16string_view(&shown, 1)));
}

double TLogCore::TabWidth() {
    if (tabWidth_ <= 0)
        tabWidth_ = std::max(1.0, TabStops * measurer_.AverageWidth());
    return tabWidth_;
}

void TLogCore::MetricsChanged() {
    tabWidth_ = 0;
    AllocateAdvances();
    fixedAscii_ = true;
    for (char16_t c = 0; c < asciiAdvance_.size(); ++c) {
        asciiAdvance_[c] = AdvanceOf(c);
        const double fixed = double(asciiAdvance_[c]) * FixedOne;
        if (c >= u' ' && !(fixed >= 0 && fixed <= FixedMaxAdvance && fixed == std::floor(fixed)))
            fixedAscii_ = false;
        asciiFixed_[c] = fixedAscii_ && c >= u' ' ? std::int32_t(fixed) : 0;
    }
    measured_ = true;
    restart_ = true;
}

double TLogCore::Advance(char32_t Code) {
    if (Code < 0x10000)
        return AdvanceOf(char16_t(Code));
    const char16_t pair[2] = {utf16::HighHalf(Code), utf16::LowHalf(Code)};
    return measurer_.Advance(std::u16string_view(pair, 2));
}

void TLogCore::StartLine(Pos Position) {
    lineStarts_.push_back(Position);
    lineFull_ = Position + MaxLineUnits;
    lineX_ = 0;
    breakPos_ = -1;
    breakX_ = 0;
}

// Takes one character (a surrogate pair counts as one) into the open last line. Breaks after
// the last space when the character would pass the wrap width; a word wider than the line is
// cut where it overflows. A space that overflows stays at the end of its line.
void TLogCore::WrapUnit(Pos Position, Pos Units, char32_t Code) {
    if (Code == u'\n') {
        if (afterCr_) {
            lineStarts_.set_back(Position + 1);
            lineFull_ = Position + 1 + MaxLineUnits;
        } else {
            StartLine(Position + 1);
        }
        afterCr_ = false;
        return;
    }
    afterCr_ = false;
    if (Code == u'\r') {
        StartLine(Position + 1);
        afterCr_ = true;
        return;
    }
    const double width = Code == u'\t' ? AdvanceAt(u'\t', lineX_) : Advance(Code);
    const Pos begin = Pos(lineStarts_.back());
    const bool space = IsBreakSpace(Code);
    const bool overflows =
        lineX_ + width > wrapWidth_ && !(Code >= 0x300 && measurer_.IsMark(Code));
    if (Position > begin && (overflows || Position - begin >= MaxLineUnits)) {
        if (space) {
            StartLine(Position + Units);
            return;
        }
        if (breakPos_ > begin) {
            const Pos at = breakPos_;
            const double rest = lineX_ - breakX_;
            StartLine(at);
            lineX_ = rest;
            if (Position > at && lineX_ + width > wrapWidth_)
                StartLine(Position);
        } else {
            StartLine(Position);
        }
    }
    lineX_ += width;
    if (space) {
        breakPos_ = Position + Units;
        breakX_ = lineX_;
    }
}

void TLogCore::Restart() {
    wrapWidth_ = wantedWidth_;
    lineStarts_.clear();
    lineStarts_.push_back(0);
    lineFull_ = MaxLineUnits;
    wrapped_ = 0;
    lineX_ = 0;
    breakPos_ = -1;
    breakX_ = 0;
    afterCr_ = false;
    restart_ = false;
}

namespace {

// Takes printable ASCII into the open line while it fits, as WrapRun's loop does, but adds
// whole 1/64 pixels: X and BreakX the line's width so far and up to its last space, Limit
// the wrap width in the same unit (rounded down: X + W > Limit exactly when it passes it).
// Returns where it stopped.
template <class Char>
TLogCore::Pos TakeFixedAscii(const Char* Text, TLogCore::Pos I, TLogCore::Pos End,
                             TLogCore::Pos Start, const std::int32_t* Advance, std::int64_t Limit,
                             std::int64_t& X, TLogCore::Pos& BreakPos, std::int64_t& BreakX) {
    if constexpr (sizeof(Char) == 1) {
        // Eight characters at a time while none is a space or a control character and all
        // of them fit: their widths add up in any order, and none can pass the line when
        // their sum does not. A byte from 0x21 up to 0x7F gets its top bit from adding 0x5F
        // (no carry leaves it), one below 0x21 does not.
        constexpr std::uint64_t Tops = 0x8080808080808080u;
        constexpr std::uint64_t ToTop = 0x5F5F5F5F5F5F5F5Fu;
        constexpr TLogCore::Pos Step = sizeof(std::uint64_t);
        while (I + Step <= End) {
            std::uint64_t word;
            std::memcpy(&word, Text + I, sizeof word);
            if ((word & Tops) != 0 || ((word + ToTop) & Tops) != Tops)
                break;
            std::int64_t width = 0;
            for (TLogCore::Pos k = 0; k < Step; ++k)
                width += Advance[Text[I + k]];
            if (X + width > Limit)
                break;
            X += width;
            I += Step;
        }
    }
    for (; I < End; ++I) {
        const char16_t code = Text[I];
        if (code < u' ' || code >= 0x80)
            break;
        const std::int64_t width = Advance[code];
        if (X + width > Limit)
            break;
        X += width;
        if (code == u' ') {
            BreakPos = Start + I + 1;
            BreakX = X;
        }
    }
    return I;
}

} // namespace

// Wraps Count code units of one block starting at text position Start; returns how many it took
// (all, unless the last is the high half of a surrogate pair whose low half is not there yet;
// a pair may also reach into the next block, and then counts one more).
template <class Char> TLogCore::Pos TLogCore::WrapRun(const Char* Text, Pos Start, Pos Count) {
    // The open line's width stays in a register while characters simply add to it.
    double x = lineX_;
    const double limit = wrapWidth_;
    const float* const advance = asciiAdvance_.data();
    // The fast path in 1/64 pixels, where the widths are whole numbers of them.
    const double fixedLimit = std::floor(limit * FixedOne);
    const bool fixed = fixedAscii_ && fixedLimit < FixedMaxLine && fixedLimit > -FixedMaxLine;
    Pos i = 0;
    while (i < Count) {
        // Printable ASCII that fits the open line: nothing to decide but the width, up to where
        // the line would pass MaxLineUnits (then WrapUnit breaks it).
        // The loop keeps its state in locals: a store to a member through this may alias a
        // byte of Text, which would make the compiler reload and store on every character.
        const Pos fastEnd = std::min(Count, lineFull_ - Start);
        const Pos first = i;
        Pos breakPos = breakPos_;
        double breakX = breakX_;
        const double fixedX = x * FixedOne;
        if (fixed && fixedX >= 0 && fixedX < FixedMaxLine &&
            double(std::int64_t(fixedX)) == fixedX) {
            std::int64_t fx = std::int64_t(fixedX);
            std::int64_t fBreakX = -1;
            i = TakeFixedAscii(Text, i, fastEnd, Start, asciiFixed_.data(),
                               std::int64_t(fixedLimit), fx, breakPos, fBreakX);
            x = double(fx) / FixedOne;
            if (fBreakX >= 0)
                breakX = double(fBreakX) / FixedOne;
        }
        for (; i < fastEnd; ++i) {
            const char16_t code = Text[i];
            if (code < u' ' || code >= 0x80)
                break;
            const double width = advance[code];
            if (x + width > limit)
                break;
            x += width;
            if (code == u' ') {
                breakPos = Start + i + 1;
                breakX = x;
            }
        }
        if (i != first)
            afterCr_ = false;
        breakPos_ = breakPos;
        breakX_ = breakX;
        if (i >= Count)
            break;
        const char16_t code = Text[i];
        lineX_ = x;
        if (code == u'\r' && i + 1 < Count && Text[i + 1] == u'\n') {
            // CR LF, the most common line end: one line ends after both, as WrapUnit would
            // end it at the CR and move its end past the LF.
            StartLine(Start + i + 2);
            afterCr_ = false;
            x = 0;
            i += 2;
            continue;
        }
        if constexpr (sizeof(Char) == 2) {
            if (IsHighSurrogate(code)) {
                const Pos at = Start + i;
                if (at + 1 >= length_)
                    return i;
                const char16_t low = At(at + 1);
                if (IsLowSurrogate(low)) {
                    WrapUnit(at, 2, utf16::Join(code, low));
                    x = lineX_;
                    i += 2;
                    continue;
                }
            }
        }
        WrapUnit(Start + i, 1, code);
        x = lineX_;
        ++i;
    }
    lineX_ = x;
    return i;
}

bool TLogCore::Wrap() {
    if (!measured_)
        MetricsChanged();
    const bool restart = restart_ || wrapWidth_ != wantedWidth_;
    if (restart)
        Restart();
    Pos pos = wrapped_;
    while (pos < length_) {
        const TBlock& block = blocks_[std::size_t(pos >> BlockBits)];
        const Pos offset = pos & (BlockSize - 1);
        const Pos count = std::min(BlockSize - offset, length_ - pos);
        const Pos done =
            block.Wide
                ? WrapRun(block.Wide.get() + offset, pos, count)
                : WrapRun(reinterpret_cast<const unsigned char*>(block.Narrow.get() + offset), pos,
                          count);
        pos += done;
        if (done < count)
            break; // the low half of a surrogate pair is still to come
    }
    wrapped_ = pos;
    return restart;
}

TLogCore::Pos TLogCore::LineEnd(Pos Line) const noexcept {
    const Pos begin = LineBegin(Line);
    Pos end = LineNext(Line);
    if (end > begin && At(end - 1) == u'\n')
        --end;
    if (end > begin && At(end - 1) == u'\r')
        --end;
    return end;
}

TLogCore::Pos TLogCore::LineOf(Pos Position) const noexcept {
    return std::max<Pos>(0, Pos(lineStarts_.UpperBound(Position)) - 1);
}

std::u16string TLogCore::ShownLine(Pos Line) const {
    std::u16string text = Slice(LineBegin(Line), LineEnd(Line));
    for (char16_t& c : text)
        c = Shown(c);
    return text;
}

// ---- Selection -------------------------------------------------------------------------------

void TLogCore::Select(Pos Anchor, Pos Cursor) noexcept {
    anchor_ = std::clamp<Pos>(Anchor, 0, length_);
    cursor_ = std::clamp<Pos>(Cursor, 0, length_);
}

bool TLogCore::SelectTo(Pos Cursor) noexcept {
    Cursor = std::clamp<Pos>(Cursor, 0, length_);
    if (Cursor == cursor_)
        return false;
    cursor_ = Cursor;
    return true;
}

void TLogCore::SelectWord(Pos Position, bool (*IsWord)(char16_t)) {
    const Pos line = LineOf(Position);
    const Pos begin = LineBegin(line);
    const Pos end = LineEnd(line);
    Pos from = std::clamp(Position, begin, end);
    Pos to = from;
    while (from > begin && IsWord(At(from - 1)))
        --from;
    while (to < end && IsWord(At(to)))
        ++to;
    Select(from, to);
}

// ---- Units of text ----------------------------------------------------------------------------

TLogCore::TRange TLogCore::UnitAt(Pos Position, TUnit Unit,
                                  bool (*IsWord)(char16_t)) const noexcept {
    const Pos at = std::clamp<Pos>(Position, 0, length_);
    if (Unit == TUnit::All)
        return {0, length_};
    if (at == length_)
        return {at, at};
    const auto lineEnd = [this](Pos P) { return At(P) == u'\n' || At(P) == u'\r'; };
    switch (Unit) {
    case TUnit::Character: {
        if (IsLowSurrogate(At(at)) && at > 0 && IsHighSurrogate(At(at - 1)))
            return {at - 1, at + 1};
        if (IsHighSurrogate(At(at)) && at + 1 < length_ && IsLowSurrogate(At(at + 1)))
            return {at, at + 2};
        return {at, at + 1};
    }
    case TUnit::Word: {
        // A word begins where a word character follows anything else.
        const auto starts = [&](Pos P) { return IsWord(At(P)) && (P == 0 || !IsWord(At(P - 1))); };
        Pos begin = at;
        while (begin > 0 && !starts(begin))
            --begin;
        Pos end = at + 1;
        while (end < length_ && !starts(end))
            ++end;
        return {begin, end};
    }
    case TUnit::Line: {
        const Pos line = LineOf(at);
        return {LineBegin(line), LineNext(line)};
    }
    case TUnit::Paragraph: {
        // The LF of a CR LF ends the same paragraph as its CR.
        const Pos from = at > 0 && At(at) == u'\n' && At(at - 1) == u'\r' ? at - 1 : at;
        Pos begin = from;
        while (begin > 0 && !lineEnd(begin - 1))
            --begin;
        Pos end = from;
        while (end < length_ && !lineEnd(end))
            ++end;
        if (end < length_) {
            ++end;
            if (At(end - 1) == u'\r' && end < length_ && At(end) == u'\n')
                ++end;
        }
        return {begin, end};
    }
    case TUnit::All:
        break;
    }
    return {0, length_};
}

} // namespace vcl
