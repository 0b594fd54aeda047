#include "support/locale.h"

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace support {

namespace {

namespace fs = std::filesystem;

// The folder every locale of this process is generated into, removed when it exits.
class LocaleFolder {
public:
    LocaleFolder() {
        std::string path = (fs::temp_directory_path() / "tolvane-locales-XXXXXX").string();
        if (::mkdtemp(path.data()))
            path_ = path;
    }
    ~LocaleFolder() {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    const std::string& Path() const noexcept { return path_; }

private:
    std::string path_;
};

const std::string& Folder() {
    static const LocaleFolder folder;
    return folder.Path();
}

// Empty when Name is there (or built in), else what went wrong.
std::string Generate(const std::string& Name) {
    if (Name == "C" || Name == "POSIX" || Name.starts_with("C."))
        return {};
    const std::size_t dot = Name.find('.');
    if (dot == std::string::npos)
        return "no character set in " + Name;
    if (Folder().empty())
        return "no folder for the locales";
    const fs::path target = fs::path(Folder()) / Name;
    if (fs::exists(target))
        return {};
    // localedef exits with 1 for warnings (a character set missing some characters of the
    // source) yet writes the locale; the locale's presence is what counts.
    const std::string command = "localedef -i '" + Name.substr(0, dot) + "' -f '" +
                                Name.substr(dot + 1) + "' '" + target.string() +
                                "' >/dev/null 2>&1";
    const int rc = std::system(command.c_str());
    if (!fs::exists(target))
        return "localedef could not make " + Name + " (exit " + std::to_string(rc) +
               "; the locales package holds its sources)";
    return {};
}

} // namespace

ScopedLocale::ScopedLocale(const std::string& Name) {
    locale_ = std::setlocale(LC_ALL, nullptr);
    error_ = Generate(Name);
    for (const char* variable : {"LOCPATH", "LANG", "LC_ALL"}) {
        const char* value = std::getenv(variable);
        saved_.emplace_back(variable, value ? std::optional<std::string>(value) : std::nullopt);
    }
    if (!error_.empty())
        return;
    ::setenv("LOCPATH", Folder().c_str(), 1);
    ::setenv("LANG", Name.c_str(), 1);
    ::setenv("LC_ALL", Name.c_str(), 1);
    if (!std::setlocale(LC_ALL, ""))
        error_ = "setlocale refused " + Name;
}

ScopedLocale::~ScopedLocale() {
    for (const auto& [variable, value] : saved_) {
        if (value)
            ::setenv(variable.c_str(), value->c_str(), 1);
        else
            ::unsetenv(variable.c_str());
    }
    std::setlocale(LC_ALL, locale_.c_str());
}

} // namespace support
