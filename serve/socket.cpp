/*
 * Turns text requests from local clients into calls on the service's cards. Start() binds a
 * listener for a card and launches one thread that polls them; that thread gives an accepted
 * client a thread of its own, which reads a line, parses it, calls the card and writes the answer.
 * The two kinds of thread share the connection list and the count of running clients under one
 * mutex, while the listener list is fixed before the polling thread starts and cleared after it is
 * joined. Stop() relies on that order: polling ends first, then the clients, then the socket files
 * go. The free functions at the end give client and service the same rules for names and folders.
 */
#include "serve/socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "ctl/options.h"
#include "platform/cport/portstate.h"
#include "platform/os/fd_posix.h"
#include "serve/log.h"

namespace serve {

namespace {

// Connections served at once; more wait in the listen queue.
constexpr int kMaxConnections = 32;
// How long a client may take to send its request line, in ms.
constexpr int kRequestTimeoutMs = 5000;
// The longest wait=MS a client may ask for (the quiet time after the command).
constexpr long long kMaxWaitMs = 60'000;
// Where the system's services keep their sockets.
constexpr const char* kSystemFolder = "/run/tolvane";

// Loops because send() may take only part of the text. MSG_NOSIGNAL turns a client that has gone
// into an error return, where SIGPIPE would by default end the whole process.
bool SendAll(int Fd, std::string_view Text) {
    while (!Text.empty()) {
        const ssize_t n = ::send(Fd, Text.data(), Text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        Text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string Hex2(std::uint8_t V) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", V);
    return text;
}

// The words are views into Line, so its text must outlive them. Only spaces separate: " on  1 "
// gives "on" and "1", while a tab or CR stays part of its word.
std::vector<std::string_view> Words(std::string_view Line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < Line.size()) {
        while (i < Line.size() && Line[i] == ' ')
            ++i;
        const std::size_t start = i;
        while (i < Line.size() && Line[i] != ' ')
            ++i;
        // Trailing spaces bring i to the end with nothing after them; without this test they would
        // add an empty word.
        if (i > start)
            out.push_back(Line.substr(start, i - start));
    }
    return out;
}

// What the card sent while a client waits for its answer.
struct Collector {
    // Guards Bytes and Arrivals, which the card's callback writes and the client's thread reads.
    std::mutex Mutex;
    std::condition_variable Arrived;
    std::string Bytes;
    // Counts callbacks, not bytes, so the waiting thread can tell that something came since it
    // last looked.
    unsigned long Arrivals = 0;
};

class SocketFace : public Face {
public:
    std::string_view Name() const override { return "socket"; }

    void Start(Service& S) override {
        service_ = &S;
        // The service's own folder: systemd's RuntimeDirectory=, else the user's.
        std::string folder;
        if (const char* d = std::getenv("RUNTIME_DIRECTORY"); d && *d == '/')
            folder = d;
        else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/')
            folder = std::string(x) + "/tolvane";
        // Without a folder the face stays idle and the service runs on: no thread starts, and
        // Stop() then finds nothing to join or unlink.
        if (folder.empty()) {
            Log(Priority::Warning, "socket: no runtime folder ($XDG_RUNTIME_DIR): other "
                                   "tolvanectl runs cannot reach the cards");
            return;
        }
        // An existing folder is fine, as systemd or an earlier run may have made it. The mode
        // applies only to a folder made here, and its parent must exist already.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error(folder + " cannot be made: " + std::strerror(errno));
        if (!stop_.Valid())
            throw std::runtime_error(std::string("socket: no wake-up for its thread: ") +
                                     std::strerror(stop_.Error()));
        for (const auto& c : S.Cards()) {
            const std::string path = folder + "/" + SocketName(c->Config().Line.Port.value_or(""));
            // Non-blocking, so that a client that leaves between poll() and accept4() cannot hold
            // up the one thread that serves all the listeners.
            os::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // The terminating zero must fit too, hence >=: with Linux's 108-byte sun_path, 107
            // characters pass and 108 are refused.
            if (fd.Get() < 0 || path.size() >= sizeof addr.sun_path)
                throw std::runtime_error("cannot make the socket " + path);
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            // A socket left by a service that ended without cleaning up answers nobody.
            if (Answers(path))
                throw std::runtime_error("another service serves " + c->Config().Line.Port.value_or("") +
                                         " already (" + path + ")");
            ::unlink(path.c_str());
            // bind() creates the file with a mode cut by the umask, so chmod() sets the wanted
            // one. It comes before listen() because connections are refused until then, and so
            // nobody gets in under the earlier mode.
            if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                ::chmod(path.c_str(), 0660) != 0 || ::listen(fd.Get(), kMaxConnections) != 0)
                throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(errno));
            listeners_.push_back({std::move(fd), path, c.get()});
            Log(Priority::Info, "socket: " + c->Name() + " on " + path);
        }
        // Started last: Accept() reads listeners_ without a lock, so the list must be complete by
        // now.
        thread_ = std::jthread([this] { Accept(); });
    }

