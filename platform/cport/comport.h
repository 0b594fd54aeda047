// TComPort, the serial port object: settings, open/close, write/read, events delivered on the
// main thread through the call queue, grouped reconfiguration, stored settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/cport/comerror.h"
#include "platform/cport/eventthread.h"
#include "platform/vcl/classes.h"
#include "platform/vcl/sysutils.h"

namespace os {
class SerialDevice;
}

namespace cport {

using vcl::AnsiString;
using vcl::TObject;

enum class TBaudRate {
    brCustom,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};
// Every rate with its value in baud (0 for brCustom, which stands for CustomBaudRate) and the
// text that stores and lists it, in enumeration order: a rate's entry is at its index.
struct TBaudRateEntry {
    TBaudRate Rate;
    std::uint32_t Baud;
    std::string_view Text;
};
inline constexpr TBaudRateEntry kBaudRates[] = {
    {TBaudRate::brCustom, 0, "Custom"},      {TBaudRate::br110, 110, "110"},
    {TBaudRate::br300, 300, "300"},          {TBaudRate::br600, 600, "600"},
    {TBaudRate::br1200, 1200, "1200"},       {TBaudRate::br2400, 2400, "2400"},
    {TBaudRate::br4800, 4800, "4800"},       {TBaudRate::br9600, 9600, "9600"},
    {TBaudRate::br14400, 14400, "14400"},    {TBaudRate::br19200, 19200, "19200"},
    {TBaudRate::br38400, 38400, "38400"},    {TBaudRate::br56000, 56000, "56000"},
    {TBaudRate::br57600, 57600, "57600"},    {TBaudRate::br115200, 115200, "115200"},
    {TBaudRate::br128000, 128000, "128000"}, {TBaudRate::br256000, 256000, "256000"}};
static_assert(std::size(kBaudRates) == static_cast<std::size_t>(TBaudRate::br256000) + 1);
static_assert([] {
    for (std::size_t i = 0; i < std::size(kBaudRates); ++i)
        if (static_cast<std::size_t>(kBaudRates[i].Rate) != i)
            return false;
    return true;
}());

enum class TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum class TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum class TParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum class TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
enum class TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
enum class TFlowControl { fcHardware, fcSoftware, fcNone, fcCustom };
enum class TStoreType { stRegistry, stIniFile };

// Baud rate in baud of a rate other than brCustom.
std::uint32_t BaudRateToInt(TBaudRate Rate);

struct TComParity {
    TParityBits Bits = TParityBits::prNone;
    bool Check = false;
    bool Replace = false;
    char ReplaceChar = 0;
    bool operator==(const TComParity&) const = default;
};

struct TComFlowControl {
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    TDTRFlowControl ControlDTR = TDTRFlowControl::dtrDisable;
    TRTSFlowControl ControlRTS = TRTSFlowControl::rtsDisable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    bool DSRSensitivity = false;
    bool TxContinueOnXoff = false;
    char XonChar = 17;
    char XoffChar = 19;

    // The derived value: Hardware, Software, None or Custom by the individual settings.
    TFlowControl FlowControl() const;
    // Applies a derived value: Custom changes nothing; the others reset RTS, CTS and
    // XON/XOFF first. DTR, DSR and continue-on-XOFF are never touched.
    void SetFlowControl(TFlowControl Value);
    bool operator==(const TComFlowControl&) const = default;
};

struct TComBuffer {
    int InputSize = 1024;
    int OutputSize = 1024;
    bool operator==(const TComBuffer&) const = default;
};

struct TComTimeouts {
    int ReadInterval = -1;
    int ReadTotalMultiplier = 0;
    int ReadTotalConstant = 0;
    int WriteTotalMultiplier = 100; // ms per byte
    int WriteTotalConstant = 1000;  // ms
    bool operator==(const TComTimeouts&) const = default;
};

using TRxCharEvent = std::function<void(TObject* Sender, int Count)>;

class TComPort : public vcl::TComponent {
public:
    explicit TComPort(vcl::TComponent* Owner);
    // Closes an open port; received-data events still pending are dropped.
    ~TComPort() override;

    // Settings. A change while open reaches the device at once (or at EndUpdate inside a
    // group); a refused change raises "SetCommState function failed". A Port change while
    // open closes and reopens the port at once, under the new name.
    TBaudRate BaudRate() const { return baudRate_; }
    void SetBaudRate(TBaudRate Value);
    int CustomBaudRate() const { return customBaudRate_; }
    void SetCustomBaudRate(int Value);
    TStopBits StopBits() const { return stopBits_; }
    void SetStopBits(TStopBits Value);
    TDataBits DataBits() const { return dataBits_; }
    void SetDataBits(TDataBits Value);
    const AnsiString& Port() const { return port_; }
    void SetPort(const AnsiString& Value);
    const TComParity& Parity() const { return parity_; }
    void SetParity(const TComParity& Value);
    const TComFlowControl& FlowControl() const { return flowControl_; }
    void SetFlowControl(const TComFlowControl& Value);
    const TComBuffer& Buffer() const { return buffer_; }
    void SetBuffer(const TComBuffer& Value);
    const TComTimeouts& Timeouts() const { return timeouts_; }
    void SetTimeouts(const TComTimeouts& Value);
    // Line events are watched as a whole or not at all. On (the default), while the port
    // is open a thread waits on the device for every line event and delivers those the
    // device reports (see os::SerialDevice::WaitEvent): received data as OnRxChar; a line
    // error is cleared; a device that has gone ends delivery through OnEventError; a
    // modem-line change is read and has no handler. Off, nothing watches the line and input
    // waits for ReadStr. A change while open takes effect at once.
    bool Events() const { return events_; }
    void SetEvents(bool Value);
    bool DiscardNull() const { return discardNull_; }
    char EventChar() const { return eventChar_; }

