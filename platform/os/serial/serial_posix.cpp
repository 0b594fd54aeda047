// The Windows serial functions on Linux, over a line (line_posix.h): the tty line for a local
// device, the network line for a URL, chosen once at open. This file stands in for the
// Windows serial driver: it keeps the timeouts, the event waiting, the error numbers, and the
// driver's input queue, which a reader thread of the device fills from the line whatever the
// program's threads do, as a driver's interrupt handler would.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/os/devicemap.h"
#include "platform/os/fd_posix.h"
#include "platform/os/serial/inputqueue.h"
#include "platform/os/serial/net/netline_posix.h"
#include "platform/os/serial/serial.h"
#include "platform/os/serial/serial_posix.h"
#include "platform/os/serial/ttyline_posix.h"

namespace os {

namespace {
using Clock = SteadyClock;
} // namespace

struct SerialDevice::Native {
    explicit Native(std::unique_ptr<os::Line> L) : Line(std::move(L)) {}
    ~Native() {
        Reader.request_stop();
        Room.Signal(); // then Reader, destroyed first, joins
    }

    std::unique_ptr<os::Line> Line;
    WakeUp Cancel;  // CancelWait
    WakeUp Arrived; // for WaitEvent: input, news or the end came
    WakeUp Room;    // for the reader: room in the queue again, or stop

    std::mutex Lock; // the queue and everything below
    std::condition_variable ArrivedForRead;
    int ReadsWaiting = 0; // Reads waiting on ArrivedForRead
    InputQueue Queue{kInputQueueBytes};
    // Of the queued bytes, those kEvRxChar has reported: the rest is news.
    std::size_t Reported = 0;
    bool Gone = false;          // the line hung up; the queue holds all it had
    // Why the reader gave up on a line that is still there (it could not wait on it): the
    // device then fails with this once the queue is reported, as a vanished one does.
    WinError Failure = kErrorSuccess;
    bool ErrorReported = false; // and WaitEvent has said so
    bool ReaderWantsRoom = false;

    // Started by the first line settings or the first wait, whichever comes first: a tty
    // opens with the system's cooked defaults, and what came in under them is not the line's.
    std::once_flag ReaderStarted;
    std::jthread Reader; // last: ends before the rest goes
};

namespace {

using Native = SerialDevice::Native;

// Moves what the line has into the queue while there is room; nothing once the line has
// hung up (HungUp: its descriptor said so with nothing to read). Lock held. True when
// anything changed (bytes, the end).
bool FillLocked(Native& N, bool HungUp) {
    bool changed = false;
    while (!N.Gone && !N.Queue.Full()) {
        std::size_t got = 0;
        if (HungUp || N.Line->ReadSome(N.Queue.Room(), got) != kErrorSuccess) {
            N.Gone = true;
            return true;
        }
        if (got == 0)
            break;
        N.Queue.Commit(got);
        changed = true;
    }
    return changed;
}

// Tells the waiters that the queue has news. WaitEvent needs telling of bytes only when there
// were none unreported before (else it has been told, or is handing them over and looks
// again), and always of the end. Lock held.
void Tell(Native& N, bool HadNews) {
    if (!HadNews || N.Gone)
        N.Arrived.Signal();
    if (N.ReadsWaiting > 0)
        N.ArrivedForRead.notify_all();
}

bool HasNews(const Native& N) {
    return N.Queue.Size() > N.Reported || N.Gone;
}

// The reader: waits on the line while the queue has room, and moves what comes into it.
void ReadLine(std::stop_token Stop, Native& N) {
    bool hungUp = false;
    while (!Stop.stop_requested()) {
        bool watchLine = false;
        {
            std::lock_guard lock(N.Lock);
            const bool hadNews = HasNews(N);
            if (FillLocked(N, hungUp))
                Tell(N, hadNews);
            watchLine = !N.Gone && !N.Queue.Full();
            N.ReaderWantsRoom = !watchLine;
        }
        if (N.Line->HasEvents())
            N.Arrived.Signal();
        pollfd p[3] = {{watchLine ? N.Line->Fd() : -1, POLLIN, 0},
                       {N.Room.Fd(), POLLIN, 0},
                       {N.Line->NewsFd(), POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            const WinError failure = FromErrno(errno);
            std::lock_guard lock(N.Lock);
            const bool hadNews = HasNews(N);
            N.Failure = failure;
            N.Gone = true;
            Tell(N, hadNews);
            return;
        }
        if (p[1].revents & POLLIN)
            N.Room.Drain();
        if (p[2].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(p[2].fd, &count, sizeof count);
            N.Arrived.Signal(); // notifications, perhaps
        }
        // A hang-up without input to read; with input the line tells at the read.
        hungUp = !(p[0].revents & POLLIN) && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL));
    }
}

// Takes up to Out.size() bytes from the queue; Raw the count taken, the result after
// DiscardNull. Lock held.
std::size_t TakeLocked(Native& N, std::span<std::byte> Out, bool DiscardNull) {
    const std::size_t raw = N.Queue.Take(Out);
    if (raw == 0)
        return 0;
    N.Reported -= std::min(N.Reported, raw);
    if (N.ReaderWantsRoom) {
        N.ReaderWantsRoom = false;
        N.Room.Signal();
    }
    if (!DiscardNull)
        return raw;
    const auto end = std::remove(Out.begin(), Out.begin() + static_cast<std::ptrdiff_t>(raw),
                                 std::byte{0});
    return static_cast<std::size_t>(end - Out.begin());
}

} // namespace

