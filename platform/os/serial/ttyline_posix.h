// The tty line: a local serial device (a UART, a USB adapter, a pty) through termios.
#pragma once

#include <memory>
#include <string>

#include "platform/os/fd_posix.h"
#include "platform/os/serial/line_posix.h"

namespace os {

class TtyLine final : public Line {
public:
    // Opens the terminal device at Path exclusively (TIOCEXCL and a non-blocking flock) and
    // lowers DTR and RTS. 2 when Path is no terminal device, 5 when another process holds it.
    static WinError Open(const std::string& Path, std::unique_ptr<Line>& Out);

    explicit TtyLine(UniqueFd Fd) noexcept : fd_(std::move(Fd)) {}
    ~TtyLine() override;

    int Fd() const noexcept override { return fd_.Get(); }
    WinError SetState(const LineSettings& S) override;
    WinError ReadSome(std::span<std::byte> Buffer, std::size_t& Got) override;
    WinError WriteSome(std::span<const std::byte> Data, std::size_t& Put) override;
    bool WaitWritable(SteadyClock::time_point Deadline) override;
    WinError OutputWaiting(std::size_t& Bytes) override;
    void WaitOutputMoves(SteadyClock::time_point Deadline) override;
    WinError FinishDrain() override;
    WinError Purge(std::uint32_t Flags) override;
    WinError ClearError(std::uint32_t& Errors, std::uint32_t& InQueue,
                        std::uint32_t& OutQueue) override;
    WinError ModemStatus(std::uint32_t& Status) override;

private:
    UniqueFd fd_;
    // Line error counters (frame, overrun, parity, break, buffer overrun) at the last
    // ClearError, so each call reports only errors since the one before.
    std::uint32_t lastErrorCounts_[5] = {};
};

} // namespace os
