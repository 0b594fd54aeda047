#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "platform/os/windows_win32.h"
#include "ctl/console.h"
#include "platform/os/locale/codepage.h"

namespace ctl {

void SetBinaryOutput() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
}

bool WriteText(std::FILE* Stream, std::string_view Text) {
    // A console shows its own code page (the OEM one), not the ANSI code page the program's
    // texts are in: hand it the characters instead. A file or a pipe gets the bytes.
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(Stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
        return std::fwrite(Text.data(), 1, Text.size(), Stream) == Text.size() &&
               std::fflush(Stream) == 0;
    if (std::fflush(Stream) != 0) // what went out before, first
        return false;
    const std::u16string wide = os::AnsiToUtf16(Text);
    const wchar_t* next = reinterpret_cast<const wchar_t*>(wide.data());
    std::size_t left = wide.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 16384));
        if (!::WriteConsoleW(handle, next, chunk, &written, nullptr) || written == 0)
            return false;
        next += written;
        left -= written;
    }
    return true;
}

// The console calls its control handlers on a thread of its own; there is one handler list
// per process, so the live object is found through this.
struct StopSignals::Native {
    static inline std::atomic<StopSignals*> Current{nullptr};
    // Set once the stop has run its course (the object goes after the port is closed).
    static inline HANDLE Done = nullptr;

    static BOOL WINAPI Handler(DWORD Type) {
        switch (Type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (StopSignals* s = Current.load()) {
                // As the signals of a POSIX shell: SIGINT (2) for the keys, SIGTERM (15)
                // for the console or the session going away.
                const bool closing = Type != CTRL_C_EVENT && Type != CTRL_BREAK_EVENT;
                s->Raise(closing ? 15 : 2);
                // The system ends the process as soon as a closing event's handler returns:
                // wait for the shutdown (the port closed), within the five seconds the
                // system allows before it ends the process anyway.
                if (closing && Done)
                    ::WaitForSingleObject(Done, 4500);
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
    // Never closed: a handler may still wait on it while the process ends.
    if (!Native::Done)
        Native::Done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    else
        ::ResetEvent(Native::Done);
    Native::Current.store(this);
    ::SetConsoleCtrlHandler(&Native::Handler, TRUE);
}

StopSignals::~StopSignals() {
    ::SetConsoleCtrlHandler(&Native::Handler, FALSE);
    Native::Current.store(nullptr);
    if (Native::Done)
        ::SetEvent(Native::Done);
}

} // namespace ctl
