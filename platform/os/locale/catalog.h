// Message catalogues: GNU .mo files at <catalogue folder>/<lang>/LC_MESSAGES/<domain>.mo,
// the language chosen once at start-up. Catalogues are untrusted input: a malformed file is
// ignored, and a translation is never used as a format string.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// One parsed .mo file (either byte order), bounds-checked.
class MoCatalog {
public:
    // Nothing when Data is not a well-formed catalogue.
    static std::optional<MoCatalog> Parse(std::span<const std::uint8_t> Data);
    // The translation of MsgId, or nothing.
    const std::string* Lookup(std::string_view MsgId) const;
    // The charset declared in the header entry ("UTF-8" when none).
    const std::string& Charset() const { return charset_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_; // sorted by msgid
    std::string charset_ = "UTF-8";
};

// Sets the program's locale from the environment (its character set is the ANSI code page).
// When the named locale cannot be set (not installed), the C locale with UTF-8, so that
// translated and received text still convert.
void InitLocale();

// The language as the catalogue unit chooses it: LANG up to its first ".", else LC_ALL,
// else LC_MESSAGES (each up to its first "." too); empty when none is set.
std::string ChooseLanguage();
// The language part of a locale name ("de_DE.UTF-8@euro" gives "de_DE"): up to the first "."
// and any "@modifier". Empty when it holds anything but letters, digits, '_' and '-', since
// it becomes part of a path ("../../x" must not leave the locale folder).
std::string LanguageOf(std::string_view Locale);

// The catalogue folder of the program whose executable lies in ExeDir (UTF-8): "locale"
// beside it (the build folder, the Windows zip) when there is one, else the installed
// prefix's share/tolvane/locale, found relative to ExeDir so that a moved install still
// finds it.
std::string LocaleDirOf(const std::string& ExeDir);
// LocaleDirOf the running executable's folder (/proc/self/exe, the module's file name).
std::string LocaleDir();

// Chooses the language and loads the catalogues of the domains "default" and "cport" from
// Dir (LocaleDir() by default): locale/<lang>/LC_MESSAGES/<domain>.mo, else the two-letter
// language. Safe to call again (tests).
void InitTranslations(const std::string& Dir = LocaleDir());

// The translation of MsgId in Domain, converted to the locale's character set, or MsgId
// itself.
std::string Translate(std::string_view Domain, std::string_view MsgId);
// Resource strings: "default", then "cport".
std::string LoadResString(std::string_view MsgId);

} // namespace os
