// tolvanectl serve's MQTT face end to end: the real program, the real mosquitto broker on
// 127.0.0.1 at a free port, mosquitto_sub and mosquitto_pub as the clients, and the test
// playing the card on a pty's master.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/mosquitto.h"
#include "support/process.h"
#include "support/pty.h"

namespace fs = std::filesystem;
using ctltest::Process;
using support::Message;
using support::Mosquitto;
using support::Subscriber;

namespace {

const std::string kCtl = TOLVANECTL;
const std::string kBase = "tolvane/bench";

std::string Frame(std::uint8_t Mask) {
    return std::string{'C', static_cast<char>(Mask)};
}

std::string Hex(std::string_view Bytes) {
    std::string s;
    char b[4];
    for (unsigned char c : Bytes) {
        std::snprintf(b, sizeof b, "%02x ", c);
        s += b;
    }
    return s;
}

auto On(const std::string& Topic) {
    return [Topic](const Message& M) { return M.Topic == Topic; };
}
auto Is(const std::string& Topic, const std::string& Payload) {
    return [Topic, Payload](const Message& M) { return M.Topic == Topic && M.Payload == Payload; };
}

class MqttTest : public ::testing::Test {
protected:
    // The service for the card "bench" (relay 1 "dut-power", relay 2 "fan") on the broker,
    // all relays off at the start; returns once it has said it is online, by when its
    // subscriptions are in place (the broker takes a client's packets in order).
    void StartService(std::vector<std::string> More = {}, bool WaitOnline = true) {
        std::vector<std::string> args = {"--port",       "com3",         "serve",
                                         "--no-socket",  "--name",       "bench",
                                         "--relay",      "1=dut-power",  "--relay",
                                         "2=fan",        "--start-mask", "0",
                                         "--mqtt",       broker_->Url()};
        args.insert(args.end(), More.begin(), More.end());
        service_ = std::make_unique<Process>(kCtl, args);
        logSeen_ = 0;
        if (!WaitOnline)
            return;
        Subscriber online(*broker_, kBase + "/availability");
        ASSERT_TRUE(online.WaitFor(Is(kBase + "/availability", "online")))
            << service_->Err();
        ASSERT_EQ(Hex(card_.ReadExactly(2)), Hex(Frame(0))) << "the start mask";
    }

    // Waits for Text in the service's log after what an earlier call found.
    bool Logged(const std::string& Text, int TimeoutMs = 15000) {
        return service_->ReadUntil(
            [&](const std::string&) {
                const auto at = service_->Err().find(Text, logSeen_);
                if (at == std::string::npos)
                    return false;
                logSeen_ = at + Text.size();
                return true;
            },
            TimeoutMs);
    }

    void Publish(const std::string& Topic, const std::string& Payload, bool Retain = false) {
        support::Publish(*broker_, Topic, Payload, Retain);
    }

    support::TempPrefix prefix_;
    support::PtyCard card_{prefix_};
    std::unique_ptr<Mosquitto> broker_ = std::make_unique<Mosquitto>();
    std::unique_ptr<Process> service_;
    std::size_t logSeen_ = 0;
};

// Commands on the card's and the relays' topics, in a row: the frame that reaches the card,
// then the retained states the service publishes. Relays are named or numbered alike.
struct Step {
    std::string Topic, Payload;
    std::vector<std::uint8_t> Frames; // what the card gets, in order
    std::uint8_t Mask;                // the card's state after it
};

class MqttSwitching : public MqttTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MqttSwitching, CommandsReachTheCardAndStatesFollow) {
    StartService({"--mqtt-protocol", GetParam()});
    const std::vector<Step> steps = {
        {"/dut-power/set", "ON", {0x01}, 0x01},
        {"/2/set", "ON", {0x03}, 0x03},
        {"/fan/set", "TOGGLE", {0x01}, 0x01},
        {"/DUT-Power/set", "off", {0x00}, 0x00},
        {"/set", "0x0c", {0x0c}, 0x0c},
        {"/4/set", "OFF", {0x04}, 0x04},
        {"/dut-power/set", "PULSE 20ms", {0x05, 0x04}, 0x04},
        {"/set", "9", {0x09}, 0x09},
    };
    Subscriber states(*broker_, kBase + "/#");
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Topic + " " + s.Payload);
        Publish(kBase + s.Topic, s.Payload);
        std::string want;
        for (std::uint8_t m : s.Frames)
            want += Frame(m);
        EXPECT_EQ(Hex(card_.ReadExactly(want.size())), Hex(want));
        ASSERT_TRUE(states.WaitFor(Is(kBase + "/state", std::to_string(s.Mask))));
    }
    // Each relay's retained state, under its name or its number, as the last mask says.
    Subscriber fresh(*broker_, kBase + "/+/state");
    const std::map<std::string, std::string> relays = {
        {"dut-power", "ON"}, {"fan", "OFF"}, {"3", "OFF"}, {"4", "ON"}};
    for (const auto& [relay, state] : relays) {
        const auto m = fresh.Latest(kBase + "/" + relay + "/state");
        ASSERT_TRUE(m) << relay;
        EXPECT_EQ(m->Payload, state) << relay;
        EXPECT_TRUE(m->Retained) << relay;
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, MqttSwitching, ::testing::Values("5", "3.1.1"));

