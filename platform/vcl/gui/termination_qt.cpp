#include "platform/vcl/gui/termination_qt.h"

#include <cerrno>
#include <csignal>

#include <QObject>
#include <QSocketNotifier>

#include "platform/os/fd_posix.h"

namespace vcl {

namespace {

// Made at the first watch and kept for the rest of the run: a signal may come any time.
const os::WakeUp* wake = nullptr;

extern "C" void OnSignal(int) {
    // Only async-signal-safe work here (an eventfd write); the main thread does the rest.
    // The write must not change errno under the code the signal interrupted.
    const int savedErrno = errno;
    wake->Signal();
    errno = savedErrno;
}

} // namespace

void WatchTermination(QObject* Context, std::function<void()> OnRequest) {
    if (!wake) {
        static const os::WakeUp made;
        if (!made.Valid())
            return;
        wake = &made;
    }
    auto* notifier = new QSocketNotifier(wake->Fd(), QSocketNotifier::Read, Context);
    QObject::connect(notifier, &QSocketNotifier::activated, Context,
                     [OnRequest = std::move(OnRequest)] {
                         wake->Drain();
                         OnRequest();
                     });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
}

} // namespace vcl
