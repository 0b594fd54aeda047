// The main window: four relay buttons, All Off / All On, a text line to send, the receive
// log, Open/Close, the setup dialog and stored settings.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "platform/cport/comport.h"
#include "platform/cport/gui/comled.h"
#include "platform/cport/portstate.h"
#include "platform/vcl/gui/forms.h"

using cport::TComLed;
using cport::TComPort;
using vcl::TButton;
using vcl::TCheckBox;
using vcl::TEdit;
using vcl::TLabel;
using vcl::TMemo;
using vcl::TObject;
using vcl::TPanel;
using vcl::TSpeedButton;

// Declares the main window's class and the two globals through which the window and the serial
// port are reached. The controls are public pointers that start out null, and the handlers are
// public methods that take the event's Sender. Layout() gives the window's shape as data without
// needing an instance, while the lists of published fields and methods come from a live object.
// Relay output goes through SendMask(), with a count of unanswered frames kept beside it.
class TFormTolvane : public vcl::TForm {
public:
    TMemo* Memo = nullptr;
    TButton* ButtonOpen = nullptr;
    TButton* Button_Settings = nullptr;
    TEdit* Edit_Data = nullptr;
    TButton* Button_Send = nullptr;
    TCheckBox* NewLine_CB = nullptr;
    TPanel* Panel1 = nullptr;
    TButton* ButtonStore = nullptr;
    TButton* ButtonLoad = nullptr;
    TComLed* ComLed1 = nullptr;
    TComLed* ComLed2 = nullptr;
    TComLed* ComLed3 = nullptr;
    TComLed* ComLed4 = nullptr;
    TLabel* Label2 = nullptr;
    TLabel* Label3 = nullptr;
    TLabel* Label4 = nullptr;
    TLabel* Label5 = nullptr;
    TComLed* ComLed5 = nullptr;
    TComLed* ComLed6 = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* Label6 = nullptr;
    TButton* ButtonAllOff = nullptr;
    TButton* ButtonAllOn = nullptr;
    // The relay buttons are declared in the order 1, 3, 2, 4, so code must pick them by name and
    // not by position.
    TSpeedButton* ButtonRelay1 = nullptr;
    TSpeedButton* ButtonRelay3 = nullptr;
    TSpeedButton* ButtonRelay2 = nullptr;
    TSpeedButton* ButtonRelay4 = nullptr;

    void ButtonOpenClick(TObject* Sender);
    void Button_SettingsClick(TObject* Sender);
    void Button_SendClick(TObject* Sender);
    void ComPortOpen(TObject* Sender);
    void ComPortClose(TObject* Sender);
    void ComPortxRxChar(TObject* Sender, int Count);
    void ButtonLoadClick(TObject* Sender);
    void ButtonStoreClick(TObject* Sender);
    void FormShow(TObject* Sender);
    void ButtonClick(TObject* Sender);
    void ButtonLetterClick(TObject* Sender);
    void ButtonAllOffClick(TObject* Sender);
    void ButtonAllOnClick(TObject* Sender);
    void ButtonRelay2Click(TObject* Sender);
    void ButtonRelay3Click(TObject* Sender);
    void ButtonRelay4Click(TObject* Sender);
    void ButtonRelay1Click(TObject* Sender);
    void FormCreate(TObject* Sender);

    // Explicit, so a component pointer never turns into a window by implicit conversion.
    explicit TFormTolvane(vcl::TComponent* Owner);
    ~TFormTolvane() override;

    // The window's layout, as data.
    static const vcl::TFormDef& Layout();

private:
    // Relay frames sent that the card has not answered yet (link/relay.cpp).
    cport::UnansweredFrames unanswered_;
    void SendMask(std::uint8_t Mask);
    // Takes the error as an exception_ptr, which lets an exception caught in one place be rethrown
    // or examined in another.
    void ComPortEventError(std::exception_ptr Error);

    std::vector<vcl::TPublishedField> PublishedFields();
    std::vector<vcl::TPublishedMethod> PublishedMethods();
};

// Only declared here. As globals they allow one window and one port per process.
extern TFormTolvane* FormTolvane;
extern TComPort* ComPort;
