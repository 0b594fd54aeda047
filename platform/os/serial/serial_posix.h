// The termios a set of line settings turns into on Linux: kept apart from serial.h so that
// tests can check what a pty cannot show (it forces CS8 and clears PARENB).
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/os/serial/serial.h"
#include "platform/os/winerror.h"

namespace os {

// Raw binary mode with the line settings of S applied on top of T. The speed is set through
// cfsetspeed when the rate has a Bnnnn constant; otherwise NeedsArbitrarySpeed is set and T
// keeps B38400 until the rate is applied through BOTHER.
void MakeTermios(const LineSettings& S, termios& T, bool& NeedsArbitrarySpeed);

// The Bnnnn constant of Baud, or B0 when there is none.
speed_t SpeedConstant(std::uint32_t Baud);

// kErrorInvalidParameter for settings no device takes, as the Windows function refuses them:
// data bits outside 5..8, a rate of 0 or above INT_MAX, 1.5 stop bits with 6..8 data bits,
// 2 with 5.
WinError CheckSettings(const LineSettings& S);

// True when Got, a tty's termios read back after Want was applied, kept every field of
// Want that the line settings decide (data bits, parity, stop bits, flow control and its
// characters, the parity check). The speed is checked apart, through termios2.
bool TermiosTook(const termios& Want, const termios& Got);

// The device's input queue, in bytes. Windows drivers keep a few KiB to a few tens of KiB;
// more lets one hand-off to the main thread carry more of a flood. Once it is full the
// device stops reading, and the line's own buffers and flow control push back.
inline constexpr std::size_t kInputQueueBytes = 256 * 1024;

// A device on a line already open (a network line adopted from a socket, say): nullptr when
// the system has no descriptor left for its wake-ups. Its reader starts with the first
// line settings or the first wait.
std::unique_ptr<SerialDevice> DeviceOnLine(std::unique_ptr<Line> L);

} // namespace os
