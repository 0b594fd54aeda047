/*
 * Serves the cards' relays over HTTP: reads are answered from a card's snapshot, and changes go to
 * the card as a request whose result decides the status. Start registers the handlers, binds the
 * port on the calling thread and then gives the listening to a thread of its own, which Stop ends
 * and joins. A request meets Admit first, then a route's handler, which finds the card and the
 * relay before it reads or changes a relay. Handlers run on several workers at once; the
 * configuration, nonce key and service pointer they share are set before listening starts and not
 * written afterwards.
 */
#include "serve/http.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "platform/os/ascii.h"
#include "serve/log.h"

namespace serve {

namespace {

// What a request may be: the paths here are short and the bodies a digit.
constexpr std::size_t kMaxPathBytes = 512;
// The largest valid body is a digit and perhaps a line end, so this leaves ample room. The server
// answers a longer one with 413, which the error handler puts into words.
constexpr std::size_t kMaxBodyBytes = 64;
// How long a digest nonce is honoured, in seconds.
constexpr long long kNonceLifetimeS = 300;
// Stands in the challenge, in the check of the client's answer and in the digest's first hash. The
// three have to agree, or no digest login succeeds.
constexpr const char* kRealm = "tolvane";
// Connections served at once, and requests on one keep-alive connection.
constexpr std::size_t kWorkers = 32;
// Set well above the library's usual limit so that a client polling a relay is seldom made to
// reconnect.
constexpr std::size_t kKeepAliveRequests = 1000;

// The high four bits come first: the byte 0xA7 gives 10 and 7, so "a7".
std::string HexOf(const unsigned char* Data, std::size_t Size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < Size; ++i) {
        out.push_back(digits[Data[i] >> 4]);
        out.push_back(digits[Data[i] & 15]);
    }
    return out;
}

// The lower case matters: the digest scheme hashes this text again as part of a longer string, so
// "A7" in place of "a7" would change the final result.
std::string Md5Hex(std::string_view Text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(Text.data(), Text.size(), digest, &size, EVP_md5(), nullptr);
    return HexOf(digest, size);
}

// Compares secrets in a time that does not depend on where they differ.
bool SameSecret(std::string_view A, std::string_view B) {
    // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must be found
    // equal first.
    return A.size() == B.size() && CRYPTO_memcmp(A.data(), B.data(), A.size()) == 0;
}

// The parameters of a Digest Authorization header: name=value or name="value", by commas.
std::optional<std::map<std::string, std::string>> DigestParams(std::string_view H) {
    // Names are lowered so that lookups need one spelling, and a name given twice keeps its last
    // value. Given username="a", nc=00000001 the map holds username as a and nc as 00000001.
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    auto space = [&] {
        while (i < H.size() && (H[i] == ' ' || H[i] == '\t' || H[i] == ','))
            ++i;
    };
    // The separators are skipped before the end is tested, so a trailing comma or blank ends the
    // loop instead of being taken for a name without '='.
    while (space(), i < H.size()) {
        const std::size_t eq = H.find('=', i);
        if (eq == std::string_view::npos)
            return std::nullopt;
        std::string name = os::AsciiLowered(H.substr(i, eq - i));
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        i = eq + 1;
        std::string value;
        if (i < H.size() && H[i] == '"') {
            ++i;
            while (i < H.size() && H[i] != '"') {
                // A backslash makes the next character literal, so an escaped quote joins the
                // value and does not end it.
                if (H[i] == '\\' && i + 1 < H.size())
                    ++i;
                value.push_back(H[i++]);
            }
            // The text ran out before the closing quote. The whole header is refused, not just
            // this parameter.
            if (i >= H.size())
                return std::nullopt;
            ++i;
        } else {
            while (i < H.size() && H[i] != ',')
                value.push_back(H[i++]);
            while (!value.empty() && value.back() == ' ')
                value.pop_back();
        }
        out[name] = value;
    }
    return out;
}

// Base64 as Basic authentication carries it; none for anything malformed.
std::optional<std::string> Base64Decode(std::string_view In) {
    // Characters add six bits each to the buffer, and a byte is taken from the top once eight are
    // there. For "YTpi", Y is 24 and T is 19, so the buffer holds 24 * 64 + 19 = 1555 in 12 bits;
    // shifted right by 4 that is 97, 'a'. The last two characters complete ":b". Old bits drop off
    // the unsigned buffer's top after use.
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    std::size_t pad = 0;
    for (char c : In) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            ++pad;
            continue;
        } else
            return std::nullopt;
        // Data after a '=' is malformed, as padding may stand only at the end.
        if (pad)
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    if (pad > 2)
        return std::nullopt;
    return out;
}

