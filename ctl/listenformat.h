// How listen writes what the card sends: the bytes as they are, each line after the local
// time its first byte arrived, a hex dump in the form of hexdump -C (offset, 16 bytes in
// hex, their printable ASCII), its rows stamped the same way, or one JSON object for each
// arrival ("data") and for each event of the run (lost, back, waiting; cycle's own).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "ctl/json.h"

namespace ctl {

class ListenFormat {
public:
    ListenFormat(bool Timestamps, bool Hex) : timestamps_(Timestamps), hex_(Hex) {}
    // The JSON form, its objects naming Port.
    explicit ListenFormat(std::string Port) : json_(true), port_(std::move(Port)) {}

    bool IsJson() const noexcept { return json_; }
    // An event of the run as its JSON object, Fields after the time, port and event; empty
    // in the other forms.
    std::string Event(std::string_view Name, const ctl::Json& Fields = ctl::Json::object()) const;

    // The output for Bytes, which arrived at At. A hex row never spans two arrivals, so
    // each shows as it comes; rows still break at offsets that are multiples of 16.
    std::string Feed(std::string_view Bytes, std::chrono::system_clock::time_point At);
    // What ends the output: the hex dump's final offset.
    std::string Finish() const;

private:
    std::string Row(std::string_view Bytes, const std::string& Stamp);
    bool timestamps_ = false, hex_ = false, json_ = false;
    std::string port_;
    bool lineStart_ = true;
    std::uint64_t offset_ = 0;
};

} // namespace ctl
