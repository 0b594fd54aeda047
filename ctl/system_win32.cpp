// The local clock as the C runtime of Windows gives it.
#include <time.h>

#include <cstdio>

#include "ctl/output.h"

namespace ctl {

std::string LocalTimestamp(std::chrono::system_clock::time_point Point) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(Point.time_since_epoch()).count();
    const __time64_t seconds = static_cast<__time64_t>(ms / 1000);
    const int millis = static_cast<int>(ms % 1000);
    tm local{};
    _localtime64_s(&local, &seconds);
    // The offset is how far the local fields run ahead of UTC's.
    tm copy = local;
    const long offset = static_cast<long>((_mkgmtime64(&copy) - seconds) / 60);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, millis, offset < 0 ? '-' : '+',
                  static_cast<int>((offset < 0 ? -offset : offset) / 60 % 100),
                  static_cast<int>((offset < 0 ? -offset : offset) % 60));
    return text;
}

// Access to a COM port is the system's business; the port's own error says enough.
std::string PermissionHint(const std::string&) {
    return {};
}

} // namespace ctl
