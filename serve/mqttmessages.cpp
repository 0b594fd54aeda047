/*
 * Turns checked MQTT settings into broker addresses, topics, payloads and Home Assistant
 * documents, and turns incoming messages into relay requests, without touching the network or
 * keeping state between calls. The settings check has to pass first, since topic building takes
 * the prefixes as they are. A received topic is matched before its payload is parsed, and the
 * relay text found in it decides between the relay parser and the mask parser. Unusable settings
 * throw ConfigError, while a bad command comes back as a refusal with its reason. Relays count
 * from 1 here, array slots and mask bits from 0.
 */
#include "serve/mqttmessages.h"

#include <nlohmann/json.hpp>

#include "ctl/options.h"
#include "platform/os/ascii.h"

namespace serve::mqtt {

namespace {

constexpr std::string_view kMqttScheme = "mqtt://";
constexpr std::string_view kMqttsScheme = "mqtts://";
constexpr int kMaxPort = 65535;
// The trailing space is part of the match, so a bare "PULSE" falls through to the general refusal.
constexpr std::string_view kPulse = "PULSE ";
constexpr std::string_view kToggle = "TOGGLE";

// An empty request is what marks a refusal: OnMessage tests R and then logs this reason.
Command Refuse(std::string Why) {
    return {std::nullopt, std::move(Why)};
}

// Relay 1 is the lowest bit, so relay 3 gives 1 << 2 = 4. Relay must be at least 1, or the shift
// count is negative.
std::uint8_t Bit(int Relay) {
    return static_cast<std::uint8_t>(1u << (Relay - 1));
}

// What Home Assistant's discovery allows in a node or object id.
std::string IdText(std::string_view S) {
    std::string out;
    for (char c : S) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        out.push_back(ok ? c : '_');
    }
    return out;
}

} // namespace

BrokerAddress ParseBrokerUrl(std::string_view Url) {
    const auto bad = [&](std::string_view Why) {
        return ConfigError("MQTT broker '" + std::string(Url) + "': " + std::string(Why) +
                           " (mqtt://HOST[:PORT] or mqtts://HOST[:PORT])");
    };
    BrokerAddress a;
    std::string_view rest;
    if (os::StartsWithNoCase(Url, kMqttScheme)) {
        rest = Url.substr(kMqttScheme.size());
    } else if (os::StartsWithNoCase(Url, kMqttsScheme)) {
        rest = Url.substr(kMqttsScheme.size());
        a.Tls = true;
    } else {
        throw bad("not an MQTT URL");
    }
    // The scheme's default port stands unless the URL names one below.
    a.Port = a.Tls ? kMqttsPort : kMqttPort;
    // Credentials never travel in the URL: they would show on a command line. Nor is the URL
    // shown then, as it may hold a password.
    if (rest.find('@') != std::string_view::npos)
        throw ConfigError("MQTT broker URL: a user goes in the user option, its password in a "
                          "file or the environment, not in the URL");
    if (rest.find('/') != std::string_view::npos)
        throw bad("a broker URL has no path");
    std::string_view host = rest, port;
    // An IPv6 address has colons of its own, so brackets must mark where it ends before a port can
    // be looked for.
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            throw bad("no ']' after the IPv6 address");
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            throw bad("text after the IPv6 address");
        if (!after.empty())
            port = after.substr(1);
        // Without this check a lone ':' would leave port empty and the default port would be used
        // unnoticed.
        if (after == ":")
            throw bad("no port after ':'");
    } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (port.empty())
            throw bad("no port after ':'");
    }
    if (host.empty())
        throw bad("no host");
    if (!port.empty()) {
        int n = 0;
        for (char c : port) {
            // Testing n before it grows keeps it from overflowing: it is at most 65535 here, so
            // the next value is at most 655359. "70000" gets through the loop and is caught by the
            // range check after it.
            if (c < '0' || c > '9' || n > kMaxPort)
                throw bad("the port is not a number from 1 to 65535");
            n = n * 10 + (c - '0');
        }
        if (n < 1 || n > kMaxPort)
            throw bad("the port is not a number from 1 to 65535");
        a.Port = n;
    }
    a.Host = std::string(host);
    return a;
}

