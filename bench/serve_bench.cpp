// tolvanectl serve from a client's command to the card's frame on the pty: an MQTT publish
// through a real mosquitto on loopback, and an HTTP PUT (labgrid's rest path) to the service
// itself, alternating in the same run, beside the pty's own floor (a frame written straight
// to the slave). Prints min, median, p99 and max of each, and the service's memory idle and
// after the run.
//
//   serve_bench [COMMANDS] [--nodelay]
//
// 1000 of each by default; run it from a Release build. --nodelay runs the broker with
// set_tcp_nodelay: by default it holds a small packet back until the last one it sent is
// acknowledged (Nagle), which the service answers by acknowledging what it reads at once;
// the two figures side by side show that this costs nothing.
//
// One client of each kind stays connected for the whole run (libmosquitto at QoS 1, an HTTP
// keep-alive connection); the clock starts just before the publish or the request and stops
// when both bytes of the frame have been read on the master. Each command switches a relay
// over, so every one makes a frame. The next command goes once the last one has been
// answered (the card's state published, the HTTP response read): after its frame the
// service still records the mask, and a command sent meanwhile would wait for that.
#include <fcntl.h>
#include <mosquitto.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/procstatus.h"
#include "support/mosquitto.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/ser2net.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kFrameBytes = 2;
constexpr int kFrameTimeoutMs = 5000;
constexpr int kDefaultCommands = 1000;
// The floor's masks: none is LF, which the slave's output processing would turn into CR LF.
constexpr int kFloorMasks = 0x07;

double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

