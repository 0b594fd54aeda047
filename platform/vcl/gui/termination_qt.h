// Ending the program from outside (a session logging out, a service manager): the request
// becomes an ordinary close of the main window, so shutdown runs its normal course.
#pragma once

#include <functional>

class QObject;

namespace vcl {

// Calls OnRequest on the main thread when the process is asked to end (SIGTERM, SIGINT,
// SIGHUP on POSIX). Context owns the watcher.
void WatchTermination(QObject* Context, std::function<void()> OnRequest);

} // namespace vcl
