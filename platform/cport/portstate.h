// What is remembered of the card on each line, shared by the window, tolvanectl and the
// service: the card cannot be asked which relays are on. Per line: the output mask last sent
// (or none), whether the card's state became unknown (a line lost with frames the card may
// not have got), and per relay its name, the modem input its spare contact is wired to and
// whether that input confirmed its state.
//
// A line is known by what it is, not by how it was named: a COM name by the device or URL it
// links to, a device by its node, a URL in one normal form, so "COM3" and the device it
// links to share one state. Kept on Linux in a small file per line in the prefix's ports/
// folder (its cost does not grow with the registry hive), on Windows under
// HKEY_CURRENT_USER\Software\Tolvane\Ports\<line>. A line with no record yet reads the mask
// the earlier store kept (HKEY_CURRENT_USER\Software\Tolvane\OutputMask, by port name).
//
// A change reads the record, sends, and writes it back while holding the line's lock
// (PortStateLock), so that two programs on one line never send from a stale state.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/winerror.h"

namespace cport {

inline constexpr int kStateRelays = 4;

// The modem inputs a relay's spare contact can be wired back to.
enum class ModemInput { CTS, DSR, RLSD, RI };

// "CTS", "DSR", "RLSD", "RI".
std::string_view ModemInputName(ModemInput M) noexcept;
// The input of one of those names, any letter case; none for any other text.
std::optional<ModemInput> ModemInputByName(std::string_view Name) noexcept;

// How far a relay's remembered state is known to be the card's.
enum class Confirmation {
    Remembered,  // sent, nothing read back
    Confirmed,   // its modem input showed the state sent
    Unconfirmed, // its modem input did not follow the last frame
};

struct RelayRecord {
    std::string Name;                    // empty: none (valid by CheckRelayName when set)
    std::optional<ModemInput> ConfirmBy; // none: not wired back
    Confirmation Status = Confirmation::Remembered;
    bool operator==(const RelayRecord&) const = default;
};

struct PortState {
    std::optional<std::uint8_t> Mask; // the frame last sent; none while nothing was
    bool Unknown = false;             // the card may not hold Mask (the line was lost)
    std::array<RelayRecord, kStateRelays> Relays{}; // relay n at index n-1
    bool operator==(const PortState&) const = default;
};

// The name a state is kept under: the line itself. On Linux a COM name resolves through the
// device map to its target (a COM name that resolves to nothing stays "COM<n>"), a device
// path to its node with links followed ("/dev/ttyUSB0"), a network URL to
// "rfc2217://host:port" with the scheme and host in lower case. On Windows "COM<n>" for a COM
// name in any form ("com3", "\\.\COM3"), any other device name in upper case. Reads the
// device map; opens nothing.
std::string PortStateKey(std::string_view Port);

// The name the earlier store kept a port's mask under: "COM3" for a COM name in any form,
// any other name as it is.
std::string PortStateName(std::string_view Port);

// Why Name cannot name a relay, empty when it can: 1 to 32 characters of ASCII letters,
// digits, '-' and '_', starting with a letter (so never a number, an option or empty). Names
// compare without regard to letter case. Every program that takes relay names checks them
// here.
std::string CheckRelayName(std::string_view Name);
// Why the relay names of State cannot stand together, empty when they can: each set name
// valid (CheckRelayName), none given twice (letter case aside).
std::string CheckRelayNames(const PortState& State);
// The relay (1 to kStateRelays) State names Name, letter case aside; none when no relay has
// that name.
std::optional<int> RelayByName(const PortState& State, std::string_view Name);

// Holds one line's state lock: while it is held no other program or thread reads the line's
// state to change it or writes it. Taken once the port is open (so the state read is the
// one the frame will change), before the state is read, and released after the frame has
// gone and the result is written. Not shared between threads; released by its destructor.
class PortStateLock {
public:
    PortStateLock();
    ~PortStateLock();
    PortStateLock(PortStateLock&&) noexcept;
    PortStateLock& operator=(PortStateLock&&) noexcept;

