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

// Runs tolvanectl against a card reached over RFC 2217 and checks what it concludes when it
// compares the relays with the modem inputs wired to them. A WiredCard starts the Python server
// and builds its URL from the port number the server prints, and the tests hand that URL to
// tolvanectl with -p. The first test takes a new card for each case and compares the exit status
// and the whole of standard error. The second runs a list of steps against one card, where later
// steps rely on the map and the mask that earlier ones left behind, so their order matters.
const std::string kCtl = TOLVANECTL;
const std::string kPython = "/usr/bin/python3";
const std::string kServer = RFC2217_CARD_SCRIPT;

// The card's server, listening once its port is printed.
class WiredCard {
public:
    // The script has to come first, since Python takes its first argument as the program and
    // passes on the rest. The lambda edits the by-value Args inside the initializer because
    // process_ is constructed there, before the body runs. The body then blocks until a whole line
    // is out, so the port number can't be cut short.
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
    // The option's value has equals signs of its own: the first one ends the option name, and what
    // follows is the list of relay=input pairs.
    const std::string map = "--confirm=1=CTS,2=DSR";
    // Bit n-1 of the mask is relay n. So mask 3 switches relays 1 and 2, both in the map, while
    // 0x0c switches 3 and 4, which the map does not name, and 9 switches 1 and 4. With relay 2
    // stuck, mask 1 still passes, because an input that stays inactive is what a relay that is off
    // should show.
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
        // A new server for each case, so no contact keeps its position from the case before. The
        // prefix is declared outside the loop and is shared.
        WiredCard card(c.Card);
        std::vector<std::string> args = {"-w0", "-p", card.Url(), "--confirm-wait", "1500ms"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const Result r = RunToEnd(kCtl, args);
        EXPECT_EQ(r.Status, c.Status) << r.Err;
        // The whole text is compared, so a case with an empty Err also proves that a confirmed
        // frame is reported silently.
        EXPECT_EQ(r.Err, c.Err);
    }
}

TEST(CtlConfirm, TheMapIsKeptWithTheStateWhichSaysHowFarEachRelayIsConfirmed) {
    support::TempPrefix prefix;
    struct Step {
        std::vector<std::string> Args;
        int Status;
        std::string Out, Err; // parts: what each must hold; empty: anything
    };
    // The same steps run twice, and the expected values that differ are chosen by stuck while the
    // table is built.
    for (bool stuck : {false, true}) {
        SCOPED_TRACE(stuck ? "a contact that never closes" : "inputs that follow");
        WiredCard card(stuck ? std::vector<std::string>{"--stuck", "2"}
                             : std::vector<std::string>{});
        const std::string two = stuck ? "relay 2: unconfirmed (DSR)\n" : "relay 2: confirmed (DSR)\n";
        const std::string wait = "--confirm-wait=1500ms";
        // A frame that is not confirmed is still remembered: with relay 2 stuck, mask 3 ends with
        // 1, yet state shows 0x03 and marks relay 2 unconfirmed. After mask 1 the relay is off and
        // its inactive input agrees again, so both runs expect "confirmed (DSR)" there.
        const Step steps[] = {
            {{"-w0", wait, "--confirm", "1=CTS,2=DSR", "mask", "3"},
             stuck ? 1 : 0,
             "",
             stuck ? "relay 2 did not follow" : ""},
            {{"state"},
             0,
             " 0x03 1=on 2=on 3=off 4=off\nrelay 1: confirmed (CTS)\n" + two +
                 "relay 3: remembered only (no input)\nrelay 4: remembered only (no input)\n",
             ""},
            {{"state", "--check", wait},
             stuck ? 1 : 0,
             " 0x03 1=on 2=on 3=off 4=off\n",
             stuck ? "tolvanectl: relay 2 differs from the state remembered: its input DSR is "
                     "inactive\n"
                   : ""},
            // Kept: a later run without the option confirms too.
            {{"-w0", wait, "mask", "1"}, 0, "", ""},
            {{"state"}, 0, "relay 1: confirmed (CTS)\nrelay 2: confirmed (DSR)\n", ""},
            {{"-w0", wait, "mask", "2"}, stuck ? 1 : 0, "", stuck ? "relay 2 did not follow" : ""},
            // Given up: the state is remembered only.
            {{"-w0", "--confirm", "none", "mask", "0"}, 0, "", ""},
            {{"state", "--json"}, 0, "\"input\":null,\"status\":\"remembered\"}]}\n", ""},
        };
        for (const Step& step : steps) {
            std::vector<std::string> args = {"-p", card.Url()};
            args.insert(args.end(), step.Args.begin(), step.Args.end());
            const Result r = RunToEnd(kCtl, args);
            std::string shown;
            for (const auto& a : step.Args)
                shown += a + " ";
            EXPECT_EQ(r.Status, step.Status) << shown << r.Err;
            // An empty Out is found at position 0 and accepts any output. An empty Err is treated
            // differently below: it demands that nothing was written.
            EXPECT_NE(r.Out.find(step.Out), std::string::npos) << shown << r.Out;
            if (step.Err.empty())
                EXPECT_EQ(r.Err, "") << shown;
            else
                EXPECT_NE(r.Err.find(step.Err), std::string::npos) << shown << r.Err;
        }
    }
}

} // namespace
