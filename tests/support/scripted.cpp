/*
 * Runs a small TCP server on a thread of its own that follows a script, either as a raw byte
 * stream or as Telnet with the COM-PORT option. Run hands one client at a time to Serve, which
 * feeds OnBytes; from there options go to OnOption, and serial requests to the script's OnRequest
 * or else to Answer. The test's thread sees progress through record_, changed under lock_ and
 * announced by Changed. The connection and the parser's state have no lock, so Send, Answer and
 * Close belong on the server thread.
 */
#include "support/scripted.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>

namespace support {

namespace {

constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                       kSe = 240;
constexpr std::uint8_t kBinary = 0, kComPort = 44;

[[noreturn]] void Fail(const char* What) {
    throw std::system_error(errno, std::generic_category(), What);
}

} // namespace

ScriptedServer::ScriptedServer(Script S) : script_(std::move(S)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        Fail("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 8) != 0)
        Fail("bind");
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last, as Run uses the script and both descriptors at once.
    thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
    {
        std::lock_guard lock(lock_);
        stop_ = true;
    }
    // The eventfd is never read, so this one write stays visible to the polls of both Serve and
    // Run and ends them in turn. The descriptors are closed only after the join.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(listenFd_);
    ::close(wakeFd_);
}

std::string ScriptedServer::Url() const {
    return std::string(script_.Telnet ? "rfc2217" : "socket") +
           "://127.0.0.1:" + std::to_string(port_);
}

void ScriptedServer::Send(std::string_view Bytes) {
    std::size_t done = 0;
    while (conn_ >= 0 && done < Bytes.size()) {
        // MSG_NOSIGNAL turns a write to a client that has gone into an error; SIGPIPE would end
        // the test program.
        const ssize_t n = ::send(conn_, Bytes.data() + done, Bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (!(n < 0 && errno == EINTR))
            return;
    }
}

// An empty Value echoes the request's own, accepting it as asked. The reply's code is the
// request's plus 100: command 1 with 115200 gives 255 250 44 101, then 0 1 194 0, then 255 240. A
// 255 in the value is doubled, or the client would take it for the start of a command.
void ScriptedServer::Answer(const Request& R, std::string_view Value) {
    std::string out{char(kIac), char(kSb), char(kComPort), char(R.Command + 100)};
    for (char c : Value.empty() ? std::string_view(R.Value) : Value) {
        out.push_back(c);
        if (static_cast<std::uint8_t>(c) == kIac)
            out.push_back(c);
    }
    out += {char(kIac), char(kSe)};
    Send(out);
}

void ScriptedServer::Close() {
    if (conn_ >= 0)
        ::close(conn_);
    conn_ = -1;
}

void ScriptedServer::Changed() {
    changed_.notify_all();
}

// Done runs with lock_ held, first at once and then after a wake-up, so something that has already
// happened is not missed. It should look only at the record it is given.
bool ScriptedServer::WaitFor(const std::function<bool(const Record&)>& Done, int TimeoutMs) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(TimeoutMs),
                             [&] { return Done(record_); });
}

ScriptedServer::Record ScriptedServer::Snapshot() {
    std::lock_guard lock(lock_);
    return record_;
}

void ScriptedServer::Run() {
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        if (p[1].revents)
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        Serve(fd);
    }
}

