#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <utility>

#include "platform/os/devicemap.h"
#include "platform/os/netserial_posix.h"
#include "platform/os/serial.h"
#include "platform/os/serial_posix.h"
#include "platform/os/termios2_posix.h"

namespace os {

namespace {

using Clock = std::chrono::steady_clock;

// While received data stays unread, POLLIN would fire at once on every wait; the device is
// then only looked at this often to see whether more has come in.
constexpr int kUnreadPollMs = 20;

// A driver may round an arbitrary rate; more than this far off counts as refused.
constexpr std::uint32_t kRateTolerancePercent = 3;

struct SpeedEntry {
    std::uint32_t Baud;
    speed_t Constant;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Modem line ioctls on a device without modem lines (pty, USB gadget) answer these.
bool NoModemLines(int Err) {
    return Err == ENOTTY || Err == EINVAL;
}

void SetModemLine(int Fd, int Line, bool On) {
    // Failure only means the device has no such line; the driver keeps the rest.
    ::ioctl(Fd, On ? TIOCMBIS : TIOCMBIC, &Line);
}

bool HungUp(int Fd) {
    pollfd p{Fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

int RemainingMs(Clock::time_point Deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

class UniqueFd {
public:
    explicit UniqueFd(int Fd) noexcept : fd_(Fd) {}
    ~UniqueFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const noexcept { return fd_; }
    int Release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

} // namespace

struct SerialDevice::Native {
    int Fd = -1; // the tty, or the network port's socket
    // Set for a network serial port: every call but CancelWait goes to it.
    std::unique_ptr<NetLine> Net;
    int WakeFd = -1; // eventfd that CancelWait signals
    // Input count at the last reported kEvRxChar, and what was read since: together they tell
    // how much of what is waiting is new. Both belong to the event thread's hand-off, which
    // lets only one side run at a time.
    std::atomic<std::uint32_t> LastInQueue{0};
    std::atomic<std::uint32_t> ReadSinceLook{0};
    // Line error counters (frame, overrun, parity, break, buffer overrun) at the last
    // ClearError, so each call reports only errors since the one before.
    std::uint32_t LastErrorCounts[5] = {};
};

SerialDevice::SerialDevice(OpenToken, std::unique_ptr<Native> N) noexcept : native_(std::move(N)) {}

std::intptr_t SerialDevice::NativeHandle() const noexcept {
    return native_->Fd;
}

speed_t SpeedConstant(std::uint32_t Baud) {
    for (const auto& s : kSpeeds)
        if (s.Baud == Baud)
            return s.Constant;
    return B0;
}

void MakeTermios(const LineSettings& S, termios& T, bool& NeedsArbitrarySpeed) {
    T.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
    T.c_oflag &= ~OPOST;
    T.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
    // CIBAUD too: a separate input speed left from an earlier rate would outlive this one.
    T.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL | CIBAUD);
    T.c_cflag |= CLOCAL | CREAD;

    switch (S.ByteSize) {
    case 5:
        T.c_cflag |= CS5;
        break;
    case 6:
        T.c_cflag |= CS6;
        break;
    case 7:
        T.c_cflag |= CS7;
        break;
    default:
        T.c_cflag |= CS8;
        break;
    }

    switch (S.Parity) {
    case Parity::None:
        break;
    case Parity::Odd:
        T.c_cflag |= PARENB | PARODD;
        break;
    case Parity::Even:
        T.c_cflag |= PARENB;
        break;
    case Parity::Mark:
        T.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case Parity::Space:
        T.c_cflag |= PARENB | CMSPAR;
        break;
    }
    // Without PARMRK a byte that fails the check reads as 0x00; Linux cannot substitute an
    // arbitrary ErrorChar, so ParityReplace has no termios counterpart.
    if (S.ParityCheck && S.Parity != Parity::None)
        T.c_iflag |= INPCK;

    // Linux has no 1.5 stop bits. A 16550 sends 1.5 when told 2 with 5 data bits, which is
    // the only combination Windows accepts 1.5 for (CheckSettings refuses the others), so
    // CSTOPB gives the same line.
    if (S.StopBits != StopBits::One)
        T.c_cflag |= CSTOPB;

    // CRTSCTS covers both directions: CTS gates output, RTS follows the input buffer.
    if (S.OutxCtsFlow || S.Rts == RtsControl::Handshake)
        T.c_cflag |= CRTSCTS;
    if (S.OutX)
        T.c_iflag |= IXON;
    if (S.InX)
        T.c_iflag |= IXOFF;
    T.c_cc[VSTART] = static_cast<cc_t>(S.XonChar);
    T.c_cc[VSTOP] = static_cast<cc_t>(S.XoffChar);
    T.c_cc[VMIN] = 0;
    T.c_cc[VTIME] = 0;

    // One speed for both directions: with CIBAUD clear the input runs at the output speed.
    const speed_t speed = SpeedConstant(S.BaudRate);
    NeedsArbitrarySpeed = speed == B0;
    cfsetospeed(&T, NeedsArbitrarySpeed ? B38400 : speed);
}

WinError CheckSettings(const LineSettings& S) {
    if (S.ByteSize < 5 || S.ByteSize > 8)
        return kErrorInvalidParameter;
    // The rate is a signed number where it is set (CustomBaudRate): 0 and the negative ones
    // (4294967295 is -1) are no rate.
    if (S.BaudRate == 0 || S.BaudRate > std::uint32_t(INT_MAX))
        return kErrorInvalidParameter;
    // What the Windows driver refuses: 1.5 stop bits go with 5 data bits only, 2 with 6..8.
    if (S.StopBits == StopBits::OneHalf && S.ByteSize != 5)
        return kErrorInvalidParameter;
    if (S.StopBits == StopBits::Two && S.ByteSize == 5)
        return kErrorInvalidParameter;
    return kErrorSuccess;
}

bool TermiosTook(const termios& Want, const termios& Got) {
    constexpr tcflag_t kCflags = CSIZE | PARENB | CSTOPB | CRTSCTS;
    constexpr tcflag_t kIflags = IXON | IXOFF | INPCK;
    if ((Want.c_cflag & kCflags) != (Got.c_cflag & kCflags))
        return false;
    // PARODD and CMSPAR mean something only with parity on.
    if ((Want.c_cflag & PARENB) &&
        (Want.c_cflag & (PARODD | CMSPAR)) != (Got.c_cflag & (PARODD | CMSPAR)))
        return false;
    if ((Want.c_iflag & kIflags) != (Got.c_iflag & kIflags))
        return false;
    return Want.c_cc[VSTART] == Got.c_cc[VSTART] && Want.c_cc[VSTOP] == Got.c_cc[VSTOP];
}

WinError SerialDevice::Open(std::string_view PortName, std::unique_ptr<SerialDevice>& Device) {
    std::string path;
    if (WinError e = ResolvePort(PortName, path))
        return e;
    if (auto url = ParseNetUrl(path)) {
        UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (wake.Get() < 0)
            return FromErrno(errno);
        auto native = std::make_unique<Native>();
        if (WinError e = NetLine::Connect(*url, native->Net))
            return e;
        native->Fd = native->Net->Fd();
        native->WakeFd = wake.Release();
        Device = std::make_unique<SerialDevice>(OpenToken{}, std::move(native));
        return kErrorSuccess;
    }
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0)
        return FromErrno(errno);
    if (!::isatty(fd.Get()))
        return kErrorFileNotFound;
    // TIOCEXCL keeps other users out, but root may open the tty again regardless; the flock
    // is what keeps two of our own processes (also as root) apart.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? kErrorAccessDenied : FromErrno(errno);
    if (::ioctl(fd.Get(), TIOCEXCL) != 0)
        return FromErrno(errno);
    SetModemLine(fd.Get(), TIOCM_DTR | TIOCM_RTS, false);
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.Get() < 0) {
        const int err = errno;
        ::ioctl(fd.Get(), TIOCNXCL);
        return FromErrno(err);
    }
    auto native = std::make_unique<Native>();
    native->Fd = fd.Release();
    native->WakeFd = wake.Release();
    Device = std::make_unique<SerialDevice>(OpenToken{}, std::move(native));
    return kErrorSuccess;
}

SerialDevice::~SerialDevice() {
    if (native_->Net) {
        native_->Net.reset();
        ::close(native_->WakeFd);
        return;
    }
    // The tty outlives this file (a pty slave lives as long as its master): leave it
    // openable for the next user.
    ::ioctl(native_->Fd, TIOCNXCL);
    ::close(native_->Fd);
    ::close(native_->WakeFd);
}

WinError SerialDevice::SetupComm(std::uint32_t InputSize, std::uint32_t OutputSize) {
    // The tty driver sizes its own queues; only nonsense sizes are refused, as Windows does.
    if (InputSize == 0 || OutputSize == 0)
        return kErrorInvalidParameter;
    return kErrorSuccess;
}

WinError SerialDevice::SetState(const LineSettings& Settings) {
    if (WinError e = CheckSettings(Settings))
        return e;
    if (native_->Net) {
        const WinError e = native_->Net->SetState(Settings);
        if (e == kErrorSuccess)
            state_ = Settings;
        return e;
    }
    const int fd = native_->Fd;
    termios before{};
    if (::tcgetattr(fd, &before) != 0)
        return FromErrno(errno);
    std::uint32_t beforeIn = 0, beforeOut = 0;
    if (int err = GetSpeed(fd, beforeIn, beforeOut))
        return FromErrno(err);
    termios t = before;
    bool arbitrary = false;
    MakeTermios(Settings, t, arbitrary);
    // tcsetattr succeeds when any part of the settings applied, and a driver quietly keeps
    // what it cannot do (a pty keeps 8 data bits and no parity): what the device reads back
    // is the result. A field it did not take, or a rate off by more than the tolerance in
    // either direction, is a refused setting, and the line goes back to what it was.
    const auto apply = [&]() -> WinError {
        if (::tcsetattr(fd, TCSANOW, &t) != 0)
            return FromErrno(errno);
        if (arbitrary)
            if (int err = SetArbitrarySpeed(fd, Settings.BaudRate))
                return FromErrno(err);
        termios got{};
        if (::tcgetattr(fd, &got) != 0)
            return FromErrno(errno);
        std::uint32_t in = 0, out = 0;
        if (int err = GetSpeed(fd, in, out))
            return FromErrno(err);
        const std::uint64_t want = Settings.BaudRate;
        const auto off = [&](std::uint64_t Rate) {
            const std::uint64_t diff = Rate > want ? Rate - want : want - Rate;
            return diff * 100 > want * kRateTolerancePercent;
        };
        if (!TermiosTook(t, got) || off(in) || off(out))
            return kErrorInvalidParameter;
        return kErrorSuccess;
    };
    if (WinError e = apply()) {
        ::tcsetattr(fd, TCSANOW, &before);
        if (SpeedConstant(beforeOut) == B0 || beforeIn != beforeOut)
            SetArbitrarySpeed(fd, beforeOut);
        return e;
    }

    // DTR and RTS handshake have no Linux equivalent beyond CRTSCTS: hold the line raised so
    // the other end sees us ready. Toggle (RS-485 direction) is left lowered between writes.
    SetModemLine(native_->Fd, TIOCM_DTR, Settings.Dtr != DtrControl::Disable);
    if (Settings.Rts != RtsControl::Handshake)
        SetModemLine(native_->Fd, TIOCM_RTS, Settings.Rts == RtsControl::Enable);
    state_ = Settings;
    return kErrorSuccess;
}

WinError SerialDevice::SetTimeouts(const os::Timeouts& T) {
    timeouts_ = T;
    return kErrorSuccess;
}

WinError SerialDevice::Write(std::span<const std::byte> Data, std::size_t& Written) {
    if (native_->Net)
        return native_->Net->Write(Data, Written, timeouts_);
    Written = 0;
    const std::uint64_t totalMs =
        std::uint64_t(timeouts_.WriteTotalMultiplier) * Data.size() + timeouts_.WriteTotalConstant;
    const bool limited = totalMs != 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? totalMs : 0);
    while (Written < Data.size()) {
        const ssize_t n = ::write(native_->Fd, Data.data() + Written, Data.size() - Written);
        if (n > 0) {
            Written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return FromErrno(errno);
        if (limited && Clock::now() >= deadline)
            return kErrorSuccess; // timed out: Written tells how far it got
        pollfd p{native_->Fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, limited ? std::max(1, RemainingMs(deadline)) : -1);
        if (r < 0 && errno != EINTR)
            return FromErrno(errno);
        if (r > 0 && !(p.revents & POLLOUT) && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return kErrorIoDevice;
    }
    return kErrorSuccess;
}

WinError SerialDevice::Read(std::span<std::byte> Buffer, std::size_t& Read) {
    if (native_->Net)
        return native_->Net->Read(Buffer, Read, timeouts_, state_.DiscardNull);
    Read = 0;
    const bool atOnce = timeouts_.ReadInterval == kMaxDword && timeouts_.ReadTotalMultiplier == 0 &&
                        timeouts_.ReadTotalConstant == 0;
    const std::uint64_t totalMs =
        std::uint64_t(timeouts_.ReadTotalMultiplier) * Buffer.size() + timeouts_.ReadTotalConstant;
    // ReadInterval kMaxDword with a total: return as soon as anything has arrived.
    const bool anyByte = timeouts_.ReadInterval == kMaxDword;
    const int intervalMs =
        (anyByte || timeouts_.ReadInterval == 0)
            ? -1
            : static_cast<int>(std::min<std::uint32_t>(timeouts_.ReadInterval, INT_MAX));
    const auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
    while (Read < Buffer.size()) {
        const ssize_t n = ::read(native_->Fd, Buffer.data() + Read, Buffer.size() - Read);
        if (n > 0) {
            std::size_t got = static_cast<std::size_t>(n);
            if (state_.DiscardNull) {
                auto first = Buffer.begin() + static_cast<std::ptrdiff_t>(Read);
                auto end =
                    std::remove(first, first + static_cast<std::ptrdiff_t>(got), std::byte{0});
                got = static_cast<std::size_t>(end - first);
            }
            Read += got;
            native_->ReadSinceLook += static_cast<std::uint32_t>(n);
            if (anyByte && Read > 0)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return FromErrno(errno);
        if (n == 0 && HungUp(native_->Fd))
            return Read > 0 ? kErrorSuccess : kErrorIoDevice;
        if (atOnce)
            break;
        int waitMs = totalMs ? RemainingMs(deadline) : -1;
        if (Read > 0 && intervalMs >= 0)
            waitMs = waitMs < 0 ? intervalMs : std::min(waitMs, intervalMs);
        if (waitMs == 0)
            break;
        pollfd p{native_->Fd, POLLIN, 0};
        const int r = ::poll(&p, 1, waitMs);
        if (r < 0 && errno != EINTR)
            return FromErrno(errno);
        if (r == 0)
            break;
    }
    return kErrorSuccess;
}

WinError SerialDevice::WaitEvent(std::uint32_t Mask, std::uint32_t& Events) {
    if (native_->Net)
        return native_->Net->WaitEvent(Mask, Events, native_->WakeFd);
    Events = 0;
    for (;;) {
        // Taken before the count: what is read while this looks counts at the next look.
        const std::uint32_t read = native_->ReadSinceLook.exchange(0);
        int waiting = 0;
        if (::ioctl(native_->Fd, FIONREAD, &waiting) != 0) {
            const int error = errno;
            native_->ReadSinceLook += read;
            // A hung-up tty answers EIO to everything; tell the caller through kEvErr.
            if (error == EIO) {
                Events = kEvErr;
                return kErrorSuccess;
            }
            return FromErrno(error);
        }
        const auto inQueue = static_cast<std::uint32_t>(std::max(waiting, 0));
        // Bytes that were waiting at the last look and are still unread; anything beyond
        // them arrived since. Comparing counts alone would miss new data whenever a full
        // queue was read and refilled to the same count.
        const std::uint32_t reported = native_->LastInQueue;
        const std::uint32_t unreadOld = reported > read ? reported - read : 0;
        // Purged meanwhile: count growth from what is left.
        native_->LastInQueue = inQueue;
        if (inQueue > unreadOld && (Mask & kEvRxChar)) {
            Events = kEvRxChar;
            return kErrorSuccess;
        }

        // POLLIN is level-triggered: with unread data it would fire at once forever. Leave
        // it out then and look again after a short pause to see the count grow.
        const bool unread = inQueue > 0;
        pollfd p[2] = {{native_->Fd, static_cast<short>(unread ? 0 : POLLIN), 0},
                       {native_->WakeFd, POLLIN, 0}};
        const int r = ::poll(p, 2, unread ? kUnreadPollMs : -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return FromErrno(errno);
        }
        if (p[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(native_->WakeFd, &count, sizeof count);
            return kErrorSuccess;
        }
        // Reported whatever the mask: a hung-up device would otherwise wake this loop
        // without end.
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            Events = kEvErr;
            return kErrorSuccess;
        }
    }
}

void SerialDevice::CancelWait() noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(native_->WakeFd, &one, sizeof one);
}

WinError SerialDevice::DrainOutput() {
    if (native_->Net)
        return native_->Net->DrainOutput(timeouts_);
    // tcdrain alone would wait without limit on a line that flow control holds, so the
    // output count is watched first, under the write timeout; the driver gives no event for
    // an empty queue, hence the short naps. tcdrain then waits for the last bytes to leave
    // the UART (at once on a pty).
    int queued = 0;
    if (::ioctl(native_->Fd, TIOCOUTQ, &queued) != 0)
        return FromErrno(errno);
    const std::uint64_t totalMs =
        std::uint64_t(timeouts_.WriteTotalMultiplier) * static_cast<std::uint64_t>(queued) +
        timeouts_.WriteTotalConstant;
    const auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
    while (queued > 0) {
        if (totalMs != 0 && Clock::now() >= deadline)
            return kErrorTimeout;
        ::usleep(1000);
        if (::ioctl(native_->Fd, TIOCOUTQ, &queued) != 0)
            return FromErrno(errno);
    }
    while (::tcdrain(native_->Fd) != 0) {
        if (errno == EINTR)
            continue;
        // A tty that has hung up has nothing left to send.
        if (errno == EIO && HungUp(native_->Fd))
            return kErrorSuccess;
        return FromErrno(errno);
    }
    return kErrorSuccess;
}

WinError SerialDevice::Purge(std::uint32_t Flags) {
    if (native_->Net)
        return native_->Net->Purge(Flags);
    // Reads and writes here are synchronous, so no transfer is ever in flight: aborting has
    // nothing to do but tell whether the device is still usable. Only the clear flags
    // discard the driver's queues.
    if (::fcntl(native_->Fd, F_GETFL) == -1)
        return FromErrno(errno);
    const bool in = Flags & kPurgeRxClear;
    bool out = Flags & kPurgeTxClear;
    // Only bytes still in the output queue are unsent. A pty always reports it empty, its
    // bytes already on their way to the master, and TCOFLUSH there drops some of them: a
    // frame written just before a close would be lost.
    int queued = 0;
    if (out && ::ioctl(native_->Fd, TIOCOUTQ, &queued) == 0 && queued == 0)
        out = false;
    if (!in && !out)
        return kErrorSuccess;
    if (::tcflush(native_->Fd, in && out ? TCIOFLUSH : in ? TCIFLUSH : TCOFLUSH) != 0) {
        // A tty that has hung up has no queues left to discard; refusing here would only
        // keep a dead port from closing.
        if (errno == EIO && HungUp(native_->Fd))
            return kErrorSuccess;
        return FromErrno(errno);
    }
    return kErrorSuccess;
}

WinError SerialDevice::ClearError(std::uint32_t& Errors, std::uint32_t& InQueue,
                                  std::uint32_t& OutQueue) {
    if (native_->Net)
        return native_->Net->ClearError(Errors, InQueue, OutQueue);
    Errors = InQueue = OutQueue = 0;
    if (HungUp(native_->Fd))
        return kErrorIoDevice;
    int in = 0;
    if (::ioctl(native_->Fd, FIONREAD, &in) != 0)
        return FromErrno(errno);
    int out = 0;
    if (::ioctl(native_->Fd, TIOCOUTQ, &out) != 0 && !NoModemLines(errno))
        return FromErrno(errno);
    InQueue = static_cast<std::uint32_t>(std::max(in, 0));
    OutQueue = static_cast<std::uint32_t>(std::max(out, 0));

    // The driver counts line errors since boot; report those since the last call. Devices
    // without counters (pty) report none.
    serial_icounter_struct ic{};
    if (::ioctl(native_->Fd, TIOCGICOUNT, &ic) == 0) {
        const std::uint32_t now[5] = {
            static_cast<std::uint32_t>(ic.frame), static_cast<std::uint32_t>(ic.overrun),
            static_cast<std::uint32_t>(ic.parity), static_cast<std::uint32_t>(ic.brk),
            static_cast<std::uint32_t>(ic.buf_overrun)};
        const std::uint32_t bits[5] = {kCeFrame, kCeOverrun, kCeRxParity, kCeBreak, kCeRxOver};
        for (int i = 0; i < 5; ++i) {
            if (now[i] != native_->LastErrorCounts[i])
                Errors |= bits[i];
            native_->LastErrorCounts[i] = now[i];
        }
    }
    return kErrorSuccess;
}

WinError SerialDevice::ModemStatus(std::uint32_t& Status) {
    if (native_->Net)
        return native_->Net->ModemStatus(Status);
    Status = 0;
    int lines = 0;
    if (::ioctl(native_->Fd, TIOCMGET, &lines) != 0) {
        if (NoModemLines(errno))
            return kErrorSuccess;
        return FromErrno(errno);
    }
    if (lines & TIOCM_CTS)
        Status |= kMsCtsOn;
    if (lines & TIOCM_DSR)
        Status |= kMsDsrOn;
    if (lines & TIOCM_RNG)
        Status |= kMsRingOn;
    if (lines & TIOCM_CAR)
        Status |= kMsRlsdOn;
    return kErrorSuccess;
}

} // namespace os
