#include "ctl/commands.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "link/card.h"
#include "platform/cport/comport.h"
#include "platform/cport/comsetup.h"
#include "platform/cport/comstr.h"
#include "platform/os/devicemap.h"
#include "platform/vcl/callqueue.h"

namespace ctl {

namespace {

using cport::TComPort;
using Clock = std::chrono::steady_clock;

void Output(std::string_view Bytes) {
    std::fwrite(Bytes.data(), 1, Bytes.size(), stdout);
    std::fflush(stdout);
}

// Wakes the main thread's wait on the call queue when a moment has come: the queue waits
// for calls and notifications only. (A plain condition variable: waits of
// condition_variable_any on a stop token were seen to deadlock with MinGW's threads.)
class Alarm {
public:
    Alarm() : thread_([this] { Run(); }) {}
    ~Alarm() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;

    void Set(Clock::time_point At) {
        {
            std::lock_guard lock(mutex_);
            at_ = At;
            ++generation_;
        }
        changed_.notify_all();
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        while (!stopped_) {
            const unsigned long seen = generation_;
            auto changed = [&] { return stopped_ || generation_ != seen; };
            if (!at_) {
                changed_.wait(lock, changed);
                continue;
            }
            if (changed_.wait_until(lock, *at_, changed))
                continue;
            at_.reset();
            lock.unlock();
            vcl::TMainThreadQueue::Instance().Notify();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Clock::time_point> at_;
    unsigned long generation_ = 0;
    bool stopped_ = false;
    std::thread thread_; // last: starts once the rest is there
};

// Copies what the card sends to standard output, running the port's events on this thread,
// until the line has been quiet for QuietMs (each arrival starts the wait again), until
// TotalMs have passed, or until a stop is requested, whichever comes first. What was
// received before the end is all written out.
void CopyReceived(TComPort& Port, const StopSignals& Stop, std::optional<long long> QuietMs,
                  std::optional<long long> TotalMs) {
    auto& queue = vcl::TMainThreadQueue::Instance();
    const auto start = Clock::now();
    const std::optional<Clock::time_point> end =
        TotalMs ? std::optional(start + std::chrono::milliseconds(*TotalMs)) : std::nullopt;
    std::optional<Clock::time_point> quietEnd;
    Alarm alarm;
    auto rearm = [&] {
        if (QuietMs)
            quietEnd = Clock::now() + std::chrono::milliseconds(*QuietMs);
        std::optional<Clock::time_point> at = quietEnd;
        if (end && (!at || *end < *at))
            at = end;
        if (at)
            alarm.Set(*at);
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
    Port.OnRxChar = [&](vcl::TObject*, int Count) {
        std::string chunk;
        Port.ReadStr(chunk, Count);
        Output(chunk);
        rearm();
    };
    Port.OnEventError = [&](std::exception_ptr E) { error = E; };
    rearm();
    queue.DrainUntil([&] {
        const auto now = Clock::now();
        return Stop.Requested() || error || (quietEnd && now >= *quietEnd) || (end && now >= *end);
    });
    if (error)
        std::rethrow_exception(error);
    // Received, but not yet announced by an event.
    for (int n; (n = Port.InputCount()) > 0;) {
        std::string chunk;
        Port.ReadStr(chunk, n);
        Output(chunk);
    }
}

// The settings a command uses: the window's start-up ones, the stored ones over them when a
// port is stored, then those given on the command line.
void Configure(TComPort& Port, const LineOptions& L) {
    card::ApplyStartupSettings(Port);
    Port.LoadStoredSettings(card::kRegistryKey);
    if (L.Port) {
        // A device's own path is a port name for this program only.
        os::AddDevicePathPort(*L.Port);
        Port.SetPort(*L.Port);
    }
    if (L.BaudRate)
        Port.SetBaudRate(cport::StrToBaudRate(*L.BaudRate));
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
        cport::TComFlowControl flow = Port.FlowControl();
        flow.SetFlowControl(cport::StrToFlowControl(*L.FlowControl));
        Port.SetFlowControl(flow);
    }
}

void PrintSettings(const TComPort& Port) {
    std::string text;
    auto line = [&](std::string_view Name, std::string_view Value) {
        text.append(Name).append("=").append(Value).append("\n");
    };
    line("Port", Port.Port());
    line("BaudRate", cport::BaudRateToStr(Port.BaudRate()));
    if (Port.BaudRate() == cport::TBaudRate::brCustom)
        line("CustomBaudRate", std::to_string(Port.CustomBaudRate()));
    line("StopBits", cport::StopBitsToStr(Port.StopBits()));
    line("DataBits", cport::DataBitsToStr(Port.DataBits()));
    line("Parity", cport::ParityToStr(Port.Parity().Bits));
    line("FlowControl", cport::FlowControlToStr(Port.FlowControl().FlowControl()));
    Output(text);
}

void PrintPorts() {
    std::vector<std::string> names;
    try {
        names = cport::PresentPortNames();
    } catch (const cport::EComPort& e) {
        // No port at all: the list is empty, as Windows leaves the key out then.
        if (e.WinCode() != os::kErrorFileNotFound)
            throw;
    }
    std::string text;
    for (const std::string& name : names) {
        std::string device;
        if (os::ResolvePort(name, device) != os::kErrorSuccess)
            continue; // gone since it was listed
        text += name + "\t" + device + "\n";
    }
    Output(text);
}

} // namespace

int RunCommand(const Options& O, const StopSignals& Stop) {
    if (O.Cmd == Command::Ports) {
        PrintPorts();
        return 0;
    }
    TComPort port(nullptr);
    Configure(port, O.Line);
    if (O.Cmd == Command::Settings) {
        PrintSettings(port);
        return 0;
    }
    port.Open();
    // A stop that came while the port was opening: nothing goes out.
    if (Stop.Requested() && O.Cmd != Command::Listen) {
        port.Close();
        return Stop.ExitStatus();
    }
    switch (O.Cmd) {
    case Command::Listen:
        CopyReceived(port, Stop, std::nullopt, O.ForMs);
        break;
    case Command::Send:
    default: {
        const vcl::AnsiString frame =
            O.Cmd == Command::Send ? card::TextFrame(O.Text, O.NewLine) : card::RelayFrame(O.Mask);
        if (!frame.empty())
            port.WriteStr(frame);
        // Closing discards what is still queued for the line.
        port.DrainOutput();
        if (O.WaitMs > 0)
            CopyReceived(port, Stop, O.WaitMs, std::nullopt);
        break;
    }
    }
    port.Close();
    return 0;
}

} // namespace ctl
