// TComLed, the round signal lamp of the main window. No lamp is ever linked to a port, so a
// lamp always shows the unlit picture of its kind.
#pragma once

#include "platform/vcl/gui/controls.h"

namespace cport {

enum class TLedSignal { lsNone, lsCTS, lsDSR, lsRLSD, lsRing, lsTx, lsRx };
enum class TLedKind { lkRedLight, lkGreenLight, lkBlueLight, lkYellowLight, lkPurpleLight };

class TComLed : public vcl::TControl {
public:
    explicit TComLed(const vcl::TParent& Parent);

    // The line the lamp stands for; shown nowhere while no port is linked.
    TLedSignal LedSignal() const { return signal_; }
    void SetLedSignal(TLedSignal Value) { signal_ = Value; }
    TLedKind Kind() const { return kind_; }
    void SetKind(TLedKind Value);
    // Without a linked port the lamp is never lit.
    bool Lit() const { return false; }

private:
    TLedSignal signal_ = TLedSignal::lsNone;
    TLedKind kind_ = TLedKind::lkRedLight;
};

} // namespace cport
