// The ANSI code page on Linux: the locale's character set (nl_langinfo(CODESET)), converted
// with iconv.
#include <iconv.h>
#include <langinfo.h>

#include <bit>
#include <cerrno>
#include <string>

#include "platform/os/ascii.h"
#include "platform/os/locale/codepage.h"

namespace os {

namespace {

constexpr char16_t Replacement = 0xFFFD;
const auto NoConversion = reinterpret_cast<iconv_t>(-1);
constexpr auto Failed = static_cast<std::size_t>(-1);

// UTF-16 in this machine's byte order, without a byte order mark.
const char* NativeUtf16() {
    return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
}

bool IsUtf8(std::string_view Codeset) {
    std::string name;
    for (const char c : Codeset)
        if (c != '-' && c != '_')
            name += AsciiUpper(c);
    return name == "UTF8";
}

// An iconv descriptor, closed with its owner. Without a conversion (a codeset iconv does not
// know), bytes are taken as Latin-1 and characters beyond it written as '?': every byte still
// shows as one character.
class TConversion {
public:
    TConversion(const char* To, const char* From) : cd_(::iconv_open(To, From)) {}
    ~TConversion() {
        if (cd_ != NoConversion)
            ::iconv_close(cd_);
    }
    TConversion(const TConversion&) = delete;
    TConversion& operator=(const TConversion&) = delete;
    bool Valid() const noexcept { return cd_ != NoConversion; }
    std::size_t Convert(char** In, std::size_t* InLeft, char** Out, std::size_t* OutLeft) {
        return ::iconv(cd_, In, InLeft, Out, OutLeft);
    }
    void Reset() { ::iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t cd_;
};

// The locale's codeset. The 7-bit C locale names no form for a byte above 0x7F: it is taken
// as UTF-8, of which its ASCII is the first part, as desktops and terminals take it.
const char* Codeset() {
    const char* const codeset = ::nl_langinfo(CODESET);
    const std::string_view name(codeset);
    return name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII" ? "UTF-8" : codeset;
}

} // namespace

bool AnsiIsUtf8() {
    return IsUtf8(Codeset());
}

struct TAnsiDecoder::TState {
    TConversion Conversion{NativeUtf16(), Codeset()};
    std::string Held; // the start of a character whose other bytes are to come
};

TAnsiDecoder::TAnsiDecoder() : state_(std::make_unique<TState>()) {}

TAnsiDecoder::~TAnsiDecoder() = default;

bool TAnsiDecoder::Holding() const noexcept {
    return !state_->Held.empty();
}

void TAnsiDecoder::Decode(std::string_view Bytes, std::u16string& Out) {
    if (!state_->Conversion.Valid()) {
        for (const char b : Bytes)
            Out += char16_t(static_cast<unsigned char>(b));
        return;
    }
    std::string joined;
    if (!state_->Held.empty()) {
        joined = std::move(state_->Held);
        state_->Held.clear();
        joined.append(Bytes);
        Bytes = joined;
    }
    char* in = const_cast<char*>(Bytes.data());
    std::size_t inLeft = Bytes.size();
    while (inLeft > 0) {
        // No character set iconv knows makes more than two code units of one byte.
        const std::size_t room = 2 * inLeft + 2;
        const std::size_t old = Out.size();
        Out.resize(old + room);
        char* out = reinterpret_cast<char*>(Out.data() + old);
        std::size_t outLeft = room * sizeof(char16_t);
        const std::size_t rc = state_->Conversion.Convert(&in, &inLeft, &out, &outLeft);
        const int error = errno;
        Out.resize(Out.size() - outLeft / sizeof(char16_t));
        if (rc != Failed || error == E2BIG)
            continue;
        if (error == EINVAL) {
            // Cut off at the end: the rest comes with the next bytes.
            state_->Held.assign(in, inLeft);
            return;
        }
        // A byte that cannot start or continue a character.
        Out += Replacement;
        ++in;
        --inLeft;
    }
}

void TAnsiDecoder::Finish(std::u16string& Out) {
    if (state_->Held.empty())
        return;
    state_->Held.clear();
    state_->Conversion.Reset();
    Out += Replacement;
}

std::u16string AnsiToUtf16(std::string_view Text) {
    std::u16string out;
    TAnsiDecoder decoder;
    decoder.Decode(Text, out);
    decoder.Finish(out);
    return out;
}

std::string Utf16ToAnsi(std::u16string_view Text) {
    std::string out;
    TConversion conversion(Codeset(), NativeUtf16());
    if (!conversion.Valid()) {
        for (const char16_t c : Text)
            out += c < 0x100 ? char(c) : '?';
        return out;
    }
    char* in = const_cast<char*>(reinterpret_cast<const char*>(Text.data()));
    std::size_t inLeft = Text.size() * sizeof(char16_t);
    std::string buffer(256, '\0');
    while (inLeft > 0) {
        char* to = buffer.data();
        std::size_t toLeft = buffer.size();
        const std::size_t rc = conversion.Convert(&in, &inLeft, &to, &toLeft);
        const int error = errno;
        out.append(buffer.data(), buffer.size() - toLeft);
        if (rc != Failed || error == E2BIG)
            continue;
        // A character the code page has no form for, or half a surrogate pair.
        out += '?';
        const auto* const unit = reinterpret_cast<const char16_t*>(in);
        const std::size_t skip = inLeft >= 2 * sizeof(char16_t) && unit[0] >= 0xD800 &&
                                         unit[0] < 0xDC00 && unit[1] >= 0xDC00 && unit[1] < 0xE000
                                     ? 2
                                     : 1;
        in += skip * sizeof(char16_t);
        inLeft -= skip * sizeof(char16_t);
    }
    // Ends any shift state of a stateful code page.
    char* to = buffer.data();
    std::size_t toLeft = buffer.size();
    conversion.Convert(nullptr, nullptr, &to, &toLeft);
    out.append(buffer.data(), buffer.size() - toLeft);
    return out;
}

} // namespace os
