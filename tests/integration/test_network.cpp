// Network serial ports against the real ser2net in front of a pty: the test plays the card
// on the pty's master, the port talks to the server over loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cport/comport.h"
#include "platform/os/devicemap.h"
#include "platform/os/serial/net/netline_posix.h"
#include "platform/os/serial/serial.h"
#include "platform/vcl/callqueue.h"
#include "support/errors.h"
#include "support/pty.h"
#include "support/ser2net.h"

namespace {

using cport::TBaudRate;
using cport::TComPort;
using cport::TStopBits;
using support::DrainUntil;
using support::ErrorOf;
using support::Message;
using support::PtyCard;
using support::Ser2net;
using support::SilentListener;
using support::TempPrefix;

std::string AllByteValues(int Times) {
    std::string s;
    for (int t = 0; t < Times; ++t)
        for (int b = 0; b < 256; ++b)
            s.push_back(static_cast<char>(b));
    return s;
}

// COM5 is linked to the server's URL; the pty behind the server is linked as com9 only
// because the pty fixture links every card it makes.
class NetworkPort : public ::testing::TestWithParam<Ser2net::Kind> {
protected:
    NetworkPort() {
        std::filesystem::create_symlink(server_.Url(), prefix_.DosDevices() / "com5");
        port_.SetPort("COM5");
        port_.OnEventError = [this](std::exception_ptr e) { eventErrors_.push_back(Message(e)); };
        port_.OnRxChar = [this](vcl::TObject*, int count) {
            std::string s;
            port_.ReadStr(s, count);
            received_ += s;
        };
    }

    // Opens the port and waits until the server has the device open and set up as its
    // config says (9600 baud). Over telnet the answered settings already waited for that; a
    // raw TCP port has nothing to wait on, and bytes the server passes on before it has set
    // the device up meet the pty's cooked defaults.
    void Open() {
        port_.Open();
        const auto ready = [&] { return card_.SlaveHeldOpen() && card_.SlaveSpeed() == 9600; };
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ready() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        ASSERT_TRUE(ready());
    }

