// Basic types every layer shares: the counted 8-bit string and the error base class.
#pragma once

#include <exception>
#include <string>

namespace vcl {

// Counted 8-bit string in the ANSI code page (on POSIX: the locale's character set).
// Its length is stored, so a 0x00 byte is ordinary data.
using AnsiString = std::string;

// Base of every error the program raises. The message is shown as it stands by the
// application's error display.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace vcl
