/*
 * Runs one card's port: opens it, sends relay frames and splits what comes back into lines. Start
 * sets the port up and calls TryOpen, which ends in Opened or in a timer for the next attempt.
 * Enqueue feeds Pump, which hands requests to Run until a pulse holds the queue. Relay frames go
 * out through Send, which keeps mask_ in step, and a port failure leads to Lost, which answers
 * what is waiting and starts the retries. Refuse and then Finish wind the card down.
 */
#include "serve/cardline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "ctl/portcommand.h"
#include "link/card.h"
#include "platform/cport/portstate.h"
#include "platform/os/devicemap.h"
#include "platform/vcl/callqueue.h"
#include "serve/log.h"
#include "serve/service.h"

namespace serve {

namespace {

// A received line longer than this is passed on in pieces of this length.
constexpr std::size_t kMaxLineBytes = 1024;
// How long a frame waits for the line's state lock (another program reading it), in ms.
constexpr int kLockWaitMs = 1000;

std::string Hex(std::uint8_t Mask) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", Mask);
    return text;
}

} // namespace

CardLine::CardLine(Card& Owner, Service& S) : card_(Owner), service_(S) {}

// The handlers go first, so that closing cannot call back into an object being destroyed. A
// destructor must not throw, so an error from Close is dropped.
CardLine::~CardLine() {
    port_.OnRxChar = nullptr;
    port_.OnEventError = nullptr;
    try {
        port_.Close();
    } catch (...) {
    }
}

void CardLine::Start() {
    const std::string name = card_.Name();
    try {
        // When this fails, configured_ stays false and pause_ empty, and the port is not opened:
        // the card stays unavailable.
        ctl::Configure(port_, card_.Config().Line);
        configured_ = true;
    } catch (const std::exception& e) {
        Log(Priority::Error, name + ": the port cannot be set up: " + e.what());
        return;
    }
    // The pauses between attempts to reach a card that is not there, as listen --reconnect
    // keeps them.
    pause_.emplace(port_.Port());
    // A remembered mask lets relative changes work from the start. An error or an Unknown state
    // leaves mask_ empty, and Run then answers them with Unknown unless they carry Assume.
    cport::PortState state;
    if (const os::WinError e = cport::ReadPortState(port_.Port(), state))
        Log(Priority::Warning, name + ": the remembered state cannot be read" + ctl::ErrorText(e) +
                                   "; relative changes wait for a mask");
    else if (!state.Unknown)
        mask_ = state.Mask;
    RecordNames();
    card_.SetMask(mask_);
    port_.OnRxChar = [this](vcl::TObject*, int Count) { Received(Count); };
    // Raised inside the port's own event batch: the port is closed outside it.
    port_.OnEventError = [this](std::exception_ptr E) {
        std::string why = "the port failed";
        try {
            std::rethrow_exception(E);
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
        }
        service_.At(std::chrono::steady_clock::now(), [this, why] { Lost(why); });
    };
    TryOpen();
}

void CardLine::TryOpen() {
    retryTimer_ = 0;
    if (refusing_ || !configured_)
        return;
    try {
        port_.Open();
    } catch (const std::exception& e) {
        try {
            port_.Close(); // opened, but gone again before the open was done
        } catch (...) {
        }
        // One warning per outage: reported_ stays set through later attempts until Opened clears
        // it.
        if (!reported_)
            Log(Priority::Warning, card_.Name() + ": " + port_.Port() + " unavailable: " +
                                       e.what() + "; retrying");
        reported_ = true;
        retryTimer_ = service_.At(std::chrono::steady_clock::now() + pause_->Next(),
                                  [this] { TryOpen(); });
        return;
    }
    Opened();
}

void CardLine::Opened() {
    reported_ = false;
    pause_->Reset();
    Log(Priority::Notice, card_.Name() + ": " + port_.Port() + " open");
    card_.SetAvailable(true);
    if (!startSent_ && card_.Config().StartMask) {
        // Set before the send, so the start mask is tried once: a reopened port does not get it
        // again, even when the send failed.
        startSent_ = true;
        const std::uint8_t mask = *card_.Config().StartMask;
        if (const auto error = Send(mask))
            Log(Priority::Error, card_.Name() + ": the start mask " + Hex(mask) +
                                     " was not sent: " + *error);
        else
            Log(Priority::Info, card_.Name() + ": start mask " + Hex(mask) + " sent");
    }
}