    // Takes the lock of Port's line (PortStateKey), waiting while another holder has it.
    // GiveUp, when set, is asked about every 10 ms during the wait: true ends it with
    // kErrorOperationAborted. Other errors: the lock cannot be made (kErrorAccessDenied and
    // the like; kErrorInvalidName for a name no line can have).
    static os::WinError Take(std::string_view Port, PortStateLock& Out,
                             const std::function<bool()>& GiveUp = {});

    bool Held() const noexcept;
    // The line's key (PortStateKey) the lock was taken for.
    const std::string& Key() const noexcept { return key_; }

    // The line's record; a line with none yet gives the earlier store's mask for Port (as
    // given to Take), or an empty state. kErrorBadDb when the record is damaged (it
    // is then left as it is), other errors when it cannot be read, kErrorInvalidHandle
    // without the lock. Out is untouched on failure.
    os::WinError Read(PortState& Out) const;
    // Replaces the line's record by State, whole (on Windows value by value).
    // kErrorInvalidParameter when its names do not stand (CheckRelayNames),
    // kErrorInvalidHandle without the lock.
    os::WinError Write(const PortState& State);

    // Gives the lock up early.
    void Release() noexcept;

    struct Native; // the backend's handle

private:
    std::string port_; // as given to Take
    std::string key_;
    std::unique_ptr<Native> native_;
};

// A GiveUp for Take: true once Ms (ms) have passed from now.
std::function<bool()> WaitAtMost(int Ms);

// The state last recorded for Port (the earlier store's mask for a line with no record),
// without waiting for a change in progress: a record is always read whole. Errors as for
// PortStateLock::Read.
os::WinError ReadPortState(std::string_view Port, PortState& Out);

// The mask remembered for Port, none when nothing is. Returns false (Mask untouched) when
// the record cannot be read; Error then holds the Windows error number.
bool RememberedMask(std::string_view Port, std::optional<std::uint8_t>& Mask, std::uint32_t& Error);

// The record a frame of Mask leaves: State with Mask, known, every relay back to
// Remembered; names and the confirmation map stay.
PortState AfterFrame(PortState State, std::uint8_t Mask) noexcept;

// Records on Lock's line that a frame of Mask has gone (AfterFrame of its record). Errors as
// for Read and Write; never throws.
os::WinError RecordFrame(PortStateLock& Lock, std::uint8_t Mask) noexcept;

// Records Mask as sent to Port (RecordFrame) under the line's lock, waited for up to WaitMs
// (ms). Returns false when it could not be recorded (a damaged record stays as it is); never
// throws, so a sender can call it right after the frame and go on.
bool RememberMask(std::string_view Port, std::uint8_t Mask, int WaitMs = 1000) noexcept;

// Marks Port's line unknown under its lock (the line was lost with frames the card may not
// have got): relative changes are then refused until a start state is given. Never throws.
bool ForgetCardState(std::string_view Port, int WaitMs = 1000) noexcept;

// The frames a program sent on an open line without waiting for them to leave (the window's
// clicks), and whether the card has been heard from since: a line lost before it was means
// the card may not have got them, so the state recorded for them is not the card's.
class UnansweredFrames {
public:
    // A frame went out on the line.
    void Sent() noexcept { unanswered_ = true; }
    // The card sent something after it: what came before had arrived.
    void Heard() noexcept { unanswered_ = false; }
    // A new opening of the line: nothing is on its way.
    void Opened() noexcept { unanswered_ = false; }
    bool Any() const noexcept { return unanswered_; }
    // The line was lost: with a frame unanswered, Port's state becomes unknown
    // (ForgetCardState). Never throws.
    void LineLost(std::string_view Port) noexcept;

private:
    bool unanswered_ = false;
};

} // namespace cport
