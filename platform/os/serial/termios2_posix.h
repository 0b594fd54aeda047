// Arbitrary baud rates through termios2/BOTHER, and reading back the rate a tty runs at.
#pragma once

#include <cstdint>

namespace os {

// Sets input and output speed of the tty Fd to Baud (any rate the driver accepts), keeping
// every other setting. Returns 0 or an errno value.
int SetArbitrarySpeed(int Fd, std::uint32_t Baud) noexcept;

// The input and output speed in baud of the tty Fd (also of a pty slave through its
// master). Returns 0 or an errno value.
int GetSpeed(int Fd, std::uint32_t& InBaud, std::uint32_t& OutBaud) noexcept;

} // namespace os
