// Relay commands: each button sends its fixed frame; the card keeps the state, and the mask
// sent is remembered for tolvanectl's on, off, toggle and pulse.
#include "app/TolvaneForm.h"
#include "link/card.h"
#include "platform/cport/portstate.h"

namespace {

// The frame goes out first; remembering it comes after and never fails the click.
void SendMask(cport::TComPort& Port, std::uint8_t Mask) {
    Port.WriteStr(card::RelayFrame(Mask));
    cport::RememberMask(Port.Port(), Mask);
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
