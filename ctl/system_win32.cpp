// The local clock as the C runtime of Windows gives it.
#include <time.h>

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
    return FormatTimestamp(local, millis, offset);
}

// Access to a COM port is the system's business; the port's own error says enough.
std::string PermissionHint(const std::string&) {
    return {};
}

std::string ErrorInWords(std::uint32_t) {
    return {};
}

} // namespace ctl
