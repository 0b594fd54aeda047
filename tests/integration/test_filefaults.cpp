// Faults of the files under the port object: Store on a full file system and killed at random
// moments, hostile port names from a hive, and oversized or malformed hives and catalogues.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cport/comport.h"
#include "platform/os/locale/catalog.h"
#include "platform/os/registry.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pty.h"

namespace {

namespace fs = std::filesystem;
using cport::TBaudRate;
using cport::TComPort;
using cport::TStoreType;
using support::ErrorOf;
using support::PtyCard;
using support::ReadFile;
using support::TempPrefix;
using support::WriteFile;

// Puts the hive and the translation catalogue into bad states and checks that failures give a
// fixed text or are ignored, leave the old file alone and use bounded memory. The store tests
// write kOld and then kNew under one key and compare what is on disk; work that needs a limit, a
// mount or a kill runs in forked children. Bad files come from maker functions that get a path, a
// form shared by the hive and catalogue suites, and memory is judged by two PeakRssKb readings
// around the calls. Hostile names travel through a real hive into Open while an inotify watch
// reports any touch of the decoys.
constexpr const char* kKey = "HKEY_LOCAL_MACHINE\\Software\\Quarn";

// Peak resident memory of this process in KiB.
long PeakRssKb() {
    // VmHWM is a high-water mark that does not fall when memory is freed, so the difference of two
    // readings shows only growth beyond the earlier peak.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The label is six characters long; stol skips the blanks after it and stops at the unit,
        // so "VmHWM:   5120 kB" gives 5120.
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    }
    // Without the line both readings are -1 and their difference is 0, so the memory checks then
    // pass without measuring.
    return -1;
}

// Runs Body in a forked child and returns what it reported: "" for success, else what went
// wrong. A child that dies says how.
std::string InChild(const std::function<std::string()>& Body) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        // An exception that left this function in the child would unwind into the child's copy of
        // the test runner, so it is turned into a result text.
        try {
            result = Body();
        } catch (const std::exception& e) {
            result = std::string("exception: ") + e.what();
        }
        // _exit follows, so no destructor of an object copied from the parent runs in the child.
        [[maybe_unused]] ssize_t n = ::write(fds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[512];
    ssize_t n;
    // Reads to the end of the stream, which comes only because the parent closed its own write end
    // above. An interrupted read is tried again.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    // Waited for only after the pipe is drained: a child blocked on a full pipe would never exit.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child exits with 0 once it has reported, even when it reports a failure, so any other
    // status means that Body did not return normally.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child ended with status " + std::to_string(status) + ": " + got;
    return got;
}

// --- Store on a full file system ---------------------------------------------------------

struct Settings {
    const char* port;
    TBaudRate baud;
    cport::TStopBits stop;
    cport::TDataBits data;
    cport::TParityBits parity;
    cport::TFlowControl flow;
};

// kOld and kNew differ in every field, so each stored value tells by itself which of the two was
// written.
constexpr Settings kOld{"Com3",
                        TBaudRate::br9600,
                        cport::TStopBits::sbOneStopBit,
                        cport::TDataBits::dbEight,
                        cport::TParityBits::prNone,
                        cport::TFlowControl::fcNone};
constexpr Settings kNew{"COM4",
                        TBaudRate::br19200,
                        cport::TStopBits::sbTwoStopBits,
                        cport::TDataBits::dbSeven,
                        cport::TParityBits::prEven,
                        cport::TFlowControl::fcHardware};

// The values Store writes for S, by name.
std::vector<std::pair<std::string, std::string>> StoredTexts(const Settings& S) {
    // The choices here know only the values of kOld and kNew; a third baud rate, for example,
    // would come out as "19200". The order of the pairs is fixed because the kill test compares
    // old and new texts by index.
    const char* flow = S.flow == cport::TFlowControl::fcNone ? "None" : "Hardware";
    return {{"Port", S.port},
            {"BaudRate", S.baud == TBaudRate::br9600 ? "9600" : "19200"},
            {"StopBits", S.stop == cport::TStopBits::sbOneStopBit ? "1" : "2"},
            {"DataBits", S.data == cport::TDataBits::dbEight ? "8" : "7"},
            {"Parity", S.parity == cport::TParityBits::prNone ? "None" : "Even"},
            {"FlowControl", flow}};
}

