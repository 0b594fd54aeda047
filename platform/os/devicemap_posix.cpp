#include <dirent.h>
#include <linux/serial.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "platform/os/ascii.h"
#include "platform/os/devicemap.h"
#include "platform/os/neturl.h"
#include "platform/os/prefix.h"

namespace os {

namespace {

constexpr unsigned kMaxComNumber = 256;

// The number N of a name "COMN" (any letter case), N from 1 without leading zeros.
std::optional<unsigned> ComNumber(std::string_view Name) {
    if (Name.size() < 4 || !StartsWithNoCase(Name, "com") || Name[3] == '0')
        return std::nullopt;
    unsigned n = 0;
    const char* first = Name.data() + 3;
    const char* last = Name.data() + Name.size();
    auto [end, ec] = std::from_chars(first, last, n);
    if (ec != std::errc() || end != last || n == 0 || n > kMaxComNumber)
        return std::nullopt;
    return n;
}

std::string_view StripDevicePrefix(std::string_view Name) {
    constexpr std::string_view kPrefix = "\\\\.\\";
    if (Name.substr(0, kPrefix.size()) == kPrefix)
        Name.remove_prefix(kPrefix.size());
    return Name;
}

bool IsCharDevice(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// A ttyS node exists for every possible UART; Windows lists only ports with hardware, so a
// node whose driver reports no UART is missing. Decided from what the kernel exposes in
// sysfs for the node's device number, never by opening it: opening a real UART raises DTR
// and RTS, and the close drops them again, which resets many boards wired to the port. A
// port the user may not open, or that another process holds, is still present; opening it
// then fails with "access denied", as it should. Without sysfs (or without the entry) the
// port is missing.
bool HasUart(const std::string& Path) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    // The serial core's "type" attribute: the UART kind, 0 (PORT_UNKNOWN) when none answered.
    const std::string attribute = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                                  std::to_string(minor(st.st_rdev)) + "/type";
    std::ifstream in(attribute);
    int type = PORT_UNKNOWN;
    return in >> type && type != PORT_UNKNOWN;
}

// The dosdevices entry for COM N; links are normally lower case, but any case is accepted.
std::optional<std::string> FindLink(unsigned N) {
    const std::filesystem::path dir = PrefixDir() / "dosdevices";
    const std::string wanted = "com" + std::to_string(N);
    struct stat st {};
    const std::string exact = (dir / wanted).string();
    if (::lstat(exact.c_str(), &st) == 0)
        return exact;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* e = ::readdir(d)) {
        if (auto n = ComNumber(e->d_name); n && *n == N) {
            found = (dir / e->d_name).string();
            break;
        }
    }
    ::closedir(d);
    return found;
}

// A URL names a network serial port; one with another scheme, or malformed, names nothing.
// Nothing is connected here: a network port counts as present.
WinError ResolveUrl(std::string_view Url, std::string& DevicePath) {
    if (!ParseNetUrl(Url))
        return kErrorFileNotFound;
    DevicePath = std::string(Url);
    return kErrorSuccess;
}

WinError ResolveNumber(unsigned N, std::string& DevicePath) {
    if (auto link = FindLink(N)) {
        std::error_code linkError;
        const std::string linked = std::filesystem::read_symlink(*link, linkError).string();
        if (!linkError && LooksLikeUrl(linked))
            return ResolveUrl(linked, DevicePath);
        // stat follows the link: a dangling link, a regular file or a directory is missing.
        if (!IsCharDevice(*link))
            return kErrorFileNotFound;
        std::error_code ec;
        auto target = std::filesystem::canonical(*link, ec);
        DevicePath = ec ? *link : target.string();
        return kErrorSuccess;
    }
    const std::string node = "/dev/ttyS" + std::to_string(N - 1);
    if (!HasUart(node))
        return kErrorFileNotFound;
    DevicePath = node;
    return kErrorSuccess;
}

// The device paths this process may name as ports (AddDevicePathPort).
struct DevicePathPorts {
    std::mutex Mutex;
    std::vector<std::string> Paths;
};

DevicePathPorts& PathPorts() {
    static DevicePathPorts ports;
    return ports;
}

bool IsDevicePathPort(std::string_view Name) {
    auto& ports = PathPorts();
    std::lock_guard lock(ports.Mutex);
    return std::find(ports.Paths.begin(), ports.Paths.end(), Name) != ports.Paths.end();
}

} // namespace

WinError ResolvePort(std::string_view PortName, std::string& DevicePath) {
    const std::string_view name = StripDevicePrefix(PortName);
    if (LooksLikeUrl(name))
        return ResolveUrl(name, DevicePath);
    if (IsDevicePathPort(name)) {
        // The same test as for a link's target.
        const std::string path(name);
        if (!IsCharDevice(path))
            return kErrorFileNotFound;
        DevicePath = path;
        return kErrorSuccess;
    }
    const auto n = ComNumber(name);
    if (!n)
        return kErrorFileNotFound;
    return ResolveNumber(*n, DevicePath);
}

void AddDevicePathPort(std::string_view Path) {
    if (Path.empty() || Path.front() != '/')
        return;
    auto& ports = PathPorts();
    std::lock_guard lock(ports.Mutex);
    ports.Paths.emplace_back(Path);
}

std::vector<PresentPort> PresentPorts() {
    std::vector<PresentPort> ports;
    for (unsigned n = 1; n <= kMaxComNumber; ++n) {
        std::string path;
        if (ResolveNumber(n, path) == kErrorSuccess)
            ports.push_back({"COM" + std::to_string(n), path});
    }
    return ports;
}

} // namespace os
