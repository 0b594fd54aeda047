// Stored settings from an arbitrary system.reg into a closed port object, as the Load button
// does it. A load either fails with "Failed to load settings" or leaves settings that the
// port can hold; what a successful load gave, Store writes back and a second Load reads the
// same, and the port name it names never resolves to anything but a terminal device.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cport/comport.h"
#include "platform/cport/comstr.h"
#include "platform/os/devicemap.h"
#include "platform/os/registry.h"

namespace {

namespace fs = std::filesystem;
using namespace cport;

constexpr const char* kKey = "HKEY_LOCAL_MACHINE\\Software\\Quarn";

fs::path gRoot;

void RemoveRoot() {
    std::error_code ec;
    fs::remove_all(gRoot, ec);
}

[[noreturn]] void Fail(const char* What) {
    std::fprintf(stderr, "load settings: %s\n", What);
    std::abort();
}

struct Loaded {
    AnsiString Port;
    TBaudRate Baud;
    int Custom;
    TStopBits Stop;
    TDataBits Data;
    TParityBits Parity;
    TFlowControl Flow;
    bool operator==(const Loaded&) const = default;
};

Loaded Snapshot(const TComPort& P) {
    return {P.Port(),     P.BaudRate(),    P.CustomBaudRate(),           P.StopBits(),
            P.DataBits(), P.Parity().Bits, P.FlowControl().FlowControl()};
}

bool Load(TComPort& P) {
    try {
        P.LoadSettings(TStoreType::stRegistry, kKey);
        return true;
    } catch (const EComPort& e) {
        if (e.Code() != TComErrorCode::LoadFailed || e.WinCode() != -1)
            Fail("a load failed with another error");
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string tmpl = (fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path())
                           .append("tolvane-fuzz-reg-XXXXXX")
                           .string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        std::abort();
    gRoot = tmpl;
    fs::create_directories(gRoot / "tolvane" / "dosdevices");
    ::setenv("XDG_DATA_HOME", gRoot.c_str(), 1);
    std::atexit(RemoveRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const fs::path hive = gRoot / "tolvane" / "system.reg";
    {
        std::ofstream out(hive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    }

    TComPort port(nullptr);
    const bool loaded = Load(port);
    if (!loaded) {
        // A hive that cannot be read is never rewritten, not even to add the key.
        std::vector<os::reg::hive::KeyData> keys;
        std::size_t line = 0;
        const std::string_view text(reinterpret_cast<const char*>(Data), Size);
        if (!os::reg::hive::Parse(text, keys, line)) {
            std::ifstream in(hive, std::ios::binary);
            const std::string now{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
            if (now != text)
                Fail("an unreadable hive was rewritten");
        }
        return 0;
    }
    const Loaded first = Snapshot(port);
    if (BaudRateToStr(first.Baud).empty() || StopBitsToStr(first.Stop).empty() ||
        DataBitsToStr(first.Data).empty() || ParityToStr(first.Parity).empty() ||
        FlowControlToStr(first.Flow).empty())
        Fail("a setting out of its range");

    std::string device;
    if (os::ResolvePort(first.Port, device) == os::kErrorSuccess) {
        struct stat st {};
        if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
            Fail("a port name resolved to something that is not a device");
    }

    try {
        port.StoreSettings(TStoreType::stRegistry, kKey);
    } catch (const EComPort&) {
        Fail("store of loaded settings failed");
    }
    TComPort again(nullptr);
    if (!Load(again))
        Fail("what was stored does not load");
    Loaded second = Snapshot(again);
    // The custom rate is only stored with the Custom baud rate.
    if (first.Baud != TBaudRate::brCustom)
        second.Custom = first.Custom;
    if (!(second == first))
        Fail("settings changed through store and load");
    return 0;
}