// What the card sends back comes out one message per line.
TEST_F(MqttTest, WhatTheCardSendsIsPublishedPerLine) {
    StartService();
    Subscriber received(*broker_, kBase + "/received");
    card_.Write("OK C 00 relays 0000\r\nsecond line\r\nthird");
    card_.Write(" in two pieces\r\n");
    for (const char* line : {"OK C 00 relays 0000", "second line", "third in two pieces"}) {
        const auto m = received.WaitFor(On(kBase + "/received"));
        ASSERT_TRUE(m) << line;
        EXPECT_EQ(m->Payload, line);
        EXPECT_FALSE(m->Retained);
    }
}

// Home Assistant's MQTT switch: the keys its documentation lists for the entity, the device
// and the origin. A key outside these would be dropped by Home Assistant unseen.
const std::set<std::string> kSwitchKeys = {
    "availability", "availability_mode", "availability_template", "availability_topic",
    "command_template", "command_topic", "default_entity_id", "device", "device_class",
    "enabled_by_default", "encoding", "entity_category", "entity_picture", "icon",
    "json_attributes_template", "json_attributes_topic", "name", "object_id", "optimistic",
    "origin", "payload_available", "payload_not_available", "payload_off", "payload_on",
    "platform", "qos", "retain", "state_off", "state_on", "state_topic", "unique_id",
    "value_template"};
const std::set<std::string> kDeviceKeys = {
    "configuration_url", "connections", "hw_version", "identifiers", "manufacturer", "model",
    "model_id", "name", "serial_number", "suggested_area", "sw_version", "via_device"};
const std::set<std::string> kOriginKeys = {"name", "sw_version", "support_url"};

std::vector<Message> DiscoveryOf(Subscriber& S, bool Retained) {
    std::vector<Message> found;
    for (int r = 1; r <= 4; ++r) {
        const auto m = S.WaitFor([&](const Message& M) {
            return M.Topic == "homeassistant/switch/tolvane_bench/relay" + std::to_string(r) +
                              "/config" &&
                   M.Retained == Retained;
        });
        if (!m)
            return found;
        found.push_back(*m);
    }
    return found;
}

