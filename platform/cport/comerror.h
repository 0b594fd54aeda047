// EComPort, the error class of every port failure, and the pack's error texts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vcl/sysutils.h"

namespace cport {

enum class TComErrorCode {
    OpenFailed,        // "Unable to open com port"
    SetupCommFailed,   // "SetupComm function failed"
    SetStateFailed,    // "SetCommState function failed"
    SetTimeoutsFailed, // "SetCommTimeouts failed"
    ModemStatusFailed, // "GetCommModemStatus function failed"
    PurgeFailed,       // "PurgeComm function failed"
    WriteFailed,       // "WriteFile function failed"
    ReadFailed,        // "ReadFile function failed"
    ClearErrorFailed,  // "ClearCommError function failed"
    RegistryError,     // "Registry error"
    StoreFailed,       // "Failed to store settings"
    LoadFailed,        // "Failed to load settings"
};

// The built-in English text of Code.
const char* ComErrorDefaultText(TComErrorCode Code) noexcept;
// The text shown for Code: the translation from the "default" catalogue looked up by
// InitComErrorTexts, else the built-in text.
const std::string& ComErrorText(TComErrorCode Code);
// Looks up every error text once through the message catalogue (at start-up).
void InitComErrorTexts();

class EComPort : public vcl::Exception {
public:
    // A refusal by the operating system: the text followed by " (win error code: N)".
    EComPort(TComErrorCode Code, std::uint32_t WinCode);
    // A failure of the pack itself: the text alone.
    explicit EComPort(TComErrorCode Code);

    TComErrorCode Code() const noexcept { return code_; }
    // The operating system's number, or -1 when the message has none.
    long long WinCode() const noexcept { return winCode_; }

    // The one place a message is built.
    static std::string BuildMessage(const std::string& Text, long long WinCode);

private:
    TComErrorCode code_;
    long long winCode_;
};

} // namespace cport