void ScriptedServer::Serve(int Fd) {
    conn_ = Fd;
    parse_ = Parse::Data;
    negotiationLeft_ = 3; // the client's WILL BINARY, DO BINARY, WILL COM-PORT
    {
        std::lock_guard lock(lock_);
        ++record_.Connections;
        record_.ClientClosed = false;
    }
    Changed();
    if (!script_.Greeting.empty())
        Send(script_.Greeting);
    if (script_.CloseAfterGreeting)
        Close();
    while (conn_ >= 0) {
        pollfd p[2] = {{conn_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            break;
        if (p[1].revents)
            break;
        std::uint8_t buffer[4096];
        const ssize_t n = ::recv(conn_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Set for a receive error as well as an orderly end, but not when the script itself
            // closes the connection.
            std::lock_guard lock(lock_);
            record_.ClientClosed = true;
            break;
        }
        OnBytes(buffer, static_cast<std::size_t>(n));
        Changed();
    }
    Close();
    Changed();
}

void ScriptedServer::OnOption(std::uint8_t Verb, std::uint8_t Option) {
    std::uint8_t reply = 0;
    if (Verb == kWill)
        reply = (Option == kBinary && !script_.RefuseBinary) ||
                        (Option == kComPort && !script_.RefuseComPort)
                    ? kDo
                    : kDont;
    else if (Verb == kDo)
        reply = Option == kBinary && !script_.RefuseBinary ? kWill : kWont;
    if (reply)
        Send(std::string{char(kIac), char(reply), char(Option)});
    // Refused options count too: once the reply to the third is out, AfterNegotiation follows, one
    // time per connection.
    if (negotiationLeft_ > 0 && --negotiationLeft_ == 0 && !script_.AfterNegotiation.empty())
        Send(script_.AfterNegotiation);
}

void ScriptedServer::OnBytes(const std::uint8_t* Data, std::size_t Size) {
    if (!script_.Telnet) {
        std::lock_guard lock(lock_);
        record_.Data.append(reinterpret_cast<const char*>(Data), Size);
        return;
    }
    // parse_, verb_ and sub_ outlive the call, so a sequence split between two receives is carried
    // on. The test of conn_ drops the rest of the buffer once OnRequest has closed the connection.
    for (std::size_t i = 0; i < Size && conn_ >= 0; ++i) {
        const std::uint8_t b = Data[i];
        switch (parse_) {
        case Parse::Data:
            if (b == kIac) {
                parse_ = Parse::Iac;
            } else {
                std::lock_guard lock(lock_);
                record_.Data.push_back(char(b));
            }
            break;
        case Parse::Iac:
            if (b == kIac) {
                std::lock_guard lock(lock_);
                record_.Data.push_back(char(b));
                parse_ = Parse::Data;
            } else if (b >= kWill && b <= kDont) {
                verb_ = b;
                parse_ = Parse::Option;
            } else if (b == kSb) {
                sub_.clear();
                parse_ = Parse::Sub;
            } else {
                parse_ = Parse::Data;
            }
            break;
        case Parse::Option:
            parse_ = Parse::Data;
            OnOption(verb_, b);
            break;
        case Parse::Sub:
            if (b == kIac)
                parse_ = Parse::SubIac;
            else
                sub_.push_back(char(b));
            break;
        case Parse::SubIac:
            // A doubled 255 stands for one byte of the value. Another byte ends the block, which
            // counts as a request only with SE, the COM-PORT option and a command byte.
            if (b == kIac) {
                sub_.push_back(char(b));
                parse_ = Parse::Sub;
                break;
            }
            parse_ = Parse::Data;
            if (b != kSe || sub_.size() < 2 || static_cast<std::uint8_t>(sub_[0]) != kComPort)
                break;
            Request r;
            r.Command = static_cast<std::uint8_t>(sub_[1]);
            r.Value = sub_.substr(2);
            {
                std::lock_guard lock(lock_);
                record_.Requests.push_back(r);
            }
            Changed();
            if (script_.OnRequest)
                script_.OnRequest(*this, r);
            else
                Answer(r);
            break;
        }
    }
}

ScriptedServer::Script SettingsThenLastWords(std::string Bytes) {
    ScriptedServer::Script script;
    // Shared so that copies of the handler keep one count, and changeable from the lambda, whose
    // own captures are const.
    auto queries = std::make_shared<int>(0);
    script.OnRequest = [queries, Bytes](ScriptedServer& S, const ScriptedServer::Request& R) {
        S.Answer(R);
        // The second query of the rate ends the settings (the first ends the open).
        if (R.Command == 1 && R.Value == std::string(4, '\0') && ++*queries == 2) {
            S.Send(Bytes);
            S.Close();
        }
    };
    return script;
}

} // namespace support
