#include "serve/mqtt.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "serve/log.h"
#include "serve/mqttmessages.h"

#ifndef TOLVANE_VERSION
#define TOLVANE_VERSION "unknown"
#endif

namespace serve {

namespace {

// Where libmosquitto finds the system's CAs when no CA file is named.
constexpr const char* kSystemCaPath = "/etc/ssl/certs";
// How long the connection's thread waits for the broker at most before it looks at a stop.
constexpr int kLoopWaitMs = 1000;
// How long a stop waits for the offline and the disconnect to go out.
constexpr std::chrono::milliseconds kStopFlush(1000);
// What a refused message shows of its payload at most.
constexpr std::size_t kLoggedPayload = 32;

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "localhost";
    return name;
}

// libmosquitto is initialised once per process, before the first client.
void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string Shown(std::string_view Payload) {
    if (Payload.size() <= kLoggedPayload)
        return "'" + std::string(Payload) + "'";
    return "'" + std::string(Payload.substr(0, kLoggedPayload)) + "...'";
}

} // namespace

class MqttFace::CardClient {
public:
    CardClient(Service& S, Card& C, const MqttConfig& M, const mqtt::BrokerAddress& A)
        : service_(S), card_(C), config_(M), address_(A), topics_(mqtt::TopicsFor(M, C.Config())),
          log_("mqtt: " + C.Name() + ": ") {
        const std::string id =
            (M.ClientId.empty() ? "tolvane-" + HostName() : M.ClientId) + "-" + C.Name();
        mosq_ = mosquitto_new(id.c_str(), true, this);
        if (!mosq_)
            throw std::runtime_error("cannot make an MQTT client");
        Check(mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                                   M.Protocol == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311),
              "protocol");
        // Commands are single small packets: no waiting for more to fill a segment.
        mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
        if (M.User)
            Check(mosquitto_username_pw_set(mosq_, M.User->c_str(),
                                            M.Password ? M.Password->c_str() : nullptr),
                  "user");
        if (A.Tls) {
            const char* ca = M.CaFile ? M.CaFile->c_str() : nullptr;
            Check(mosquitto_tls_set(mosq_, ca, ca ? nullptr : kSystemCaPath,
                                    M.CertFile ? M.CertFile->c_str() : nullptr,
                                    M.KeyFile ? M.KeyFile->c_str() : nullptr, nullptr),
                  "TLS");
        }
        Check(mosquitto_will_set(mosq_, topics_.Availability.c_str(),
                                 static_cast<int>(mqtt::kOffline.size()), mqtt::kOffline.data(),
                                 mqtt::kQos, true),
              "last will");
        // Published from the service's thread, read and written on the connection's.
        Check(mosquitto_threaded_set(mosq_, true), "threads");
        mosquitto_connect_callback_set(mosq_, &CardClient::OnConnect);
        mosquitto_disconnect_callback_set(mosq_, &CardClient::OnDisconnect);
        mosquitto_message_callback_set(mosq_, &CardClient::OnMessage);
    }

    ~CardClient() {
        Stop();
        mosquitto_destroy(mosq_);
    }

    CardClient(const CardClient&) = delete;
    CardClient& operator=(const CardClient&) = delete;

    // The service's thread. The connection is made, kept and made again on a thread of its
    // own; a broker that is not there yet is retried as after a lost connection.
    void Start() {
        Listener l;
        l.StateChanged = [this](const Snapshot& S) { PublishState(S); };
        l.AvailabilityChanged = [this](const Snapshot& S) { PublishAvailability(S); };
        l.LineReceived = [this](std::string_view Line) {
            Publish(topics_.Received, Line, false);
        };
        subscription_ = card_.Subscribe(std::move(l));
        thread_ = std::jthread([this](std::stop_token St) { Run(St); });
    }

    // The service's thread: offline, then a clean disconnect (which sends no will), then the
    // connection's thread has ended.
    void Stop() noexcept {
        subscription_.reset();
        if (!thread_.joinable())
            return;
        if (connected_)
            Publish(topics_.Availability, mqtt::kOffline, true);
        mosquitto_disconnect(mosq_);
        thread_.request_stop();
        thread_.join();
    }

