// tolvanectl cycle: a board's power off and on again through relays, then (with a console)
// proof that it came back: a line of its console that matches a pattern.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ctl/console.h"
#include "ctl/options.h"
#include "platform/cport/comport.h"

namespace ctl {

// Tries the lines of a console against a POSIX extended regular expression. A line ends at
// CR or LF; the line so far is tried after every piece too, so a prompt with no line end
// matches as it shows.
class LineMatcher {
public:
    // Throws std::regex_error for a pattern that is no extended regular expression.
    explicit LineMatcher(const std::string& Pattern);
    ~LineMatcher();
    LineMatcher(const LineMatcher&) = delete;
    LineMatcher& operator=(const LineMatcher&) = delete;

    // True once a line matched; Matched() is that line.
    bool Feed(std::string_view Bytes);
    const std::string& Matched() const noexcept { return matched_; }

private:
    bool Try();
    struct Compiled;
    std::unique_ptr<Compiled> regex_;
    std::string line_, matched_;
};

// Why Pattern is no extended regular expression; empty when it is one.
std::string CheckPattern(const std::string& Pattern);

// cycle on the open card port: the named relays to no power for the hold, then back, then
// the console followed until a line matches or the time is up. Returns the exit status: 0
// matched (or done, without a console), 1 no match in time (or a relay wired back that did
// not follow), 130/143 stopped.
int Cycle(cport::TComPort& Card, const Options& O, const StopSignals& Stop);

} // namespace ctl
