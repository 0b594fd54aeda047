// The setup dialog and the stored settings.
#include "app/TolvaneForm.h"
#include "link/card.h"

using card::kRegistryKey;

void TFormTolvane::Button_SettingsClick(TObject*) {
    ComPort->ShowSetupDialog();
}

void TFormTolvane::ButtonStoreClick(TObject*) {
    ComPort->StoreSettings(cport::TStoreType::stRegistry, kRegistryKey);
}

// Reads the key ButtonStoreClick writes; a failed load throws EComPort, which is not caught here
// but passes to the handler's caller.
void TFormTolvane::ButtonLoadClick(TObject*) {
    ComPort->LoadSettings(cport::TStoreType::stRegistry, kRegistryKey);
}
