// The service: its cards, its faces and the one thread that runs them. The thread that calls
// Run is the service's thread: it owns every port (their events come through the main
// thread's call queue), runs the cards' requests and timers, and starts and stops the faces.
// Faces run their own threads (a server's, a client library's) and reach the cards only
// through Card::Submit/Call.
//
// Order: Run starts every face (a face that fails to start ends Run with its message), then
// opens the cards (one that cannot be reached is retried), runs until a stop, stops every
// face, then sends each card's stop mask and drains it, and closes the cards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "serve/card.h"
#include "serve/config.h"

namespace serve {

class Service;

// A face: one protocol the service speaks to its clients.
class Face {
public:
    virtual ~Face() = default;
    // For log lines: "http", "mqtt", "socket".
    virtual std::string_view Name() const = 0;
    // The service's thread, before the cards open: binds, connects, starts its threads.
    // Throws std::exception with a one-line message when the face cannot serve.
    virtual void Start(Service& S) = 0;
    // The service's thread, at the stop, before the stop masks go: no new request is taken
    // after it returns and the face's threads have ended. Never throws.
    virtual void Stop() noexcept = 0;
};

class Service {
public:
    explicit Service(ServiceConfig Config);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const ServiceConfig& Config() const noexcept { return config_; }
    // The cards, in the order of the configuration; they live as long as the service.
    const std::vector<std::unique_ptr<Card>>& Cards() const noexcept { return cards_; }
    // The card of that name (letter case aside), none when no card has it.
    Card* FindCard(std::string_view Name) const;

    // Before Run: adds a face.
    void AddFace(std::unique_ptr<Face> F);

    // Runs until Stop (or a signal, through StopSignals' hook calling Stop). Returns the exit
    // status: 0 after a stop, 1 when a face could not start.
    int Run();
    // Any thread, also a signal's: ends Run as described above. Status is the exit status
    // Run returns (143 for SIGTERM, 130 for SIGINT, 0 asked for by a client or test).
    void Stop(int Status = 0);
    bool Stopping() const noexcept;

    // Any thread: runs Fn on the service's thread soon, in the order posted. False, Fn
    // dropped, once the service is stopping.
    bool Post(std::function<void()> Fn);

    // The service's thread (cards and faces): Fn at At, or soon after. Returns an id for
    // Cancel.
    using TimePoint = std::chrono::steady_clock::time_point;
    std::uint64_t At(TimePoint When, std::function<void()> Fn);
    void Cancel(std::uint64_t Id);

private:
    struct Timer {
        TimePoint When;
        std::uint64_t Id;
        std::function<void()> Fn;
    };
    void RunPosted();
    void RunTimers();
    TimePoint NextTimer() const;

    ServiceConfig config_;
    std::vector<std::unique_ptr<Card>> cards_;
    std::vector<std::unique_ptr<Face>> faces_;

    mutable std::mutex mutex_; // guards posted_, stopping_, status_
    std::vector<std::function<void()>> posted_;
    bool stopping_ = false;
    int status_ = 0;

    std::vector<Timer> timers_; // service's thread only
    std::uint64_t nextTimer_ = 1;
};

// Made by serve/mqtt.cpp: the MQTT face for C.
std::unique_ptr<Face> MakeMqttFace(const MqttConfig& C);

} // namespace serve
