// The service's log: one line per event on standard error, in the journal's conventions.
// Under systemd (JOURNAL_STREAM names standard error) each line starts with its priority as
// "<N>" and carries no time of its own, the journal stamps it; elsewhere each line starts
// with the local time. Text from outside (a card's line, a client's path) may be logged:
// control characters are shown as '?', so one event is always one line.
#pragma once

#include <string_view>

namespace serve {

// syslog's priorities, as the journal reads them.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// Writes one line. Any thread; lines never interleave.
void Log(Priority P, std::string_view Text) noexcept;

} // namespace serve
