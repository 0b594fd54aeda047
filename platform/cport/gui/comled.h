// TComLed, the round signal lamp of the main window. No lamp is ever linked to a port and the
// program never sets a state, so a lamp always shows the unlit picture of its kind.
#pragma once

#include <string_view>

#include "platform/vcl/gui/controls.h"

namespace cport {

enum class TLedSignal { lsNone, lsCTS, lsDSR, lsRLSD, lsRing, lsTx, lsRx };
enum class TLedKind { lkRedLight, lkGreenLight, lkBlueLight, lkYellowLight, lkPurpleLight };
enum class TLedState { lsOff, lsOn };

// The line's short name, as the labels beside the lamps give it; empty for lsNone.
constexpr std::string_view LedSignalName(TLedSignal Signal) {
    constexpr std::string_view names[] = {"", "CTS", "DSR", "RLSD", "Ring", "Tx", "Rx"};
    return names[static_cast<int>(Signal)];
}

class TComLed : public vcl::TControl {
public:
    explicit TComLed(const vcl::TParent& Parent);

    // The line the lamp stands for: a screen reader reads the lamp by its name.
    TLedSignal LedSignal() const { return signal_; }
    void SetLedSignal(TLedSignal Value) {
        signal_ = Value;
        SetAccessibleName(vcl::AnsiString(LedSignalName(Value)));
    }
    TLedKind Kind() const { return kind_; }
    void SetKind(TLedKind Value);
    // Lit or dark, as set; shown in the picture and on the accessibility bus (a lit lamp is
    // "checked"), with an event when it changes.
    TLedState State() const { return state_; }
    void SetState(TLedState Value);
    bool Lit() const { return state_ == TLedState::lsOn; }

private:
    TLedSignal signal_ = TLedSignal::lsNone;
    TLedKind kind_ = TLedKind::lkRedLight;
    TLedState state_ = TLedState::lsOff;
};

} // namespace cport
