// Network serial ports against the real ser2net in front of a pty: the test plays the card
// on the pty's master, the port talks to the server over loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cport/comport.h"
#include "platform/os/devicemap.h"
#include "platform/os/netserial_posix.h"
#include "platform/os/serial.h"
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

    // Opens the port and waits until the server has the device open. Over telnet the
    // negotiation already waited for that; a raw TCP port has nothing to wait on, and bytes
    // sent before the server opened and set up the device meet the pty's cooked defaults.
    void Open() {
        port_.Open();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!card_.SlaveHeldOpen() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        ASSERT_TRUE(card_.SlaveHeldOpen());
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
        {"14400 hardware flow", TBaudRate::br14400, 0, TStopBits::sbOneStopBit, true, false,
         14400},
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
        flow.ControlRTS = c.Hardware ? cport::TRTSFlowControl::rtsHandshake
                                     : cport::TRTSFlowControl::rtsDisable;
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

INSTANTIATE_TEST_SUITE_P(Telnet, Rfc2217Port, ::testing::Values(Ser2net::Kind::Rfc2217),
                         [](const auto&) { return "Rfc2217"; });

// Ports nothing good is behind. The port never gets as far as its after-open event.
class UnreachablePort : public ::testing::Test {
protected:
    std::string OpenError(const std::string& Target) {
        const auto link = prefix_.DosDevices() / "com6";
        std::filesystem::remove(link);
        std::filesystem::create_symlink(Target, link);
        port_.SetPort("COM6");
        const std::string e = ErrorOf([&] { port_.Open(); });
        EXPECT_FALSE(port_.Connected()) << Target;
        return e;
    }

    TempPrefix prefix_;
    TComPort port_{nullptr};
};

TEST_F(UnreachablePort, NoServerAtTheAddressIsAMissingPort) {
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(support::FreeLocalPort());
    EXPECT_EQ(OpenError(url), "Unable to open com port (win error code: 2)");
    EXPECT_EQ(OpenError("rfc2217://no-such-host.invalid:2217"),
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

TEST_F(UnreachablePort, UrlThatIsNotAPortConnectsNothing) {
    SilentListener listener;
    const std::string port = std::to_string(listener.Port());
    const std::string targets[] = {
        "http://127.0.0.1:" + port,      "telnet://127.0.0.1:" + port,
        "rfc2217://127.0.0.1",           "rfc2217://127.0.0.1:",
        "rfc2217://127.0.0.1:0",         "rfc2217://127.0.0.1:65536",
        "rfc2217://127.0.0.1:99999999999", "rfc2217://:" + port,
        "rfc2217://127.0.0.1:" + port + "/x", "socket://127.0.0.1:-" + port,
        "socket://127.0.0.1:+" + port,   "socket://host name:" + port,
        "rfc2217://[::1:" + port,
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