void Apply(TComPort& Port, const Settings& S) {
    Port.SetPort(S.port);
    Port.SetBaudRate(S.baud);
    Port.SetStopBits(S.stop);
    Port.SetDataBits(S.data);
    // The current parity is read, changed and set back, so its other fields keep their values.
    // Flow control is handled the same way.
    cport::TComParity parity = Port.Parity();
    parity.Bits = S.parity;
    Port.SetParity(parity);
    cport::TComFlowControl flow = Port.FlowControl();
    flow.SetFlowControl(S.flow);
    Port.SetFlowControl(flow);
}

std::vector<fs::path> TempFiles(const fs::path& Dir) {
    std::vector<fs::path> found;
    // With the error code, a folder that cannot be opened gives an empty list and not an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Dir, ec))
        if (e.path().filename().string().starts_with(".system.reg."))
            found.push_back(e.path());
    return found;
}

enum class FullBy { Tmpfs, FileSizeLimit };

// Names the way in which room for the hive runs out; the name also ends up in the gtest name.
struct FullCase {
    const char* name;
    FullBy by;
};

void PrintTo(const FullCase& C, std::ostream* Os) {
    *Os << C.name;
}

class StoreFullTest : public ::testing::TestWithParam<FullCase> {};

// Everything happens in a child: the mount lives in the child's own namespace and the limit
// in the child's own process, so neither outlives the test.
TEST_P(StoreFullTest, FailsWithItsTextAndLeavesThePreviousHiveByteForByte) {
    TempPrefix prefix;
    const FullBy by = GetParam().by;
    const std::string result = InChild([&]() -> std::string {
        const fs::path dir = prefix.Prefix();
        // A missing right to mount is returned as text starting with "skip: ", because a gtest
        // skip raised in the child would not reach the parent's result.
        if (by == FullBy::Tmpfs) {
            if (::unshare(CLONE_NEWNS) != 0)
                return std::string("skip: no mount namespace here: ") + std::strerror(errno);
            // The mounts are made private first; otherwise, where the root is shared, the tmpfs
            // would also appear outside the child's namespace.
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tolvane", dir.c_str(), "tmpfs", 0, "size=32k") != 0)
                return std::string("skip: tmpfs cannot be mounted here: ") + std::strerror(errno);
        }
        TComPort port(nullptr);
        Apply(port, kOld);
        port.StoreSettings(TStoreType::stRegistry, kKey);
        const std::string before = ReadFile(dir / "system.reg");
        // Guards the later comparison: if the first store had written nothing, an unchanged empty
        // file would prove nothing.
        if (before.find("\"Port\"=\"Com3\"") == std::string::npos)
            return "the first store wrote nothing: " + before;

        if (by == FullBy::Tmpfs) {
            // Fills the 32 KiB file system, eight such blocks, beside the hive already stored
            // there. Each block is flushed so that a full disk shows at once; the failed stream
            // then ends the loop.
            std::ofstream filler(dir / "filler", std::ios::binary);
            const std::string block(4096, 'f');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
                filler.flush();
        } else {
            ::signal(SIGXFSZ, SIG_IGN);
            // No regular file may grow past 16 bytes, less than a hive with these settings needs.
            // With the signal ignored the write fails with an error instead of killing the child.
            // The pipe that carries the result is not a regular file and is not limited.
            const rlimit limit{16, 16};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Different settings make sure that a store which got through would change the hive and be
        // caught by the byte comparison.
        Apply(port, kNew);
        std::string error = ErrorOf([&] { port.StoreSettings(TStoreType::stRegistry, kKey); });
        if (error != "Failed to store settings")
            return "store gave \"" + error + "\"";
        if (ReadFile(dir / "system.reg") != before)
            return "the hive changed: " + ReadFile(dir / "system.reg");
        if (!TempFiles(dir).empty())
            return "a temporary file was left behind";
        return "";
    });
    // The skip has to be raised here in the parent; substr drops the six characters of the "skip:
    // " mark.
    if (result.starts_with("skip: "))
        GTEST_SKIP() << result.substr(6);
    EXPECT_EQ(result, "");
}

INSTANTIATE_TEST_SUITE_P(Ways, StoreFullTest,
                         ::testing::Values(FullCase{"tmpfs", FullBy::Tmpfs},
                                           FullCase{"file_size_limit", FullBy::FileSizeLimit}),
                         [](const auto& Info) { return std::string(Info.param.name); });

// --- Store killed at random moments ------------------------------------------------------

TEST(StoreKilledTest, HiveAlwaysParsesAndHoldsOldOrNewValues) {
    TempPrefix prefix;
    {
        // Gives the first round a complete hive, since a child may be killed before it has stored
        // anything.
        TComPort port(nullptr);
        Apply(port, kOld);
        port.StoreSettings(TStoreType::stRegistry, kKey);
    }
    const auto oldTexts = StoredTexts(kOld);
    const auto newTexts = StoredTexts(kNew);
    const fs::path hive = prefix.Prefix() / "system.reg";
    // The seed fixes the delays, but where a kill lands still depends on scheduling, hence the
    // many rounds.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> delayUs(0, 4000);
    constexpr int kKills = 300;
    int killedMidway = 0;
    for (int round = 0; round < kKills; ++round) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            TComPort port(nullptr);
            for (int i = 0;; ++i) {
                // Even turns write kNew and odd ones kOld, so the stored values keep changing for
                // as long as the child lives.
                Apply(port, i % 2 ? kOld : kNew);
                try {
                    port.StoreSettings(TStoreType::stRegistry, kKey);
                } catch (...) {
                    ::_exit(3);
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A store that throws ends the child with status 3, which is not a death by signal and so
        // fails here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the storing process ended by itself: " << status;

        // Read only after waitpid, when the writer is gone and can no longer change the file. The
        // hive is not reset between rounds, so each child starts from what the previous one left.
        const std::string text = ReadFile(hive);
        std::vector<os::reg::hive::KeyData> keys;
        std::size_t line = 0;
        ASSERT_TRUE(os::reg::hive::Parse(text, keys, line))
            << "round " << round << ", line " << line << ":\n"
            << text;
        // The pointer leads into keys, so it is valid only within this round.
        const auto* key = [&]() -> const os::reg::hive::KeyData* {
            for (const auto& k : keys)
                if (k.Path == kKey)
                    return &k;
            return nullptr;
        }();
        ASSERT_NE(key, nullptr) << text;
        // Becomes true as soon as one value differs from its kOld text, so it also counts a hive
        // that holds kNew throughout.
        bool mixed = false;
        for (std::size_t i = 0; i < oldTexts.size(); ++i) {
            const std::string& name = oldTexts[i].first;
            const std::string& oldText = oldTexts[i].second;
            const auto it = std::find_if(key->Values.begin(), key->Values.end(),
                                         [&](const auto& v) { return v.first == name; });
            ASSERT_NE(it, key->Values.end()) << name << " is gone:\n" << text;
            // The stored data ends in a NUL that is part of the value: "9600" is held as five
            // bytes. That is why both comparisons append one.
            const std::string stored(it->second.Data.begin(), it->second.Data.end());
            ASSERT_TRUE(stored == oldText + '\0' || stored == newTexts[i].second + '\0')
                << name << " holds \"" << stored << "\"";
            mixed |= stored != oldText + '\0';
        }
        // Counts the rounds that ended with at least one kNew value on disk, the sign that a child
        // had got as far as storing.
        killedMidway += mixed;
    }
    // The kills must have hit stores, not only the start of the process.
    EXPECT_GT(killedMidway, 0);
    // Temporary files of killed writers are cleared by the next write.
    {
        TComPort port(nullptr);
        port.StoreSettings(TStoreType::stRegistry, kKey);
    }
    EXPECT_EQ(TempFiles(prefix.Prefix()).size(), 0u);
}

// --- hostile port names from a hive ------------------------------------------------------

// Watches a folder for anything that opens, writes or creates a file in it.
class Watch {
public:
    // Non-blocking, so that Touched returns when no event is waiting instead of hanging. The watch
    // covers the folder and its direct entries, not deeper levels.
    explicit Watch(const fs::path& Dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, Dir.c_str(),
                            IN_OPEN | IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_ATTRIB);
    }
    ~Watch() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    // Names of the files touched since the last call.
    std::vector<std::string> Touched() {
        std::vector<std::string> names;
        // The buffer is read as inotify_event records and needs their alignment. The kernel puts
        // only whole events into it.
        alignas(inotify_event) char buf[8192];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
            // Events vary in length: a fixed header followed by len bytes of padded name. With a
            // 16-byte header and len 16 the next one starts 32 bytes on.
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                // An event without a name concerns the watched folder itself.
                names.push_back(e->len ? e->name : "(the folder)");
                p += sizeof(inotify_event) + e->len;
            }
        }
        return names;
    }

