// The device map on Windows is the system's own: a port name is opened as "\\.\" + name, and
// the ports present are those the drivers list under HARDWARE\DEVICEMAP\SERIALCOMM.
#include "platform/os/windows_win32.h"

#include "platform/os/ascii.h"
#include "platform/os/devicemap.h"
#include "platform/os/registry.h"

namespace os {

WinError ResolvePort(std::string_view PortName, std::string& DevicePath) {
    constexpr std::string_view kPrefix = "\\\\.\\";
    if (PortName.substr(0, kPrefix.size()) == kPrefix)
        PortName.remove_prefix(kPrefix.size());
    if (PortName.empty() || PortName.find_first_of("\\/:") != std::string_view::npos)
        return kErrorFileNotFound;
    const std::string name(PortName);
    char target[MAX_PATH];
    // Every name the system can open this way is a DOS device name.
    if (::QueryDosDeviceA(name.c_str(), target, MAX_PATH) == 0)
        return kErrorFileNotFound;
    DevicePath = std::string(kPrefix) + name;
    return kErrorSuccess;
}

void AddDevicePathPort(std::string_view) {}

std::vector<PresentPort> PresentPorts() {
    std::vector<PresentPort> ports;
    reg::Key key;
    if (reg::Key::Open(reg::Root::LocalMachine, "HARDWARE\\DEVICEMAP\\SERIALCOMM",
                       reg::Access::Read, false, key) != kErrorSuccess)
        return ports;
    std::vector<std::pair<std::string, reg::Value>> values;
    if (key.EnumValues(values) != kErrorSuccess)
        return ports;
    for (const auto& [device, value] : values) {
        if (value.Type != reg::kRegSz || value.Data.empty())
            continue;
        std::string name(value.Data.begin(), value.Data.end());
        name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
        if (!name.empty())
            ports.push_back({name, "\\\\.\\" + name});
    }
    return ports;
}

} // namespace os

namespace os {

std::optional<unsigned> ComPortNumber(std::string_view Name) {
    constexpr std::string_view kPrefix = "\\\\.\\";
    if (Name.substr(0, kPrefix.size()) == kPrefix)
        Name.remove_prefix(kPrefix.size());
    if (Name.size() < 4 || !StartsWithNoCase(Name, "com") || Name[3] == '0')
        return std::nullopt;
    unsigned n = 0;
    for (char c : Name.substr(3)) {
        if (c < '0' || c > '9' || n > 256)
            return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n == 0 || n > 256)
        return std::nullopt;
    return n;
}

// The system's own device map: nothing here decides what a port is or links names.
bool IsPortDevice(const std::string&, const DeviceRoots&) {
    return false;
}
std::vector<SerialCandidate> SerialCandidates(const DeviceRoots&) {
    return {};
}
void DeviceDescription(unsigned long long, const DeviceRoots&, SerialCandidate&) {}
bool IsPortTarget(const std::string&) {
    return false;
}
bool ComNamesAreLinks() noexcept {
    return false;
}
WinError LinkComPort(unsigned, const std::string&, bool) {
    return kErrorNotSupported;
}
WinError UnlinkComPort(unsigned) {
    return kErrorNotSupported;
}

} // namespace os
