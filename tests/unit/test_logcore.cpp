// The receive log's core on a measurer of fixed advances: decoding, line ends, wrap positions,
// the store's blocks and the selection.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vcl/logcore.h"
#include "support/measurer.h"

namespace {

using namespace std::string_literals;
using vcl::TLogCore;

using support::TFixedMeasurer;

// Lines wrap so that exactly Columns characters fit.
void SetColumns(TLogCore& Core, int Columns) {
    // The extra half width keeps the limit away from a character's edge. With a width of 10, 10
    // columns give 105 pixels: the tenth character ends at 100 and fits, the eleventh would end at
    // 110 and wraps.
    Core.SetWrapWidth(Columns * TFixedMeasurer::Width + TFixedMeasurer::Width / 2);
}

// Reads the lines as the last Wrap left them, so callers wrap first; text appended or a width set
// since then is not reflected.
std::vector<std::u16string> ShownLines(const TLogCore& Core) {
    std::vector<std::u16string> lines;
    for (TLogCore::Pos line = 0; line < Core.LineCount(); ++line)
        lines.push_back(Core.ShownLine(line));
    return lines;
}

// The starts are positions in the stored text, so two cores can be compared by where they break,
// whatever the lines show.
std::vector<TLogCore::Pos> LineStarts(const TLogCore& Core) {
    std::vector<TLogCore::Pos> starts;
    for (TLogCore::Pos line = 0; line < Core.LineCount(); ++line)
        starts.push_back(Core.LineBegin(line));
    return starts;
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so anything else
// becomes an underscore. Names in one table must still differ after that: "CR LF, LF and CR" turns
// into "CR_LF__LF_and_CR".
template <class Case> std::string CaseName(const ::testing::TestParamInfo<Case>& Info) {
    std::string name;
    for (const char ch : std::string(Info.param.Name))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

// A core that decodes received bytes as UTF-8 itself, whatever the code page of the machine
// (the other code pages: test_codepage_posix.cpp).
class TUtf8Core : public TLogCore {
public:
    // A null decoder selects the core's own UTF-8 decoding.
    explicit TUtf8Core(vcl::TLogMeasurer& Measurer) : TLogCore(Measurer) { SetDecoder(nullptr); }
};

class LogCore : public ::testing::Test {
protected:
    // Declared before core_, which is constructed from it; members are initialised in the order of
    // their declaration.
    TFixedMeasurer measurer_;
    TUtf8Core core_{measurer_};
};

// ---- Decoding ----------------------------------------------------------------------------------

// The one table of what received bytes show as; the views only pass bytes on to the core.
struct DecodeCase {
    const char* Name;
    std::vector<std::string> Chunks;
    std::u16string Text;
};

// Inputs with a NUL carry the s suffix, since a plain literal would end at the NUL when made a
// string. Broken input gives one U+FFFD for a prefix that could have gone on (E2 82 before x), but
// one per byte where the second byte already rules the sequence out: E0 80 AF gives three.
const DecodeCase kDecodeCases[] = {
    {"plain ASCII", {"Relay card ready"}, u"Relay card ready"},
    {"appends in order", {"ab", "c", "def"}, u"abcdef"},
    {"NUL shown as symbol", {"a\0b"s, "\0"s}, u"a\u2400b\u2400"},
    {"NUL shown as symbol, rest kept", {"a\0b"s, "\0"s, "c"}, u"a\u2400b\u2400c"},
    {"line ends kept as received", {"a\r\nb\nc\rd\n\r"}, u"a\r\nb\nc\rd\n\r"},
    {"CR LF split across appends", {"a\r", "\nb"}, u"a\r\nb"},
    {"control bytes kept", {"\x01\x1B[0m\t\x7F"}, u"\x01\x1B[0m\t\x7F"},
    {"Latin-1 range", {"caf\xC3\xA9 \xC3\xBF"}, u"caf\u00E9 \u00FF"},
    {"UTF-8 split in two", {"caf\xC3", "\xA9"}, u"caf\u00E9"},
    {"four bytes split in three", {"\xF0\x9F", "\x98", "\x80!"}, u"\U0001F600!"},
    {"three bytes, NUL after", {"\xE2\x82\xAC\0"s}, u"\u20AC\u2400"},
    {"invalid byte", {"a\xFFz"}, u"a\uFFFDz"},
    {"stray continuation", {"a\x80\x80z"}, u"a\uFFFD\uFFFDz"},
    {"cut sequence, then ASCII", {"\xC3", "abc"}, u"\uFFFDabc"},
    {"broken off three-byte sequence", {"\xE2\x82x"}, u"\uFFFDx"},
    {"overlong", {"\xC0\xAF\xE0\x80\xAF"}, u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"encoded surrogate", {"\xED\xA0\x80"}, u"\uFFFD\uFFFD\uFFFD"},
    {"beyond U+10FFFF", {"\xF4\x90\x80\x80"}, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"largest code point", {"\xF4\x8F\xBF\xBF"}, u"\U0010FFFF"},
    {"initial BOM kept", {"\xEF\xBB\xBFx"}, u"\uFEFFx"},
};

// GoogleTest finds this overload by the argument's type and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const DecodeCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class LogCoreDecode : public LogCore, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(LogCoreDecode, ChunksAndSingleBytesDecodeAlike) {
    const DecodeCase& c = GetParam();
    std::string all;
    for (const std::string& chunk : c.Chunks) {
        core_.AppendBytes(chunk);
        all += chunk;
    }
    EXPECT_EQ(core_.Slice(0, core_.Length()), c.Text);
    EXPECT_EQ(core_.Length(), TLogCore::Pos(c.Text.size()));

    // The same bytes one at a time cut each multi-byte sequence at all its inner positions, so the
    // result must not depend on how the bytes arrive. No case ends inside a character, so EndBytes
    // is not needed.
    TUtf8Core bytes(measurer_);
    for (const char b : all)
        bytes.AppendBytes(std::string_view(&b, 1));
    EXPECT_EQ(bytes.Slice(0, bytes.Length()), c.Text);
}

INSTANTIATE_TEST_SUITE_P(, LogCoreDecode, ::testing::ValuesIn(kDecodeCases), CaseName<DecodeCase>);

TEST_F(LogCore, UnfinishedCharacterShowsNothingUntilItsLastByte) {
    // Three of four bytes are held outside the text: they count neither for IsEmpty nor for the
    // length.
    core_.AppendBytes("\xF0\x9F\x98");
    EXPECT_TRUE(core_.IsEmpty());
    core_.AppendBytes("\x80");
    EXPECT_EQ(core_.Slice(0, core_.Length()), u"\U0001F600");
}

TEST_F(LogCore, CharacterAcrossADecodeStepOfALargeChunk) {
    // Long enough to be decoded in several steps, with a character on every step boundary.
    std::string bytes;
    std::u16string expected;
    // Four bytes make two characters, so 200000 bytes become 100000 characters. That also carries
    // the text past the first store block, which ends at 65536.
    while (bytes.size() < 200000) {
        bytes += "\xE2\x82\xAC";
        expected += u'\u20AC';
        bytes += 'x';
        expected += u'x';
    }
    core_.AppendBytes(bytes);
    EXPECT_EQ(core_.Slice(0, core_.Length()), expected);
}

// What was held back of a character shows before anything appended after it, and the bytes
// that would have finished it no longer can.
TEST_F(LogCore, HeldBytesStayBeforeLaterTextAndEndWithTheBytes) {
    struct Case {
        const char* Name;
        void (*Then)(TLogCore&);
        std::u16string Text;
    };
    // Each text has a U+FFFD for the held E2 82, put out by the step in Then, and where AC
    // follows, a second one, because AC alone is a stray continuation byte. In the AddLine case
    // the first U+FFFD leaves the line unfinished, so a CR LF comes before the added text and none
    // after it.
    const Case cases[] = {
        {"text", [](TLogCore& C) { C.AppendText(u"A Complete"); }, u"x\uFFFDA Complete\uFFFD"},
        {"a line", [](TLogCore& C) { C.AddLine(u"A Complete"); }, u"x\uFFFD\r\nA Complete\uFFFD"},
        {"the end of the bytes", [](TLogCore& C) { C.EndBytes(); }, u"x\uFFFD\uFFFD"},
        {"another decoder", [](TLogCore& C) { C.SetDecoder(nullptr); }, u"x\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TUtf8Core core(measurer_);
        core.AppendBytes("x\xE2\x82"); // the euro sign without its last byte
        // Just the x is in the text; the two held bytes are not counted.
        EXPECT_EQ(core.Length(), 1);
        c.Then(core);
        core.AppendBytes("\xAC");
        EXPECT_EQ(core.Slice(0, core.Length()), c.Text);
    }
    // Nothing held: the end of the bytes adds nothing.
    core_.AppendBytes("ok");
    core_.EndBytes();
    EXPECT_EQ(core_.Slice(0, core_.Length()), u"ok");
}

TEST_F(LogCore, AddLineGoesOnALineOfItsOwn) {
    // At the start of a line, AddLine puts its text and then a CR LF. After unfinished data it
    // puts the CR LF first and leaves its own line open. A lone CR counts as a line end and gets
    // no LF added.
    const std::pair<const char*, std::u16string> cases[] = {
        {"", u"A Complete\r\n"},
        {"raw data", u"raw data\r\nA Complete"},
        {"line\r\n", u"line\r\nA Complete\r\n"},
        {"line\r", u"line\rA Complete\r\n"},
    };
    for (const auto& [before, after] : cases) {
        TUtf8Core core(measurer_);
        core.AppendBytes(before);
        core.AddLine(u"A Complete");
        EXPECT_EQ(core.Slice(0, core.Length()), after) << before;
    }
}

// A single-byte character set of the backend's: Latin-1.
class TLatin1Decoder : public vcl::TLogDecoder {
public:
    void Decode(std::string_view Bytes, std::u16string& Out) override {
        // The cast keeps the byte's value where char is signed: E9 would otherwise be extended to
        // U+FFE9 instead of becoming U+00E9. The characters are appended to Out, which is not
        // cleared.
        for (const char b : Bytes)
            Out += char16_t(static_cast<unsigned char>(b));
    }
};

TEST_F(LogCore, BackendDecoderTakesOtherCharacterSetsAndNulStillShowsAsSymbol) {
    core_.SetDecoder(std::make_unique<TLatin1Decoder>());
    // The decoder passes the NUL on as U+0000, so the symbol U+2400 comes from the core after
    // decoding. C3 shows at once, where UTF-8 would wait for another byte.
    core_.AppendBytes("caf\xE9\0\xC3"s);
    EXPECT_EQ(core_.Slice(0, core_.Length()), u"caf\u00E9\u2400\u00C3");
}

TEST_F(LogCore, EndsWithLineEndFollowsTheLastCharacter) {
    EXPECT_FALSE(core_.EndsWithLineEnd());
    // The steps add up in one core, so the LF of the third check follows the CR of the second and
    // the answer stays true across the pair.
    const std::pair<const char*, bool> steps[] = {
        {"a", false}, {"\r", true}, {"\n", true}, {"b\n", true}, {"c", false}};
    for (const auto& [bytes, ends] : steps) {
        core_.AppendBytes(bytes);
        EXPECT_EQ(core_.EndsWithLineEnd(), ends) << "after " << bytes;
    }
}

// ---- Store blocks ------------------------------------------------------------------------------

TEST_F(LogCore, LatinBlockTurnsWideAndSlicesCrossBlocks) {
    // Blocks hold 65536 characters, so the second one starts with 4464 of these. U+00FC still fits
    // Latin-1; it is the euro sign that makes that block wide.
    const std::string plain(70000, 'a');
    core_.AppendBytes(plain);
    core_.AppendText(u"\u00FC\u20AC");
    core_.AppendBytes("z");
    ASSERT_EQ(core_.Length(), 70003);
    EXPECT_EQ(core_.At(69999), u'a');
    EXPECT_EQ(core_.At(70000), u'\u00FC');
    EXPECT_EQ(core_.At(70001), u'\u20AC');
    // Two characters from the narrow block and two from the wide one, joined into one string.
    EXPECT_EQ(core_.Slice(65534, 65538), u"aaaa");
    EXPECT_EQ(core_.Slice(69998, 70003), u"aa\u00FC\u20ACz");

    // The first block stays Latin-1, the second turned to UTF-16.
    std::vector<std::pair<bool, TLogCore::Pos>> runs;
    // The narrow and the wide callback tell how each run is stored. The first run has the 6
    // characters from 65530 to the block's end; the second has 4467, including the plain ones that
    // were stored before the block turned wide.
    core_.VisitRuns(
        65530, 70003, [&runs](const char*, TLogCore::Pos N) { runs.emplace_back(false, N); },
        [&runs](const char16_t*, TLogCore::Pos N) { runs.emplace_back(true, N); });
    const std::vector<std::pair<bool, TLogCore::Pos>> expected = {{false, 6},
                                                                  {true, 70003 - 65536}};
    EXPECT_EQ(runs, expected);
}

// ---- Line ends and wrapping
// ----------------------------------------------------------------------

struct WrapCase {
    const char* Name;
    std::string Text;
    int Columns;
    std::vector<std::u16string> Lines; // as shown, without line ends
};

// Spaces and tabs at the end of a line may overflow it; the next word is what wraps. For the tab
// on a stop, eight letters end at 80 and the tab moves to 160, so x ends at 170: that fits the 175
// pixels of 17 columns but not the 165 of 16. The literal with the combining mark is split because
// b would otherwise be read as part of the hex escape.
const WrapCase kWrapCases[] = {
    {"empty", "", 10, {u""}},
    {"CR LF, LF and CR", "a\r\nb\nc\rd", 80, {u"a", u"b", u"c", u"d"}},
    {"LF CR is two line ends", "a\n\rb", 80, {u"a", u"", u"b"}},
    {"blank lines", "\r\n\r\n", 80, {u"", u"", u""}},
    {"fits exactly", "xxxxxxxxxx", 10, {u"xxxxxxxxxx"}},
    {"hard break of a long word",
     std::string(25, 'x'),
     10,
     {u"xxxxxxxxxx", u"xxxxxxxxxx", u"xxxxx"}},
    {"breaks after spaces", "aaaa bbbb cccc dddd", 10, {u"aaaa bbbb ", u"cccc dddd"}},
    // Tabs stop every 8 average widths (80 pixels here) and show as blank space.
    {"breaks after tabs", "aaaa\tbbbb\tcccc", 10, {u"aaaa ", u"bbbb ", u"cccc"}},
    {"a tab reaches the next stop", "ab\tcd", 10, {u"ab cd"}},
    {"a tab pushes the next word onto a line of its own", "abc\tdefg", 10, {u"abc ", u"defg"}},
    {"a tab on a stop goes to the next one", "abcdefgh\tx", 17, {u"abcdefgh x"}},
    {"a tab on a stop goes to the next one and wraps", "abcdefgh\tx", 16, {u"abcdefgh ", u"x"}},
    {"an overflowing tab stays on its line", "aaaaaaaaa\tb", 10, {u"aaaaaaaaa ", u"b"}},
    {"word longer than a line after a short one",
     "ab " + std::string(12, 'x'),
     10,
     {u"ab ", u"xxxxxxxxxx", u"xx"}},
    {"overflowing space stays on its line", "aaaaaaaaaa bbb", 10, {u"aaaaaaaaaa ", u"bbb"}},
    {"wrap and line ends",
     std::string(12, 'x') + "\r\nyy\r\n",
     10,
     {u"xxxxxxxxxx", u"xx", u"yy", u""}},
    {"control symbols count as characters",
     "\x01\x02\x03\x04\x05\x06",
     4,
     {u"\u2401\u2402\u2403\u2404", u"\u2405\u2406"}},
    {"combining mark stays with its letter",
     "aaaaaaaaaa\xCC\x81"
     "b",
     10,
     {u"aaaaaaaaaa\u0301", u"b"}},
    {"surrogate pair is one character",
     "xxxxxxxxx\xF0\x9F\x98\x80y",
     10,
     {u"xxxxxxxxx\U0001F600", u"y"}},
};

void PrintTo(const WrapCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class LogCoreWrap : public LogCore, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(LogCoreWrap, OneAppendAndByteByByteAppendsWrapAlike) {
    const WrapCase& c = GetParam();
    SetColumns(core_, c.Columns);
    core_.AppendBytes(c.Text);
    core_.Wrap();
    EXPECT_EQ(ShownLines(core_), c.Lines);

    TUtf8Core pieces(measurer_);
    SetColumns(pieces, c.Columns);
    // Wrapping after each byte makes the wrapper resume at all possible places: inside a word,
    // between CR and LF, before a combining mark. Breaks chosen too early must be corrected by
    // later bytes, since the starts have to equal those of the single append.
    for (const char b : c.Text) {
        pieces.AppendBytes(std::string_view(&b, 1));
        pieces.Wrap();
    }
    EXPECT_EQ(LineStarts(pieces), LineStarts(core_));
    EXPECT_EQ(pieces.Slice(0, pieces.Length()), core_.Slice(0, core_.Length()));
}

INSTANTIATE_TEST_SUITE_P(, LogCoreWrap, ::testing::ValuesIn(kWrapCases), CaseName<WrapCase>);

TEST_F(LogCore, CrLfSplitAcrossAppendsIsOneLineEnd) {
    core_.AppendBytes("a\r");
    core_.Wrap();
    // The CR already ends the line, although an LF may still follow.
    EXPECT_EQ(core_.LineCount(), 2);
    core_.AppendBytes("\nb");
    core_.Wrap();
    EXPECT_EQ(ShownLines(core_), (std::vector<std::u16string>{u"a", u"b"}));
    // The LF joins the CR, so the second line's start moves from 2 to 3. LineEnd excludes the line
    // end and stays at 1, right after the a.
    EXPECT_EQ(core_.LineBegin(1), 3);
    EXPECT_EQ(core_.LineEnd(0), 1);
}

TEST_F(LogCore, HighSurrogateWaitsForItsLowHalf) {
    SetColumns(core_, 3);
    // The text stops at a lone high half. Its width must not be settled yet: with the low half it
    // becomes the third and last character that fits, and c starts the next line.
    core_.AppendText(u"ab\xD83D");
    core_.Wrap();
    core_.AppendText(u"\xDE00"
                     u"cd");
    core_.Wrap();
    EXPECT_EQ(ShownLines(core_), (std::vector<std::u16string>{u"ab\U0001F600", u"cd"}));
}

TEST_F(LogCore, LargeLineWithoutLineEndWrapsChunkByChunk) {
    SetColumns(core_, 64);
    // This first wrap, on empty text, uses up the true that a wrap from the top returns. The false
    // in the loop then shows that the appends continue from the last line instead of wrapping
    // everything again.
    core_.Wrap();
    const std::string chunk(4096, 'x');
    for (int i = 0; i < 256; ++i) {
        core_.AppendBytes(chunk);
        EXPECT_FALSE(core_.Wrap());
    }
    ASSERT_EQ(core_.Length(), 1 << 20);
    // 256 chunks of 4096 are 1048576 characters, or 16384 full lines. The last line is exactly
    // full and opens no empty line after it.
    ASSERT_EQ(core_.LineCount(), (1 << 20) / 64);
    for (const TLogCore::Pos line : {0, 1, 1000, 16383})
        EXPECT_EQ(core_.LineBegin(line), line * 64);
    EXPECT_EQ(core_.LineOf((1 << 20) - 1), 16383);
    EXPECT_EQ(core_.LineOf(64 * 7 + 3), 7);
}

TEST_F(LogCore, ZeroWidthTextStillBreaksIntoBoundedLines) {
    SetColumns(core_, 10);
    // These characters add no width, so the width limit cannot break them; MaxLineUnits has to.
    // The three expected starts hold while that constant lies between 3334 and 4999, so changing
    // it beyond that means changing this length too.
    core_.AppendText(std::u16string(10000, u'\u200B'));
    core_.Wrap();
    EXPECT_EQ(LineStarts(core_),
              (std::vector<TLogCore::Pos>{0, TLogCore::MaxLineUnits, 2 * TLogCore::MaxLineUnits}));
}

// However wide the line, and whichever way the characters come in: plain ASCII bytes, a
// block that turned to UTF-16, the wrapper's fast path or its slow one.
TEST_F(LogCore, NoVisualLineHoldsMoreThanMaxLineUnits) {
    const std::string plain(10000, 'x');
    const std::string spaced = [] {
        std::string text;
        while (text.size() < 10000)
            text += "word ";
        return text;
    }();
    struct Case {
        const char* Name;
        // The euro sign turns the block to UTF-16 before the bytes come, so the ASCII after it is
        // stored wide. An empty prefix leaves the block narrow.
        std::u16string Prefix; // stored before, as text
        const std::string* Bytes;
    };
    const Case cases[] = {
        {"plain ASCII", u"", &plain},
        {"plain ASCII after a wide character", u"\u20AC", &plain},
        {"words with spaces", u"", &spaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TUtf8Core core(measurer_);
        core.SetWrapWidth(1e9); // nothing wraps for its width
        core.AppendText(c.Prefix);
        core.AppendBytes(*c.Bytes);
        core.Wrap();
        // With a single line the loop below could pass without the limit having cut anything.
        ASSERT_GT(core.LineCount(), 1);
        // LineNext is where the following line starts, so the count takes in everything the line
        // holds, its trailing spaces included.
        for (TLogCore::Pos line = 0; line < core.LineCount(); ++line)
            EXPECT_LE(core.LineNext(line) - core.LineBegin(line), TLogCore::MaxLineUnits)
                << "line " << line;
    }
}

TEST_F(LogCore, WidthOrFontChangeRewrapsOnceAtTheNextWrap) {
    SetColumns(core_, 10);
    core_.AppendBytes(std::string(100, 'x'));
    // Wrap returns true when it started over from the top and false when it just went on from
    // where it was.
    EXPECT_TRUE(core_.Wrap()); // the first wrap begins at the top
    EXPECT_EQ(core_.LineCount(), 10);
    EXPECT_FALSE(core_.Wrap());

    SetColumns(core_, 20);
    EXPECT_EQ(core_.LineCount(), 10) << "re-wrapped before it was asked to";
    EXPECT_TRUE(core_.Wrap());
    EXPECT_EQ(core_.LineCount(), 5);
    // Appends after the re-wrap continue at the new width.
    core_.AppendBytes(std::string(30, 'x'));
    EXPECT_FALSE(core_.Wrap());
    // 130 characters at 20 a line make 6 full lines and one of 10.
    EXPECT_EQ(core_.LineCount(), 7);

    // The measurer gives the same widths as before, so the count stays at 7 and the true result
    // alone shows that the text was wrapped again.
    core_.MetricsChanged();
    EXPECT_TRUE(core_.Wrap());
    EXPECT_EQ(core_.LineCount(), 7);
}

// ---- Selection ---------------------------------------------------------------------------------

TEST_F(LogCore, SelectionKeepsLineEndsAndIsClampedToTheText) {
    core_.AppendBytes("hello world\r\nsecond line\r\n");
    core_.Wrap();
    // The end is exclusive: 19 is the space after "second".
    core_.Select(3, 19);
    EXPECT_EQ(core_.SelectedText(), u"lo world\r\nsecond");
    // Backwards, and beyond the end.
    core_.Select(100, 11);
    EXPECT_EQ(core_.SelectionEnd(), core_.Length());
    EXPECT_EQ(core_.SelectedText(), u"\r\nsecond line\r\n");

    // SelectTo moves the free end and keeps the fixed one at 26. It returns whether the selection
    // changed, so repeating it gives false. Position 12 lies between CR and LF, which a selection
    // may split.
    EXPECT_TRUE(core_.SelectTo(12));
    EXPECT_FALSE(core_.SelectTo(12));
    EXPECT_EQ(core_.SelectedText(), u"\nsecond line\r\n");
    core_.Select(5, 5);
    EXPECT_FALSE(core_.HasSelection());
    core_.SelectAll();
    EXPECT_EQ(core_.SelectedText(), core_.Slice(0, core_.Length()));
}

bool IsAsciiWord(char16_t Code) {
    // The range check comes first because isalnum is undefined for values that do not fit an
    // unsigned char.
    return Code < 0x80 && (std::isalnum(Code) || Code == u'_');
}

TEST_F(LogCore, WordSelectionStaysWithinItsVisualLine) {
    SetColumns(core_, 10);
    core_.AppendBytes("relay 3 on\r\nstate_0123456789ab");
    core_.Wrap();
    core_.SelectWord(2, IsAsciiWord);
    EXPECT_EQ(core_.SelectedText(), u"relay");
    // The long word is cut at the wrap: only its part on that line is taken.
    core_.SelectWord(14, IsAsciiWord);
    EXPECT_EQ(core_.SelectedText(), u"state_0123");
    // Position 5 is the space after the word: the word before it is taken, without the space.
    core_.SelectWord(5, IsAsciiWord);
    EXPECT_EQ(core_.SelectedText(), u"relay");
}

// ---- Units of text, as a screen reader reads them ----------------------------------------------

TEST_F(LogCore, UnitsAroundAPosition) {
    using TUnit = TLogCore::TUnit;
    using TRange = TLogCore::TRange;
    // Two hard lines, the second wrapped after "cccc dddd " at 10 columns; a pair in the first.
    core_.AppendBytes("OK C 02\xF0\x9F\x98\x80\r\nab\rcccc dddd eeee");
    SetColumns(core_, 10);
    core_.Wrap();
    const TLogCore::Pos length = core_.Length();
    // The table's positions are counted in this text: the pair is at 7 and 8, CR LF at 9 and 10,
    // the lone CR at 13, and the wrap at 24. A change to the text stops here before it can confuse
    // the cases.
    ASSERT_EQ(length, 28);
    struct Case {
        const char* Name;
        TLogCore::Pos Position;
        TUnit Unit;
        TRange Expected;
    };
    // Ranges exclude their end. A word unit runs on to the next word or through the line end, so
    // the one from 6 is 5 to 11 and takes in the pair, which is no word character. A line stops at
    // a wrap, a paragraph does not: 25 gives 24 to 28 and 14 to 28. Positions outside the text are
    // clamped, and at the end the range is empty.
    const Case cases[] = {
        {"a character", 3, TUnit::Character, {3, 4}},
        {"a pair from its first half", 7, TUnit::Character, {7, 9}},
        {"a pair from its second half", 8, TUnit::Character, {7, 9}},
        {"a word with the space after it", 1, TUnit::Word, {0, 3}},
        {"a word from the space after it", 4, TUnit::Word, {3, 5}},
        {"the last word of a line with the line end", 6, TUnit::Word, {5, 11}},
        {"a visual line with its CR LF", 2, TUnit::Line, {0, 11}},
        {"a line ended by a lone CR", 12, TUnit::Line, {11, 14}},
        {"a wrapped line", 16, TUnit::Line, {14, 24}},
        {"the last line", 27, TUnit::Line, {24, 28}},
        {"a paragraph from its LF", 10, TUnit::Paragraph, {0, 11}},
        {"a paragraph ended by a lone CR", 11, TUnit::Paragraph, {11, 14}},
        {"a wrapped paragraph is one", 25, TUnit::Paragraph, {14, 28}},
        {"the whole text", 5, TUnit::All, {0, length}},
        {"the end of the text", length, TUnit::Line, {length, length}},
        {"beyond the end", 40, TUnit::Word, {length, length}},
        {"before the start", -3, TUnit::Character, {0, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core_.UnitAt(c.Position, c.Unit, IsAsciiWord), c.Expected) << c.Name;
}

} // namespace

// The line index keeps 32 bits of each start: starts on both sides of 4 GiB and runs that end
// on either side of a position must read and search as whole positions do.
TEST(LineStarts, ReadsAndSearchesAsWholePositionsAcross4GiB) {
    using Pos = vcl::TLineStarts::Pos;
    constexpr Pos g4 = Pos(1) << 32;
    // In ascending order, as both searches need. There is a repeated start, there are neighbours
    // on both sides of a 4 GiB boundary, and between 2 * g4 + 3 and 5 * g4 whole 4 GiB stretches
    // have no start at all.
    const std::vector<Pos> starts = {
        0, 7, 7, 4096, g4 - 2, g4 - 1, g4, g4 + 5, 2 * g4 - 1, 2 * g4 + 3, 5 * g4, 5 * g4 + 1};
    vcl::TLineStarts index;
    for (Pos s : starts)
        index.push_back(s);
    ASSERT_EQ(index.size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i)
        EXPECT_EQ(index[i], starts[i]) << i;
    EXPECT_EQ(index.back(), 5 * g4 + 1);
    for (Pos s : starts)
        for (Pos p : {s - 1, s, s + 1, s + g4 / 2}) {
            // The standard search over whole positions is the reference. Both count the starts at
            // or before p: for 7 that is 3, since the repeated 7 counts twice.
            const auto expected =
                std::upper_bound(starts.begin(), starts.end(), p) - starts.begin();
            EXPECT_EQ(std::ptrdiff_t(index.UpperBound(p)), expected) << p;
        }

    // A CR LF moves the last start on by one, across the boundary too.
    index.clear();
    index.push_back(g4 - 3);
    index.push_back(g4 - 1);
    // Replaces the last start without adding one, and takes it from below 4 GiB to exactly 4 GiB.
    // A search for g4 - 1 must then find just the first start.
    index.set_back(g4);
    EXPECT_EQ(index[1], g4);
    EXPECT_EQ(index.UpperBound(g4 - 1), 1u);
    EXPECT_EQ(index.UpperBound(g4), 2u);
    // A second move, now within the upper 4 GiB, must leave the size at 2 as well.
    index.set_back(g4 + 1);
    EXPECT_EQ(index.back(), g4 + 1);
    EXPECT_EQ(index.size(), 2u);
}
