// Serial device: the communication functions the port object stands on, in the shape of the
// Windows ones (device open, buffer sizes, line settings, timeouts, waiting for line events,
// read, write, purge, clearing line errors, modem status). Every call returns a Windows
// error number, 0 on success.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/os/winerror.h"

namespace os {

class Line;

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OneHalf, Two };
enum class DtrControl { Disable, Enable, Handshake };
enum class RtsControl { Disable, Enable, Handshake, Toggle };

// Line settings (the DCB). Binary mode is always on.
struct LineSettings {
    std::uint32_t BaudRate = 9600; // any rate; rates without a termios constant use BOTHER
    std::uint8_t ByteSize = 8;     // 5..8
    os::Parity Parity = os::Parity::None;
    bool ParityCheck = false;   // check parity of received bytes
    bool ParityReplace = false; // replace bytes with parity errors by ErrorChar
    char ErrorChar = 0;
    os::StopBits StopBits = os::StopBits::One;
    DtrControl Dtr = DtrControl::Disable;
    RtsControl Rts = RtsControl::Disable;
    bool OutxCtsFlow = false;
    bool OutxDsrFlow = false;
    bool DsrSensitivity = false;
    bool TxContinueOnXoff = false;
    bool OutX = false; // XON/XOFF on output
    bool InX = false;  // XON/XOFF on input
    std::uint8_t XonChar = 17;
    std::uint8_t XoffChar = 19;
    bool DiscardNull = false;
    char EventChar = 0;
};

inline constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;

// Timeouts in ms (COMMTIMEOUTS). ReadInterval kMaxDword with both read totals 0: a read
// returns at once with what has been received.
struct Timeouts {
    std::uint32_t ReadInterval = kMaxDword;
    std::uint32_t ReadTotalMultiplier = 0;
    std::uint32_t ReadTotalConstant = 0;
    std::uint32_t WriteTotalMultiplier = 100;
    std::uint32_t WriteTotalConstant = 1000;
};

// Line events (EV_*), as the Windows event mask.
inline constexpr std::uint32_t kEvRxChar = 0x0001;
inline constexpr std::uint32_t kEvRxFlag = 0x0002;
inline constexpr std::uint32_t kEvTxEmpty = 0x0004;
inline constexpr std::uint32_t kEvCts = 0x0008;
inline constexpr std::uint32_t kEvDsr = 0x0010;
inline constexpr std::uint32_t kEvRlsd = 0x0020;
inline constexpr std::uint32_t kEvBreak = 0x0040;
inline constexpr std::uint32_t kEvErr = 0x0080;
inline constexpr std::uint32_t kEvRing = 0x0100;
inline constexpr std::uint32_t kEvRx80Full = 0x0400;

// Purge flags (PURGE_*).
inline constexpr std::uint32_t kPurgeTxAbort = 0x0001;
inline constexpr std::uint32_t kPurgeRxAbort = 0x0002;
inline constexpr std::uint32_t kPurgeTxClear = 0x0004;
inline constexpr std::uint32_t kPurgeRxClear = 0x0008;

// Modem status bits (MS_*_ON).
inline constexpr std::uint32_t kMsCtsOn = 0x0010;
inline constexpr std::uint32_t kMsDsrOn = 0x0020;
inline constexpr std::uint32_t kMsRingOn = 0x0040;
inline constexpr std::uint32_t kMsRlsdOn = 0x0080;

// Line error bits (CE_*) reported and cleared by ClearError.
inline constexpr std::uint32_t kCeRxOver = 0x0001;
inline constexpr std::uint32_t kCeOverrun = 0x0002;
inline constexpr std::uint32_t kCeRxParity = 0x0004;
inline constexpr std::uint32_t kCeFrame = 0x0008;
inline constexpr std::uint32_t kCeBreak = 0x0010;

// Any thread: a stop request for the rest of the run. Opens under way give up at once with
// kErrorOperationAborted, and so does every later one that would wait on the
// network: the name lookup, the connect, the negotiation, the answers to line settings
// and the retries while a server reports its port in use. Local devices open at once and
// do not look at it.
void AbortOpens() noexcept;