    TempPrefix prefix_;
    PtyCard card_{prefix_, "com9"};
    Ser2net server_{card_.SlavePath(), GetParam()};
    std::vector<std::string> eventErrors_;
    std::string received_;
    TComPort port_{nullptr}; // last: its handlers use the members above until it goes
};

TEST_P(NetworkPort, RelayFramesReachTheCardExactly) {
    Open();
    for (int mask = 0; mask < 16; ++mask) {
        const std::string frame{'C', static_cast<char>(mask)};
        EXPECT_EQ(port_.WriteStr(frame), 2);
        EXPECT_EQ(card_.ReadExactly(2), frame) << mask;
    }
    port_.Close();
    EXPECT_EQ(eventErrors_, std::vector<std::string>{});
}

TEST_P(NetworkPort, EveryByteValuePassesBothWays) {
    Open();
    const std::string all = AllByteValues(4);
    EXPECT_EQ(port_.WriteStr(all), static_cast<int>(all.size()));
    EXPECT_EQ(card_.ReadExactly(all.size()), all);
    card_.Write(all);
    ASSERT_TRUE(DrainUntil([&] { return received_.size() >= all.size(); }));
    EXPECT_EQ(received_, all);
    EXPECT_EQ(card_.ReadAvailable(), ""); // nothing but the data reached the line
}

TEST_P(NetworkPort, AnUnreadLineDoesNotLeaveAWriteWaitingPastItsTimeout) {
    cport::TComTimeouts t;
    t.WriteTotalConstant = 200;
    t.WriteTotalMultiplier = 0;
    port_.SetTimeouts(t);
    Open();
    // Nobody reads the card side: the pty, the server and the sockets fill up.
    const std::string big(64 << 20, '\xFF');
    EXPECT_EQ(ErrorOf([&] { port_.WriteStr(big); }),
              "WriteFile function failed (win error code: 1460)");
    EXPECT_TRUE(port_.Connected());
    EXPECT_EQ(eventErrors_, std::vector<std::string>{});
}

TEST_P(NetworkPort, ServerGoneWhileOpenIsShownOnceAndTheNextWriteFails) {
    std::vector<std::string> shown;
    vcl::SetExceptionHandler([&](std::exception_ptr e) { shown.push_back(Message(e)); });
    port_.OnEventError = TComPort(nullptr).OnEventError; // the default: the error display
    Open();
    server_.Kill();
    ASSERT_TRUE(DrainUntil([&] { return !shown.empty(); }));
    EXPECT_TRUE(port_.Connected());
    EXPECT_EQ(ErrorOf([&] { port_.WriteStr("C\x01"); }),
              "WriteFile function failed (win error code: 1117)");
    port_.Close();
    vcl::SetExceptionHandler(nullptr);
    EXPECT_EQ(shown,
              (std::vector<std::string>{"ClearCommError function failed (win error code: 1117)"}));
    EXPECT_FALSE(port_.Connected());

    // The server back: the same name opens again and carries data.
    server_.Start();
    Open();
    EXPECT_EQ(port_.WriteStr("C\x03"), 2);
    EXPECT_EQ(card_.ReadExactly(2), "C\x03");
}

INSTANTIATE_TEST_SUITE_P(BothSchemes, NetworkPort,
                         ::testing::Values(Ser2net::Kind::Rfc2217, Ser2net::Kind::Raw),
                         [](const auto& Info) {
                             return Info.param == Ser2net::Kind::Rfc2217 ? "Rfc2217" : "Socket";
                         });

class Rfc2217Port : public NetworkPort {};

struct TermiosCase {
    const char* Name;
    TBaudRate Rate;
    int Custom;
    TStopBits Stop;
    bool Hardware;
    bool XonXoff;
    std::uint32_t Speed;
};

TEST_P(Rfc2217Port, LineSettingsReachTheDeviceBehindTheServer) {
    const TermiosCase cases[] = {
        {"115200 one stop", TBaudRate::br115200, 0, TStopBits::sbOneStopBit, false, false, 115200},
        {"custom 250000 two stops", TBaudRate::brCustom, 250000, TStopBits::sbTwoStopBits, false,
         false, 250000},
        {"14400 hardware flow", TBaudRate::br14400, 0, TStopBits::sbOneStopBit, true, false, 14400},
        {"4800 xon/xoff", TBaudRate::br4800, 0, TStopBits::sbOneStopBit, false, true, 4800},
    };
    port_.Open();
    EXPECT_EQ(card_.SlaveSpeed(), 9600u);
    for (const auto& c : cases) {
        port_.BeginUpdate();
        port_.SetCustomBaudRate(c.Custom);
        port_.SetBaudRate(c.Rate);
        port_.SetStopBits(c.Stop);
        cport::TComFlowControl flow;
        flow.OutCTSFlow = c.Hardware;
        flow.ControlRTS =
            c.Hardware ? cport::TRTSFlowControl::rtsHandshake : cport::TRTSFlowControl::rtsDisable;
        flow.XonXoffOut = flow.XonXoffIn = c.XonXoff;
        port_.SetFlowControl(flow);
        port_.EndUpdate(); // returns once the server has answered every setting
        const termios t = card_.SlaveTermios();
        EXPECT_EQ(card_.SlaveSpeed(), c.Speed) << c.Name;
        EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.Stop == TStopBits::sbTwoStopBits) << c.Name;
        EXPECT_EQ(bool(t.c_cflag & CRTSCTS), c.Hardware) << c.Name;
        EXPECT_EQ(bool(t.c_iflag & IXON), c.XonXoff) << c.Name;
    }
    EXPECT_EQ(port_.WriteStr("C\x0F"), 2);
    EXPECT_EQ(card_.ReadExactly(2), "C\x0F");
}

TEST_P(Rfc2217Port, ServerWithoutModemLinesOpensAsALocalPty) {
    // The server never answers DTR and RTS requests for a pty: that is no failure, and the
    // lines read inactive.
    std::unique_ptr<os::SerialDevice> device;
    ASSERT_EQ(os::SerialDevice::Open("COM5", device), 0u);
    for (auto dtr : {os::DtrControl::Disable, os::DtrControl::Enable}) {
        os::LineSettings s;
        s.Dtr = dtr;
        s.Rts = dtr == os::DtrControl::Enable ? os::RtsControl::Enable : os::RtsControl::Disable;
        EXPECT_EQ(device->SetState(s), 0u);
        std::uint32_t status = 0xFFFF;
        EXPECT_EQ(device->ModemStatus(status), 0u);
        EXPECT_EQ(status, 0u);
    }
}

