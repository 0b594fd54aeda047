/*
 * Carries a relay command to the service on the port's line as one line of text, and turns the
 * answer into the output, exceptions and exit status of the command. The first line of the answer
 * decides: an error becomes an exception, an ok lets data lines follow, which are decoded and
 * printed until end. state is done with its ok line alone, since that holds the mask. Without a
 * connection nothing is sent and the caller gets nullopt.
 */
#include "ctl/viaservice.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "ctl/output.h"
#include "ctl/portcommand.h"
#include "ctl/relays.h"
#include "link/card.h"
#include "serve/socket.h"

namespace ctl {

namespace {

// How often a wait on the service looks at the stop signals, in ms.
constexpr int kStopPollMs = 50;

// A connection to the socket of Port's line; holds nothing when no service answers there.
os::UniqueFd Connect(const std::string& Port) {
    const std::string name = serve::SocketName(Port);
    // The folders are tried in the order given and the first that accepts wins.
    for (const std::string& folder : serve::SocketFolders())
        if (os::UniqueFd fd = serve::ConnectToSocket(folder + "/" + name))
            return fd;
    return {};
}

// The request line of O, as serve/socket.h describes it.
std::string RequestLine(const Options& O) {
    // The options come before the command word, each with a space after it: on for relays 1 and 3
    // with a state of 5 assumed and a wait of 200 ms gives "assume=5 wait=200 on 1 3".
    std::string line;
    if (O.Assume)
        line += "assume=" + std::to_string(*O.Assume) + " ";
    if (O.WaitMs > 0 && O.Cmd != Command::State)
        line += "wait=" + std::to_string(O.WaitMs) + " ";
    // Each word brings its own leading space, so the list can directly follow a command word or
    // the pulse length. Relays known by number come first, then the names as typed, which are not
    // looked up here.
    auto relays = [&] {
        std::string words;
        for (int n = 1; n <= card::kRelayCount; ++n)
            if (O.Mask & card::RelayMask(n))
                words += " " + std::to_string(n);
        for (const std::string& name : O.RelayNames)
            words += " " + name;
        return words;
    };
    switch (O.Cmd) {
    case Command::State:
        return line + "state";
    case Command::On:
        return line + "on" + relays();
    case Command::Off:
        return line + "off" + relays();
    case Command::Toggle:
        return line + "toggle" + relays();
    case Command::Pulse:
        return line + "pulse " + std::to_string(O.PulseMs) + relays();
    default:
        return line + "mask " + std::to_string(O.Mask);
    }
}

// Takes upper-case digits only; anything else, a to f included, gives -1.
int HexDigit(char C) {
    return C >= '0' && C <= '9' ? C - '0' : C >= 'A' && C <= 'F' ? C - 'A' + 10 : -1;
}

} // namespace

std::optional<int> ThroughService(const Options& O, const std::string& Port,
                                  const StopSignals& Stop) {
    const os::UniqueFd connection = Connect(Port);
    if (!connection)
        return std::nullopt;
    const int fd = connection.Get();
    const std::string request = RequestLine(O) + "\n";
    // MSG_NOSIGNAL turns a closed connection into a failed send, reported below, where SIGPIPE
    // would end the process.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        throw CommandFailed("the service serving " + Port + " did not take the command");

    std::string pending;
    bool answered = false;
    for (;;) {
        std::size_t nl;
        // One read may bring several lines or part of one; an unfinished line stays in pending
        // until the rest arrives.
        while ((nl = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!answered) {
                answered = true;
                if (line.starts_with("error ")) {
                    // "error KIND MESSAGE": the message as the command would say it.
                    const std::string rest = line.substr(6);
                    const auto space = rest.find(' ');
                    // Without a space substr takes the whole rest, so a kind with no message is
                    // still recognised.
                    if (rest.substr(0, space) == "unknown")
                        throw CommandFailed(NoStateMessage(Port));
                    if (rest.substr(0, space) == "usage")
                        throw UsageFailed(rest.substr(space + 1));
                    throw CommandFailed(space == std::string::npos ? rest : rest.substr(space + 1));
                }
                if (!line.starts_with("ok "))
                    throw CommandFailed("the service serving " + Port + " answered oddly");
                if (O.Cmd == Command::State) {
                    const std::string mask = line.substr(3);
                    // The mask must be exactly two hex digits, as in "ok 5A", which gives 5 * 16 +
                    // 10 = 90; any other text after ok means that no state is remembered.
                    if (mask.size() != 2 || HexDigit(mask[0]) < 0 || HexDigit(mask[1]) < 0)
                        throw CommandFailed("no state is remembered for " + Port);
                    Output(StateLine(Port, static_cast<std::uint8_t>(HexDigit(mask[0]) * 16 +
                                                                     HexDigit(mask[1]))));
                    return 0;
                }
                continue;
            }
            if (line == "end")
                return 0;
            if (line.starts_with("data ")) {
                std::string bytes;
                // Two digits make a byte, from just after "data ": 4F4B prints OK. A lone last
                // digit is dropped, and a bad pair ends the decoding with the bytes before it
                // kept.
                for (std::size_t i = 5; i + 1 < line.size(); i += 2) {
                    const int hi = HexDigit(line[i]), lo = HexDigit(line[i + 1]);
                    if (hi < 0 || lo < 0)
                        break;
                    bytes.push_back(static_cast<char>(hi * 16 + lo));
                }
                Output(bytes);
            }
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kStopPollMs);
        // A signal that interrupts poll is no failure: the stop check that follows must still run,
        // to return the stop's own status.
        if (ready < 0 && errno != EINTR)
            throw CommandFailed("the service serving " + Port + " went away");
        if (Stop.Requested())
            return Stop.ExitStatus();
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (!answered)
                throw CommandFailed("the service serving " + Port + " went away");
            return 0;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace ctl