// Reads one frame from the master; false when it did not come.
bool ReadFrame(int Master, std::string& Frame) {
    Frame.clear();
    char buf[16];
    while (Frame.size() < kFrameBytes) {
        pollfd p{Master, POLLIN, 0};
        if (::poll(&p, 1, kFrameTimeoutMs) <= 0)
            return false;
        const ssize_t n = ::read(Master, buf, kFrameBytes - Frame.size());
        if (n > 0)
            Frame.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// The card's state topic, as the bench's MQTT client hears it.
struct StateWatch {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::string Last;
};

void OnMessage(mosquitto*, void* Watch, const mosquitto_message* M) {
    auto& w = *static_cast<StateWatch*>(Watch);
    const std::lock_guard lock(w.Mutex);
    w.Last.assign(static_cast<const char*>(M->payload), static_cast<std::size_t>(M->payloadlen));
    w.Changed.notify_all();
}

// Waits until the state topic says Mask; false when it did not within the frame's timeout.
bool WaitState(StateWatch& W, std::uint8_t Mask) {
    std::unique_lock lock(W.Mutex);
    return W.Changed.wait_for(lock, std::chrono::milliseconds(kFrameTimeoutMs),
                              [&] { return W.Last == std::to_string(Mask); });
}

void Print(const char* What, std::vector<double> V) {
    if (V.empty()) {
        std::printf("%-34s no samples\n", What);
        return;
    }
    std::sort(V.begin(), V.end());
    const auto at = [&](double Q) {
        return V[std::min(V.size() - 1, static_cast<std::size_t>(Q * static_cast<double>(V.size())))];
    };
    std::printf("%-34s n=%-5zu min %7.3f  median %7.3f  p99 %7.3f  max %7.3f ms\n", What, V.size(),
                V.front(), at(0.5), at(0.99), V.back());
}

} // namespace

int main(int argc, char** argv) {
    int commands = kDefaultCommands;
    bool noDelay = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--nodelay")
            noDelay = true;
        else
            commands = std::atoi(argv[i]);
    }
    support::TempPrefix prefix;
    support::PtyCard card(prefix);
    support::Mosquitto broker(std::nullopt, noDelay);
    const std::uint16_t httpPort = support::FreeLocalPort();
    ctltest::Process service(TOLVANECTL,
                             {"--port", "com3", "serve", "--no-socket", "--name", "bench",
                              "--start-mask", "0", "--mqtt", broker.Url(), "--http",
                              "127.0.0.1:" + std::to_string(httpPort)});
    // Up once both faces are: MQTT says so, and the start mask is on the line.
    if (!service.ReadUntil([&](const std::string&) {
            return service.Err().find("connected to") != std::string::npos;
        })) {
        std::fprintf(stderr, "serve_bench: the service did not come up:\n%s",
                     service.Err().c_str());
        return 1;
    }
    std::string frame;
    if (!ReadFrame(card.Master(), frame)) {
        std::fprintf(stderr, "serve_bench: no start mask\n");
        return 1;
    }
    const long idleKiB = bench::StatusKiB(service.Pid(), "VmRSS");

    mosquitto_lib_init();
    StateWatch watch;
    mosquitto* mq = mosquitto_new("serve-bench", true, &watch);
    mosquitto_message_callback_set(mq, OnMessage);
    mosquitto_int_option(mq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(mq, MOSQ_OPT_TCP_NODELAY, 1);
    if (mosquitto_connect(mq, "127.0.0.1", broker.Port(), 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mq) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "serve_bench: cannot connect to the broker\n");
        return 1;
    }
    mosquitto_subscribe(mq, nullptr, "tolvane/bench/state", 1);
    if (!WaitState(watch, 0)) {
        std::fprintf(stderr, "serve_bench: no state from the service\n");
        return 1;
    }
    httplib::Client http("127.0.0.1", httpPort);
    http.set_keep_alive(true);
    // The request's head and body go in one segment, as labgrid's and pdudaemon's clients
    // send them.
    http.set_tcp_nodelay(true);

    std::vector<double> mqtt, rest, floor;
    int lost = 0;
    bool relay1 = false, relay2 = false;
    const std::string slave = card.SlavePath();
    for (int i = 0; i < commands; ++i) {
        // MQTT: relay 1 over.
        relay1 = !relay1;
        const char* payload = relay1 ? "ON" : "OFF";
        auto t0 = Clock::now();
        mosquitto_publish(mq, nullptr, "tolvane/bench/1/set", static_cast<int>(std::strlen(payload)),
                          payload, 1, false);
        if (ReadFrame(card.Master(), frame))
            mqtt.push_back(Ms(Clock::now() - t0));
        else
            ++lost;
        const auto mask = static_cast<std::uint8_t>((relay1 ? 1 : 0) | (relay2 ? 2 : 0));
        if (!WaitState(watch, mask))
            ++lost;
        // HTTP: relay 2 over; the response comes after the frame, on a thread of its own.
        relay2 = !relay2;
        t0 = Clock::now();
        auto put = std::async(std::launch::async, [&] {
            const auto r = http.Put("/relay/2/value", relay2 ? "1" : "0", "text/plain");
            return r && r->status == 200;
        });
        if (ReadFrame(card.Master(), frame))
            rest.push_back(Ms(Clock::now() - t0));
        else
            ++lost;
        if (!put.get())
            ++lost;
    }
    const long afterKiB = bench::StatusKiB(service.Pid(), "VmRSS");
    const long peakKiB = bench::StatusKiB(service.Pid(), "VmHWM");
    mosquitto_disconnect(mq);
    mosquitto_loop_stop(mq, false);
    mosquitto_destroy(mq);
    service.Signal(SIGTERM);
    service.Wait();

    // The floor: the same frame written to the slave by this process, read on the master.
    {
        const int fd = ::open(slave.c_str(), O_WRONLY | O_NOCTTY);
        for (int i = 0; fd >= 0 && i < commands; ++i) {
            const char bytes[kFrameBytes] = {'C', static_cast<char>(i & kFloorMasks)};
            const auto t0 = Clock::now();
            if (::write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes) &&
                ReadFrame(card.Master(), frame))
                floor.push_back(Ms(Clock::now() - t0));
        }
        if (fd >= 0)
            ::close(fd);
    }

    std::printf("command -> frame on the pty, %d of each, alternating; loopback\n", commands);
    Print(noDelay ? "MQTT publish (QoS 1, nodelay broker)" : "MQTT publish (QoS 1, mosquitto)",
          mqtt);
    Print("HTTP PUT /relay/2/value", rest);
    Print("floor: write on the pty's slave", floor);
    std::printf("commands without their frame: %d\n", lost);
    std::printf("service memory: idle %ld KiB, after %ld KiB, peak %ld KiB (VmRSS, VmHWM)\n",
                idleKiB, afterKiB, peakKiB);
    return lost == 0 ? 0 : 1;
}
