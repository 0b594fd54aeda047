/*
 * Builds the main window from constant tables: a row per control, a record for the window itself,
 * and two lists tying the names in those tables to this object's pointers and handlers. The
 * constructor makes the lists and hands them with the layout to LoadLayout; the destructor takes
 * the form down while the object is still whole. The names are plain strings, so a control or
 * handler renamed in one place must be renamed in the tables, the lists and the class alike. The
 * port is reached through a global pointer, which is set back to null once the form has gone.
 */
#include "app/TolvaneForm.h"

// Null at start; main hands it to CreateForm.
TFormTolvane* FormTolvane = nullptr;
// Not a member, so PublishedFields has no entry for it. It does not own the port: the destructor
// below merely clears it.
TComPort* ComPort = nullptr;

namespace {

using vcl::TControlDef;

// Coordinates at 96 dpi, relative to the parent; -1: takes no keyboard focus.
// clang-format off
constexpr TControlDef kControls[] = {
    // Name            Class           Parent    Left Top  W    H    Caption          Properties                                   Tab OnClick
    {"ButtonRelay1",    "TSpeedButton", "",       16,  376, 75,  25,  "Relay 1",       "",                                          -1, "ButtonRelay1Click"},
    {"ButtonRelay3",    "TSpeedButton", "",       176, 376, 75,  25,  "Relay 3",       "",                                          -1, "ButtonRelay3Click"},
    {"ButtonRelay2",    "TSpeedButton", "",       96,  376, 75,  25,  "Relay 2",       "",                                          -1, "ButtonRelay2Click"},
    {"ButtonRelay4",    "TSpeedButton", "",       256, 376, 75,  25,  "Relay 4",       "",                                          -1, "ButtonRelay4Click"},
    {"Memo",            "TMemo",        "",       0,   0,   433, 297, "",              "ReadOnly=True;ScrollBars=ssBoth;WordWrap=True;AccessibleName=Receive log", 0, ""},
    {"ButtonOpen",      "TButton",      "",       456, 8,   75,  25,  "Open",          "",                                          1,  "ButtonOpenClick"},
    {"Button_Settings", "TButton",      "",       456, 40,  75,  25,  "Settings",      "",                                          2,  "Button_SettingsClick"},
    {"Edit_Data",       "TEdit",        "",       440, 80,  113, 21,  "",              "AccessibleName=Text to send",               3,  ""},
    {"Button_Send",     "TButton",      "",       456, 104, 75,  25,  "Send",          "Default=True",                              4,  "Button_SendClick"},
    {"NewLine_CB",      "TCheckBox",    "",       448, 136, 89,  17,  "Send new line", "Checked=True",                              5,  ""},
    {"Panel1",          "TPanel",       "",       0,   304, 433, 57,  "",              "BevelInner=bvRaised;BevelOuter=bvLowered;AccessibleName=Line signals", 6, ""},
    {"ComLed1",         "TComLed",      "Panel1", 112, 8,   25,  25,  "",              "LedSignal=lsCTS;Kind=lkPurpleLight",        -1, ""},
    {"ComLed2",         "TComLed",      "Panel1", 144, 8,   25,  25,  "",              "LedSignal=lsDSR;Kind=lkPurpleLight",        -1, ""},
    {"ComLed3",         "TComLed",      "Panel1", 176, 8,   25,  25,  "",              "LedSignal=lsRLSD;Kind=lkPurpleLight",       -1, ""},
    {"ComLed4",         "TComLed",      "Panel1", 256, 8,   25,  25,  "",              "LedSignal=lsRing;Kind=lkYellowLight",       -1, ""},
    {"Label2",          "TLabel",       "Panel1", 112, 32,  21,  13,  "CTS",           "",                                          -1, ""},
    {"Label3",          "TLabel",       "Panel1", 144, 32,  23,  13,  "DSR",           "",                                          -1, ""},
    {"Label4",          "TLabel",       "Panel1", 176, 32,  29,  13,  "RLSD",          "",                                          -1, ""},
    {"Label5",          "TLabel",       "Panel1", 256, 32,  22,  13,  "Ring",          "",                                          -1, ""},
    {"ComLed5",         "TComLed",      "Panel1", 344, 8,   25,  25,  "",              "LedSignal=lsTx;Kind=lkRedLight",            -1, ""},
    {"ComLed6",         "TComLed",      "Panel1", 376, 8,   25,  25,  "",              "LedSignal=lsRx;Kind=lkRedLight",            -1, ""},
    {"Label1",          "TLabel",       "Panel1", 350, 32,  12,  13,  "Tx",            "",                                          -1, ""},
    {"Label6",          "TLabel",       "Panel1", 382, 32,  13,  13,  "Rx",            "",                                          -1, ""},
    {"ButtonStore",     "TButton",      "",       456, 256, 75,  25,  "Store",         "",                                          7,  "ButtonStoreClick"},
    {"ButtonLoad",      "TButton",      "",       456, 296, 75,  25,  "Load",          "",                                          8,  "ButtonLoadClick"},
    {"ButtonAllOff",    "TButton",      "",       336, 376, 75,  25,  "All Off",       "",                                          9,  "ButtonAllOffClick"},
    {"ButtonAllOn",     "TButton",      "",       424, 376, 75,  25,  "All On",        "",                                          10, "ButtonAllOnClick"},
};
// clang-format on

// Outer size 575 x 452 on Windows: client 567 x 418 inside a sizeable frame and caption.
constexpr vcl::TFormDef kForm = {
    "FormTolvane",   "Tolvane", 322,          400,        567,       418,
    "MS Sans Serif", 11,        "FormCreate", "FormShow", kControls,
};

} // namespace

