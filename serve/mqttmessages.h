// What the MQTT face says and understands, without a connection: the broker's address, the
// topics of a card, the payloads of its commands and states, and Home Assistant's discovery
// documents. Everything here is a pure function of the configuration and the bytes given.
//
// Topics, for a card named CARD under the topic prefix P (relay R is the relay's name, or its
// number when it has none):
//   P/CARD/availability    online | offline                 retained, the last will
//   P/CARD/state           the mask, in decimal             retained
//   P/CARD/R/state         ON | OFF                         retained
//   P/CARD/set             a mask (tolvanectl's forms)      command
//   P/CARD/R/set           ON | OFF | TOGGLE | PULSE <duration with ms or s>   command
//   P/CARD/received        one line the card sent
// Commands are taken at QoS 1 and never retained; Home Assistant's status topic
// (HA/status, "online") asks for the discovery documents again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serve/card.h"
#include "serve/config.h"

namespace serve::mqtt {

// The longest command payload taken: the longest valid one is a pulse with a long duration.
inline constexpr std::size_t kMaxCommandPayload = 64;
// Every message the face publishes and takes is QoS 1.
inline constexpr int kQos = 1;

inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kOffline = "offline";
inline constexpr std::string_view kOn = "ON";
inline constexpr std::string_view kOff = "OFF";

// A broker URL: mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (TLS); HOST may be [IPv6].
struct BrokerAddress {
    std::string Host;
    int Port = 0;
    bool Tls = false;
};
inline constexpr int kMqttPort = 1883;
inline constexpr int kMqttsPort = 8883;

// Throws ConfigError naming the URL when it is not of that form.
BrokerAddress ParseBrokerUrl(std::string_view Url);

// The keepalive libmosquitto takes, in seconds.
inline constexpr int kMinKeepaliveS = 5;
inline constexpr int kMaxKeepaliveS = 65535;
// The face's settings together: the URL, TLS files only with mqtts:// and a client key
// only with its certificate, the keepalive, the protocol (5 or 311), prefixes that are
// topic levels without wildcards. Throws ConfigError, its message after From and ": " (the
// file or "the command line") when From is not empty.
void CheckMqttConfig(const MqttConfig& M, std::string_view From);

// The topics of one card.
struct CardTopics {
    std::string Base; // P/CARD
    std::string Availability, State, Set, Received;
    std::array<std::string, kRelays> RelayState, RelaySet;
    std::string RelaySetFilter; // P/CARD/+/set: what the face subscribes to
};
CardTopics TopicsFor(const MqttConfig& M, const CardConfig& C);

// The relay part of a relay's topics: its name, or its number (1 to kRelays) without one.
std::string RelayTopicName(const CardConfig& C, int Relay);

// A command taken apart: a request for the card, or why none is made.
struct Command {
    std::optional<Request> R;
    std::string Refused; // set when R is not
};

// The command a message on a relay's set topic asks for (Relay 1 to kRelays), and one on the
// card's own set topic. Retained is the message's flag: a retained command would act again
// at every reconnect, so it is refused.
Command ParseRelayCommand(int Relay, std::string_view Payload, bool Retained);
Command ParseMaskCommand(std::string_view Payload, bool Retained);

// Which of the card's command topics Topic is: the card's own (true, Relay empty), a relay's
// (true, Relay set to the level between), or none (false).
bool MatchCommandTopic(const CardTopics& T, std::string_view Topic,
                       std::optional<std::string_view>& Relay);

// State payloads.
std::string MaskPayload(std::uint8_t Mask);
std::string_view RelayPayload(std::uint8_t Mask, int Relay);

// Home Assistant's discovery: one switch per relay, all of one device for the card.
struct Discovery {
    std::string Topic;   // HA/switch/NODE/relayN/config
    std::string Payload; // the JSON document
};
inline constexpr std::string_view kManufacturer = "Tolvane";
inline constexpr std::string_view kModel = "Four-relay serial card";
std::array<Discovery, kRelays> DiscoveryFor(const MqttConfig& M, const CardConfig& C,
                                            std::string_view Version);
// Home Assistant's status topic, and the payload that asks for discovery again.
std::string HaStatusTopic(const MqttConfig& M);
inline constexpr std::string_view kHaOnline = "online";

// The device's identifier in Home Assistant: the topic prefix and the card's name, so it
// stays the same across restarts, with what discovery's ids do not allow as '_'.
std::string DeviceId(const MqttConfig& M, const CardConfig& C);

} // namespace serve::mqtt
