/*
 * Reads the service's configuration from a TOML file and refuses what cannot stand with a
 * ConfigError that says where the trouble is. LoadConfigFile parses the file, then takes it apart
 * table by table through a TomlReader, which checks a key's type and range as it fetches the
 * value. Rules that span several values, such as distinct card names or credentials for a wider
 * address, are left to CheckConfig, which has to run on the finished configuration afterwards. The
 * helpers for secrets and addresses keep no state between calls.
 */
#include "serve/config.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <toml++/toml.h>

#include "platform/cport/comsetup.h"
#include "platform/cport/comstr.h"
#include "platform/cport/portstate.h"
#include "platform/os/ascii.h"
#include "serve/mqttmessages.h"

namespace serve {

namespace {

std::string Quoted(std::string_view Text) {
    return "'" + std::string(Text) + "'";
}

// Why the relay names cannot stand together; empty when they can.
std::string CheckNames(const std::array<std::string, 4>& Relays) {
    // The names are put into a PortState because CheckRelayNames judges a whole state; nothing but
    // the names is filled in, and the state is dropped afterwards.
    cport::PortState state;
    for (std::size_t r = 0; r < Relays.size(); ++r)
        state.Relays[r].Name = Relays[r];
    return cport::CheckRelayNames(state);
}

// A card's name: the same rule as a relay's, for it stands in paths and topics too.
std::string CheckCardName(std::string_view Name) {
    std::string why = cport::CheckRelayName(Name);
    // The swap counts on CheckRelayName starting its message with the words "a relay name": it
    // cuts that many characters off the front, whatever they are. If that wording changes, this
    // has to change with it.
    if (!why.empty())
        why.replace(0, std::string_view("a relay name").size(), "a card name");
    return why;
}

} // namespace

// Line ends are stripped from the back only, so "abc\r\n" gives "abc", while "a\nb" still holds a
// line end in the middle and is refused. A file of nothing but line ends counts as empty. Spaces
// are kept, as they may belong to the secret. The messages quote the file's name and not its
// content.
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

// An empty variable counts as unset, so it cannot turn into an empty password. The value is copied
// because getenv's pointer may not outlive a later change to the environment.
std::optional<std::string> SecretFromEnvironment(const char* Name) {
    const char* value = std::getenv(Name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

// Judges the text alone, with no name lookup: "localhost" is taken by its name and other host
// names give false. CheckConfig uses the answer to decide whether credentials are required, so in
// doubt it has to be false.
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

// H is written only after both halves have passed, so a refused text leaves it as it was. The
// split is at the last colon because an IPv6 address has colons of its own: "[::1]:8080" splits
// into "[::1]" and "8080", and then loses its brackets.
void ParseHttpAddress(std::string_view Text, HttpConfig& H, const std::string& Where) {
    // ADDR:PORT, [ADDR6]:PORT, or :PORT for the default address.
    const auto colon = Text.rfind(':');
    if (colon == std::string_view::npos)
        throw ConfigError(Where + " wants ADDRESS:PORT (127.0.0.1:8080), not " + Quoted(Text));
    std::string_view address = Text.substr(0, colon);
    const std::string_view port = Text.substr(colon + 1);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    // An empty or non-numeric port is meant to come back as no value and is refused with the same
    // message as one above 65535. The bound also makes the later cast to int lossless.
    const auto n = ctl::ParseMilliseconds(port); // decimal digits
    if (!n || *n > 65535)
        throw ConfigError(Where + " wants a port from 0 (any free one) to 65535, not " +
                          Quoted(port));
    in_addr v4{};
    in6_addr v6{};
    const std::string a(address);
    if (!a.empty() && a != "localhost" && inet_pton(AF_INET, a.c_str(), &v4) != 1 &&
        inet_pton(AF_INET6, a.c_str(), &v6) != 1)
        throw ConfigError(Where + " wants a numeric address (127.0.0.1, ::1, 0.0.0.0), not " +
                          Quoted(address));
    // ":9000" has an empty address, so H keeps the one it already holds and only the port changes.
    if (!a.empty())
        H.Address = a;
    H.Port = static_cast<int>(*n);
}

// Stops at the first rule broken, so one run reports one fault. LoadConfigFile does not call this,
// and its result may still break these rules: a port given as "" gets through there and is refused
// here.
void CheckConfig(const ServiceConfig& C) {
    const std::string& from = C.Source;
    if (C.Cards.empty())
        throw ConfigError(from + ": no card to serve");
    for (std::size_t i = 0; i < C.Cards.size(); ++i) {
        const CardConfig& card = C.Cards[i];
        const std::string where = from + ": card " + Quoted(card.Name);
        // This message counts the cards from 1 instead of leading with the name, since the name is
        // the very thing that is wrong and may be empty.
        if (std::string why = CheckCardName(card.Name); !why.empty())
            throw ConfigError(from + ": card " + std::to_string(i + 1) + ": " + why + ", not " +
                              Quoted(card.Name));
        // Comparing with the earlier cards alone covers each pair once. Case is ignored, so
        // "Bench" and "bench" clash.
        for (std::size_t j = 0; j < i; ++j)
            if (os::EqualNoCase(C.Cards[j].Name, card.Name))
                throw ConfigError(from + ": two cards are named " + Quoted(card.Name));
        if (!card.Line.Port || card.Line.Port->empty())
            throw ConfigError(where + ": no port given");
        if (std::string why = CheckNames(card.Relays); !why.empty())
            throw ConfigError(where + ": " + why);
    }
    // Beyond loopback, a token is enough, or a user together with a password. A user alone is not,
    // and gets this message rather than the next one because this check comes first.
    if (C.Http && !C.Http->Loopback() && !C.Http->Token && !(C.Http->User && C.Http->Password))
        throw ConfigError(from + ": HTTP on " + C.Http->Address +
                          ", beyond this machine, needs credentials: a token or a user and "
                          "password (from a file or the environment)");
    // Reached with half a pair on a loopback address, or beside a token. The two must be both set
    // or both absent.
    if (C.Http && C.Http->User.has_value() != C.Http->Password.has_value())
        throw ConfigError(from + ": an HTTP user needs a password and a password a user");
    if (C.Mqtt)
        mqtt::CheckMqttConfig(*C.Mqtt, from);
}

} // namespace serve

namespace serve {

namespace {

// Reads one file's keys, each checked where it is read, so every message names the file,
// the key and the value.
class TomlReader {
public:
    explicit TomlReader(std::string Path) : path_(std::move(Path)) {}

    // Because this does not return, callers go on to use a pointer or optional right after their
    // check without an else branch.
    [[noreturn]] void Fail(const std::string& Key, const std::string& Why) const {
        throw ConfigError(path_ + ": " + Key + ": " + Why);
    }

    // Refuses keys the table does not know: a misspelt key is not quietly ignored.
    void OnlyKeys(const toml::table& T, const std::string& Where,
                  std::initializer_list<std::string_view> Known) const {
        // Run on a table before its values are read. The list of known keys stands apart from the
        // code that reads them, so a new key has to be added in both places or it is refused here.
        for (const auto& [key, node] : T) {
            (void)node;
            bool known = false;
            for (std::string_view k : Known)
                known = known || key.str() == k;
            if (!known)
                Fail(Where.empty() ? std::string(key.str()) : Where + "." + std::string(key.str()),
                     "no such key");
        }
    }

    // An absent key gives no value, while a key of the wrong type throws. An empty string is a
    // value like the rest and is returned as one.
    std::optional<std::string> String(const toml::table& T, std::string_view Key,
                                      const std::string& Where) const {
        const toml::node* n = T.get(Key);
        if (!n)
            return std::nullopt;
        if (!n->is_string())
            Fail(Name(Where, Key), "wants a string");
        return n->as_string()->get();
    }

    // A float such as 60.0 is refused, not rounded. The range is the caller's to check before it
    // narrows the 64-bit value.
    std::optional<std::int64_t> Integer(const toml::table& T, std::string_view Key,
                                        const std::string& Where) const {
        const toml::node* n = T.get(Key);
        if (!n)
            return std::nullopt;
        if (!n->is_integer())
            Fail(Name(Where, Key), "wants a whole number");
        return n->as_integer()->get();
    }

    // A mask as a number (0 to 255) or a string ("0x0F").
    std::optional<std::uint8_t> Mask(const toml::table& T, std::string_view Key,
                                     const std::string& Where) const {
        const toml::node* n = T.get(Key);
        if (!n)
            return std::nullopt;
        std::optional<std::uint8_t> m;
        if (n->is_integer()) {
            // The range is checked on the 64-bit value before the cast, or 256 would wrap to 0 and
            // pass as a mask. Out of range, m stays empty and fails below like a value of the
            // wrong type.
            const auto v = n->as_integer()->get();
            if (v >= 0 && v <= 255)
                m = static_cast<std::uint8_t>(v);
        } else if (n->is_string()) {
            m = ctl::ParseMask(n->as_string()->get());
        }
        if (!m)
            Fail(Name(Where, Key), "wants a mask, 0 to 255 (or \"0x00\" to \"0xFF\")");
        return m;
    }

    // A line setting, one of its table's texts.
    void Setting(const toml::table& T, std::string_view Key, const std::string& Where,
                 std::span<const std::string_view> Texts, std::optional<std::string>& Out) const {
        // The value has to be a string even where it looks like a number: baud = "9600" is read,
        // baud = 9600 is refused by String.
        const auto v = String(T, Key, Where);
        if (!v)
            return;
        if (cport::FindNoCase(Texts, *v) < 0) {
            std::string texts;
            for (std::string_view t : Texts)
                texts += (texts.empty() ? "" : ", ") + std::string(t);
            Fail(Name(Where, Key), "wants one of " + texts + ", not " + Quoted(*v));
        }
        // Keeps the text as the file spells it, not as the table does, so a later lookup has to
        // ignore case too.
        Out = v;
    }

    // Builds the dotted key for messages: "card[2]" and "baud" give "card[2].baud", and a key at
    // the top level stands alone.
    static std::string Name(const std::string& Where, std::string_view Key) {
        return Where.empty() ? std::string(Key) : Where + "." + std::string(Key);
    }

    // A secret: KEY_file names a file holding it; never the value itself in the file.
    std::optional<std::string> Secret(const toml::table& T, std::string_view Key,
                                      const std::string& Where) const {
        // The plain key is missing from the lists given to OnlyKeys, so a token or password
        // written straight into the file is refused as unknown. The path is opened as given, so a
        // relative one starts from the working directory and not from the TOML file's.
        const auto file = String(T, std::string(Key) + "_file", Where);
        if (!file)
            return std::nullopt;
        return ReadSecret(*file, path_ + ": " + Name(Where, std::string(Key) + "_file"));
    }

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace

ServiceConfig LoadConfigFile(const std::string& Path) {
    toml::table root;
    try {
        root = toml::parse_file(Path);
    } catch (const toml::parse_error& e) {
        // The parser's own exception is turned into a ConfigError here, so callers have one type
        // to catch, with the position as file:line:column.
        const auto& at = e.source().begin;
        throw ConfigError(Path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                          ": " + std::string(e.description()));
    }
    const TomlReader r(Path);
    r.OnlyKeys(root, "", {"card", "http", "mqtt", "socket"});
    ServiceConfig c;
    c.Source = Path;

    if (const toml::node* s = root.get("socket")) {
        if (!s->is_boolean())
            r.Fail("socket", "wants true or false");
        c.Socket = s->as_boolean()->get();
    }

    const toml::node* cards = root.get("card");
    // Once this holds, as_array and as_table in the loop cannot give null, which is why they are
    // dereferenced unchecked.
    if (!cards || !cards->is_array_of_tables())
        r.Fail("card", "wants one [[card]] table per card");
    std::size_t index = 0;
    for (const toml::node& n : *cards->as_array()) {
        const toml::table& t = *n.as_table();
        // Counted from 1 as a reader counts the [[card]] tables, so the second one's messages
        // start with card[2].
        const std::string where = "card[" + std::to_string(++index) + "]";
        r.OnlyKeys(t, where,
                   {"name", "port", "baud", "data_bits", "stop_bits", "parity", "flow", "relays",
                    "start_mask", "stop_mask"});
        CardConfig card;
        const auto name = r.String(t, "name", where);
        if (!name)
            r.Fail(where + ".name", "every card needs a name");
        card.Name = *name;
        card.Line.Port = r.String(t, "port", where);
        if (!card.Line.Port)
            r.Fail(where + ".port", "every card needs its port (COM3, /dev/ttyUSB0, rfc2217://...)");
        r.Setting(t, "baud", where, cport::BaudRateTexts(), card.Line.BaudRate);
        r.Setting(t, "data_bits", where, cport::DataBitsTexts(), card.Line.DataBits);
        r.Setting(t, "stop_bits", where, cport::StopBitsTexts(), card.Line.StopBits);
        r.Setting(t, "parity", where, cport::ParityTexts(), card.Line.Parity);
        r.Setting(t, "flow", where, cport::FlowControlTexts(), card.Line.FlowControl);
        if (const toml::node* relays = t.get("relays")) {
            // relays = ["dut-power", "fan"] (relay 1 first; "" for one without a name)
            const toml::array* a = relays->as_array();
            // The size is checked before the loop because the loop's index goes straight into the
            // fixed array of four. A shorter list leaves the remaining names empty: ["dut-power",
            // "", "fan"] names relays 1 and 3.
            if (!a || a->size() > card.Relays.size())
                r.Fail(where + ".relays", "wants up to 4 names, relay 1 first");
            for (std::size_t i = 0; i < a->size(); ++i) {
                const toml::node& e = *a->get(i);
                if (!e.is_string())
                    r.Fail(where + ".relays", "wants names as strings (\"\" for none)");
                card.Relays[i] = e.as_string()->get();
            }
        }
        card.StartMask = r.Mask(t, "start_mask", where);
        card.StopMask = r.Mask(t, "stop_mask", where);
        c.Cards.push_back(std::move(card));
    }

    // The table's presence is what turns HTTP on: an empty [http] serves on the defaults, and
    // without the table c.Http stays unset.
    if (const toml::node* h = root.get("http")) {
        if (!h->is_table())
            r.Fail("http", "wants a table: [http]");
        const toml::table& t = *h->as_table();
        r.OnlyKeys(t, "http", {"listen", "token_file", "user", "password_file"});
        HttpConfig http;
        if (const auto listen = r.String(t, "listen", "http"))
            ParseHttpAddress(*listen, http, Path + ": http.listen");
        http.Token = r.Secret(t, "token", "http");
        http.User = r.String(t, "user", "http");
        http.Password = r.Secret(t, "password", "http");
        c.Http = std::move(http);
    }

    if (const toml::node* m = root.get("mqtt")) {
        if (!m->is_table())
            r.Fail("mqtt", "wants a table: [mqtt]");
        const toml::table& t = *m->as_table();
        r.OnlyKeys(t, "mqtt",
                   {"url", "client_id", "keepalive", "user", "password_file", "ca_file",
                    "cert_file", "key_file", "topic_prefix", "ha_prefix", "protocol"});
        MqttConfig mqtt;
        const auto url = r.String(t, "url", "mqtt");
        if (!url)
            r.Fail("mqtt.url", "the broker's URL is needed (mqtt://127.0.0.1:1883)");
        mqtt.Url = *url;
        mqtt.ClientId = r.String(t, "client_id", "mqtt").value_or("");
        if (const auto k = r.Integer(t, "keepalive", "mqtt")) {
            // The upper bound is the largest value MQTT's 16-bit keep-alive field can carry. It is
            // checked before the cast to int.
            if (*k < 5 || *k > 65535)
                r.Fail("mqtt.keepalive", "wants seconds from 5 to 65535");
            mqtt.KeepaliveS = static_cast<int>(*k);
        }
        mqtt.User = r.String(t, "user", "mqtt");
        mqtt.Password = r.Secret(t, "password", "mqtt");
        mqtt.CaFile = r.String(t, "ca_file", "mqtt");
        mqtt.CertFile = r.String(t, "cert_file", "mqtt");
        mqtt.KeyFile = r.String(t, "key_file", "mqtt");
        // Assigned only when the key is there, so an absent one leaves the default from MqttConfig
        // standing.
        if (const auto p = r.String(t, "topic_prefix", "mqtt"))
            mqtt.TopicPrefix = *p;
        if (const auto p = r.String(t, "ha_prefix", "mqtt"))
            mqtt.HaPrefix = *p;
        // The version is a string since 3.1.1 is no TOML number; that makes protocol = 5 without
        // quotes an error. Inside, 3.1.1 is held as 311.
        if (const auto p = r.String(t, "protocol", "mqtt")) {
            if (*p == "5")
                mqtt.Protocol = 5;
            else if (*p == "3.1.1")
                mqtt.Protocol = 311;
            else
                r.Fail("mqtt.protocol", "wants \"5\" or \"3.1.1\", not " + Quoted(*p));
        }
        c.Mqtt = std::move(mqtt);
    }
    return c;
}

// The view points at a string literal, so it stays valid for the whole run. The defaults named in
// the text are written out by hand and have to follow those in config.h.
std::string_view ServeHelpText() {
    return R"(Usage: tolvanectl [--port NAME] [LINE OPTIONS] serve [OPTIONS]
       tolvanectl serve --config FILE [FACE OPTIONS]
Owns the card (or the cards of FILE) and serves it until SIGTERM or SIGINT: over
HTTP, over MQTT, and to other tolvanectl runs through a local socket.

One card (the line options before serve):
  --name NAME          the card's name (default card)
  --relay N=NAME       relay N's name (1=dut-power); once per relay
  --start-mask MASK    sent once the card is first reached
  --stop-mask MASK     sent, and drained, before the service ends
  --config FILE        the cards, names and faces from a TOML file instead
  --check              check the configuration, say so and exit

HTTP (labgrid's rest paths, ESPHome's switch paths, GET /state):
  --http ADDR:PORT     listen there (127.0.0.1:8080; port 0: any free one)
  --http-token-file F  a bearer token, from F (or $TOLVANE_HTTP_TOKEN)
  --http-user USER     digest or basic authentication as USER, with
  --http-password-file F  its password from F (or $TOLVANE_HTTP_PASSWORD)
  An address beyond this machine needs a token or a user.

MQTT (Home Assistant discovery):
  --mqtt URL           the broker: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
  --mqtt-client-id ID, --mqtt-keepalive SECONDS, --mqtt-protocol 5|3.1.1
  --mqtt-user USER, --mqtt-password-file F (or $TOLVANE_MQTT_PASSWORD)
  --mqtt-ca FILE, --mqtt-cert FILE, --mqtt-key FILE
  --mqtt-topic-prefix P (default tolvane), --ha-prefix P (default homeassistant)

  --no-socket          no local socket for other tolvanectl runs
  --help               this text

Exit status: 0 stopped as asked, 1 a face could not start, 2 a usage or
configuration error, 130 (SIGINT) or 143 (SIGTERM) after the stop masks went.
)";
}

} // namespace serve
