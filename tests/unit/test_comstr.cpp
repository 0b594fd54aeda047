// Text forms of the port settings and the derived flow-control value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cport/comstr.h"

namespace {

using namespace cport;

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, which a plain char above 0x7F can be.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Every entry maps both ways, in any letter case; a text that matches nothing falls back.
template <class E>
void CheckTable(std::span<const std::string_view> Texts,
                const std::vector<std::string_view>& Expected, std::string_view (*ToStr)(E),
                E (*FromStr)(std::string_view), E Fallback) {
    // The whole table is compared first, order included, because the loop below takes a text's
    // index as its enum value.
    ASSERT_EQ(std::vector<std::string_view>(Texts.begin(), Texts.end()), Expected);
    for (std::size_t i = 0; i < Texts.size(); ++i) {
        // This holds only while the enumerators count up from 0 in table order. For stop bits,
        // index 1 has to be the enumerator for "1.5". A value inserted in the enum without its
        // text at the same place fails here.
        E value = static_cast<E>(i);
        EXPECT_EQ(ToStr(value), Texts[i]);
        EXPECT_EQ(FromStr(Texts[i]), value) << Texts[i];
        EXPECT_EQ(FromStr(Lower(Texts[i])), value) << Texts[i];
        EXPECT_EQ(FromStr(Upper(Texts[i])), value) << Texts[i];
    }
    // Near misses count as no match: the texts are not trimmed, and a decimal comma does not stand
    // for the point in "1.5". The empty text falls back as well.
    for (std::string_view bad : {"", " 1", "9600 ", "nonsense", "1,5"}) {
        EXPECT_EQ(FromStr(bad), Fallback) << bad;
    }
}

TEST(ComStrTest, BaudRates) {
    CheckTable<TBaudRate>(BaudRateTexts(),
                          {"Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400",
                           "19200", "38400", "56000", "57600", "115200", "128000", "256000"},
                          BaudRateToStr, StrToBaudRate, TBaudRate::br9600);
    EXPECT_EQ(StrToBaudRate("cUsToM"), TBaudRate::brCustom);
    // Texts are compared as text and not read as numbers, so a leading zero makes "0110" an
    // unknown rate that falls back to 9600 instead of giving 110.
    EXPECT_EQ(StrToBaudRate("0110"), TBaudRate::br9600);
}

TEST(ComStrTest, StopBits) {
    CheckTable<TStopBits>(StopBitsTexts(), {"1", "1.5", "2"}, StopBitsToStr, StrToStopBits,
                          TStopBits::sbOneStopBit);
}

TEST(ComStrTest, DataBits) {
    CheckTable<TDataBits>(DataBitsTexts(), {"5", "6", "7", "8"}, DataBitsToStr, StrToDataBits,
                          TDataBits::dbEight);
}

TEST(ComStrTest, Parity) {
    CheckTable<TParityBits>(ParityTexts(), {"None", "Odd", "Even", "Mark", "Space"}, ParityToStr,
                            StrToParity, TParityBits::prNone);
    EXPECT_EQ(StrToParity("sPaCe"), TParityBits::prSpace);
}

// The fallback here is fcCustom, so an unknown text does not pass for one of the three named
// schemes.
TEST(ComStrTest, FlowControl) {
    CheckTable<TFlowControl>(FlowControlTexts(), {"Hardware", "Software", "None", "Custom"},
                             FlowControlToStr, StrToFlowControl, TFlowControl::fcCustom);
}

TEST(FlowControlTest, DerivedValue) {
    using R = TRTSFlowControl;
    struct Case {
        R rts;
        bool cts, xonOut, xonIn;
        TFlowControl expected;
    };
    // A named value needs all four settings to agree. Hardware is the RTS handshake with CTS on
    // and both XON/XOFF directions off; software is RTS disabled, CTS off and both directions on;
    // none has everything off. Anything in between is custom, such as the handshake without CTS or
    // XON/XOFF in one direction.
    const Case cases[] = {
        {R::rtsHandshake, true, false, false, TFlowControl::fcHardware},
        {R::rtsDisable, false, true, true, TFlowControl::fcSoftware},
        {R::rtsDisable, false, false, false, TFlowControl::fcNone},
        {R::rtsHandshake, true, true, true, TFlowControl::fcCustom},
        {R::rtsHandshake, false, false, false, TFlowControl::fcCustom},
        {R::rtsEnable, false, false, false, TFlowControl::fcCustom},
        {R::rtsToggle, false, true, true, TFlowControl::fcCustom},
        {R::rtsDisable, true, false, false, TFlowControl::fcCustom},
        {R::rtsDisable, false, true, false, TFlowControl::fcCustom},
        {R::rtsDisable, false, false, true, TFlowControl::fcCustom},
    };
    for (const Case& c : cases) {
        // The settings that play no part, each way.
        for (bool other : {false, true}) {
            // Each case runs twice, with the DSR, DTR, continue-on-XOFF and character settings at
            // two different values. The derived value must be the same both times, so none of them
            // may enter into the result.
            TComFlowControl f;
            f.ControlRTS = c.rts;
            f.OutCTSFlow = c.cts;
            f.XonXoffOut = c.xonOut;
            f.XonXoffIn = c.xonIn;
            f.OutDSRFlow = other;
            f.DSRSensitivity = other;
            f.TxContinueOnXoff = other;
            f.ControlDTR = other ? TDTRFlowControl::dtrHandshake : TDTRFlowControl::dtrDisable;
            f.XonChar = other ? 'a' : 17;
            f.XoffChar = other ? 'b' : 19;
            EXPECT_EQ(f.FlowControl(), c.expected)
                << static_cast<int>(c.rts) << c.cts << c.xonOut << c.xonIn << other;
        }
    }
}

TEST(FlowControlTest, ApplyingAValue) {
    // Every individual setting away from its default, so a reset shows.
    TComFlowControl start;
    start.OutCTSFlow = true;
    start.OutDSRFlow = true;
    start.ControlDTR = TDTRFlowControl::dtrHandshake;
    start.ControlRTS = TRTSFlowControl::rtsToggle;
    start.XonXoffOut = true;
    // XON/XOFF on for output and off for input matches no named scheme, so the starting point
    // itself derives as custom and every named value has something to change.
    start.XonXoffIn = false;
    start.DSRSensitivity = true;
    start.TxContinueOnXoff = true;
    start.XonChar = 'q';
    start.XoffChar = 's';

    // Custom describes no particular settings, so applying it must leave the whole structure as it
    // was.
    TComFlowControl custom = start;
    custom.SetFlowControl(TFlowControl::fcCustom);
    EXPECT_EQ(custom, start);

    struct Case {
        TFlowControl value;
        TRTSFlowControl rts;
        bool cts, xon;
    };
    const Case cases[] = {
        {TFlowControl::fcHardware, TRTSFlowControl::rtsHandshake, true, false},
        {TFlowControl::fcSoftware, TRTSFlowControl::rtsDisable, false, true},
        {TFlowControl::fcNone, TRTSFlowControl::rtsDisable, false, false},
    };
    // A named value writes RTS, CTS and both XON/XOFF directions and nothing else. Hardware, for
    // example, turns rtsToggle into rtsHandshake and output XON/XOFF off, while the DTR handshake
    // and the characters 'q' and 's' stay.
    for (const Case& c : cases) {
        // Each case begins from the same altered settings, so what one value wrote cannot hide a
        // field that the next one leaves out.
        TComFlowControl f = start;
        f.SetFlowControl(c.value);
        TComFlowControl expected = start;
        expected.ControlRTS = c.rts;
        expected.OutCTSFlow = c.cts;
        expected.XonXoffOut = c.xon;
        expected.XonXoffIn = c.xon;
        EXPECT_EQ(f, expected) << FlowControlToStr(c.value);
        // Applying and deriving must be inverses: the value just set is the one read back from the
        // individual settings.
        EXPECT_EQ(f.FlowControl(), c.value);
    }
}

} // namespace
