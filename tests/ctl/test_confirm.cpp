// Confirmed relay state: a card whose spare contacts are wired back to the modem inputs,
// behind pyserial's RFC 2217 server, which reports the inputs in its modem-state
// notifications; one card whose inputs follow the relays, one with a contact that never
// closes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/pty.h"

using ctltest::Process;
using ctltest::Result;
using ctltest::RunToEnd;

namespace {

const std::string kCtl = TOLVANECTL;
const std::string kPython = "/usr/bin/python3";
const std::string kServer = RFC2217_CARD_SCRIPT;

// The card's server, listening once its port is printed.
class WiredCard {
public:
    explicit WiredCard(std::vector<std::string> Args)
        : process_(kPython, [&] {
              Args.insert(Args.begin(), kServer);
              return Args;
          }()) {
        process_.ReadUntil([](const std::string& Out) { return Out.find('\n') != std::string::npos; });
        url_ = "rfc2217://127.0.0.1:" + process_.Out().substr(0, process_.Out().find('\n'));
    }
    const std::string& Url() const { return url_; }

private:
    Process process_;
    std::string url_;
};

TEST(CtlConfirm, AFrameIsConfirmedByTheInputsOrTheRelayThatDidNotFollowIsNamed) {
    support::TempPrefix prefix;
    struct Case {
        const char* What;
        std::vector<std::string> Card;
        std::vector<std::string> Args;
        int Status;
        std::string Err; // what standard error says; empty: nothing
    };
    const std::string map = "--confirm=1=CTS,2=DSR";
    const Case cases[] = {
        {"both follow", {}, {map, "mask", "3"}, 0, ""},
        {"both follow back", {}, {map, "mask", "0"}, 0, ""},
        {"a relay with no input is not looked at", {}, {map, "mask", "0x0c"}, 0, ""},
        {"inputs named in any case, RLSD as DCD",
         {"--map", "1=CD,4=RI"},
         {"--confirm", "1=dcd,4=ri", "mask", "9"},
         0,
         ""},
        {"a contact that never closes",
         {"--stuck", "2"},
         {map, "mask", "3"},
         1,
         "tolvanectl: relay 2 did not follow the frame: its input DSR stayed inactive\n"},
        {"which agrees while the relay is off", {"--stuck", "2"}, {map, "mask", "1"}, 0, ""},
        {"a pulse still goes back, and fails",
         {"--stuck", "1"},
         {map, "--assume", "0", "pulse", "1", "100ms"},
         1,
         "tolvanectl: relay 1 did not follow the frame: its input CTS stayed inactive\n"},
        {"a cycle whose relay does not come back",
         {"--stuck", "2"},
         {map, "--assume", "2", "cycle", "2", "--off", "100ms"},
         1,
         "tolvanectl: relay 2 did not follow the frame: its input DSR stayed inactive\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        WiredCard card(c.Card);
        std::vector<std::string> args = {"-w0", "-p", card.Url(), "--confirm-wait", "1500ms"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const Result r = RunToEnd(kCtl, args);
        EXPECT_EQ(r.Status, c.Status) << r.Err;
        EXPECT_EQ(r.Err, c.Err);
    }
}

} // namespace