class HttpFace : public Face {
public:
    explicit HttpFace(HttpConfig C) : config_(std::move(C)) {
        // The key is drawn afresh for each face, so nonces given out before a restart no longer
        // verify and clients are challenged again. Without random bytes the face is not built at
        // all.
        if (RAND_bytes(nonceKey_.data(), static_cast<int>(nonceKey_.size())) != 1)
            throw std::runtime_error("no random bytes for the digest nonces");
    }

    std::string_view Name() const override { return "http"; }

    // The handlers and limits are set before the port is bound and the thread started, so no
    // request can meet a half-configured server. A port that cannot be had throws from here,
    // before there is a thread to stop.
    void Start(Service& S) override {
        service_ = &S;
        server_.set_payload_max_length(kMaxBodyBytes);
        // A keep-alive client holds a worker while it stays connected: enough of them for a
        // client per card of a large bench, and small answers go out at once (no Nagle).
        server_.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
        server_.set_keep_alive_max_count(kKeepAliveRequests);
        server_.set_tcp_nodelay(true);
        server_.set_pre_routing_handler([this](const httplib::Request& Q, httplib::Response& R) {
            return Admit(Q, R);
        });
        // Runs for error statuses. A body already there came from Refuse and says more than these
        // general texts, so it is kept.
        server_.set_error_handler([](const httplib::Request&, httplib::Response& R) {
            if (R.body.empty())
                R.set_content(R.status == 404   ? "no such path\n"
                              : R.status == 413 ? "the body is too long\n"
                              : R.status == 414 ? "the path is too long\n"
                                                : "bad request\n",
                              "text/plain");
        });
        server_.set_exception_handler(
            [](const httplib::Request&, httplib::Response& R, std::exception_ptr) {
                R.status = 500;
                R.set_content("internal error\n", "text/plain");
            });
        // {card} is empty on the paths without /card/NAME.
        const std::string card = R"((?:/card/([^/]+))?)";
        // The optional card part is a group in the routes below even when it does not match, so
        // the numbering holds: /relay/2/value gives "" and "2", /card/bench/relay/2/value gives
        // "bench" and "2". CardOf reads group 1, RelayOf group 2 and PostSwitch the verb in group
        // 3.
        server_.Get("/state", [this](const httplib::Request&, httplib::Response& R) {
            R.set_content(StateJson().dump() + "\n", "application/json");
        });
        server_.Get(card + R"(/relay/([^/]+)/value)",
                    [this](const httplib::Request& Q, httplib::Response& R) { GetValue(Q, R); });
        server_.Put(card + R"(/relay/([^/]+)/value)",
                    [this](const httplib::Request& Q, httplib::Response& R) { PutValue(Q, R); });
        server_.Get(card + R"(/switch/([^/]+))",
                    [this](const httplib::Request& Q, httplib::Response& R) { GetSwitch(Q, R); });
        server_.Post(card + R"(/switch/([^/]+)/([^/]+))",
                     [this](const httplib::Request& Q, httplib::Response& R) { PostSwitch(Q, R); });

        // Port 0 lets the system choose, and the number it chose is what gets logged. Both ways of
        // binding come down to one failure value, -1, for the check below.
        int port = config_.Port;
        if (port == 0)
            port = server_.bind_to_any_port(config_.Address);
        else if (!server_.bind_to_port(config_.Address, port))
            port = -1;
        if (port <= 0)
            throw std::runtime_error("cannot listen on " + Shown() + ":" +
                                     std::to_string(config_.Port));
        thread_ = std::jthread([this] { server_.listen_after_bind(); });
        Log(Priority::Notice, "http: listening on " + Shown() + ":" + std::to_string(port));
    }

    // stop makes listen_after_bind return, and then the join can finish. The thread's function
    // takes no stop token, so destroying a running face without this call would wait in the
    // jthread's own join. After a Start that threw there is no thread, and the join is skipped.
    void Stop() noexcept override {
        server_.stop();
        if (thread_.joinable())
            thread_.join();
    }

private:
    // An IPv6 address gets brackets so that its colons and the port's stay apart: [::1]:8080.
    std::string Shown() const {
        return config_.Address.find(':') != std::string::npos ? "[" + config_.Address + "]"
                                                               : config_.Address;
    }

