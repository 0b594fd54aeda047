// How listen writes what the card sends: the bytes as they are, each line after the local
// time its first byte arrived, or a hex dump in the form of hexdump -C (offset, 16 bytes in
// hex, their printable ASCII), its rows stamped the same way.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ctl {

class ListenFormat {
public:
    ListenFormat(bool Timestamps, bool Hex) : timestamps_(Timestamps), hex_(Hex) {}

    // The output for Bytes, which arrived at At. A hex row never spans two arrivals, so
    // each shows as it comes; rows still break at offsets that are multiples of 16.
    std::string Feed(std::string_view Bytes, std::chrono::system_clock::time_point At);
    // What ends the output: the hex dump's final offset.
    std::string Finish() const;

private:
    std::string Row(std::string_view Bytes, const std::string& Stamp);
    bool timestamps_, hex_;
    bool lineStart_ = true;
    std::uint64_t offset_ = 0;
};

} // namespace ctl
