// Relay commands: each button sends its fixed frame; the card keeps the state, and the mask
// sent is remembered for tolvanectl's on, off, toggle and pulse. A line lost before the card
// answered a frame makes the remembered state unknown.
#include "app/TolvaneForm.h"
#include "link/card.h"
#include "platform/cport/portstate.h"
#include "platform/vcl/callqueue.h"

namespace {

// How long a click waits for the line's state lock (ms): another program changing the same
// network line holds it for a moment, a pulse for its hold.
constexpr int kClickLockWaitMs = 250;

} // namespace

// The frame is sent under the line's state lock and recorded after it, so that a change by
// another program on the same line comes wholly before or after. The frame goes out also
// without the lock (it says what every relay is, whatever came before); remembering it never
// fails the click.
void TFormTolvane::SendMask(std::uint8_t Mask) {
    cport::PortStateLock lock;
    cport::PortStateLock::Take(ComPort->Port(), lock, cport::WaitAtMost(kClickLockWaitMs));
    // Before the write: one that fails may have put a part of the frame out.
    if (ComPort->Connected())
        unanswered_.Sent();
    try {
        ComPort->WriteStr(card::RelayFrame(Mask));
    } catch (...) {
        lock.Release();
        unanswered_.LineLost(ComPort->Port());
        throw;
    }
    if (lock.Held())
        cport::RecordFrame(lock, Mask);
}

// The line went: shown as any error, after the remembered state learns of it.
void TFormTolvane::ComPortEventError(std::exception_ptr Error) {
    unanswered_.LineLost(ComPort->Port());
    vcl::HandleException(Error);
}

void TFormTolvane::ButtonRelay1Click(TObject*) {
    SendMask(card::RelayMask(1));
}
void TFormTolvane::ButtonRelay2Click(TObject*) {
    SendMask(card::RelayMask(2));
}
void TFormTolvane::ButtonRelay3Click(TObject*) {
    SendMask(card::RelayMask(3));
}
void TFormTolvane::ButtonRelay4Click(TObject*) {
    SendMask(card::RelayMask(4));
}
void TFormTolvane::ButtonAllOffClick(TObject*) {
    SendMask(card::kAllOffMask);
}
void TFormTolvane::ButtonAllOnClick(TObject*) {
    SendMask(card::kAllOnMask);
}