    static void Refuse(httplib::Response& R, int Status, const std::string& Why) {
        R.status = Status;
        R.set_content(Why + "\n", "text/plain");
    }

    // Before any route: the path's length, then the credentials when any are set. A request
    // refused here reaches no card.
    httplib::Server::HandlerResponse Admit(const httplib::Request& Q, httplib::Response& R) {
        using HR = httplib::Server::HandlerResponse;
        if (Q.path.size() > kMaxPathBytes) {
            Refuse(R, 414, "the path is too long");
            return HR::Handled;
        }
        // With neither a token nor a user configured, requests pass unasked. CheckConfig accepts
        // that only for a loopback address.
        if (!config_.Token && !config_.User)
            return HR::Unhandled;
        const std::string auth = Q.get_header_value("Authorization");
        if (Authorized(Q, auth))
            return HR::Unhandled;
        // With both a user and a token set, the challenge offers Digest, though Authorized still
        // takes the bearer token. A 401 needs a challenge, and digest clients need the nonce in it
        // to answer.
        if (config_.User)
            R.set_header("WWW-Authenticate", DigestChallenge());
        else
            R.set_header("WWW-Authenticate", std::string("Bearer realm=\"") + kRealm + "\"");
        Log(Priority::Notice, "http: " + Q.method + " " + Q.path + " from " + Q.remote_addr +
                                  ": " + (auth.empty() ? "no credentials" : "wrong credentials"));
        Refuse(R, 401, auth.empty() ? "credentials are needed" : "wrong credentials");
        return HR::Handled;
    }

    // The scheme is the word before the first space, in any case. A scheme whose credentials are
    // not configured gives false, so a Basic login fails where only a token is set.
    bool Authorized(const httplib::Request& Q, const std::string& Auth) {
        const auto space = Auth.find(' ');
        if (space == std::string::npos)
            return false;
        const std::string scheme = os::AsciiLowered(std::string_view(Auth).substr(0, space));
        std::string_view rest = std::string_view(Auth).substr(space + 1);
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        if (scheme == "bearer")
            return config_.Token && SameSecret(rest, *config_.Token);
        if (!config_.User || !config_.Password)
            return false;
        if (scheme == "basic") {
            const auto pair = Base64Decode(rest);
            return pair && SameSecret(*pair, *config_.User + ":" + *config_.Password);
        }
        if (scheme != "digest")
            return false;
        const auto p = DigestParams(rest);
        if (!p)
            return false;
        // A missing parameter reads as empty. An absent nonce or username then fails its
        // comparison, while an empty algorithm or qop is allowed for below.
        auto get = [&](const char* K) {
            const auto it = p->find(K);
            return it == p->end() ? std::string() : it->second;
        };
        const std::string nonce = get("nonce"), uri = get("uri"), qop = get("qop");
        // The nonce is checked here because the hash alone would accept an old one: it proves
        // knowledge of the password, not when it was used.
        if (get("username") != *config_.User || get("realm") != kRealm || !FreshNonce(nonce))
            return false;
        // The digest covers the URI the client says; it must be the one it asked for.
        if (uri != Q.target && uri != Q.path)
            return false;
        // An absent algorithm means MD5 in the digest scheme.
        if (const std::string a = get("algorithm"); !a.empty() && !os::EqualNoCase(a, "MD5"))
            return false;
        // The server rebuilds the client's hash from the configured password: one part for who
        // asks, one for method and URI, so an answer made for a GET does not fit a PUT. With qop
        // the client's counter and own nonce go in too; without it the older, shorter form is
        // used.
        const std::string ha1 = Md5Hex(*config_.User + ":" + kRealm + ":" + *config_.Password);
        const std::string ha2 = Md5Hex(Q.method + ":" + uri);
        std::string expected;
        if (qop.empty())
            expected = Md5Hex(ha1 + ":" + nonce + ":" + ha2);
        else if (qop == "auth")
            expected = Md5Hex(ha1 + ":" + nonce + ":" + get("nc") + ":" + get("cnonce") + ":" +
                              qop + ":" + ha2);
        else
            return false;
        return SameSecret(get("response"), expected);
    }