private:
    int fd_;
};

TEST(HostilePortNameTest, CleanOpenErrorAndNothingOutsideTheDeviceMapIsTouched) {
    TempPrefix prefix;
    PtyCard card(prefix); // com3 exists, so only the names themselves can fail
    const fs::path decoys = prefix.Root() / "decoys";
    fs::create_directories(decoys);
    WriteFile(decoys / "file", "keep");
    // Opening a fifo for reading can block until a writer comes, so a name that got through to it
    // might also hang the test.
    ASSERT_EQ(::mkfifo((decoys / "fifo").c_str(), 0600), 0);
    // These links give well-formed port names targets that are not serial lines: a file, a fifo, a
    // folder and the null device.
    fs::create_symlink(decoys / "file", prefix.DosDevices() / "com7");
    fs::create_symlink(decoys / "fifo", prefix.DosDevices() / "com8");
    fs::create_symlink(decoys, prefix.DosDevices() / "com9");
    fs::create_symlink("/dev/null", prefix.DosDevices() / "com10");

    const std::string file = (decoys / "file").string();
    // Besides paths out of the device map, the list has near misses of the existing COM3: leading
    // blanks or zeros, trailing control characters, and 4294967299, which is 2^32 + 3 and would
    // become 3 if cut to 32 bits. The two long names are 65536 bytes each.
    const std::string names[] = {
        "..",
        "../../decoys/file",
        file,
        "\\\\.\\" + file,
        "\\\\.\\..\\..\\decoys\\file",
        "COM3/../../decoys/file",
        "COM3\\..\\decoys",
        "com7",
        "COM8",
        "com9",
        "com10",
        std::string(64 * 1024, 'A'),
        "COM" + std::string(64 * 1024 - 3, '3'),
        std::string("COM3\x01", 5),
        "COM3\x1b[2J",
        "COM3\r\n",
        " COM3",
        "COM03",
        "COM4294967299",
    };
    // Created after the decoys, so that setting them up is not reported as a touch.
    Watch watch(decoys);
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size() > 80
                         ? name.substr(0, 20) + "... (" + std::to_string(name.size()) + " bytes)"
                         : name);
        os::reg::hive::KeyData key{kKey, {{"Port", os::reg::StringValue(name)}}};
        WriteFile(prefix.Prefix() / "system.reg", os::reg::hive::Serialize({key}));
        TComPort port(nullptr);
        ASSERT_EQ(ErrorOf([&] { port.LoadSettings(TStoreType::stRegistry, kKey); }), "");
        // The name must reach the port unchanged, so that the refusal below is Open's answer to
        // exactly this name.
        ASSERT_EQ(port.Port(), name);
        EXPECT_EQ(ErrorOf([&] { port.Open(); }), "Unable to open com port (win error code: 2)");
        EXPECT_FALSE(port.Connected());
        // Catches a name that was shortened or normalised to COM3 and opened the real line.
        EXPECT_FALSE(card.SlaveHeldOpen());
        EXPECT_EQ(watch.Touched(), std::vector<std::string>{});
    }
    // Read after the last Touched call, because reading the file is itself an event the watch
    // would report.
    EXPECT_EQ(ReadFile(decoys / "file"), "keep");
}

