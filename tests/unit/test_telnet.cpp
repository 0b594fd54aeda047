// The telnet codec on its own: streams of data, commands, option requests and
// subnegotiations, whole and split at every byte, and streams no server should send.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/serial/net/telnet.h"

namespace {

using os::TelnetCodec;
using Bytes = std::vector<std::uint8_t>;

Bytes B(std::string_view S) {
    return Bytes(S.begin(), S.end());
}

struct Decoded {
    Bytes Data, Replies;
    std::vector<Bytes> Subs;
    bool operator==(const Decoded&) const = default;
};

TelnetCodec Codec() {
    return TelnetCodec({0, 3, 44}, {0, 3});
}

// Feeds Stream in pieces that end at the offsets in Cuts.
Decoded Feed(TelnetCodec& C, const Bytes& Stream, const std::vector<std::size_t>& Cuts) {
    Decoded d;
    TelnetCodec::Output out{d.Data, d.Replies, d.Subs};
    std::size_t from = 0;
    for (std::size_t cut : Cuts) {
        C.Feed(std::span(Stream).subspan(from, cut - from), out);
        from = cut;
    }
    C.Feed(std::span(Stream).subspan(from), out);
    return d;
}

Decoded Whole(const Bytes& Stream) {
    auto c = Codec();
    return Feed(c, Stream, {});
}

// Every way of cutting the stream in two, and byte by byte, decodes as the whole does.
void ExpectSplitsDecodeAsWhole(const Bytes& Stream) {
    const Decoded whole = Whole(Stream);
    for (std::size_t cut = 0; cut <= Stream.size(); ++cut) {
        auto c = Codec();
        EXPECT_EQ(Feed(c, Stream, {cut}), whole) << "cut at " << cut;
    }
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < Stream.size(); ++i)
        every.push_back(i);
    auto c = Codec();
    EXPECT_EQ(Feed(c, Stream, every), whole) << "byte by byte";
}

struct Case {
    const char* Name;
    std::string Stream;
    Decoded Want;
};

