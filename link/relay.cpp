// Relay commands: each button sends its fixed frame; the card keeps the state.
#include "app/TolvaneForm.h"
#include "link/card.h"

void TFormTolvane::ButtonRelay1Click(TObject*) {
    ComPort->WriteStr(card::RelayFrame(card::RelayMask(1)));
}
void TFormTolvane::ButtonRelay2Click(TObject*) {
    ComPort->WriteStr(card::RelayFrame(card::RelayMask(2)));
}
void TFormTolvane::ButtonRelay3Click(TObject*) {
    ComPort->WriteStr(card::RelayFrame(card::RelayMask(3)));
}
void TFormTolvane::ButtonRelay4Click(TObject*) {
    ComPort->WriteStr(card::RelayFrame(card::RelayMask(4)));
}
void TFormTolvane::ButtonAllOffClick(TObject*) {
    ComPort->WriteStr(card::RelayFrame(card::kAllOffMask));
}
void TFormTolvane::ButtonAllOnClick(TObject*) {
    ComPort->WriteStr(card::RelayFrame(card::kAllOnMask));
}