// --- oversized and malformed hives -------------------------------------------------------

struct HiveCase {
    const char* name;
    // Creates the bad file at the given path, including parent folders where it needs them. It
    // returns void because gtest's ASSERT macros can be used only in such functions.
    std::function<void(const fs::path& Hive)> make;
};

void PrintTo(const HiveCase& C, std::ostream* Os) {
    *Os << C.name;
}

class BadHiveTest : public ::testing::TestWithParam<HiveCase> {};

TEST_P(BadHiveTest, LoadAndStoreFailCleanlyInBoundedMemoryAndLeaveTheHive) {
    TempPrefix prefix;
    const fs::path hive = prefix.Prefix() / "system.reg";
    GetParam().make(hive);
    // lstat looks at the entry itself, so for the symlink case the link is compared and not the
    // device behind it.
    struct stat before {};
    ASSERT_EQ(::lstat(hive.c_str(), &before), 0);
    // Taken after the maker has run, so that memory used to build the file does not count as
    // growth.
    const long peakBefore = PeakRssKb();

    TComPort port(nullptr);
    port.SetPort("Com3");
    EXPECT_EQ(ErrorOf([&] { port.LoadSettings(TStoreType::stRegistry, kKey); }),
              "Failed to load settings");
    // Store must refuse as well: a fresh hive written over an unreadable one would destroy what it
    // held.
    EXPECT_EQ(ErrorOf([&] { port.StoreSettings(TStoreType::stRegistry, kKey); }),
              "Failed to store settings");
    // Refused, not read in: the peak grows by far less than the largest file's size (also
    // with a sanitizer's allocator, which needs a few times what a plain build does).
    EXPECT_LT(PeakRssKb() - peakBefore, 384 * 1024);

    struct stat after {};
    ASSERT_EQ(::lstat(hive.c_str(), &after), 0);
    // A new file renamed into place would have another inode even with equal content; size and
    // modification time show a rewrite in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

void Sparse(const fs::path& Hive, off_t Size, std::string_view Head) {
    // Only the head is written; truncate extends the file with a hole that reads as zeros, so 4
    // GiB takes hardly any disk space. Size must not be below the head's length, or the head is
    // cut.
    WriteFile(Hive, Head);
    ASSERT_EQ(::truncate(Hive.c_str(), Size), 0);
}

// A valid hive of many keys that is broken only on its last line.
void ManyKeysBrokenAtTheEnd(const fs::path& Hive) {
    std::string text = "REGEDIT4\n\n";
    for (int i = 0; i < 100000; ++i)
        text += "[HKEY_LOCAL_MACHINE\\K" + std::to_string(i) + "]\n";
    // The closing quote is missing, so the error comes only after 100000 good keys have been gone
    // through.
    text += "\"Port\"=\"Com3\n";
    WriteFile(Hive, text);
}

// One key with many values, the last of them broken.
void ManyValuesBrokenAtTheEnd(const fs::path& Hive) {
    std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Quarn]\n";
    for (int i = 0; i < 100000; ++i)
        text += "\"V" + std::to_string(i) + "\"=dword:00000001\n";
    // "zz" is not hexadecimal, so this value fails after 100000 good ones under the same key.
    text += "\"Port\"=hex:zz\n";
    WriteFile(Hive, text);
}

