// The Windows serial functions on Linux, over a line (line_posix.h): the tty line for a local
// device, the network line for a URL, chosen once at open. This file stands in for the
// Windows serial driver: it keeps the timeouts, the event waiting, the error numbers, and the
// driver's input queue, which a reader thread of the device fills from the line whatever the
// program's threads do, as a driver's interrupt handler would. The reader is the only one
// that reads the line: Read and ClearError see the queue, never the line's own input. The
// queue's lock guards its bookkeeping only; the bytes go in and out without it, each side
// in its own part of the ring.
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

    // ClearError's turns at the line's error counts; taken before Lock.
    std::mutex ErrorsLock;
    // The queue and everything below; taken before the line's own lock, never after it (see
    // docs/architecture.md, Threads).
    std::mutex Lock;
    std::condition_variable ArrivedForRead;
    int ReadsWaiting = 0; // Reads waiting on ArrivedForRead
    InputQueue Queue{kInputQueueBytes};
    // Counts the purges: what the reader read into the room, or a Read copied out, while
    // one ran is not the queue's any more.
    std::uint64_t Purges = 0;
    // A Read copies out of the queue without the lock; a purge or another Read waits.
    bool Copying = false;
    std::condition_variable CopyDone;
    // Of the queued bytes, those kEvRxChar has reported: the rest is news.
    std::size_t Reported = 0;
    bool Gone = false;          // the line hung up; the queue holds all it had
    // Why the reader gave up on a line that is still there (it could not wait on it): the
    // device then fails with this once the queue is reported, as a vanished one does.
    WinError Failure = kErrorSuccess;
    bool ErrorReported = false; // and WaitEvent has said so
    bool ReaderWantsRoom = false;
    bool ReaderRunning = false;
    // TakeInPending's requests, and those the reader has answered: it answers once it has
    // read the line until the line had nothing more (or the queue no room).
    std::uint64_t TakeInsAsked = 0;
    std::uint64_t TakeInsDone = 0;
    std::condition_variable TakenIn;

    // Started by the first line settings or the first wait, whichever comes first: a tty
    // opens with the system's cooked defaults, and what came in under them is not the line's.
    std::once_flag ReaderStarted;
    std::jthread Reader; // last: ends before the rest goes
};

