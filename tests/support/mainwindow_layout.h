// The main window as it must come out, written out here rather than taken from the table the
// window is built from, so that a wrong value in that table shows as a difference. For the
// window tests of both backends.
#pragma once

#include <array>
#include <string_view>

namespace support {

struct TExpectedControl {
    std::string_view Name;
    std::string_view ClassName;
    std::string_view Parent; // empty: the window
    int Left, Top, Width, Height;
    std::string_view Caption;
    int TabOrder;             // -1: takes no keyboard focus
    std::string_view OnClick; // the handler a click runs; empty: none
};

// Outer place and size of the window, and its client size inside a sizeable frame.
constexpr int kWindowLeft = 322, kWindowTop = 400, kWindowWidth = 575, kWindowHeight = 452;
constexpr int kClientWidth = 567, kClientHeight = 418;

// In creation order, which is also the stacking order among siblings.
// clang-format off
constexpr std::array<TExpectedControl, 27> kMainWindowControls = {{
    // Name             Class           Parent    Left Top  W    H    Caption          Tab Click
    {"ButtonRelay1",    "TSpeedButton", "",       16,  376, 75,  25,  "Relay 1",       -1, "ButtonRelay1Click"},
    {"ButtonRelay3",    "TSpeedButton", "",       176, 376, 75,  25,  "Relay 3",       -1, "ButtonRelay3Click"},
    {"ButtonRelay2",    "TSpeedButton", "",       96,  376, 75,  25,  "Relay 2",       -1, "ButtonRelay2Click"},
    {"ButtonRelay4",    "TSpeedButton", "",       256, 376, 75,  25,  "Relay 4",       -1, "ButtonRelay4Click"},
    {"Memo",            "TMemo",        "",       0,   0,   433, 297, "",              0,  ""},
    {"ButtonOpen",      "TButton",      "",       456, 8,   75,  25,  "Open",          1,  "ButtonOpenClick"},
    {"Button_Settings", "TButton",      "",       456, 40,  75,  25,  "Settings",      2,  "Button_SettingsClick"},
    {"Edit_Data",       "TEdit",        "",       440, 80,  113, 21,  "",              3,  ""},
    {"Button_Send",     "TButton",      "",       456, 104, 75,  25,  "Send",          4,  "Button_SendClick"},
    {"NewLine_CB",      "TCheckBox",    "",       448, 136, 89,  17,  "Send new line", 5,  ""},
    {"Panel1",          "TPanel",       "",       0,   304, 433, 57,  "",              6,  ""},
    {"ComLed1",         "TComLed",      "Panel1", 112, 8,   25,  25,  "",              -1, ""},
    {"ComLed2",         "TComLed",      "Panel1", 144, 8,   25,  25,  "",              -1, ""},
    {"ComLed3",         "TComLed",      "Panel1", 176, 8,   25,  25,  "",              -1, ""},
    {"ComLed4",         "TComLed",      "Panel1", 256, 8,   25,  25,  "",              -1, ""},
    {"Label2",          "TLabel",       "Panel1", 112, 32,  21,  13,  "CTS",           -1, ""},
    {"Label3",          "TLabel",       "Panel1", 144, 32,  23,  13,  "DSR",           -1, ""},
    {"Label4",          "TLabel",       "Panel1", 176, 32,  29,  13,  "RLSD",          -1, ""},
    {"Label5",          "TLabel",       "Panel1", 256, 32,  22,  13,  "Ring",          -1, ""},
    {"ComLed5",         "TComLed",      "Panel1", 344, 8,   25,  25,  "",              -1, ""},
    {"ComLed6",         "TComLed",      "Panel1", 376, 8,   25,  25,  "",              -1, ""},
    {"Label1",          "TLabel",       "Panel1", 350, 32,  12,  13,  "Tx",            -1, ""},
    {"Label6",          "TLabel",       "Panel1", 382, 32,  13,  13,  "Rx",            -1, ""},
    {"ButtonStore",     "TButton",      "",       456, 256, 75,  25,  "Store",         7,  "ButtonStoreClick"},
    {"ButtonLoad",      "TButton",      "",       456, 296, 75,  25,  "Load",          8,  "ButtonLoadClick"},
    {"ButtonAllOff",    "TButton",      "",       336, 376, 75,  25,  "All Off",       9,  "ButtonAllOffClick"},
    {"ButtonAllOn",     "TButton",      "",       424, 376, 75,  25,  "All On",        10, "ButtonAllOnClick"},
}};
// clang-format on

} // namespace support
