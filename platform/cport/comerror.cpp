/*
 * Keeps one text for each port error code and builds exception messages from it. A fixed built-in
 * table seeds a second, changeable one, which the start-up lookup overwrites with translations.
 * Exceptions copy their text from the changeable table when constructed, so an error raised before
 * the lookup carries the built-in wording.
 */
#include "platform/cport/comerror.h"

#include <array>
#include <string_view>

#include "platform/os/locale/catalog.h"

namespace cport {

namespace {

// Indexed by enumerator value, so the order must follow TComErrorCode: WriteFailed is 6 and picks
// "WriteFile function failed".
constexpr std::array<const char*, 12> kDefaultTexts = {
    "Unable to open com port",
    "SetupComm function failed",
    "SetCommState function failed",
    "SetCommTimeouts failed",
    "GetCommModemStatus function failed",
    "PurgeComm function failed",
    "WriteFile function failed",
    "ReadFile function failed",
    "ClearCommError function failed",
    "Registry error",
    "Failed to store settings",
    "Failed to load settings",
};

std::array<std::string, kDefaultTexts.size()>& Texts() {
    // Filled on first use, so an error raised during static initialisation still finds its text.
    static std::array<std::string, kDefaultTexts.size()> texts = [] {
        std::array<std::string, kDefaultTexts.size()> t;
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = kDefaultTexts[i];
        return t;
    }();
    return texts;
}

std::size_t Index(TComErrorCode Code) {
    return static_cast<std::size_t>(Code);
}

} // namespace

const char* ComErrorDefaultText(TComErrorCode Code) noexcept {
    const std::size_t i = Index(Code);
    return i < kDefaultTexts.size() ? kDefaultTexts[i] : "";
}

const std::string& ComErrorText(TComErrorCode Code) {
    static const std::string empty;
    const std::size_t i = Index(Code);
    return i < Texts().size() ? Texts()[i] : empty;
}

void InitComErrorTexts() {
    auto& texts = Texts();
    // Looks up by the built-in text, not the current one, so a repeated call still uses the right
    // keys.
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = os::Translate("default", kDefaultTexts[i]);
}

// WinCode is wider than the system's 32-bit number, which leaves -1 free to mean "none"; 0 still
// gets a suffix.
std::string EComPort::BuildMessage(const std::string& Text, long long WinCode) {
    if (WinCode < 0)
        return Text;
    // Appended, never formatted: a translated text must not act as a format string.
    std::string message = Text;
    message.append(" (win error code: ").append(std::to_string(WinCode)).append(")");
    return message;
}

EComPort::EComPort(TComErrorCode Code, std::uint32_t WinCode)
    : vcl::Exception(BuildMessage(ComErrorText(Code), WinCode)), code_(Code), winCode_(WinCode) {}

EComPort::EComPort(TComErrorCode Code)
    : vcl::Exception(BuildMessage(ComErrorText(Code), -1)), code_(Code), winCode_(-1) {}

} // namespace cport
