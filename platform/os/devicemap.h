// The device map: COM port names to device nodes, through dosdevices/comN links in the prefix
// (the Wine convention), falling back to /dev/ttyS<N-1> for a COM name without a link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/winerror.h"

namespace os {

// Resolves a port name ("COM3", "com3", "\\.\COM3"; compared case-insensitively) to the
// device node to open. Returns kErrorFileNotFound for any other name, a missing link
// target, a ttyS node without a UART behind it, or a target that is not a terminal device
// (regular file, directory). Never opens the target for writing. On Linux a link whose
// target is a network port's URL (rfc2217://HOST:PORT, socket://HOST:PORT), or such a URL
// as the name itself, resolves to that URL; a URL of any other form is kErrorFileNotFound.
// Nothing is connected to resolve it.
WinError ResolvePort(std::string_view PortName, std::string& DevicePath);

// From now on this process may also name the device at the absolute Path as a port, by
// that path (tolvanectl --port /dev/serial/by-id/...): for a device no COM name is linked
// to. Kept in the process only; the window names ports by COM name alone. Nothing on
// Windows, where a port is a DOS device name.
void AddDevicePathPort(std::string_view Path);

struct PresentPort {
    std::string Name;       // "COM3", upper case
    std::string DevicePath; // "/dev/pts/4", or "rfc2217://rig-pi:2217"
};

// The COM names that resolve to a present terminal device or a network port (not probed),
// in no particular order.
std::vector<PresentPort> PresentPorts();

// N of a COM name "COMN" (any letter case, "\\.\" before it allowed), N from 1 to 256;
// none for any other name.
std::optional<unsigned> ComPortNumber(std::string_view Name);

// Where the device nodes and the kernel's view of them live; elsewhere in tests, which build
// a tree of their own.
struct DeviceRoots {
    std::filesystem::path Dev = "/dev";
    std::filesystem::path Sys = "/sys";
};

// Whether the node at Path (links followed) is a serial port this program opens: a
// character device of the tty class (sysfs says so), or a pty's slave; not the controlling
// terminal, the console or the pty multiplexer, and not a serial-core port without a UART.
// Decided without opening anything. Always false on Windows.
bool IsPortDevice(const std::string& Path, const DeviceRoots& Roots = {});

// A serial device of the machine, found without opening it.
struct SerialCandidate {
    std::string Path; // the stable name under Dev/serial/by-id when there is one, else Node
    std::string Node; // Dev/ttyUSB0
    std::string Maker, Product, Serial; // the USB adapter's, from sysfs; empty when unknown
    unsigned long long Number = 0;      // the device number (st_rdev)
};

// The adapters and UARTs a COM name could map to: the names under Dev/serial/by-id, the
// ttyUSB* and ttyACM* nodes, and the ttyS* nodes with a UART behind them, each device once
// (by its by-id name when it has one), in name order. Empty on Windows.
std::vector<SerialCandidate> SerialCandidates(const DeviceRoots& Roots = {});

// The USB adapter's maker, product and serial number of the device with number Number,
// from sysfs; empty texts when unknown.
void DeviceDescription(unsigned long long Number, const DeviceRoots& Roots, SerialCandidate& Out);

// Whether Target may be linked to a COM name: a port device (IsPortDevice) by its absolute
// path, or a network port's well-formed URL.
bool IsPortTarget(const std::string& Target);

// Whether COM names are links this program makes (Linux); on Windows the system names its
// ports.
bool ComNamesAreLinks() noexcept;

// Makes the device map's link for COM N point to Target (as given, not resolved), replacing
// an existing link only when Replace is set: kErrorAlreadyExists when one exists,
// kErrorAccessDenied when the folder cannot be written. The link appears whole or not at
// all. kErrorNotSupported on Windows.
WinError LinkComPort(unsigned N, const std::string& Target, bool Replace);

// Removes the device map's link for COM N: kErrorFileNotFound when there is none.
// kErrorNotSupported on Windows.
WinError UnlinkComPort(unsigned N);

} // namespace os
