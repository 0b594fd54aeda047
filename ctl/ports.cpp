#include "ctl/ports.h"

#include <filesystem>
#include <string>
#include <vector>

#include "ctl/output.h"
#include "ctl/portcommand.h"
#include "platform/cport/comport.h"
#include "platform/cport/comsetup.h"
#include "platform/os/devicemap.h"

namespace ctl {

namespace {

std::string OrDash(const std::string& Text) {
    return Text.empty() ? "-" : Text;
}

} // namespace

void PrintPorts(bool All) {
    std::vector<std::string> names;
    try {
        names = cport::PresentPortNames();
    } catch (const cport::EComPort& e) {
        // No port at all: the list is empty, as Windows leaves the key out then.
        if (e.WinCode() != os::kErrorFileNotFound)
            throw;
    }
    const std::vector<os::SerialCandidate> devices =
        All ? os::SerialCandidates() : std::vector<os::SerialCandidate>{};
    std::vector<bool> mapped(devices.size(), false);
    std::string text;
    for (const std::string& name : names) {
        std::string device;
        if (os::ResolvePort(name, device) != os::kErrorSuccess)
            continue; // gone since it was listed
        if (!All) {
            text += name + "\t" + device + "\n";
            continue;
        }
        os::SerialCandidate described;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            std::error_code ec;
            if (devices[i].Path == device || devices[i].Node == device ||
                std::filesystem::equivalent(devices[i].Node, device, ec)) {
                mapped[i] = true;
                described = devices[i];
            }
        }
        text += name + "\t" + device + "\t" + OrDash(described.Maker) + "\t" +
                OrDash(described.Product) + "\t" + OrDash(described.Serial) + "\n";
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (mapped[i])
            continue;
        const os::SerialCandidate& d = devices[i];
        text += "-\t" + d.Path + "\t" + OrDash(d.Maker) + "\t" + OrDash(d.Product) + "\t" +
                OrDash(d.Serial) + "\n";
    }
    Output(text);
}

namespace {

unsigned ComNumberOrFail(const std::string& Name) {
    if (!os::ComNamesAreLinks())
        throw CommandFailed("link and unlink are for Linux: on Windows the system names its "
                            "COM ports");
    const auto n = os::ComPortNumber(Name);
    if (!n)
        throw CommandFailed("'" + Name + "' is no COM name (COM1 to COM256)");
    return *n;
}

} // namespace

void Link(const Options& O) {
    const unsigned n = ComNumberOrFail(O.LinkName);
    if (!os::IsPortTarget(O.LinkTarget))
        throw CommandFailed("'" + O.LinkTarget +
                            "' is neither a terminal device's absolute path nor a "
                            "rfc2217://HOST:PORT or socket://HOST:PORT URL");
    const os::WinError e = os::LinkComPort(n, O.LinkTarget, O.Force);
    if (e == os::kErrorAlreadyExists) {
        std::string now;
        const std::string shown = "COM" + std::to_string(n);
        throw CommandFailed(
            shown + " is linked already" +
            (os::ResolvePort(shown, now) == os::kErrorSuccess ? " (to " + now + ")" : "") +
            "; --force replaces the link");
    }
    if (e != os::kErrorSuccess)
        throw CommandFailed("COM" + std::to_string(n) + " cannot be linked" + ErrorText(e));
}

void Unlink(const Options& O) {
    const unsigned n = ComNumberOrFail(O.LinkName);
    const os::WinError e = os::UnlinkComPort(n);
    if (e == os::kErrorFileNotFound)
        throw CommandFailed("COM" + std::to_string(n) + " is not linked");
    if (e != os::kErrorSuccess)
        throw CommandFailed("COM" + std::to_string(n) + " cannot be unlinked" + ErrorText(e));
}

} // namespace ctl
