// The local clock and the device's permissions, as glibc gives them.
#include <grp.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "ctl/output.h"
#include "platform/os/winerror.h"

namespace ctl {

std::string LocalTimestamp(std::chrono::system_clock::time_point Point) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(Point.time_since_epoch()).count();
    // Division truncates towards zero, so a time before 1970 is moved down a second to keep the
    // milliseconds from going negative: -1 ms becomes second -1 and 999 ms.
    const time_t seconds = static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    const int millis = static_cast<int>(((ms % 1000) + 1000) % 1000);
    tm local{};
    ::localtime_r(&seconds, &local);
    // tm_gmtoff is in seconds: two hours east, 7200, gives 120.
    const long offset = local.tm_gmtoff / 60; // minutes east of UTC
    return FormatTimestamp(local, millis, offset);
}

std::string PermissionHint(const std::string& Device) {
    struct stat st {};
    // Only an absolute path that stat finds can get a hint; a URL or a bare port name gets the
    // empty string.
    if (Device.empty() || Device.front() != '/' || ::stat(Device.c_str(), &st) != 0)
        return {};
    // The kernel's own answer for this user; a port held by another program passes here.
    if (::access(Device.c_str(), R_OK | W_OK) == 0 || errno != EACCES)
        return {};
    const group* g = ::getgrgid(st.st_gid);
    // A group id without an entry in the group database yields null; the number then stands for
    // the name.
    const std::string name = g ? g->gr_name : std::to_string(st.st_gid);
    return Device + " belongs to the group " + name + ", which may open it: sudo adduser $USER " +
           name + ", then log in again";
}

// Codes without words of their own give an empty string, on which main prints the port's error
// text alone.
std::string ErrorInWords(std::uint32_t E) {
    switch (E) {
    case os::kErrorFileNotFound:
    case os::kErrorPathNotFound:
        return "there is no such port: no device or network port is behind that name "
               "(tolvanectl ports lists those present)";
    case os::kErrorAccessDenied:
        return "another program holds the port (one program at a time may have it open)";
    case os::kErrorIoDevice:
    case os::kErrorDeviceNotConnected:
        return "the device has gone: it was unplugged, or the line to it was lost";
    default:
        return {};
    }
}

} // namespace ctl