    void Stop() noexcept override {
        // The polling thread is joined before the connections are touched, so no new client can be
        // added while the rest are being ended.
        stop_.Signal();
        if (thread_.joinable())
            thread_.join();
        {
            std::unique_lock lock(mutex_);
            // Shutting down wakes threads blocked on their sockets but keeps the descriptors open,
            // so their numbers stay valid for the threads still using them. They close with
            // connections_.clear(), after the joins.
            for (Connection& c : connections_)
                ::shutdown(c.Socket.Get(), SHUT_RDWR);
            idle_.wait(lock, [&] { return active_ == 0; });
        }
        // Joined without the lock, since nothing else changes the list by now: Accept() has ended
        // and the client threads touch only their own entry.
        for (Connection& c : connections_)
            if (c.Thread.joinable())
                c.Thread.join();
        connections_.clear();
        for (Listening& l : listeners_)
            ::unlink(l.Path.c_str());
        listeners_.clear();
    }

private:
    struct Listening {
        os::UniqueFd Socket;
        std::string Path;
        // Borrowed from the service's card list, so the card must outlive the listener and the
        // connections that copy this pointer.
        Card* C;
    };
    struct Connection {
        os::UniqueFd Socket;
        Card* C;
        std::thread Thread;
        // Set under mutex_ as the thread's last work; from then on Reap() may join the thread and
        // erase the entry.
        bool Done = false;
    };

    // The trial connection is dropped without sending. A running service reads end of input from
    // it and gives no reply, so the probe switches nothing.
    static bool Answers(const std::string& Path) { return static_cast<bool>(ConnectToSocket(Path)); }

