// What the window and tolvanectl share about the card and its port: the command frames, the
// text rule, the port's start-up settings and where the settings are stored.
#pragma once

#include <cstdint>

#include "platform/cport/comport.h"
#include "platform/vcl/sysutils.h"

namespace card {

inline constexpr const char* kRegistryKey = "HKEY_LOCAL_MACHINE\\Software\\Quarn";

inline constexpr int kRelayCount = 4;
inline constexpr std::uint8_t kAllOffMask = 0x00;
inline constexpr std::uint8_t kAllOnMask = 0xFF;

// The output mask of relay N (1..kRelayCount) alone: bit N-1.
constexpr std::uint8_t RelayMask(int N) {
    return static_cast<std::uint8_t>(1u << (N - 1));
}

// A relay command: the letter C and the output mask; the card sets all four relays to it.
inline vcl::AnsiString RelayFrame(std::uint8_t Mask) {
    return vcl::AnsiString{'C', static_cast<char>(Mask)};
}

// A line of text as sent: its bytes as they are, followed by CR LF when NewLine is set.
// Nothing is sent for an empty result.
inline vcl::AnsiString TextFrame(vcl::AnsiString Text, bool NewLine) {
    if (NewLine)
        Text += "\r\n";
    return Text;
}

// The port as the window opens it at start: Com3 at 9600 baud, 1 stop bit, 8 data bits; the
// rest are the port object's defaults (no parity, no handshake).
inline void ApplyStartupSettings(cport::TComPort& Port) {
    Port.SetBaudRate(cport::TBaudRate::br9600);
    Port.SetStopBits(cport::TStopBits::sbOneStopBit);
    Port.SetDataBits(cport::TDataBits::dbEight);
    Port.SetPort("Com3");
}

} // namespace card
