// The toolkit-free part of the port setup dialog: what its lists hold, which items match the
// port's settings, and how a choice is applied.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cport/comport.h"

namespace cport {

// The port names Windows lists as present: the data (not the names) of the values under
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, read-only, sorted case-insensitively
// as text (COM10 before COM2). Raises EComPort (RegistryError with the registry's error
// number) when the key cannot be read.
std::vector<std::string> PresentPortNames();

// The index of the item equal to Text ignoring case (ASCII), -1 when there is none.
int FindNoCase(std::span<const std::string> Items, std::string_view Text);
int FindNoCase(std::span<const std::string_view> Items, std::string_view Text);

// One text per list: the port name and the five settings in their text forms.
struct TComSetupValues {
    AnsiString Port, BaudRate, DataBits, StopBits, Parity, FlowControl;
};

// The texts matching Port's current settings; the flow control is the derived value.
TComSetupValues SetupValuesOf(const TComPort& Port);

// Applies Values to Port as one grouped reconfiguration: port name (as spelt, so an open
// port reopens on a change of case), baud rate, data bits, stop bits, parity, flow control.
// The group is ended also when a setting raises; the first error is passed on.
void ApplySetupValues(TComPort& Port, const TComSetupValues& Values);

// Shows the toolkit's setup dialog for Port modally and applies the choice on OK; Cancel or
// closing the dialog changes nothing. Raises EComPort when the port list cannot be read (no
// dialog is shown) and passes on any error of applying a setting. Defined with each
// toolkit's dialog, in gui/.
void EditComPort(TComPort& Port);

} // namespace cport
