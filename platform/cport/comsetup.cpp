/*
 * Supplies the port setup dialog with its data and carries its choice back to the port. Port names
 * come from the registry, current settings are turned into list texts, and chosen texts are parsed
 * and set on the port inside one update group.
 */
#include "platform/cport/comsetup.h"

#include <algorithm>

#include "platform/cport/comerror.h"
#include "platform/cport/comstr.h"
#include "platform/os/ascii.h"
#include "platform/os/registry.h"

namespace cport {

namespace {

// Returns the first match, so of two items differing only in case the earlier one wins; an empty
// list gives -1.
template <class T> int Find(std::span<const T> Items, std::string_view Text) {
    for (std::size_t i = 0; i < Items.size(); ++i)
        if (os::EqualNoCase(Items[i], Text))
            return static_cast<int>(i);
    return -1;
}

} // namespace

std::vector<std::string> PresentPortNames() {
    os::reg::Key key;
    os::WinError error =
        os::reg::Key::Open(os::reg::Root::LocalMachine, "HARDWARE\\DEVICEMAP\\SERIALCOMM",
                           os::reg::Access::Read, false, key);
    std::vector<std::pair<std::string, os::reg::Value>> values;
    if (error == os::kErrorSuccess)
        error = key.EnumValues(values);
    // One test covers both steps, since the values are enumerated only after the key was opened.
    if (error != os::kErrorSuccess)
        throw EComPort(TComErrorCode::RegistryError, error);

    std::vector<std::string> names;
    for (const auto& [name, value] : values) {
        // A port entry is always text; anything else is no port name.
        if (value.Type != os::reg::kRegSz && value.Type != os::reg::kRegExpandSz)
            continue;
        // The text ends at the first zero byte, so stored data "COM3" plus its terminator gives
        // "COM3"; without a zero all the data is taken.
        names.emplace_back(value.Data.begin(), std::find(value.Data.begin(), value.Data.end(), 0));
    }
    std::stable_sort(names.begin(), names.end(), [](const std::string& A, const std::string& B) {
        return os::LessNoCase(A, B);
    });
    return names;
}

int FindNoCase(std::span<const std::string> Items, std::string_view Text) {
    return Find(Items, Text);
}

int FindNoCase(std::span<const std::string_view> Items, std::string_view Text) {
    return Find(Items, Text);
}

TComSetupValues SetupValuesOf(const TComPort& Port) {
    return {Port.Port(),
            AnsiString(BaudRateToStr(Port.BaudRate())),
            AnsiString(DataBitsToStr(Port.DataBits())),
            AnsiString(StopBitsToStr(Port.StopBits())),
            AnsiString(ParityToStr(Port.Parity().Bits)),
            AnsiString(FlowControlToStr(Port.FlowControl().FlowControl()))};
}

void ApplySetupValues(TComPort& Port, const TComSetupValues& Values) {
    TUpdateGroup group(Port);
    // Takes effect at once even inside the group, so an open port reopens with its old settings
    // and receives the others at End.
    Port.SetPort(Values.Port);
    Port.SetBaudRate(StrToBaudRate(Values.BaudRate));
    Port.SetDataBits(StrToDataBits(Values.DataBits));
    Port.SetStopBits(StrToStopBits(Values.StopBits));
    // Starts from the current parity so that its check and replacement settings survive.
    TComParity parity = Port.Parity();
    parity.Bits = StrToParity(Values.Parity);
    Port.SetParity(parity);
    TComFlowControl flow = Port.FlowControl();
    flow.SetFlowControl(StrToFlowControl(Values.FlowControl));
    Port.SetFlowControl(flow);
    // Ended explicitly so that a refusal reaches the caller; the group's destructor would swallow
    // it.
    group.End();
}

} // namespace cport
