// The ANSI code page on Windows: the system's (GetACP), converted by the system.
#include "platform/os/windows_win32.h"

#include <optional>

#include "platform/os/locale/codepage.h"

namespace os {

namespace {

// Converts between the system's ANSI code page and UTF-16, whole texts in one go and arriving
// bytes piece by piece. Between calls the decoder keeps at most one lead byte: Decode puts it in
// front of the next piece and may hold back a new one, and Finish turns one still waiting into
// U+FFFD. AppendWide does the decoding for both ways and adds to Out, leaving what was there.
constexpr char16_t Replacement = 0xFFFD;

void AppendWide(std::string_view Bytes, std::u16string& Out) {
    if (Bytes.empty())
        return;
    const int size = static_cast<int>(Bytes.size());
    const int n = MultiByteToWideChar(CP_ACP, 0, Bytes.data(), size, nullptr, 0);
    if (n <= 0)
        return;
    const std::size_t old = Out.size();
    Out.resize(old + static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_ACP, 0, Bytes.data(), size, reinterpret_cast<wchar_t*>(Out.data() + old),
                        n);
}

} // namespace

bool AnsiIsUtf8() {
    return GetACP() == CP_UTF8;
}

// Code pages are single- or double-byte here: a lead byte at the end of one piece waits for
// its trail byte. (The UTF-8 code page is decoded by the log itself.)
struct TAnsiDecoder::TState {
    bool DoubleByte = false;
    std::optional<char> Lead;
};

TAnsiDecoder::TAnsiDecoder() : state_(std::make_unique<TState>()) {
    CPINFO info = {};
    if (GetCPInfo(CP_ACP, &info))
        state_->DoubleByte = info.MaxCharSize >= 2;
}

TAnsiDecoder::~TAnsiDecoder() = default;

bool TAnsiDecoder::Holding() const noexcept {
    return state_->Lead.has_value();
}

void TAnsiDecoder::Decode(std::string_view Bytes, std::u16string& Out) {
    // Bytes may come to point into joined, so joined has to live until AppendWide has run.
    std::string joined;
    if (state_->Lead) {
        joined.assign(1, *state_->Lead);
        joined.append(Bytes);
        state_->Lead.reset();
        Bytes = joined;
    }
    if (state_->DoubleByte) {
        std::size_t i = 0;
        // Walks from the start because a trail byte can have the value of a lead byte, so the last
        // byte alone does not tell. Only a lead byte without its trail carries i past the end: for
        // 0x41 0x81 in code page 932, i becomes 1, then 3 against a size of 2, and 0x81 is held.
        while (i < Bytes.size())
            i += IsDBCSLeadByte(static_cast<BYTE>(Bytes[i])) ? 2 : 1;
        if (i > Bytes.size()) {
            state_->Lead = Bytes.back();
            Bytes.remove_suffix(1);
        }
    }
    AppendWide(Bytes, Out);
}

void TAnsiDecoder::Finish(std::u16string& Out) {
    if (!state_->Lead)
        return;
    state_->Lead.reset();
    Out += Replacement;
}

std::u16string AnsiToUtf16(std::string_view Text) {
    std::u16string out;
    AppendWide(Text, out);
    return out;
}

std::string Utf16ToAnsi(std::u16string_view Text) {
    if (Text.empty())
        return {};
    const auto* const wide = reinterpret_cast<const wchar_t*>(Text.data());
    const int size = static_cast<int>(Text.size());
    const int n = WideCharToMultiByte(CP_ACP, 0, wide, size, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide, size, out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace os
