/*
 * Lists the serial ports with the devices behind them, and links or unlinks COM names. A listing
 * sorts the COM names, resolves each to its device and, when all devices are asked for, describes
 * it from the matching candidate; candidates that no name reached follow at the end. Linking and
 * unlinking turn the name into a number first, then pass it to the platform layer and turn its
 * error codes into CommandFailed.
 */
#include "ctl/ports.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "ctl/json.h"
#include "ctl/output.h"
#include "ctl/portcommand.h"
#include "platform/cport/comport.h"
#include "platform/cport/comsetup.h"
#include "platform/os/devicemap.h"
#include "platform/os/serial/net/neturl.h"

namespace ctl {

namespace {

std::string OrDash(const std::string& Text) {
    return Text.empty() ? "-" : Text;
}

// COM names in the order of their numbers (COM3 before COM256), other names after them.
void SortByNumber(std::vector<std::string>& Names) {
    // A name without a COM number counts as the largest unsigned value, so it sorts last; the
    // stable sort keeps such names, all equal here, in the order they came.
    auto number = [](const std::string& Name) {
        return os::ComPortNumber(Name).value_or(std::numeric_limits<unsigned>::max());
    };
    std::stable_sort(Names.begin(), Names.end(), [&](const std::string& A, const std::string& B) {
        return number(A) < number(B);
    });
}

// One port of the listing; Name empty for a device no COM name maps to.
void AddPort(std::string& Text, bool AsJson, bool All, const std::string& Name,
             const std::string& Device, const os::SerialCandidate& D) {
    if (AsJson) {
        Json o;
        o["name"] = Name.empty() ? Json() : Json(Name);
        o["device"] = Device;
        // Without All there are no candidates to describe a port from, so these fields are left
        // out. An empty one is null here and "-" in the text form.
        if (All) {
            auto orNull = [](const std::string& V) { return V.empty() ? Json() : Json(V); };
            o["maker"] = orNull(D.Maker);
            o["product"] = orNull(D.Product);
            o["serial"] = orNull(D.Serial);
        }
        Text += JsonLine(o);
        return;
    }
    Text += (Name.empty() ? "-" : Name) + "\t" + Device;
    if (All)
        Text += "\t" + OrDash(D.Maker) + "\t" + OrDash(D.Product) + "\t" + OrDash(D.Serial);
    Text += "\n";
}

} // namespace

void PrintPorts(bool All, bool AsJson) {
    std::vector<std::string> names;
    try {
        names = cport::PresentPortNames();
    } catch (const cport::EComPort& e) {
        // No port at all: the list is empty, as Windows leaves the key out then.
        if (e.WinCode() != os::kErrorFileNotFound)
            throw;
    }
    SortByNumber(names);
    const std::vector<os::SerialCandidate> devices =
        All ? os::SerialCandidates() : std::vector<os::SerialCandidate>{};
    std::vector<bool> mapped(devices.size(), false);
    std::string text;
    for (const std::string& name : names) {
        std::string device;
        if (os::ResolvePort(name, device) != os::kErrorSuccess)
            continue; // gone since it was listed
        os::SerialCandidate described;
        // No break at a match: several candidates may stand for one device, and one left unmarked
        // would be listed again below. The last match gives the description.
        for (std::size_t i = 0; i < devices.size(); ++i) {
            std::error_code ec;
            // equivalent finds the same file behind different paths. Given an error code it
            // returns false instead of throwing, so a node that has vanished is just no match.
            if (devices[i].Path == device || devices[i].Node == device ||
                std::filesystem::equivalent(devices[i].Node, device, ec)) {
                mapped[i] = true;
                described = devices[i];
            }
        }
        AddPort(text, AsJson, All, name, device, described);
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (mapped[i])
            continue;
        AddPort(text, AsJson, All, "", devices[i].Path, devices[i]);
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
    std::error_code ec;
    // A URL names no file, so only other targets must exist. This comes before the check of the
    // target's kind, so an unplugged device is reported as missing.
    if (!os::LooksLikeUrl(O.LinkTarget) && !std::filesystem::exists(O.LinkTarget, ec))
        throw CommandFailed("'" + O.LinkTarget + "' does not exist (no such device: is it "
                            "plugged in?)");
    if (!os::IsPortTarget(O.LinkTarget))
        throw CommandFailed("'" + O.LinkTarget +
                            "' is neither a terminal device's absolute path nor a "
                            "rfc2217://HOST:PORT or socket://HOST:PORT URL");
    const os::WinError e = os::LinkComPort(n, O.LinkTarget, O.Force);
    // Where the name leads now is looked up just for the message; if that fails, the part in
    // brackets is dropped.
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
