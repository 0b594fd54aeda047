#include "ctl/confirm.h"

#include <algorithm>
#include <chrono>

#include "ctl/options.h"
#include "ctl/portcommand.h"
#include "link/card.h"
#include "platform/os/serial/serial.h"

namespace ctl {

namespace {

// How often the inputs are read while a frame is being confirmed: a relay settles in
// milliseconds, and a read costs an ioctl (or nothing over a network port).
constexpr std::chrono::milliseconds kInputPoll{1};

// The store's names for the inputs, with their MS_*_ON bits.
struct InputBit {
    cport::ModemInput Input;
    std::uint32_t Bit;
};
constexpr InputBit kInputBits[] = {
    {cport::ModemInput::CTS, os::kMsCtsOn},
    {cport::ModemInput::DSR, os::kMsDsrOn},
    {cport::ModemInput::RLSD, os::kMsRlsdOn},
    {cport::ModemInput::RI, os::kMsRingOn},
};

} // namespace

InputMap InputsOf(const cport::PortState& State) noexcept {
    InputMap map{};
    for (int n = 1; n <= card::kRelayCount; ++n)
        if (const auto& by = State.Relays[n - 1].ConfirmBy)
            for (const InputBit& i : kInputBits)
                if (i.Input == *by)
                    map[n - 1] = i.Bit;
    return map;
}

void SetInputs(cport::PortState& State, const InputMap& Map) noexcept {
    for (int n = 1; n <= card::kRelayCount; ++n) {
        auto& by = State.Relays[n - 1].ConfirmBy;
        by.reset();
        for (const InputBit& i : kInputBits)
            if (i.Bit == Map[n - 1])
                by = i.Input;
    }
}

void RecordConfirmation(cport::PortState& State, const InputMap& Map,
                        std::uint8_t NotFollowed) noexcept {
    for (int n = 1; n <= card::kRelayCount; ++n)
        if (Map[n - 1])
            State.Relays[n - 1].Status = (NotFollowed & card::RelayMask(n))
                                             ? cport::Confirmation::Unconfirmed
                                             : cport::Confirmation::Confirmed;
}

bool AnyInput(const InputMap& Map) noexcept {
    return std::any_of(Map.begin(), Map.end(), [](std::uint32_t B) { return B != 0; });
}

std::uint8_t Disagreeing(std::uint8_t Mask, std::uint32_t Status, const InputMap& Map) noexcept {
    std::uint8_t off = 0;
    for (int n = 1; n <= card::kRelayCount; ++n) {
        const std::uint32_t input = Map[n - 1];
        if (input == 0)
            continue;
        const bool on = (Mask & card::RelayMask(n)) != 0;
        if (((Status & input) != 0) != on)
            off |= card::RelayMask(n);
    }
    return off;
}

std::uint8_t AwaitInputs(cport::TComPort& Port, std::uint8_t Mask, const InputMap& Map,
                         long long WaitMs, const StopSignals& Stop) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(WaitMs);
    for (;;) {
        const std::uint8_t off = Disagreeing(Mask, Port.ModemStatus(), Map);
        const auto now = Clock::now();
        if (off == 0 || now >= deadline || Stop.Requested())
            return off;
        WaitUntil(std::min(deadline, now + kInputPoll), Stop);
    }
}

std::string NotFollowedText(std::uint8_t Relays, std::uint8_t Mask, const InputMap& Map) {
    std::string text;
    for (int n = 1; n <= card::kRelayCount; ++n) {
        if (!(Relays & card::RelayMask(n)))
            continue;
        const bool on = (Mask & card::RelayMask(n)) != 0;
        text.append(text.empty() ? "" : "; ")
            .append("relay ")
            .append(std::to_string(n))
            .append(" did not follow the frame: its input ")
            .append(InputName(Map[n - 1]))
            .append(on ? " stayed inactive" : " stayed active");
    }
    return text;
}

} // namespace ctl
