// tolvanectl's command line: the table of options, the one pass of getopt_long that reads
// them and the words after them, and the forms of their values (relay numbers, masks,
// durations). One concern, the command line, in one file although it runs past six hundred
// lines: splitting the one pass would only scatter the checks each option makes.
#include "ctl/options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "ctl/commandtable.h"
#include "ctl/linematch.h"
#include "link/card.h"
#include "platform/cport/comsetup.h"
#include "platform/cport/comstr.h"
#include "platform/os/devicemap.h"
#include "platform/os/serial/net/neturl.h"

namespace ctl {

namespace {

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
    kOptJson,
    kOptOff,
    kOptNormallyClosed,
    kOptConsole,
    kOptConsoleBaud,
    kOptExpect,
    kOptTimeout,
    kOptConfirm,
    kOptConfirmWait,
    kOptCheck,
};

// The null flag pointers make getopt_long return the last field, so --port and -p reach the same
// case in ParseArgs. ServeWord walks this table too, to learn which options take a value. The
// entry of nulls ends the table for getopt_long and has to stay last.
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
    {"json", no_argument, nullptr, kOptJson},
    {"off", required_argument, nullptr, kOptOff},
    {"normally-closed", no_argument, nullptr, kOptNormallyClosed},
    {"console", required_argument, nullptr, kOptConsole},
    {"console-baud", required_argument, nullptr, kOptConsoleBaud},
    {"expect", required_argument, nullptr, kOptExpect},
    {"timeout", required_argument, nullptr, kOptTimeout},
    {"confirm", required_argument, nullptr, kOptConfirm},
    {"confirm-wait", required_argument, nullptr, kOptConfirmWait},
    {"check", no_argument, nullptr, kOptCheck},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// The leading colon makes getopt_long return ':' for a missing value, apart from '?' for an
// unknown option. A colon after a letter means that it takes a value; ServeWord relies on the same
// mark.
constexpr const char* kShortOptions = ":p:b:w:tnhV";

// The sizes are compared first because std::equal is given no end for B and would read past a
// shorter one. The casts matter since toupper is undefined for negative char values.
bool SameNoCase(std::string_view A, std::string_view B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

bool AllDigits(std::string_view Text) {
    return !Text.empty() &&
           std::all_of(Text.begin(), Text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits to a number no larger than Max.
std::optional<long long> Decimal(std::string_view Text, long long Max) {
    // Eighteen digits fit in a long long, so the sum below cannot overflow before it is compared
    // with Max. Leading zeros count towards the eighteen.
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

// Also small enough for an int, which the cast of the --wait value relies on.
constexpr long long kMaxMs = 86'400'000; // a day
// The largest rate a port's setting holds (a DWORD's BaudRate, an int's CustomBaudRate).
constexpr long long kMaxBaud = 2'147'483'647;

} // namespace

std::optional<int> ParseRelayNumber(std::string_view Text) {
    // Decimal enforces the upper bound and the test below the lower one, so 0 is refused here
    // although it is a valid number to Decimal.
    const auto n = Decimal(Text, card::kRelayCount);
    if (!n || *n < 1)
        return std::nullopt;
    return static_cast<int>(*n);
}

std::optional<std::uint8_t> ParseMask(std::string_view Text) {
    // The hex form has one or two digits, so its value fits a byte: 0x1F gives 1 * 16 + 15 = 31. A
    // bare 0x or a longer 0x100 falls through to the decimal form, which refuses it for the x.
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
    // Tested before the single s, because 500ms ends with that letter too and would leave 500m as
    // the number.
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
    // Digits are needed on both sides of a point, so .5s and 1.s are refused. The limit of 12
    // digits for the whole part keeps it within the Max given to Decimal below, whose result is
    // dereferenced without a test.
    if (!AllDigits(whole) || (point != std::string_view::npos && !AllDigits(fraction)) ||
        whole.size() > 12)
        return std::nullopt;
    double value = static_cast<double>(*Decimal(whole, 999'999'999'999));
    double scale = 0.1;
    // Nine digits of the fraction count and later ones are ignored, though they were checked to be
    // digits. For 1.5s the loop adds 5 * 0.1 to 1, and 1.5 * 1000 gives 1500 ms.
    for (char c : fraction.substr(0, 9)) {
        value += (c - '0') * scale;
        scale /= 10;
    }
    const double ms = value * static_cast<double>(unit);
    if (ms > static_cast<double>(kMaxMs))
        return std::nullopt;
    // Rounds to the nearest millisecond: 1.5ms gives 2 and 0.4ms gives 0. Callers that need a
    // duration above 0 therefore test the result, not the text.
    return static_cast<long long>(std::llround(ms));
}

// Works in two stages. The option loop checks each value by itself, stores it in O and notes the
// option in given; after it the command word is looked up, the noted options are held against what
// that command takes, and the remaining words are read as its arguments. On a usage error Error
// holds the message, and O may already be partly filled.
Parsed ParseArgs(std::span<const std::string_view> Args, Options& O, std::string& Error) {
    // getopt_long wants C strings it may reorder: words go behind the options.
    std::vector<std::string> storage;
    storage.reserve(Args.size() + 1);
    storage.emplace_back("tolvanectl");
    for (std::string_view a : Args)
        storage.emplace_back(a);
    // The pointers are taken once storage has its final content. Adding a string later could move
    // the others and leave argv pointing at freed memory.
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    // argv ends with a null pointer as in main; argc is taken from storage and so does not count
    // it.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    // One option as it was met: its kind, a bit to test against the command's Takes, and its
    // spelling for messages. The list is needed because the command may stand after its options,
    // so whether they fit is known only when the loop is done.
    struct Given {
        unsigned Kind;
        std::string Shown;
    };
    std::vector<Given> given;
    // Held back from O until the command is known: the listen case copies this one, and the
    // --assume text is parsed at the very end.
    std::optional<long long> forMs;
    std::optional<std::string> assumeText;
    bool help = false, version = false;
    auto usage = [&](std::string Text) {
        Error = std::move(Text);
        return Parsed::UsageError;
    };

    // Silences getopt_long's own messages on standard error; the texts for the user go through
    // Error instead.
    opterr = 0;
    optind = 0; // a full start, also when parsed before in this process
    for (;;) {
        // Reset on each turn, since getopt_long leaves it alone for a short option and an index
        // from an earlier turn would name the wrong one.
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
        // For an unknown long option shown is the whole word as typed, so the part from '=' on is
        // cut: --foo=bar is reported as '--foo'.
        if (c == '?')
            return usage("unknown option " + Quoted(shown.substr(0, shown.find('='))));
        if (c == ':')
            return usage(shown.substr(0, shown.find('=')) + " wants a value");
        // optarg is null for an option without a value, and a string_view must not be built from a
        // null pointer.
        const std::string_view value = optarg ? std::string_view(optarg) : std::string_view();
        // Shared by the options whose value comes from a fixed list. It fills Error itself on a
        // miss, so its callers return UsageError without going through usage. The value is stored
        // in the letter case the user typed, as the lookup ignores case.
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
            // The last --baud wins. Without this, a custom rate from an earlier one would remain
            // beside a listed rate or the word Custom given later.
            O.Line.CustomBaudRate.reset();
            // A number above 0 is taken here. In the other branch a 0 is refused because n is set,
            // and a text that is no number has to be in the table, as Custom is; table then stores
            // it and notes the option.
            if (n && *n > 0) {
                // Going through the number drops leading zeros, so 09600 is looked up as 9600. A
                // rate that the table lacks is stored as the word Custom, with the number beside
                // it.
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
            // A bare number means seconds here, so 90 gives 90000 ms. The other durations on the
            // command line are parsed with false and must name their unit.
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
            given.push_back({kReconnect, shown});
            break;
        case kOptJson:
            O.Json = true;
            given.push_back({kJson, shown});
            break;
        case kOptOff:
        case kOptTimeout:
        case kOptConfirmWait: {
            const auto ms = ParseDuration(value, false);
            // Only --off refuses 0, including a value that rounds to it such as 0.4ms; the two
            // waiting times may be 0.
            if (!ms || (c == kOptOff && *ms == 0))
                return usage(shown + " wants a duration" + (c == kOptOff ? " above 0" : "") +
                             " with its unit (500ms, 2s), not " + Quoted(value));
            (c == kOptOff ? O.OffMs : c == kOptTimeout ? O.TimeoutMs : O.ConfirmWaitMs) = *ms;
            // Each of the three notes a different kind, since the check against the command's
            // Takes and the later cycle checks go by kind and not by option.
            given.push_back({c == kOptOff ? kCycle : c == kOptTimeout ? kConsole : kConfirm,
                             shown});
            break;
        }
        case kOptNormallyClosed:
            O.NormallyClosed = true;
            given.push_back({kCycle, shown});
            break;
        case kOptConsole:
            if (value.empty())
                return usage(shown + " wants a port name");
            O.Console = std::string(value);
            given.push_back({kConsole, shown});
            break;
        case kOptConsoleBaud: {
            const auto rates = cport::BaudRateTexts();
            // Unlike --baud this takes listed rates alone. Custom is refused in any letter case,
            // because there is no number here to go with it.
            if (!InTable(rates, value) || SameNoCase(value, "Custom"))
                return usage(shown + " wants a rate from 110 to 256000, not " + Quoted(value));
            O.ConsoleBaud = std::string(value);
            given.push_back({kConsole, shown});
            break;
        }
        case kOptExpect:
            if (value.empty())
                return usage(shown + " wants a pattern (an extended regular expression)");
            O.Expect = std::string(value);
            given.push_back({kConsole, shown});
            break;
        case kOptConfirm:
            if (!ParseConfirmMap(value, O.ConfirmInputs))
                return usage(shown + " wants relays and inputs (1=CTS,2=DSR; CTS, DSR, RLSD, "
                                     "RI) or none, not " +
                             Quoted(value));
            // Records that the option was given at all. The inputs alone could not tell a missing
            // --confirm from one that names no input, and the checks on state below need both
            // facts.
            O.Confirm = true;
            given.push_back({kConfirm, shown});
            break;
        case kOptCheck:
            O.Check = true;
            given.push_back({kCheck, shown});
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
    std::vector<std::string_view> words;
    for (int i = optind; i < argc; ++i)
        words.emplace_back(argv[i]);
    const CommandName* command = nullptr;
    if (!words.empty())
        for (const CommandName& c : kCommands)
            if (c.Name == words[0])
                command = &c;
    // Help and version are answered before the words are judged, so both work with no command,
    // with an unknown one, or with options that do not fit it. An option that is malformed has
    // already ended the loop with an error.
    if (help) {
        // COMMAND --help: that command's own usage; the whole text otherwise.
        O.HelpFor = command ? std::optional(command->Cmd) : std::nullopt;
        return Parsed::Help;
    }
    if (version)
        return Parsed::Version;
    if (words.empty())
        return usage("no command given");
    if (!command)
        return usage("unknown command " + Quoted(words[0]));
    O.Cmd = command->Cmd;
    const std::string name(command->Name);
    // Takes is a set of bits, one for each kind the command accepts. The first option in the
    // user's order that does not fit is the one reported.
    for (const Given& g : given)
        if (!(command->Takes & g.Kind))
            return usage(g.Shown + " does not apply to " + name);
    // There is at least one word here, as an empty list returned above, so dropping the command
    // word is in range.
    const std::span<const std::string_view> rest = std::span(words).subspan(1);

    // Relay numbers, or names (resolved when the port's names are known).
    auto relays = [&](std::span<const std::string_view> Numbers) {
        // Numbers go into O.Mask and names into O.RelayNames, and one command may mix them. A
        // number given twice sets the same bits again and changes nothing.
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
            // A name has to begin with an ASCII letter. That keeps a number out of range, such as
            // 0 or 5, from passing as a name: it gets the message about 1 to 4 instead.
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
    // Checks the number of words after the command. What is used in the message only when N is
    // above 0, so callers that want no argument pass an empty text.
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
        // The last word is the duration and those before it are relays: pulse 1 2 500ms reads 1
        // and 2 as relays. Because the duration needs a unit, pulse 1 2 is refused rather than
        // taken as relay 1 for 2 seconds.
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
            // usage replaces the general message that count has just put into Error with one that
            // names the conflict with --file.
            if (!count(0, ""))
                return usage("send takes the text from --file or as one argument, not both");
        } else {
            if (!count(1, "one text (quote it; -- before one that starts with -; - reads "
                          "standard input)"))
                return Parsed::UsageError;
            // A lone - becomes the file name that ReadText takes for standard input, so send - and
            // send --file - follow the same path.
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
        if (!os::ComPortNumber(rest[0]))
            return usage("link wants a COM name (COM1 to COM256), not " + Quoted(rest[0]));
        // The target's form is checked here; whether the device is there, at the run (where
        // a system that names its own COM ports refuses the command).
        if (os::ComNamesAreLinks() &&
            (os::LooksLikeUrl(rest[1]) ? !os::ParseNetUrl(rest[1]) : !rest[1].starts_with('/')))
            return usage("link wants a terminal device's absolute path or a "
                         "rfc2217://HOST:PORT or socket://HOST:PORT URL, not " +
                         Quoted(rest[1]));
        O.LinkName = std::string(rest[0]);
        O.LinkTarget = std::string(rest[1]);
        break;
    case Command::Unlink:
        if (!count(1, "a COM name"))
            return Parsed::UsageError;
        if (!os::ComPortNumber(rest[0]))
            return usage("unlink wants a COM name (COM1 to COM256), not " + Quoted(rest[0]));
        O.LinkName = std::string(rest[0]);
        break;
    case Command::Cycle:
        if (!relays(rest))
            return Parsed::UsageError;
        // True when exactly one of the two was given. With a console and no pattern the sides are
        // true and false; with both given, or neither, they are equal and the check passes.
        if (O.Console.has_value() != !O.Expect.empty())
            return usage(O.Console ? "cycle --console wants --expect REGEX, the line to wait for"
                                   : "cycle --expect wants --console PORT, where to wait for it");
        // The pattern is compiled once here and dropped, so a bad one is refused with the engine's
        // reason before the command starts.
        if (O.Console)
            if (const std::string why = CheckPattern(O.Expect); !why.empty())
                return usage("--expect wants an extended regular expression, not " +
                             Quoted(O.Expect) + " (" + why + ")");
        // Takes cannot express that some options of cycle need another one, so that is checked
        // here. For example, cycle 1 --timeout 5s is refused by the option's name, since the
        // timeout has the console's kind.
        if (!O.Console)
            for (const Given& g : given)
                if (g.Kind == kConsole || g.Kind == kListenForm || g.Kind == kJson)
                    return usage(g.Shown + " applies to cycle with --console");
        break;
    case Command::State:
    case Command::Ports:
    case Command::Settings:
        if (!count(0, ""))
            return Parsed::UsageError;
        break;
    }
    // Covers each command that got this far with --json, as O.Json and given do not depend on
    // which one it is.
    if (O.Json)
        for (const Given& g : given)
            if (g.Kind == kListenForm)
                return usage(g.Shown + " and --json do not go together: each JSON object has "
                                       "the time and the bytes in hex");
    // The map may name no input, which leaves a check nothing to compare; at least one entry has
    // to be set.
    if (O.Check && O.Confirm && !std::any_of(std::begin(O.ConfirmInputs),
                                             std::end(O.ConfirmInputs), [](auto b) { return b; }))
        return usage("state --check wants relays with inputs, not --confirm none");
    if (O.Check && O.Json)
        return usage("state --check has no JSON form (state --json shows each relay's status)");
    if (O.Cmd == Command::State && O.Confirm && !O.Check)
        return usage("--confirm applies to state with --check");
    // Parsed last, so an --assume that the command does not take is reported as such before its
    // value is looked at. An empty O.Assume after the call to ParseMask means a bad mask.
    if (assumeText) {
        O.Assume = ParseMask(*assumeText);
        if (!O.Assume)
            return usage("--assume wants a mask, 0 to 255 (or 0x00 to 0xFF), not " +
                         Quoted(*assumeText));
    }
    return Parsed::Run;
}

// Gives the index of the word serve when it stands where a command would: the first word that is
// neither an option nor an option's value. For -p COM3 serve that is 2; for -p serve there is
// none, since serve is the port's name there. It reads the option tables but does not run
// getopt_long, and it reports no errors.
std::optional<std::size_t> ServeWord(std::span<const std::string_view> Args) {
    // An option's value follows it as the next word when not given with '='.
    auto takesValue = [](std::string_view Word) {
        if (Word.starts_with("--")) {
            // With '=' the value is part of this word, so the next one stands for itself.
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
            // In -tw the t takes no value and the w is last, so the next word is its value. In
            // -pCOM3 the rest of the word is the value and the next word is left alone.
            if (spec && spec[1] == ':')
                return i + 1 == Word.size();
        }
        return false;
    };
    for (std::size_t i = 0; i < Args.size(); ++i) {
        // What follows -- is not searched, so a serve after it is not found.
        if (Args[i] == "--")
            return std::nullopt;
        if (takesValue(Args[i])) {
            // Steps over the value so that it cannot be taken for the command. When the value is
            // missing at the end, the index passes the last word and the loop simply ends.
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

} // namespace ctl
