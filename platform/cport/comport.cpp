/*
 * Drives one serial device through opening, transfers and closing, and maps the pack's settings
 * onto the device's. Setters store the value first; on an open port they then push it to the
 * device or, inside an update group, leave one pending mark for the outermost EndUpdate, though a
 * port name change acts at once. Opening applies all settings before the event thread starts, and
 * the thread's events come back through HandleEvents. Handlers may close the port themselves, and
 * device_ doubles as the connected state, so it is tested again after several of those calls.
 */
#include "platform/cport/comport.h"

#include <cstddef>
#include <utility>

#include "platform/os/serial/serial.h"
#include "platform/vcl/callqueue.h"

namespace cport {

namespace {

// The pack's line enumerations are the device's, value for value, so a cast maps one onto
// the other; these break the build when either side changes alone.
template <auto Pack, auto Device>
constexpr bool kSame = static_cast<int>(Pack) == static_cast<int>(Device);
static_assert(kSame<TParityBits::prNone, os::Parity::None> &&
              kSame<TParityBits::prOdd, os::Parity::Odd> &&
              kSame<TParityBits::prEven, os::Parity::Even> &&
              kSame<TParityBits::prMark, os::Parity::Mark> &&
              kSame<TParityBits::prSpace, os::Parity::Space>);
static_assert(kSame<TStopBits::sbOneStopBit, os::StopBits::One> &&
              kSame<TStopBits::sbOne5StopBits, os::StopBits::OneHalf> &&
              kSame<TStopBits::sbTwoStopBits, os::StopBits::Two>);
static_assert(kSame<TDTRFlowControl::dtrDisable, os::DtrControl::Disable> &&
              kSame<TDTRFlowControl::dtrEnable, os::DtrControl::Enable> &&
              kSame<TDTRFlowControl::dtrHandshake, os::DtrControl::Handshake>);
static_assert(kSame<TRTSFlowControl::rtsDisable, os::RtsControl::Disable> &&
              kSame<TRTSFlowControl::rtsEnable, os::RtsControl::Enable> &&
              kSame<TRTSFlowControl::rtsHandshake, os::RtsControl::Handshake> &&
              kSame<TRTSFlowControl::rtsToggle, os::RtsControl::Toggle>);
// Data bits: dbFive is 5 bits, and each next one bit more.
static_assert(static_cast<int>(TDataBits::dbEight) == 3);

os::LineSettings MakeLineSettings(std::uint32_t Baud, TDataBits Data, TStopBits Stop,
                                  const TComParity& Parity, const TComFlowControl& Flow,
                                  bool DiscardNull, char EventChar) {
    os::LineSettings s;
    s.BaudRate = Baud;
    // The enumerators count from 0, so dbSeven (2) gives 5 + 2 = 7 bits.
    s.ByteSize = static_cast<std::uint8_t>(5 + static_cast<int>(Data));
    s.Parity = static_cast<os::Parity>(Parity.Bits);
    s.ParityCheck = Parity.Check;
    s.ParityReplace = Parity.Replace;
    s.ErrorChar = Parity.ReplaceChar;
    s.StopBits = static_cast<os::StopBits>(Stop);
    s.Dtr = static_cast<os::DtrControl>(Flow.ControlDTR);
    s.Rts = static_cast<os::RtsControl>(Flow.ControlRTS);
    s.OutxCtsFlow = Flow.OutCTSFlow;
    s.OutxDsrFlow = Flow.OutDSRFlow;
    s.DsrSensitivity = Flow.DSRSensitivity;
    s.TxContinueOnXoff = Flow.TxContinueOnXoff;
    s.OutX = Flow.XonXoffOut;
    s.InX = Flow.XonXoffIn;
    // The cast keeps the byte value where char is signed: 0x91 becomes 145, not -111.
    s.XonChar = static_cast<std::uint8_t>(Flow.XonChar);
    s.XoffChar = static_cast<std::uint8_t>(Flow.XoffChar);
    s.DiscardNull = DiscardNull;
    s.EventChar = EventChar;
    return s;
}

// -1 stands for MAXDWORD, as in COMMTIMEOUTS.
std::uint32_t Ms(int Value) {
    // Conversion to unsigned wraps modulo 2^32, so -1 becomes 4294967295 while 0 and positive
    // values stay as they are.
    return static_cast<std::uint32_t>(Value);
}

} // namespace

std::uint32_t BaudRateToInt(TBaudRate Rate) {
    const auto i = static_cast<std::size_t>(Rate);
    // The index is valid because the header's static_asserts pin each entry to its enumerator:
    // br9600 is 7 and yields 9600. brCustom yields 0, as does a value outside the table, so a
    // caller has to handle the custom rate itself.
    return i < std::size(kBaudRates) ? kBaudRates[i].Baud : 0;
}

TComPort::TComPort(vcl::TComponent* Owner)
    : vcl::TComponent(Owner), OnEventError(&vcl::HandleException) {}

TComPort::~TComPort() {
    // A port already closed has no device, so its close handlers do not run again here.
    if (device_) {
        vcl::Guarded([&] {
            if (OnBeforeClose)
                OnBeforeClose(this);
        });
        // Shutting down: a batch still waiting would call into a window being destroyed.
        CloseDevice(false);
        vcl::Guarded([&] {
            if (OnAfterClose)
                OnAfterClose(this);
        });
    }
}

// --- settings ----------------------------------------------------------------------------

void TComPort::SetBaudRate(TBaudRate Value) {
    if (Value == baudRate_)
        return;
    // Stored before the device sees it: if the device refuses, the property already holds the new
    // value, and setting that value again returns above without another attempt. The other line
    // setters work the same way.
    baudRate_ = Value;
    SettingChanged();
}

void TComPort::SetCustomBaudRate(int Value) {
    if (Value == customBaudRate_)
        return;
    customBaudRate_ = Value;
    // With a fixed rate selected the number is only kept; it reaches the device once brCustom is
    // selected.
    if (baudRate_ == TBaudRate::brCustom)
        SettingChanged();
}

void TComPort::SetStopBits(TStopBits Value) {
    if (Value == stopBits_)
        return;
    stopBits_ = Value;
    SettingChanged();
}

void TComPort::SetDataBits(TDataBits Value) {
    if (Value == dataBits_)
        return;
    dataBits_ = Value;
    SettingChanged();
}

void TComPort::SetParity(const TComParity& Value) {
    if (Value == parity_)
        return;
    parity_ = Value;
    SettingChanged();
}

void TComPort::SetFlowControl(const TComFlowControl& Value) {
    if (Value == flowControl_)
        return;
    flowControl_ = Value;
    SettingChanged();
}

void TComPort::SetPort(const AnsiString& Value) {
    // Case-sensitive on purpose: "Com3" and "COM3" name the same device, yet a change of
    // spelling reopens the port.
    if (Value == port_)
        return;
    // Changed before Close, so handlers run by the close already see the new name. An update group
    // does not defer the reopening, and if the device cannot be opened the port stays closed under
    // the new name.
    port_ = Value;
    if (Connected()) {
        Close();
        Open();
    }
}

void TComPort::SetBuffer(const TComBuffer& Value) {
    if (Value == buffer_)
        return;
    buffer_ = Value;
    if (!Connected())
        return;
    if (updateCount_ > 0) {
        // One flag serves every kind of setting, because EndUpdate sends buffers, line settings
        // and timeouts together.
        pendingApply_ = true;
        return;
    }
    if (auto e = device_->SetupComm(static_cast<std::uint32_t>(buffer_.InputSize),
                                    static_cast<std::uint32_t>(buffer_.OutputSize)))
        throw EComPort(TComErrorCode::SetupCommFailed, e);
}

void TComPort::SetTimeouts(const TComTimeouts& Value) {
    if (Value == timeouts_)
        return;
    timeouts_ = Value;
    if (!Connected())
        return;
    if (updateCount_ > 0) {
        pendingApply_ = true;
        return;
    }
    ApplySettings();
}

void TComPort::SetEvents(bool Value) {
    if (Value == events_)
        return;
    events_ = Value;
    if (!Connected())
        return;
    eventThread_.Stop(true);
    if (events_)
        StartEventThread();
}

void TComPort::SettingChanged() {
    // A closed port needs no mark: Open sends every stored setting anyway.
    if (!Connected())
        return;
    if (updateCount_ > 0) {
        pendingApply_ = true;
        return;
    }
    ApplyLineSettings();
}

void TComPort::BeginUpdate() {
    ++updateCount_;
}

void TComPort::EndUpdate() {
    // An unmatched call returns without taking the count below zero. With two nested groups the
    // inner end goes from 2 to 1 and returns; the outer goes from 1 to 0 and applies.
    if (updateCount_ == 0 || --updateCount_ > 0)
        return;
    // Cleared before applying, so a refusal that raises leaves no stale mark for a later group. If
    // the port was closed inside the group the mark is dropped, as the next Open applies
    // everything.
    const bool apply = std::exchange(pendingApply_, false);
    if (apply && Connected())
        ApplySettings();
}

void TComPort::ApplyLineSettings() {
    // The table holds 0 for brCustom, so that rate has to come from customBaudRate_ instead.
    const std::uint32_t baud = baudRate_ == TBaudRate::brCustom
                                   ? static_cast<std::uint32_t>(customBaudRate_)
                                   : BaudRateToInt(baudRate_);
    const auto s = MakeLineSettings(baud, dataBits_, stopBits_, parity_, flowControl_, discardNull_,
                                    eventChar_);
    if (auto e = device_->SetState(s))
        throw EComPort(TComErrorCode::SetStateFailed, e);
}

// Stops at the first refusal: settings sent before it stay in effect on the device, and the later
// ones are not sent.
void TComPort::ApplySettings() {
    if (auto e = device_->SetupComm(static_cast<std::uint32_t>(buffer_.InputSize),
                                    static_cast<std::uint32_t>(buffer_.OutputSize)))
        throw EComPort(TComErrorCode::SetupCommFailed, e);
    ApplyLineSettings();
    os::Timeouts t;
    // With the defaults (-1, 0, 0) this is the COMMTIMEOUTS combination that makes a read return
    // at once with whatever has been received, which ReadStr relies on not to wait.
    t.ReadInterval = Ms(timeouts_.ReadInterval);
    t.ReadTotalMultiplier = Ms(timeouts_.ReadTotalMultiplier);
    t.ReadTotalConstant = Ms(timeouts_.ReadTotalConstant);
    // The limit grows with the length: by default a 2-byte relay frame may take 2 * 100 + 1000 =
    // 1200 ms.
    t.WriteTotalMultiplier = Ms(timeouts_.WriteTotalMultiplier);
    t.WriteTotalConstant = Ms(timeouts_.WriteTotalConstant);
    if (auto e = device_->SetTimeouts(t))
        throw EComPort(TComErrorCode::SetTimeoutsFailed, e);
}

// --- open and close ----------------------------------------------------------------------

void TComPort::Open() {
    if (Connected())
        return;
    if (OnBeforeOpen)
        OnBeforeOpen(this);
    std::unique_ptr<os::SerialDevice> device;
    // The prefix names the Win32 device namespace, which COM10 and above require; "Com3" becomes
    // \\.\Com3. The device stays in a local until it has opened, so a failure leaves Connected()
    // false.
    if (auto e = os::SerialDevice::Open("\\\\.\\" + port_, device))
        throw EComPort(TComErrorCode::OpenFailed, e);
    device_ = std::move(device);
    try {
        ApplySettings();
    } catch (...) {
        // No event thread runs yet, so nothing is waiting on the device when it is dropped.
        device_.reset();
        throw;
    }
    if (events_)
        StartEventThread();
    if (OnAfterOpen)
        OnAfterOpen(this);
    if (!Connected()) // closed again by the after-open handler
        return;
    std::uint32_t status = 0;
    // The value is not kept; the call only checks that the lines can be read. Unlike a refused
    // setting, a failure here raises with the port still open.
    if (auto e = device_->ModemStatus(status))
        throw EComPort(TComErrorCode::ModemStatusFailed, e);
}

void TComPort::Close() {
    if (!Connected())
        return;
    if (OnBeforeClose)
        OnBeforeClose(this);
    if (!Connected()) // closed by the before-close handler
        return;
    // Aborts transfers only; bytes in the queues stay until the second purge. If this raises, the
    // port remains open and its event thread has not been stopped.
    if (auto e = device_->Purge(os::kPurgeTxAbort | os::kPurgeRxAbort))
        throw EComPort(TComErrorCode::PurgeFailed, e);
    eventThread_.Stop(true);
    // A handler run during the wait may have closed the port, or opened it anew (a port
    // change): then what is open now is closed (see docs/architecture.md, Threads).
    if (!Connected())
        return;
    // Discarded only now: a batch already queued may still read during the wait above.
    if (auto e = device_->Purge(os::kPurgeTxClear | os::kPurgeRxClear))
        throw EComPort(TComErrorCode::PurgeFailed, e);
    // Reset before the handler runs, so OnAfterClose sees Connected() false and could call Open
    // again.
    device_.reset();
    if (OnAfterClose)
        OnAfterClose(this);
}

void TComPort::CloseDevice(bool RunPending) {
    // The thread waits on the device, so it has to end before device_ is reset.
    eventThread_.Stop(RunPending);
    if (!device_) // closed from a batch run meanwhile
        return;
    // Nothing unread may survive into the next open; at shutdown a failure is of no
    // consequence, the device goes anyway.
    device_->Purge(os::kPurgeTxClear | os::kPurgeRxClear);
    device_.reset();
}

// --- event thread ------------------------------------------------------------------------

void TComPort::StartEventThread() {
    // The thread gets a bare reference to the device and callbacks holding this, so it must be
    // stopped before either goes.
    eventThread_.Start(
        *device_, [this](std::uint32_t Events) { return HandleEvents(Events); },
        [this](os::WinError Error) {
            ReportEventError(std::make_exception_ptr(EComPort(TComErrorCode::ReadFailed, Error)));
        });
}

// Events is a bit mask and several bits may arrive together, so each group is tested on its own. A
// false result means that the port was closed or an error was reported.
bool TComPort::HandleEvents(std::uint32_t Events) {
    try {
        std::uint32_t errors = 0, inQueue = 0, outQueue = 0;
        if (Events & os::kEvErr) {
            // Line errors are cleared and not reported.
            if (auto e = device_->ClearError(errors, inQueue, outQueue))
                throw EComPort(TComErrorCode::ClearErrorFailed, e);
        }
        if (Events & os::kEvRxChar) {
            // The event bit tells only that something arrived, not how much. Asking for the count
            // now covers bytes an earlier handler has already read: with 0 left, OnRxChar is not
            // called.
            if (auto e = device_->ClearError(errors, inQueue, outQueue))
                throw EComPort(TComErrorCode::ClearErrorFailed, e);
            if (inQueue > 0 && OnRxChar)
                OnRxChar(this, static_cast<int>(inQueue));
            // The handler may have closed the port, and the modem-status read below would then use
            // a null device_.
            if (!Connected())
                return false;
        }
        // Transmit empty, break, ring: no handlers.
        if (Events & (os::kEvCts | os::kEvDsr | os::kEvRlsd)) {
            std::uint32_t status = 0;
            if (auto e = device_->ModemStatus(status))
                throw EComPort(TComErrorCode::ModemStatusFailed, e);
        }
        // Event character, receive buffer 80 % full: no handlers.
        return true;
    } catch (...) {
        // Exceptions thrown by OnRxChar land here too, so a failing handler ends event delivery
        // just as a device error does.
        ReportEventError(std::current_exception());
        return false;
    }
}

void TComPort::ReportEventError(std::exception_ptr Error) {
    // With OnEventError set to empty, the error is dropped.
    if (OnEventError)
        vcl::Guarded([&] { OnEventError(Error); });
}

// --- transfers ---------------------------------------------------------------------------

int TComPort::Write(const void* Buffer, int Count) {
    // Nothing to write touches no device, so it cannot fail, open or closed.
    if (Count <= 0)
        return 0;
    if (!Connected())
        throw EComPort(TComErrorCode::WriteFailed, os::kErrorInvalidHandle);
    std::size_t written = 0;
    const auto data =
        std::span(static_cast<const std::byte*>(Buffer), static_cast<std::size_t>(Count));
    if (auto e = device_->Write(data, written))
        throw EComPort(TComErrorCode::WriteFailed, e);
    // A relay command that did not go out must not pass unnoticed.
    if (written < data.size())
        throw EComPort(TComErrorCode::WriteFailed, os::kErrorTimeout);
    return static_cast<int>(written);
}

int TComPort::WriteStr(const AnsiString& Str) {
    // Sent by length, not up to a terminator, so the all-off frame, C followed by 0x00, goes out
    // as 2 bytes.
    return Write(Str.data(), static_cast<int>(Str.size()));
}

void TComPort::DrainOutput() {
    if (!Connected())
        throw EComPort(TComErrorCode::WriteFailed, os::kErrorInvalidHandle);
    if (auto e = device_->DrainOutput())
        throw EComPort(TComErrorCode::WriteFailed, e);
}

int TComPort::ReadStr(AnsiString& Str, int Count) {
    // Cleared before the checks, so the caller never keeps old text when the port is closed.
    Str.clear();
    if (!Connected())
        throw EComPort(TComErrorCode::ReadFailed, os::kErrorInvalidHandle);
    if (Count <= 0)
        return 0;
    Str.resize(static_cast<std::size_t>(Count));
    std::size_t read = 0;
    const auto buffer = std::span(reinterpret_cast<std::byte*>(Str.data()), Str.size());
    const auto e = device_->Read(buffer, read);
    // Cut to the bytes received before the error is looked at: with 10 asked for and 4 read, Str
    // holds those 4 even if the call then raises.
    Str.resize(read);
    if (e)
        throw EComPort(TComErrorCode::ReadFailed, e);
    return static_cast<int>(read);
}

int TComPort::InputCount() {
    if (!Connected())
        throw EComPort(TComErrorCode::ClearErrorFailed, os::kErrorInvalidHandle);
    // Has to come before the count, or bytes the line holds but the device has not taken in would
    // be missing from it.
    device_->TakeInPending();
    std::uint32_t errors = 0, inQueue = 0, outQueue = 0;
    if (auto e = device_->ClearError(errors, inQueue, outQueue))
        throw EComPort(TComErrorCode::ClearErrorFailed, e);
    return static_cast<int>(inQueue);
}

std::uint32_t TComPort::ModemStatus() {
    if (!Connected())
        throw EComPort(TComErrorCode::ModemStatusFailed, os::kErrorInvalidHandle);
    std::uint32_t status = 0;
    if (auto e = device_->ModemStatus(status))
        throw EComPort(TComErrorCode::ModemStatusFailed, e);
    return status;
}

} // namespace cport
