#include "ctl/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "link/card.h"
#include "platform/cport/comsetup.h"
#include "platform/cport/comstr.h"

namespace ctl {

namespace {

struct CommandName {
    std::string_view Name;
    Command Cmd;
    int Arguments;
};

constexpr CommandName kCommands[] = {
    {"relay", Command::Relay, 1},  {"all-off", Command::AllOff, 0},
    {"all-on", Command::AllOn, 0}, {"mask", Command::Mask, 1},
    {"send", Command::Send, 1},    {"listen", Command::Listen, 0},
    {"ports", Command::Ports, 0},  {"settings", Command::Settings, 0},
};

// A whole decimal number, or hexadecimal after 0x.
std::optional<long long> ParseInteger(std::string_view Text) {
    int base = 10;
    if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
        Text.remove_prefix(2);
        base = 16;
    }
    long long n = 0;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), n, base);
    if (Text.empty() || ec != std::errc() || end != Text.data() + Text.size())
        return std::nullopt;
    return n;
}

// Seconds, with a fraction if wanted ("1.5"), as whole milliseconds.
std::optional<long long> ParseSeconds(std::string_view Text) {
    double s = 0;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), s);
    if (Text.empty() || ec != std::errc() || end != Text.data() + Text.size() || !(s >= 0) ||
        s > 1e9)
        return std::nullopt;
    return static_cast<long long>(std::llround(s * 1000));
}

// A line option's value: one of its table's texts, any letter case.
bool InTable(std::span<const std::string_view> Table, std::string_view Value) {
    return cport::FindNoCase(Table, Value) >= 0;
}

std::string Quoted(std::string_view Text) {
    std::string q(1, '\'');
    q.append(Text).push_back('\'');
    return q;
}

} // namespace

