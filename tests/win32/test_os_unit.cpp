// The Win32 backends of the operating-system layer that need no port: the registry on the
// real registry, the catalogue language and folder, catalogues in the ANSI code page.
#include "platform/os/windows_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/locale/catalog.h"
#include "platform/os/registry.h"

namespace {

namespace fs = std::filesystem;
using os::reg::Access;
using os::reg::Key;
using os::reg::Root;
using os::reg::Value;

// Text in the ANSI code page, or nothing when a character has no exact counterpart there.
std::optional<std::string> Ansi(const std::wstring& Text) {
    BOOL approximated = FALSE;
    // Asked first without a buffer, for the length and for whether a character had to be replaced.
    // WC_NO_BEST_FIT_CHARS makes a mere look-alike count as a replacement, so it raises the flag
    // instead of passing as exact.
    const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, Text.data(),
                                        static_cast<int>(Text.size()), nullptr, 0, nullptr,
                                        ::GetACP() == CP_UTF8 ? nullptr : &approximated);
    // An empty Text ends here as well, because the call returns 0 for a length of zero.
    if (n <= 0 || approximated)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, Text.data(), static_cast<int>(Text.size()),
                          out.data(), n, nullptr, nullptr);
    return out;
}

class RegistryTest : public ::testing::Test {
protected:
    // The process id keeps test runs going on at the same time out of each other's keys. No key is
    // made here: a test that needs one opens it with the create flag.
    RegistryTest() : path_("Software\\Tolvane tests\\" + std::to_string(::GetCurrentProcessId())) {}
    // Runs after a failed ASSERT too, and takes the subkeys along. The result is ignored because a
    // test may not have created the key.
    ~RegistryTest() override { ::RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str()); }

    std::string path_;
};

TEST_F(RegistryTest, CreatesMissingKeysAndKeepsTypedValues) {
    Key missing;
    // Without the create flag a missing key is error 2 (ERROR_FILE_NOT_FOUND), and the Key must
    // stay closed.
    EXPECT_EQ(Key::Open(Root::CurrentUser, path_, Access::All, false, missing), 2u);
    EXPECT_FALSE(missing.IsOpen());

    Key key;
    // path_ itself does not exist yet, so this open has to create the parent as well as Port.
    ASSERT_EQ(Key::Open(Root::CurrentUser, path_ + "\\Port", Access::All, true, key), 0u);
    // One value for each way the data could be damaged: %TEMP% must come back unexpanded, the
    // number has four different bytes, and the binary data holds a zero and a 0xFF.
    const std::pair<std::string, Value> values[] = {
        {"Port", os::reg::StringValue("Com3")},
        {"BaudRate", os::reg::StringValue("9600")},
        {"Path", os::reg::StringValue("%TEMP%\\x", os::reg::kRegExpandSz)},
        {"CustomBaudRate", os::reg::DwordValue(0x12345678)},
        {"Raw", Value{os::reg::kRegBinary, {0x00, 0xFF, 0x43}}},
        {"", os::reg::StringValue("default value")},
    };
    for (const auto& [name, v] : values)
        ASSERT_EQ(key.SetValue(name, v), 0u) << name;
    // Replacing one leaves the others alone.
    ASSERT_EQ(key.SetValue("baudrate", os::reg::StringValue("19200")), 0u);

    // A second handle, opened under another spelling of the key: registry names ignore case, and
    // the values must come from the registry rather than from the first Key.
    Key again;
    ASSERT_EQ(Key::Open(Root::CurrentUser, path_ + "\\PORT", Access::Read, false, again), 0u);
    for (const auto& [name, v] : values) {
        Value got;
        ASSERT_EQ(again.QueryValue(name, got), 0u) << name;
        // BaudRate was written as 9600 and then replaced under the name "baudrate", so it must
        // read 19200 here.
        EXPECT_EQ(got, name == "BaudRate" ? os::reg::StringValue("19200") : v) << name;
    }
    Value none;
    EXPECT_EQ(again.QueryValue("Parity", none), 2u);

    std::vector<std::pair<std::string, Value>> listed;
    ASSERT_EQ(again.EnumValues(listed), 0u);
    std::vector<std::string> names;
    for (const auto& [name, v] : listed)
        names.push_back(name);
    // The registry promises no order of enumeration, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    // Still six names: writing "baudrate" added no seventh value and left the first spelling in
    // place.
    EXPECT_EQ(names,
              (std::vector<std::string>{"", "BaudRate", "CustomBaudRate", "Path", "Port", "Raw"}));
}

TEST_F(RegistryTest, TextValuesAreInTheAnsiCodePage) {
    const auto text = Ansi(L"Parit\u00E4t");
    if (!text)
        GTEST_SKIP() << "the ANSI code page has no a-umlaut";
    Key key;
    ASSERT_EQ(Key::Open(Root::CurrentUser, path_, Access::All, true, key), 0u);
    ASSERT_EQ(key.SetValue("Parity", os::reg::StringValue(*text)), 0u);
    // As a Windows program sees it through the wide functions.
    wchar_t wide[32] = {};
    // The size goes in as bytes, not characters.
    DWORD size = sizeof wide;
    // Widening path_ char by char is enough because it is plain ASCII.
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, std::wstring(path_.begin(), path_.end()).c_str(),
                             L"Parity", RRF_RT_REG_SZ, nullptr, wide, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(wide), L"Parit\u00E4t");
}