void CardLine::Lost(const std::string& Why) {
    // A failure can be reported both by Send and by the port's event; once the port is closed, the
    // second report ends here.
    if (!port_.Connected())
        return;
    Log(Priority::Warning, card_.Name() + ": " + port_.Port() + " lost: " + Why);
    try {
        port_.Close();
    } catch (...) {
    }
    // Half a line from before the loss must not join the first bytes after a reopen.
    partial_.clear();
    card_.SetAvailable(false);
    // Nothing waits for the card to come back: what was asked fails now.
    if (pulse_) {
        service_.Cancel(pulseTimer_);
        Pending p = std::move(*pulse_);
        pulse_.reset();
        Answer(p, Outcome::Failed, "the card was lost during the pulse: " + Why);
    }
    FailAll(Outcome::Unavailable, "card " + card_.Name() + " is unavailable: " + Why);
    if (!refusing_ && !retryTimer_)
        retryTimer_ = service_.At(std::chrono::steady_clock::now(), [this] { TryOpen(); });
}

void CardLine::Enqueue(const Request& R, std::function<void(const Result&)> Done) {
    queue_.push_back({R, std::move(Done)});
    Pump();
}

void CardLine::Pump() {
    // During a pulse even a State request waits. When Send fails inside Run, Lost empties the
    // queue and the loop ends; the request being run was popped before that, so it is answered by
    // Run alone.
    while (!pulse_ && !queue_.empty()) {
        Pending p = std::move(queue_.front());
        queue_.pop_front();
        Run(std::move(p));
    }
}

// The mask is the one known when answering: after a completed pulse the restored one, after a
// failed write none.
void CardLine::Answer(Pending& P, Outcome O, std::string Error) {
    Result r;
    r.Status = O;
    r.Mask = mask_;
    r.Error = std::move(Error);
    if (P.Done)
        vcl::Guarded([&] { P.Done(r); });
}

void CardLine::FailAll(Outcome O, const std::string& Why) {
    std::deque<Pending> waiting;
    waiting.swap(queue_);
    for (Pending& p : waiting)
        Answer(p, O, Why);
}

void CardLine::Run(Pending P) {
    const Request& r = P.R;
    // The order of the checks decides the answer: stopping refuses even State, while State needs
    // no open port and reports the mask last known.
    if (refusing_)
        return Answer(P, Outcome::Stopping, "the service is stopping");
    if (r.What == Action::State)
        return Answer(P, Outcome::Done);
    if (!port_.Connected())
        return Answer(P, Outcome::Unavailable, "card " + card_.Name() + " is unavailable");
    const bool relative = r.What != Action::Mask;
    const std::optional<std::uint8_t> before = r.Assume ? r.Assume : mask_;
    if (relative && !before)
        return Answer(P, Outcome::Unknown,
                      "no state is remembered for card " + card_.Name() +
                          ", so the other relays are unknown: set all of them once with a mask");
    std::uint8_t mask = r.Mask;
    // With before at 0x05 (relays 1 and 3), On with Relays 0x02 gives 0x07, Off with 0x04 gives
    // 0x01 and Toggle with 0x06 gives 0x03.
    switch (r.What) {
    case Action::On:
    case Action::Pulse:
        mask = *before | r.Relays;
        break;
    case Action::Off:
        mask = *before & static_cast<std::uint8_t>(~r.Relays);
        break;
    case Action::Toggle:
        mask = *before ^ r.Relays;
        break;
    case Action::Mask:
    case Action::State:
        break;
    }
    if (const auto error = Send(mask))
        return Answer(P, Outcome::Failed, *error);
    if (r.What != Action::Pulse)
        return Answer(P, Outcome::Done);
    // The hold counts from the frame having left; requests behind it wait for its end.
    pulseBack_ = *before;
    // Setting pulse_ is what stops Pump until the timer restarts it. r still refers to the moved
    // P, but a Request holds plain values, so PulseFor reads the same afterwards.
    pulse_ = std::move(P);
    pulseTimer_ = service_.At(std::chrono::steady_clock::now() + r.PulseFor, [this] {
        EndPulse();
        Pump();
    });
}

// Called by the timer, or early by Finish. pulse_ is emptied before the send, so a Lost inside
// Send finds no pulse and the request gets one answer.
void CardLine::EndPulse() {
    if (!pulse_)
        return;
    Pending p = std::move(*pulse_);
    pulse_.reset();
    if (const auto error = Send(pulseBack_))
        return Answer(p, Outcome::Failed, *error);
    Answer(p, Outcome::Done);
}