    // A nonce is its time and a keyed hash of it: no list to keep, and none outlives
    // kNonceLifetimeS.
    std::string NonceAt(long long Seconds) const {
        const std::string time = std::to_string(Seconds);
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        HMAC(EVP_sha256(), nonceKey_.data(), static_cast<int>(nonceKey_.size()),
             reinterpret_cast<const unsigned char*>(time.data()), time.size(), mac, &size);
        // Sixteen of the hash's 32 bytes are used, which makes 32 hex digits after the time and
        // the dash.
        return time + "-" + HexOf(mac, 16);
    }

    // The steady clock does not jump when the system time is set, so a nonce's age stays true. Its
    // values mean nothing outside this run of the machine.
    static long long Now() {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    bool FreshNonce(const std::string& Nonce) const {
        const auto dash = Nonce.find('-');
        // At most 18 digits are read, since a long long holds any 18-digit number; the sum below
        // therefore cannot overflow.
        if (dash == std::string::npos || dash == 0 || dash > 18)
            return false;
        long long t = 0;
        for (char c : std::string_view(Nonce).substr(0, dash)) {
            if (c < '0' || c > '9')
                return false;
            t = t * 10 + (c - '0');
        }
        const long long now = Now();
        // The time in the nonce is the client's word until the last test, which makes the nonce
        // again for that time and compares the whole text. A nonce 300 seconds old still passes,
        // one of 301 does not.
        return t <= now && now - t <= kNonceLifetimeS && SameSecret(Nonce, NonceAt(t));
    }

    std::string DigestChallenge() const {
        return std::string("Digest realm=\"") + kRealm + "\", qop=\"auth\", algorithm=MD5, nonce=\"" +
               NonceAt(Now()) + "\"";
    }

    // The card a path names: /card/NAME/..., or the only one. Refuses otherwise.
    Card* CardOf(const httplib::Request& Q, httplib::Response& R) {
        // On a null return the answer is already written, so callers just return. RelayOf follows
        // the same rule.
        const std::string name = Q.matches[1];
        if (name.empty()) {
            if (service_->Cards().size() == 1)
                return service_->Cards().front().get();
            // The path is appended to show the form wanted: /relay/2/value is answered with
            // /card/NAME/relay/2/value.
            Refuse(R, 404, "there are several cards: /card/NAME" + Q.path);
            return nullptr;
        }
        if (Card* c = service_->FindCard(name))
            return c;
        Refuse(R, 404, "no card is named " + name);
        return nullptr;
    }

    std::optional<int> RelayOf(const Card& C, const httplib::Request& Q, httplib::Response& R) {
        const std::string text = Q.matches[2];
        if (const auto n = C.Relay(text))
            return n;
        Refuse(R, 404, "card " + C.Name() + " has no relay " + text);
        return std::nullopt;
    }

    // The outcome of a request as the answer's status; true when it was done.
    static bool Answered(const Result& Res, httplib::Response& R) {
        // Done leaves the answer untouched for the caller to fill. Unknown is a 409, the status
        // GetValue also gives when the state is not known; other outcomes become 503.
        switch (Res.Status) {
        case Outcome::Done:
            return true;
        case Outcome::Unknown:
            Refuse(R, 409, Res.Error);
            return false;
        default:
            Refuse(R, 503, Res.Error);
            return false;
        }
    }

    static std::optional<bool> RelayOn(const Snapshot& S, int N) {
        if (!S.Mask)
            return std::nullopt;
        // Relay N is bit N - 1. With mask 5, binary 0101, relay 3 gives 5 >> 2 = 1, on, and relay
        // 2 gives 5 >> 1 = 2, whose low bit is 0, off.
        return (*S.Mask >> (N - 1)) & 1;
    }

    void Change(Card& C, int N, Action A, const httplib::Request& Q, httplib::Response& R) {
        Request req;
        req.What = A;
        // The request takes a mask of relays, not a number: relay 3 becomes 1 << 2 = 4.
        req.Relays = static_cast<std::uint8_t>(1u << (N - 1));
        const Result res = C.Call(req);
        Log(res.Status == Outcome::Done ? Priority::Info : Priority::Warning,
            "http: " + Q.method + " " + Q.path + " from " + Q.remote_addr + ": " +
                (res.Status == Outcome::Done ? "done" : res.Error));
        Answered(res, R);
    }

    void GetValue(const httplib::Request& Q, httplib::Response& R) {
        Card* c = CardOf(Q, R);
        if (!c)
            return;
        const auto n = RelayOf(*c, Q, R);
        if (!n)
            return;
        const auto on = RelayOn(c->State(), *n);
        if (!on)
            return Refuse(R, 409, "the state of card " + c->Name() + " is not known yet");
        R.set_content(*on ? "1" : "0", "text/plain");
    }

    void PutValue(const httplib::Request& Q, httplib::Response& R) {
        Card* c = CardOf(Q, R);
        if (!c)
            return;
        const auto n = RelayOf(*c, Q, R);
        if (!n)
            return;
        std::string_view body = Q.body;
        // Tools that send a line end after the digit are accepted: "1\n" is read as "1". An empty
        // body matches neither digit and is refused.
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' '))
            body.remove_suffix(1);
        if (body != "0" && body != "1")
            return Refuse(R, 400, "the body is 0 or 1");
        Change(*c, *n, body == "1" ? Action::On : Action::Off, Q, R);
        // Change returns nothing, so the status tells how it went. The library leaves it at -1
        // until something sets it, and a refusal has set 409 or 503 with its reason, which must
        // not be overwritten by the digit.
        if (R.status == 200 || R.status == -1)
            R.set_content(std::string(body), "text/plain");
    }

    // ESPHome's answer for a switch: {"id":"switch-NAME","value":true,"state":"ON"}.
    static nlohmann::json SwitchJson(const Card& C, int N, const Snapshot& S) {
        const std::string& name = C.Config().Relays[static_cast<std::size_t>(N - 1)];
        nlohmann::json j;
        j["id"] = "switch-" + (name.empty() ? std::to_string(N) : name);
        const auto on = RelayOn(S, N);
        // An unknown state is JSON null here and "UNKNOWN" below, still with status 200, where
        // GetValue answers 409.
        j["value"] = on ? nlohmann::json(*on) : nlohmann::json();
        j["state"] = on ? (*on ? "ON" : "OFF") : "UNKNOWN";
        return j;
    }

    void GetSwitch(const httplib::Request& Q, httplib::Response& R) {
        Card* c = CardOf(Q, R);
        if (!c)
            return;
        const auto n = RelayOf(*c, Q, R);
        if (!n)
            return;
        R.set_content(SwitchJson(*c, *n, c->State()).dump(), "application/json");
    }

    void PostSwitch(const httplib::Request& Q, httplib::Response& R) {
        Card* c = CardOf(Q, R);
        if (!c)
            return;
        const auto n = RelayOf(*c, Q, R);
        if (!n)
            return;
        const std::string verb = Q.matches[3];
        // The verb is settled before Change is called, so an unknown one sends nothing to the
        // card.
        Action a;
        if (verb == "turn_on")
            a = Action::On;
        else if (verb == "turn_off")
            a = Action::Off;
        else if (verb == "toggle")
            a = Action::Toggle;
        else
            return Refuse(R, 404, "a switch takes turn_on, turn_off or toggle");
        Change(*c, *n, a, Q, R);
    }

    nlohmann::json StateJson() const {
        nlohmann::json cards = nlohmann::json::array();
        for (const auto& c : service_->Cards()) {
            // One snapshot serves the whole entry, so its mask and its relays' states agree even
            // if the card changes meanwhile. Different cards are read one after another, not at
            // one instant.
            const Snapshot s = c->State();
            nlohmann::json relays = nlohmann::json::array();
            for (int n = 1; n <= kRelays; ++n) {
                const auto on = RelayOn(s, n);
                relays.push_back({{"number", n},
                                  {"name", s.Relays[static_cast<std::size_t>(n - 1)]},
                                  {"state", on ? (*on ? "ON" : "OFF") : "UNKNOWN"}});
            }
            cards.push_back({{"name", s.Name},
                             {"port", s.Port},
                             {"available", s.Available},
                             {"mask", s.Mask ? nlohmann::json(*s.Mask) : nlohmann::json()},
                             {"relays", relays}});
        }
        return {{"cards", cards}};
    }

    HttpConfig config_;
    Service* service_ = nullptr;
    httplib::Server server_;
    std::jthread thread_;
    std::array<unsigned char, 32> nonceKey_{};
};

} // namespace

std::unique_ptr<Face> MakeHttpFace(const HttpConfig& C) {
    return std::make_unique<HttpFace>(C);
}

} // namespace serve
