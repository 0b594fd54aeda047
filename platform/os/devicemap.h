// The device map: COM port names to device nodes, through dosdevices/comN links in the prefix
// (the Wine convention), falling back to /dev/ttyS<N-1> for a COM name without a link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/os/winerror.h"

namespace os {

// Resolves a port name ("COM3", "com3", "\\.\COM3"; compared case-insensitively) to the
// device node to open. Returns kErrorFileNotFound (2) for any other name, a missing link
// target, a ttyS node without a UART behind it, or a target that is not a terminal device
// (regular file, directory). Never opens the target for writing. On Linux a link whose
// target is a network port's URL (rfc2217://HOST:PORT, socket://HOST:PORT), or such a URL
// as the name itself, resolves to that URL; a URL of any other form is 2. Nothing is
// connected to resolve it.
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

} // namespace os
