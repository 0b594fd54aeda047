// The ANSI code page is the locale's character set: the receive log decodes in it, and text
// converts to and from it. Each locale is generated for the test (support/locale.h).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/locale/codepage.h"
#include "platform/vcl/logcore.h"
#include "support/locale.h"
#include "support/measurer.h"

namespace {

using namespace std::string_literals;

using support::TFixedMeasurer;

struct CodePageCase {
    const char* Locale;
    std::vector<std::string> Chunks;
    bool End; // the bytes end (the port closed) after the chunks
    std::u16string Text;
};

const CodePageCase kCases[] = {
    {"de_DE.ISO-8859-1", {"caf\xE9 \xE4", "\xF6"}, false, u"caf\u00E9 \u00E4\u00F6"},
    {"de_DE.ISO-8859-1", {"a\0b\x7F"s}, false, u"a\u2400b\x7F"},
    {"de_DE.ISO-8859-1", {"\xC3\xA4"}, false, u"\u00C3\u00A4"}, // UTF-8 is two characters here
    {"ja_JP.EUC-JP", {"\xA4\xA2\xA4", "\xA4!"}, false, u"\u3042\u3044!"}, // split in two
    {"ja_JP.EUC-JP", {"a\xA4"}, true, u"a\uFFFD"},
    {"ja_JP.EUC-JP", {"a\xA4", "\xA2"}, false, u"a\u3042"},
    {"C.UTF-8", {"caf\xC3", "\xA9"}, false, u"caf\u00E9"},
    {"C", {"caf\xC3", "\xA9"}, false, u"caf\u00E9"}, // 7-bit: taken as UTF-8
};

TEST(CodePage, TheLogDecodesInTheLocalesCharacterSet) {
    TFixedMeasurer measurer;
    for (const CodePageCase& c : kCases) {
        SCOPED_TRACE(c.Locale);
        const support::ScopedLocale locale(c.Locale);
        ASSERT_TRUE(locale.Ok()) << locale.Error();
        vcl::TLogCore core(measurer);
        for (const std::string& chunk : c.Chunks)
            core.AppendBytes(chunk);
        if (c.End)
            core.EndBytes();
        EXPECT_EQ(core.Slice(0, core.Length()), c.Text);
    }
}

TEST(CodePage, TextConvertsBothWays) {
    struct Case {
        const char* Locale;
        bool Utf8;
        std::string Ansi;
        std::u16string Text;
        std::string Back; // Text in the code page
    };
    const Case cases[] = {
        {"de_DE.ISO-8859-1", false, "Parit\xE4t", u"Parit\u00E4t", "Parit\xE4t"},
        {"de_DE.ISO-8859-1", false, "", u"\u20AC\U0001F600x", "??x"}, // no form for them
        {"ja_JP.EUC-JP", false, "\xA4\xA2", u"\u3042", "\xA4\xA2"},
        {"C.UTF-8", true, "Parit\xC3\xA4t", u"Parit\u00E4t", "Parit\xC3\xA4t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Locale);
        const support::ScopedLocale locale(c.Locale);
        ASSERT_TRUE(locale.Ok()) << locale.Error();
        EXPECT_EQ(os::AnsiIsUtf8(), c.Utf8);
        if (!c.Ansi.empty()) {
            EXPECT_EQ(os::AnsiToUtf16(c.Ansi), c.Text);
        }
        EXPECT_EQ(os::Utf16ToAnsi(c.Text), c.Back);
    }
}

} // namespace
