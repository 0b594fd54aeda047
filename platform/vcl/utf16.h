// UTF-16 arithmetic in one place: surrogate halves, and code points beyond the first plane
// split into them and joined from them.
#pragma once

namespace vcl::utf16 {

constexpr bool IsHighSurrogate(char32_t Code) noexcept {
    return Code >= 0xD800 && Code < 0xDC00;
}

constexpr bool IsLowSurrogate(char32_t Code) noexcept {
    return Code >= 0xDC00 && Code < 0xE000;
}

// The code point of a surrogate pair.
constexpr char32_t Join(char32_t High, char32_t Low) noexcept {
    return 0x10000 + ((High - 0xD800) << 10) + (Low - 0xDC00);
}

// The halves of Code, a code point from 0x10000 on.
constexpr char16_t HighHalf(char32_t Code) noexcept {
    return char16_t(0xD800 + ((Code - 0x10000) >> 10));
}
constexpr char16_t LowHalf(char32_t Code) noexcept {
    return char16_t(0xDC00 + ((Code - 0x10000) & 0x3FF));
}

static_assert(Join(HighHalf(0x1F600), LowHalf(0x1F600)) == 0x1F600);

} // namespace vcl::utf16