namespace {

using Native = SerialDevice::Native;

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

// Moves what the line has into the queue while there is room, reading into the room
// without the lock; nothing once the line has hung up (HungUp: its descriptor said so with
// nothing to read). False when the queue is full or the line has gone: the line is not
// to be watched then.
bool Fill(Native& N, bool HungUp) {
    for (;;) {
        std::span<std::byte> room;
        std::uint64_t purges = 0;
        {
            std::lock_guard lock(N.Lock);
            if (N.Gone || N.Queue.Full()) {
                N.ReaderWantsRoom = !N.Gone;
                return false;
            }
            N.ReaderWantsRoom = false;
            if (HungUp) {
                N.Gone = true;
                Tell(N, HasNews(N));
                return false;
            }
            room = N.Queue.Room();
            purges = N.Purges;
        }
        std::size_t got = 0;
        const bool failed = N.Line->ReadSome(room, got) != kErrorSuccess;
        if (!failed && got == 0)
            return true;
        std::lock_guard lock(N.Lock);
        const bool hadNews = HasNews(N);
        if (failed)
            N.Gone = true;
        else if (purges == N.Purges)
            N.Queue.Commit(got);
        else
            continue; // read before the purge: gone with the rest
        Tell(N, hadNews);
    }
}

// The reader: waits on the line while the queue has room, and moves what comes into it.
void ReadLine(std::stop_token Stop, Native& N) {
    bool hungUp = false;
    while (!Stop.stop_requested()) {
        std::uint64_t asked = 0;
        {
            std::lock_guard lock(N.Lock);
            asked = N.TakeInsAsked;
        }
        const bool watchLine = Fill(N, hungUp);
        {
            std::lock_guard lock(N.Lock);
            if (N.TakeInsDone < asked) {
                N.TakeInsDone = asked;
                N.TakenIn.notify_all();
            }
        }
        if (N.Line->HasEvents())
            N.Arrived.Signal();
        pollfd p[3] = {{watchLine ? N.Line->Fd() : -1, POLLIN, 0},
                       {N.Room.Fd(), POLLIN, 0},
                       {N.Line->NewsFd(), POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            // It cannot wait on the line any more: the device fails as a vanished one does,
            // and nobody waits for this reader again.
            const WinError failure = FromErrno(errno);
            std::lock_guard lock(N.Lock);
            const bool hadNews = HasNews(N);
            N.Failure = failure;
            N.Gone = true;
            N.ReaderRunning = false;
            N.TakeInsDone = N.TakeInsAsked;
            N.TakenIn.notify_all();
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

// Copies up to Out.size() of the oldest bytes out of the queue, without the lock while the
// bytes move; Raw the count taken from the queue, the result the count after DiscardNull.
// Lock held on entry and on return.
std::size_t Take(Native& N, std::unique_lock<std::mutex>& Lock, std::span<std::byte> Out,
                 bool DiscardNull, std::size_t& Raw) {
    N.CopyDone.wait(Lock, [&] { return !N.Copying; });
    const auto pieces = N.Queue.Filled();
    Raw = std::min(pieces[0].size() + pieces[1].size(), Out.size());
    if (Raw == 0)
        return 0;
    const std::uint64_t purges = N.Purges;
    N.Copying = true;
    Lock.unlock();
    const std::size_t first = std::min(Raw, pieces[0].size());
    std::copy_n(pieces[0].data(), first, Out.data());
    std::copy_n(pieces[1].data(), Raw - first, Out.data() + first);
    Lock.lock();
    N.Copying = false;
    N.CopyDone.notify_all();
    if (purges == N.Purges) {
        N.Queue.Drop(Raw);
        N.Reported -= std::min(N.Reported, Raw);
    }
    if (N.ReaderWantsRoom) {
        N.ReaderWantsRoom = false;
        N.Room.Signal();
    }
    if (!DiscardNull)
        return Raw;
    const auto end = std::remove(Out.begin(), Out.begin() + static_cast<std::ptrdiff_t>(Raw),
                                 std::byte{0});
    return static_cast<std::size_t>(end - Out.begin());
}

} // namespace

// Starts the reader once. Throws std::system_error when no thread can be had.
void StartReader(Native& N) {
    std::call_once(N.ReaderStarted, [&] {
        N.Reader = std::jthread([&N](std::stop_token Stop) { ReadLine(Stop, N); });
        std::lock_guard lock(N.Lock);
        N.ReaderRunning = true;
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
        if (StopEndsWrites::Ended())
            return kErrorOperationAborted;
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
        std::size_t raw = 0;
        Read += Take(n, lock, Buffer.subspan(Read), state_.DiscardNull, raw);
        if (plan.AnyByte && Read > 0)
            break;
        if (raw > 0)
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
        if (StopEndsWrites::Ended())
            return kErrorOperationAborted;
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
    std::unique_lock lock(n.Lock);
    if (Flags & kPurgeRxClear) {
        n.CopyDone.wait(lock, [&] { return !n.Copying; });
        n.Queue.Clear();
        ++n.Purges;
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
    InQueue = 0;
    // The line is asked without the queue's lock, which the reader takes for every piece it
    // reads; the calls of ClearError take turns for the line's error counts.
    std::unique_lock errorsLock(n.ErrorsLock);
    WinError e = n.Line->ClearError(Errors, OutQueue);
    errorsLock.unlock();
    std::lock_guard lock(n.Lock);
    if (e == kErrorSuccess)
        e = n.Failure;
    // A line that has hung up fails only once what came before the end has been reported.
    if ((e == kErrorIoDevice || (e != kErrorSuccess && e == n.Failure)) && !n.ErrorReported &&
        n.Queue.Size() > 0) {
        e = kErrorSuccess;
        Errors = OutQueue = 0;
    }
    if (e != kErrorSuccess)
        return e;
    // What the reader has taken in; the line's own count is the reader's to take.
    InQueue = static_cast<std::uint32_t>(n.Queue.Size());
    return kErrorSuccess;
}

void SerialDevice::TakeInPending() {
    Native& n = *native_;
    std::unique_lock lock(n.Lock);
    if (!n.ReaderRunning)
        return;
    const std::uint64_t request = ++n.TakeInsAsked;
    n.Room.Signal(); // the reader may sit in its wait on the line
    n.TakenIn.wait(lock, [&] { return n.TakeInsDone >= request; });
}

WinError SerialDevice::ModemStatus(std::uint32_t& Status) {
    return native_->Line->ModemStatus(Status);
}

} // namespace os