namespace {

void CheckMqttSettings(const MqttConfig& M) {
    const BrokerAddress a = ParseBrokerUrl(M.Url);
    if (!a.Tls && (M.CaFile || M.CertFile || M.KeyFile))
        throw ConfigError("MQTT: a CA file or client certificate needs an mqtts:// URL");
    if (M.CertFile.has_value() != M.KeyFile.has_value())
        throw ConfigError("MQTT: a client certificate and its key go together");
    if (M.KeepaliveS < kMinKeepaliveS || M.KeepaliveS > kMaxKeepaliveS)
        throw ConfigError("MQTT keepalive " + std::to_string(M.KeepaliveS) + ": from " +
                          std::to_string(kMinKeepaliveS) + " to " +
                          std::to_string(kMaxKeepaliveS) + " seconds");
    // CardClient takes 5 as MQTT 5 and anything else as 3.1.1, so other numbers have to stop here.
    if (M.Protocol != 5 && M.Protocol != 311)
        throw ConfigError("MQTT protocol " + std::to_string(M.Protocol) + ": 5 or 311");
    // Both prefixes begin topics that are published on, where wildcards are not allowed.
    // "lab/power" passes; "/lab" and "lab/#" do not.
    for (const auto& [what, prefix] : {std::pair{"topic prefix", &M.TopicPrefix},
                                       std::pair{"Home Assistant prefix", &M.HaPrefix}})
        if (prefix->empty() || prefix->find_first_of("+#") != std::string::npos ||
            prefix->starts_with('/') || prefix->ends_with('/'))
            throw ConfigError(std::string("MQTT ") + what + " '" + *prefix +
                              "': topic levels without '+', '#' or a '/' at either end");
}

} // namespace

// From, when given, goes in front of the message to say where the settings came from; when empty,
// the original exception passes on unchanged.
void CheckMqttConfig(const MqttConfig& M, std::string_view From) {
    try {
        CheckMqttSettings(M);
    } catch (const ConfigError& e) {
        if (From.empty())
            throw;
        throw ConfigError(std::string(From) + ": " + e.what());
    }
}

// An unnamed relay goes by its number, so relay 3 without a name has the topic level "3".
std::string RelayTopicName(const CardConfig& C, int Relay) {
    const std::string& name = C.Relays[static_cast<std::size_t>(Relay - 1)];
    return name.empty() ? std::to_string(Relay) : name;
}

CardTopics TopicsFor(const MqttConfig& M, const CardConfig& C) {
    CardTopics t;
    t.Base = M.TopicPrefix + "/" + C.Name;
    t.Availability = t.Base + "/availability";
    t.State = t.Base + "/state";
    t.Set = t.Base + "/set";
    t.Received = t.Base + "/received";
    // '+' stands for exactly one level, so one subscription covers all the card's relays, and also
    // names it does not have, which OnMessage refuses with a log line.
    t.RelaySetFilter = t.Base + "/+/set";
    for (int r = 1; r <= kRelays; ++r) {
        const std::string relay = t.Base + "/" + RelayTopicName(C, r);
        t.RelayState[static_cast<std::size_t>(r - 1)] = relay + "/state";
        t.RelaySet[static_cast<std::size_t>(r - 1)] = relay + "/set";
    }
    return t;
}

// On success an empty Relay means the mask topic. Otherwise Relay is a view into Topic and lasts
// only as long as that text.
bool MatchCommandTopic(const CardTopics& T, std::string_view Topic,
                       std::optional<std::string_view>& Relay) {
    Relay.reset();
    if (Topic == T.Set)
        return true;
    const std::string_view suffix = "/set";
    // The length test comes before the index and the subtraction below, keeping both in range, and
    // it also refuses an empty level. The '/' test keeps base "lab/card1" from matching
    // "lab/card10/3/set".
    if (!Topic.starts_with(T.Base) || !Topic.ends_with(suffix) ||
        Topic.size() <= T.Base.size() + 1 + suffix.size() || Topic[T.Base.size()] != '/')
        return false;
    // With base "lab/card1" (9 characters), "lab/card1/3/set" has 15, so the level starts at 10
    // and is 15 - 9 - 1 - 4 = 1 long: "3".
    const std::string_view level =
        Topic.substr(T.Base.size() + 1, Topic.size() - T.Base.size() - 1 - suffix.size());
    if (level.find('/') != std::string_view::npos)
        return false;
    Relay = level;
    return true;
}

