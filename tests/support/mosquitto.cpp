/*
 * Runs a throwaway mosquitto broker and its command-line clients for tests. The broker's
 * constructor writes a config into a fresh temporary folder and calls Start, which blocks until
 * the ports listen, so a client can connect as soon as it returns. Kill followed by Start restarts
 * the broker at the same ports, because the config stays in the folder until the destructor
 * removes it. A subscriber is a child process whose growing output Parse cuts into messages, with
 * ReadUntil supplying the bytes.
 */
#include "support/mosquitto.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "support/files.h"
#include "support/ser2net.h"

extern char** environ;

namespace support {

namespace {

// How mosquitto_sub prints each message: a mark no debug line starts with, the retained
// flag, the topic and the payload.
constexpr std::string_view kMark = "=>";
// A retained payload "on" at topic a/b prints as "=>1 a/b on". Parse takes the line apart by
// position, so the two must change together.
const std::string kFormat = std::string(kMark) + "%r %t %p";

} // namespace

Mosquitto::Mosquitto(std::optional<std::pair<std::string, std::string>> User, bool NoDelay,
                     std::optional<BrokerTls> Tls) {
    // mkdtemp replaces the XXXXXX in place, so the template has to be a writable string;
    // afterwards tmpl holds the real path.
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "tolvane-mosquitto-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    dir_ = tmpl;
    port_ = FreeLocalPort();
    std::ofstream config(dir_ / "mosquitto.conf");
    config << "listener " << port_ << " 127.0.0.1\npersistence false\n"
           << "log_dest stderr\nlog_type all\n";
    if (NoDelay)
        config << "set_tcp_nodelay true\n";
    // Run as root (CI), the broker would switch to a user of its own and lose its files.
    if (const passwd* pw = ::getpwuid(::getuid()))
        config << "user " << pw->pw_name << "\n";
    if (User) {
        // -c creates the password file and -b takes the password from the arguments, so no prompt
        // waits for input.
        const std::string file = (dir_ / "passwords").string();
        const ctltest::Result r =
            ctltest::RunToEnd("/usr/bin/mosquitto_passwd", {"-c", "-b", file, User->first, User->second});
        if (r.Status != 0)
            throw std::runtime_error("mosquitto_passwd: " + r.Err);
        config << "allow_anonymous false\npassword_file " << file << "\n";
    } else {
        config << "allow_anonymous true\n";
    }
    if (Tls) {
        // After the listener, its own settings.
        tlsPort_ = FreeLocalPort();
        config << "listener " << tlsPort_ << " 127.0.0.1\ncafile " << Tls->Ca << "\ncertfile "
               << Tls->Cert << "\nkeyfile " << Tls->Key << "\nrequire_certificate "
               << (Tls->RequireClientCert ? "true" : "false") << "\n";
    }
    // Closing flushes the buffered text; the broker must find the whole config on disk when it
    // starts.
    config.close();
    Start();
}

std::string Mosquitto::TlsUrl() const {
    return "mqtts://127.0.0.1:" + std::to_string(tlsPort_);
}

Mosquitto::~Mosquitto() {
    // The broker has to be dead before its folder goes, since it holds the log open there. The
    // error code keeps remove_all from throwing out of a destructor.
    Kill();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string Mosquitto::Url() const {
    return "mqtt://127.0.0.1:" + std::to_string(port_);
}

std::string Mosquitto::LogText() const {
    return ReadFile(dir_ / "mosquitto.log");
}

void Mosquitto::Start() {
    const std::string config = (dir_ / "mosquitto.conf").string();
    const std::string log = (dir_ / "mosquitto.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appending keeps the log across a Kill and Start, so LogText shows the earlier runs as well.
    // Standard output then shares the same open file.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    const char* argv[] = {"mosquitto", "-c", config.c_str(), nullptr};
    const int r = ::posix_spawnp(&pid_, "mosquitto", &actions, nullptr,
                                 const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno. With pid_ back at -1, Kill
    // has nothing to signal.
    if (r != 0) {
        pid_ = -1;
        throw std::system_error(r, std::generic_category(),
                                "mosquitto (scripts/deps.sh installs it)");
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Tried every 2 ms or so for up to 20 seconds. tlsPort_ stays 0 without a BrokerTls, and then
    // only the plain port counts.
    while (!Listening(port_) || (tlsPort_ && !Listening(tlsPort_))) {
        int status = 0;
        // A broker that ended early, on a bad config for instance, is reaped here. pid_ is reset
        // because the system may give that number to another process.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("mosquitto exited: " + ReadFile(log));
        }
        if (std::chrono::steady_clock::now() > giveUp)
            throw std::runtime_error("mosquitto does not listen: " + ReadFile(log));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void Mosquitto::Kill() {
    if (pid_ < 0)
        return;
    ::kill(pid_, SIGKILL);
    // Waiting reaps the child; its listening sockets are closed by then, which frees the ports for
    // the next Start.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

Subscriber::Subscriber(const Mosquitto& Broker, const std::string& Filter) {
    // Line-buffered, so each line is read as soon as it is printed (a pipe would hold the
    // debug lines back until a message comes).
    process_ = std::make_unique<ctltest::Process>(
        "/usr/bin/stdbuf",
        std::vector<std::string>{"-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p",
                                 std::to_string(Broker.Port()), "-q", "1", "-t", Filter, "-d",
                                 "-F", kFormat});
    // -d makes mosquitto_sub print its protocol steps, and the SUBACK line is the broker's answer
    // to the subscription. ReadUntil is also false when the client exits first.
    if (!process_->ReadUntil([](const std::string& Out) {
            return Out.find("received SUBACK") != std::string::npos;
        }))
        throw std::runtime_error("mosquitto_sub did not subscribe: " + process_->Out() +
                                 process_->Err());
}

// Picks up at parsed_ and takes whole lines only; an unfinished last line stays for the next call.
// Calling it again without new output changes nothing.
void Subscriber::Parse() {
    const std::string& out = process_->Out();
    for (;;) {
        const auto end = out.find('\n', parsed_);
        if (end == std::string::npos)
            return;
        const std::string_view line(out.data() + parsed_, end - parsed_);
        // Moved on before the checks below, so a debug line that is skipped is not looked at
        // again.
        parsed_ = end + 1;
        // =>R TOPIC PAYLOAD
        if (!line.starts_with(kMark) || line.size() < kMark.size() + 2)
            continue;
        Message m;
        m.Retained = line[kMark.size()] == '1';
        // In "=>1 a/b on" the flag is at index 2 and the rest starts at 4, giving "a/b on"; the
        // space at 3 splits it into topic and payload.
        const std::string_view rest = line.substr(kMark.size() + 2);
        const auto space = rest.find(' ');
        m.Topic = std::string(rest.substr(0, space));
        if (space != std::string_view::npos)
            m.Payload = std::string(rest.substr(space + 1));
        messages_.push_back(std::move(m));
    }
}

// Searches from the newest message back and leaves next_ alone, so a message returned here can
// still be found by WaitFor.
std::optional<Message> Subscriber::Latest(const std::string& Topic, int TimeoutMs) {
    const auto last = [&]() -> std::optional<Message> {
        for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
            if (it->Topic == Topic)
                return *it;
        return std::nullopt;
    };
    Parse();
    if (auto m = last())
        return m;
    process_->ReadUntil(
        [&](const std::string&) {
            // ReadUntil only gathers bytes; they have to be parsed on each round before last can
            // see a new message.
            Parse();
            return last().has_value();
        },
        TimeoutMs);
    return last();
}

// At QoS 1 mosquitto_pub waits for the broker's acknowledgement before it exits, so the broker has
// the message when this returns.
void Publish(const Mosquitto& Broker, const std::string& Topic, const std::string& Payload,
             bool Retain) {
    std::vector<std::string> args = {"-h", "127.0.0.1", "-p", std::to_string(Broker.Port()),
                                     "-q", "1", "-t", Topic, "-m", Payload};
    if (Retain)
        args.push_back("-r");
    const ctltest::Result r = ctltest::RunToEnd("/usr/bin/mosquitto_pub", args);
    if (r.Status != 0)
        throw std::runtime_error("mosquitto_pub " + Topic + ": " + r.Err);
}

} // namespace support
