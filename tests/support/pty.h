// Pty pairs for tests that play the device on the master side, with a temporary prefix that
// links the slave as a COM name.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/drain.h"

namespace support {

// A temporary XDG_DATA_HOME with an empty prefix (tolvane/dosdevices). Restores the variable
// and removes the folder when it goes.
class TempPrefix {
public:
    TempPrefix();
    ~TempPrefix();
    TempPrefix(const TempPrefix&) = delete;
    TempPrefix& operator=(const TempPrefix&) = delete;

    const std::filesystem::path& Root() const { return root_; } // the XDG_DATA_HOME
    std::filesystem::path Prefix() const { return root_ / "tolvane"; }
    std::filesystem::path DosDevices() const { return Prefix() / "dosdevices"; }

private:
    std::filesystem::path root_;
    std::string savedXdg_;
    bool hadXdg_ = false;
};

// One pty pair; the slave is linked as <prefix>/dosdevices/<Name> and not held open here, so
// SlaveHeldOpen tells whether the program has the port open.
class PtyCard {
public:
    PtyCard(const TempPrefix& Prefix, std::string Name = "com3");
    ~PtyCard();
    PtyCard(const PtyCard&) = delete;
    PtyCard& operator=(const PtyCard&) = delete;

    int Master() const { return master_; }
    const std::string& SlavePath() const { return slavePath_; }
    const std::filesystem::path& Link() const { return link_; }

    // Reads until N bytes came or TimeoutMs passed without progress; returns what came.
    std::string ReadExactly(std::size_t N, int TimeoutMs = 5000);
    // Whatever is waiting now, without waiting.
    std::string ReadAvailable();
    void Write(std::string_view Bytes);

    // The slave's termios and speed in baud, read through the master.
    termios SlaveTermios() const;
    std::uint32_t SlaveSpeed() const;
    // True while some process holds the slave open (the master sees no POLLHUP).
    bool SlaveHeldOpen() const;

    // The device vanishes: the slave hangs up, and the link points to a node that is gone.
    void CloseMaster();
    // Writes Bytes as fast as the line takes them, until all are written or GiveUp is set,
    // then vanishes (CloseMaster). For a thread of its own.
    void FloodThenVanish(std::string_view Bytes, const std::atomic<bool>& GiveUp);

private:
    int master_ = -1;
    std::string slavePath_;
    std::filesystem::path link_;
};

} // namespace support