    void Accept() {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            // The wake-up takes slot 0, so slot i belongs to listeners_[i - 1] below. After an
            // interrupted poll() the revents are still the zeros set here, and the loop just goes
            // round again.
            fds.push_back({stop_.Fd(), POLLIN, 0});
            for (Listening& l : listeners_)
                fds.push_back({l.Socket.Get(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                return;
            // Finished threads are joined on each wake-up, before new clients are taken. Until the
            // next one, an ended connection stays in the list with its descriptor open.
            Reap();
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                // The accepted socket does not inherit the listener's non-blocking mode on Linux,
                // which suits SendAll(): it has no handling for EAGAIN.
                os::UniqueFd client(::accept4(listeners_[i - 1].Socket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (client.Get() < 0)
                    continue;
                std::lock_guard lock(mutex_);
                // active_ counts running clients, not list entries, so finished ones awaiting
                // their join take no place. With 32 running, the 33rd gets the busy line and is
                // closed.
                if (active_ >= kMaxConnections) {
                    SendAll(client.Get(), "error busy too many clients at once\n");
                    continue;
                }
                ++active_;
                connections_.push_back({std::move(client), listeners_[i - 1].C, {}, false});
                Connection& c = connections_.back();
                // Assigned while mutex_ is held: the new thread needs that mutex to set Done, so
                // Reap() can never see Done before Thread is filled in. The captured reference
                // stays valid because a list does not move its elements.
                c.Thread = std::thread([this, &c] {
                    Serve(c.Socket.Get(), *c.C);
                    // The client reads to the end: it comes now, not when the thread is joined.
                    ::shutdown(c.Socket.Get(), SHUT_RDWR);
                    std::lock_guard done(mutex_);
                    c.Done = true;
                    --active_;
                    idle_.notify_all();
                });
            }
        }
    }

    // Joins the threads of connections that are over.
    void Reap() {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();)
            if (it->Done) {
                // Joining under the lock cannot deadlock: Done was set under the same mutex, so
                // the thread has already released it and has only to return.
                it->Thread.join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
    }

    // One request line, or none when the client sends none in time or too much.
    static std::optional<std::string> ReadRequest(int Fd) {
        std::string line;
        // The deadline is fixed once for the whole line, so a client that sends a byte now and
        // then does not gain time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
        char buffer[256];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{Fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                return std::nullopt;
            const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
            // Zero means the client closed its side before sending a newline; a partial line is
            // dropped.
            if (n <= 0)
                return std::nullopt;
            line.append(buffer, static_cast<std::size_t>(n));
            if (const auto nl = line.find('\n'); nl != std::string::npos) {
                // Whatever followed the newline in the same read is discarded, as a connection
                // carries one request.
                line.resize(nl);
                return line;
            }
            if (line.size() > kMaxSocketRequest)
                return std::nullopt;
        }
    }

    // Parses a request; an error line when it does not stand.
    static std::optional<std::string> Parse(std::string_view Line, const Card& C, Request& R,
                                            long long& WaitMs) {
        std::vector<std::string_view> w = Words(Line);
        WaitMs = 0;
        // The options may come in either order but must precede the verb. When one is repeated,
        // the last value wins.
        while (!w.empty() && (w.front().starts_with("assume=") || w.front().starts_with("wait="))) {
            const std::string_view v = w.front().substr(w.front().find('=') + 1);
            if (w.front().starts_with("assume=")) {
                R.Assume = ctl::ParseMask(v);
                if (!R.Assume)
                    return "error usage a bad assume= mask";
            } else {
                const auto ms = ctl::ParseMilliseconds(v);
                if (!ms || *ms > kMaxWaitMs)
                    return "error usage a bad wait= time";
                WaitMs = *ms;
            }
            w.erase(w.begin());
        }
        if (w.empty())
            return "error usage no command";
        const std::string_view verb = w.front();
        w.erase(w.begin());
        // Shared by the verbs that end in a relay list. Relay numbers count from 1 and bits from
        // 0, so relays 1 and 3 give 0x01 | 0x04 = 0x05, and naming a relay twice changes nothing.
        // One unknown word refuses the whole request before the card is called.
        auto relays = [&](std::span<const std::string_view> Words) -> std::optional<std::string> {
            if (Words.empty())
                return "error usage no relay given";
            for (std::string_view word : Words) {
                const auto n = C.Relay(word);
                if (!n)
                    return "error usage card " + C.Name() + " has no relay " + std::string(word);
                R.Relays |= static_cast<std::uint8_t>(1u << (*n - 1));
            }
            return std::nullopt;
        };
        if (verb == "state") {
            R.What = Action::State;
            return w.empty() ? std::nullopt : std::optional<std::string>("error usage state takes no argument");
        }
        if (verb == "mask") {
            R.What = Action::Mask;
            const auto m = w.size() == 1 ? ctl::ParseMask(w[0]) : std::nullopt;
            if (!m)
                return "error usage mask wants one mask";
            R.Mask = *m;
            return std::nullopt;
        }
        if (verb == "pulse") {
            R.What = Action::Pulse;
            // Zero is refused like an unreadable time. A valid time proves w is not empty, which
            // subspan(1) below needs: "pulse 500 2" leaves "2", and "pulse 500" leaves an empty
            // list that relays() refuses.
            const auto ms = w.empty() ? std::nullopt : ctl::ParseMilliseconds(w[0]);
            if (!ms || *ms == 0)
                return "error usage pulse wants milliseconds and relays";
            R.PulseFor = std::chrono::milliseconds(*ms);
            return relays(std::span(w).subspan(1));
        }
        if (verb == "on")
            R.What = Action::On;
        else if (verb == "off")
            R.What = Action::Off;
        else if (verb == "toggle")
            R.What = Action::Toggle;
        else
            return "error usage unknown command";
        return relays(w);
    }

    void Serve(int Fd, Card& C) {
        const auto line = ReadRequest(Fd);
        if (!line)
            return;
        Request r;
        long long waitMs = 0;
        if (const auto error = Parse(*line, C, r, waitMs)) {
            Log(Priority::Notice, "socket: " + C.Name() + ": refused '" + *line + "'");
            SendAll(Fd, *error + "\n");
            return;
        }
        // What the card answers is collected from before the frame goes.
        auto collected = std::make_shared<Collector>();
        std::unique_ptr<Card::Subscription> sub;
        if (waitMs > 0) {
            Listener l;
            l.BytesReceived = [collected](std::string_view Bytes) {
                std::lock_guard lock(collected->Mutex);
                collected->Bytes.append(Bytes);
                ++collected->Arrivals;
                collected->Arrived.notify_all();
            };
            sub = C.Subscribe(std::move(l));
        }
        const Result res = C.Call(r);
        // State queries change nothing and are left out of the log; the other verbs are logged
        // with their outcome.
        if (r.What != Action::State)
            Log(res.Status == Outcome::Done ? Priority::Info : Priority::Warning,
                "socket: " + C.Name() + ": " + *line + ": " +
                    (res.Status == Outcome::Done ? "done" : res.Error));
        std::string answer;
        if (res.Status == Outcome::Done)
            answer = "ok " + (res.Mask ? Hex2(*res.Mask) : std::string("-")) + "\n";
        else
            answer = "error " + std::string(OutcomeName(res.Status)) + " " + res.Error + "\n";
        // A failed call ends here, even with wait= given: the client gets the error line and then
        // end of input, without "end".
        if (!SendAll(Fd, answer) || res.Status != Outcome::Done)
            return;
        if (waitMs == 0) {
            SendAll(Fd, "end\n");
            return;
        }
        // Until the card has been quiet for waitMs (each arrival starts the wait again), or the
        // client or the service goes.
        std::unique_lock lock(collected->Mutex);
        for (;;) {
            // The count is read and the bytes are taken under one lock, so an arrival after this
            // point either shows in Bytes on the next round or makes the count differ from seen.
            const unsigned long seen = collected->Arrivals;
            std::string bytes;
            bytes.swap(collected->Bytes);
            if (!bytes.empty()) {
                // Released while sending, so that a slow client does not block the card's
                // callback. Bytes that come meanwhile go out on the next round, before the wait
                // starts again.
                lock.unlock();
                std::string hex = "data ";
                for (unsigned char b : bytes)
                    hex += Hex2(b);
                if (!SendAll(Fd, hex + "\n"))
                    return;
                lock.lock();
                continue;
            }
            // With wait=200 and bytes at 0 and 150 ms, the wait runs out at about 350 ms.
            const bool more = collected->Arrived.wait_for(
                lock, std::chrono::milliseconds(waitMs),
                [&] { return collected->Arrivals != seen || service_->Stopping(); });
            if (!more || service_->Stopping())
                break;
        }
        lock.unlock();
        SendAll(Fd, "end\n");
    }

    Service* service_ = nullptr;
    os::WakeUp stop_;
    std::vector<Listening> listeners_;
    // Accept() watches stop_, not the jthread's own stop token, so Stop() must run before this
    // object is destroyed.
    std::jthread thread_;
    // Guards connections_, their Done flags and active_.
    std::mutex mutex_;
    std::condition_variable idle_;
    std::list<Connection> connections_;
    int active_ = 0;
};

} // namespace

std::unique_ptr<Face> MakeSocketFace() {
    return std::make_unique<SocketFace>();
}

os::UniqueFd ConnectToSocket(const std::string& Path) {
    sockaddr_un addr{};
    if (Path.size() >= sizeof addr.sun_path)
        return {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, Path.c_str(), Path.size() + 1);
    os::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Returning early drops fd, so a failed attempt leaves no open descriptor behind.
    if (!fd || ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return {};
    return fd;
}

// Service and client must both come to the same name, so a change here cuts clients off from
// services that are already running.
std::string SocketName(std::string_view Port) {
    // FNV-1a of the line's key: a fixed, short name for any device path or URL.
    const std::string key = cport::PortStateKey(Port);
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : key) {
        h ^= c;
        // The product wraps modulo 2^64, as the hash intends; the type must stay unsigned and 64
        // bits wide.
        h *= 1099511628211ull;
    }
    char name[40];
    // Padding to 16 digits makes the name 26 characters for any key, which leaves the folder most
    // of the limited socket path.
    std::snprintf(name, sizeof name, "line-%016llx.sock", static_cast<unsigned long long>(h));
    return name;
}

std::vector<std::string> SocketFolders() {
    std::vector<std::string> out;
    // A user's own service, then the system's: one folder per configuration under
    // /run/tolvane (RuntimeDirectory=tolvane/%i).
    if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && *d == '/')
        out.push_back(std::string(d) + "/tolvane");
    std::error_code e;
    // The error code makes a missing folder an empty range instead of an exception, so a machine
    // without system services just adds nothing.
    for (const auto& entry : std::filesystem::directory_iterator(kSystemFolder, e))
        if (entry.is_directory(e))
            out.push_back(entry.path().string());
    return out;
}

} // namespace serve
