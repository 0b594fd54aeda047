#include <dirent.h>
#include <linux/serial.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "platform/os/ascii.h"
#include "platform/os/devicemap.h"
#include "platform/os/prefix.h"
#include "platform/os/serial/net/neturl.h"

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

// The kernel's entry for a character device number: Sys/dev/char/MAJOR:MINOR.
std::filesystem::path SysEntry(dev_t Number, const DeviceRoots& Roots) {
    return Roots.Sys / "dev" / "char" /
           (std::to_string(major(Number)) + ":" + std::to_string(minor(Number)));
}

// The first line of a sysfs attribute; empty when there is none.
std::string Attribute(const std::filesystem::path& Path) {
    std::ifstream in(Path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

constexpr long kDevptsMagic = 0x1cd1;
constexpr unsigned kTtyAuxMajor = 5;     // /dev/tty, /dev/console, /dev/ptmx
constexpr unsigned kPtySlaveFirst = 136; // the Unix98 pty slaves' majors
constexpr unsigned kPtySlaveLast = 143;

// A ttyS node exists for every possible UART; Windows lists only ports with hardware, so a
// node whose driver reports no UART is missing. Decided from what the kernel exposes in
// sysfs for the node's device number, never by opening it: opening a real UART raises DTR
// and RTS, and the close drops them again, which resets many boards wired to the port. A
// port the user may not open, or that another process holds, is still present; opening it
// then fails with "access denied", as it should. Without sysfs (or without the entry) the
// port is missing.
bool HasUart(const std::string& Path, const DeviceRoots& Roots = {}) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    // The serial core's "type" attribute: the UART kind, 0 (PORT_UNKNOWN) when none answered.
    std::ifstream in(SysEntry(st.st_rdev, Roots) / "type");
    int type = PORT_UNKNOWN;
    return in >> type && type != PORT_UNKNOWN;
}

std::filesystem::path DosDevicesDir() {
    return PrefixDir() / "dosdevices";
}

// The dosdevices entry for COM N; links are normally lower case, but any case is accepted.
std::optional<std::string> FindLink(unsigned N) {
    const std::filesystem::path dir = DosDevicesDir();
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

// Every dosdevices entry of a COM name by its number, from one reading of the folder (which
// may hold any number of other files): the lower-case name where a number has several.
std::map<unsigned, std::string> ListLinks() {
    std::map<unsigned, std::string> links;
    const std::filesystem::path dir = DosDevicesDir();
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return links;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (const auto n = ComNumber(name)) {
            auto [at, added] = links.try_emplace(*n, (dir / name).string());
            if (!added && name == "com" + std::to_string(*n))
                at->second = (dir / name).string();
        }
    }
    ::closedir(d);
    return links;
}

// A URL names a network serial port; one with another scheme, or malformed, names nothing.
// Nothing is connected here: a network port counts as present.
WinError ResolveUrl(std::string_view Url, std::string& DevicePath) {
    if (!ParseNetUrl(Url))
        return kErrorFileNotFound;
    DevicePath = std::string(Url);
    return kErrorSuccess;
}

// COM N with its dosdevices entry Link (none when it has no entry).
WinError ResolveLink(unsigned N, const std::optional<std::string>& Link, std::string& DevicePath) {
    if (Link) {
        const std::string& link = *Link;
        std::error_code linkError;
        const std::string linked = std::filesystem::read_symlink(link, linkError).string();
        if (!linkError && LooksLikeUrl(linked))
            return ResolveUrl(linked, DevicePath);
        // stat follows the link: a dangling link, a regular file, a directory or a device
        // that is no serial port is missing.
        if (!IsPortDevice(link))
            return kErrorFileNotFound;
        std::error_code ec;
        auto target = std::filesystem::canonical(link, ec);
        DevicePath = ec ? link : target.string();
        return kErrorSuccess;
    }
    const std::string node = "/dev/ttyS" + std::to_string(N - 1);
    if (!HasUart(node))
        return kErrorFileNotFound;
    DevicePath = node;
    return kErrorSuccess;
}

WinError ResolveNumber(unsigned N, std::string& DevicePath) {
    return ResolveLink(N, FindLink(N), DevicePath);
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
        if (!IsPortDevice(path))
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
    const std::map<unsigned, std::string> links = ListLinks();
    for (unsigned n = 1; n <= kMaxComNumber; ++n) {
        std::string path;
        const auto link = links.find(n);
        if (ResolveLink(n, link == links.end() ? std::nullopt : std::optional(link->second),
                        path) == kErrorSuccess)
            ports.push_back({"COM" + std::to_string(n), path});
    }
    return ports;
}

} // namespace os