INSTANTIATE_TEST_SUITE_P(
    Hives, BadHiveTest,
    ::testing::Values(
        HiveCase{"sparse_4_gib",
                 [](const fs::path& H) { Sparse(H, off_t{4} << 30, "REGEDIT4\n\n"); }},
        HiveCase{"just_over_16_mib",
                 [](const fs::path& H) { Sparse(H, (off_t{16} << 20) + 1, "REGEDIT4\n\n"); }},
        HiveCase{"endless_device",
                 [](const fs::path& H) {
                     fs::create_directories(H.parent_path());
                     // The device reports size 0 but never stops giving bytes, so a size check
                     // alone does not bound the read.
                     fs::create_symlink("/dev/zero", H);
                 }},
        HiveCase{"fifo",
                 [](const fs::path& H) {
                     fs::create_directories(H.parent_path());
                     // Nobody writes to this fifo, so an ordinary blocking open for reading would
                     // hang the test.
                     ASSERT_EQ(::mkfifo(H.c_str(), 0600), 0);
                 }},
        HiveCase{"folder", [](const fs::path& H) { fs::create_directories(H); }},
        HiveCase{"binary_garbage",
                 [](const fs::path& H) {
                     std::string junk;
                     std::mt19937 rng(3);
                     for (int i = 0; i < 1 << 16; ++i)
                         junk.push_back(static_cast<char>(rng()));
                     WriteFile(H, junk);
                 }},
        HiveCase{"many_keys_broken_at_the_end", ManyKeysBrokenAtTheEnd},
        HiveCase{"many_values_broken_at_the_end", ManyValuesBrokenAtTheEnd}),
    [](const auto& Info) { return std::string(Info.param.name); });

// --- oversized and malformed catalogues --------------------------------------------------

