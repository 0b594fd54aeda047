/*
 * Turns serve's arguments into a running service and the way it ended into an exit status. A help
 * request, a bad configuration or --check returns before any Service exists. Otherwise the signal
 * hook and the exception handler are set up first, then the service gets its faces, and Run holds
 * the thread until a stop.
 */
#include "serve/serve.h"

#include <exception>
#include <memory>
#include <string>

#include "ctl/console.h"
#include "ctl/output.h"
#include "platform/os/serial/serial.h"
#include "platform/vcl/callqueue.h"
#include "serve/config.h"
#include "serve/http.h"
#include "serve/log.h"
#include "serve/service.h"
#include "serve/socket.h"

namespace serve {

int RunServe(std::span<const std::string_view> Args, const ctl::LineOptions& Line) {
    ServiceConfig config;
    try {
        config = ParseServeArgs(Args, Line);
    } catch (const HelpAsked&) {
        ctl::Output(ServeHelpText());
        return 0;
    } catch (const ConfigError& e) {
        ctl::Message(std::string("tolvanectl serve: ") + e.what());
        return 2;
    }

    if (config.CheckOnly) {
        ctl::Output(config.Source + ": " + std::to_string(config.Cards.size()) +
                    (config.Cards.size() == 1 ? " card" : " cards") + ", configuration OK\n");
        return 0;
    }

    // Before any thread starts: SIGINT and SIGTERM stop the service, which then sends the
    // stop masks.
    Service* running = nullptr;
    std::mutex runningMutex;
    ctl::StopSignals stop([&] {
        os::AbortOpens();
        const std::lock_guard lock(runningMutex);
        if (running)
            running->Stop();
        vcl::TMainThreadQueue::Instance().Notify();
    });
    vcl::SetExceptionHandler([](std::exception_ptr E) {
        try {
            std::rethrow_exception(E);
        } catch (const std::exception& e) {
            Log(Priority::Error, e.what());
        } catch (...) {
            Log(Priority::Error, "unknown failure");
        }
    });

    Service service(std::move(config));
    if (service.Config().Socket)
        service.AddFace(MakeSocketFace());
    if (service.Config().Http)
        service.AddFace(MakeHttpFace(*service.Config().Http));
    if (service.Config().Mqtt)
        service.AddFace(MakeMqttFace(*service.Config().Mqtt));
    {
        // The hook cannot reach the service while running is null, so a stop requested before this
        // point is picked up here, under the same lock.
        const std::lock_guard lock(runningMutex);
        running = &service;
        if (stop.Requested())
            service.Stop(stop.ExitStatus());
    }
    int status = service.Run();
    {
        // The service is destroyed before stop, which is declared earlier; clearing the pointer
        // keeps a late signal from calling into a destroyed service.
        const std::lock_guard lock(runningMutex);
        running = nullptr;
    }
    // The hook calls Stop with its default status 0, so the signal's own status is put in here.
    if (stop.Requested())
        status = stop.ExitStatus();
    return status;
}

} // namespace serve
