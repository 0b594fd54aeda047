// Tolvane: drives a four-relay card on a serial line.
#include "app/TolvaneForm.h"
#include "platform/cport/gui/cportunit.h"
#include "platform/vcl/gui/forms.h"

namespace {

constexpr const char* kHelp =
    "Usage: tolvane [-iconic]\n"
    "Drives a four-relay card on a serial line: at start it opens Com3 at 9600 baud, 8N1.\n"
    "\n"
    "  -iconic    start minimised; the port opens when the window is first restored\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "The toolkit's own options (-display, -platform, ...) apply too. tolvanectl does the\n"
    "same from a shell; see tolvane(1).\n";

} // namespace

int main(int argc, char** argv) {
    // Questions about the program itself are answered before anything needs a display.
    if (const auto status = vcl::AnswerInfoOptions(argc, argv, "tolvane", TOLVANE_VERSION, kHelp))
        return *status;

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
