/*
 * Checks over the port's modem inputs whether relays followed a mask, and converts the
 * relay-to-input map between the stored port state, an InputMap and text such as "1=CTS,3=DSR". In
 * the map a zero bit marks a relay without an input, which the checks pass over. AwaitInputs polls
 * through Disagreeing and returns a relay mask, the form RecordConfirmation and NotFollowedText
 * take. No state is kept between calls.
 */
#include "ctl/confirm.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "ctl/options.h"
#include "ctl/portcommand.h"
#include "link/card.h"
#include "platform/os/ascii.h"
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
        // Cleared first, so that a relay with 0 in Map, or a bit outside the table, loses the
        // input stored for it before.
        auto& by = State.Relays[n - 1].ConfirmBy;
        by.reset();
        for (const InputBit& i : kInputBits)
            if (i.Bit == Map[n - 1])
                by = i.Input;
    }
}

void RecordConfirmation(cport::PortState& State, const InputMap& Map,
                        std::uint8_t NotFollowed) noexcept {
    // A relay without an input keeps the Status it has, so the caller sets that one itself.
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
        // Both sides are reduced to bool before comparing. With relay 1 on CTS, relay 2 on DSR,
        // both on in Mask and only CTS active in Status, the result is RelayMask(2).
        if (((Status & input) != 0) != on)
            off |= card::RelayMask(n);
    }
    return off;
}

std::uint8_t AwaitInputs(cport::TComPort& Port, std::uint8_t Mask, const InputMap& Map,
                         long long WaitMs, const StopSignals& Stop) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(WaitMs);
    for (;;) {
        // The inputs are read before the time is looked at, so even a WaitMs of 0 gets one
        // reading. A stop returns that last reading too, so only Stop tells it from a timeout.
        const std::uint8_t off = Disagreeing(Mask, Port.ModemStatus(), Map);
        const auto now = Clock::now();
        if (off == 0 || now >= deadline || Stop.Requested())
            return off;
        // Cut to the deadline, so that one more reading is taken when it arrives.
        WaitUntil(std::min(deadline, now + kInputPoll), Stop);
    }
}

std::string NotFollowedText(std::uint8_t Relays, std::uint8_t Mask, const InputMap& Map) {
    std::string text;
    for (int n = 1; n <= card::kRelayCount; ++n) {
        if (!(Relays & card::RelayMask(n)))
            continue;
        // What the frame asked for; the input showed the opposite, hence "stayed inactive" for a
        // relay that should be on.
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

namespace {

struct InputEntry {
    std::string_view Name;
    std::uint32_t Bit;
};
// RLSD and DCD are one bit. InputName takes the first match, so RLSD must stay ahead of DCD to
// remain the name that is printed.
constexpr InputEntry kInputs[] = {
    {"CTS", os::kMsCtsOn}, {"DSR", os::kMsDsrOn}, {"RLSD", os::kMsRlsdOn},
    {"DCD", os::kMsRlsdOn}, {"RI", os::kMsRingOn},
};

} // namespace

bool ParseConfirmMap(std::string_view Text, std::array<std::uint32_t, 4>& Inputs) {
    // Filled here and copied out at the end, so a refused text leaves Inputs untouched.
    std::uint32_t map[4] = {0, 0, 0, 0};
    if (!os::EqualNoCase(Text, "none")) {
        bool named[4] = {false, false, false, false};
        for (std::size_t at = 0;;) {
            // The last item ends at the end of the text. After "1=CTS," one more, empty item is
            // read at position 6; it has no '=', so a trailing comma is refused, as is an empty
            // text.
            const std::size_t comma = std::min(Text.find(',', at), Text.size());
            const std::string_view item = Text.substr(at, comma - at);
            const std::size_t eq = item.find('=');
            if (eq == std::string_view::npos)
                return false;
            const auto n = ParseRelayNumber(item.substr(0, eq));
            // A relay may be named once: "1=CTS,1=DSR" is refused.
            if (!n || named[*n - 1])
                return false;
            const std::string_view input = item.substr(eq + 1);
            const auto found = std::find_if(std::begin(kInputs), std::end(kInputs),
                                            [&](const InputEntry& I) { return os::EqualNoCase(I.Name, input); });
            if (found == std::end(kInputs))
                return false;
            named[*n - 1] = true;
            map[*n - 1] = found->Bit;
            if (comma == Text.size())
                break;
            at = comma + 1;
        }
    }
    std::copy(std::begin(map), std::end(map), std::begin(Inputs));
    return true;
}

// The view points to a string literal, so it stays valid after the call. Zero or several bits at
// once give "?".
std::string_view InputName(std::uint32_t Bit) {
    for (const auto& i : kInputs)
        if (i.Bit == Bit)
            return i.Name;
    return "?";
}

// Goes in relay order with the printed names, so "3=dcd,1=cts" comes back as "1=CTS,3=RLSD"; an
// empty map gives "none", which ParseConfirmMap accepts.
std::string ConfirmMapText(const std::array<std::uint32_t, 4>& Inputs) {
    std::string text;
    for (int n = 1; n <= card::kRelayCount; ++n)
        if (Inputs[n - 1])
            text.append(text.empty() ? "" : ",")
                .append(std::to_string(n))
                .append("=")
                .append(InputName(Inputs[n - 1]));
    return text.empty() ? "none" : text;
}

} // namespace ctl
