// Network serial ports at their edges: a connection lost with bytes unsent, servers that
// answer late, refuse an option, send junk inside a subnegotiation, or hang up at once.
// ser2net where it shows the case, a scripted server of the test's own where only that can.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/cport/comport.h"
#include "platform/os/serial/serial.h"
#include "support/errors.h"
#include "support/pty.h"
#include "support/pyserial.h"
#include "support/scripted.h"
#include "support/ser2net.h"
#include "support/threads.h"
#include "support/watchdog.h"

namespace {

using os::SerialDevice;
using support::ErrorOf;
using support::PtyCard;
using support::ScriptedServer;
using support::Ser2net;
using support::TempPrefix;

std::span<const std::byte> Bytes(std::string_view S) {
    return std::as_bytes(std::span(S.data(), S.size()));
}

std::unique_ptr<SerialDevice> OpenUrl(const std::string& Url, os::WinError Expected = 0) {
    std::unique_ptr<SerialDevice> device;
    EXPECT_EQ(SerialDevice::Open(Url, device), Expected) << Url;
    return device;
}

// Fills the connection until a write stops at its timeout: nobody reads on the other side.
void FillTheLine(SerialDevice& Device) {
    os::Timeouts t;
    t.WriteTotalMultiplier = 0;
    t.WriteTotalConstant = 200;
    ASSERT_EQ(Device.SetTimeouts(t), 0u);
    const std::string big(64 << 20, 'x');
    std::size_t written = 0;
    ASSERT_EQ(Device.Write(Bytes(big), written), 0u);
    ASSERT_LT(written, big.size());
}

class LostLine : public ::testing::TestWithParam<Ser2net::Kind> {
protected:
    TempPrefix prefix_;
    PtyCard card_{prefix_, "com9"};
    Ser2net server_{card_.SlavePath(), GetParam()};
};

TEST_P(LostLine, DrainFailsWhenTheConnectionIsLostWithBytesUnsent) {
    auto device = OpenUrl(server_.Url());
    ASSERT_TRUE(device);
    ASSERT_EQ(device->SetState(os::LineSettings{}), 0u);
    FillTheLine(*device); // the card reads nothing: the pty, the server and the sockets fill
    os::Timeouts t;
    t.WriteTotalMultiplier = 0;
    t.WriteTotalConstant = 60000; // a guard: the loss ends the drain
    ASSERT_EQ(device->SetTimeouts(t), 0u);
    server_.Kill();
    EXPECT_EQ(device->DrainOutput(), os::kErrorIoDevice);
}

INSTANTIATE_TEST_SUITE_P(BothSchemes, LostLine,
                         ::testing::Values(Ser2net::Kind::Rfc2217, Ser2net::Kind::Raw),
                         [](const auto& Info) {
                             return Info.param == Ser2net::Kind::Rfc2217 ? "Rfc2217" : "Socket";
                         });

TEST(NetworkDrain, WaitsOnTheSocketRatherThanSpinning) {
    // A server that takes the connection and reads nothing: the send queue never empties,
    // and the drain waits out its bound. Between its looks at the queue it sleeps in poll;
    // a drain that spun would never be found asleep there before its bound ended.
    support::SilentListener silent;
    auto device = OpenUrl("socket://127.0.0.1:" + std::to_string(silent.Port()));
    ASSERT_TRUE(device);
    FillTheLine(*device);
    os::Timeouts t;
    t.WriteTotalMultiplier = 0;
    t.WriteTotalConstant = 2500;
    ASSERT_EQ(device->SetTimeouts(t), 0u);
    std::atomic<pid_t> drainer{0};
    std::atomic<bool> done{false};
    os::WinError result = 0;
    std::thread drain([&] {
        drainer = support::ThreadId();
        result = device->DrainOutput();
        done = true;
    });
    while (drainer == 0)
        std::this_thread::yield();
    EXPECT_TRUE(
        support::WaitUntilSleepsIn(drainer, support::PollCalls(), [&] { return done.load(); }));
    EXPECT_FALSE(done) << "the drain never slept in poll";
    drain.join();
    EXPECT_EQ(result, os::kErrorTimeout);
}

// A drain that gives up reports the bytes it waited for as failed: they must not reach the
// card later, when the server can be reached again. The connection is reset then, its send
// queue dropped, and even a close that follows leaves nothing to deliver.
TEST(NetworkDrain, ADrainThatGivesUpResetsTheConnectionAndItsBytesNeverArrive) {
    support::SilentListener server;
    auto device = OpenUrl("socket://127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_TRUE(device);
    const int conn = server.AcceptNow();
    ASSERT_GE(conn, 0);
    os::Timeouts t;
    t.WriteTotalMultiplier = 0;
    t.WriteTotalConstant = 200;
    ASSERT_EQ(device->SetTimeouts(t), 0u);
    const std::string big(64 << 20, 'x');
    std::size_t written = 0;
    ASSERT_EQ(device->Write(Bytes(big), written), 0u);
    ASSERT_LT(written, big.size()); // the server reads nothing: the sockets are full
    EXPECT_EQ(device->DrainOutput(), os::kErrorTimeout);
    std::size_t n = 0;
    EXPECT_EQ(device->Write(Bytes("C\x01"), n), os::kErrorIoDevice); // the line is gone
    device.reset();
    // The server reads now: what had reached it, then the reset; never the whole.
    std::size_t received = 0;
    int end = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(conn, buffer, sizeof buffer, 0);
        if (got > 0) {
            received += static_cast<std::size_t>(got);
            continue;
        }
        end = got == 0 ? 0 : errno;
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(conn);
    EXPECT_EQ(end, ECONNRESET) << "the connection ended in order after " << received << " bytes";
    EXPECT_LT(received, written);
}

TEST(Rfc2217Answers, OneAndAHalfStopBitsGoAsThreeAndTheServersAnswerDecides) {
    // The server answers 1.5 stop bits with Answer; the rest as asked.
    std::atomic<char> answer{3};
    ScriptedServer::Script script;
    script.OnRequest = [&](ScriptedServer& S, const ScriptedServer::Request& R) {
        S.Answer(R, R.Command == 4 && R.Value == "\x03" ? std::string(1, answer.load()) : "");
    };
    ScriptedServer server(script);
    auto device = OpenUrl(server.Url());
    ASSERT_TRUE(device);
    os::LineSettings s;
    s.ByteSize = 5;
    s.StopBits = os::StopBits::OneHalf;
    EXPECT_EQ(device->SetState(s), 0u);
    const auto record = server.Snapshot();
    int stops = 0;
    for (const auto& r : record.Requests)
        if (r.Command == 4) {
            EXPECT_EQ(r.Value, "\x03");
            ++stops;
        }
    EXPECT_EQ(stops, 1);
    answer = 2; // the server keeps 2 stop bits instead
    EXPECT_EQ(device->SetState(s), os::kErrorInvalidParameter);
}

TEST(Rfc2217Answers, OneAndAHalfStopBitsAreTakenByAServerThatCanAndRefusedByOneThatCannot) {
    // pyserial's server sets 1.5 stop bits (CSTOPB on Linux, as a 16550 with 5 data bits
    // sends 1.5) and answers 3; ser2net cannot and leaves the request unanswered.
    TempPrefix prefix;
    for (bool ser2net : {false, true}) {
        SCOPED_TRACE(ser2net ? "ser2net" : "pyserial");
        PtyCard card(prefix, "com9");
        std::unique_ptr<Ser2net> s2n;
        std::unique_ptr<support::PyserialServer> py;
        std::string url;
        if (ser2net) {
            s2n = std::make_unique<Ser2net>(card.SlavePath(), Ser2net::Kind::Rfc2217);
            url = s2n->Url();
        } else {
            py = std::make_unique<support::PyserialServer>(card.SlavePath());
            url = py->Url();
        }
        auto device = OpenUrl(url);
        ASSERT_TRUE(device);
        os::LineSettings s;
        s.ByteSize = 5;
        s.StopBits = os::StopBits::OneHalf;
        if (ser2net) {
            EXPECT_EQ(device->SetState(s), os::kErrorInvalidParameter);
            EXPECT_FALSE(card.SlaveTermios().c_cflag & CSTOPB);
        } else {
            EXPECT_EQ(device->SetState(s), 0u);
            EXPECT_TRUE(card.SlaveTermios().c_cflag & CSTOPB);
        }
        // The line is in step: the next settings are answered as asked.
        EXPECT_EQ(device->SetState(os::LineSettings{}), 0u);
        EXPECT_FALSE(card.SlaveTermios().c_cflag & CSTOPB);
    }
}

TEST(Rfc2217Answers, ALateAnswerDoesNotSatisfyTheNextRequest) {
    // The first settings after the open go unanswered until the port has given up on them
    // (121); their answers come late, just as the next settings go out. Those must be
    // matched to the new requests' own answers, not to the stale ones.
    std::atomic<int> batch{0}; // 0: the open's query, 1: held back, 2: answered late
    std::vector<ScriptedServer::Request> held;
    ScriptedServer::Script script;
    script.OnRequest = [&](ScriptedServer& S, const ScriptedServer::Request& R) {
        const bool query = R.Command == 1 && R.Value == std::string(4, '\0');
        if (batch == 0) {
            S.Answer(R);
            if (query)
                batch = 1;
            return;
        }
        if (batch == 1) {
            held.push_back(R);
            if (query)
                batch = 2;
            return;
        }
        // The next settings: the late answers first, then their own.
        for (const auto& h : held)
            S.Answer(h);
        held.clear();
        S.Answer(R);
    };
    ScriptedServer server(script);
    auto device = OpenUrl(server.Url());
    ASSERT_TRUE(device);
    os::LineSettings first;
    first.BaudRate = 19200;
    first.ByteSize = 7;
    first.Parity = os::Parity::Even;
    EXPECT_EQ(device->SetState(first), os::kErrorSemTimeout);
    ASSERT_EQ(batch.load(), 2);
    EXPECT_EQ(device->SetState(os::LineSettings{}), 0u);
    EXPECT_EQ(device->SetState(first), 0u) << "the line is in step again";
}

TEST(TelnetStream, AnythingButIacOrSeAfterIacInsideASubnegotiationDropsOnlyThePair) {
    // A NOTIFY-LINESTATE with IAC WILL inside: the subnegotiation goes on to its IAC SE, and
    // only what follows is data.
    ScriptedServer::Script script;
    script.AfterNegotiation = std::string("\xFF\xFA\x2C\x6A\xFF\xFB\x01\x41\xFF\xF0"
                                          "AB");
    ScriptedServer server(script);
    auto device = OpenUrl(server.Url());
    ASSERT_TRUE(device);
    ASSERT_EQ(device->SetState(os::LineSettings{}), 0u);
    os::Timeouts t;
    t.ReadInterval = 0;
    t.ReadTotalMultiplier = 0;
    t.ReadTotalConstant = 10000; // a guard: returns when the buffer is full
    ASSERT_EQ(device->SetTimeouts(t), 0u);
    std::string got(2, '\0');
    std::size_t read = 0;
    ASSERT_EQ(device->Read(std::as_writable_bytes(std::span(got.data(), got.size())), read), 0u);
    EXPECT_EQ(got.substr(0, read), "AB");
}

TEST(TelnetStream, ASubnegotiationThatNeverEndsIsCutShortWithAnErrorEvent) {
    // IAC SB and then data without end: past a bound the port stops taking it for the
    // subnegotiation, reports an error event and delivers what follows as data.
    ScriptedServer::Script script;
    script.AfterNegotiation = std::string("\xFF\xFA\x2C\x6A") + std::string(256 * 1024, 'x');
    ScriptedServer server(script);
    auto device = OpenUrl(server.Url());
    ASSERT_TRUE(device);
    ASSERT_EQ(device->SetState(os::LineSettings{}), 0u);
    bool error = false;
    std::uint32_t errors = 0, in = 0, out = 0;
    std::atomic<bool> gaveUp{false};
    support::Watchdog guard(std::chrono::seconds(10), [&] {
        gaveUp = true;
        device->CancelWait();
    });
    while (!(error && in > 0) && !gaveUp) {
        std::uint32_t events = 0;
        ASSERT_EQ(device->WaitEvent(os::kEvRxChar | os::kEvErr, events), 0u);
        if (events & os::kEvErr) {
            error = true;
            ASSERT_EQ(device->ClearError(errors, in, out), 0u);
            EXPECT_EQ(errors, os::kCeRxOver);
        }
        ASSERT_EQ(device->ClearError(errors, in, out), 0u);
    }
    EXPECT_TRUE(error);
    EXPECT_GT(in, 0u) << "what followed the bound is data";
}

TEST(TelnetOptions, AServerThatRefusesBinaryOrComPortFailsTheOpen) {
    // Without binary mode the server would turn CR NUL and CR LF into line ends; without the
    // COM-PORT-OPTION it is no RFC 2217 server. Either is a failed open, and a setting is
    // never blamed.
    TempPrefix prefix;
    struct Case {
        const char* Name;
        bool RefuseBinary, RefuseComPort;
    };
    for (const Case& c :
         {Case{"binary", true, false}, Case{"com-port", false, true}, Case{"both", true, true}}) {
        ScriptedServer::Script script;
        script.RefuseBinary = c.RefuseBinary;
        script.RefuseComPort = c.RefuseComPort;
        ScriptedServer server(script);
        OpenUrl(server.Url(), os::kErrorNotSupported);
        cport::TComPort port(nullptr);
        port.SetPort(server.Url());
        EXPECT_EQ(ErrorOf([&] { port.Open(); }), "Unable to open com port (win error code: 50)")
            << c.Name;
        EXPECT_FALSE(port.Connected()) << c.Name;
    }
}

TEST(TelnetOptions, AnRfc2217UrlAtARawPortSendsTheNegotiationAsDataAndIsGivenUpOn) {
    // ser2net's plain TCP accepter passes the telnet requests to the card as they are; no
    // answer comes, and the open ends at its bound.
    TempPrefix prefix;
    PtyCard card(prefix, "com9");
    Ser2net server(card.SlavePath(), Ser2net::Kind::Raw);
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(server.Port());
    OpenUrl(url, os::kErrorSemTimeout);
    EXPECT_EQ(card.ReadExactly(9), std::string("\xFF\xFB\x00\xFF\xFD\x00\xFF\xFB\x2C", 9));
}

TEST(RawPortHeld, ASocketPortAnotherClientHoldsIsDenied) {
    // ser2net tells a second raw connection "Port already in use" and hangs up at once.
    TempPrefix prefix;
    PtyCard card(prefix, "com9");
    Ser2net server(card.SlavePath(), Ser2net::Kind::Raw);
    auto holder = OpenUrl(server.Url());
    ASSERT_TRUE(holder);
    // The server has the device open for the holder.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!card.SlaveHeldOpen() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    ASSERT_TRUE(card.SlaveHeldOpen());
    OpenUrl(server.Url(), os::kErrorAccessDenied);
    // The holder is undisturbed.
    std::size_t written = 0;
    ASSERT_EQ(holder->Write(Bytes("C\x05"), written), 0u);
    EXPECT_EQ(card.ReadExactly(2), "C\x05");
    // Let go, the port opens again.
    holder.reset();
    EXPECT_TRUE(OpenUrl(server.Url()));
}

} // namespace
