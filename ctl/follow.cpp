/*
 * Copies what a port sends to a sink and takes the port up again after a loss. Run switches
 * between CopyReceived and Reopen by away_, which StartAway sets beforehand when the first open
 * failed. Say reports each change as a message and, for a JSON sink, also as an event. Finish
 * belongs after the last Run.
 */
#include "ctl/follow.h"

#include <algorithm>
#include <exception>

#include "ctl/json.h"
#include "ctl/output.h"
#include "platform/os/devicemap.h"
#include "platform/vcl/callqueue.h"

namespace ctl {

using cport::TComPort;

// pause_ is built from name_, so name_ must stay declared before it in the class.
PortFollower::PortFollower(TComPort& Port, const StopSignals& Stop, ListenFormat& Sink,
                           bool Reconnect)
    : port_(Port), stop_(Stop), sink_(Sink), reconnect_(Reconnect), name_(Port.Port()),
      pause_(name_) {}

void PortFollower::Say(const std::string& Event, const std::string& Text,
                       const std::string& Error) {
    Message("tolvanectl: " + LocalTimestamp(std::chrono::system_clock::now()) + " " + name_ +
            " " + Text);
    if (sink_.IsJson()) {
        Json fields = Json::object();
        if (!Error.empty())
            fields["error"] = Error;
        Output(sink_.Event(Event, fields));
    }
}

void PortFollower::StartAway(const cport::EComPort& Why) {
    const bool missing = Why.WinCode() == os::kErrorFileNotFound;
    if (missing)
        Say("waiting", std::string("is not there (") + Why.what() + "): waiting for it", Why.what());
    else
        Say("lost", std::string("lost: ") + Why.what(), Why.what());
    away_ = true;
}

void PortFollower::Reopen(std::optional<Clock::time_point> End) {
    // What the gone device's event thread still reports meanwhile belongs to the loss
    // already reported.
    port_.OnEventError = [](std::exception_ptr) {};
    // Closing a device that is gone can fail itself; that is ignored, since the port is about to
    // be opened anew.
    auto closeGone = [&] {
        try {
            port_.Close();
        } catch (...) {
        }
    };
    closeGone();
    for (;;) {
        // Tested before each try, so nothing is opened once End has passed.
        if (stop_.Requested() || (End && Clock::now() >= *End))
            break;
        try {
            port_.Open();
            Say("back", "back");
            away_ = false;
            // The next loss starts again from the first pause.
            pause_.Reset();
            break;
        } catch (const std::exception&) {
            closeGone(); // opened, but gone again before the open was done
        }
        Clock::time_point at = Clock::now() + pause_.Next();
        if (End && *End < at)
            at = *End;
        WaitUntil(at, stop_);
    }
    // The loop is left by break on a stop or at End too, so the handler is set again in those
    // cases as well.
    port_.OnEventError = &vcl::HandleException;
}

CopyEnd PortFollower::Run(std::optional<Clock::time_point> End, const CopyWatch& Watch) {
    for (;;) {
        if (!away_) {
            try {
                return CopyReceived(port_, stop_, std::nullopt, End, sink_, Watch);
            } catch (const OutputFailed&) {
                // A failed write is no loss of the port: it goes to the caller before the handler
                // below can take it for one.
                throw;
            } catch (const std::exception& e) {
                if (!reconnect_)
                    throw;
                Say("lost", std::string("lost: ") + e.what(), e.what());
                away_ = true;
            }
        }
        Reopen(End);
        // Still away means that Reopen gave up, on a stop or at End. Otherwise the loop goes back
        // to copying.
        if (away_)
            return stop_.Requested() ? CopyEnd::Stopped : CopyEnd::Time;
    }
}

void PortFollower::Finish() {
    Output(sink_.Finish());
}

} // namespace ctl
