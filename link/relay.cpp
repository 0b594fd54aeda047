// Relay commands: each button sends its fixed frame; the card keeps the state, and the mask
// sent is remembered for tolvanectl's on, off, toggle and pulse.
#include "app/TolvaneForm.h"
#include "link/card.h"
#include "platform/cport/portstate.h"

namespace {

// How long a click waits for the line's state lock (ms): another program changing the same
// network line holds it for a moment, a pulse for its hold.
constexpr int kClickLockWaitMs = 250;

// The frame is sent under the line's state lock and recorded after it, so that a change by
// another program on the same line comes wholly before or after. The frame goes out also
// without the lock (it says what every relay is, whatever came before); remembering it never
// fails the click.
void SendMask(cport::TComPort& Port, std::uint8_t Mask) {
    cport::PortStateLock lock;
    cport::PortStateLock::Take(Port.Port(), lock, cport::WaitAtMost(kClickLockWaitMs));
    Port.WriteStr(card::RelayFrame(Mask));
    if (lock.Held())
        cport::RecordFrame(lock, Mask);
}

} // namespace

void TFormTolvane::ButtonRelay1Click(TObject*) {
    SendMask(*ComPort, card::RelayMask(1));
}
void TFormTolvane::ButtonRelay2Click(TObject*) {
    SendMask(*ComPort, card::RelayMask(2));
}
void TFormTolvane::ButtonRelay3Click(TObject*) {
    SendMask(*ComPort, card::RelayMask(3));
}
void TFormTolvane::ButtonRelay4Click(TObject*) {
    SendMask(*ComPort, card::RelayMask(4));
}
void TFormTolvane::ButtonAllOffClick(TObject*) {
    SendMask(*ComPort, card::kAllOffMask);
}
void TFormTolvane::ButtonAllOnClick(TObject*) {
    SendMask(*ComPort, card::kAllOnMask);
}