TEST_F(RegistryTest, ReadAccessRefusesWrites) {
    Key key;
    ASSERT_EQ(Key::Open(Root::CurrentUser, path_, Access::All, true, key), 0u);
    Key reader;
    ASSERT_EQ(Key::Open(Root::CurrentUser, path_, Access::Read, false, reader), 0u);
    EXPECT_EQ(reader.SetValue("Port", os::reg::StringValue("Com1")), 5u);
    Value v;
    // Error 2 shows that the refused write (5, ERROR_ACCESS_DENIED) left no value behind.
    EXPECT_EQ(reader.QueryValue("Port", v), 2u);
    // A Key that was never opened answers 6, ERROR_INVALID_HANDLE.
    Key closed;
    EXPECT_EQ(closed.SetValue("Port", os::reg::StringValue("Com1")), 6u);
}

TEST(SerialCommTest, IsReadOnlyEvenWhereTheRegistryWouldAllowWrites) {
    // Another case, a trailing backslash and a subkey must not get round the refusal.
    const char* paths[] = {"HARDWARE\\DEVICEMAP\\SERIALCOMM", "hardware\\devicemap\\serialcomm\\",
                           "HARDWARE\\DEVICEMAP\\SERIALCOMM\\Sub"};
    for (const char* path : paths) {
        Key key;
        EXPECT_EQ(Key::Open(Root::LocalMachine, path, Access::All, false, key), 5u) << path;
        // Read access is refused too when it comes with the create flag, since creating a key is a
        // write.
        EXPECT_EQ(Key::Open(Root::LocalMachine, path, Access::Read, true, key), 5u) << path;
    }
    Key key;
    const auto e = Key::Open(Root::LocalMachine, paths[0], Access::Read, false, key);
    // Windows may have no such key when there are no serial ports, so its absence is no failure.
    if (e == 2u)
        GTEST_SKIP() << "no serial ports on this system";
    ASSERT_EQ(e, 0u);
    std::vector<std::pair<std::string, Value>> ports;
    ASSERT_EQ(key.EnumValues(ports), 0u);
    for (const auto& [device, v] : ports)
        EXPECT_EQ(v.Type, os::reg::kRegSz) << device;
}

// LANG as the test wants it; restored afterwards. Translations are reloaded both ways.
class LanguageTest : public ::testing::Test {
protected:
    // The text is copied because the pointer from getenv may not outlive the next change of the
    // environment. An empty saved_ means LANG was not set.
    LanguageTest() {
        if (const char* lang = std::getenv("LANG"))
            saved_ = lang;
    }
    ~LanguageTest() override {
        SetLang(saved_ ? saved_->c_str() : nullptr);
        os::InitTranslations(""); // the other suites expect the built-in texts
    }
    // _putenv_s with an empty text removes the variable, which is how a null Value unsets LANG.
    static void SetLang(const char* Value) { ::_putenv_s("LANG", Value ? Value : ""); }

    std::optional<std::string> saved_;
};

TEST_F(LanguageTest, LangUpToItsCodesetElseTheUsersLocale) {
    // The codeset after the dot and the modifier after the @ are cut off. A LANG with path
    // separators gives no language at all, not the user's locale: the language names a folder
    // below the catalogue folder, so it must not lead elsewhere.
    const struct {
        const char* Lang;
        std::string Expected;
    } cases[] = {{"de_DE.UTF-8", "de_DE"},
                 {"fr", "fr"},
                 {"de_AT@euro", "de_AT"},
                 {"..\\..\\x", ""},
                 {"a/b", ""}};
    for (const auto& c : cases) {
        SetLang(c.Lang);
        EXPECT_EQ(os::ChooseLanguage(), c.Expected) << c.Lang;
    }

    SetLang(nullptr);
    wchar_t name[LOCALE_NAME_MAX_LENGTH];
    ASSERT_GT(::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH), 0);
    const std::string lang = os::ChooseLanguage();
    ASSERT_GE(lang.size(), 2u) << "locale " << fs::path(name).string();
    // Windows writes its locale names with a hyphen, as in de-DE, while the catalogue folders use
    // the de_DE form.
    EXPECT_EQ(lang.find('-'), std::string::npos) << lang;
    EXPECT_EQ(fs::path(name).string().substr(0, 2), lang.substr(0, 2));
}

