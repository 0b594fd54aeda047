#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/os/prefix.h"

namespace os {

std::filesystem::path PrefixDir() {
    // XDG says a relative XDG_DATA_HOME is invalid and must be ignored.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / "tolvane";
    const char* home = std::getenv("HOME");
    std::filesystem::path base;
    if (home && home[0] == '/') {
        base = home;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        base = pw->pw_dir;
    } else {
        base = "/";
    }
    return base / ".local" / "share" / "tolvane";
}

} // namespace os
