// tolvanectl: the relay card from the command line, on the port object, device map and
// stored settings of the window, without a display.
#include <cerrno>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/commands.h"
#include "ctl/console.h"
#include "ctl/options.h"
#include "ctl/output.h"
#include "platform/cport/comerror.h"
#include "platform/cport/comport.h"
#include "platform/os/locale/catalog.h"
#include "platform/os/serial/serial.h"
#include "platform/vcl/callqueue.h"

namespace {

// The end of a run that failed: the message, and 1. A reader that went away needs no
// message (as for other tools that write into a pipe).
int Failed(std::exception_ptr E) {
    try {
        std::rethrow_exception(E);
    } catch (const ctl::OutputFailed& e) {
        if (e.Errno() != EPIPE)
            ctl::Message(std::string("tolvanectl: ") + e.what());
    } catch (const cport::EComPort& e) {
        ctl::Message(std::string("tolvanectl: ") + e.what());
        if (const std::string words = ctl::ErrorInWords(e.WinCode()); !words.empty())
            ctl::Message("tolvanectl: " + words);
    } catch (const std::exception& e) {
        ctl::Message(std::string("tolvanectl: ") + e.what());
    }
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // The command line first: a usage error opens and sends nothing.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    ctl::Options options;
    std::string error;
    ctl::SetBinaryOutput();
    // serve takes options of its own after its word; those before it are the card's line.
    const auto serve = ctl::ServeWord(args);
    std::vector<std::string_view> words = args;
    if (serve) {
        words.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(*serve));
        words.emplace_back("settings");
    }
    try {
        switch (ctl::ParseArgs(words, options, error)) {
        case ctl::Parsed::Help:
            ctl::Output(options.HelpFor ? ctl::HelpText(*options.HelpFor) : ctl::HelpText());
            ctl::FinishOutput();
            return 0;
        case ctl::Parsed::Version:
            ctl::Output(std::string("tolvanectl ") + TOLVANE_VERSION + "\n");
            ctl::FinishOutput();
            return 0;
        case ctl::Parsed::UsageError:
            ctl::Message("tolvanectl: " + error + " (tolvanectl --help tells more)");
            return 2;
        case ctl::Parsed::Run:
            break;
        }
    } catch (...) {
        return Failed(std::current_exception());
    }

    // The run-time as the window has it: the locale's character set, the catalogues, the
    // port's error texts.
    os::InitLocale();
    os::InitTranslations();
    cport::InitComErrorTexts();
    if (serve)
        return ctl::Serve(options.Line, std::span(args).subspan(*serve + 1));

    // Before any thread starts: Ctrl-C and SIGTERM end a wait, not the process. A stop
    // while the port is being opened gives the open up (nothing is sent then).
    ctl::StopSignals stop([] {
        os::AbortOpens();
        vcl::TMainThreadQueue::Instance().Notify();
    });
    std::exception_ptr failure;
    vcl::SetExceptionHandler([&](std::exception_ptr E) {
        if (!failure)
            failure = E;
    });
    try {
        const int status = ctl::RunCommand(options, stop);
        ctl::FinishOutput();
        if (!failure)
            return status;
    } catch (...) {
        // An open given up on because of a stop is the stop's doing, not a failure.
        if (stop.Requested() && !failure)
            return stop.ExitStatus();
        if (!failure)
            failure = std::current_exception();
    }
    return Failed(failure);
}