TEST_F(LanguageTest, CataloguesBesideTheProgramServeTheUsersLocale) {
    wchar_t exe[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    // LocaleDir returns UTF-8. Seen as char8_t, the path is decoded as such, where plain char
    // would be read in the ANSI code page.
    EXPECT_EQ(fs::path(reinterpret_cast<const char8_t*>(os::LocaleDir().c_str())),
              fs::path(exe).parent_path() / "locale");

    SetLang(nullptr);
    if (os::ChooseLanguage().substr(0, 2) != "de")
        GTEST_SKIP() << "the user's locale is not German (run under Wine with LANG=de_DE.UTF-8)";
    os::InitTranslations();
    // In a code page without the umlaut the translation cannot be used, and the text asked for
    // comes back.
    EXPECT_EQ(os::Translate("cport", "Parity"), Ansi(L"Parit\u00E4t").value_or("Parity"));
    EXPECT_EQ(os::Translate("cport", "no such text"), "no such text");
}

// Creates File and its folders through the wide functions only (mingw's std::filesystem
// cannot create folders whose names go beyond ASCII).
bool WriteWide(const fs::path& File, const std::string& Data) {
    fs::path dir;
    for (const auto& part : File.parent_path()) {
        dir /= part;
        if (dir.has_relative_path())
            ::CreateDirectoryW(dir.c_str(), nullptr);
    }
    // CREATE_ALWAYS empties an existing file, so a caller can write one catalogue over another.
    const HANDLE h = ::CreateFileW(File.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD n = 0;
    const bool ok = ::WriteFile(h, Data.data(), static_cast<DWORD>(Data.size()), &n, nullptr) &&
                    n == Data.size();
    ::CloseHandle(h);
    return ok;
}

// A catalogue of one entry, as msgfmt would write it (little endian, no hash table).
std::string MoFile(std::string_view Charset, std::string_view Id, std::string_view Text) {
    const std::string header = "Content-Type: text/plain; charset=" + std::string(Charset) + "\n";
    // The entry with the empty id carries the header, which names the charset. It comes first
    // because the ids of a catalogue must be sorted.
    const std::string ids[2] = {"", std::string(Id)};
    const std::string strs[2] = {header, std::string(Text)};
    std::string out;
    auto word = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
    };
    const std::uint32_t count = 2;
    // The header is seven words of 4 bytes, hence 28. Each table entry takes 8 bytes, so with two
    // entries the translations start at 44 and the strings at 60.
    const std::uint32_t originals = 28, translations = originals + 8 * count;
    std::uint32_t at = translations + 8 * count;
    word(0x950412de);
    word(0);
    word(count);
    word(originals);
    word(translations);
    word(0);
    word(0);
    std::string strings;
    // Each entry is a length without the closing zero, then the offset. For the id "Parity" the
    // originals are 0 bytes at 60 and 6 bytes at 61, and the header text follows at 68. The
    // offsets hold because the strings are appended only after both tables.
    for (const auto* table : {ids, strs}) {
        for (std::uint32_t i = 0; i < count; ++i) {
            word(static_cast<std::uint32_t>(table[i].size()));
            word(at);
            at += static_cast<std::uint32_t>(table[i].size() + 1);
            strings += table[i];
            strings.push_back('\0');
        }
    }
    return out + strings;
}

TEST_F(LanguageTest, TranslationsConvertExactlyToTheAnsiCodePageOrAreNotUsed) {
    // A folder name beyond ASCII: paths must reach the system as wide strings. Beside the
    // program, since a fresh Wine prefix has no temporary folder yet.
    wchar_t exe[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    const fs::path dir = fs::path(exe).parent_path() /
                         (L"tolvane \u00FC\u03A9 " + std::to_wstring(::GetCurrentProcessId()));
    const fs::path mo = dir / "de" / "LC_MESSAGES" / "cport.mo";
    const std::u8string dirText = dir.u8string();

    // An empty Wide marks a catalogue that must not be used.
    const struct {
        const char* Charset;
        std::string Text;
        std::wstring Wide; // what Text reads as
    } cases[] = {
        {"UTF-8", "Parit\xC3\xA4t", L"Parit\u00E4t"},
        {"ISO-8859-1", "Parit\xE4t", L"Parit\u00E4t"},
        {"CP1252", "\x80 5", L"\u20AC 5"},
        {"UTF-8", "\xCE\xA9hm", L"\u03A9hm"},
        {"UTF-8", "broken \xC3", L""}, // not UTF-8: never used
        {"x-unknown", "Parity", L""},  // no such charset: never used
    };
    SetLang("de_DE.UTF-8");
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteWide(mo, MoFile(c.Charset, "Parity", c.Text))) << mo.string();
        os::InitTranslations(std::string(dirText.begin(), dirText.end()));
        // With code page 1252, for instance, the Omega has no exact counterpart, so "Parity" is
        // expected rather than an approximation.
        const auto expected = c.Wide.empty() ? std::nullopt : Ansi(c.Wide);
        EXPECT_EQ(os::Translate("cport", "Parity"), expected.value_or("Parity")) << c.Charset;
    }
    ::DeleteFileW(mo.c_str());
    // From the innermost folder outwards, since RemoveDirectoryW takes only empty ones. The loop
    // stops before the program's own folder.
    for (fs::path d = mo.parent_path(); d != dir.parent_path(); d = d.parent_path())
        ::RemoveDirectoryW(d.c_str());
}

} // namespace
