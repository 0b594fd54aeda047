// The tty line: a local serial device (a UART, a USB adapter, a pty) through termios.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/fd_posix.h"
#include "platform/os/serial/line_posix.h"

namespace os {

// A tty's line error counters (TIOCGICOUNT: frame, overrun, parity, break, buffer overrun)
// as CE_* bits: each call of Since tells which moved since the call before, the first since
// the counts the tty had at open (the driver counts since boot).
class LineErrorCounters {
public:
    using Counts = std::array<std::uint32_t, 5>;
    explicit LineErrorCounters(const Counts& AtOpen = {}) noexcept : last_(AtOpen) {}
    std::uint32_t Since(const Counts& Now) noexcept;

private:
    Counts last_;
};

class TtyLine final : public Line {
public:
    // Opens the terminal device at Path exclusively (TIOCEXCL and a non-blocking flock) and
    // lowers DTR and RTS. kErrorFileNotFound when Path is no terminal device,
    // kErrorAccessDenied when another process holds it.
    static WinError Open(const std::string& Path, std::unique_ptr<Line>& Out);

    explicit TtyLine(UniqueFd Fd) noexcept;
    ~TtyLine() override;

    int Fd() const noexcept override { return fd_.Get(); }
    WinError SetState(const LineSettings& S) override;
    WinError ReadSome(std::span<std::byte> Buffer, std::size_t& Got) override;
    WinError WriteSome(std::span<const std::byte> Data, std::size_t& Put) override;
    bool WaitWritable(SteadyClock::time_point Deadline) override;
    WinError OutputWaiting(std::size_t& Bytes) override;
    void WaitOutputMoves(SteadyClock::time_point Deadline) override;
    WinError FinishDrain(SteadyClock::time_point Deadline) override;
    WinError Purge(std::uint32_t Flags) override;
    WinError ClearError(std::uint32_t& Errors, std::uint32_t& OutQueue) override;
    WinError ModemStatus(std::uint32_t& Status) override;

private:
    UniqueFd fd_;
    LineErrorCounters errors_; // ClearError reports only errors since the one before
    bool hasCounters_ = false;
    // What ReadSome reads into first (see there); only the device's reader reads.
    std::array<std::byte, 16 * 1024> staging_;

};

} // namespace os
