// The RFC 2217 client without a socket: the requests a port's settings become, answers
// matched to them, and the server's notifications.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/serial/net/rfc2217.h"
#include "platform/os/serial/net/telnet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The COM-PORT bodies a stream of requests holds, through the codec as a server reads them.
std::vector<Bytes> Bodies(const Bytes& Stream) {
    os::TelnetCodec codec({}, {});
    Bytes data, replies;
    std::vector<Bytes> subs;
    os::TelnetCodec::Output out{data, replies, subs};
    codec.Feed(Stream, out);
    EXPECT_TRUE(data.empty());
    return subs;
}

// The server's answer to a request body: the command + 100, the value as asked or Value.
Bytes Answer(Bytes Body) {
    Body[1] = static_cast<std::uint8_t>(Body[1] + 100);
    return Body;
}

TEST(Rfc2217, SettingsBecomeRequestsInOrderEndingWithAQueryOfTheRate) {
    os::LineSettings s;
    s.BaudRate = 0x0001C200; // 115200
    s.ByteSize = 7;
    s.Parity = os::Parity::Even;
    s.StopBits = os::StopBits::Two;
    s.Dtr = os::DtrControl::Enable;
    s.OutX = true;
    os::Rfc2217Client c;
    Bytes out;
    c.RequestSettings(s, out);
    const std::vector<Bytes> want = {
        {44, 1, 0x00, 0x01, 0xC2, 0x00}, // rate
        {44, 2, 7},                      // data bits
        {44, 3, 3},                      // even
        {44, 4, 2},                      // two stop bits
        {44, 5, 2},                      // XON/XOFF
        {44, 5, 8},                      // DTR on
        {44, 5, 12},                     // RTS off
        {44, 1, 0, 0, 0, 0},             // the query
    };
    EXPECT_EQ(Bodies(out), want);
    EXPECT_FALSE(c.Answered());
}

struct AnswerCase {
    const char* Name;
    std::vector<int> Order; // which requests the server answers, in this order
    std::uint32_t RateAnswered;
    bool Answered;
    os::WinError Outcome;
};

TEST(Rfc2217, AnswersAreMatchedToTheirRequests) {
    os::LineSettings s; // 9600 8N1, DTR and RTS off
    const AnswerCase cases[] = {
        {"all in order", {0, 1, 2, 3, 4, 5, 6, 7}, 9600, true, 0},
        {"DTR and RTS left unanswered", {0, 1, 2, 3, 4, 7}, 9600, true, 0},
        {"RTS answered before DTR", {0, 1, 2, 3, 4, 6, 5, 7}, 9600, true, 0},
        {"the query unanswered", {0, 1, 2, 3, 4, 5, 6}, 9600, false, 0},
        {"another rate", {0, 1, 2, 3, 4, 5, 6, 7}, 19200, true, os::kErrorInvalidParameter},
    };
    for (const AnswerCase& k : cases) {
        SCOPED_TRACE(k.Name);
        os::Rfc2217Client c;
        Bytes out;
        c.RequestSettings(s, out);
        const std::vector<Bytes> requests = Bodies(out);
        for (int i : k.Order) {
            Bytes a = Answer(requests[static_cast<std::size_t>(i)]);
            if (i == 0 || i == 7) // the rate, set or queried, answered as the server has it
                a = {44,
                     101,
                     0,
                     static_cast<std::uint8_t>(k.RateAnswered >> 16),
                     static_cast<std::uint8_t>(k.RateAnswered >> 8),
                     static_cast<std::uint8_t>(k.RateAnswered)};
            c.OnSubnegotiation(a);
        }
        // Settings the end found unanswered are asked after, and answered as the server has
        // them.
        Bytes more;
        c.RequestFollowUps(more);
        for (const Bytes& f : Bodies(more)) {
            ASSERT_EQ(f, (Bytes{44, 1, 0, 0, 0, 0})) << "only the rate was left, and the end";
            c.OnSubnegotiation(Bytes{44, 101, 0, static_cast<std::uint8_t>(k.RateAnswered >> 16),
                                     static_cast<std::uint8_t>(k.RateAnswered >> 8),
                                     static_cast<std::uint8_t>(k.RateAnswered)});
        }
        EXPECT_EQ(c.Answered(), k.Answered);
        if (k.Answered) {
            EXPECT_EQ(c.Outcome(), k.Outcome);
        }
    }
}

