// Free text to the card and everything it sends back.
#include <chrono>
#include <string>
#include <thread>

#include "app/TolvaneForm.h"
#include "link/card.h"

void TFormTolvane::Button_SendClick(TObject*) {
    const vcl::AnsiString text = card::TextFrame(Edit_Data->Text(), NewLine_CB->Checked());
    if (!text.empty())
        ComPort->WriteStr(text);
}

void TFormTolvane::ComPortxRxChar(TObject*, int Count) {
    vcl::AnsiString chunk;
    ComPort->ReadStr(chunk, Count);
    if (!chunk.empty())
        unanswered_.Heard();
    Memo->AppendBytes(chunk);
}

void TFormTolvane::ButtonClick(TObject* Sender) {
    if (auto* control = dynamic_cast<vcl::TControl*>(Sender))
        ComPort->WriteStr(control->Caption());
}

// Sends the caption followed by 0..16, 100 ms apart, without returning to the message loop;
// received data waits until it is done.
void TFormTolvane::ButtonLetterClick(TObject* Sender) {
    auto* control = dynamic_cast<vcl::TControl*>(Sender);
    if (!control)
        return;
    const vcl::AnsiString caption = control->Caption();
    for (int n = 0; n <= 16; ++n) {
        ComPort->WriteStr(caption + std::to_string(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Memo->AddLine(caption + " Complete");
}