    // True exactly between a successful Open and the next Close.
    bool Connected() const { return device_ != nullptr; }

    // Nothing when connected. Else: OnBeforeOpen, device open, Connected, buffers, line
    // settings, timeouts (a refusal closes the device again and raises), event thread,
    // OnAfterOpen, modem status read. Raises EComPort.
    void Open();
    // Nothing when not connected. Else: OnBeforeClose, pending transfers aborted, event
    // thread stopped and waited for (queued events can run meanwhile), unread input and
    // unsent output discarded, device closed, OnAfterClose.
    void Close();

    // Writes every byte of Str (0x00 included); returns the count written. Nothing to write
    // returns 0 without touching the device, open or closed. Raises "WriteFile function
    // failed" when refused (kErrorInvalidHandle on a closed port) or when the write total
    // timeout passes before all bytes went out (kErrorTimeout).
    int WriteStr(const AnsiString& Str);
    int Write(const void* Buffer, int Count);
    // Reads at most Count bytes already received, without waiting; Str gets what was read.
    int ReadStr(AnsiString& Str, int Count);
    // Bytes waiting in the input queue, once the device has taken in what the line holds.
    int InputCount();
    // The modem inputs now, as MS_CTS_ON, MS_DSR_ON, MS_RING_ON and MS_RLSD_ON bits (over a
    // network port, as the server last reported them). Raises "GetCommModemStatus function
    // failed", with kErrorInvalidHandle on a closed port.
    std::uint32_t ModemStatus();

    // Grouped reconfiguration: settings changed between BeginUpdate and EndUpdate reach an
    // open device once, at EndUpdate. Groups nest.
    void BeginUpdate();
    void EndUpdate();

    // The setup dialog (defined with the dialog, in the pack's gui/ folder).
    void ShowSetupDialog();
    // Stores the basic settings under RegistryKey ("HKEY_LOCAL_MACHINE\Software\Quarn").
    // Raises "Failed to store settings".
    void StoreSettings(TStoreType StoreType, const AnsiString& RegistryKey);
    // Loads them back as one group. Raises "Failed to load settings".
    void LoadSettings(TStoreType StoreType, const AnsiString& RegistryKey);
    // Loads them as LoadSettings does, with the key opened read-only and never created, so
    // the hive is not written. False, changing nothing, when no Port value is stored there.
    // Raises "Failed to load settings" (also for a hive that cannot be parsed).
    bool LoadStoredSettings(const AnsiString& RegistryKey);
    // Waits until every byte written has left the driver's output queue, at most the write
    // total timeout for what is waiting. Raises "WriteFile function failed" when refused or
    // when the time passes first (kErrorTimeout).
    void DrainOutput();

    vcl::TNotifyEvent OnBeforeOpen;
    vcl::TNotifyEvent OnAfterOpen;
    vcl::TNotifyEvent OnBeforeClose;
    vcl::TNotifyEvent OnAfterClose;
    TRxCharEvent OnRxChar;
    // Called with an error that ended event delivery (the port stays open). The default
    // hands it to the application's error display once.
    std::function<void(std::exception_ptr)> OnEventError;

private:
    void ApplySettings();     // buffers, line settings, timeouts to the open device
    void ApplyLineSettings(); // line settings only, at once or at EndUpdate
    void SettingChanged();
    void StartEventThread();
    void CloseDevice(bool RunPending);
    bool HandleEvents(std::uint32_t Events); // main thread; false ends event delivery
    void ReportEventError(std::exception_ptr Error);

    TBaudRate baudRate_ = TBaudRate::br9600;
    int customBaudRate_ = 9600;
    TStopBits stopBits_ = TStopBits::sbOneStopBit;
    TDataBits dataBits_ = TDataBits::dbEight;
    AnsiString port_ = "COM1";
    TComParity parity_{};
    TComFlowControl flowControl_{};
    TComBuffer buffer_{};
    TComTimeouts timeouts_{};
    bool events_ = true;
    bool discardNull_ = false;
    char eventChar_ = 0;

    std::unique_ptr<os::SerialDevice> device_;
    TEventThread eventThread_{this}; // after device_: goes before the device it waits on
    int updateCount_ = 0;
    bool pendingApply_ = false;
};

// One grouped reconfiguration of Port for the length of a scope. End() ends the group and
// brings an open port up to date, raising as EndUpdate does. Left any other way (any
// exception, out of memory included), the group ends as the scope goes, and a failure of
// applying the settings then is dropped: the error already on its way is the one to see.
class TUpdateGroup {
public:
    explicit TUpdateGroup(TComPort& Port) : port_(Port) { port_.BeginUpdate(); }
    ~TUpdateGroup() {
        if (open_)
            try {
                port_.EndUpdate();
            } catch (...) {
            }
    }
    TUpdateGroup(const TUpdateGroup&) = delete;
    TUpdateGroup& operator=(const TUpdateGroup&) = delete;

    void End() {
        if (!std::exchange(open_, false))
            return;
        port_.EndUpdate();
    }

private:
    TComPort& port_;
    bool open_ = true;
};

} // namespace cport
