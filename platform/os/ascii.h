// Letter case as Windows treats key, value and port names, and as the pack compares its
// setting texts: only A-Z and a-z fold; every other byte (UTF-8, a code page's letters)
// stands for itself, whatever the locale.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace os {

constexpr char AsciiLower(char C) {
    return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

constexpr char AsciiUpper(char C) {
    return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C;
}

inline std::string AsciiLowered(std::string_view S) {
    std::string out(S);
    std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
    return out;
}

inline std::string AsciiUppered(std::string_view S) {
    std::string out(S);
    std::transform(out.begin(), out.end(), out.begin(), AsciiUpper);
    return out;
}

constexpr bool EqualNoCase(std::string_view A, std::string_view B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return AsciiLower(X) == AsciiLower(Y);
           });
}

constexpr bool StartsWithNoCase(std::string_view S, std::string_view Prefix) {
    return S.size() >= Prefix.size() && EqualNoCase(S.substr(0, Prefix.size()), Prefix);
}

// Byte order after folding, bytes unsigned: "COM10" before "com2", 'z' before 0xE4.
constexpr bool LessNoCase(std::string_view A, std::string_view B) {
    return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(), [](char X, char Y) {
        return static_cast<unsigned char>(AsciiLower(X)) <
               static_cast<unsigned char>(AsciiLower(Y));
    });
}

} // namespace os
