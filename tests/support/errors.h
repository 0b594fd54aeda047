// Reading errors in tests: the message of a stored error, or of the EComPort a call raises.
// Header-only and free of POSIX, so the Windows tests use it too.
#pragma once

#include <exception>
#include <string>

#include "platform/cport/comerror.h"

namespace support {

inline std::string Message(const std::exception_ptr& E) {
    try {
        std::rethrow_exception(E);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Runs Fn and returns the message of the EComPort it raises ("" when none).
template <class F> std::string ErrorOf(F&& Fn) {
    try {
        Fn();
    } catch (const cport::EComPort& e) {
        return e.what();
    }
    return {};
}

} // namespace support
