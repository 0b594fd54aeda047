// The MQTT face: every card on a broker, through mosquitto's own client library, with Home
// Assistant's discovery. The topics and payloads are in serve/mqttmessages.h.
//
// Each card has a connection of its own (client id CLIENT-CARD), so each card's
// availability topic can be its connection's last will: a service that dies, or loses its
// way to the broker, shows every card offline. Each connection has a thread of its own that
// runs libmosquitto's loop (connect, read, write, reconnect); it reads commands and hands them to the card (Card::Submit); everything the face publishes about a
// card (availability, discovery, state, received lines) is published from the service's
// thread, where the card's listeners run, so a state published after a reconnect is never
// older than one published before it.
//
// A broker that is down at the start, or goes, is reconnected to with a delay that doubles
// from kReconnectMinS to kReconnectMaxS; after each connect the card's availability, discovery
// and state are published again. Home Assistant's "online" on its status topic publishes
// discovery again.
#pragma once

#include <memory>
#include <vector>

#include "serve/service.h"

namespace serve {

inline constexpr unsigned kReconnectMinS = 1;
inline constexpr unsigned kReconnectMaxS = 30;

class MqttFace : public Face {
public:
    explicit MqttFace(MqttConfig C);
    ~MqttFace() override;

    std::string_view Name() const override { return "mqtt"; }
    // Throws when the configuration cannot be used (URL, TLS files); a broker that cannot be
    // reached is not an error.
    void Start(Service& S) override;
    void Stop() noexcept override;

    class CardClient; // one card's connection (mqtt.cpp)

private:
    MqttConfig config_;
    std::vector<std::unique_ptr<CardClient>> clients_;
};

} // namespace serve
