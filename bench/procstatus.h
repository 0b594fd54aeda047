// A field of a process's /proc status in KiB ("VmRSS", "VmHWM", "RssAnon"); -1 when the
// process or the field is not there. Header-only: the log benchmark builds without the rest of
// the program.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>
#include <string_view>

namespace bench {

inline long StatusKiB(std::string_view Field, const std::string& Process = "self") {
    std::ifstream status("/proc/" + Process + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.size() > Field.size() && line.starts_with(Field) && line[Field.size()] == ':')
            return std::stol(line.substr(Field.size() + 1));
    return -1;
}

inline long StatusKiB(pid_t Pid, std::string_view Field) {
    return StatusKiB(Field, std::to_string(Pid));
}

} // namespace bench
