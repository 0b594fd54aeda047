// The real mosquitto broker for tests of the MQTT face, on 127.0.0.1 at a free port (never
// a system broker's), with its own clients: mosquitto_sub as a subscriber whose messages the
// test reads, mosquitto_pub to publish.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace support {

// A TLS listener beside the plain one: the broker's certificate and key, signed by Ca; with
// RequireClientCert, only clients with a certificate Ca signed may connect.
struct BrokerTls {
    std::string Ca, Cert, Key;
    bool RequireClientCert = false;
};

class Mosquitto {
public:
    // Starts the broker; with a User, only that user with that password may connect; with
    // NoDelay, it sends each packet at once (set_tcp_nodelay) instead of holding a small one
    // back until the last is acknowledged. Returns once it listens. Throws when mosquitto is
    // missing or does not come up.
    explicit Mosquitto(std::optional<std::pair<std::string, std::string>> User = std::nullopt,
                       bool NoDelay = false, std::optional<BrokerTls> Tls = std::nullopt);
    ~Mosquitto();
    Mosquitto(const Mosquitto&) = delete;
    Mosquitto& operator=(const Mosquitto&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string Url() const;    // mqtt://127.0.0.1:PORT
    std::string TlsUrl() const; // mqtts://127.0.0.1:TLSPORT, with a BrokerTls

    // The broker dies at once (SIGKILL): no will is sent, nothing retained is kept.
    void Kill();
    // Starts it again at the same port, empty; returns once it listens.
    void Start();
    // What it logged.
    std::string LogText() const;

private:
    std::filesystem::path dir_;
    std::uint16_t port_ = 0, tlsPort_ = 0;
    pid_t pid_ = -1;
};

// One message as mosquitto_sub showed it.
struct Message {
    std::string Topic, Payload;
    bool Retained = false;
};

// mosquitto_sub on Filter (QoS 1), read by the test. Returns once the broker has
// acknowledged the subscription, so nothing published after that is missed.
class Subscriber {
public:
    Subscriber(const Mosquitto& Broker, const std::string& Filter);

    // Reads until a message for which Match holds has come since the last call that found
    // one; returns it, or none when none came within TimeoutMs (a guard against a hang).
    template <typename Fn>
    std::optional<Message> WaitFor(Fn Match, int TimeoutMs = 15000) {
        std::optional<Message> found;
        process_->ReadUntil(
            [&](const std::string&) {
                Parse();
                for (; next_ < messages_.size(); ++next_)
                    if (Match(messages_[next_])) {
                        found = messages_[next_++];
                        return true;
                    }
                return false;
            },
            TimeoutMs);
        return found;
    }
    // The last message on Topic, retained or not, of those read so far; waits until one
    // came when none has.
    std::optional<Message> Latest(const std::string& Topic, int TimeoutMs = 15000);
    // Every message read so far.
    const std::vector<Message>& All() {
        Parse();
        return messages_;
    }

private:
    void Parse();
    std::unique_ptr<ctltest::Process> process_;
    std::size_t parsed_ = 0; // bytes of the output parsed
    std::vector<Message> messages_;
    std::size_t next_ = 0;
};

// mosquitto_pub: one message at QoS 1; throws when it fails.
void Publish(const Mosquitto& Broker, const std::string& Topic, const std::string& Payload,
             bool Retain = false);

} // namespace support
