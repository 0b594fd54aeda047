// Message catalogues: .mo files built by msgfmt in both byte orders, damaged and hostile
// files, the choice of language and the translation lookup.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/locale/catalog.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Covers the kinds of entry the tests look up: the header under the empty msgid, plain texts, a
// plural pair and one without a translation.
const char kGermanPo[] = R"(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"

msgid "Failed to load settings"
msgstr "Einstellungen konnten nicht geladen werden"

msgid "Parity"
msgstr "Parität"

msgid "%d port"
msgid_plural "%d ports"
msgstr[0] "%d Anschluss"
msgstr[1] "%d Anschlüsse"

msgid "Untranslated"
msgstr ""
)";

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> ReadBytes(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes missing parent folders and writes by size in binary mode, so Text may hold NUL bytes, as a
// patched .mo does.
void WriteText(const fs::path& Path, std::string_view Text) {
    fs::create_directories(Path.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so msgfmt
    // sees the whole file.
    std::ofstream(Path, std::ios::binary)
        .write(Text.data(), static_cast<std::streamsize>(Text.size()));
}

// A folder of its own for each object, removed with all its contents at the end. The error_code
// form of remove_all keeps the destructor from throwing.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "tolvane-mo-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr)
            path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// Compiles Po with msgfmt into Mo; Endianness "little" or "big".
bool Msgfmt(const fs::path& Po, const fs::path& Mo, const std::string& Endianness = "little") {
    fs::create_directories(Mo.parent_path());
    // Kept in named strings because argv holds bare pointers into them, which must stay valid
    // until the spawn has returned.
    std::string endian = "--endianness=" + Endianness;
    std::string out = Mo.string();
    std::string in = Po.string();
    std::vector<char*> argv = {const_cast<char*>("msgfmt"),
                               endian.data(),
                               const_cast<char*>("-o"),
                               out.data(),
                               in.data(),
                               nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "msgfmt", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    // A child ended by a signal has no exit status, so WIFEXITED comes first; only a plain exit
    // with 0 counts as success.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Builds a catalogue from Po text in a fresh folder.
std::vector<std::uint8_t> Compile(const TempDir& Dir, std::string_view Po,
                                  const std::string& Endianness = "little") {
    WriteText(Dir.Path() / "in.po", Po);
    // The byte order is part of the name, so two catalogues compiled in one folder do not
    // overwrite each other.
    fs::path mo = Dir.Path() / ("out-" + Endianness + ".mo");
    // EXPECT, since a fatal ASSERT returns without a value and cannot stand in a function that
    // returns one.
    EXPECT_TRUE(Msgfmt(Dir.Path() / "in.po", mo, Endianness));
    return ReadBytes(mo);
}

// Stores V at byte offset At, lowest byte first: 0x950412de becomes de 12 04 95. At + 4 must not
// exceed the size of Data.
void PutWord(std::vector<std::uint8_t>& Data, std::size_t At, std::uint32_t V) {
    for (int i = 0; i < 4; ++i)
        Data[At + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(V >> (8 * i));
}

// Reverse of PutWord: starts at the highest byte, so 1c 00 00 00 gives 28. Fits only catalogues
// built with "little", the default of Compile().
std::uint32_t GetWord(const std::vector<std::uint8_t>& Data, std::size_t At) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | Data[At + static_cast<std::size_t>(i)];
    return v;
}

TEST(MoCatalogTest, ReadsBothByteOrders) {
    TempDir dir;
    for (const std::string endian : {"little", "big"}) {
        std::vector<std::uint8_t> data = Compile(dir, kGermanPo, endian);
        // The magic number is 0x950412de, so its first byte in the file shows which order msgfmt
        // really wrote.
        EXPECT_EQ(data[0], endian == "little" ? 0xde : 0x95) << endian;
        std::optional<os::MoCatalog> cat = os::MoCatalog::Parse(data);
        ASSERT_TRUE(cat) << endian;
        EXPECT_EQ(cat->Charset(), "UTF-8");
        ASSERT_NE(cat->Lookup("Parity"), nullptr);
        EXPECT_EQ(*cat->Lookup("Parity"), "Parit\xc3\xa4t");
        ASSERT_NE(cat->Lookup("Failed to load settings"), nullptr);
        // A plural entry is stored as singular, NUL, plural. It must be found by the singular
        // alone and give only the first form, without the text after the NUL.
        ASSERT_NE(cat->Lookup("%d port"), nullptr);
        EXPECT_EQ(*cat->Lookup("%d port"), "%d Anschluss");
        // An empty msgstr counts as no translation, so the caller can fall back to the English
        // text.
        EXPECT_EQ(cat->Lookup("Untranslated"), nullptr);
        EXPECT_EQ(cat->Lookup("parity"), nullptr);
        // The empty msgid holds the header in the file; it must not come out as a translation.
        EXPECT_EQ(cat->Lookup(""), nullptr);
    }
}

TEST(MoCatalogTest, RefusesDamagedFiles) {
    TempDir dir;
    const std::vector<std::uint8_t> good = Compile(dir, kGermanPo);
    ASSERT_TRUE(os::MoCatalog::Parse(good));
    // Every cut-off copy lacks at least the last string's terminator.
    for (std::size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(os::MoCatalog::Parse(std::span(good.data(), n))) << n << " bytes";
    }

    // The header's words at 12 and 16 hold the offsets of the two string tables. A table entry
    // takes eight bytes, length then offset, so originals + 8 is the length of the second msgid
    // and originals + 12 its offset.
    const std::uint32_t originals = GetWord(good, 12);
    const std::uint32_t translations = GetWord(good, 16);
    struct Patch {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    };
    // Each patch breaks one word. The major revision is the upper half of its word, so 0x00020000
    // means 2. The last case aims at sums done in 32 bits: 0xfffffffc plus a length of 40 wraps to
    // 36, which would look like a place inside the file.
    const Patch patches[] = {
        {"bad magic", 0, 0x12345678},
        {"unknown major revision", 4, 0x00020000},
        {"huge count", 8, 0xffffffff},
        {"original table past the end", 12, static_cast<std::uint32_t>(good.size())},
        {"translation table past the end", 16, 0xfffffff0},
        {"string length past the end", originals + 8, 0xffffffff},
        {"string offset past the end", originals + 12, static_cast<std::uint32_t>(good.size())},
        {"translation offset wrapping", translations + 4, 0xfffffffc},
    };
    for (const Patch& p : patches) {
        // A fresh copy for each patch, so a refusal comes from that patch alone.
        std::vector<std::uint8_t> bad = good;
        PutWord(bad, p.at, p.value);
        EXPECT_FALSE(os::MoCatalog::Parse(bad)) << p.what;
    }
}

TEST(MoCatalogTest, RefusesEntriesThatShareOneLongString) {
    // Header, then 1000 entries whose msgids and msgstrs all name the same 4 KiB string: the
    // copies would be a thousand times the file.
    constexpr std::uint32_t kCount = 1000, kLength = 4096;
    // The header is seven words, 28 bytes. With 8000 bytes for each table, the translations start
    // at 8028 and the text at 16028, and the file has 20125 bytes.
    const std::uint32_t originals = 28, translations = originals + kCount * 8;
    const std::uint32_t text = translations + kCount * 8;
    std::vector<std::uint8_t> data(text + kLength + 1, 'x');
    // The shared string is terminated and each offset and length lies inside the file, so range
    // checks on single entries would not refuse it.
    data.back() = 0;
    PutWord(data, 0, 0x950412de);
    PutWord(data, 4, 0);
    PutWord(data, 8, kCount);
    PutWord(data, 12, originals);
    PutWord(data, 16, translations);
    // A hash table of size 0 means there is none; the format allows that.
    PutWord(data, 20, 0);
    PutWord(data, 24, 0);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        for (std::uint32_t table : {originals, translations}) {
            PutWord(data, table + i * 8, kLength);
            PutWord(data, table + i * 8 + 4, text);
        }
    }
    EXPECT_FALSE(os::MoCatalog::Parse(data));
}

// Keeps the language variables and the C locale as they were.
class TranslationTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVars) {
            const char* v = std::getenv(name);
            // nullopt records a variable that was not set, so that TearDown() can tell it from one
            // set to an empty value. The entries stand in the order of kVars, which TearDown()
            // relies on.
            saved_.emplace_back(v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(name);
        }
        // Translations are converted to the locale's character set, so the tests that compare
        // UTF-8 bytes need a UTF-8 locale.
        std::setlocale(LC_ALL, "C.UTF-8");
    }
    void TearDown() override {
        for (std::size_t i = 0; i < std::size(kVars); ++i) {
            if (saved_[i]) {
                ::setenv(kVars[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(kVars[i]);
            }
        }
        std::setlocale(LC_ALL, "C");
        os::InitTranslations("");
    }

    // A catalogue of Domain for the folder Lang with the given translations.
    void Install(const std::string& Lang, const std::string& Domain,
                 const std::vector<std::pair<std::string, std::string>>& Entries,
                 const std::string& Charset = "UTF-8") {
        // Ids and texts go between the quotes as they are, so a quote or backslash in Entries must
        // already be escaped for a .po file. Charset only labels the text: the caller passes bytes
        // in that charset.
        std::string po =
            "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=" + Charset + "\\n\"\n";
        for (const auto& [id, str] : Entries)
            po += "\nmsgid \"" + id + "\"\nmsgstr \"" + str + "\"\n";
        fs::path src = dir_.Path() / "src" / (Lang + "-" + Domain + ".po");
        WriteText(src, po);
        // The path is gettext's layout, folder/language/LC_MESSAGES/domain.mo. A failed ASSERT
        // here leaves only Install(); the test goes on, already marked as failed.
        ASSERT_TRUE(Msgfmt(src, dir_.Path() / "locale" / Lang / "LC_MESSAGES" / (Domain + ".mo")));
    }
    std::string Locale() const { return (dir_.Path() / "locale").string(); }

    // The order matters: ChoosesLanguageFromEnvironment pairs its values with these names by
    // index.
    static constexpr const char* kVars[] = {"LANG", "LC_ALL", "LC_MESSAGES"};
    std::vector<std::optional<std::string>> saved_;
    // googletest builds a new fixture for each test, so no catalogue is left over from another
    // one.
    TempDir dir_;
};

TEST_F(TranslationTest, ChoosesLanguageFromEnvironment) {
    // nullptr leaves the variable unset, while "" sets it to nothing.
    struct Case {
        const char* lang;
        const char* lcAll;
        const char* lcMessages;
        const char* expected;
    };
    // LANG comes before LC_ALL here, and LC_ALL before LC_MESSAGES; in gettext's own order LC_ALL
    // would beat LANG. An empty LANG passes the choice on, but "C" is a choice and ends the
    // search. Character set and modifier are cut off, so de_DE.ISO-8859-15@euro gives de_DE. A
    // value with a slash or a space gives no language, since the name becomes part of a path.
    const Case cases[] = {
        {"de_DE.UTF-8", "fr_FR.UTF-8", nullptr, "de_DE"},
        {"de_DE@euro", nullptr, nullptr, "de_DE"},
        {"de_DE.ISO-8859-15@euro", nullptr, nullptr, "de_DE"},
        {nullptr, "fr_FR.UTF-8", "it_IT", "fr_FR"},
        {"", "fr_FR", nullptr, "fr_FR"},
        {nullptr, nullptr, "it_IT.UTF-8", "it_IT"},
        {nullptr, nullptr, nullptr, ""},
        {"C", "de_DE", nullptr, "C"},
        {"../../x", nullptr, nullptr, ""},
        {"/", nullptr, nullptr, ""},
        {"de/../../etc", nullptr, nullptr, ""},
        {"de DE", nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        const char* values[] = {c.lang, c.lcAll, c.lcMessages};
        for (std::size_t i = 0; i < 3; ++i) {
            // Each case sets or clears all three variables, so none keeps its value from the case
            // before.
            if (values[i]) {
                ::setenv(kVars[i], values[i], 1);
            } else {
                ::unsetenv(kVars[i]);
            }
        }
        EXPECT_EQ(os::ChooseLanguage(), c.expected)
            << (c.lang ? c.lang : "-") << " " << (c.lcAll ? c.lcAll : "-");
    }
}

TEST_F(TranslationTest, FindsCataloguesByLanguageThenTwoLetters) {
    Install("de", "cport", {{"Parity", "Parit\xc3\xa4t"}});
    Install("de_AT", "cport", {{"Parity", "Parit\xc3\xa4t (AT)"}});
    struct Case {
        const char* lang;
        const char* expected;
    };
    // de_DE has no folder of its own and falls back to "de", while de_AT has one and must not.
    // With neither folder, and for C and POSIX, the msgid itself comes back.
    const Case cases[] = {
        {"de_DE.UTF-8", "Parit\xc3\xa4t"},
        {"de_AT.UTF-8", "Parit\xc3\xa4t (AT)"},
        {"de", "Parit\xc3\xa4t"},
        {"fr_FR", "Parity"},
        {"C", "Parity"},
        {"POSIX", "Parity"},
    };
    for (const Case& c : cases) {
        ::setenv("LANG", c.lang, 1);
        os::InitTranslations(Locale());
        EXPECT_EQ(os::Translate("cport", "Parity"), c.expected) << c.lang;
        // Only cport is installed: its text must not answer for another domain, and an id it lacks
        // comes back unchanged.
        EXPECT_EQ(os::Translate("default", "Parity"), "Parity") << c.lang;
        EXPECT_EQ(os::Translate("cport", "Stop bits"), "Stop bits") << c.lang;
    }
}

TEST_F(TranslationTest, HostileLanguageLoadsNothing) {
    // Where "<locale>/../../x/LC_MESSAGES" would lead.
    Install("x", "cport", {{"Parity", "escaped"}});
    // Makes locale/a/b/../../x a path that really resolves to locale/x. Without these folders the
    // first name would fail to open and prove nothing.
    fs::create_directories(dir_.Path() / "locale" / "a" / "b");
    // Each name leads to the installed catalogue if it is used as a path, so "escaped" would show
    // up if one were followed.
    for (const char* lang : {"a/b/../../x", "../locale/x", "x/"}) {
        ::setenv("LANG", lang, 1);
        os::InitTranslations(Locale());
        EXPECT_EQ(os::Translate("cport", "Parity"), "Parity") << lang;
    }
}

TEST_F(TranslationTest, ConvertsToTheLocaleCharset) {
    // The file holds the umlaut as the single Latin-1 byte e4; the result must be the two bytes of
    // its UTF-8 form.
    Install("de", "cport", {{"Parity", "Parit\xe4t"}}, "ISO-8859-1");
    Install("de", "default", {{"Parity", "ASCII only"}});
    ::setenv("LANG", "de_DE.UTF-8", 1);
    os::InitTranslations(Locale());
    EXPECT_EQ(os::Translate("cport", "Parity"), "Parit\xc3\xa4t");

    // In a 7-bit locale the umlaut has no form: the English text stands.
    std::setlocale(LC_ALL, "C");
    // The locale changed without a new InitTranslations(), so the conversion has to follow the
    // locale at the time of the call, not the one at loading.
    EXPECT_EQ(os::Translate("cport", "Parity"), "Parity");
    EXPECT_EQ(os::Translate("default", "Parity"), "ASCII only");
}

// A locale that is not installed leaves the character set unknown: UTF-8 then, so that every
// translation shows, umlauts too. The language is one that no machine has a locale for ("qz"
// is no language: ISO 639 has no such code), so the case is the same wherever the test runs;
// glibc finds a locale folder under /usr/lib/locale whatever LOCPATH says, so a real language
// could be installed there.
TEST_F(TranslationTest, LanguageWithoutAnInstalledLocaleStillTranslates) {
    Install("qz", "cport", {{"Parity", "Parit\xc3\xa4t"}});
    Install("qz", "default", {{"Parity", "Parit\xc3\xa4t (default)"}});
    for (const char* lang : {"qz_QZ", "qz_QZ.ISO-8859-1", "qz_QZ.UTF-8", "qz"}) {
        ::setenv("LANG", lang, 1);
        // Back to C in each round, so the character set checked below comes from this round's
        // InitLocale() and not from the one before.
        std::setlocale(LC_ALL, "C");
        os::InitLocale();
        os::InitTranslations(Locale());
        // Holds for qz_QZ.ISO-8859-1 as well: the character set named in LANG does not count when
        // the locale is missing.
        EXPECT_STREQ(::nl_langinfo(CODESET), "UTF-8") << lang;
        EXPECT_EQ(os::Translate("cport", "Parity"), "Parit\xc3\xa4t") << lang;
        // The two domains carry different texts, so the result shows which one answered.
        EXPECT_EQ(os::LoadResString("Parity"), "Parit\xc3\xa4t (default)") << lang;
    }
}

TEST_F(TranslationTest, InvalidTextInItsOwnCharsetIsNotUsed) {
    // msgfmt checks the text against the charset; relabel its Latin-1 catalogue afterwards.
    Install("de", "cport", {{"Parity", "Parit\xe4t"}}, "ISO-8859-1");
    fs::path mo = dir_.Path() / "locale" / "de" / "LC_MESSAGES" / "cport.mo";
    std::vector<std::uint8_t> data = ReadBytes(mo);
    std::string text(data.begin(), data.end());
    std::size_t at = text.find("ISO-8859-1");
    ASSERT_NE(at, std::string::npos);
    // The new label is padded to the same ten bytes. The lengths and offsets in the file stay
    // right, and only the text is wrong: e4 followed by "t" is not valid UTF-8.
    text.replace(at, 10, "UTF-8     ");
    WriteText(mo, text);
    ::setenv("LANG", "de", 1);
    os::InitTranslations(Locale());
    EXPECT_EQ(os::Translate("cport", "Parity"), "Parity");
}

TEST_F(TranslationTest, ResourceStringsTryDefaultThenCport) {
    Install("de", "default", {{"Parity", "aus default"}});
    Install("de", "cport", {{"Parity", "aus cport"}, {"Cancel", "nur cport"}});
    ::setenv("LANG", "de_DE.UTF-8", 1);
    os::InitTranslations(Locale());
    // Parity is in both domains and default wins; Cancel is only in cport; Other is in neither and
    // comes back as it is.
    EXPECT_EQ(os::LoadResString("Parity"), "aus default");
    EXPECT_EQ(os::LoadResString("Cancel"), "nur cport");
    EXPECT_EQ(os::LoadResString("Other"), "Other");
}

TEST_F(TranslationTest, DamagedCatalogueIsIgnored) {
    WriteText(dir_.Path() / "locale" / "de" / "LC_MESSAGES" / "cport.mo", "not a catalogue");
    // A folder in the place of the file: on Linux it can be opened for reading, but the read
    // itself fails, a different path from the bad contents above.
    fs::create_directories(dir_.Path() / "locale" / "de" / "LC_MESSAGES" / "default.mo");
    ::setenv("LANG", "de_DE.UTF-8", 1);
    os::InitTranslations(Locale());
    EXPECT_EQ(os::Translate("cport", "Parity"), "Parity");
    EXPECT_EQ(os::Translate("default", "Parity"), "Parity");
}

} // namespace
