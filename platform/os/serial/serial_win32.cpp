// Serial device on the Windows communication functions. The device is opened for overlapped
// I/O, so the event thread can wait for line events while the main thread reads and writes;
// each kind of transfer has its own event, and CancelWait has one of its own.
#include "platform/os/windows_win32.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "platform/os/serial/serial.h"

namespace os {

namespace {

// Input count checks while polling; see WaitEvent.
constexpr DWORD kPollMs = 20;
// How long a cancelled WaitCommEvent may take to complete. Drivers end it at once; Wine's
// looks at the mask every 10 ms. A wait still pending after that is left to the next
// WaitEvent (or given up with the device), so a cancel never hangs on a driver.
constexpr DWORD kCancelBoundMs = 500;

class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE H = nullptr) noexcept : h_(H) {}
    ~UniqueHandle() {
        if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(h_);
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    HANDLE Get() const noexcept { return h_; }
    HANDLE Release() noexcept { return std::exchange(h_, nullptr); }
    bool Valid() const noexcept { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

// The system's own number, never 0 for a call that failed.
WinError LastError() {
    const DWORD e = ::GetLastError();
    return e == ERROR_SUCCESS ? kErrorGenFailure : static_cast<WinError>(e);
}

// Answers of a driver that does not implement a request at all (some virtual ports; Wine on
// a pty for the modem lines).
bool NotSupported(DWORD E) {
    return E == ERROR_NOT_SUPPORTED || E == ERROR_INVALID_FUNCTION;
}

std::wstring Widen(std::string_view Text) {
    if (Text.empty())
        return {};
    const int n =
        ::MultiByteToWideChar(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()), out.data(), n);
    return out;
}

// Runs one overlapped transfer to its end: Start issues it with the OVERLAPPED given, the
// driver's timeouts end it. Transferred is what went through, also when the timeouts cut it
// short (which is no error).
template <class F> WinError Overlapped(HANDLE Device, HANDLE Event, DWORD& Transferred, F Start) {
    Transferred = 0;
    OVERLAPPED ov{};
    ov.hEvent = Event;
    ::ResetEvent(Event);
    if (!Start(&ov)) {
        const DWORD e = ::GetLastError();
        if (e != ERROR_IO_PENDING)
            return e == ERROR_SUCCESS ? kErrorGenFailure : static_cast<WinError>(e);
    }
    if (!::GetOverlappedResult(Device, &ov, &Transferred, TRUE))
        return LastError();
    return kErrorSuccess;
}

// A WaitCommEvent the driver may still complete: the driver writes its OVERLAPPED and its
// event word when it does, so they stay here, not on a stack frame that may be gone by then.
struct CommWait {
    OVERLAPPED Ov{};
    DWORD Events = 0;
    bool Pending = false;
};

// Waits up to Ms for the pending wait to complete and collects its result into Error (the
// system's number, 0 on success). False, with the wait still pending, when it did not.
bool Reap(HANDLE Device, CommWait& W, DWORD Ms, DWORD& Error) {
    if (::WaitForSingleObject(W.Ov.hEvent, Ms) != WAIT_OBJECT_0)
        return false;
    W.Pending = false;
    DWORD unused = 0;
    // The event is set, so this returns at once; asked to wait, Wine reads a completion
    // whose status it has not written yet as success, as Windows would report it.
    Error = ::GetOverlappedResult(Device, &W.Ov, &unused, TRUE) ? ERROR_SUCCESS : ::GetLastError();
    return true;
}

// Ends the pending wait and collects it, waiting kCancelBoundMs at most. Setting the mask
// again ends a pending wait on every driver (under Wine CancelIoEx alone leaves it pending);
// CancelIoEx ends it on drivers that keep it through a new mask.
bool EndWait(HANDLE Device, CommWait& W, DWORD Mask) {
    ::SetCommMask(Device, Mask);
    ::CancelIoEx(Device, &W.Ov);
    DWORD ignored = 0;
    return Reap(Device, W, kCancelBoundMs, ignored);
}

} // namespace

struct SerialDevice::Native {
    UniqueHandle Device;
    UniqueHandle CancelEvent{::CreateEventW(nullptr, FALSE, FALSE, nullptr)}; // auto-reset
    UniqueHandle WaitEvent{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle ReadEvent{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle WriteEvent{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::unique_ptr<CommWait> Wait = std::make_unique<CommWait>();
    DWORD Mask = 0;       // the event mask last given to the driver
    bool Polling = false; // the driver cannot wait for line events
    // The input count at the last look (the event thread's), and what was read since: a count
    // alone would miss new input whenever the queue was read and refilled to the same count
    // (equal-length answers of the card).
    DWORD LastInQueue = 0;
    std::atomic<DWORD> ReadSinceLook{0};
    DWORD InputSize = 1024; // from SetupComm, for the XON/XOFF limits

    explicit Native(HANDLE H) : Device(H) {}
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;

    // The event thread has ended by now, but a wait it gave up on may still be with the
    // driver. One that does not end even now keeps its OVERLAPPED and event for good: a
    // few bytes lost beat the driver writing into freed memory.
    ~Native() {
        if (!Wait->Pending || !Device.Valid())
            return;
        if (!EndWait(Device.Get(), *Wait, 0)) {
            static_cast<void>(Wait.release());
            static_cast<void>(WaitEvent.Release());
        }
    }
};

SerialDevice::SerialDevice(OpenToken, std::unique_ptr<Native> N) noexcept : native_(std::move(N)) {}

std::intptr_t SerialDevice::NativeHandle() const noexcept {
    return reinterpret_cast<std::intptr_t>(native_->Device.Get());
}

// A COM port here is the system's own device, which opens at once: nothing to give up on.
void AbortOpens() noexcept {}

bool StopEndsWrites::Ended() noexcept {
    return false;
}

int StopEndsWrites::Fd() noexcept {
    return -1;
}

WinError SerialDevice::Open(std::string_view PortName, std::unique_ptr<SerialDevice>& Device) {
    // The name goes to the system as given (letter case too): the system knows its ports.
    constexpr std::string_view kPrefix = "\\\\.\\";
    std::string path(PortName);
    if (path.compare(0, kPrefix.size(), kPrefix) != 0)
        path.insert(0, kPrefix);
    const HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return LastError();
    auto native = std::make_unique<Native>(h);
    if (!native->CancelEvent.Valid() || !native->WaitEvent.Valid() || !native->ReadEvent.Valid() ||
        !native->WriteEvent.Valid())
        return LastError();
    // Lowered at once, before any line settings; a device without modem lines refuses,
    // which changes nothing.
    ::EscapeCommFunction(h, CLRDTR);
    ::EscapeCommFunction(h, CLRRTS);
    Device = std::make_unique<SerialDevice>(OpenToken{}, std::move(native));
    return kErrorSuccess;
}

SerialDevice::~SerialDevice() = default;

WinError SerialDevice::SetupComm(std::uint32_t InputSize, std::uint32_t OutputSize) {
    if (!::SetupComm(native_->Device.Get(), InputSize, OutputSize))
        return LastError();
    native_->InputSize = InputSize;
    return kErrorSuccess;
}

// The device's line enumerations are the DCB's values, so SetState casts; these break the
// build when either side changes alone.
template <auto Ours, DWORD Dcb> constexpr bool kSameAs = static_cast<DWORD>(Ours) == Dcb;
static_assert(kSameAs<Parity::None, NOPARITY> && kSameAs<Parity::Odd, ODDPARITY> &&
              kSameAs<Parity::Even, EVENPARITY> && kSameAs<Parity::Mark, MARKPARITY> &&
              kSameAs<Parity::Space, SPACEPARITY>);
static_assert(kSameAs<StopBits::One, ONESTOPBIT> && kSameAs<StopBits::OneHalf, ONE5STOPBITS> &&
              kSameAs<StopBits::Two, TWOSTOPBITS>);
static_assert(kSameAs<DtrControl::Disable, DTR_CONTROL_DISABLE> &&
              kSameAs<DtrControl::Enable, DTR_CONTROL_ENABLE> &&
              kSameAs<DtrControl::Handshake, DTR_CONTROL_HANDSHAKE>);
static_assert(kSameAs<RtsControl::Disable, RTS_CONTROL_DISABLE> &&
              kSameAs<RtsControl::Enable, RTS_CONTROL_ENABLE> &&
              kSameAs<RtsControl::Handshake, RTS_CONTROL_HANDSHAKE> &&
              kSameAs<RtsControl::Toggle, RTS_CONTROL_TOGGLE>);

WinError SerialDevice::SetState(const LineSettings& S) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(native_->Device.Get(), &dcb))
        return LastError();
    dcb.BaudRate = S.BaudRate;
    dcb.fBinary = TRUE;
    dcb.fParity = S.ParityCheck;
    dcb.fOutxCtsFlow = S.OutxCtsFlow;
    dcb.fOutxDsrFlow = S.OutxDsrFlow;
    dcb.fDtrControl = static_cast<DWORD>(S.Dtr);
    dcb.fDsrSensitivity = S.DsrSensitivity;
    dcb.fTXContinueOnXoff = S.TxContinueOnXoff;
    dcb.fOutX = S.OutX;
    dcb.fInX = S.InX;
    dcb.fErrorChar = S.ParityReplace;
    dcb.fNull = S.DiscardNull;
    dcb.fRtsControl = static_cast<DWORD>(S.Rts);
    // Errors are cleared by the port object; aborting transfers on one would only lose data.
    dcb.fAbortOnError = FALSE;
    // XOFF when the input queue is three quarters full, XON again at one quarter.
    dcb.XonLim = static_cast<WORD>(std::min<DWORD>(native_->InputSize / 4, 0xFFFF));
    dcb.XoffLim = dcb.XonLim;
    dcb.ByteSize = S.ByteSize;
    dcb.Parity = static_cast<BYTE>(S.Parity);
    dcb.StopBits = static_cast<BYTE>(S.StopBits);
    dcb.XonChar = static_cast<char>(S.XonChar);
    dcb.XoffChar = static_cast<char>(S.XoffChar);
    dcb.ErrorChar = S.ErrorChar;
    dcb.EofChar = 0;
    dcb.EvtChar = S.EventChar;
    if (!::SetCommState(native_->Device.Get(), &dcb))
        return LastError();
    state_ = S;
    return kErrorSuccess;
}

WinError SerialDevice::SetTimeouts(const os::Timeouts& T) {
    COMMTIMEOUTS ct{};
    ct.ReadIntervalTimeout = T.ReadInterval;
    ct.ReadTotalTimeoutMultiplier = T.ReadTotalMultiplier;
    ct.ReadTotalTimeoutConstant = T.ReadTotalConstant;
    ct.WriteTotalTimeoutMultiplier = T.WriteTotalMultiplier;
    ct.WriteTotalTimeoutConstant = T.WriteTotalConstant;
    if (!::SetCommTimeouts(native_->Device.Get(), &ct))
        return LastError();
    timeouts_ = T;
    return kErrorSuccess;
}

WinError SerialDevice::Write(std::span<const std::byte> Data, std::size_t& Written) {
    Written = 0;
    if (Data.empty())
        return kErrorSuccess;
    const HANDLE h = native_->Device.Get();
    DWORD n = 0;
    const WinError e = Overlapped(h, native_->WriteEvent.Get(), n, [&](OVERLAPPED* Ov) {
        return ::WriteFile(h, Data.data(), static_cast<DWORD>(Data.size()), nullptr, Ov);
    });
    Written = n;
    return e;
}

WinError SerialDevice::Read(std::span<std::byte> Buffer, std::size_t& Read) {
    Read = 0;
    if (Buffer.empty())
        return kErrorSuccess;
    const HANDLE h = native_->Device.Get();
    std::size_t want = Buffer.size();
    const bool atOnce = timeouts_.ReadInterval == kMaxDword && timeouts_.ReadTotalMultiplier == 0 &&
                        timeouts_.ReadTotalConstant == 0;
    if (atOnce) {
        // Ask only for what is there: the driver then has nothing to wait for, whichever way
        // it reads these timeouts (Wine's keeps an empty read pending).
        DWORD errors = 0;
        COMSTAT stat{};
        if (!::ClearCommError(h, &errors, &stat))
            return LastError();
        want = std::min<std::size_t>(want, stat.cbInQue);
        if (want == 0)
            return kErrorSuccess;
    }
    DWORD n = 0;
    const WinError e = Overlapped(h, native_->ReadEvent.Get(), n, [&](OVERLAPPED* Ov) {
        return ::ReadFile(h, Buffer.data(), static_cast<DWORD>(want), nullptr, Ov);
    });
    Read = n;
    native_->ReadSinceLook += n;
    return e;
}

// Waits in two ways. Normally the driver waits for the line events (WaitCommEvent). A driver
// that answers "not supported" to that (some virtual ports do) gets the input count polled
// instead, every kPollMs until CancelWait: only received characters are reported then, which
// is all the port object has a handler for, and the program keeps receiving.
//
// Either way the input count is looked at first: characters that came in before the mask
// was set, or after the main thread last counted them, raise no event of their own on every
// driver.
WinError SerialDevice::WaitEvent(std::uint32_t Mask, std::uint32_t& Events) {
    Events = 0;
    Native& n = *native_;
    const HANDLE h = n.Device.Get();
    if (!n.Polling && n.Mask != Mask) {
        if (::SetCommMask(h, Mask)) {
            n.Mask = Mask;
        } else if (NotSupported(::GetLastError())) {
            n.Polling = true;
        } else {
            return LastError();
        }
    }
    // Input beyond what was waiting at the last look and is still unread: a count that stays
    // (nobody reads) is reported once. What is read while this looks counts at the next look.
    auto newInput = [&](bool& Grew) {
        const DWORD read = n.ReadSinceLook.exchange(0);
        DWORD errors = 0;
        COMSTAT stat{};
        if (!::ClearCommError(h, &errors, &stat)) {
            const WinError e = LastError();
            n.ReadSinceLook += read;
            return e;
        }
        const DWORD last = n.LastInQueue;
        const DWORD unreadOld = last > read ? last - read : 0;
        Grew = (Mask & kEvRxChar) && stat.cbInQue > unreadOld;
        n.LastInQueue = stat.cbInQue;
        return kErrorSuccess;
    };

    // The device has gone when ClearCommError fails too: that is reported as a line error,
    // whatever the mask, as on Linux; the port object's ClearCommError then fails with the
    // system's number. Otherwise Error stands.
    auto gone = [&](WinError Error) {
        DWORD errors = 0;
        COMSTAT stat{};
        if (::ClearCommError(h, &errors, &stat))
            return Error;
        Events = kEvErr;
        return kErrorSuccess;
    };

    for (;;) {
        bool grew = false;
        if (newInput(grew) != kErrorSuccess) {
            Events = kEvErr;
            return kErrorSuccess;
        }
        if (grew) {
            Events = kEvRxChar;
            return kErrorSuccess;
        }
        if (n.Polling) {
            const DWORD r = ::WaitForSingleObject(n.CancelEvent.Get(), kPollMs);
            if (r == WAIT_OBJECT_0)
                return kErrorSuccess;
            if (r != WAIT_TIMEOUT)
                return LastError();
            continue;
        }

        CommWait& w = *n.Wait;
        DWORD events = 0;
        if (!w.Pending) {
            // Cancelled already: no wait to start and then end again.
            if (::WaitForSingleObject(n.CancelEvent.Get(), 0) == WAIT_OBJECT_0)
                return kErrorSuccess;
            w.Ov = OVERLAPPED{};
            w.Ov.hEvent = n.WaitEvent.Get();
            ::ResetEvent(w.Ov.hEvent);
            w.Events = 0;
            if (::WaitCommEvent(h, &w.Events, &w.Ov)) {
                events = w.Events;
            } else {
                const DWORD e = ::GetLastError();
                if (NotSupported(e)) {
                    n.Polling = true;
                    continue;
                }
                if (e != ERROR_IO_PENDING)
                    return gone(e == ERROR_SUCCESS ? kErrorGenFailure : static_cast<WinError>(e));
                w.Pending = true;
            }
        }
        // Pending now, or still from a wait whose cancel the driver did not finish in time.
        if (w.Pending) {
            const HANDLE wait[2] = {w.Ov.hEvent, n.CancelEvent.Get()};
            const DWORD r = ::WaitForMultipleObjects(2, wait, FALSE, INFINITE);
            if (r != WAIT_OBJECT_0) {
                const WinError waitError = r == WAIT_OBJECT_0 + 1 ? kErrorSuccess : LastError();
                EndWait(h, w, n.Mask);
                return waitError;
            }
            DWORD error = ERROR_SUCCESS;
            Reap(h, w, 0, error);
            // Ended by a purge or a new mask from elsewhere: nothing happened on the line.
            if (error == ERROR_OPERATION_ABORTED)
                return kErrorSuccess;
            if (error != ERROR_SUCCESS)
                return gone(static_cast<WinError>(error));
            events = w.Events;
        }
        if (events & kEvRxChar) {
            // Reported now; the count is taken so the next look does not report it again.
            bool ignored = false;
            if (newInput(ignored) != kErrorSuccess)
                events |= kEvErr;
        }
        Events = events;
        return kErrorSuccess;
    }
}

void SerialDevice::CancelWait() noexcept {
    ::SetEvent(native_->CancelEvent.Get());
}

WinError SerialDevice::DrainOutput() {
    // A synchronous write has already handed its bytes to the driver; this waits until they
    // are sent. The driver keeps to the write timeouts itself.
    if (!::FlushFileBuffers(native_->Device.Get()))
        return LastError();
    return kErrorSuccess;
}

WinError SerialDevice::Purge(std::uint32_t Flags) {
    if (!::PurgeComm(native_->Device.Get(), Flags))
        return LastError();
    return kErrorSuccess;
}

void SerialDevice::TakeInPending() {}

WinError SerialDevice::ClearError(std::uint32_t& Errors, std::uint32_t& InQueue,
                                  std::uint32_t& OutQueue) {
    Errors = InQueue = OutQueue = 0;
    DWORD errors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(native_->Device.Get(), &errors, &stat))
        return LastError();
    Errors = errors & (kCeRxOver | kCeOverrun | kCeRxParity | kCeFrame | kCeBreak);
    InQueue = stat.cbInQue;
    OutQueue = stat.cbOutQue;
    return kErrorSuccess;
}

WinError SerialDevice::ModemStatus(std::uint32_t& Status) {
    Status = 0;
    DWORD lines = 0;
    if (!::GetCommModemStatus(native_->Device.Get(), &lines)) {
        // A port without modem lines (a virtual one) reads as all lines inactive, as on
        // Linux.
        if (NotSupported(::GetLastError()))
            return kErrorSuccess;
        return LastError();
    }
    Status = lines & (kMsCtsOn | kMsDsrOn | kMsRingOn | kMsRlsdOn);
    return kErrorSuccess;
}

} // namespace os
