// Choosing the catalogue language from the environment, and finding the catalogues from
// the executable's folder.
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "platform/os/catalog.h"

namespace os {

namespace {

bool NamesUtf8(std::string_view Locale) {
    std::string lower;
    for (char c : Locale)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

} // namespace

void InitLocale() {
    if (std::setlocale(LC_ALL, "") != nullptr)
        return;
    // The variable that decides the character set, as setlocale would read it.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            if (NamesUtf8(value))
                std::setlocale(LC_ALL, "C.UTF-8");
            return;
        }
    }
}

std::string ChooseLanguage() {
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return LanguageOf(value);
    }
    return {};
}

std::string LocaleDir() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty())
        return {};
    return LocaleDirOf(exe.parent_path().string());
}

} // namespace os
