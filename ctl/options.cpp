#include "ctl/options.h"

#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "link/card.h"
#include "platform/cport/comsetup.h"
#include "platform/cport/comstr.h"

namespace ctl {

namespace {

// What an option is for; each command takes the kinds it uses and refuses the others.
enum OptionKind : unsigned {
    kPortName = 1u << 0,    // --port
    kLineSetting = 1u << 1, // --baud, --data-bits, --stop-bits, --parity, --flow
    kWait = 1u << 2,
    kFor = 1u << 3,
    kListenForm = 1u << 4, // --timestamps, --hex, --reconnect
    kNoNewLine = 1u << 5,
    kFile = 1u << 6,
    kAssume = 1u << 7,
    kAll = 1u << 8,
    kForce = 1u << 9,
};

constexpr unsigned kSends = kPortName | kLineSetting | kWait;

struct CommandName {
    std::string_view Name;
    Command Cmd;
    unsigned Takes; // OptionKind bits
};

constexpr CommandName kCommands[] = {
    {"relay", Command::Relay, kSends},
    {"all-off", Command::AllOff, kSends},
    {"all-on", Command::AllOn, kSends},
    {"mask", Command::Mask, kSends},
    {"on", Command::On, kSends | kAssume},
    {"off", Command::Off, kSends | kAssume},
    {"toggle", Command::Toggle, kSends | kAssume},
    {"pulse", Command::Pulse, kSends | kAssume},
    {"state", Command::State, kPortName},
    {"send", Command::Send, kSends | kNoNewLine | kFile},
    {"listen", Command::Listen, kPortName | kLineSetting | kFor | kListenForm},
    {"ports", Command::Ports, kAll},
    {"settings", Command::Settings, kPortName | kLineSetting},
    {"link", Command::Link, kForce},
    {"unlink", Command::Unlink, 0},
};

// Long-only options get values above any character.
enum LongOnly : int {
    kOptDataBits = 256,
    kOptStopBits,
    kOptParity,
    kOptFlow,
    kOptFor,
    kOptHex,
    kOptReconnect,
    kOptAssume,
    kOptFile,
    kOptAll,
    kOptForce,
};

constexpr option kLongOptions[] = {
    {"port", required_argument, nullptr, 'p'},
    {"baud", required_argument, nullptr, 'b'},
    {"data-bits", required_argument, nullptr, kOptDataBits},
    {"stop-bits", required_argument, nullptr, kOptStopBits},
    {"parity", required_argument, nullptr, kOptParity},
    {"flow", required_argument, nullptr, kOptFlow},
    {"wait", required_argument, nullptr, 'w'},
    {"for", required_argument, nullptr, kOptFor},
    {"timestamps", no_argument, nullptr, 't'},
    {"hex", no_argument, nullptr, kOptHex},
    {"reconnect", no_argument, nullptr, kOptReconnect},
    {"no-newline", no_argument, nullptr, 'n'},
    {"file", required_argument, nullptr, kOptFile},
    {"assume", required_argument, nullptr, kOptAssume},
    {"all", no_argument, nullptr, kOptAll},
    {"force", no_argument, nullptr, kOptForce},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
constexpr const char* kShortOptions = ":p:b:w:tnhV";

bool AllDigits(std::string_view Text) {
    return !Text.empty() &&
           std::all_of(Text.begin(), Text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits to a number no larger than Max.
std::optional<long long> Decimal(std::string_view Text, long long Max) {
    if (!AllDigits(Text) || Text.size() > 18)
        return std::nullopt;
    long long n = 0;
    for (char c : Text)
        n = n * 10 + (c - '0');
    if (n > Max)
        return std::nullopt;
    return n;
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

constexpr long long kMaxMs = 86'400'000; // a day
// The largest rate a port's setting holds (a DWORD's BaudRate, an int's CustomBaudRate).
constexpr long long kMaxBaud = 2'147'483'647;

} // namespace

std::optional<int> ParseRelayNumber(std::string_view Text) {
    const auto n = Decimal(Text, card::kRelayCount);
    if (!n || *n < 1)
        return std::nullopt;
    return static_cast<int>(*n);
}

std::optional<std::uint8_t> ParseMask(std::string_view Text) {
    if (Text.size() >= 3 && Text.size() <= 4 && Text[0] == '0' &&
        (Text[1] == 'x' || Text[1] == 'X')) {
        unsigned n = 0;
        for (char c : Text.substr(2)) {
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0)
                return std::nullopt;
            n = n * 16 + static_cast<unsigned>(d);
        }
        return static_cast<std::uint8_t>(n);
    }
    const auto n = Decimal(Text, 255);
    if (!n)
        return std::nullopt;
    return static_cast<std::uint8_t>(*n);
}

std::optional<long long> ParseMilliseconds(std::string_view Text) {
    return Decimal(Text, kMaxMs);
}

std::optional<long long> ParseDuration(std::string_view Text, bool BareIsSeconds) {
    long long unit = 0; // ms per unit
    if (Text.ends_with("ms")) {
        unit = 1;
        Text.remove_suffix(2);
    } else if (Text.ends_with("s")) {
        unit = 1000;
        Text.remove_suffix(1);
    } else if (BareIsSeconds) {
        unit = 1000;
    } else {
        return std::nullopt;
    }
    const auto point = Text.find('.');
    const std::string_view whole = Text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : Text.substr(point + 1);
    if (!AllDigits(whole) || (point != std::string_view::npos && !AllDigits(fraction)) ||
        whole.size() > 12)
        return std::nullopt;
    double value = static_cast<double>(*Decimal(whole, 999'999'999'999));
    double scale = 0.1;
    for (char c : fraction.substr(0, 9)) {
        value += (c - '0') * scale;
        scale /= 10;
    }
    const double ms = value * static_cast<double>(unit);
    if (ms > static_cast<double>(kMaxMs))
        return std::nullopt;
    return static_cast<long long>(std::llround(ms));
}

Parsed ParseArgs(std::span<const std::string_view> Args, Options& O, std::string& Error) {
    // getopt_long wants C strings it may reorder: words go behind the options.
    std::vector<std::string> storage;
    storage.reserve(Args.size() + 1);
    storage.emplace_back("tolvanectl");
    for (std::string_view a : Args)
        storage.emplace_back(a);
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    struct Given {
        unsigned Kind;
        std::string Shown;
    };
    std::vector<Given> given;
    std::optional<long long> forMs;
    std::optional<std::string> assumeText;
    bool help = false, version = false;
    auto usage = [&](std::string Text) {
        Error = std::move(Text);
        return Parsed::UsageError;
    };

    opterr = 0;
    optind = 0; // a full start, also when parsed before in this process
    for (;;) {
        int longIndex = -1;
        const int c = ::getopt_long(argc, argv.data(), kShortOptions, kLongOptions, &longIndex);
        if (c == -1)
            break;
        // How the user wrote the option, for messages.
        // Built by appending: GCC 12 warns wrongly (-Wrestrict) on "-" + a temporary string.
        const std::string shown =
            longIndex >= 0 ? std::string("--").append(kLongOptions[longIndex].name)
            : (c == '?' || c == ':') && optopt == 0
                ? std::string(argv[optind - 1])
                : std::string("-").append(1, static_cast<char>(c == '?' || c == ':' ? optopt : c));
        if (c == '?')
            return usage("unknown option " + Quoted(shown.substr(0, shown.find('='))));
        if (c == ':')
            return usage(shown.substr(0, shown.find('=')) + " wants a value");
        const std::string_view value = optarg ? std::string_view(optarg) : std::string_view();
        auto table = [&](std::span<const std::string_view> Texts,
                         std::optional<std::string>& Target) {
            if (!InTable(Texts, value)) {
                std::string texts;
                for (std::string_view text : Texts)
                    texts += (texts.empty() ? "" : ", ") + std::string(text);
                Error = shown + " wants one of " + texts + ", not " + Quoted(value);
                return false;
            }
            Target = std::string(value);
            given.push_back({kLineSetting, shown});
            return true;
        };
        switch (c) {
        case 'h':
            help = true;
            break;
        case 'V':
            version = true;
            break;
        case 'p':
            if (value.empty())
                return usage(shown + " wants a port name");
            O.Line.Port = std::string(value);
            given.push_back({kPortName, shown});
            break;
        case 'b': {
            // A listed rate as the window has it; any other rate in baud is a custom one,
            // which the port takes or refuses when it opens.
            const auto n = Decimal(value, kMaxBaud);
            O.Line.CustomBaudRate.reset();
            if (n && *n > 0) {
                O.Line.BaudRate = std::to_string(*n);
                if (!InTable(cport::BaudRateTexts(), *O.Line.BaudRate)) {
                    O.Line.BaudRate = "Custom";
                    O.Line.CustomBaudRate = static_cast<int>(*n);
                }
                given.push_back({kLineSetting, shown});
            } else if (n || !InTable(cport::BaudRateTexts(), value) ||
                       !table(cport::BaudRateTexts(), O.Line.BaudRate)) {
                return usage(shown + " wants a rate in baud (any the port takes: 9600, 230400, " +
                             "1000000) or Custom (the stored custom rate), not " + Quoted(value));
            }
            break;
        }
        case kOptDataBits:
            if (!table(cport::DataBitsTexts(), O.Line.DataBits))
                return Parsed::UsageError;
            break;
        case kOptStopBits:
            if (!table(cport::StopBitsTexts(), O.Line.StopBits))
                return Parsed::UsageError;
            break;
        case kOptParity:
            if (!table(cport::ParityTexts(), O.Line.Parity))
                return Parsed::UsageError;
            break;
        case kOptFlow:
            if (!table(cport::FlowControlTexts(), O.Line.FlowControl))
                return Parsed::UsageError;
            break;
        case 'w': {
            const auto ms = ParseMilliseconds(value);
            if (!ms)
                return usage(shown + " wants milliseconds (digits, 0 for no wait), not " +
                             Quoted(value));
            O.WaitMs = static_cast<int>(*ms);
            given.push_back({kWait, shown});
            break;
        }
        case kOptFor:
            forMs = ParseDuration(value, true);
            if (!forMs)
                return usage(shown + " wants seconds (1.5) or a duration (500ms, 2s), not " +
                             Quoted(value));
            given.push_back({kFor, shown});
            break;
        case 't':
            O.Timestamps = true;
            given.push_back({kListenForm, shown});
            break;
        case kOptHex:
            O.HexDump = true;
            given.push_back({kListenForm, shown});
            break;
        case kOptReconnect:
            O.Reconnect = true;
            given.push_back({kListenForm, shown});
            break;
        case 'n':
            O.NewLine = false;
            given.push_back({kNoNewLine, shown});
            break;
        case kOptFile:
            if (value.empty())
                return usage(shown + " wants a file name (- for standard input)");
            O.TextFile = std::string(value);
            given.push_back({kFile, shown});
            break;
        case kOptAssume:
            assumeText = std::string(value);
            given.push_back({kAssume, shown});
            break;
        case kOptAll:
            O.All = true;
            given.push_back({kAll, shown});
            break;
        case kOptForce:
            O.Force = true;
            given.push_back({kForce, shown});
            break;
        default:
            return usage("unknown option " + Quoted(shown));
        }
    }
    if (help)
        return Parsed::Help;
    if (version)
        return Parsed::Version;

    std::vector<std::string_view> words;
    for (int i = optind; i < argc; ++i)
        words.emplace_back(argv[i]);
    if (words.empty())
        return usage("no command given");
    const CommandName* command = nullptr;
    for (const CommandName& c : kCommands)
        if (c.Name == words[0])
            command = &c;
    if (!command)
        return usage("unknown command " + Quoted(words[0]));
    O.Cmd = command->Cmd;
    const std::string name(command->Name);
    for (const Given& g : given)
        if (!(command->Takes & g.Kind))
            return usage(g.Shown + " does not apply to " + name);
    const std::span<const std::string_view> rest = std::span(words).subspan(1);

    // Relay numbers, or names (resolved when the port's names are known).
    auto relays = [&](std::span<const std::string_view> Numbers) {
        if (Numbers.empty()) {
            Error = name + " wants relay numbers (1 to 4) or names";
            return false;
        }
        O.Mask = 0;
        for (std::string_view word : Numbers) {
            if (const auto n = ParseRelayNumber(word)) {
                O.Mask |= card::RelayMask(*n);
                continue;
            }
            if (!word.empty() && ((word[0] >= 'a' && word[0] <= 'z') ||
                                  (word[0] >= 'A' && word[0] <= 'Z'))) {
                O.RelayNames.emplace_back(word);
                continue;
            }
            Error = name + " wants relay numbers from 1 to 4 or relay names, not " + Quoted(word);
            return false;
        }
        return true;
    };
    auto count = [&](std::size_t N, std::string_view What) {
        if (rest.size() == N)
            return true;
        Error = name + (N == 0 ? std::string(" takes no argument") : " wants " + std::string(What));
        return false;
    };

    switch (O.Cmd) {
    case Command::Relay: {
        if (!count(1, "one relay number"))
            return Parsed::UsageError;
        const auto n = ParseRelayNumber(rest[0]);
        if (!n)
            return usage("relay wants a relay number from 1 to 4, not " + Quoted(rest[0]));
        O.Mask = card::RelayMask(*n);
        break;
    }
    case Command::Mask: {
        if (!count(1, "one mask"))
            return Parsed::UsageError;
        const auto m = ParseMask(rest[0]);
        if (!m)
            return usage("mask wants 0 to 255 (or 0x00 to 0xFF), not " + Quoted(rest[0]));
        O.Mask = *m;
        break;
    }
    case Command::AllOff:
    case Command::AllOn:
        if (!count(0, ""))
            return Parsed::UsageError;
        O.Mask = O.Cmd == Command::AllOn ? card::kAllOnMask : card::kAllOffMask;
        break;
    case Command::On:
    case Command::Off:
    case Command::Toggle:
        if (!relays(rest))
            return Parsed::UsageError;
        break;
    case Command::Pulse: {
        if (rest.size() < 2)
            return usage("pulse wants relay numbers and a duration (pulse 1 500ms)");
        if (!relays(rest.first(rest.size() - 1)))
            return Parsed::UsageError;
        const auto ms = ParseDuration(rest.back(), false);
        if (!ms || *ms == 0)
            return usage("pulse wants a duration above 0 with its unit (500ms, 2s), not " +
                         Quoted(rest.back()));
        O.PulseMs = *ms;
        break;
    }
    case Command::Send:
        if (O.TextFile) {
            if (!count(0, ""))
                return usage("send takes the text from --file or as one argument, not both");
        } else {
            if (!count(1, "one text (quote it; -- before one that starts with -; - reads "
                          "standard input)"))
                return Parsed::UsageError;
            if (rest[0] == "-")
                O.TextFile = "-";
            else
                O.Text = std::string(rest[0]);
        }
        break;
    case Command::Listen:
        if (!count(0, ""))
            return Parsed::UsageError;
        O.ForMs = forMs;
        break;
    case Command::Link:
        if (!count(2, "a COM name and a device or URL (link COM3 /dev/ttyUSB0)"))
            return Parsed::UsageError;
        O.LinkName = std::string(rest[0]);
        O.LinkTarget = std::string(rest[1]);
        break;
    case Command::Unlink:
        if (!count(1, "a COM name"))
            return Parsed::UsageError;
        O.LinkName = std::string(rest[0]);
        break;
    case Command::State:
    case Command::Ports:
    case Command::Settings:
        if (!count(0, ""))
            return Parsed::UsageError;
        break;
    }
    if (assumeText) {
        O.Assume = ParseMask(*assumeText);
        if (!O.Assume)
            return usage("--assume wants a mask, 0 to 255 (or 0x00 to 0xFF), not " +
                         Quoted(*assumeText));
    }
    return Parsed::Run;
}

std::optional<std::size_t> ServeWord(std::span<const std::string_view> Args) {
    // An option's value follows it as the next word when not given with '='.
    auto takesValue = [](std::string_view Word) {
        if (Word.starts_with("--")) {
            if (Word.find('=') != std::string_view::npos)
                return false;
            for (const option& o : kLongOptions)
                if (o.name && Word.substr(2) == o.name)
                    return o.has_arg == required_argument;
            return false;
        }
        if (Word.size() < 2 || Word[0] != '-')
            return false;
        // A group of short options: the last one takes the next word when it wants a value
        // and nothing follows it in the group.
        for (std::size_t i = 1; i < Word.size(); ++i) {
            const char* spec = std::strchr(kShortOptions, Word[i]);
            if (spec && spec[1] == ':')
                return i + 1 == Word.size();
        }
        return false;
    };
    for (std::size_t i = 0; i < Args.size(); ++i) {
        if (Args[i] == "--")
            return std::nullopt;
        if (takesValue(Args[i])) {
            ++i;
            continue;
        }
        if (Args[i] == "serve")
            return i;
        if (!Args[i].starts_with("-"))
            return std::nullopt; // another command
    }
    return std::nullopt;
}

std::string_view HelpText() {
    return R"(Usage: tolvanectl [OPTIONS] COMMAND [ARGS]
Drives the four-relay card from the command line, on the port and settings Tolvane uses.

Commands:
  relay N          switch relay N (1..4) on and the others off (C and bit N-1)
  all-off          switch every relay off (C 00)
  all-on           switch every relay on (C FF)
  mask M           set the relays to the mask M, 0..255 or 0x00..0xFF
  on N [N...]      switch the relays named on, the others stay as remembered
  off N [N...]     switch the relays named off, the others stay as remembered
  toggle N [N...]  switch the relays named over, the others stay as remembered
  pulse N [N...] DURATION
                   the relays named on for DURATION (500ms, 2s), then back as
                   they were (also after Ctrl-C during the hold)
  state            the mask last sent to the port, and the relays it means
  send TEXT        send TEXT followed by CR LF (-n, --no-newline: without it);
                   send - or --file F: the text from standard input or F
  listen           copy what the card sends to standard output until stopped
                   (Ctrl-C, SIGTERM) or for --for SECONDS
  ports            the COM ports present, each with the device it maps to
                   (--all: also the serial devices no COM name maps to)
  settings         the port settings the commands use (the stored ones when a
                   port is stored, else Com3 at 9600 baud, 8N1, no handshake)
  link COMn TARGET map COMn to TARGET, a terminal device or rfc2217://HOST:PORT
                   or socket://HOST:PORT (--force: replace an existing link)
  unlink COMn      remove the COM name's link

Options:
  -p, --port NAME  a COM name (through the device map), a device's path, or a
                   network port: rfc2217://HOST:PORT or socket://HOST:PORT
  -b, --baud RATE  any rate in baud the port takes: 110 ... 256000 as listed,
                   others (230400, 460800, 1000000) as a custom rate; or
                   Custom (the stored custom rate)
  --data-bits N    5, 6, 7 or 8
  --stop-bits N    1, 1.5 or 2
  --parity P       None, Odd, Even, Mark or Space
  --flow F         None, Hardware, Software, or Custom (the stored flow settings)
  -w, --wait MS    after sending, copy the card's answer until the line has been
                   quiet for MS milliseconds (default 200; 0: do not wait)
  --assume MASK    on, off, toggle, pulse: start from MASK, not the remembered
                   state (needed once, when nothing is remembered)
  -t, --timestamps listen: each line starts with the local time it arrived
  --hex            listen: a hex dump (offset, 16 bytes, their ASCII)
  --reconnect      listen: when the port goes away, reopen it and go on
  -h, --help       this text
  -V, --version    the version

Numbers: relay numbers 1 to 4; masks 0 to 255 or 0x and one or two hex digits;
milliseconds in digits; durations as digits with an optional fraction and ms or
s (--for also plain seconds). An option a command does not use is refused.

Linux only: network ports (rfc2217://, socket://), link, unlink, ports --all and
SIGTERM; on Windows a COM name is the system's own port, Ctrl-C and Ctrl-Break
stop as SIGINT does and closing the console as SIGTERM does.

Exit status: 0 done, 1 a port, settings or output failure, 2 a usage error,
130 (SIGINT) or 143 (SIGTERM) when stopped before anything was sent or during
a pulse (the relays then went back).
)";
}

} // namespace ctl
