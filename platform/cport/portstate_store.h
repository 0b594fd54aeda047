// The part of the relay state store each backend provides: the line's lock, and its record
// as registry-style values (the shared part turns them into a PortState).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/cport/portstate.h"
#include "platform/os/registry.h"

namespace cport {

// A held lock of one line; the destructor gives it up.
struct PortStateLock::Native {
    std::intptr_t Handle; // a file descriptor holding a lock, or a mutex the thread owns
    explicit Native(std::intptr_t H) : Handle(H) {}
    ~Native();
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
};

namespace store {

using Values = std::vector<std::pair<std::string, os::reg::Value>>;

// The path of the line Key's record under HKEY_CURRENT_USER, as shown to a user.
inline constexpr const char* kPortsKey = "Software\\Tolvane\\Ports";

// Takes the lock of the line Key into Out, asking GiveUp (when set) during the wait.
os::WinError TakeLock(const std::string& Key, std::unique_ptr<PortStateLock::Native>& Out,
                      const std::function<bool()>& GiveUp);

// The record of the line Key as last written whole; Found false (Out empty) when it has none
// yet. Needs no lock.
os::WinError ReadRecord(const std::string& Key, Values& Out, bool& Found);
// Replaces the record of the line Key by In. The caller holds the line's lock.
os::WinError WriteRecord(const std::string& Key, const Values& In);

} // namespace store

} // namespace cport