TEST_F(MqttTest, DiscoveryDescribesOneDeviceWithASwitchPerRelay) {
    StartService();
    Subscriber ha(*broker_, "homeassistant/#");
    const std::vector<Message> docs = DiscoveryOf(ha, true);
    ASSERT_EQ(docs.size(), 4u) << service_->Err();
    std::set<std::string> uniqueIds;
    std::vector<std::string> commandTopics;
    nlohmann::json device;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        SCOPED_TRACE(docs[i].Topic);
        const auto doc = nlohmann::json::parse(docs[i].Payload);
        for (const auto& [key, value] : doc.items())
            EXPECT_TRUE(kSwitchKeys.count(key)) << "not a switch key: " << key;
        for (const auto& [key, value] : doc["device"].items())
            EXPECT_TRUE(kDeviceKeys.count(key)) << "not a device key: " << key;
        for (const auto& [key, value] : doc["origin"].items())
            EXPECT_TRUE(kOriginKeys.count(key)) << "not an origin key: " << key;
        EXPECT_EQ(doc["name"], (std::vector<std::string>{"dut-power", "fan", "Relay 3",
                                                         "Relay 4"}[i]));
        EXPECT_EQ(doc["availability_topic"], kBase + "/availability");
        EXPECT_EQ(doc["payload_available"], "online");
        EXPECT_EQ(doc["payload_not_available"], "offline");
        EXPECT_EQ(doc["payload_on"], "ON");
        EXPECT_EQ(doc["payload_off"], "OFF");
        EXPECT_EQ(doc["qos"], 1);
        EXPECT_EQ(doc["retain"], false);
        EXPECT_EQ(doc["optimistic"], false);
        EXPECT_TRUE(doc["device"]["identifiers"].is_array());
        EXPECT_EQ(doc["device"]["name"], "bench");
        EXPECT_TRUE(doc["device"]["manufacturer"].is_string());
        EXPECT_TRUE(doc["device"]["model"].is_string());
        if (i == 0)
            device = doc["device"];
        EXPECT_EQ(doc["device"], device) << "one device for the card";
        uniqueIds.insert(doc["unique_id"].get<std::string>());
        commandTopics.push_back(doc["command_topic"]);
        // The state topic the document names carries the relay's state.
        Subscriber state(*broker_, doc["state_topic"].get<std::string>());
        const auto m = state.Latest(doc["state_topic"].get<std::string>());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->Payload, "OFF");
    }
    EXPECT_EQ(uniqueIds.size(), 4u);
    // Home Assistant's own command, on the topic the document names, switches the relay.
    Publish(commandTopics[1], "ON");
    EXPECT_EQ(Hex(card_.ReadExactly(2)), Hex(Frame(0x02)));

    // Home Assistant coming online asks for the documents again.
    Publish("homeassistant/status", "online");
    EXPECT_EQ(DiscoveryOf(ha, false).size(), 4u);

    // The same ids after a restart of the service.
    service_->Signal(SIGTERM);
    service_->Wait();
    StartService();
    Subscriber again(*broker_, "homeassistant/#");
    const std::vector<Message> after = DiscoveryOf(again, true);
    ASSERT_EQ(after.size(), 4u);
    for (std::size_t i = 0; i < after.size(); ++i) {
        const auto a = nlohmann::json::parse(docs[i].Payload);
        const auto b = nlohmann::json::parse(after[i].Payload);
        EXPECT_EQ(a["unique_id"], b["unique_id"]);
        EXPECT_EQ(a["device"]["identifiers"], b["device"]["identifiers"]);
    }
}

// Payloads the face refuses: each is logged, and nothing of it reaches the card (the next
// frame the card gets is the one sent after them all).
TEST_F(MqttTest, BadCommandsAreLoggedAndSendNothing) {
    StartService();
    struct Bad {
        std::string Topic, Payload;
        bool Retain;
        std::string Logged;
    };
    const std::vector<Bad> cases = {
        {"/dut-power/set", "ONN", false, "not ON, OFF, TOGGLE or PULSE"},
        {"/dut-power/set", "", false, "not ON, OFF, TOGGLE or PULSE"},
        {"/dut-power/set", " ON", false, "not ON, OFF, TOGGLE or PULSE"},
        {"/nosuch/set", "ON", false, "no relay 'nosuch'"},
        {"/5/set", "ON", false, "no relay '5'"},
        {"/dut-power/set", "PULSE 500", false, "with its unit"},
        {"/dut-power/set", "PULSE", false, "not ON, OFF, TOGGLE or PULSE"},
        {"/dut-power/set", "PULSE -5ms", false, "with its unit"},
        {"/dut-power/set", "PULSE 0ms", false, "a pulse of no time"},
        {"/dut-power/set", "ON" + std::string(100, ' '), false, "102 bytes (at most 64)"},
        {"/set", "0x100", false, "not a mask"},
        {"/set", "ON", false, "not a mask"},
        {"/set", std::string(65, '1'), false, "65 bytes (at most 64)"},
        {"/fan/set", "ON", true, "a retained command"},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.Topic + " '" + b.Payload + "'");
        Publish(kBase + b.Topic, b.Payload, b.Retain);
        EXPECT_TRUE(Logged("refused '")) << service_->Err();
        EXPECT_TRUE(Logged(b.Logged)) << service_->Err();
    }
    Publish(kBase + "/set", "5");
    EXPECT_EQ(Hex(card_.ReadExactly(2)), Hex(Frame(0x05)));
    // The retained command stays on the broker and comes back at every (re)subscription: it
    // is refused each time, never acted on.
    service_->Signal(SIGTERM);
    service_->Wait();
    StartService();
    EXPECT_TRUE(Logged("refused 'ON' on " + kBase + "/fan/set: a retained command"));
    Publish(kBase + "/set", "6");
    EXPECT_EQ(Hex(card_.ReadExactly(2)), Hex(Frame(0x06)));
}