// The tables sit in an unnamed namespace, so this is the way for other files to reach them. They
// have static storage, so the reference stays valid for the whole run and no form need exist.
const vcl::TFormDef& TFormTolvane::Layout() {
    return kForm;
}

// The layout is loaded in the body because the class's own members get their null initialisers
// before it runs. Pointers filled in earlier, say by the base constructor, would be reset to null
// again.
TFormTolvane::TFormTolvane(vcl::TComponent* Owner) : vcl::TForm(Owner) {
    const auto fields = PublishedFields();
    const auto methods = PublishedMethods();
    // kForm carries kControls with it, and names FormCreate and FormShow as its own handlers, so
    // this one call has the window, its controls and the names to look up. Panel1's row stands
    // before the rows that name it as their parent.
    LoadLayout(kForm, fields, methods);
}

// Tear down while the handlers still exist: the port's after-close event runs then.
TFormTolvane::~TFormTolvane() {
    // Comes before ComPort is cleared, so a handler that runs while the port closes can still use
    // the pointer. It must also stay in this destructor: in the base destructor the members and
    // handlers of this class would already be out of reach.
    DestroyForm();
    // The port went with the form's components.
    ComPort = nullptr;
}

// Pairs the name of each row in kControls with the member that is to point at that control. The
// compiler checks the member but not the string, so a misspelt name still builds.
std::vector<vcl::TPublishedField> TFormTolvane::PublishedFields() {
    using vcl::Field;
    // The order differs from kControls, so the name is what ties the two together: ButtonRelay1 is
    // the first row there and the 24th entry here.
    return {
        Field("Memo", Memo),
        Field("ButtonOpen", ButtonOpen),
        Field("Button_Settings", Button_Settings),
        Field("Edit_Data", Edit_Data),
        Field("Button_Send", Button_Send),
        Field("NewLine_CB", NewLine_CB),
        Field("Panel1", Panel1),
        Field("ButtonStore", ButtonStore),
        Field("ButtonLoad", ButtonLoad),
        Field("ComLed1", ComLed1),
        Field("ComLed2", ComLed2),
        Field("ComLed3", ComLed3),
        Field("ComLed4", ComLed4),
        Field("Label2", Label2),
        Field("Label3", Label3),
        Field("Label4", Label4),
        Field("Label5", Label5),
        Field("ComLed5", ComLed5),
        Field("ComLed6", ComLed6),
        Field("Label1", Label1),
        Field("Label6", Label6),
        Field("ButtonAllOff", ButtonAllOff),
        Field("ButtonAllOn", ButtonAllOn),
        Field("ButtonRelay1", ButtonRelay1),
        Field("ButtonRelay3", ButtonRelay3),
        Field("ButtonRelay2", ButtonRelay2),
        Field("ButtonRelay4", ButtonRelay4),
    };
}

// Pairs handler names with member functions bound to this object, so the list is good for this one
// form and no longer than it lives. The OnClick column of kControls and the two event names in
// kForm are spelt as here.
std::vector<vcl::TPublishedMethod> TFormTolvane::PublishedMethods() {
    using vcl::Method;
    using F = TFormTolvane;
    // The handlers listed share one signature, a lone Sender. ComPortxRxChar takes a Count as well
    // and is not among them.
    return {
        Method("ButtonOpenClick", this, &F::ButtonOpenClick),
        Method("Button_SettingsClick", this, &F::Button_SettingsClick),
        Method("Button_SendClick", this, &F::Button_SendClick),
        Method("ComPortOpen", this, &F::ComPortOpen),
        Method("ComPortClose", this, &F::ComPortClose),
        Method("ButtonLoadClick", this, &F::ButtonLoadClick),
        Method("ButtonStoreClick", this, &F::ButtonStoreClick),
        Method("FormShow", this, &F::FormShow),
        Method("ButtonClick", this, &F::ButtonClick),
        Method("ButtonLetterClick", this, &F::ButtonLetterClick),
        Method("ButtonAllOffClick", this, &F::ButtonAllOffClick),
        Method("ButtonAllOnClick", this, &F::ButtonAllOnClick),
        Method("ButtonRelay2Click", this, &F::ButtonRelay2Click),
        Method("ButtonRelay3Click", this, &F::ButtonRelay3Click),
        Method("ButtonRelay4Click", this, &F::ButtonRelay4Click),
        Method("ButtonRelay1Click", this, &F::ButtonRelay1Click),
        Method("FormCreate", this, &F::FormCreate),
    };
}
