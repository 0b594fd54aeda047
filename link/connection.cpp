// The card link: the one port object, its start-up settings, and the Open/Close button.
#include "app/TolvaneForm.h"
#include "link/card.h"

void TFormTolvane::FormCreate(TObject*) {
    ComPort = new TComPort(this);
}

void TFormTolvane::FormShow(TObject*) {
    card::ApplyStartupSettings(*ComPort);
    ComPort->OnAfterClose = vcl::Bind(this, &TFormTolvane::ComPortClose);
    ComPort->OnAfterOpen = vcl::Bind(this, &TFormTolvane::ComPortOpen);
    ComPort->OnRxChar = vcl::Bind(this, &TFormTolvane::ComPortxRxChar);
    ComPort->OnEventError = [this](std::exception_ptr E) { ComPortEventError(E); };
    ComPort->Open();
}

void TFormTolvane::ButtonOpenClick(TObject*) {
    if (ComPort->Connected())
        ComPort->Close();
    else
        ComPort->Open();
}

void TFormTolvane::ComPortOpen(TObject*) {
    unanswered_.Opened();
    ButtonOpen->SetCaption("Close");
}

// The last bytes received may end inside a character: it shows now, and is not joined to what
// the port receives once it opens again. At shutdown the port closes after the controls are
// gone.
void TFormTolvane::ComPortClose(TObject*) {
    if (Memo)
        Memo->EndBytes();
    if (ButtonOpen)
        ButtonOpen->SetCaption("Open");
}