TEST_P(Rfc2217Port, HostNameIsLookedUp) {
    // localhost may name ::1 first, where nothing listens: the next address is tried.
    const auto link = prefix_.DosDevices() / "com6";
    std::filesystem::create_symlink("RFC2217://localhost:" + std::to_string(server_.Port()), link);
    port_.SetPort("com6");
    port_.Open();
    EXPECT_EQ(port_.WriteStr("C\x07"), 2);
    EXPECT_EQ(card_.ReadExactly(2), "C\x07");
}

INSTANTIATE_TEST_SUITE_P(Telnet, Rfc2217Port, ::testing::Values(Ser2net::Kind::Rfc2217),
                         [](const auto&) { return "Rfc2217"; });

TEST_P(Rfc2217Port, EveryFrameWrittenBeforeCloseReachesTheCard) {
    // A program that sends and exits (tolvanectl) closes right after its write; the close
    // must not have the server discard what it still holds for the line.
    constexpr int kRounds = 100;
    std::string sent, got;
    for (int i = 0; i < kRounds; ++i) {
        const std::string frame{'C', static_cast<char>(i)};
        port_.Open();
        port_.WriteStr(frame);
        port_.DrainOutput();
        port_.Close();
        sent += frame;
        // The server closes the device after the connection: read until the bytes came,
        // with a guard against a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
            const std::string more = card_.ReadAvailable();
            got += more;
            if (more.empty())
                std::this_thread::yield();
        }
        ASSERT_EQ(got.size(), sent.size()) << "frame " << i << " lost";
    }
    EXPECT_EQ(got, sent);
}

TEST_P(Rfc2217Port, PortAnotherClientHoldsIsDenied) {
    // ser2net serves one connection at a time and tells the next it is "in use".
    port_.Open();
    TComPort second(nullptr);
    second.SetPort("COM5");
    EXPECT_EQ(ErrorOf([&] { second.Open(); }), "Unable to open com port (win error code: 5)");
    EXPECT_FALSE(second.Connected());
    EXPECT_EQ(port_.WriteStr("C\x09"), 2); // the holder is undisturbed
    EXPECT_EQ(card_.ReadExactly(2), "C\x09");
}

class RawPort : public NetworkPort {};

TEST_P(RawPort, SettingsAreAcceptedAndNotSent) {
    port_.SetBaudRate(TBaudRate::br115200);
    port_.SetStopBits(TStopBits::sbTwoStopBits);
    Open();
    EXPECT_EQ(port_.WriteStr("C\x01"), 2);
    EXPECT_EQ(card_.ReadExactly(2), "C\x01"); // no telnet command went ahead of it
    EXPECT_EQ(card_.SlaveSpeed(), 9600u);     // what the server's own config set
    EXPECT_FALSE(card_.SlaveTermios().c_cflag & CSTOPB);
}

INSTANTIATE_TEST_SUITE_P(Raw, RawPort, ::testing::Values(Ser2net::Kind::Raw),
                         [](const auto&) { return "Socket"; });

// An RFC 2217 server of the test's own, for what ser2net in front of a pty never does: it
// agrees to the options, sends Greeting (notifications), and answers each COM-PORT-OPTION
// request with what Answer makes of it (nothing when Answer gives an empty value).
class AnsweringServer {
public:
    using AnswerFn = std::function<std::string(std::uint8_t Command, const std::string& Value)>;
    explicit AnsweringServer(AnswerFn Answer, std::string Greeting = {})
        : answer_(std::move(Answer)), greeting_(std::move(Greeting)), thread_([this] { Serve(); }) {
    }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(listener_.Port()); }

    bool Got(std::uint8_t Command, const std::string& Value) {
        std::lock_guard lock(lock_);
        return std::find(requests_.begin(), requests_.end(), std::pair(Command, Value)) !=
               requests_.end();
    }
    // Waits until the client has sent Command with Value; false if it did not within 10 s.
    bool WaitFor(std::uint8_t Command, const std::string& Value) {
        std::unique_lock lock(lock_);
        return got_.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::find(requests_.begin(), requests_.end(), std::pair(Command, Value)) !=
                   requests_.end();
        });
    }