// Starts the reader once. Throws std::system_error when no thread can be had.
void StartReader(Native& N) {
    std::call_once(N.ReaderStarted, [&] {
        N.Reader = std::jthread([&N](std::stop_token Stop) { ReadLine(Stop, N); });
    });
}

namespace {

// Why one of the device's wake-ups could not be had (an errno), 0 when all were.
int WakeUpError(const Native& N) {
    for (const WakeUp* w : {&N.Cancel, &N.Arrived, &N.Room})
        if (!w->Valid())
            return w->Error();
    return 0;
}

} // namespace

std::unique_ptr<SerialDevice> DeviceOnLine(std::unique_ptr<Line> L) {
    auto native = std::make_unique<SerialDevice::Native>(std::move(L));
    if (WakeUpError(*native) != 0)
        return nullptr;
    return std::make_unique<SerialDevice>(SerialDevice::OpenToken{}, std::move(native));
}

SerialDevice::SerialDevice(OpenToken, std::unique_ptr<Native> N) noexcept : native_(std::move(N)) {}

std::intptr_t SerialDevice::NativeHandle() const noexcept {
    return native_->Line->Fd();
}

WinError SerialDevice::Open(std::string_view PortName, std::unique_ptr<SerialDevice>& Device) {
    std::string path;
    if (WinError e = ResolvePort(PortName, path))
        return e;
    std::unique_ptr<Line> line;
    const auto url = ParseNetUrl(path);
    if (WinError e = url ? NetLine::Connect(*url, line) : TtyLine::Open(path, line))
        return e;
    auto native = std::make_unique<Native>(std::move(line));
    if (const int err = WakeUpError(*native))
        return FromErrno(err); // kErrorTooManyOpenFiles when the descriptors ran out
    Device = std::make_unique<SerialDevice>(OpenToken{}, std::move(native));
    return kErrorSuccess;
}

SerialDevice::~SerialDevice() = default;

WinError SerialDevice::SetupComm(std::uint32_t InputSize, std::uint32_t OutputSize) {
    // The queue's size is ours and the tty driver sizes its own; only nonsense sizes are
    // refused, as Windows does.
    if (InputSize == 0 || OutputSize == 0)
        return kErrorInvalidParameter;
    return kErrorSuccess;
}

WinError SerialDevice::SetState(const LineSettings& Settings) {
    if (WinError e = CheckSettings(Settings))
        return e;
    if (WinError e = native_->Line->SetState(Settings))
        return e;
    state_ = Settings;
    try {
        StartReader(*native_);
    } catch (const std::system_error&) {
        return kErrorNotEnoughMemory; // no thread to be had
    }
    return kErrorSuccess;
}

WinError SerialDevice::SetTimeouts(const os::Timeouts& T) {
    timeouts_ = T;
    return kErrorSuccess;
}

WinError SerialDevice::Write(std::span<const std::byte> Data, std::size_t& Written) {
    Written = 0;
    Line& line = *native_->Line;
    const auto deadline = WriteDeadline(timeouts_, Data.size(), Clock::now());
    while (Written < Data.size()) {
        std::size_t put = 0;
        if (WinError e = line.WriteSome(Data.subspan(Written), put))
            return e;
        Written += put;
        // Timed out: Written tells how far it got.
        if (put == 0 && !line.WaitWritable(deadline))
            return kErrorSuccess;
    }
    return kErrorSuccess;
}

