// Choosing the catalogue language on Windows: LANG when set, else the user's locale; the
// catalogues lie beside the executable, as the zip has them.
#include "platform/os/windows_win32.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "platform/os/locale/catalog.h"

namespace os {

// The ANSI code page is the system's; the C run-time only needs to follow it.
void InitLocale() {
    std::setlocale(LC_ALL, "");
}

std::string ChooseLanguage() {
    if (const char* value = std::getenv("LANG"); value != nullptr && *value != '\0')
        return LanguageOf(value);
    // "de-DE" is the catalogue folder de_DE; a script part ("sr-Latn-RS") stays in it.
    wchar_t name[LOCALE_NAME_MAX_LENGTH];
    if (::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0)
        return {};
    std::string lang;
    for (const wchar_t* p = name; *p != L'\0'; ++p) {
        if (*p > 0x7F)
            return {};
        lang += *p == L'-' ? '_' : static_cast<char>(*p);
    }
    return LanguageOf(lang);
}

std::string LocaleDir() {
    // The path may be longer than MAX_PATH; grow until it fits.
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0)
            return {};
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    const std::u8string dir = std::filesystem::path(exe).parent_path().u8string();
    return LocaleDirOf(std::string(dir.begin(), dir.end()));
}

} // namespace os