Parsed ParseArgs(std::span<const std::string_view> Args, Options& O, std::string& Error) {
    std::vector<std::string_view> words;
    bool noNewLine = false;
    std::optional<long long> forMs;
    bool onlyWords = false;
    for (std::size_t i = 0; i < Args.size(); ++i) {
        std::string_view a = Args[i];
        if (onlyWords || a.size() < 2 || a[0] != '-') {
            words.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyWords = true;
            continue;
        }
        if (a == "--help" || a == "-h")
            return Parsed::Help;
        if (a == "--version")
            return Parsed::Version;
        if (a == "-n" || a == "--no-newline") {
            noNewLine = true;
            continue;
        }
        // Options with a value: "--name VALUE" or "--name=VALUE".
        std::string_view name = a, value;
        bool hasValue = false;
        if (const auto eq = a.find('='); eq != std::string_view::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        struct TableOption {
            std::string_view Name;
            std::span<const std::string_view> Texts;
            std::optional<std::string>* Target;
        };
        const TableOption tables[] = {
            {"--baud", cport::BaudRateTexts(), &O.Line.BaudRate},
            {"--data-bits", cport::DataBitsTexts(), &O.Line.DataBits},
            {"--stop-bits", cport::StopBitsTexts(), &O.Line.StopBits},
            {"--parity", cport::ParityTexts(), &O.Line.Parity},
            {"--flow", cport::FlowControlTexts(), &O.Line.FlowControl},
        };
        const bool known = name == "--port" || name == "--wait" || name == "--for" ||
                           std::any_of(std::begin(tables), std::end(tables),
                                       [&](const TableOption& T) { return T.Name == name; });
        if (!known) {
            Error = "unknown option " + Quoted(a);
            return Parsed::UsageError;
        }
        if (!hasValue) {
            if (i + 1 >= Args.size()) {
                Error = std::string(name) + " wants a value";
                return Parsed::UsageError;
            }
            value = Args[++i];
        }
        if (name == "--port") {
            if (value.empty()) {
                Error = "--port wants a port name";
                return Parsed::UsageError;
            }
            O.Line.Port = std::string(value);
        } else if (name == "--wait") {
            const auto ms = ParseInteger(value);
            if (!ms || *ms < 0 || *ms > 86'400'000) {
                Error = "--wait wants milliseconds (0 or more), not " + Quoted(value);
                return Parsed::UsageError;
            }
            O.WaitMs = static_cast<int>(*ms);
        } else if (name == "--for") {
            forMs = ParseSeconds(value);
            if (!forMs) {
                Error = "--for wants seconds (0 or more), not " + Quoted(value);
                return Parsed::UsageError;
            }
        } else {
            for (const TableOption& t : tables) {
                if (t.Name != name)
                    continue;
                if (!InTable(t.Texts, value)) {
                    std::string texts;
                    for (std::string_view text : t.Texts)
                        texts += (texts.empty() ? "" : ", ") + std::string(text);
                    Error = std::string(name) + " wants one of " + texts + ", not " + Quoted(value);
                    return Parsed::UsageError;
                }
                *t.Target = std::string(value);
            }
        }
    }

    if (words.empty()) {
        Error = "no command given";
        return Parsed::UsageError;
    }
    const CommandName* command = nullptr;
    for (const CommandName& c : kCommands)
        if (c.Name == words[0])
            command = &c;
    if (!command) {
        Error = "unknown command " + Quoted(words[0]);
        return Parsed::UsageError;
    }
    O.Cmd = command->Cmd;
    if (static_cast<int>(words.size()) - 1 != command->Arguments) {
        Error = std::string(command->Name) +
                (command->Arguments == 0 ? " takes no argument"
                 : O.Cmd == Command::Send
                     ? " wants one text (quote it; -- before one that starts with -)"
                     : " wants one number");
        return Parsed::UsageError;
    }
    if (noNewLine && O.Cmd != Command::Send) {
        Error = "-n belongs to send";
        return Parsed::UsageError;
    }
    if (forMs && O.Cmd != Command::Listen) {
        Error = "--for belongs to listen";
        return Parsed::UsageError;
    }

    switch (O.Cmd) {
    case Command::Relay: {
        const auto n = ParseInteger(words[1]);
        if (!n || *n < 1 || *n > card::kRelayCount) {
            Error = "relay wants a relay number from 1 to 4, not " + Quoted(words[1]);
            return Parsed::UsageError;
        }
        O.Mask = card::RelayMask(static_cast<int>(*n));
        break;
    }
    case Command::Mask: {
        const auto n = ParseInteger(words[1]);
        if (!n || *n < 0 || *n > 255) {
            Error = "mask wants 0 to 255 (or 0x00 to 0xFF), not " + Quoted(words[1]);
            return Parsed::UsageError;
        }
        O.Mask = static_cast<std::uint8_t>(*n);
        break;
    }
    case Command::AllOff:
        O.Mask = card::kAllOffMask;
        break;
    case Command::AllOn:
        O.Mask = card::kAllOnMask;
        break;
    case Command::Send:
        O.Text = std::string(words[1]);
        O.NewLine = !noNewLine;
        break;
    case Command::Listen:
        O.ForMs = forMs;
        break;
    case Command::Ports:
    case Command::Settings:
        break;
    }
    return Parsed::Run;
}

std::string_view HelpText() {
    return R"(Usage: tolvanectl [OPTIONS] COMMAND [ARGS]
Drives the four-relay card from the command line, on the port and settings Tolvane uses.

Commands:
  relay N          switch relay N (1..4) on and the others off (C and bit N-1)
  all-off          switch every relay off (C 00)
  all-on           switch every relay on (C FF)
  mask M           set the relays to the mask M, 0..255 or 0x00..0xFF
  send TEXT        send TEXT followed by CR LF (-n, --no-newline: without it)
  listen           copy what the card sends to standard output until stopped
                   (Ctrl-C, SIGTERM) or for --for SECONDS
  ports            the COM ports present, each with the device it maps to
  settings         the port settings the commands use (the stored ones when a
                   port is stored, else Com3 at 9600 baud, 8N1, no handshake)

Options:
  --port NAME      a COM name (through the device map), a device's path, or a
                   network port: rfc2217://HOST:PORT or socket://HOST:PORT
  --baud RATE      110 ... 256000, or Custom
  --data-bits N    5, 6, 7 or 8
  --stop-bits N    1, 1.5 or 2
  --parity P       None, Odd, Even, Mark or Space
  --flow F         None, Hardware, Software or Custom
  --wait MS        after sending, copy the card's answer until the line has been
                   quiet for MS milliseconds (default 200; 0: do not wait)
  --help           this text
  --version        the version

Exit status: 0 done, 1 a port or settings failure, 2 a usage error.
)";
}

} // namespace ctl
