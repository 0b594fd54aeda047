// The ANSI code page: the character set the program's 8-bit strings are in. On Linux it is
// the locale's character set (InitLocale sets the locale; UTF-8 when the one named is not
// installed), on Windows the system's code page. Translated texts, the receive log and the
// bytes Send writes all go through it (codepage_posix.cpp, codepage_win32.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace os {

// True when the ANSI code page is UTF-8.
bool AnsiIsUtf8();

// Text in the ANSI code page as UTF-16; a byte that does not decode becomes U+FFFD.
std::u16string AnsiToUtf16(std::string_view Text);
// UTF-16 text in the ANSI code page; a character it has no form for becomes '?'.
std::string Utf16ToAnsi(std::u16string_view Text);

// Decodes bytes in the ANSI code page as they arrive, piece by piece: the start of a
// character cut off at the end of one piece waits for the rest of it in the next.
class TAnsiDecoder {
public:
    // The code page as it is when the decoder is made.
    TAnsiDecoder();
    ~TAnsiDecoder();
    TAnsiDecoder(const TAnsiDecoder&) = delete;
    TAnsiDecoder& operator=(const TAnsiDecoder&) = delete;

    // Appends the UTF-16 of Bytes to Out. A byte that cannot start or continue a character
    // becomes U+FFFD; every other byte, 0x00 and control bytes too, is a character.
    void Decode(std::string_view Bytes, std::u16string& Out);
    // True while the start of a character is held back.
    bool Holding() const noexcept;
    // Ends the input: a held start of a character goes to Out as U+FFFD.
    void Finish(std::u16string& Out);

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

} // namespace os
