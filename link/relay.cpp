// Relay commands: the letter C and an output mask, bit n-1 for relay n. Each button sends
// its fixed frame; the card keeps the state.
#include "app/TolvaneForm.h"

namespace {
const vcl::AnsiString kRelay1("C\x01", 2);
const vcl::AnsiString kRelay2("C\x02", 2);
const vcl::AnsiString kRelay3("C\x04", 2);
const vcl::AnsiString kRelay4("C\x08", 2);
const vcl::AnsiString kAllOff("C\x00", 2);
const vcl::AnsiString kAllOn("C\xFF", 2);
} // namespace

void TFormTolvane::ButtonRelay1Click(TObject*) {
    ComPort->WriteStr(kRelay1);
}
void TFormTolvane::ButtonRelay2Click(TObject*) {
    ComPort->WriteStr(kRelay2);
}
void TFormTolvane::ButtonRelay3Click(TObject*) {
    ComPort->WriteStr(kRelay3);
}
void TFormTolvane::ButtonRelay4Click(TObject*) {
    ComPort->WriteStr(kRelay4);
}
void TFormTolvane::ButtonAllOffClick(TObject*) {
    ComPort->WriteStr(kAllOff);
}
void TFormTolvane::ButtonAllOnClick(TObject*) {
    ComPort->WriteStr(kAllOn);
}
