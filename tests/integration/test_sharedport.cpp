// A ser2net port shared by several clients (max-connections above 1): the server sends every
// client the answers to the others' settings requests. Each client's open and settings must
// still be judged by what the line is, not by whose answer came first.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/serial/serial.h"
#include "support/pty.h"
#include "support/ser2net.h"

namespace {

using os::SerialDevice;
using support::PtyCard;
using support::Ser2net;
using support::TempPrefix;

constexpr int kClients = 3;
constexpr int kRounds = 20;

// Three clients open the shared port at once, apply the same settings and close, over and
// over: every open and every setting succeeds.
TEST(SharedPortTest, ClientsThatOpenAtOnceWithTheSameSettingsAllSucceed) {
    TempPrefix prefix;
    PtyCard card(prefix, "com9");
    Ser2net server(card.SlavePath(), Ser2net::Kind::Rfc2217, kClients);
    std::atomic<int> ready{0};
    std::vector<std::vector<std::string>> failures(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int round = 0; round < kRounds; ++round) {
                // All start each round together.
                ++ready;
                while (ready < kClients * (round + 1))
                    std::this_thread::yield();
                std::unique_ptr<SerialDevice> device;
                if (os::WinError e = SerialDevice::Open(server.Url(), device)) {
                    failures[c].push_back("open " + std::to_string(e));
                    continue;
                }
                os::LineSettings s;
                s.BaudRate = 19200;
                s.ByteSize = 7;
                s.Parity = os::Parity::Even;
                if (os::WinError e = device->SetState(s))
                    failures[c].push_back("settings " + std::to_string(e));
            }
        });
    }
    for (auto& t : clients)
        t.join();
    for (int c = 0; c < kClients; ++c) {
        std::string all;
        for (const auto& f : failures[c])
            all += f + "; ";
        EXPECT_TRUE(failures[c].empty()) << "client " << c << ": " << all;
    }
}

} // namespace