private:
    void Serve() {
        pollfd p{listener_.Fd(), POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1)
            return;
        const int fd = listener_.AcceptNow();
        if (fd < 0)
            return;
        Send(fd, std::string("\xFF\xFD\x00\xFF\xFB\x00\xFF\xFD\x2C", 9) + greeting_);
        std::string in;
        char buf[256];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            in.append(buf, static_cast<std::size_t>(n));
            // Whole subnegotiations: IAC SB 44 command value... IAC SE.
            for (;;) {
                const auto start = in.find("\xFF\xFA\x2C");
                const auto end = in.find("\xFF\xF0", start == in.npos ? 0 : start);
                if (start == in.npos || end == in.npos)
                    break;
                const auto command = static_cast<std::uint8_t>(in[start + 3]);
                std::string value = in.substr(start + 4, end - start - 4);
                for (auto i = value.find("\xFF\xFF"); i != value.npos;
                     i = value.find("\xFF\xFF", i + 1))
                    value.erase(i, 1);
                in.erase(0, end + 2);
                {
                    std::lock_guard lock(lock_);
                    requests_.emplace_back(command, value);
                    got_.notify_all();
                }
                const std::string answer = answer_(command, value);
                if (answer.empty())
                    continue;
                std::string reply("\xFF\xFA\x2C");
                reply.push_back(static_cast<char>(command + 100));
                for (char c : answer) {
                    reply.push_back(c);
                    if (c == '\xFF')
                        reply.push_back(c);
                }
                Send(fd, reply + "\xFF\xF0");
            }
        }
        ::close(fd);
    }
    static void Send(int Fd, const std::string& S) {
        // A client that has closed must not end the test with SIGPIPE.
        [[maybe_unused]] ssize_t n = ::send(Fd, S.data(), S.size(), MSG_NOSIGNAL);
    }

    SilentListener listener_;
    AnswerFn answer_;
    std::string greeting_;
    std::mutex lock_;
    std::condition_variable got_;
    std::vector<std::pair<std::uint8_t, std::string>> requests_;
    std::jthread thread_; // last: it uses the members above
};

// Ports nothing good is behind. The port never gets as far as its after-open event.
class UnreachablePort : public ::testing::Test {
protected:
    std::string OpenError(const std::string& Target) {
        const auto link = prefix_.DosDevices() / "com6";
        std::filesystem::remove(link);
        std::filesystem::create_symlink(Target, link);
        port_.SetPort("COM6");
        const std::string e = ErrorOf([&] { port_.Open(); });
        if (!e.empty()) {
            EXPECT_FALSE(port_.Connected()) << Target;
        }
        return e;
    }

    TempPrefix prefix_;
    TComPort port_{nullptr};
};

TEST_F(UnreachablePort, NoServerAtTheAddressIsAMissingPort) {
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(support::FreeLocalPort());
    EXPECT_EQ(OpenError(url), "Unable to open com port (win error code: 2)");
    EXPECT_EQ(OpenError("socket://127.0.0.1:" + std::to_string(support::FreeLocalPort())),
              "Unable to open com port (win error code: 2)");
}

TEST_F(UnreachablePort, ServerThatNeverAnswersIsGivenUpOnWithinTheBound) {
    SilentListener silent;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenError("rfc2217://127.0.0.1:" + std::to_string(silent.Port())),
              "Unable to open com port (win error code: 121)");
    const auto took = std::chrono::steady_clock::now() - start;
    // The bound holds the window no longer than it says (plus a loaded machine's slack).
    EXPECT_LT(took, std::chrono::milliseconds(os::NetLine::kConnectMs + 2000));
    EXPECT_GE(took, std::chrono::milliseconds(os::NetLine::kConnectMs - 100));
}

TEST_F(UnreachablePort, SettingTheServerAnswersDifferentlyIsARefusedSetting) {
    using Answer = std::function<std::string(std::uint8_t, const std::string&)>;
    const auto echo = [](std::uint8_t, const std::string& V) { return V; };
    const auto change = [](std::uint8_t Which, std::string To) -> Answer {
        return [=](std::uint8_t C, const std::string& V) { return C == Which ? To : V; };
    };
    const std::pair<Answer, const char*> cases[] = {
        {echo, ""},
        {change(1, std::string("\x00\x01\xC2\x00", 4)), "87"}, // 115200 baud for 9600
        {change(2, "\x07"), "87"},                             // 7 data bits for 8
        {change(3, "\x03"), "87"},                             // even parity for none
        {change(4, "\x02"), "87"},                             // 2 stop bits for 1
        {change(5, "\x03"), "87"},                             // hardware flow for none
        {change(2, ""), "87"}, // data bits left unanswered while the rest are answered
    };
    for (const auto& [answer, number] : cases) {
        AnsweringServer server(answer);
        const std::string e = OpenError(server.Url());
        if (*number)
            EXPECT_EQ(e,
                      std::string("SetCommState function failed (win error code: ") + number + ")")
                << number;
        else
            EXPECT_EQ(e, "") << "every answer as asked";
        port_.Close();
    }
}

