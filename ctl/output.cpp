/*
 * Turns a short write, a failed flush or a stream error on standard output into OutputFailed, and
 * builds message lines and timestamps.
 */
#include "ctl/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ctl/console.h"

namespace ctl {

OutputFailed::OutputFailed(int E)
    : std::runtime_error(std::string("standard output: ") + std::strerror(E)), errno_(E) {}

void Output(std::string_view Bytes) {
    // Cleared so that a stale value is not reported as the cause; if the failure sets none, EIO
    // stands in.
    errno = 0;
    if (std::fwrite(Bytes.data(), 1, Bytes.size(), stdout) != Bytes.size() ||
        std::fflush(stdout) != 0)
        throw OutputFailed(errno ? errno : EIO);
}

void FinishOutput() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw OutputFailed(errno ? errno : EIO);
}

void Message(std::string_view Line) {
    WriteText(stderr, std::string(Line) + "\n");
}

std::string FormatTimestamp(const std::tm& Local, int Millis, long Offset) {
    char text[96];
    // The sign is split off first: Offset -210 gives '-', 210 / 60 = 3 and 210 % 60 = 30, so
    // -03:30.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                  Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday, Local.tm_hour,
                  Local.tm_min, Local.tm_sec, Millis, Offset < 0 ? '-' : '+',
                  static_cast<int>((Offset < 0 ? -Offset : Offset) / 60 % 100),
                  static_cast<int>((Offset < 0 ? -Offset : Offset) % 60));
    return text;
}

} // namespace ctl