// Returns none once the frame is sent and drained, otherwise the reason. When the lock cannot be
// had, nothing is written, and mask_ and the port stay as they were.
std::optional<std::string> CardLine::Send(std::uint8_t Mask) {
    // Read, sent and recorded under the line's lock, as every program on the line does.
    cport::PortStateLock lock;
    const os::WinError locked =
        cport::PortStateLock::Take(port_.Port(), lock, cport::WaitAtMost(kLockWaitMs));
    if (locked != os::kErrorSuccess)
        return "the state of " + port_.Port() + " cannot be locked" + ctl::ErrorText(locked);
    try {
        port_.WriteStr(card::RelayFrame(Mask));
        // Closing discards what is still queued for the line.
        port_.DrainOutput();
    } catch (const std::exception& e) {
        // The frame may or may not have reached the card.
        cport::PortState state;
        // Marked Unknown so that a later Start does not build on a mask the card may no longer
        // have.
        if (lock.Read(state) == os::kErrorSuccess) {
            state.Unknown = true;
            lock.Write(state);
        }
        // Released before Lost, which calls listeners and callbacks; mask_ is cleared before it
        // too, so the results they get carry no mask.
        lock.Release();
        mask_.reset();
        card_.SetMask(mask_);
        const std::string why = e.what();
        Lost(why);
        return why;
    }
    if (const os::WinError e = cport::RecordFrame(lock, Mask))
        Log(Priority::Warning, card_.Name() + ": the mask sent could not be remembered" +
                                   ctl::ErrorText(e));
    lock.Release();
    mask_ = Mask;
    card_.SetMask(mask_);
    return std::nullopt;
}

void CardLine::RecordNames() {
    const auto& names = card_.Config().Relays;
    cport::PortStateLock lock;
    cport::PortState state;
    // Each step runs only if the one before succeeded, so e holds the first error for the warning
    // at the end. Names that already match are not written again.
    os::WinError e = cport::PortStateLock::Take(port_.Port(), lock, cport::WaitAtMost(kLockWaitMs));
    if (!e)
        e = lock.Read(state);
    if (!e) {
        bool same = true;
        for (int n = 0; n < kRelays; ++n)
            same = same && state.Relays[static_cast<std::size_t>(n)].Name == names[static_cast<std::size_t>(n)];
        if (same)
            return;
        for (int n = 0; n < kRelays; ++n)
            state.Relays[static_cast<std::size_t>(n)].Name = names[static_cast<std::size_t>(n)];
        e = lock.Write(state);
    }
    if (e)
        Log(Priority::Warning, card_.Name() + ": the relay names could not be remembered" +
                                   ctl::ErrorText(e));
}

// partial_ carries an unfinished line into the next chunk: "OK\r" followed by "\n" gives the line
// OK. LineIn gets a view into partial_, which is cleared right after, so a listener that keeps the
// text must copy it.
void CardLine::Received(int Count) {
    std::string chunk;
    port_.ReadStr(chunk, Count);
    card_.BytesIn(chunk);
    for (char c : chunk) {
        if (c == '\n') {
            if (!partial_.empty() && partial_.back() == '\r')
                partial_.pop_back();
            card_.LineIn(partial_);
            partial_.clear();
            continue;
        }
        partial_.push_back(c);
        // A line of 1500 bytes before its CR LF comes out as 1024 bytes, then 476.
        if (partial_.size() >= kMaxLineBytes) {
            card_.LineIn(partial_);
            partial_.clear();
        }
    }
}

// A running pulse and the open port are left alone here; requests that arrive during the pulse
// stay queued until it ends.
void CardLine::Refuse() {
    refusing_ = true;
    FailAll(Outcome::Stopping, "the service is stopping");
}

void CardLine::Finish() {
    // Also keeps a Lost caused by the sends below from starting a new retry.
    refusing_ = true;
    if (retryTimer_)
        service_.Cancel(retryTimer_);
    retryTimer_ = 0;
    if (pulse_) {
        service_.Cancel(pulseTimer_);
        // Cut short, the pulse still puts the relays back before the stop mask goes out. Pump is
        // not called, so the requests it held are failed next.
        EndPulse();
    }
    FailAll(Outcome::Stopping, "the service is stopping");
    if (port_.Connected() && card_.Config().StopMask) {
        const std::uint8_t mask = *card_.Config().StopMask;
        if (const auto error = Send(mask))
            Log(Priority::Error, card_.Name() + ": the stop mask " + Hex(mask) +
                                     " was not sent: " + *error);
        else
            Log(Priority::Info, card_.Name() + ": stop mask " + Hex(mask) + " sent");
    }
    // An error raised while closing must not post another Lost to the service.
    port_.OnEventError = [](std::exception_ptr) {};
    try {
        port_.Close();
    } catch (...) {
    }
    card_.SetAvailable(false);
}

} // namespace serve
