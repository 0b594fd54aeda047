// Text forms of the port settings, as stored and as listed by the setup dialog.
#pragma once

#include <span>
#include <string_view>

#include "platform/cport/comport.h"

namespace cport {

// The texts of each setting in table (enumeration) order.
std::span<const std::string_view> BaudRateTexts();    // "Custom", "110", ... "256000"
std::span<const std::string_view> StopBitsTexts();    // "1", "1.5", "2"
std::span<const std::string_view> DataBitsTexts();    // "5", "6", "7", "8"
std::span<const std::string_view> ParityTexts();      // "None", "Odd", "Even", "Mark", "Space"
std::span<const std::string_view> FlowControlTexts(); // "Hardware", "Software", "None", "Custom"

std::string_view BaudRateToStr(TBaudRate Value);
std::string_view StopBitsToStr(TStopBits Value);
std::string_view DataBitsToStr(TDataBits Value);
std::string_view ParityToStr(TParityBits Value);
std::string_view FlowControlToStr(TFlowControl Value);

// Case-insensitive (ASCII); an unmatched or empty text gives 9600, 1, 8, None, Custom.
TBaudRate StrToBaudRate(std::string_view Text);
TStopBits StrToStopBits(std::string_view Text);
TDataBits StrToDataBits(std::string_view Text);
TParityBits StrToParity(std::string_view Text);
TFlowControl StrToFlowControl(std::string_view Text);

} // namespace cport
