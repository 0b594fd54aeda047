// Tolvane: drives a four-relay card on a serial line.
#include "app/TolvaneForm.h"
#include "platform/cport/gui/cportunit.h"
#include "platform/vcl/gui/forms.h"

int main(int argc, char** argv) {
    // The run-time and the units: the locale's character set is the ANSI code page; the
    // catalogues choose their language; the pack looks up its error texts once.
    cport::InitUnit();

    vcl::TApplication application(argc, argv);
    application.Initialize();
    application.SetTitle("Marrowby");
    application.CreateForm(FormTolvane);
    application.Run();

    // The window goes, controls first, then the port; then the units.
    application.Finish();
    return 0;
}