// A broker that dies and comes back, empty: the service reconnects and publishes its
// availability, discovery and state again.
TEST_F(MqttTest, BrokerRestartBringsEverythingBack) {
    StartService();
    Publish(kBase + "/set", "3");
    EXPECT_EQ(Hex(card_.ReadExactly(2)), Hex(Frame(0x03)));
    {
        Subscriber s(*broker_, kBase + "/state");
        ASSERT_TRUE(s.WaitFor(Is(kBase + "/state", "3")));
    }
    broker_->Kill();
    ASSERT_TRUE(Logged("lost"));
    broker_->Start();
    Subscriber back(*broker_, "#");
    EXPECT_TRUE(back.WaitFor(Is(kBase + "/availability", "online"), 60000)) << service_->Err();
    EXPECT_TRUE(back.Latest(kBase + "/state").value_or(Message{}).Payload == "3");
    EXPECT_EQ(back.Latest(kBase + "/dut-power/state").value_or(Message{}).Payload, "ON");
    EXPECT_TRUE(back.Latest("homeassistant/switch/tolvane_bench/relay1/config"));
    Publish(kBase + "/fan/set", "OFF");
    EXPECT_EQ(Hex(card_.ReadExactly(2)), Hex(Frame(0x01)));
}

// A broker that is not there when the service starts is waited for.
TEST_F(MqttTest, BrokerDownAtStartIsWaitedFor) {
    broker_->Kill();
    StartService({}, false);
    ASSERT_TRUE(Logged("cannot reach the broker"));
    // The card is served meanwhile (the two threads may log in either order).
    ASSERT_TRUE(service_->ReadUntil([&](const std::string&) {
        return service_->Err().find("Com3 open") != std::string::npos;
    }));
    EXPECT_EQ(Hex(card_.ReadExactly(2)), Hex(Frame(0)));
    broker_->Start();
    Subscriber s(*broker_, "#");
    EXPECT_TRUE(s.WaitFor(Is(kBase + "/availability", "online"), 60000)) << service_->Err();
    EXPECT_TRUE(s.Latest("homeassistant/switch/tolvane_bench/relay4/config"));
    Publish(kBase + "/dut-power/set", "ON");
    EXPECT_EQ(Hex(card_.ReadExactly(2)), Hex(Frame(0x01)));
}

// Offline, retained, whichever way the service goes: its stop says so, its death leaves the
// broker to say it (the last will), and a card that vanishes is offline while the service
// stays.
TEST_F(MqttTest, AvailabilityFollowsTheServiceAndTheCard) {
    StartService();
    Subscriber s(*broker_, kBase + "/availability");
    card_.CloseMaster();
    EXPECT_TRUE(s.WaitFor(Is(kBase + "/availability", "offline"))) << service_->Err();
    // Nothing is queued for a card that is gone.
    Publish(kBase + "/dut-power/set", "ON");
    EXPECT_TRUE(Logged("unavailable"));

    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(), 143);
    Subscriber stopped(*broker_, kBase + "/availability");
    const auto m = stopped.Latest(kBase + "/availability");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Payload, "offline");
    EXPECT_TRUE(m->Retained);
}

