#include "ctl/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ctl/console.h"

namespace ctl {

OutputFailed::OutputFailed(int E)
    : std::runtime_error(std::string("standard output: ") + std::strerror(E)), errno_(E) {}

void Output(std::string_view Bytes) {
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

} // namespace ctl
