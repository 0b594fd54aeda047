// Text forms of the port settings. Each table is in enumeration order, so a value's text is
// the entry at its index.
#include "platform/cport/comstr.h"

#include <array>
#include <cstddef>

namespace cport {

namespace {

using namespace std::string_view_literals;

// The rates' texts as a list of their own, for the setup dialog's list of rates.
constexpr auto kBaudRateTexts = [] {
    // The size comes from kBaudRates, so a rate added there appears here at the same index without
    // another edit.
    std::array<std::string_view, std::size(kBaudRates)> texts{};
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = kBaudRates[i].Text;
    return texts;
}();
constexpr std::array kStopBitsTexts = {"1"sv, "1.5"sv, "2"sv};
constexpr std::array kDataBitsTexts = {"5"sv, "6"sv, "7"sv, "8"sv};
constexpr std::array kParityTexts = {"None"sv, "Odd"sv, "Even"sv, "Mark"sv, "Space"sv};
constexpr std::array kFlowControlTexts = {"Hardware"sv, "Software"sv, "None"sv, "Custom"sv};

// Folds only A to Z, so the result does not depend on the locale. The size check also keeps b[i]
// within range.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The index of the first match becomes the enumerator, so E has to count up from 0 in table order.
// With kParityTexts, "even" matches at index 2 and gives the enumerator with value 2. Nothing is
// trimmed: " 8" matches no data bits entry and gives Fallback.
template <class E, std::size_t N>
E FromText(const std::array<std::string_view, N>& Table, std::string_view Text, E Fallback) {
    for (std::size_t i = 0; i < N; ++i) {
        if (SameText(Table[i], Text))
            return static_cast<E>(i);
    }
    return Fallback;
}

// One test covers both ends of the range, since a negative value becomes a huge index when cast to
// size_t. A value of 3 with the three stop bits texts gives an empty view.
template <class E, std::size_t N>
std::string_view ToText(const std::array<std::string_view, N>& Table, E Value) {
    auto i = static_cast<std::size_t>(Value);
    return i < N ? Table[i] : std::string_view{};
}

} // namespace

// This span, like those below, views a constant array that lives as long as the program, so
// callers may keep it.
std::span<const std::string_view> BaudRateTexts() {
    return kBaudRateTexts;
}
std::span<const std::string_view> StopBitsTexts() {
    return kStopBitsTexts;
}
std::span<const std::string_view> DataBitsTexts() {
    return kDataBitsTexts;
}
std::span<const std::string_view> ParityTexts() {
    return kParityTexts;
}
std::span<const std::string_view> FlowControlTexts() {
    return kFlowControlTexts;
}

std::string_view BaudRateToStr(TBaudRate Value) {
    return ToText(kBaudRateTexts, Value);
}
std::string_view StopBitsToStr(TStopBits Value) {
    return ToText(kStopBitsTexts, Value);
}
std::string_view DataBitsToStr(TDataBits Value) {
    return ToText(kDataBitsTexts, Value);
}
std::string_view ParityToStr(TParityBits Value) {
    return ToText(kParityTexts, Value);
}
std::string_view FlowControlToStr(TFlowControl Value) {
    return ToText(kFlowControlTexts, Value);
}

TBaudRate StrToBaudRate(std::string_view Text) {
    return FromText(kBaudRateTexts, Text, TBaudRate::br9600);
}
TStopBits StrToStopBits(std::string_view Text) {
    return FromText(kStopBitsTexts, Text, TStopBits::sbOneStopBit);
}
TDataBits StrToDataBits(std::string_view Text) {
    return FromText(kDataBitsTexts, Text, TDataBits::dbEight);
}
TParityBits StrToParity(std::string_view Text) {
    return FromText(kParityTexts, Text, TParityBits::prNone);
}
// The fallback is the one that leaves a port as it is: TComFlowControl::SetFlowControl ignores
// fcCustom, so an unknown text keeps the present flags, whereas the other conversions put a
// definite default in place.
TFlowControl StrToFlowControl(std::string_view Text) {
    return FromText(kFlowControlTexts, Text, TFlowControl::fcCustom);
}

} // namespace cport
