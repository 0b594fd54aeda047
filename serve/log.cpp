#include "serve/log.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "ctl/output.h"

namespace serve {

namespace {

// True when standard error is the stream systemd gave the service: JOURNAL_STREAM holds its
// device and inode ("DEV:INO"), and a child with its stderr redirected must not count.
bool ToJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    struct stat st {};
    if (fstat(2, &st) != 0)
        return false;
    const std::string mine = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                             std::to_string(static_cast<unsigned long long>(st.st_ino));
    return mine == stream;
}

} // namespace

void Log(Priority P, std::string_view Text) noexcept {
    static const bool journal = ToJournal();
    static std::mutex mutex;
    try {
        std::string line;
        if (journal)
            line = "<" + std::to_string(static_cast<int>(P)) + ">";
        else
            line = ctl::LocalTimestamp(std::chrono::system_clock::now()) + " ";
        for (char c : Text)
            line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
        line.push_back('\n');
        const std::lock_guard lock(mutex);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
    }
}

} // namespace serve