TEST(TelnetCodec, DataCommandsRequestsAndSubnegotiations) {
    const std::string comPortAnswer("\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0", 10);
    const Case cases[] = {
        {"plain data", "OK 2\r\n", {B("OK 2\r\n"), {}, {}}},
        {"doubled IAC is one data byte",
         std::string("a\xFF\xFF"
                     "b",
                     4),
         {B("a\xFF"
            "b"),
          {},
          {}}},
        {"NOP and GA carry nothing",
         std::string("a\xFF\xF1"
                     "b\xFF\xF9"
                     "c",
                     7),
         {B("abc"), {}, {}}},
        {"DO binary is agreed",
         std::string("\xFF\xFD\x00", 3),
         {{}, B(std::string("\xFF\xFB\x00", 3)), {}}},
        {"DO echo is refused", "\xFF\xFD\x01", {{}, B("\xFF\xFC\x01"), {}}},
        {"WILL echo is refused", "\xFF\xFB\x01", {{}, B("\xFF\xFE\x01"), {}}},
        {"WILL suppress-go-ahead is agreed", "\xFF\xFB\x03", {{}, B("\xFF\xFD\x03"), {}}},
        {"a request repeated is answered once",
         std::string("\xFF\xFD\x00\xFF\xFD\x00\xFF\xFD\x00", 9),
         {{}, B(std::string("\xFF\xFB\x00", 3)), {}}},
        {"a COM-PORT answer between data",
         "x" + comPortAnswer + "y",
         {B("xy"), {}, {B(std::string("\x2C\x65\x00\x00\x25\x80", 6))}}},
        {"IAC inside a subnegotiation is doubled",
         std::string("\xFF\xFA\x2C\x6A\xFF\xFF\xFF\xF0", 8),
         {{}, {}, {B("\x2C\x6A\xFF")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Whole(B(c.Stream)), c.Want);
        ExpectSplitsDecodeAsWhole(B(c.Stream));
    }
}

TEST(TelnetCodec, AnAnswerToOurRequestIsNotAnsweredAgain) {
    auto c = Codec();
    Bytes asked;
    c.AskWill(0, asked);
    c.AskDo(0, asked);
    EXPECT_EQ(asked, B(std::string("\xFF\xFB\x00\xFF\xFD\x00", 6)));
    EXPECT_TRUE(c.PendingOurs(0));
    EXPECT_TRUE(c.PendingTheirs(0));
    const Decoded d = Feed(c, B(std::string("\xFF\xFD\x00\xFF\xFB\x00", 6)), {});
    EXPECT_TRUE(d.Replies.empty());
    EXPECT_FALSE(c.PendingOurs(0));
    EXPECT_FALSE(c.PendingTheirs(0));
    EXPECT_TRUE(c.EnabledOurs(0));
    EXPECT_TRUE(c.EnabledTheirs(0));
}

// Streams a broken or hostile server may send: whatever the codec makes of them, it makes
// the same of them however they are cut, keeps a subnegotiation bounded, and answers no
// request more than once.
TEST(TelnetCodec, MalformedStreamsDecodeTheSameHoweverTheyAreCut) {
    std::string storm;
    for (int i = 0; i < 200; ++i)
        storm += std::string("\xFF\xFD\x00\xFF\xFB\x03\xFF\xFD\x18\xFF\xFE\x00", 12);
    const std::string longSub = "\xFF\xFA\x2C\x65" + std::string(500, 'z') +
                                "\xFF\xF0"
                                "after";
    const std::string streams[] = {
        "data\xFF",                                  // IAC at the end of the stream
        "\xFF",                                      // IAC alone
        "\xFF\xFD",                                  // a request cut after its verb
        "\xFF\xFA\x2C\x65\x00\x00 then data",        // SB without SE
        "\xFF\xFA\x2C\x65\xFF\x01junk\xFF\xF0 data", // IAC followed by junk inside SB
        "\xFF\xFA\xFF\xF0",                          // an empty subnegotiation
        "\xFF\xF0 SE without SB",
        longSub,
        storm,
    };
    for (const std::string& s : streams) {
        SCOPED_TRACE(testing::PrintToString(s.substr(0, 40)));
        const Bytes stream = B(s);
        ExpectSplitsDecodeAsWhole(stream);
        const Decoded d = Whole(stream);
        for (const Bytes& sub : d.Subs)
            EXPECT_LE(sub.size(), TelnetCodec::kMaxSubnegotiation);
        std::size_t requests = 0;
        for (std::size_t i = 0; i + 1 < stream.size(); ++i)
            requests += stream[i] == 0xFF && stream[i + 1] >= 0xFB && stream[i + 1] <= 0xFE;
        EXPECT_LE(d.Replies.size(), 3 * requests);
    }
}

TEST(TelnetCodec, IacWithAnythingButIacOrSeInsideASubnegotiationDropsOnlyThePair) {
    const Case cases[] = {
        {"IAC WILL inside, then the end",
         std::string("\xFF\xFA\x2C\x65\xFF\xFB\x01"
                     "AB\xFF\xF0"
                     "x"),
         {B("x"),
          {},
          {B("\x2C\x65\x01"
             "AB")}}},
        // Not ended yet: none of it is data.
        {"IAC WILL inside, no end yet",
         std::string("\xFF\xFA\x2C\x65\xFF\xFB\x01"
                     "AB"),
         {{}, {}, {}}},
        {"IAC NOP and IAC SB inside",
         std::string("\xFF\xFA\x2C\x6A\xFF\xF1\x10\xFF\xFA\xFF\xF0"
                     "y"),
         {B("y"), {}, {B("\x2C\x6A\x10")}}},
        {"IAC DO inside is no request",
         std::string("\xFF\xFA\x2C\x6A\xFF\xFD\x00\xFF\xF0", 9),
         {{}, {}, {Bytes{0x2C, 0x6A, 0x00}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Whole(B(c.Stream)), c.Want);
        ExpectSplitsDecodeAsWhole(B(c.Stream));
    }
}

TEST(TelnetCodec, ASubnegotiationWithoutEndIsCutAtTheBoundAndWhatFollowsIsData) {
    const std::size_t bound = TelnetCodec::kSubnegotiationBound;
    // The bound counts the body from the option on; what follows it is data.
    const Bytes stream = B("\xFF\xFA\x2C\x65" + std::string(bound - 2, 'z') + "after");
    for (bool byteByByte : {false, true}) {
        SCOPED_TRACE(byteByByte ? "byte by byte" : "whole");
        auto c = Codec();
        std::vector<std::size_t> cuts;
        if (byteByByte)
            for (std::size_t i = 1; i < stream.size(); ++i)
                cuts.push_back(i);
        const Decoded d = Feed(c, stream, cuts);
        EXPECT_EQ(d.Data, B("after"));
        EXPECT_TRUE(d.Subs.empty());
        EXPECT_EQ(c.TakeCutSubnegotiations(), 1u);
        EXPECT_EQ(c.TakeCutSubnegotiations(), 0u);
    }
    // One byte short of the bound is still a subnegotiation.
    auto c = Codec();
    const Decoded d = Feed(c,
                           B("\xFF\xFA\x2C\x65" + std::string(bound - 3, 'z') +
                             "\xFF\xF0"
                             "after"),
                           {});
    EXPECT_EQ(d.Data, B("after"));
    EXPECT_EQ(d.Subs.size(), 1u);
    EXPECT_EQ(c.TakeCutSubnegotiations(), 0u);
}

TEST(TelnetCodec, AServersRefusalOfBinaryLeavesItOff) {
    // The answers to our WILL and DO: agreed, refused, each split anywhere.
    struct Refusal {
        const char* Name;
        std::string Answer;
        bool Ours, Theirs;
    };
    const Refusal cases[] = {
        {"agreed", std::string("\xFF\xFD\x00\xFF\xFB\x00", 6), true, true},
        {"DONT binary", std::string("\xFF\xFE\x00\xFF\xFB\x00", 6), false, true},
        {"WONT binary", std::string("\xFF\xFD\x00\xFF\xFC\x00", 6), true, false},
        {"both refused", std::string("\xFF\xFE\x00\xFF\xFC\x00", 6), false, false},
    };
    for (const Refusal& r : cases) {
        for (std::size_t cut = 0; cut <= r.Answer.size(); ++cut) {
            SCOPED_TRACE(std::string(r.Name) + ", cut at " + std::to_string(cut));
            auto c = Codec();
            Bytes asked;
            c.AskWill(0, asked);
            c.AskDo(0, asked);
            const Decoded d = Feed(c, B(r.Answer), {cut});
            EXPECT_TRUE(d.Replies.empty()); // a refusal of our request is not answered
            EXPECT_FALSE(c.PendingOurs(0));
            EXPECT_FALSE(c.PendingTheirs(0));
            EXPECT_EQ(c.EnabledOurs(0), r.Ours);
            EXPECT_EQ(c.EnabledTheirs(0), r.Theirs);
        }
    }
}

TEST(TelnetCodec, EscapeAndSubnegotiationFraming) {
    Bytes out;
    TelnetCodec::Escape(B(std::string("a\xFF"
                                      "b\xFF",
                                      4)),
                        out);
    EXPECT_EQ(out, B(std::string("a\xFF\xFF"
                                 "b\xFF\xFF",
                                 6)));
    out.clear();
    TelnetCodec::AppendSubnegotiation(44, B(std::string("\x01\x00\x00\xFF\x00", 5)), out);
    EXPECT_EQ(out, B(std::string("\xFF\xFA\x2C\x01\x00\x00\xFF\xFF\x00\xFF\xF0", 11)));
    // What goes out comes back in as it was.
    const Decoded d = Whole(out);
    ASSERT_EQ(d.Subs.size(), 1u);
    EXPECT_EQ(d.Subs[0], B(std::string("\x2C\x01\x00\x00\xFF\x00", 6)));
}

} // namespace