// On a port that several clients share (ser2net) each client gets the answers to all
// clients' requests. An answer settles a setting only when it says what was asked; the query
// that ends the requests may be ended by another client's answer of its kind, and what is
// then still unanswered is asked after. Clients with the same settings all succeed, and so
// does one whose settings the server took before another client changed them.
TEST(Rfc2217, AnotherClientsAnswersOnASharedPort) {
    const os::LineSettings ours; // 9600 8N1, DTR and RTS off
    os::LineSettings theirs;
    theirs.BaudRate = 19200;
    theirs.ByteSize = 7;
    theirs.Parity = os::Parity::Even;
    struct Case {
        const char* Name;
        const os::LineSettings* Foreign;
        std::vector<int> ForeignFirst; // which of the other client's answers come before ours
        bool ForeignAfter; // the other client's settings come after ours
        os::WinError Outcome;
        bool OursAnswered = true; // false: the server drops ours (only its query answers)
    };
    const Case cases[] = {
        {"the end of another's batch first", &ours, {3, 4, 7}, false, 0},
        {"only another's query first", &ours, {7}, false, 0},
        {"all of another's first", &ours, {0, 1, 2, 3, 4, 7}, false, 0},
        {"other settings first, then ours", &theirs, {0, 1, 2, 7}, false, 0},
        {"ours, then other settings", &theirs, {}, true, 0},
        {"other settings end ours early, then win", &theirs, {7}, true, 0},
        {"other settings, ours never answered", &theirs, {0, 1, 2, 3, 4, 7}, false,
         os::kErrorInvalidParameter, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        os::Rfc2217Client c, other;
        Bytes out, otherOut, more;
        c.RequestSettings(ours, out);
        other.RequestSettings(*k.Foreign, otherOut);
        const std::vector<Bytes> mine = Bodies(out), foreign = Bodies(otherOut);
        // The server's line, and its answers: a setting as it now is, a query of the rate
        // with the rate in force.
        // The line looks after each answer, and stops at the first that settles the call.
        Bytes rate = {44, 101, 0, 0, 0x25, 0x80};
        bool settled = false;
        os::WinError outcome = 0;
        const auto answer = [&](const Bytes& Request) {
            Bytes a = Answer(Request);
            if (Request[1] == 1 && Request.size() == 6 && Request[5] == 0 && Request[4] == 0)
                a = rate;
            else if (Request[1] == 1)
                rate = a;
            if (settled)
                return;
            c.OnSubnegotiation(a);
            if (c.Answered()) {
                settled = true;
                outcome = c.Outcome();
            }
            c.RequestFollowUps(more);
        };
        for (int i : k.ForeignFirst)
            answer(foreign[static_cast<std::size_t>(i)]);
        for (int i : {0, 1, 2, 3, 4, 7}) // DTR and RTS left unanswered (a pty)
            if (k.OursAnswered || i == 7)
                answer(mine[static_cast<std::size_t>(i)]);
        if (k.ForeignAfter)
            for (int i : {0, 1, 2, 3, 4, 7})
                answer(foreign[static_cast<std::size_t>(i)]);
        for (const Bytes& f : Bodies(Bytes(more))) {
            Bytes inForce = f;
            if (f[1] != 1) // what the last settings taken made of it
                inForce.back() =
                    (k.ForeignAfter || !k.OursAnswered ? foreign : mine)[f[1] - 1u].back();
            answer(inForce);
        }
        ASSERT_TRUE(settled);
        EXPECT_EQ(outcome, k.Outcome);
    }
}

// The answer to a request body with another value byte.
Bytes AnswerWith(Bytes Body, std::uint8_t Value) {
    Body = Answer(Body);
    Body.back() = Value;
    return Body;
}

TEST(Rfc2217, OneAndAHalfStopBitsAreThreeAndTheServersAnswerIsTheResult) {
    os::LineSettings s;
    s.ByteSize = 5;
    s.StopBits = os::StopBits::OneHalf;
    struct Case {
        const char* Name;
        int StopAnswer; // -1: left unanswered
        std::uint8_t InForce; // what the server has after it
        os::WinError Outcome;
    };
    for (const Case& k :
         {Case{"taken", 3, 3, 0}, Case{"two instead", 2, 2, os::kErrorInvalidParameter},
          Case{"left unanswered (ser2net)", -1, 1, os::kErrorInvalidParameter}}) {
        SCOPED_TRACE(k.Name);
        os::Rfc2217Client c;
        Bytes out;
        c.RequestSettings(s, out);
        const std::vector<Bytes> requests = Bodies(out);
        ASSERT_EQ(requests[3], (Bytes{44, 4, 3}));
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (i != 3)
                c.OnSubnegotiation(Answer(requests[i]));
            else if (k.StopAnswer >= 0)
                c.OnSubnegotiation(
                    AnswerWith(requests[i], static_cast<std::uint8_t>(k.StopAnswer)));
        }
        // The query came; the stop bits, unless answered as asked, are asked after (and a
        // query of the rate ends that).
        Bytes more;
        c.RequestFollowUps(more);
        if (k.StopAnswer != 3) {
            ASSERT_FALSE(c.Answered());
            ASSERT_EQ(Bodies(more), (std::vector<Bytes>{{44, 4, 0}, {44, 1, 0, 0, 0, 0}}));
            c.OnSubnegotiation(Bytes{44, 104, k.InForce});
        } else {
            EXPECT_TRUE(more.empty());
        }
        ASSERT_TRUE(c.Answered());
        EXPECT_EQ(c.Outcome(), k.Outcome);
    }
}

