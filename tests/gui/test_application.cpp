// The application object towards the desktop: the menu entry it names, and the request to
// end from outside (signals become a call on the main thread).
#include <cerrno>
#include <csignal>

#include <QGuiApplication>
#include <QObject>

#include <gtest/gtest.h>

#include "platform/vcl/gui/forms.h"
#include "platform/vcl/gui/termination_qt.h"

namespace {

// A Wayland desktop matches the window to its menu entry (name, icon) by this alone.
TEST(Application, NamesTheMenuEntryOfTheWindow) {
    QGuiApplication::setDesktopFileName(QString());
    int argc = 1;
    char name[] = "tolvane";
    char* argv[] = {name, nullptr};
    vcl::TApplication application(argc, argv);
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "org.quarn.Tolvane");
}

TEST(Termination, SignalsLeaveErrnoAsTheInterruptedCodeHadIt) {
    QObject context;
    int requests = 0;
    vcl::WatchTermination(&context, [&] { ++requests; });
    // More signals than the wake-up pipe holds before the main loop reads it, so the handler's
    // own write fails too: errno must read as the interrupted code left it, every time.
    for (int i = 0; i < 100000; ++i) {
        errno = EDOM;
        std::raise(i % 2 ? SIGTERM : SIGINT);
        ASSERT_EQ(errno, EDOM) << "after signal " << i;
    }
    while (requests == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_GE(requests, 1);
}

} // namespace
