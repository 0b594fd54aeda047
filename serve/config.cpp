#include "serve/config.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <toml++/toml.h>

#include "platform/cport/comsetup.h"
#include "platform/cport/comstr.h"
#include "platform/os/ascii.h"

namespace serve {

namespace {

std::string Quoted(std::string_view Text) {
    return "'" + std::string(Text) + "'";
}

bool Letter(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}

// Why Name cannot name a relay; empty when it can.
std::string CheckName(std::string_view Name) {
    if (Name.empty())
        return "a relay name cannot be empty";
    if (Name.size() > 32)
        return "a relay name has at most 32 characters";
    for (char c : Name)
        if (!Letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_')
            return "a relay name has only letters (a-z, A-Z), digits, '-' and '_'";
    if (!Letter(Name.front()))
        return "a relay name starts with a letter (so it is never a relay number or an option)";
    return {};
}

std::string CheckNames(const std::array<std::string, 4>& Relays) {
    for (std::size_t r = 0; r < Relays.size(); ++r) {
        if (Relays[r].empty())
            continue;
        if (std::string why = CheckName(Relays[r]); !why.empty())
            return "relay " + std::to_string(r + 1) + ": " + why + ", not " + Quoted(Relays[r]);
        for (std::size_t o = 0; o < r; ++o)
            if (os::EqualNoCase(Relays[o], Relays[r]))
                return "relays " + std::to_string(o + 1) + " and " + std::to_string(r + 1) +
                       " are both named " + Quoted(Relays[r]);
    }
    return {};
}

// A card's name: the same rule as a relay's, for it stands in paths and topics too.
std::string CheckCardName(std::string_view Name) {
    std::string why = CheckName(Name);
    if (!why.empty())
        why.replace(0, std::string_view("a relay name").size(), "a card name");
    return why;
}

} // namespace

std::string ReadSecret(const std::string& File, std::string_view What) {
    std::ifstream in(File, std::ios::binary);
    if (!in)
        throw ConfigError(std::string(What) + ": " + Quoted(File) + " cannot be read");
    std::string text(std::istreambuf_iterator<char>(in), {});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty())
        throw ConfigError(std::string(What) + ": " + Quoted(File) + " is empty");
    if (text.find_first_of("\r\n") != std::string::npos)
        throw ConfigError(std::string(What) + ": " + Quoted(File) + " holds more than one line");
    return text;
}

std::optional<std::string> SecretFromEnvironment(const char* Name) {
    const char* value = std::getenv(Name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

bool HttpConfig::Loopback() const {
    if (Address == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, Address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, Address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

void ParseHttpAddress(std::string_view Text, HttpConfig& H, const std::string& Where) {
    // ADDR:PORT, [ADDR6]:PORT, or :PORT for the default address.
    const auto colon = Text.rfind(':');
    if (colon == std::string_view::npos)
        throw ConfigError(Where + " wants ADDRESS:PORT (127.0.0.1:8080), not " + Quoted(Text));
    std::string_view address = Text.substr(0, colon);
    const std::string_view port = Text.substr(colon + 1);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    const auto n = ctl::ParseMilliseconds(port); // decimal digits
    if (!n || *n < 1 || *n > 65535)
        throw ConfigError(Where + " wants a port from 1 to 65535, not " + Quoted(port));
    in_addr v4{};
    in6_addr v6{};
    const std::string a(address);
    if (!a.empty() && a != "localhost" && inet_pton(AF_INET, a.c_str(), &v4) != 1 &&
        inet_pton(AF_INET6, a.c_str(), &v6) != 1)
        throw ConfigError(Where + " wants a numeric address (127.0.0.1, ::1, 0.0.0.0), not " +
                          Quoted(address));
    if (!a.empty())
        H.Address = a;
    H.Port = static_cast<int>(*n);
}

void CheckConfig(const ServiceConfig& C) {
    const std::string& from = C.Source;
    if (C.Cards.empty())
        throw ConfigError(from + ": no card to serve");
    for (std::size_t i = 0; i < C.Cards.size(); ++i) {
        const CardConfig& card = C.Cards[i];
        const std::string where = from + ": card " + Quoted(card.Name);
        if (std::string why = CheckCardName(card.Name); !why.empty())
            throw ConfigError(from + ": card " + std::to_string(i + 1) + ": " + why + ", not " +
                              Quoted(card.Name));
        for (std::size_t j = 0; j < i; ++j)
            if (os::EqualNoCase(C.Cards[j].Name, card.Name))
                throw ConfigError(from + ": two cards are named " + Quoted(card.Name));
        if (!card.Line.Port || card.Line.Port->empty())
            throw ConfigError(where + ": no port given");
        if (std::string why = CheckNames(card.Relays); !why.empty())
            throw ConfigError(where + ": " + why);
    }
    if (C.Http && !C.Http->Loopback() && !C.Http->Token && !(C.Http->User && C.Http->Password))
        throw ConfigError(from + ": HTTP on " + C.Http->Address +
                          ", beyond this machine, needs credentials: a token or a user and "
                          "password (from a file or the environment)");
    if (C.Http && C.Http->User.has_value() != C.Http->Password.has_value())
        throw ConfigError(from + ": an HTTP user needs a password and a password a user");
}

} // namespace serve

namespace serve {

ServiceConfig LoadConfigFile(const std::string& Path) {
    throw ConfigError(Path + ": configuration files are not read yet");
}

std::string_view ServeHelpText() {
    return "Usage: tolvanectl [--port NAME] serve [OPTIONS]\n";
}

} // namespace serve