class BadCatalogueTest : public ::testing::TestWithParam<HiveCase> {
protected:
    void SetUp() override {
        // Copied into a string, because the setenv that follows may invalidate the pointer getenv
        // returned.
        saved_ = std::getenv("LANG") ? std::getenv("LANG") : "";
        ::setenv("LANG", "de_DE.UTF-8", 1);
    }
    void TearDown() override {
        ::setenv("LANG", saved_.c_str(), 1);
        // Runs after LANG is restored, so that later tests do not go on with the language and
        // folder set up here.
        os::InitTranslations("");
    }
    std::string saved_;
};

TEST_P(BadCatalogueTest, IsIgnoredInBoundedMemory) {
    TempPrefix dir;
    const fs::path mo = dir.Root() / "locale" / "de" / "LC_MESSAGES" / "default.mo";
    // The path uses the "de" folder to match the LANG set in SetUp, so the bad file lies where the
    // German catalogue is looked for.
    GetParam().make(mo);
    const long peakBefore = PeakRssKb();
    os::InitTranslations((dir.Root() / "locale").string());
    // An ignored catalogue shows as the text coming back untranslated.
    EXPECT_EQ(os::Translate("default", "Failed to load settings"), "Failed to load settings");
    EXPECT_EQ(os::LoadResString("Parity"), "Parity");
    EXPECT_LT(PeakRssKb() - peakBefore, 384 * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogues, BadCatalogueTest,
    ::testing::Values(
        HiveCase{"sparse_4_gib",
                 [](const fs::path& M) { Sparse(M, off_t{4} << 30, "\xde\x12\x04\x95"); }},
        HiveCase{"endless_device",
                 [](const fs::path& M) {
                     fs::create_directories(M.parent_path());
                     fs::create_symlink("/dev/zero", M);
                 }},
        HiveCase{"fifo",
                 [](const fs::path& M) {
                     fs::create_directories(M.parent_path());
                     ASSERT_EQ(::mkfifo(M.c_str(), 0600), 0);
                 }},
        HiveCase{"huge_counts",
                 [](const fs::path& M) {
                     // Magic, revision 0, 2^32-1 strings, tables at 28 and near the end.
                     const std::uint8_t head[] = {
                         0xde, 0x12, 0x04, 0x95, 0,    0,    0, 0, 0xff, 0xff, 0xff, 0xff, 28, 0,
                         0,    0,    0xf0, 0xff, 0xff, 0xff, 0, 0, 0,    0,    0,    0,    0,  0};
                     // The length is given because the header contains zeros, at which a plain C
                     // string would end. The counts aim at 32-bit sums: 8 bytes for each of 2^32-1
                     // entries wraps to 2^32-8, and adding the offset 28 wraps to 20, which seems
                     // to lie within the 28-byte file.
                     WriteFile(M,
                               std::string_view(reinterpret_cast<const char*>(head), sizeof head));
                 }},
        HiveCase{"one_string_shared_by_every_entry",
                 [](const fs::path& M) {
                     // 100000 entries that all point at one 64 KiB string.
                     constexpr std::uint32_t kCount = 100000, kLong = 65536;
                     // The header takes 28 bytes and each table 8 bytes an entry, so the
                     // translations start at 800028 and the string at 1600028.
                     const std::uint32_t originals = 28, translations = 28 + 8 * kCount,
                                         strings = 28 + 16 * kCount;
                     // The file is under 2 MiB, yet a reader that copied the string for each entry
                     // of both tables would need 200000 times 64 KiB, about 12 GiB.
                     std::string file(strings + kLong + 1, 'x');
                     file[strings + kLong] = '\0';
                     // Writes the lowest byte first, so 0x950412de becomes the bytes de 12 04 95.
                     auto put = [&](std::size_t At, std::uint32_t V) {
                         for (int i = 0; i < 4; ++i)
                             file[At + i] = static_cast<char>(V >> (8 * i));
                     };
                     put(0, 0x950412de);
                     put(4, 0);
                     put(8, kCount);
                     put(12, originals);
                     put(16, translations);
                     for (std::uint32_t i = 0; i < kCount; ++i) {
                         // Each entry is a length followed by an offset; the length leaves out the
                         // closing NUL.
                         put(originals + 8 * i, kLong);
                         put(originals + 8 * i + 4, strings);
                         put(translations + 8 * i, kLong);
                         put(translations + 8 * i + 4, strings);
                     }
                     WriteFile(M, file);
                 }}),
    [](const auto& Info) { return std::string(Info.param.name); });

} // namespace
