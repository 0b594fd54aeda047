/*
 * Stores one byte per port in the current user's registry, under a normalised port name so that
 * different spellings share one record. Reading tells a missing record, which is a success without
 * a mask, from one that cannot be read or has the wrong shape.
 */
#include "platform/cport/portstate.h"

#include "platform/os/devicemap.h"
#include "platform/os/registry.h"

namespace cport {

namespace {

constexpr const char* kStateKey = "Software\\Tolvane\\OutputMask";

} // namespace

std::string PortStateName(std::string_view Port) {
    if (const auto n = os::ComPortNumber(Port))
        return "COM" + std::to_string(*n);
    return std::string(Port);
}

bool RememberedMask(std::string_view Port, std::optional<std::uint8_t>& Mask,
                    std::uint32_t& Error) {
    os::reg::Key key;
    os::WinError e = os::reg::Key::Open(os::reg::Root::CurrentUser, kStateKey,
                                        os::reg::Access::Read, false, key);
    if (e == os::kErrorFileNotFound) {
        Mask.reset();
        return true;
    }
    os::reg::Value value;
    // Skipped when the key did not open, so that error number reaches the caller.
    if (e == os::kErrorSuccess)
        e = key.QueryValue(PortStateName(Port), value);
    if (e == os::kErrorFileNotFound) {
        Mask.reset();
        return true;
    }
    if (e != os::kErrorSuccess) {
        Error = e;
        return false;
    }
    // Only ever written as a DWORD of one byte; anything else was not written here.
    if (value.Type != os::reg::kRegDword || value.Data.size() != 4 || value.Data[1] != 0 ||
        value.Data[2] != 0 || value.Data[3] != 0) {
        Error = os::kErrorBadDb;
        return false;
    }
    // The DWORD is stored low byte first: mask 5 is 05 00 00 00.
    Mask = value.Data[0];
    return true;
}

bool RememberMask(std::string_view Port, std::uint8_t Mask) noexcept {
    // Building the name or the value may throw, which would end the program in a noexcept
    // function.
    try {
        os::reg::Key key;
        return os::reg::Key::Open(os::reg::Root::CurrentUser, kStateKey, os::reg::Access::All, true,
                                  key) == os::kErrorSuccess &&
               key.SetValue(PortStateName(Port), os::reg::DwordValue(Mask)) == os::kErrorSuccess;
    } catch (...) {
        return false;
    }
}

} // namespace cport
