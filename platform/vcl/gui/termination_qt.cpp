#include "platform/vcl/gui/termination_qt.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>

namespace vcl {

namespace {

int wakePipe[2] = {-1, -1};

extern "C" void OnSignal(int) {
    // Only async-signal-safe work here; the main thread does the rest. The write must not
    // change errno under the code the signal interrupted.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(wakePipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

void WatchTermination(QObject* Context, std::function<void()> OnRequest) {
    if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, Context);
    QObject::connect(notifier, &QSocketNotifier::activated, Context,
                     [OnRequest = std::move(OnRequest)] {
                         char buffer[16];
                         while (read(wakePipe[0], buffer, sizeof buffer) > 0) {
                         }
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