// The server's notifications are the port's modem and line state; purging asks the server
// to discard its buffers. The URL itself serves as the port's name.
TEST(NetworkNotifications, ModemAndLineStateComeFromTheServerAndPurgeDiscardsItsReceivedData) {
    TempPrefix prefix;
    // NOTIFY-MODEMSTATE with CTS and DSR on, NOTIFY-LINESTATE with a break.
    AnsweringServer server([](std::uint8_t, const std::string& V) { return V; },
                           std::string("\xFF\xFA\x2C\x6B\x30\xFF\xF0"
                                       "\xFF\xFA\x2C\x6A\x10\xFF\xF0"));
    std::unique_ptr<os::SerialDevice> device;
    ASSERT_EQ(os::SerialDevice::Open(server.Url(), device), 0u);
    ASSERT_EQ(device->SetState(os::LineSettings{}), 0u);
    std::uint32_t events = 0;
    ASSERT_EQ(device->WaitEvent(0x5FF, events), 0u);
    EXPECT_EQ(events, os::kEvCts | os::kEvDsr | os::kEvBreak | os::kEvErr);
    std::uint32_t status = 0;
    EXPECT_EQ(device->ModemStatus(status), 0u);
    EXPECT_EQ(status, os::kMsCtsOn | os::kMsDsrOn);
    std::uint32_t errors = 0, in = 0, out = 0;
    EXPECT_EQ(device->ClearError(errors, in, out), 0u);
    EXPECT_EQ(errors, os::kCeBreak);
    EXPECT_EQ(device->ClearError(errors, in, out), 0u);
    EXPECT_EQ(errors, 0u) << "reported once";

    // Received data the server holds is discarded; what was written is on its way.
    EXPECT_EQ(device->Purge(os::kPurgeTxClear), 0u);
    EXPECT_EQ(device->Purge(os::kPurgeRxClear | os::kPurgeTxClear), 0u);
    EXPECT_TRUE(server.WaitFor(12, "\x01"));
    EXPECT_FALSE(server.Got(12, "\x02") || server.Got(12, "\x03"));
}

TEST_F(UnreachablePort, UrlThatIsNotAPortConnectsNothing) {
    SilentListener listener;
    const std::string port = std::to_string(listener.Port());
    const std::string targets[] = {
        "http://127.0.0.1:" + port,
        "telnet://127.0.0.1:" + port,
        "rfc2217://127.0.0.1",
        "rfc2217://127.0.0.1:",
        "rfc2217://127.0.0.1:0",
        "rfc2217://127.0.0.1:65536",
        "rfc2217://127.0.0.1:99999999999",
        "rfc2217://:" + port,
        "rfc2217://127.0.0.1:" + port + "/x",
        "socket://127.0.0.1:-" + port,
        "socket://127.0.0.1:+" + port,
        "socket://host name:" + port,
        "rfc2217://[::1:" + port,
        // Out of range, and the listener's port once cut to 16 bits.
        "rfc2217://127.0.0.1:" + std::to_string(listener.Port() + 65536),
    };
    for (const auto& target : targets)
        EXPECT_EQ(OpenError(target), "Unable to open com port (win error code: 2)") << target;
    EXPECT_EQ(listener.AcceptNow(), -1); // not one connection came
}

TEST_F(UnreachablePort, ListingPortsConnectsNothing) {
    SilentListener listener;
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(listener.Port());
    std::filesystem::create_symlink(url, prefix_.DosDevices() / "com5");
    std::filesystem::create_symlink("http://127.0.0.1:80", prefix_.DosDevices() / "com7");
    std::vector<std::pair<std::string, std::string>> network;
    for (const auto& p : os::PresentPorts())
        if (p.DevicePath.find("://") != std::string::npos)
            network.emplace_back(p.Name, p.DevicePath);
    EXPECT_EQ(network, (std::vector<std::pair<std::string, std::string>>{{"COM5", url}}));
    EXPECT_EQ(listener.AcceptNow(), -1);
}

} // namespace
