// The setup dialog and the stored settings.
#include "app/TolvaneForm.h"

namespace {
constexpr const char* kRegistryKey = "HKEY_LOCAL_MACHINE\\Software\\Quarn";
}

void TFormTolvane::Button_SettingsClick(TObject*) {
    ComPort->ShowSetupDialog();
}

void TFormTolvane::ButtonStoreClick(TObject*) {
    ComPort->StoreSettings(cport::TStoreType::stRegistry, kRegistryKey);
}

void TFormTolvane::ButtonLoadClick(TObject*) {
    ComPort->LoadSettings(cport::TStoreType::stRegistry, kRegistryKey);
}
