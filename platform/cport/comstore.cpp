// The derived flow-control value, and the port's basic settings stored under a registry key.
// Each stored value is its own hive write, so a store that fails part way keeps the values it
// wrote before the failure.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cport/comport.h"
#include "platform/cport/comstr.h"
#include "platform/os/ascii.h"
#include "platform/os/registry.h"

namespace cport {

TFlowControl TComFlowControl::FlowControl() const {
    bool xonXoff = XonXoffOut && XonXoffIn;
    bool noXonXoff = !XonXoffOut && !XonXoffIn;
    if (ControlRTS == TRTSFlowControl::rtsHandshake && OutCTSFlow && noXonXoff)
        return TFlowControl::fcHardware;
    if (ControlRTS == TRTSFlowControl::rtsDisable && !OutCTSFlow && xonXoff)
        return TFlowControl::fcSoftware;
    if (ControlRTS == TRTSFlowControl::rtsDisable && !OutCTSFlow && noXonXoff)
        return TFlowControl::fcNone;
    return TFlowControl::fcCustom;
}

void TComFlowControl::SetFlowControl(TFlowControl Value) {
    if (Value == TFlowControl::fcCustom)
        return;
    ControlRTS = TRTSFlowControl::rtsDisable;
    OutCTSFlow = false;
    XonXoffOut = false;
    XonXoffIn = false;
    if (Value == TFlowControl::fcHardware) {
        ControlRTS = TRTSFlowControl::rtsHandshake;
        OutCTSFlow = true;
    } else if (Value == TFlowControl::fcSoftware) {
        XonXoffOut = true;
        XonXoffIn = true;
    }
}

namespace {

// Failures while reading stored values; turned into the load's own error.
struct LoadError {};

// "HKEY_LOCAL_MACHINE\Software\Quarn" read as root and path; the component name is appended
// to the path (an empty name adds nothing, the trailing backslash being dropped on open).
void SplitKey(std::string_view KeyText, const std::string& Name, os::reg::Root& R,
              std::string& Path) {
    std::size_t sep = KeyText.find('\\');
    const std::string root = os::AsciiUppered(KeyText.substr(0, sep));
    R = root == "HKEY_LOCAL_MACHINE" ? os::reg::Root::LocalMachine : os::reg::Root::CurrentUser;
    Path = sep == std::string_view::npos ? std::string() : std::string(KeyText.substr(sep + 1));
    Path += '\\';
    Path += Name;
}

// A stored text: missing reads as empty, a type other than text is a failure, and the text
// ends at its first zero byte. Variables in REG_EXPAND_SZ stay as they are.
std::string ReadText(const os::reg::Key& K, std::string_view Name) {
    if (!K.IsOpen())
        return {};
    os::reg::Value v;
    os::WinError e = K.QueryValue(Name, v);
    if (e == os::kErrorFileNotFound)
        return {};
    if (e != os::kErrorSuccess)
        throw LoadError{};
    if (v.Type != os::reg::kRegSz && v.Type != os::reg::kRegExpandSz)
        throw LoadError{};
    std::string text(v.Data.begin(), v.Data.end());
    return text.substr(0, text.find('\0'));
}

std::int32_t ReadInt(const os::reg::Key& K, std::string_view Name) {
    os::reg::Value v;
    if (!K.IsOpen() || K.QueryValue(Name, v) != os::kErrorSuccess)
        throw LoadError{};
    if (v.Type != os::reg::kRegDword || v.Data.size() != 4)
        throw LoadError{};
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i)
        n = (n << 8) | v.Data[static_cast<std::size_t>(i)];
    return static_cast<std::int32_t>(n);
}

} // namespace