Command ParseRelayCommand(int Relay, std::string_view Payload, bool Retained) {
    // A broker delivers a retained message again on a new subscription, so accepting one would
    // repeat an old switch action after a reconnect.
    if (Retained)
        return Refuse("a retained command (commands are never retained)");
    if (Payload.size() > kMaxCommandPayload)
        return Refuse("a payload of " + std::to_string(Payload.size()) + " bytes (at most " +
                      std::to_string(kMaxCommandPayload) + ")");
    Request r;
    r.Relays = Bit(Relay);
    if (os::EqualNoCase(Payload, kOn)) {
        r.What = Action::On;
    } else if (os::EqualNoCase(Payload, kOff)) {
        r.What = Action::Off;
    } else if (os::EqualNoCase(Payload, kToggle)) {
        r.What = Action::Toggle;
    } else if (os::StartsWithNoCase(Payload, kPulse)) {
        const auto ms = ctl::ParseDuration(Payload.substr(kPulse.size()), false);
        if (!ms)
            return Refuse("a pulse needs a duration with its unit: PULSE 500ms, PULSE 1.5s");
        if (*ms <= 0)
            return Refuse("a pulse of no time");
        r.What = Action::Pulse;
        r.PulseFor = std::chrono::milliseconds(*ms);
    } else {
        return Refuse("not ON, OFF, TOGGLE or PULSE <duration>");
    }
    return {r, {}};
}

Command ParseMaskCommand(std::string_view Payload, bool Retained) {
    if (Retained)
        return Refuse("a retained command (commands are never retained)");
    if (Payload.size() > kMaxCommandPayload)
        return Refuse("a payload of " + std::to_string(Payload.size()) + " bytes (at most " +
                      std::to_string(kMaxCommandPayload) + ")");
    const auto mask = ctl::ParseMask(Payload);
    if (!mask)
        return Refuse("not a mask (0 to 255, or 0x and one or two hexadecimal digits)");
    Request r;
    r.What = Action::Mask;
    r.Mask = *mask;
    return {r, {}};
}

// The mask is written in decimal, not as a raw byte: relays 1 and 3 on give "5".
std::string MaskPayload(std::uint8_t Mask) {
    return std::to_string(Mask);
}

// With mask 5, relay 3 tests 5 & 4 and is on; relay 2 tests 5 & 2 and is off.
std::string_view RelayPayload(std::uint8_t Mask, int Relay) {
    return (Mask & Bit(Relay)) ? kOn : kOff;
}

// This id goes into the device identifier, each unique_id and the discovery topics, so changing
// how it is made gives Home Assistant new devices, while retained documents stay on the old
// topics.
std::string DeviceId(const MqttConfig& M, const CardConfig& C) {
    return IdText(M.TopicPrefix + "_" + C.Name);
}

std::string HaStatusTopic(const MqttConfig& M) {
    return M.HaPrefix + "/status";
}

// Builds one switch document per relay, all with the same device block, so Home Assistant groups
// them as one device. "retain" is false because the command parsers refuse retained messages.
std::array<Discovery, kRelays> DiscoveryFor(const MqttConfig& M, const CardConfig& C,
                                            std::string_view Version) {
    const CardTopics t = TopicsFor(M, C);
    const std::string device = DeviceId(M, C);
    const nlohmann::json deviceDoc = {
        {"identifiers", {device}},
        {"manufacturer", kManufacturer},
        {"model", kModel},
        {"name", C.Name},
        {"sw_version", Version},
    };
    std::array<Discovery, kRelays> out;
    for (int r = 1; r <= kRelays; ++r) {
        const auto i = static_cast<std::size_t>(r - 1);
        // Numbered rather than named, so renaming a relay keeps its unique_id and its discovery
        // topic, and the new document replaces the old one.
        const std::string object = "relay" + std::to_string(r);
        // The card cannot be asked for its relays: the state topic carries what was sent
        // and drained, so Home Assistant shows a relay as the service left it, not as it
        // guesses on its own (optimistic off).
        const nlohmann::json doc = {
            {"name", C.Relays[i].empty() ? "Relay " + std::to_string(r) : C.Relays[i]},
            {"unique_id", device + "_" + object},
            {"command_topic", t.RelaySet[i]},
            {"state_topic", t.RelayState[i]},
            {"payload_on", kOn},
            {"payload_off", kOff},
            {"state_on", kOn},
            {"state_off", kOff},
            {"availability_topic", t.Availability},
            {"payload_available", kOnline},
            {"payload_not_available", kOffline},
            {"qos", kQos},
            {"retain", false},
            {"optimistic", false},
            {"device", deviceDoc},
            {"origin", {{"name", "tolvanectl"}, {"sw_version", Version}}},
        };
        out[i] = {M.HaPrefix + "/switch/" + device + "/" + object + "/config", doc.dump()};
    }
    return out;
}

} // namespace serve::mqtt