// While one lives (on any thread), the stop request (AbortOpens) also ends the writes and
// output drains under way and those begun later, with kErrorOperationAborted: what
// the line took before it stays taken and goes out, the rest is not sent. For transfers a
// stop may cut short; what must go out whatever comes (relays set back) is written without
// one. Windows writes do not look at it.
class StopEndsWrites {
public:
    StopEndsWrites() noexcept { ++Count(); }
    ~StopEndsWrites() { --Count(); }
    StopEndsWrites(const StopEndsWrites&) = delete;
    StopEndsWrites& operator=(const StopEndsWrites&) = delete;

    // True while one lives and a stop has been requested.
    static bool Ended() noexcept;
    // Readable once a stop came while one lives; -1 while none lives (nothing to watch).
    static int Fd() noexcept;

private:
    static std::atomic<int>& Count() noexcept {
        static std::atomic<int> count{0};
        return count;
    }
};

class SerialDevice {
public:
    // Opens the device named by PortName ("\\.\" prefix optional) through the device map,
    // for reading and writing, exclusively (TIOCEXCL and a non-blocking flock). DTR and RTS
    // are lowered at once. kErrorFileNotFound for a missing port or a name that is not a COM
    // port, kErrorAccessDenied when another process holds it.
    static WinError Open(std::string_view PortName, std::unique_ptr<SerialDevice>& Device);

    ~SerialDevice(); // closes the device
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Driver queue sizes in bytes (SetupComm). Recorded; the tty driver has its own.
    WinError SetupComm(std::uint32_t InputSize, std::uint32_t OutputSize);
    // Applies line settings (SetCommState).
    WinError SetState(const LineSettings& Settings);
    // The termios flags the last SetState computed (for tests of what a pty cannot show).
    const LineSettings& State() const noexcept { return state_; }
    WinError SetTimeouts(const os::Timeouts& T);

    // Writes Data; returns when all is written or the write total timeout (constant +
    // multiplier x bytes) has passed, with Written the count that went out.
    WinError Write(std::span<const std::byte> Data, std::size_t& Written);
    // Reads under the read timeouts; with the "return at once" timeouts never waits.
    WinError Read(std::span<std::byte> Buffer, std::size_t& Read);

    // Waits until one of the events in Mask occurs or CancelWait is called; Events is 0
    // after a cancel. What each platform reports:
    // - Linux: kEvRxChar when input beyond what was waiting at the last look has come, and
    //   kEvErr, whatever the mask, when the device has hung up. A tty offers no wait for
    //   the other events; they are accepted in Mask and never reported.
    // - Windows: what WaitCommEvent reports for Mask, kEvRxChar also for input that came
    //   while no wait was pending. On a device that refuses the event mask (Wine on a pty)
    //   only kEvRxChar, from watching the input count. And kEvErr, whatever the mask, when
    //   the device has gone (ClearCommError fails), as on Linux.
    WinError WaitEvent(std::uint32_t Mask, std::uint32_t& Events);
    // Any thread: makes a waiting (or the next) WaitEvent return with Events 0.
    void CancelWait() noexcept;

    // Waits until the bytes written have left the driver's output queue (FlushFileBuffers),
    // at most the write total timeout for what was waiting; kErrorTimeout when that passes
    // first.
    WinError DrainOutput();

    WinError Purge(std::uint32_t Flags);
    // Counts waiting input and output and clears line errors (ClearCommError). Fails with
    // kErrorIoDevice when the device has hung up. The input count is the input queue's.
    WinError ClearError(std::uint32_t& Errors, std::uint32_t& InQueue, std::uint32_t& OutQueue);
    // Waits until what the line holds now is in the input queue, as far as the queue has
    // room; at once when the line has gone. For the last count before a copy ends (a
    // Windows driver's queue is all there is, so there it returns at once).
    void TakeInPending();
    // CTS, DSR, RING, RLSD; all inactive on a device without modem lines (pty).
    WinError ModemStatus(std::uint32_t& Status);

    // The tty's fd on Linux, the device's HANDLE on Windows.
    std::intptr_t NativeHandle() const noexcept;

    struct Native; // the backend's handles and bookkeeping, one definition per backend

private:
    struct OpenToken {
        explicit OpenToken() = default;
    };
    // The POSIX backend builds a device on a line it has opened (serial_posix.h).
    friend std::unique_ptr<SerialDevice> DeviceOnLine(std::unique_ptr<Line> L);

public:
    // Only Open can name OpenToken, so only Open constructs.
    SerialDevice(OpenToken, std::unique_ptr<Native> N) noexcept;

private:
    std::unique_ptr<Native> native_;
    LineSettings state_{};
    os::Timeouts timeouts_{};
};

} // namespace os