WinError SerialDevice::Read(std::span<std::byte> Buffer, std::size_t& Read) {
    Read = 0;
    Native& n = *native_;
    const ReadPlan plan = PlanRead(timeouts_, Buffer.size(), Clock::now());
    std::unique_lock lock(n.Lock);
    bool last = false;
    while (Read < Buffer.size()) {
        // The queue first, then what the line has that the reader has not taken yet.
        std::size_t got = TakeLocked(n, Buffer.subspan(Read), state_.DiscardNull);
        if (Read + got < Buffer.size() && FillLocked(n, false))
            got += TakeLocked(n, Buffer.subspan(Read + got), state_.DiscardNull);
        Read += got;
        if (plan.AnyByte && Read > 0)
            break;
        if (got > 0)
            continue;
        if (n.Gone && n.Queue.Size() == 0)
            return Read > 0 ? kErrorSuccess : n.Failure ? n.Failure : kErrorIoDevice;
        if (plan.AtOnce || last)
            break;
        const auto now = Clock::now();
        const auto until = ReadWaitUntil(plan, Read, now);
        if (until != kNoDeadline && now >= until)
            break;
        ++n.ReadsWaiting;
        if (until == kNoDeadline)
            n.ArrivedForRead.wait(lock);
        else
            last = n.ArrivedForRead.wait_until(lock, until) == std::cv_status::timeout;
        --n.ReadsWaiting;
    }
    return kErrorSuccess;
}

WinError SerialDevice::WaitEvent(std::uint32_t Mask, std::uint32_t& Events) {
    Events = 0;
    Native& n = *native_;
    try {
        StartReader(n);
    } catch (const std::system_error&) {
        return kErrorNotEnoughMemory;
    }
    for (;;) {
        {
            std::lock_guard lock(n.Lock);
            std::uint32_t events = n.Line->TakeEvents() & Mask;
            const bool news = n.Queue.Size() > n.Reported && (Mask & kEvRxChar);
            if (news) {
                events |= kEvRxChar;
                n.Reported = n.Queue.Size();
            } else if (n.Gone) {
                // Reported whatever the mask, once every byte that came before the end has
                // been: a dead line would otherwise wake this loop without end.
                events |= kEvErr;
                n.ErrorReported = true;
            }
            if (events) {
                Events = events;
                return kErrorSuccess;
            }
        }
        pollfd p[2] = {{n.Cancel.Fd(), POLLIN, 0}, {n.Arrived.Fd(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return FromErrno(errno);
        }
        if (p[0].revents & POLLIN) {
            n.Cancel.Drain();
            return kErrorSuccess;
        }
        n.Arrived.Drain();
    }
}

void SerialDevice::CancelWait() noexcept {
    native_->Cancel.Signal();
}

WinError SerialDevice::DrainOutput() {
    // Flow control may hold the line without end, so the output count is watched under the
    // write timeout for what was waiting; the line then waits for the last bytes to leave.
    Line& line = *native_->Line;
    std::size_t queued = 0;
    if (WinError e = line.OutputWaiting(queued))
        return e;
    const auto deadline = WriteDeadline(timeouts_, queued, Clock::now());
    while (queued > 0) {
        if (deadline != kNoDeadline && Clock::now() >= deadline) {
            line.AbandonOutput();
            return kErrorTimeout;
        }
        line.WaitOutputMoves(deadline);
        if (WinError e = line.OutputWaiting(queued))
            return e;
    }
    return line.FinishDrain(deadline);
}

WinError SerialDevice::Purge(std::uint32_t Flags) {
    Native& n = *native_;
    std::lock_guard lock(n.Lock);
    if (Flags & kPurgeRxClear) {
        n.Queue.Clear();
        n.Reported = 0;
        if (n.ReaderWantsRoom) {
            n.ReaderWantsRoom = false;
            n.Room.Signal();
        }
    }
    return n.Line->Purge(Flags);
}

WinError SerialDevice::ClearError(std::uint32_t& Errors, std::uint32_t& InQueue,
                                  std::uint32_t& OutQueue) {
    Native& n = *native_;
    std::lock_guard lock(n.Lock);
    WinError e = n.Line->ClearError(Errors, InQueue, OutQueue);
    if (e == kErrorSuccess)
        e = n.Failure;
    // A line that has hung up fails only once what came before the end has been reported.
    if ((e == kErrorIoDevice || (e != kErrorSuccess && e == n.Failure)) && !n.ErrorReported &&
        n.Queue.Size() > 0) {
        e = kErrorSuccess;
        Errors = InQueue = OutQueue = 0;
    }
    if (e != kErrorSuccess)
        return e;
    InQueue += static_cast<std::uint32_t>(n.Queue.Size());
    return kErrorSuccess;
}

WinError SerialDevice::ModemStatus(std::uint32_t& Status) {
    return native_->Line->ModemStatus(Status);
}

} // namespace os
