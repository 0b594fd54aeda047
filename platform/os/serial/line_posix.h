// A line: what the emulation of the Windows serial functions (serial_posix.cpp) needs of the
// thing the bytes travel on. A tty line (ttyline_posix) and a network line (netline_posix)
// implement it; the device chooses one when it opens and asks nothing about it afterwards.
// Every call returns a Windows error number, 0 on success; none of them waits unless it says
// so, and the timeouts are the emulation's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/os/serial/commtimeouts.h"
#include "platform/os/serial/serial.h"
#include "platform/os/winerror.h"

namespace os {

class Line {
public:
    virtual ~Line() = default;
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // The descriptor input and output are polled on (the tty, the socket).
    virtual int Fd() const noexcept = 0;
    // Polls readable when input or news came in through a call other than ReadSome (the
    // network line takes in what arrives while it waits for answers or room); -1 for none.
    virtual int NewsFd() const noexcept { return -1; }

    // Applies settings already checked for range (5..8 data bits, a rate above 0).
    virtual WinError SetState(const LineSettings& S) = 0;

    // Moves what the line holds now into Buffer: Got 0 when nothing has come. kErrorIoDevice
    // once the line has hung up and holds nothing more.
    virtual WinError ReadSome(std::span<std::byte> Buffer, std::size_t& Got) = 0;
    // Hands the line as much of Data as it takes now; Put may be 0.
    virtual WinError WriteSome(std::span<const std::byte> Data, std::size_t& Put) = 0;
    // Waits until the line may take more output, or until Deadline (kNoDeadline: no bound).
    // False when the deadline passed first.
    virtual bool WaitWritable(SteadyClock::time_point Deadline) = 0;

    // Bytes written that have not left the line's output queue yet.
    virtual WinError OutputWaiting(std::size_t& Bytes) = 0;
    // Gives the output queue a moment to move, at most until Deadline.
    virtual void WaitOutputMoves(SteadyClock::time_point Deadline) = 0;
    // With the output queue empty: waits until the last bytes have left (a UART's shift
    // register), at most until Deadline: kErrorTimeout when it passes first.
    virtual WinError FinishDrain(SteadyClock::time_point /*Deadline*/) { return kErrorSuccess; }

    // A drain gave up on the output (reported it failed): what the line still holds of it
    // must never reach the other end later.
    virtual void AbandonOutput() {}

    // PURGE_* flags for what the line itself holds.
    virtual WinError Purge(std::uint32_t Flags) = 0;
    // Line errors since the last call, and the output the line holds. (Its input is the
    // reader's to take: the device counts its own queue.)
    virtual WinError ClearError(std::uint32_t& Errors, std::uint32_t& OutQueue) = 0;
    virtual WinError ModemStatus(std::uint32_t& Status) = 0;
    // EV_* the line learnt of besides input and hang-up (modem lines, line errors, breaks)
    // since the last call; HasEvents tells without taking them.
    virtual std::uint32_t TakeEvents() { return 0; }
    virtual bool HasEvents() { return false; }
};

} // namespace os
