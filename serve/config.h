// What the service serves and how: its cards and its faces, from the command line for one
// card or from a TOML file for several. Everything is checked when it is loaded, so a
// service that starts has a whole configuration; secrets are read from files or the
// environment here and never come from the command line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/options.h"

namespace serve {

// A configuration that cannot stand: the message names the file, key and value.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// serve --help was given: ParseServeArgs throws it instead of a configuration.
struct HelpAsked {};

struct CardConfig {
    std::string Name;                  // unique in the service: paths and topics use it
    ctl::LineOptions Line;             // Line.Port is always set
    std::array<std::string, 4> Relays; // relay n's name at n-1, empty for none
    std::optional<std::uint8_t> StartMask; // sent once the card is first reached
    std::optional<std::uint8_t> StopMask;  // sent and drained before the service ends
};

struct HttpConfig {
    std::string Address = "127.0.0.1";
    int Port = 8080;
    std::optional<std::string> Token;    // bearer token
    std::optional<std::string> User;     // digest/basic user (pdudaemon, labgrid's URL)
    std::optional<std::string> Password; // its password
    bool Loopback() const;               // Address is a loopback address
};

struct MqttConfig {
    std::string Url;                  // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
    std::string ClientId;             // empty: tolvane-<host name>
    int KeepaliveS = 60;
    std::optional<std::string> User;
    std::optional<std::string> Password;
    std::optional<std::string> CaFile;   // TLS: the CA to trust
    std::optional<std::string> CertFile; // TLS: a client certificate
    std::optional<std::string> KeyFile;  // and its key
    std::string TopicPrefix = "tolvane";
    std::string HaPrefix = "homeassistant"; // Home Assistant's discovery prefix
    int Protocol = 5;                       // 5 or 311 (MQTT 3.1.1)
};

struct ServiceConfig {
    std::string Source; // the file it came from, or "the command line"
    std::vector<CardConfig> Cards;
    std::optional<HttpConfig> Http;
    std::optional<MqttConfig> Mqtt;
    bool Socket = true; // the local socket other tolvanectl runs reach the cards through
    bool CheckOnly = false; // --check: load, check, say so, serve nothing
};

// Parses serve's arguments (those after "serve"); Line holds the line options given before
// the command (--port and the settings). Throws ConfigError (a usage error) or, for a file,
// what LoadConfigFile throws.
ServiceConfig ParseServeArgs(std::span<const std::string_view> Args, const ctl::LineOptions& Line);

// Reads a TOML file. Throws ConfigError.
ServiceConfig LoadConfigFile(const std::string& Path);

// A configuration's last checks, also for one made by hand (tests): names unique and valid,
// relay names valid (cport::CheckRelayName) and distinct, a wider address only with
// credentials. Throws ConfigError.
void CheckConfig(const ServiceConfig& C);

// The parts the command line and the file share. Each throws ConfigError.
// A secret's one line from File (a trailing line end dropped); What names it in messages.
std::string ReadSecret(const std::string& File, std::string_view What);
// An environment variable's value, none when unset or empty.
std::optional<std::string> SecretFromEnvironment(const char* Name);
// ADDRESS:PORT, [IPV6]:PORT or :PORT into H; Where names the option or key.
void ParseHttpAddress(std::string_view Text, HttpConfig& H, const std::string& Where);

// serve --help.
std::string_view ServeHelpText();

} // namespace serve
