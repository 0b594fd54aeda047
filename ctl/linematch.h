// Matching a console's lines against a POSIX extended regular expression (cycle --expect).
// The expression engine is the system's: regcomp on POSIX, std::regex in its extended
// grammar on Windows, whose C library has none.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ctl {

// Tries the lines of a console against a pattern. A line ends at CR or LF; the line so far
// is tried after every piece too, so a prompt with no line end matches as it shows. A NUL
// byte is skipped, and a line longer than kLongestLine bytes is tried in pieces of that size.
class LineMatcher {
public:
    // Throws std::invalid_argument, saying why, for a pattern that is no extended regular
    // expression.
    explicit LineMatcher(const std::string& Pattern);
    ~LineMatcher();
    LineMatcher(const LineMatcher&) = delete;
    LineMatcher& operator=(const LineMatcher&) = delete;

    // True once a line matched; Matched() is that line.
    bool Feed(std::string_view Bytes);
    const std::string& Matched() const noexcept { return matched_; }

    // The matcher's cost stays bounded whatever the board prints.
    static constexpr std::size_t kLongestLine = 4096;

private:
    bool Try();
    bool Search(const std::string& Line) const; // the backend's
    struct Compiled;                            // the backend's
    std::unique_ptr<Compiled> regex_;
    std::string line_, matched_;
};

// Why Pattern is no extended regular expression; empty when it is one.
std::string CheckPattern(const std::string& Pattern);

} // namespace ctl