TEST(Rfc2217, LateAnswersToRequestsGivenUpOnAreNotTakenForTheNextOnes) {
    // The first settings go unanswered until the port gives up; their answers come late,
    // ahead of those to the second settings, as a server answers in order.
    os::LineSettings first;
    first.BaudRate = 19200;
    first.ByteSize = 7;
    first.Parity = os::Parity::Odd;
    const os::LineSettings second; // 9600 8N1
    struct Case {
        const char* Name;
        std::size_t LateAnswers; // how many of the first requests are answered late, in order
        bool SecondAnswered;     // whether the second requests are answered at all
        bool Answered;
        os::WinError Outcome;
    };
    const Case cases[] = {
        {"all of them late, then the second", 8, true, true, 0},
        {"the first few late, then the second", 3, true, true, 0},
        {"all late, the second never", 8, false, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        os::Rfc2217Client c;
        Bytes out1, out2;
        c.RequestSettings(first, out1);
        c.RequestSettings(second, out2); // the first gave up
        const std::vector<Bytes> r1 = Bodies(out1), r2 = Bodies(out2);
        // Late answers to the first: as the server set them (values of the first). Those it
        // never answered stay so; its query is answered whenever it answered all before.
        for (std::size_t i = 0; i < k.LateAnswers; ++i)
            c.OnSubnegotiation(Answer(r1[i]));
        if (k.LateAnswers < r1.size()) // the server skipped the rest but answers the query
            c.OnSubnegotiation(Answer(r1.back()));
        EXPECT_FALSE(c.Answered()) << "late answers answer nothing of the second";
        if (k.SecondAnswered)
            for (const Bytes& r : r2)
                c.OnSubnegotiation(Answer(r));
        EXPECT_EQ(c.Answered(), k.Answered);
        if (k.Answered) {
            EXPECT_EQ(c.Outcome(), k.Outcome);
        }
    }
}

TEST(Rfc2217, NotificationsBecomeModemLinesEventsAndLineErrors) {
    os::Rfc2217Client c;
    c.OnSubnegotiation(Bytes{44, 107, 0x10 | 0x80}); // CTS and RLSD on
    EXPECT_EQ(c.ModemStatus(), os::kMsCtsOn | os::kMsRlsdOn);
    EXPECT_EQ(c.TakeEvents(), os::kEvCts | os::kEvRlsd);
    EXPECT_EQ(c.TakeEvents(), 0u);
    c.OnSubnegotiation(Bytes{44, 107, 0x80}); // CTS off
    EXPECT_EQ(c.TakeEvents(), os::kEvCts);
    c.OnSubnegotiation(Bytes{44, 106, 0x08 | 0x10}); // framing error, break
    EXPECT_EQ(c.TakeEvents(), os::kEvErr | os::kEvBreak);
    EXPECT_EQ(c.TakeLineErrors(), os::kCeFrame | os::kCeBreak);
    EXPECT_EQ(c.TakeLineErrors(), 0u);
    // Too short, another option, a client command: nothing.
    for (const Bytes& b : {Bytes{44}, Bytes{44, 101, 0}, Bytes{1, 107, 0x10}, Bytes{44, 7, 0x10}})
        c.OnSubnegotiation(b);
    EXPECT_EQ(c.TakeEvents(), 0u);
    EXPECT_EQ(c.ModemStatus(), os::kMsRlsdOn);
}

} // namespace
