// serve's command line: one card from the options, or --config FILE for several.
#include <getopt.h>

#include <string>
#include <vector>

#include "serve/config.h"

namespace serve {

namespace {

// Values start at 256, above any character, so none can be mistaken for the '?' and ':' that
// getopt_long returns for errors. A new option needs a row in kOptions and a case in the parse
// loop; without the case it is taken for an MQTT option and put off with those.
enum ServeOption : int {
    kConfig = 256,
    kName,
    kRelay,
    kStartMask,
    kStopMask,
    kHttp,
    kHttpTokenFile,
    kHttpUser,
    kHttpPasswordFile,
    kMqtt,
    kMqttClientId,
    kMqttKeepalive,
    kMqttUser,
    kMqttPasswordFile,
    kMqttCa,
    kMqttCert,
    kMqttKey,
    kMqttTopicPrefix,
    kHaPrefix,
    kMqttProtocol,
    kNoSocket,
    kCheck,
    kHelp,
};

// getopt_long reports the row it matched as index, and the parse loop reads the name back from
// here for its messages. The row of zeros ends the table.
constexpr option kOptions[] = {
    {"config", required_argument, nullptr, kConfig},
    {"name", required_argument, nullptr, kName},
    {"relay", required_argument, nullptr, kRelay},
    {"start-mask", required_argument, nullptr, kStartMask},
    {"stop-mask", required_argument, nullptr, kStopMask},
    {"http", required_argument, nullptr, kHttp},
    {"http-token-file", required_argument, nullptr, kHttpTokenFile},
    {"http-user", required_argument, nullptr, kHttpUser},
    {"http-password-file", required_argument, nullptr, kHttpPasswordFile},
    {"mqtt", required_argument, nullptr, kMqtt},
    {"mqtt-client-id", required_argument, nullptr, kMqttClientId},
    {"mqtt-keepalive", required_argument, nullptr, kMqttKeepalive},
    {"mqtt-user", required_argument, nullptr, kMqttUser},
    {"mqtt-password-file", required_argument, nullptr, kMqttPasswordFile},
    {"mqtt-ca", required_argument, nullptr, kMqttCa},
    {"mqtt-cert", required_argument, nullptr, kMqttCert},
    {"mqtt-key", required_argument, nullptr, kMqttKey},
    {"mqtt-topic-prefix", required_argument, nullptr, kMqttTopicPrefix},
    {"ha-prefix", required_argument, nullptr, kHaPrefix},
    {"mqtt-protocol", required_argument, nullptr, kMqttProtocol},
    {"no-socket", no_argument, nullptr, kNoSocket},
    {"check", no_argument, nullptr, kCheck},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

std::string Quoted(std::string_view Text) {
    return "'" + std::string(Text) + "'";
}

// Serves --start-mask and --stop-mask. What counts as a mask is ParseMask's decision; an empty
// result becomes a ConfigError naming the option, which RunServe prints before it returns 2.
std::uint8_t Mask(std::string_view Value, std::string_view Option) {
    const auto m = ctl::ParseMask(Value);
    if (!m)
        throw ConfigError(std::string(Option) + " wants a mask, 0 to 255 (or 0x00 to 0xFF), not " +
                          Quoted(Value));
    return *m;
}

} // namespace

// Works in two steps: the loop mostly collects, then the file or the single card gives the base
// and the collected faces, options and secrets are laid over it. So --http-user may stand before
// --http or --config. It leaves by HelpAsked or ConfigError when there is nothing to run.
ServiceConfig ParseServeArgs(std::span<const std::string_view> Args, const ctl::LineOptions& Line) {
    std::vector<std::string> storage{"tolvanectl serve"};
    for (std::string_view a : Args)
        storage.emplace_back(a);
    // getopt_long wants null-terminated strings, which views do not promise, hence the copies. The
    // pointers are taken only once storage is full: growing it would move the strings, and a short
    // string may keep its characters inside the object.
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    ServiceConfig c;
    c.Source = "the command line";
    CardConfig card;
    card.Name = "card";
    card.Line = Line;
    std::optional<std::string> file;
    // Records that a card option was given, not what it said: --name card equals the default and
    // still conflicts with --config.
    bool cardOptions = false;
    // Kept apart from c, because a configuration file replaces c as a whole after the loop.
    std::optional<HttpConfig> http;
    std::optional<MqttConfig> mqtt;
    std::optional<std::string> httpUser, httpPasswordFile, httpTokenFile, mqttPasswordFile;
    std::vector<std::pair<int, std::string>> mqttOptions;
    bool noSocket = false, check = false;

    opterr = 0;
    // Zero makes GNU getopt start its scan afresh, whatever an earlier scan in this process left
    // behind.
    optind = 0;
    for (;;) {
        int index = -1;
        // The string ":" declares no short options; its leading colon makes a missing value come
        // back as ':' instead of '?'.
        const int o = ::getopt_long(static_cast<int>(storage.size()), argv.data(), ":", kOptions,
                                    &index);
        if (o == -1)
            break;
        if (o == '?')
            throw ConfigError("unknown option " + Quoted(argv[optind - 1]));
        if (o == ':')
            throw ConfigError(std::string(argv[optind - 1]) + " wants a value");
        const std::string value = optarg ? optarg : "";
        // getopt_long also takes unambiguous abbreviations: --start matches --start-mask, and the
        // table's name puts the full form in the message.
        const std::string shown = std::string("--") + kOptions[index].name;
        switch (o) {
        case kHelp:
            // Thrown at once, so what follows --help is not looked at, while a mistake before it
            // is still reported.
            throw HelpAsked{};
        case kConfig:
            file = value;
            break;
        case kName:
            card.Name = value;
            cardOptions = true;
            break;
        case kRelay: {
            // N=NAME
            const auto eq = value.find('=');
            // Without '=' the whole value is parsed as the number, and the test below refuses it.
            // With 1=dut-power, eq is 1, n is 1 and Relays[0] becomes dut-power; 1= passes this
            // test but fails the one for an empty name.
            const auto n = ctl::ParseRelayNumber(std::string_view(value).substr(0, eq));
            if (eq == std::string::npos || !n)
                throw ConfigError(shown + " wants N=NAME (1=dut-power), not " + Quoted(value));
            card.Relays[static_cast<std::size_t>(*n - 1)] = value.substr(eq + 1);
            if (card.Relays[static_cast<std::size_t>(*n - 1)].empty())
                throw ConfigError(shown + " wants a name after " + Quoted(value));
            cardOptions = true;
            break;
        }
        case kStartMask:
            card.StartMask = Mask(value, shown);
            cardOptions = true;
            break;
        case kStopMask:
            card.StopMask = Mask(value, shown);
            cardOptions = true;
            break;
        case kHttp:
            // A repeated --http starts from a fresh HttpConfig, so nothing of the earlier address
            // remains.
            http.emplace();
            ParseHttpAddress(value, *http, shown);
            break;
        case kHttpTokenFile:
            httpTokenFile = value;
            break;
        case kHttpUser:
            httpUser = value;
            break;
        case kHttpPasswordFile:
            httpPasswordFile = value;
            break;
        case kMqtt:
            mqtt.emplace();
            mqtt->Url = value;
            break;
        case kMqttPasswordFile:
            mqttPasswordFile = value;
            break;
        case kNoSocket:
            noSocket = true;
            break;
        case kCheck:
            check = true;
            break;
        default:
            // The MQTT settings wait here in the order given, since the MqttConfig they belong to
            // may come from a later --mqtt or from the file. When one is repeated, the last wins.
            mqttOptions.emplace_back(o, value);
            break;
        }
    }
    // GNU getopt moves plain arguments behind the options, so any that were given start at optind
    // once the loop ends.
    if (optind < static_cast<int>(storage.size()))
        throw ConfigError("serve takes no argument, not " + Quoted(argv[optind]));

    if (file) {
        if (cardOptions || Line.Port)
            throw ConfigError("--config names the cards: --port, --name, --relay and the masks "
                              "go in the file");
        ServiceConfig loaded = LoadConfigFile(*file);
        // Faces given on the command line replace the file's.
        c = std::move(loaded);
    } else {
        if (!Line.Port)
            throw ConfigError("serve wants a card: --port NAME before serve, or --config FILE");
        c.Cards.push_back(card);
    }
    if (http) {
        // --http replaces the file's HTTP section whole, its user and secrets included.
        http->User = httpUser;
        c.Http = http;
    } else if (httpUser || httpTokenFile || httpPasswordFile) {
        // Without --http the other HTTP options adjust the file's section, so there must be one.
        if (!c.Http)
            throw ConfigError("the HTTP options want --http ADDRESS:PORT");
        if (httpUser)
            c.Http->User = httpUser;
    }
    if (c.Http) {
        if (httpTokenFile)
            c.Http->Token = ReadSecret(*httpTokenFile, "--http-token-file");
        if (httpPasswordFile)
            c.Http->Password = ReadSecret(*httpPasswordFile, "--http-password-file");
        // The environment comes last: it is asked only when neither a file option nor the
        // configuration gave a token. The password below follows the same order.
        if (!c.Http->Token)
            c.Http->Token = SecretFromEnvironment("TOLVANE_HTTP_TOKEN");
        if (!c.Http->Password)
            c.Http->Password = SecretFromEnvironment("TOLVANE_HTTP_PASSWORD");
    }
    if (mqtt)
        c.Mqtt = mqtt;
    if (!c.Mqtt && (!mqttOptions.empty() || mqttPasswordFile))
        throw ConfigError("the MQTT options want --mqtt URL");
    if (c.Mqtt) {
        MqttConfig& m = *c.Mqtt;
        for (const auto& [o, value] : mqttOptions) {
            switch (o) {
            case kMqttClientId:
                m.ClientId = value;
                break;
            case kMqttKeepalive: {
                const auto s = ctl::ParseMilliseconds(value);
                if (!s || *s < 5 || *s > 65535)
                    throw ConfigError("--mqtt-keepalive wants seconds from 5 to 65535, not " +
                                      Quoted(value));
                m.KeepaliveS = static_cast<int>(*s);
                break;
            }
            case kMqttUser:
                m.User = value;
                break;
            case kMqttCa:
                m.CaFile = value;
                break;
            case kMqttCert:
                m.CertFile = value;
                break;
            case kMqttKey:
                m.KeyFile = value;
                break;
            case kMqttTopicPrefix:
                m.TopicPrefix = value;
                break;
            case kHaPrefix:
                m.HaPrefix = value;
                break;
            case kMqttProtocol:
                if (value == "5")
                    m.Protocol = 5;
                else if (value == "3.1.1")
                    m.Protocol = 311;
                else
                    throw ConfigError("--mqtt-protocol wants 5 or 3.1.1, not " + Quoted(value));
                break;
            default:
                break;
            }
        }
        if (mqttPasswordFile)
            m.Password = ReadSecret(*mqttPasswordFile, "--mqtt-password-file");
        if (!m.Password)
            m.Password = SecretFromEnvironment("TOLVANE_MQTT_PASSWORD");
    }
    // The option can only turn the socket off; without it the configuration's own setting stands.
    if (noSocket)
        c.Socket = false;
    c.CheckOnly = check;
    // Must stay after every override, so that the check sees the merged configuration the service
    // will run with.
    CheckConfig(c);
    return c;
}

} // namespace serve
