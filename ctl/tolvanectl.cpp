// tolvanectl: the relay card from the command line, on the port object, device map and
// stored settings of the window, without a display.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/commands.h"
#include "ctl/console.h"
#include "ctl/options.h"
#include "platform/cport/comerror.h"
#include "platform/os/catalog.h"
#include "platform/os/serial.h"
#include "platform/vcl/callqueue.h"

int main(int argc, char** argv) {
    // The command line first: a usage error opens and sends nothing.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    ctl::Options options;
    std::string error;
    switch (ctl::ParseArgs(args, options, error)) {
    case ctl::Parsed::Help:
        std::fputs(std::string(ctl::HelpText()).c_str(), stdout);
        return 0;
    case ctl::Parsed::Version:
        std::printf("tolvanectl %s\n", TOLVANE_VERSION);
        return 0;
    case ctl::Parsed::UsageError:
        std::fprintf(stderr, "tolvanectl: %s (tolvanectl --help tells more)\n", error.c_str());
        return 2;
    case ctl::Parsed::Run:
        break;
    }

    // The run-time as the window has it: the locale's character set, the catalogues, the
    // port's error texts.
    os::InitLocale();
    os::InitTranslations();
    cport::InitComErrorTexts();
    ctl::SetBinaryOutput();

    // Before any thread starts: Ctrl-C and SIGTERM end a wait, not the process. A stop
    // while the port is being opened gives the open up (nothing is sent then).
    ctl::StopSignals stop([] {
        os::AbortOpens();
        vcl::TMainThreadQueue::Instance().Notify();
    });
    std::string failure;
    vcl::SetExceptionHandler([&](std::exception_ptr E) {
        try {
            std::rethrow_exception(E);
        } catch (const std::exception& e) {
            if (failure.empty())
                failure = e.what();
        }
    });
    try {
        const int status = ctl::RunCommand(options, stop);
        if (failure.empty())
            return status;
    } catch (const std::exception& e) {
        // An open given up on because of a stop is the stop's doing, not a failure.
        if (stop.Requested() && failure.empty())
            return stop.ExitStatus();
        failure = e.what();
    }
    std::fprintf(stderr, "tolvanectl: %s\n", failure.c_str());
    return 1;
}