void TComPort::StoreSettings(TStoreType StoreType, const AnsiString& RegistryKey) {
    if (StoreType != TStoreType::stRegistry)
        throw EComPort(TComErrorCode::StoreFailed);
    os::reg::Root root;
    std::string path;
    SplitKey(RegistryKey, Name(), root, path);
    os::reg::Key key;
    if (os::reg::Key::Open(root, path, os::reg::Access::All, true, key) != os::kErrorSuccess)
        throw EComPort(TComErrorCode::StoreFailed);

    auto put = [&](std::string_view ValueName, const os::reg::Value& V) {
        if (key.SetValue(ValueName, V) != os::kErrorSuccess)
            throw EComPort(TComErrorCode::StoreFailed);
    };
    put("Port", os::reg::StringValue(Port()));
    put("BaudRate", os::reg::StringValue(BaudRateToStr(BaudRate())));
    if (BaudRate() == TBaudRate::brCustom)
        put("CustomBaudRate", os::reg::DwordValue(static_cast<std::uint32_t>(CustomBaudRate())));
    put("StopBits", os::reg::StringValue(StopBitsToStr(StopBits())));
    put("DataBits", os::reg::StringValue(DataBitsToStr(DataBits())));
    put("Parity", os::reg::StringValue(ParityToStr(Parity().Bits)));
    put("FlowControl", os::reg::StringValue(FlowControlToStr(FlowControl().FlowControl())));
}

namespace {

// Reads the stored values into Port as one group, with the load's rules; K may be unopened
// (every value then reads as empty). The group always ends, so an open port gets what was
// applied so far. Raises "Failed to load settings"; anything else (a handler of the reopen
// throwing, out of memory) passes on as it is, the group ended on its way out.
void LoadFromKey(TComPort& Port, const os::reg::Key& K) {
    bool failed = false;
    TUpdateGroup group(Port);
    try {
        Port.SetPort(ReadText(K, "Port"));
        Port.SetBaudRate(StrToBaudRate(ReadText(K, "BaudRate")));
        if (Port.BaudRate() == TBaudRate::brCustom)
            Port.SetCustomBaudRate(ReadInt(K, "CustomBaudRate"));
        Port.SetStopBits(StrToStopBits(ReadText(K, "StopBits")));
        Port.SetDataBits(StrToDataBits(ReadText(K, "DataBits")));
        TComParity parity = Port.Parity();
        parity.Bits = StrToParity(ReadText(K, "Parity"));
        Port.SetParity(parity);
        TComFlowControl flow = Port.FlowControl();
        flow.SetFlowControl(StrToFlowControl(ReadText(K, "FlowControl")));
        Port.SetFlowControl(flow);
    } catch (const LoadError&) {
        failed = true;
    } catch (const EComPort&) {
        failed = true;
    }
    try {
        group.End();
    } catch (const EComPort&) {
        failed = true;
    }
    if (failed)
        throw EComPort(TComErrorCode::LoadFailed);
}

} // namespace

void TComPort::LoadSettings(TStoreType StoreType, const AnsiString& RegistryKey) {
    if (StoreType != TStoreType::stRegistry)
        throw EComPort(TComErrorCode::LoadFailed);
    os::reg::Root root;
    std::string path;
    SplitKey(RegistryKey, Name(), root, path);
    os::reg::Key key;
    // A key that cannot be opened reads as empty; a hive that cannot be parsed is not
    // "nothing stored", and loading defaults over the port's settings would hide it.
    if (os::reg::Key::Open(root, path, os::reg::Access::All, true, key) == os::kErrorBadDb)
        throw EComPort(TComErrorCode::LoadFailed);
    LoadFromKey(*this, key);
}

bool TComPort::LoadStoredSettings(const AnsiString& RegistryKey) {
    os::reg::Root root;
    std::string path;
    SplitKey(RegistryKey, Name(), root, path);
    os::reg::Key key;
    const os::WinError e = os::reg::Key::Open(root, path, os::reg::Access::Read, false, key);
    if (e == os::kErrorFileNotFound)
        return false;
    if (e != os::kErrorSuccess)
        throw EComPort(TComErrorCode::LoadFailed);
    os::reg::Value port;
    const os::WinError q = key.QueryValue("Port", port);
    if (q == os::kErrorFileNotFound)
        return false;
    if (q != os::kErrorSuccess)
        throw EComPort(TComErrorCode::LoadFailed);
    LoadFromKey(*this, key);
    return true;
}

} // namespace cport