TEST_F(MqttTest, TheLastWillSaysOfflineWhenTheServiceDies) {
    StartService();
    Subscriber s(*broker_, kBase + "/availability");
    service_->Signal(SIGKILL);
    service_->Wait();
    const auto m = s.WaitFor(Is(kBase + "/availability", "offline"));
    ASSERT_TRUE(m);
    Subscriber later(*broker_, kBase + "/availability");
    EXPECT_EQ(later.Latest(kBase + "/availability").value_or(Message{}).Payload, "offline");
}

// A broker that wants a password: it comes from a file, never the command line; a wrong one
// is logged as the broker's refusal.
TEST(MqttPassword, FromAFileAndRefusedWhenWrong) {
    support::TempPrefix prefix;
    support::PtyCard card{prefix};
    Mosquitto broker(std::make_pair(std::string("svc"), std::string("s3cret word")));
    const fs::path good = prefix.Root() / "good", bad = prefix.Root() / "bad";
    support::WriteFile(good, "s3cret word\n");
    support::WriteFile(bad, "guess\n");
    struct Case {
        fs::path File;
        bool Connects;
    };
    for (const Case& c : {Case{bad, false}, Case{good, true}}) {
        SCOPED_TRACE(c.File.string());
        Process service(kCtl, {"--port", "com3", "serve", "--no-socket", "--name", "bench",
                               "--mqtt", broker.Url(), "--mqtt-user", "svc",
                               "--mqtt-password-file", c.File.string()});
        const std::string want = c.Connects ? "connected to" : "refused";
        EXPECT_TRUE(service.ReadUntil(
            [&](const std::string&) { return service.Err().find(want) != std::string::npos; }))
            << service.Err();
        EXPECT_EQ(service.Err().find("s3cret"), std::string::npos) << "no secret in the log";
        EXPECT_EQ(service.Err().find("guess"), std::string::npos) << "no secret in the log";
        service.Signal(SIGTERM);
        service.Wait();
    }
}

} // namespace

