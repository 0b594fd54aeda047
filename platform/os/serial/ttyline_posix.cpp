#include "platform/os/serial/ttyline_posix.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "platform/os/serial/deadlinealarm_posix.h"
#include "platform/os/serial/serial_posix.h"
#include "platform/os/serial/termios2_posix.h"

namespace os {

namespace {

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

// The tty's line error counters now; false for a device without them (a pty).
bool ReadErrorCounts(int Fd, LineErrorCounters::Counts& Out) {
    serial_icounter_struct ic{};
    if (::ioctl(Fd, TIOCGICOUNT, &ic) != 0)
        return false;
    Out = {static_cast<std::uint32_t>(ic.frame), static_cast<std::uint32_t>(ic.overrun),
           static_cast<std::uint32_t>(ic.parity), static_cast<std::uint32_t>(ic.brk),
           static_cast<std::uint32_t>(ic.buf_overrun)};
    return true;
}

bool HungUp(int Fd) {
    pollfd p{Fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

} // namespace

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

WinError TtyLine::Open(const std::string& Path, std::unique_ptr<Line>& Out) {
    UniqueFd fd(::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return FromErrno(errno);
    // A tty that hung up since the open (the device went) answers EIO, not ENOTTY.
    if (!::isatty(fd.Get()))
        return errno == EIO ? kErrorIoDevice : kErrorFileNotFound;
    // TIOCEXCL keeps other users out, but root may open the tty again regardless; the flock
    // is what keeps two of our own processes (also as root) apart.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? kErrorAccessDenied : FromErrno(errno);
    if (::ioctl(fd.Get(), TIOCEXCL) != 0)
        return FromErrno(errno);
    SetModemLine(fd.Get(), TIOCM_DTR | TIOCM_RTS, false);
    Out = std::make_unique<TtyLine>(std::move(fd));
    return kErrorSuccess;
}

std::uint32_t LineErrorCounters::Since(const Counts& Now) noexcept {
    constexpr std::uint32_t kBits[] = {kCeFrame, kCeOverrun, kCeRxParity, kCeBreak, kCeRxOver};
    std::uint32_t errors = 0;
    for (std::size_t i = 0; i < Now.size(); ++i)
        if (Now[i] != last_[i])
            errors |= kBits[i];
    last_ = Now;
    return errors;
}

TtyLine::TtyLine(UniqueFd Fd) noexcept : fd_(std::move(Fd)) {
    // Errors counted before the open belong to an earlier user of the line. A device without
    // counters (a pty) does not grow them: it is not asked again.
    LineErrorCounters::Counts atOpen{};
    hasCounters_ = ReadErrorCounts(fd_.Get(), atOpen);
    if (hasCounters_)
        errors_ = LineErrorCounters(atOpen);
}

TtyLine::~TtyLine() {
    // The tty outlives this file (a pty slave lives as long as its master): leave it
    // openable for the next user.
    ::ioctl(fd_.Get(), TIOCNXCL);
}

WinError TtyLine::SetState(const LineSettings& Settings) {
    const int fd = fd_.Get();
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
    SetModemLine(fd, TIOCM_DTR, Settings.Dtr != DtrControl::Disable);
    if (Settings.Rts != RtsControl::Handshake)
        SetModemLine(fd, TIOCM_RTS, Settings.Rts == RtsControl::Enable);
    return kErrorSuccess;
}

WinError TtyLine::ReadSome(std::span<std::byte> Buffer, std::size_t& Got) {
    Got = 0;
    // Once the tty has hung up nothing it still gives is the line's: the hang-up drops what
    // the line discipline held, and bytes that were still on their way may follow after the
    // gap. So a read the hang-up overtook is dropped, as the kernel would have dropped it a
    // moment later; the look after each read also covers the next one (the hang-up stays).
    //
    // The kernel hands tty input over 64 bytes at a time. Into memory another thread has just
    // read (the device's queue) each piece waits for the cache line to come back, which cost a
    // flooded pty about a sixth of its rate; so the read goes into the line's own buffer,
    // which stays in this thread's cache, and one copy takes it on.
    const std::size_t want = std::min(Buffer.size(), staging_.size());
    for (;;) {
        const ssize_t n = ::read(fd_.Get(), staging_.data(), want);
        if (n > 0) {
            if (HungUp(fd_.Get()))
                return kErrorIoDevice;
            Got = static_cast<std::size_t>(n);
            std::memcpy(Buffer.data(), staging_.data(), Got);
            return kErrorSuccess;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return FromErrno(errno); // EIO: the tty has hung up
        if (n == 0 && HungUp(fd_.Get()))
            return kErrorIoDevice;
        return kErrorSuccess;
    }
}

WinError TtyLine::WriteSome(std::span<const std::byte> Data, std::size_t& Put) {
    Put = 0;
    for (;;) {
        const ssize_t n = ::write(fd_.Get(), Data.data(), Data.size());
        if (n >= 0) {
            Put = static_cast<std::size_t>(n);
            return kErrorSuccess;
        }
        if (errno == EINTR)
            continue;
        return errno == EAGAIN ? kErrorSuccess : FromErrno(errno);
    }
}

bool TtyLine::WaitWritable(SteadyClock::time_point Deadline) {
    for (;;) {
        const auto now = SteadyClock::now();
        if (Deadline != kNoDeadline && now >= Deadline)
            return false;
        // A stop that ends writes ends the wait too; the write looks at it.
        pollfd p[2] = {{fd_.Get(), POLLOUT, 0}, {StopEndsWrites::Fd(), POLLIN, 0}};
        const int r = ::poll(p, 2, PollTimeoutMs(Deadline, now));
        if (r < 0 && errno == EINTR)
            continue;
        // A hang-up or an error shows in the next write.
        return r != 0;
    }
}

WinError TtyLine::OutputWaiting(std::size_t& Bytes) {
    int queued = 0;
    if (::ioctl(fd_.Get(), TIOCOUTQ, &queued) != 0)
        return FromErrno(errno);
    Bytes = static_cast<std::size_t>(std::max(queued, 0));
    return kErrorSuccess;
}

void TtyLine::WaitOutputMoves(SteadyClock::time_point Deadline) {
    // The driver gives no event for an empty output queue, hence the short naps.
    auto until = SteadyClock::now() + std::chrono::milliseconds(1);
    std::this_thread::sleep_until(std::min(until, Deadline));
}

WinError TtyLine::FinishDrain(SteadyClock::time_point Deadline) {
    // tcdrain has no bound of its own (a USB adapter whose far end holds CTS low keeps its
    // last bytes for ever), but a signal ends it. Where a stop may end the drain, it is
    // looked at every kRetryMs.
    const DeadlineAlarm alarm(Deadline, StopEndsWrites::Fd() >= 0);
    while (::tcdrain(fd_.Get()) != 0) {
        if (errno == EINTR) {
            if (StopEndsWrites::Ended())
                return kErrorOperationAborted;
            if (Deadline != kNoDeadline && SteadyClock::now() >= Deadline)
                return kErrorTimeout;
            continue;
        }
        // A tty that has hung up has nothing left to send.
        if (errno == EIO && HungUp(fd_.Get()))
            return kErrorSuccess;
        return FromErrno(errno);
    }
    return kErrorSuccess;
}

WinError TtyLine::Purge(std::uint32_t Flags) {
    const int fd = fd_.Get();
    // Reads and writes here are synchronous, so no transfer is ever in flight: aborting has
    // nothing to do but tell whether the device is still usable. Only the clear flags
    // discard the driver's queues.
    if (::fcntl(fd, F_GETFL) == -1)
        return FromErrno(errno);
    const bool in = Flags & kPurgeRxClear;
    bool out = Flags & kPurgeTxClear;
    // Only bytes still in the output queue are unsent. A pty always reports it empty, its
    // bytes already on their way to the master, and TCOFLUSH there drops some of them: a
    // frame written just before a close would be lost.
    int queued = 0;
    if (out && ::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued == 0)
        out = false;
    if (!in && !out)
        return kErrorSuccess;
    if (::tcflush(fd, in && out ? TCIOFLUSH : in ? TCIFLUSH : TCOFLUSH) != 0) {
        // A tty that has hung up has no queues left to discard; refusing here would only
        // keep a dead port from closing.
        if (errno == EIO && HungUp(fd))
            return kErrorSuccess;
        return FromErrno(errno);
    }
    return kErrorSuccess;
}

WinError TtyLine::ClearError(std::uint32_t& Errors, std::uint32_t& OutQueue) {
    const int fd = fd_.Get();
    Errors = OutQueue = 0;
    if (HungUp(fd))
        return kErrorIoDevice;
    int out = 0;
    if (::ioctl(fd, TIOCOUTQ, &out) != 0 && !NoModemLines(errno))
        return FromErrno(errno);
    OutQueue = static_cast<std::uint32_t>(std::max(out, 0));

    LineErrorCounters::Counts now{};
    if (hasCounters_ && ReadErrorCounts(fd, now))
        Errors = errors_.Since(now);
    return kErrorSuccess;
}

WinError TtyLine::ModemStatus(std::uint32_t& Status) {
    Status = 0;
    int lines = 0;
    if (::ioctl(fd_.Get(), TIOCMGET, &lines) != 0) {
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
