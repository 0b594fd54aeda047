// The output mask last sent to each port, remembered across runs and shared by the window
// and tolvanectl: the card cannot be asked which relays are on. Kept per port name under
// HKEY_CURRENT_USER\Software\Tolvane\OutputMask (on Linux the prefix's user.reg, replaced
// atomically under its lock, so two programs recording at once lose nothing), never beside
// the stored settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cport {

// The name a port's state is kept under: "COM3" for a COM name in any letter case or form
// ("com3", "\\.\COM3"), any other name (a device path, a URL) as it is.
std::string PortStateName(std::string_view Port);

// The mask remembered for Port, none when nothing is. Returns false (Mask untouched) when
// the record cannot be read; Error then holds the Windows error number.
bool RememberedMask(std::string_view Port, std::optional<std::uint8_t>& Mask, std::uint32_t& Error);

// Remembers Mask as sent to Port. Returns false when it could not be recorded; never
// throws, so a sender can call it right after the frame and go on.
bool RememberMask(std::string_view Port, std::uint8_t Mask) noexcept;

} // namespace cport