private:
    static void Check(int Rc, const char* What) {
        if (Rc != MOSQ_ERR_SUCCESS)
            throw std::runtime_error(std::string("MQTT ") + What + ": " + Reason(Rc));
    }

    static std::string Reason(int Rc) {
        std::string r = Rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(Rc);
        if (r.ends_with('.'))
            r.pop_back();
        return r;
    }

    std::string Where() const { return address_.Host + ":" + std::to_string(address_.Port); }

    // A connection that went or never came, logged once until the next connect.
    void Lost(int Rc) {
        if (down_.exchange(true))
            return;
        Log(Priority::Warning, log_ +
                                   (everConnected_ ? "connection to " + Where() + " lost: "
                                                   : "cannot reach the broker " + Where() + ": ") +
                                   Reason(Rc) + "; retrying");
    }

    // What was read is acknowledged at once, not after the kernel's delayed-ACK wait: the
    // broker holds a small packet back while one it sent is unacknowledged (Nagle), so each
    // PUBACK for a state published would otherwise hold the next command back up to 40 ms.
    void AckNow() {
        const int fd = mosquitto_socket(mosq_);
        const int on = 1;
        if (fd >= 0)
            ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }

    // The connection's thread: connects, reads and writes, and after a failure waits a
    // growing delay and connects again, until a stop. At a stop, what is queued (the
    // offline and the disconnect) goes out first, for at most kStopFlush.
    void Run(std::stop_token St) {
        using Clock = std::chrono::steady_clock;
        std::chrono::seconds delay(kReconnectMinS);
        std::optional<Clock::time_point> flushUntil;
        int rc = mosquitto_connect_async(mosq_, address_.Host.c_str(), address_.Port,
                                         config_.KeepaliveS);
        for (;;) {
            if (St.stop_requested()) {
                if (!flushUntil)
                    flushUntil = Clock::now() + kStopFlush;
                if (rc != MOSQ_ERR_SUCCESS || Clock::now() > *flushUntil)
                    return;
            }
            if (rc == MOSQ_ERR_SUCCESS) {
                rc = mosquitto_loop(mosq_, kLoopWaitMs, 1);
                AckNow();
                if (resetDelay_.exchange(false))
                    delay = std::chrono::seconds(kReconnectMinS);
                continue;
            }
            connected_ = false;
            if (St.stop_requested())
                return;
            Lost(rc);
            {
                std::unique_lock lock(waitMutex_);
                wait_.wait_for(lock, St, delay, [] { return false; });
            }
            if (St.stop_requested())
                return;
            delay = std::min(delay * 2, std::chrono::seconds(kReconnectMaxS));
            rc = mosquitto_reconnect_async(mosq_);
        }
    }

    // libmosquitto's thread.
    static void OnConnect(mosquitto*, void* Self, int Rc) {
        auto& self = *static_cast<CardClient*>(Self);
        if (Rc != 0) {
            // Said every time: a refusal (a wrong password) does not go away on its own.
            Log(Priority::Warning, self.log_ + "the broker " + self.Where() +
                                       " refused: " +
                                       (self.config_.Protocol == 5 ? mosquitto_reason_string(Rc)
                                                                   : mosquitto_connack_string(Rc)));
            return;
        }
        self.connected_ = true;
        self.everConnected_ = true;
        self.resetDelay_ = true;
        self.down_ = false;
        Log(Priority::Notice, self.log_ + "connected to " + self.Where());
        // MQTT 5 keeps the retained flag of a command as it was published, so a command
        // sent retained is refused at once, not only when it comes back at a reconnect.
        const int options = self.config_.Protocol == 5 ? MQTT_SUB_OPT_RETAIN_AS_PUBLISHED : 0;
        for (const std::string* t : {&self.topics_.Set, &self.topics_.RelaySetFilter})
            mosquitto_subscribe_v5(self.mosq_, nullptr, t->c_str(), mqtt::kQos, options, nullptr);
        mosquitto_subscribe(self.mosq_, nullptr, mqtt::HaStatusTopic(self.config_).c_str(),
                            mqtt::kQos);
        self.service_.Post([&self] { self.PublishAll(); });
    }

    static void OnDisconnect(mosquitto*, void* Self, int Rc) {
        auto& self = *static_cast<CardClient*>(Self);
        (void)Rc; // the connection's thread logs what ended it
        self.connected_ = false;
    }

    static void OnMessage(mosquitto*, void* Self, const mosquitto_message* M) {
        auto& self = *static_cast<CardClient*>(Self);
        const std::string_view topic = M->topic ? M->topic : "";
        const std::string_view payload(static_cast<const char*>(M->payload),
                                       static_cast<std::size_t>(M->payloadlen < 0 ? 0 : M->payloadlen));
        if (topic == mqtt::HaStatusTopic(self.config_)) {
            if (payload == mqtt::kHaOnline)
                self.service_.Post([&self] { self.PublishDiscovery(); });
            return;
        }
        std::optional<std::string_view> relayText;
        if (!mqtt::MatchCommandTopic(self.topics_, topic, relayText))
            return;
        mqtt::Command c;
        if (relayText) {
            const auto relay = self.card_.Relay(*relayText);
            if (!relay)
                c.Refused = "no relay '" + std::string(*relayText) + "' on this card";
            else
                c = mqtt::ParseRelayCommand(*relay, payload, M->retain);
        } else {
            c = mqtt::ParseMaskCommand(payload, M->retain);
        }
        if (!c.R) {
            Log(Priority::Warning, self.log_ + "refused " + Shown(payload) + " on " +
                                       std::string(topic) + ": " + c.Refused);
            return;
        }
        const std::string what = std::string(topic) + " " + Shown(payload);
        self.card_.Submit(*c.R, [&self, what](const Result& R) {
            if (R.Status != Outcome::Done)
                Log(Priority::Warning, self.log_ + what + ": " +
                                           std::string(OutcomeName(R.Status)) +
                                           (R.Error.empty() ? "" : ": " + R.Error));
        });
    }

    // The service's thread, from here on.
    void Publish(const std::string& Topic, std::string_view Payload, bool Retain) {
        // While the connection is down nothing is queued: everything retained is published
        // again after the connect, and lines the card sent meanwhile are not news then.
        if (!connected_)
            return;
        const int rc = mosquitto_publish(mosq_, nullptr, Topic.c_str(),
                                         static_cast<int>(Payload.size()), Payload.data(),
                                         mqtt::kQos, Retain);
        if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
            Log(Priority::Warning, log_ + "cannot publish on " + Topic + ": " + Reason(rc));
    }

    void PublishAvailability(const Snapshot& S) {
        Publish(topics_.Availability, S.Available ? mqtt::kOnline : mqtt::kOffline, true);
    }

    void PublishState(const Snapshot& S) {
        if (!S.Mask)
            return;
        Publish(topics_.State, mqtt::MaskPayload(*S.Mask), true);
        for (int r = 1; r <= kRelays; ++r)
            Publish(topics_.RelayState[static_cast<std::size_t>(r - 1)],
                    mqtt::RelayPayload(*S.Mask, r), true);
    }

    void PublishDiscovery() {
        for (const auto& d : mqtt::DiscoveryFor(config_, card_.Config(), TOLVANE_VERSION))
            Publish(d.Topic, d.Payload, true);
    }

    void PublishAll() {
        const Snapshot s = card_.State();
        PublishDiscovery();
        PublishState(s);
        PublishAvailability(s);
    }

    Service& service_;
    Card& card_;
    const MqttConfig& config_;
    const mqtt::BrokerAddress address_;
    const mqtt::CardTopics topics_;
    const std::string log_;
    mosquitto* mosq_ = nullptr;
    std::unique_ptr<Card::Subscription> subscription_;
    std::atomic<bool> everConnected_{false};
    std::atomic<bool> resetDelay_{false};
    std::mutex waitMutex_;
    std::condition_variable_any wait_; // the delay before a reconnect, cut short by a stop
    std::jthread thread_;              // the connection's: last, so it ends first
    std::atomic<bool> connected_{false};
    std::atomic<bool> down_{false};
};

MqttFace::MqttFace(MqttConfig C) : config_(std::move(C)) {}

MqttFace::~MqttFace() = default;

void MqttFace::Start(Service& S) {
    mqtt::CheckMqttConfig(config_, {});
    const mqtt::BrokerAddress address = mqtt::ParseBrokerUrl(config_.Url);
    InitLibrary();
    for (const auto& card : S.Cards())
        clients_.push_back(std::make_unique<CardClient>(S, *card, config_, address));
    for (const auto& c : clients_)
        c->Start();
}

void MqttFace::Stop() noexcept {
    for (const auto& c : clients_)
        c->Stop();
}

std::unique_ptr<Face> MakeMqttFace(const MqttConfig& C) {
    return std::make_unique<MqttFace>(C);
}

} // namespace serve