namespace os {

std::optional<unsigned> ComPortNumber(std::string_view Name) {
    return ComNumber(StripDevicePrefix(Name));
}

bool IsPortDevice(const std::string& Path, const DeviceRoots& Roots) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned maj = major(st.st_rdev);
    // The controlling terminal, the console and the pty multiplexer are terminals too, but
    // opening them gives something else than the device named: never ports.
    if (maj == kTtyAuxMajor && minor(st.st_rdev) <= 2)
        return false;
    // A pty's slave has no sysfs entry; the simulated card and remote tools hand out ptys.
    struct statfs fs {};
    if ((maj >= kPtySlaveFirst && maj <= kPtySlaveLast) ||
        (::statfs(Path.c_str(), &fs) == 0 && fs.f_type == kDevptsMagic))
        return true;
    const std::filesystem::path entry = SysEntry(st.st_rdev, Roots);
    std::error_code ec;
    const auto subsystem = std::filesystem::read_symlink(entry / "subsystem", ec);
    if (ec || subsystem.filename() != "tty")
        return false;
    // A serial-core port says whether a UART answered; other terminals have no such word.
    std::ifstream in(entry / "type");
    int type = 0;
    if (in >> type)
        return type != PORT_UNKNOWN;
    return true;
}

void DeviceDescription(unsigned long long Number, const DeviceRoots& Roots, SerialCandidate& Out) {
    // The tty's device is the adapter's port or interface; the USB device holding the
    // maker's texts is the first folder above it that has an idVendor.
    std::error_code ec;
    std::filesystem::path dir =
        std::filesystem::canonical(SysEntry(static_cast<dev_t>(Number), Roots) / "device", ec);
    if (ec)
        return;
    const std::filesystem::path top = std::filesystem::weakly_canonical(Roots.Sys, ec);
    for (int depth = 0; depth < 8 && !dir.empty() && dir != top && dir != dir.root_path();
         ++depth, dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / "idVendor", ec)) {
            Out.Maker = Attribute(dir / "manufacturer");
            Out.Product = Attribute(dir / "product");
            Out.Serial = Attribute(dir / "serial");
            return;
        }
    }
}

std::vector<SerialCandidate> SerialCandidates(const DeviceRoots& Roots) {
    // By device number, so a node and its by-id name count once.
    std::map<unsigned long long, SerialCandidate> found;
    auto add = [&](const std::filesystem::path& Node, const std::filesystem::path& Shown) {
        struct stat st {};
        if (::stat(Node.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
            return;
        const std::string name = Node.filename().string();
        if (name.starts_with("ttyS") && !HasUart(Node.string(), Roots))
            return;
        if (!IsPortDevice(Node.string(), Roots))
            return;
        auto [it, added] = found.try_emplace(st.st_rdev);
        SerialCandidate& d = it->second;
        if (added) {
            d.Node = Node.string();
            d.Path = Shown.string();
            d.Number = st.st_rdev;
            DeviceDescription(d.Number, Roots, d);
        } else if (Shown != Node) {
            d.Path = Shown.string();
        }
    };
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Roots.Dev, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("ttyUSB") || name.starts_with("ttyACM") || name.starts_with("ttyS"))
            add(e.path(), e.path());
    }
    const std::filesystem::path byId = Roots.Dev / "serial" / "by-id";
    for (const auto& e : std::filesystem::directory_iterator(byId, ec)) {
        // The node the name stands for, within the same tree: ../../ttyUSB0.
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(e.path(), linkError);
        if (linkError)
            continue;
        add((byId / target).lexically_normal(), e.path());
    }
    std::vector<SerialCandidate> devices;
    for (auto& [number, device] : found)
        devices.push_back(std::move(device));
    std::sort(devices.begin(), devices.end(),
              [](const SerialCandidate& A, const SerialCandidate& B) { return A.Path < B.Path; });
    return devices;
}

bool IsPortTarget(const std::string& Target) {
    if (LooksLikeUrl(Target))
        return ParseNetUrl(Target).has_value();
    // A relative link would be read from the map's folder, not from where it was given.
    return !Target.empty() && Target.front() == '/' && IsPortDevice(Target);
}

bool ComNamesAreLinks() noexcept {
    return true;
}

WinError LinkComPort(unsigned N, const std::string& Target, bool Replace) {
    const std::filesystem::path dir = DosDevicesDir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return FromErrno(ec.value());
    const std::string link = (dir / ("com" + std::to_string(N))).string();
    if (!Replace) {
        if (FindLink(N))
            return kErrorAlreadyExists;
        // Made on the entry's own name, so that of two made at once one finds the other's
        // there (EEXIST) rather than renaming over it.
        if (::symlink(Target.c_str(), link.c_str()) != 0)
            return errno == EEXIST ? kErrorAlreadyExists : FromErrno(errno);
        return kErrorSuccess;
    }
    // A link under a name of its own first, renamed over the entry: never half a link, and
    // an existing one is replaced in one step.
    const std::string temporary =
        (dir / (".com" + std::to_string(N) + "." + std::to_string(::getpid()))).string();
    ::unlink(temporary.c_str());
    if (::symlink(Target.c_str(), temporary.c_str()) != 0)
        return FromErrno(errno);
    if (auto existing = FindLink(N); existing && *existing != link)
        ::unlink(existing->c_str()); // the same name in another letter case
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        const int e = errno;
        ::unlink(temporary.c_str());
        return FromErrno(e);
    }
    return kErrorSuccess;
}

WinError UnlinkComPort(unsigned N) {
    const auto existing = FindLink(N);
    if (!existing)
        return kErrorFileNotFound;
    struct stat st {};
    // The map holds links; anything else there is not ours to remove.
    if (::lstat(existing->c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return kErrorAccessDenied;
    if (::unlink(existing->c_str()) != 0)
        return FromErrno(errno);
    return kErrorSuccess;
}

} // namespace os
