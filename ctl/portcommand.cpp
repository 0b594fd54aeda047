#include "ctl/portcommand.h"

#include <algorithm>
#include <exception>
#include <string>

#include "ctl/output.h"
#include "link/card.h"
#include "platform/cport/comstr.h"
#include "platform/os/devicemap.h"
#include "platform/vcl/callqueue.h"

namespace ctl {

using cport::TComPort;

std::string ErrorText(os::WinError E) {
    return " (win error code: " + std::to_string(E) + ")";
}

void WaitUntil(Clock::time_point Until, const StopSignals& Stop) {
    vcl::TMainThreadQueue::Instance().DrainUntil(
        [&] { return Stop.Requested() || Clock::now() >= Until; }, [&] { return Until; });
}

CopyEnd CopyReceived(TComPort& Port, const StopSignals& Stop, std::optional<long long> QuietMs,
                     std::optional<Clock::time_point> End, ListenFormat& Sink,
                     const CopyWatch& Watch) {
    auto& queue = vcl::TMainThreadQueue::Instance();
    std::optional<Clock::time_point> quietEnd;
    // When the wait below looks again by itself: the earlier of the quiet end and End.
    Clock::time_point at = Clock::time_point::max();
    auto rearm = [&] {
        if (QuietMs)
            quietEnd = Clock::now() + std::chrono::milliseconds(*QuietMs);
        at = std::min(quietEnd.value_or(Clock::time_point::max()),
                      End.value_or(Clock::time_point::max()));
    };
    std::exception_ptr error;
    // The handlers use what lives here: they go with it, also when this raises.
    struct Handlers {
        TComPort& Port;
        ~Handlers() {
            Port.OnRxChar = nullptr;
            Port.OnEventError = &vcl::HandleException;
        }
    } handlers{Port};
    bool matched = false;
    auto copy = [&](int Count) {
        std::string chunk;
        Port.ReadStr(chunk, Count);
        Output(Sink.Feed(chunk, std::chrono::system_clock::now()));
        if (Watch && !matched && Watch(chunk))
            matched = true;
    };
    Port.OnRxChar = [&](vcl::TObject*, int Count) {
        // An output failure ends the copy as a port failure does.
        try {
            copy(Count);
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
        rearm();
    };
    Port.OnEventError = [&](std::exception_ptr E) {
        if (!error)
            error = E;
    };
    rearm();
    CopyEnd end = CopyEnd::Stopped;
    queue.DrainUntil(
        [&] {
            const auto now = Clock::now();
            if (Stop.Requested() || error)
                end = CopyEnd::Stopped;
            else if (matched)
                end = CopyEnd::Matched;
            else if (quietEnd && now >= *quietEnd)
                end = CopyEnd::Quiet;
            else if (End && now >= *End)
                end = CopyEnd::Time;
            else
                return false;
            return true;
        },
        [&] { return at; });
    // Received by the end, but not yet announced by an event (also before a failure: none
    // of it is lost): what has come by now, once. The line goes on bringing more while this
    // copies, and a copy that took that too would never end. A port that has gone may not
    // answer any more.
    try {
        if (const int n = Port.InputCount(); n > 0)
            copy(n);
    } catch (const OutputFailed&) {
        throw;
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    if (error)
        std::rethrow_exception(error);
    return matched && end != CopyEnd::Stopped ? CopyEnd::Matched : end;
}

void Configure(TComPort& Port, const LineOptions& L) {
    card::ApplyStartupSettings(Port);
    Port.LoadStoredSettings(card::kRegistryKey);
    if (L.Port) {
        // A device's own path is a port name for this program only.
        os::AddDevicePathPort(*L.Port);
        // A COM name as the program names it everywhere else: Com3.
        const auto n = os::ComPortNumber(*L.Port);
        Port.SetPort(n ? "Com" + std::to_string(*n) : *L.Port);
    }
    if (L.CustomBaudRate) {
        Port.SetCustomBaudRate(*L.CustomBaudRate);
        Port.SetBaudRate(cport::TBaudRate::brCustom);
    } else if (L.BaudRate) {
        const cport::TBaudRate rate = cport::StrToBaudRate(*L.BaudRate);
        // Custom means the stored custom rate; there is no other to take.
        if (rate == cport::TBaudRate::brCustom && Port.BaudRate() != cport::TBaudRate::brCustom)
            throw CommandFailed("--baud Custom takes the stored custom rate, and none is stored");
        Port.SetBaudRate(rate);
    }
    if (L.DataBits)
        Port.SetDataBits(cport::StrToDataBits(*L.DataBits));
    if (L.StopBits)
        Port.SetStopBits(cport::StrToStopBits(*L.StopBits));
    if (L.Parity) {
        cport::TComParity parity = Port.Parity();
        parity.Bits = cport::StrToParity(*L.Parity);
        Port.SetParity(parity);
    }
    if (L.FlowControl) {
        const cport::TFlowControl kind = cport::StrToFlowControl(*L.FlowControl);
        cport::TComFlowControl flow = Port.FlowControl();
        // Custom keeps the individual flow settings; only a port whose settings are
        // custom has any to keep.
        if (kind == cport::TFlowControl::fcCustom && flow.FlowControl() != kind)
            throw CommandFailed(
                "--flow Custom keeps custom flow settings, and the port has none stored");
        flow.SetFlowControl(kind);
        Port.SetFlowControl(flow);
    }
}

void OpenPort(TComPort& Port) {
    try {
        Port.Open();
    } catch (const cport::EComPort& e) {
        if (e.WinCode() == os::kErrorAccessDenied) {
            std::string device;
            if (os::ResolvePort(Port.Port(), device) == os::kErrorSuccess) {
                if (const std::string hint = PermissionHint(device); !hint.empty()) {
                    Message(std::string("tolvanectl: ") + e.what());
                    Message("tolvanectl: " + hint);
                    throw CommandFailed("");
                }
            }
        }
        throw;
    }
}

} // namespace ctl
