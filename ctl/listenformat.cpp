/*
 * Turns received bytes into output text in one of four forms: plain, stamped lines, hex rows or
 * JSON objects. Feed picks the form, JSON before hex and hex before stamped or plain text, and
 * adds each arrival to a running offset. That offset and the line-start flag carry over between
 * calls, so arrivals must be fed in order, with Finish last to close a hex dump.
 */
#include "ctl/listenformat.h"

#include <cstdio>

#include "ctl/json.h"
#include "ctl/output.h"

namespace ctl {

std::string ListenFormat::Row(std::string_view Bytes, const std::string& Stamp) {
    char cell[24];
    std::snprintf(cell, sizeof cell, "%08llx ", static_cast<unsigned long long>(offset_));
    std::string row = Stamp + cell;
    // Short rows are padded with three blanks for a missing byte, so the ASCII column stays
    // aligned.
    for (std::size_t i = 0; i < 16; ++i) {
        if (i % 8 == 0)
            row += ' ';
        if (i < Bytes.size()) {
            std::snprintf(cell, sizeof cell, "%02x ", static_cast<unsigned char>(Bytes[i]));
            row += cell;
        } else {
            row += "   ";
        }
    }
    row += " |";
    for (char c : Bytes)
        row += c >= 0x20 && c < 0x7f ? c : '.';
    row += "|\n";
    offset_ += Bytes.size();
    return row;
}

std::string ListenFormat::Feed(std::string_view Bytes, std::chrono::system_clock::time_point At) {
    if (Bytes.empty())
        return {};
    if (json_) {
        offset_ += Bytes.size();
        Json o;
        o["time"] = LocalTimestamp(At);
        o["port"] = port_;
        o["event"] = "data";
        o["text"] = std::string(Bytes);
        o["hex"] = HexText(Bytes);
        return JsonLine(o);
    }
    const std::string stamp = timestamps_ ? LocalTimestamp(At) + " " : std::string();
    std::string out;
    if (hex_) {
        while (!Bytes.empty()) {
            // At offset 20 room is 12, so 30 bytes make rows of 12 at 0x14, 16 at 0x20 and 2 at
            // 0x30.
            const std::size_t room = 16 - static_cast<std::size_t>(offset_ % 16);
            const std::string_view part = Bytes.substr(0, room);
            out += Row(part, stamp);
            Bytes.remove_prefix(part.size());
        }
        return out;
    }
    if (!timestamps_) {
        offset_ += Bytes.size();
        return std::string(Bytes);
    }
    for (char c : Bytes) {
        if (lineStart_)
            out += stamp;
        out += c;
        // Kept for the next call: a line split over two arrivals gets one stamp, that of its first
        // byte.
        lineStart_ = c == '\n';
    }
    offset_ += Bytes.size();
    return out;
}

std::string ListenFormat::Event(std::string_view Name, const Json& Fields) const {
    if (!json_)
        return {};
    Json o;
    o["time"] = LocalTimestamp(std::chrono::system_clock::now());
    o["port"] = port_;
    o["event"] = std::string(Name);
    for (const auto& [key, value] : Fields.items())
        o[key] = value;
    return JsonLine(o);
}

std::string ListenFormat::Finish() const {
    if (!hex_ || offset_ == 0)
        return {};
    char last[24];
    std::snprintf(last, sizeof last, "%08llx\n", static_cast<unsigned long long>(offset_));
    return last;
}

} // namespace ctl
