/*
 * Keeps a state record for each serial port: the last output mask, a flag that the state is
 * unknown, and a name, confirming input and status for each relay. FromValues and ToValues
 * translate between PortState and registry values, and ReadState falls back to the mask of the
 * earlier store when a port has no record. Changes go through PortStateLock: Take, Read, Write,
 * then Release. RecordFrame, RememberMask and ForgetCardState are built on that sequence and
 * report failures as codes or false instead of throwing.
 */
#include "platform/cport/portstate.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "platform/cport/portstate_store.h"
#include "platform/os/ascii.h"
#include "platform/os/devicemap.h"
#include "platform/os/registry.h"

namespace cport {

namespace {

// Where the earlier store kept one mask per port name.
constexpr const char* kOutputMaskKey = "Software\\Tolvane\\OutputMask";

constexpr std::size_t kMaxRelayName = 32;

// Indexed by the numeric value of ModemInput, so the order must follow the enumeration. The names
// are also what is stored in the record.
constexpr std::string_view kInputNames[] = {"CTS", "DSR", "RLSD", "RI"};

// The record's value names.
constexpr std::string_view kMaskValue = "Mask";
constexpr std::string_view kUnknownValue = "Unknown";
constexpr std::string_view kConfirmed = "Confirmed";
constexpr std::string_view kUnconfirmed = "Unconfirmed";

// RelayValue(2, "Name") gives "Relay2Name"; relays are counted from 1 in value names and messages,
// but from 0 in the Relays array.
std::string RelayValue(int N, std::string_view What) {
    std::string name = "Relay";
    name += std::to_string(N);
    name += What;
    return name;
}

// A REG_DWORD value's number; none for any other value.
std::optional<std::uint32_t> Dword(const os::reg::Value& V) {
    if (V.Type != os::reg::kRegDword || V.Data.size() != 4)
        return std::nullopt;
    // The bytes are stored lowest first: 34 12 00 00 gives 0x1234, whatever the byte order of the
    // machine.
    return static_cast<std::uint32_t>(V.Data[0]) | static_cast<std::uint32_t>(V.Data[1]) << 8 |
           static_cast<std::uint32_t>(V.Data[2]) << 16 |
           static_cast<std::uint32_t>(V.Data[3]) << 24;
}

// A REG_SZ value's text (without its terminating zero); none for any other value.
std::optional<std::string> Text(const os::reg::Value& V) {
    // The terminating zero must be there and is cut off; a further zero inside the text makes the
    // value invalid. Data of a single zero byte gives an empty text, which is not the same as
    // none.
    if (V.Type != os::reg::kRegSz || V.Data.empty() || V.Data.back() != 0)
        return std::nullopt;
    std::string text(V.Data.begin(), V.Data.end() - 1);
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    return text;
}

// The mask as the earlier store wrote it: a DWORD of one byte.
std::optional<std::uint8_t> MaskOf(const os::reg::Value& V) {
    const auto n = Dword(V);
    // 255 is accepted and 256 refused, so a number too large is never cut down to a plausible
    // mask.
    if (!n || *n > 0xFF)
        return std::nullopt;
    return static_cast<std::uint8_t>(*n);
}

// Values not named here are another version's, and are left out of the state.
os::WinError FromValues(const store::Values& Values, PortState& Out) {
    // Filled apart from Out, which stays unchanged when any value turns out to be invalid.
    PortState state;
    for (const auto& [name, value] : Values) {
        if (os::EqualNoCase(name, kMaskValue)) {
            state.Mask = MaskOf(value);
            // An empty Mask in the state means that none was recorded, so an unreadable one has to
            // be an error and not pass as empty.
            if (!state.Mask)
                return os::kErrorBadDb;
            continue;
        }
        if (os::EqualNoCase(name, kUnknownValue)) {
            const auto n = Dword(value);
            if (!n || *n > 1)
                return os::kErrorBadDb;
            state.Unknown = *n == 1;
            continue;
        }
        for (int r = 1; r <= kStateRelays; ++r) {
            RelayRecord& relay = state.Relays[static_cast<std::size_t>(r - 1)];
            if (os::EqualNoCase(name, RelayValue(r, "Name"))) {
                const auto text = Text(value);
                // CheckRelayName refuses an empty text too: an unnamed relay is stored by leaving
                // the value out, not by an empty one.
                if (!text || !CheckRelayName(*text).empty())
                    return os::kErrorBadDb;
                relay.Name = *text;
            } else if (os::EqualNoCase(name, RelayValue(r, "Confirm"))) {
                const auto text = Text(value);
                relay.ConfirmBy = text ? ModemInputByName(*text) : std::nullopt;
                if (!relay.ConfirmBy)
                    return os::kErrorBadDb;
            } else if (os::EqualNoCase(name, RelayValue(r, "Status"))) {
                const auto text = Text(value);
                if (text && os::EqualNoCase(*text, kConfirmed))
                    relay.Status = Confirmation::Confirmed;
                else if (text && os::EqualNoCase(*text, kUnconfirmed))
                    relay.Status = Confirmation::Unconfirmed;
                else
                    return os::kErrorBadDb;
            }
        }
    }
    // Duplicate names can show only when all values are in, as they may come in any order.
    if (!CheckRelayNames(state).empty())
        return os::kErrorBadDb;
    Out = std::move(state);
    return os::kErrorSuccess;
}

// Only what differs from an empty state is written.
store::Values ToValues(const PortState& State) {
    // Counterpart of FromValues: a value left out here has to read back as the default. A state
    // with just a mask and a name for relay 1 gives two values, "Mask" and "Relay1Name".
    store::Values values;
    if (State.Mask)
        values.emplace_back(kMaskValue, os::reg::DwordValue(*State.Mask));
    if (State.Unknown)
        values.emplace_back(kUnknownValue, os::reg::DwordValue(1));
    for (int r = 1; r <= kStateRelays; ++r) {
        const RelayRecord& relay = State.Relays[static_cast<std::size_t>(r - 1)];
        if (!relay.Name.empty())
            values.emplace_back(RelayValue(r, "Name"), os::reg::StringValue(relay.Name));
        if (relay.ConfirmBy)
            values.emplace_back(RelayValue(r, "Confirm"),
                                os::reg::StringValue(ModemInputName(*relay.ConfirmBy)));
        if (relay.Status != Confirmation::Remembered)
            values.emplace_back(RelayValue(r, "Status"),
                                os::reg::StringValue(relay.Status == Confirmation::Confirmed
                                                         ? kConfirmed
                                                         : kUnconfirmed));
    }
    return values;
}

// The mask the earlier store kept for Port, none when it kept none.
os::WinError EarlierMask(std::string_view Port, std::optional<std::uint8_t>& Mask) {
    // Success with an empty Mask means that the earlier store had nothing: either its key or the
    // value for this port is absent. Any other failure is passed on.
    Mask.reset();
    os::reg::Key key;
    os::WinError e = os::reg::Key::Open(os::reg::Root::CurrentUser, kOutputMaskKey,
                                        os::reg::Access::Read, false, key);
    if (e == os::kErrorFileNotFound)
        return os::kErrorSuccess;
    os::reg::Value value;
    if (e == os::kErrorSuccess)
        e = key.QueryValue(PortStateName(Port), value);
    if (e == os::kErrorFileNotFound)
        return os::kErrorSuccess;
    if (e != os::kErrorSuccess)
        return e;
    Mask = MaskOf(value);
    // A value that exists but is no mask is reported as damaged, not treated as absent.
    return Mask ? os::kErrorSuccess : os::kErrorBadDb;
}

// The ranges are spelled out, so the locale's idea of a letter plays no part.
bool NameCharacter(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' ||
           C == '_';
}

// The record of the line Key, or for a line with none the earlier store's mask for Port.
os::WinError ReadState(std::string_view Port, const std::string& Key, PortState& Out) {
    store::Values values;
    bool found = false;
    if (os::WinError e = store::ReadRecord(Key, values, found))
        return e;
    // A record, once there, hides the earlier store completely: if it has names but no mask, the
    // mask stays empty and the old one is not consulted.
    if (found)
        return FromValues(values, Out);
    PortState state;
    if (os::WinError e = EarlierMask(Port, state.Mask))
        return e;
    Out = std::move(state);
    return os::kErrorSuccess;
}

} // namespace

std::string_view ModemInputName(ModemInput M) noexcept {
    // The index is not checked, so M must be one of the four named inputs.
    return kInputNames[static_cast<std::size_t>(M)];
}

std::optional<ModemInput> ModemInputByName(std::string_view Name) noexcept {
    for (std::size_t i = 0; i < std::size(kInputNames); ++i)
        if (os::EqualNoCase(Name, kInputNames[i]))
            return static_cast<ModemInput>(i);
    return std::nullopt;
}

// Gives different spellings of one COM port the same name: whatever ComPortNumber reads as 3
// becomes "COM3". Other names are kept unchanged, letter case included.
std::string PortStateName(std::string_view Port) {
    if (const auto n = os::ComPortNumber(Port))
        return "COM" + std::to_string(*n);
    return std::string(Port);
}

// Returns the reason for refusing the name, or an empty text when it is valid: "pump-1" passes,
// "1pump" does not. The test for empty comes first because front() needs a character.
std::string CheckRelayName(std::string_view Name) {
    if (Name.empty())
        return "a relay name cannot be empty";
    if (Name.size() > kMaxRelayName)
        return "a relay name has at most " + std::to_string(kMaxRelayName) + " characters";
    if (!std::all_of(Name.begin(), Name.end(), NameCharacter))
        return "a relay name has only letters (a-z, A-Z), digits, '-' and '_'";
    const char first = Name.front();
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')))
        return "a relay name starts with a letter (so it is never a relay number or an option)";
    return {};
}

std::string CheckRelayNames(const PortState& State) {
    for (int r = 1; r <= kStateRelays; ++r) {
        const std::string& name = State.Relays[static_cast<std::size_t>(r - 1)].Name;
        if (name.empty())
            continue;
        if (std::string why = CheckRelayName(name); !why.empty())
            return "relay " + std::to_string(r) + ": " + why + ", not '" + name + "'";
        // Looking only at lower relays checks each pair once: relay 3 is compared with 1 and 2.
        // Unnamed relays never clash, since name is not empty here.
        for (int o = 1; o < r; ++o)
            if (os::EqualNoCase(State.Relays[static_cast<std::size_t>(o - 1)].Name, name))
                return "relays " + std::to_string(o) + " and " + std::to_string(r) +
                       " are both named '" + name + "'";
    }
    return {};
}

std::optional<int> RelayByName(const PortState& State, std::string_view Name) {
    // Without this an empty Name would match the first unnamed relay.
    if (Name.empty())
        return std::nullopt;
    for (int r = 1; r <= kStateRelays; ++r)
        if (os::EqualNoCase(State.Relays[static_cast<std::size_t>(r - 1)].Name, Name))
            return r;
    return std::nullopt;
}

PortStateLock::PortStateLock() = default;
PortStateLock::~PortStateLock() = default;
PortStateLock::PortStateLock(PortStateLock&&) noexcept = default;
PortStateLock& PortStateLock::operator=(PortStateLock&&) noexcept = default;

// Whatever Out held is released first, even if the new lock then cannot be had. The new one is
// built in a local and moved over on success, so after a failure Out holds nothing.
os::WinError PortStateLock::Take(std::string_view Port, PortStateLock& Out,
                                 const std::function<bool()>& GiveUp) {
    Out.Release();
    PortStateLock lock;
    lock.port_ = std::string(Port);
    lock.key_ = PortStateKey(Port);
    if (os::WinError e = store::TakeLock(lock.key_, lock.native_, GiveUp))
        return e;
    Out = std::move(lock);
    return os::kErrorSuccess;
}

bool PortStateLock::Held() const noexcept {
    return native_ != nullptr;
}

os::WinError PortStateLock::Read(PortState& Out) const {
    if (!Held())
        return os::kErrorInvalidHandle;
    return ReadState(port_, key_, Out);
}

os::WinError PortStateLock::Write(const PortState& State) {
    if (!Held())
        return os::kErrorInvalidHandle;
    // FromValues refuses a record with invalid or duplicate names, so writing one would make the
    // port's state unreadable.
    if (!CheckRelayNames(State).empty())
        return os::kErrorInvalidParameter;
    return store::WriteRecord(key_, ToValues(State));
}

void PortStateLock::Release() noexcept {
    // Only the native lock goes; port_ and key_ stay behind, but Read and Write refuse to work
    // because Held() is now false.
    native_.reset();
}

// The time runs from this call, not from the first poll, so the function should be made right
// before the wait. With Ms = 0 it says to give up at once. The steady clock ignores changes to the
// system time.
std::function<bool()> WaitAtMost(int Ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    return [end] { return std::chrono::steady_clock::now() >= end; };
}

// Takes no lock, so another writer may change the record right afterwards. To change a state, read
// and write it under one PortStateLock.
os::WinError ReadPortState(std::string_view Port, PortState& Out) {
    return ReadState(Port, PortStateKey(Port), Out);
}

// True with an empty Mask means that nothing is remembered. Error is set only on failure, and Mask
// is then left as it was.
bool RememberedMask(std::string_view Port, std::optional<std::uint8_t>& Mask,
                    std::uint32_t& Error) {
    PortState state;
    if (os::WinError e = ReadPortState(Port, state)) {
        Error = e;
        return false;
    }
    Mask = state.Mask;
    return true;
}

// Works on a copy. Names and confirming inputs are settings and stay; statuses fall back to
// Remembered because they belonged to the mask before this one.
PortState AfterFrame(PortState State, std::uint8_t Mask) noexcept {
    State.Mask = Mask;
    State.Unknown = false;
    for (RelayRecord& r : State.Relays)
        r.Status = Confirmation::Remembered;
    return State;
}

// Reads and rewrites the whole record so that relay names survive a new mask. The caller's lock
// has to cover both steps, or a change made between them would be lost. Exceptions become error
// codes because the function is noexcept.
os::WinError RecordFrame(PortStateLock& Lock, std::uint8_t Mask) noexcept {
    try {
        PortState state;
        if (os::WinError e = Lock.Read(state))
            return e;
        return Lock.Write(AfterFrame(std::move(state), Mask));
    } catch (const std::bad_alloc&) {
        return os::kErrorNotEnoughMemory;
    } catch (...) {
        return os::kErrorGenFailure;
    }
}

bool RememberMask(std::string_view Port, std::uint8_t Mask, int WaitMs) noexcept {
    try {
        PortStateLock lock;
        // The frame is recorded only when the lock was obtained within WaitMs.
        return PortStateLock::Take(Port, lock, WaitAtMost(WaitMs)) == os::kErrorSuccess &&
               RecordFrame(lock, Mask) == os::kErrorSuccess;
    } catch (...) {
        return false;
    }
}

bool ForgetCardState(std::string_view Port, int WaitMs) noexcept {
    try {
        PortStateLock lock;
        if (PortStateLock::Take(Port, lock, WaitAtMost(WaitMs)) != os::kErrorSuccess)
            return false;
        PortState state;
        if (lock.Read(state) != os::kErrorSuccess)
            return false;
        // The mask and the relay data are kept and only the flag is raised; the next AfterFrame
        // clears it again.
        state.Unknown = true;
        return lock.Write(state) == os::kErrorSuccess;
    } catch (...) {
        return false;
    }
}

// Marks the card's state as unknown only if a frame was still without an answer. The flag is
// cleared whatever ForgetCardState returns, so a second call does nothing until it is set again.
void UnansweredFrames::LineLost(std::string_view Port) noexcept {
    if (unanswered_)
        ForgetCardState(Port);
    unanswered_ = false;
}

} // namespace cport
