// Choosing the catalogue language from the environment, and finding the catalogues from
// the executable's folder.
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "platform/os/locale/catalog.h"

namespace os {

// Where the locale named cannot be set (not installed, or named without a character set that
// is), its character set is unknown: UTF-8 then, in which every translated text has a form.
void InitLocale() {
    if (std::setlocale(LC_ALL, "") == nullptr)
        std::setlocale(LC_ALL, "C.UTF-8");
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
