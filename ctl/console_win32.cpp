#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "ctl/console.h"

namespace ctl {

void SetBinaryOutput() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
}

// The console calls its control handlers on a thread of its own; there is one handler list
// per process, so the live object is found through this.
struct StopSignals::Native {
    static inline std::atomic<StopSignals*> Current{nullptr};

    static BOOL WINAPI Handler(DWORD Type) {
        switch (Type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            if (StopSignals* s = Current.load()) {
                // As the signals of a POSIX shell: SIGINT (2) for the keys, SIGTERM (15)
                // for the console going away.
                s->Raise(Type == CTRL_CLOSE_EVENT ? 15 : 2);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
        }
    }
};

StopSignals::StopSignals(std::function<void()> OnStop)
    : onStop_(std::move(OnStop)), native_(std::make_unique<Native>()) {
    Native::Current.store(this);
    ::SetConsoleCtrlHandler(&Native::Handler, TRUE);
}

StopSignals::~StopSignals() {
    ::SetConsoleCtrlHandler(&Native::Handler, FALSE);
    Native::Current.store(nullptr);
}

} // namespace ctl
