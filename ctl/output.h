// Standard output with every write checked: a full disk or a reader that went away ends the
// run instead of being ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ctl {

// A write to standard output failed; Errno says why.
class OutputFailed : public std::runtime_error {
public:
    explicit OutputFailed(int E);
    int Errno() const noexcept { return errno_; }

private:
    int errno_;
};

// Writes Bytes and flushes them. Throws OutputFailed.
void Output(std::string_view Bytes);

// Flushes what is left and checks that everything written reached the file. Throws
// OutputFailed.
void FinishOutput();

// Writes Line to standard error (messages; a failure there has nowhere to go).
void Message(std::string_view Line);

// The local time of Point to the millisecond, ISO 8601 with the offset:
// 2026-12-24T14:05:09.123+01:00.
std::string LocalTimestamp(std::chrono::system_clock::time_point Point);
// The same text from its parts: Local the broken-down local time, Offset in minutes east of
// UTC.
std::string FormatTimestamp(const std::tm& Local, int Millis, long Offset);

// A second line of help when a port could not be opened for lack of permission: the
// device's group and how to join it. Empty when that is not the reason (another program
// holds it, or the port is no local device).
std::string PermissionHint(const std::string& Device);

// What a port's Windows error number E means, in plain words, for a line after the port's
// message: the device gone, held by another program, no such port. Empty for other numbers,
// and on Windows, whose users know its numbers' words.
std::string ErrorInWords(std::uint32_t E);

} // namespace ctl