namespace {

// Settings the face cannot use are refused at load, before any port is opened, with a
// message that names what is wrong (and never shows a password given in a URL).
TEST(MqttSettings, RefusedAtLoad) {
    support::TempPrefix prefix;
    support::PtyCard card{prefix};
    struct Case {
        std::vector<std::string> Args;
        std::string Says;
    };
    const std::vector<Case> cases = {
        {{"--mqtt", "http://127.0.0.1"}, "not an MQTT URL"},
        {{"--mqtt", "mqtt://svc:hunter2@127.0.0.1"}, "a user goes in the user option"},
        {{"--mqtt", "mqtt://127.0.0.1/topic"}, "has no path"},
        {{"--mqtt", "mqtt://"}, "no host"},
        {{"--mqtt", "mqtt://127.0.0.1:"}, "no port after ':'"},
        {{"--mqtt", "mqtt://127.0.0.1:0"}, "from 1 to 65535"},
        {{"--mqtt", "mqtt://127.0.0.1:65536"}, "from 1 to 65535"},
        {{"--mqtt", "mqtt://127.0.0.1:1x"}, "from 1 to 65535"},
        {{"--mqtt", "mqtt://[::1"}, "no ']'"},
        {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-ca", "/ca.crt"}, "needs an mqtts:// URL"},
        {{"--mqtt", "mqtts://127.0.0.1", "--mqtt-cert", "/c.crt"}, "go together"},
        {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-topic-prefix", "lab/#"}, "topic levels"},
        {{"--mqtt", "mqtt://127.0.0.1", "--ha-prefix", "ha/"}, "topic levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args[1] + " " + c.Says);
        std::vector<std::string> args = {"--port", "com3", "serve", "--no-socket"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const ctltest::Result r = ctltest::RunToEnd(kCtl, args);
        EXPECT_EQ(r.Status, 2);
        EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
        EXPECT_EQ(r.Err.find("hunter2"), std::string::npos) << "no password shown";
        EXPECT_FALSE(card.SlaveHeldOpen());
    }
}

// Certificates of the test's own: a CA, the broker's (for 127.0.0.1) and a client's.
class TestCertificates {
public:
    explicit TestCertificates(const fs::path& Dir) : dir_(Dir) {
        Run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("ca.key"), "-out",
             Path("ca.crt"), "-days", "2", "-subj", "/CN=tolvane test CA"});
        Signed("broker", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1");
        Signed("client", "/CN=tolvane-client", "extendedKeyUsage=clientAuth");
    }
    std::string Path(const std::string& Name) const { return (dir_ / Name).string(); }

private:
    void Run(const std::vector<std::string>& Args) {
        const ctltest::Result r = ctltest::RunToEnd("/usr/bin/openssl", Args);
        if (r.Status != 0)
            throw std::runtime_error("openssl: " + r.Err);
    }
    void Signed(const std::string& Name, const std::string& Subject, const std::string& Ext) {
        support::WriteFile(dir_ / (Name + ".ext"), Ext + "\n");
        Run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", Path(Name + ".key"), "-out",
             Path(Name + ".csr"), "-subj", Subject});
        Run({"x509", "-req", "-in", Path(Name + ".csr"), "-CA", Path("ca.crt"), "-CAkey",
             Path("ca.key"), "-CAcreateserial", "-out", Path(Name + ".crt"), "-days", "2",
             "-extfile", Path(Name + ".ext")});
    }
    fs::path dir_;
};

// mqtts:// with the CA named, with and without a client certificate, against a broker that
// wants one or not; the broker's certificate is checked against the CA and the host.
TEST(MqttTls, TheBrokersCertificateAndTheClients) {
    support::TempPrefix prefix;
    support::PtyCard card{prefix};
    const TestCertificates certs(prefix.Root());
    struct Case {
        bool BrokerWantsClientCert;
        bool ClientCert;
        bool NameTheCa; // else the system's CAs, which do not know the test's
        bool Connects;
    };
    for (const Case& c : {Case{false, false, true, true}, Case{true, true, true, true},
                          Case{true, false, true, false}, Case{false, false, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "broker wants a client certificate "
                                          << c.BrokerWantsClientCert << ", client has one "
                                          << c.ClientCert << ", CA named " << c.NameTheCa);
        Mosquitto broker(std::nullopt, false,
                         support::BrokerTls{certs.Path("ca.crt"), certs.Path("broker.crt"),
                                            certs.Path("broker.key"), c.BrokerWantsClientCert});
        std::vector<std::string> args = {"--port", "com3",       "serve",         "--no-socket",
                                         "--name", "bench",      "--start-mask",  "0",
                                         "--mqtt", broker.TlsUrl()};
        if (c.NameTheCa)
            args.insert(args.end(), {"--mqtt-ca", certs.Path("ca.crt")});
        if (c.ClientCert)
            args.insert(args.end(), {"--mqtt-cert", certs.Path("client.crt"), "--mqtt-key",
                                     certs.Path("client.key")});
        Process service(kCtl, args);
        const std::string want = c.Connects ? "connected to" : "retrying";
        EXPECT_TRUE(service.ReadUntil([&](const std::string&) {
            return service.Err().find(want) != std::string::npos;
        })) << service.Err();
        if (c.Connects) {
            // Its availability reaches a client on the plain listener, and a command comes
            // back through TLS to the card.
            Subscriber s(broker, kBase + "/availability");
            EXPECT_TRUE(s.WaitFor(Is(kBase + "/availability", "online")));
            EXPECT_EQ(Hex(card.ReadExactly(2)), Hex(Frame(0)));
            support::Publish(broker, kBase + "/2/set", "ON");
            EXPECT_EQ(Hex(card.ReadExactly(2)), Hex(Frame(0x02)));
        } else {
            EXPECT_EQ(service.Err().find("connected to"), std::string::npos);
        }
        service.Signal(SIGTERM);
        service.Wait();
    }
}

} // namespace
