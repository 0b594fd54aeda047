// Registry keys on real hive files in a temporary prefix.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/devicemap.h"
#include "platform/os/registry.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using os::reg::Access;
using os::reg::Key;
using os::reg::Root;

using support::ReadFile;
using support::WriteFile;

// Directory iteration has no fixed order, so the names are sorted before tests compare them with a
// literal list. A folder that does not exist makes the iterator throw, which fails the test.
std::vector<std::string> FilesIn(const fs::path& Dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test a data folder of its own by pointing XDG_DATA_HOME at a fresh temporary
// directory. The variable belongs to the whole process, so TearDown puts it back, also after a
// test that has changed it again. The fixture only computes prefix_ and does not create it, which
// lets tests see what a first write creates.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable string, and it
        // holds the real path afterwards.
        std::string tmpl = (fs::temp_directory_path() / "tolvane-reg-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        const char* old = std::getenv("XDG_DATA_HOME");
        // The value is copied before setenv runs, because the pointer from getenv may no longer be
        // valid after the environment changes.
        if (old)
            oldXdg_ = old;
        // An empty oldXdg_ alone could not tell a variable that was unset from one set to nothing,
        // and TearDown restores the two differently.
        hadXdg_ = old != nullptr;
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        prefix_ = root_ / "tolvane";
    }
    void TearDown() override {
        if (hadXdg_) {
            ::setenv("XDG_DATA_HOME", oldXdg_.c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        // With an error code a failed removal does not throw, so cleaning up cannot fail a test
        // that passed.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path root_;
    fs::path prefix_;
    std::string oldXdg_;
    bool hadXdg_ = false;
};

TEST_F(RegistryTest, CreatesKeysAndKeepsValues) {
    Key missing;
    // Without the create flag a missing key gives 2, file not found, and not even an empty hive is
    // left on disk.
    EXPECT_EQ(Key::Open(Root::LocalMachine, "Software\\Quarn", Access::All, false, missing), 2u);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(fs::exists(prefix_ / "system.reg"));

    Key key;
    // The trailing backslash adds no level to the path. Creating the key also writes a section for
    // each missing parent, so Software gets one of its own.
    ASSERT_EQ(Key::Open(Root::LocalMachine, "Software\\Quarn\\", Access::All, true, key), 0u);
    EXPECT_EQ(ReadFile(prefix_ / "system.reg"), "REGEDIT4\n\n"
                                                "[HKEY_LOCAL_MACHINE\\Software]\n\n"
                                                "[HKEY_LOCAL_MACHINE\\Software\\Quarn]\n\n");
    ASSERT_EQ(key.SetValue("Port", os::reg::StringValue("Com3")), 0u);
    ASSERT_EQ(key.SetValue("Rate", os::reg::DwordValue(9600)), 0u);
    // Value names match without regard to letter case, so this replaces Port instead of adding a
    // third value. Three successful writes therefore leave two values, and the name keeps its
    // first spelling.
    ASSERT_EQ(key.SetValue("PORT", os::reg::StringValue("Com4")), 0u);
    // A line break in a name would break the hive for every later write.
    EXPECT_EQ(key.SetValue("Two\nLines", os::reg::StringValue("x")), 87u);

    // Another handle, other letter case, reads what the first wrote.
    Key again;
    ASSERT_EQ(Key::Open(Root::LocalMachine, "SOFTWARE\\quarn", Access::Read, false, again), 0u);
    os::reg::Value v;
    ASSERT_EQ(again.QueryValue("port", v), 0u);
    EXPECT_EQ(v, os::reg::StringValue("Com4"));
    EXPECT_EQ(again.QueryValue("Missing", v), 2u);
    // The handle was opened for reading, so the write is refused with 5, access denied, although
    // the key itself is writable through the other handle.
    EXPECT_EQ(again.SetValue("Port", os::reg::StringValue("x")), 5u);
    std::vector<std::pair<std::string, os::reg::Value>> all;
    ASSERT_EQ(again.EnumValues(all), 0u);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].first, "Port");
    EXPECT_EQ(all[1].second, os::reg::DwordValue(9600));

    // The parent exists through its child; the user hive is a file of its own.
    Key parent;
    EXPECT_EQ(Key::Open(Root::LocalMachine, "software", Access::Read, false, parent), 0u);
    Key user;
    EXPECT_EQ(Key::Open(Root::CurrentUser, "Software\\Quarn", Access::Read, false, user), 2u);
    // Writes replace the hive through a temp file that does not stay behind.
    EXPECT_EQ(FilesIn(prefix_), (std::vector<std::string>{"system.reg", "system.reg.lock"}));
}

// A write renders the hive anew: sections, values, their order and the hex data come through,
// while the comment line is not in the result. Only opening an existing key, even with the create
// flag, leaves the file byte for byte as it was.
TEST_F(RegistryTest, WritesLeaveOtherContentAlone) {
    const std::string before = "REGEDIT4\n\n"
                               "; kept by hand\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\Quarn]\n"
                               "\"Zeta\"=\"1\"\n"
                               "\"Port\"=\"Com1\"\n"
                               "\"Blob\"=hex:01,02\n\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\Other]\n"
                               "@=\"x\"\n";
    WriteFile(prefix_ / "system.reg", before);
    Key key;
    ASSERT_EQ(Key::Open(Root::LocalMachine, "Software\\Quarn", Access::All, true, key), 0u);
    EXPECT_EQ(ReadFile(prefix_ / "system.reg"), before) << "opening an existing key writes nothing";
    // An existing value is changed where it stands and keeps the spelling Port. A new one goes to
    // the end of its own section, before the next section starts.
    ASSERT_EQ(key.SetValue("port", os::reg::StringValue("Com3")), 0u);
    ASSERT_EQ(key.SetValue("New", os::reg::StringValue("n")), 0u);
    EXPECT_EQ(ReadFile(prefix_ / "system.reg"), "REGEDIT4\n\n"
                                                "[HKEY_LOCAL_MACHINE\\Software\\Quarn]\n"
                                                "\"Zeta\"=\"1\"\n"
                                                "\"Port\"=\"Com3\"\n"
                                                "\"Blob\"=hex:01,02\n"
                                                "\"New\"=\"n\"\n\n"
                                                "[HKEY_LOCAL_MACHINE\\Software\\Other]\n"
                                                "@=\"x\"\n\n");
}

// Each write has to read, change and replace the whole hive as one step. If two writers could
// start from the same old content, the later one would erase the other's value and the final count
// would fall short.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    Key key;
    ASSERT_EQ(Key::Open(Root::CurrentUser, "Software\\Quarn", Access::All, true, key), 0u);
    constexpr int kWrites = 20;
    // Each thread opens its own handle without the create flag, which works because the key was
    // created above. The names a0 to a19 and b0 to b19 never collide, so 40 values must remain.
    auto writer = [&](const std::string& Prefix) {
        Key own;
        ASSERT_EQ(Key::Open(Root::CurrentUser, "Software\\Quarn", Access::All, false, own), 0u);
        for (int i = 0; i < kWrites; ++i) {
            ASSERT_EQ(own.SetValue(Prefix + std::to_string(i), os::reg::DwordValue(i)), 0u);
        }
    };
    {
        std::jthread a(writer, "a");
        std::jthread b(writer, "b");
    }
    // Both threads have been joined at the end of the block above, so the listing sees finished
    // writes. It goes through the handle opened before them, which must still show their values.
    std::vector<std::pair<std::string, os::reg::Value>> all;
    ASSERT_EQ(key.EnumValues(all), 0u);
    EXPECT_EQ(all.size(), 2u * kWrites);
}

TEST_F(RegistryTest, UnparseableHiveIsNeverOverwritten) {
    Key key;
    ASSERT_EQ(Key::Open(Root::LocalMachine, "Software\\Quarn", Access::All, true, key), 0u);
    // The closing quote of the last value is missing, which is enough to make the whole hive
    // unreadable.
    const std::string damaged =
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Quarn]\n\"Port\"=\"Com3\n";
    WriteFile(prefix_ / "system.reg", damaged);

    Key other;
    // 1009 is the code for a damaged registry database. It must differ from 2, because a caller
    // told that the key is missing could go on to create it over content that may still be
    // recovered.
    EXPECT_EQ(Key::Open(Root::LocalMachine, "Software\\Quarn", Access::Read, false, other), 1009u);
    EXPECT_EQ(Key::Open(Root::LocalMachine, "Software\\New", Access::All, true, other), 1009u);
    os::reg::Value v;
    // This handle was opened while the hive was still good, yet it fails too: reads and writes go
    // by the file as it is now.
    EXPECT_EQ(key.QueryValue("Port", v), 1009u);
    EXPECT_EQ(key.SetValue("Port", os::reg::StringValue("Com4")), 1009u);
    EXPECT_EQ(ReadFile(prefix_ / "system.reg"), damaged);
    // The other hive is not affected.
    EXPECT_EQ(Key::Open(Root::CurrentUser, "Software\\Quarn", Access::All, true, other), 0u);
}

TEST_F(RegistryTest, AHiveOfNoBytesIsAnEmptyOne) {
    // A disk that filled up, or "> user.reg": nothing in it to keep, so storing goes on.
    for (const char* hive : {"user.reg", "system.reg"}) {
        WriteFile(prefix_ / hive, "");
        const Root root = std::string(hive) == "user.reg" ? Root::CurrentUser : Root::LocalMachine;
        Key key;
        // The answer is 2 and not 1009: a file of no bytes counts as a hive without keys, unlike
        // one with content that cannot be parsed.
        EXPECT_EQ(Key::Open(root, "Software\\Quarn", Access::Read, false, key), 2u) << hive;
        ASSERT_EQ(Key::Open(root, "Software\\Quarn", Access::All, true, key), 0u) << hive;
        ASSERT_EQ(key.SetValue("Port", os::reg::StringValue("Com4")), 0u) << hive;
        os::reg::Value v;
        ASSERT_EQ(key.QueryValue("Port", v), 0u) << hive;
        EXPECT_EQ(v, os::reg::StringValue("Com4"));
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // first write put the header in.
        EXPECT_EQ(ReadFile(prefix_ / hive).rfind("REGEDIT4", 0), 0u) << hive;
    }
}

TEST_F(RegistryTest, PrefixThatCannotBeWrittenFailsWithoutWriting) {
    // A regular file where a folder would have to be: ENOTDIR, which holds for root too.
    WriteFile(root_ / "file", "not a folder");
    ::setenv("XDG_DATA_HOME", (root_ / "file").c_str(), 1);
    Key key;
    os::WinError e = Key::Open(Root::LocalMachine, "Software\\Quarn", Access::All, true, key);
    // The exact code is left open, but it must not be 2: a failed creation should not look like a
    // key that is merely absent.
    EXPECT_NE(e, 0u);
    EXPECT_NE(e, 2u);
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(Key::Open(Root::LocalMachine, "Software\\Quarn", Access::Read, false, key), 2u);
    EXPECT_EQ(ReadFile(root_ / "file"), "not a folder");
    // The listing also shows that no lock or temporary file was left next to the blocking file.
    EXPECT_EQ(FilesIn(root_), std::vector<std::string>{"file"});
}

class SerialCommTest : public RegistryTest {
protected:
    static constexpr std::string_view kPath = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
};

// The key is built from the ports present at the moment, with the device path as value name and
// the port name as data. A pseudo-terminal stands in for the hardware, linked as com7 and reported
// as COM7.
TEST_F(SerialCommTest, ListsPresentPortsReadOnly) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // The link is resolved to its final path because that is the name the listing uses. Copying it
    // into a string also keeps it from later ptsname calls, which may reuse their buffer.
    std::string slavePath = fs::canonical(::ptsname(master)).string();
    fs::create_directories(prefix_ / "dosdevices");
    fs::create_symlink(slavePath, prefix_ / "dosdevices" / "com7");
    // A stored copy is stale by definition: it is neither read nor kept.
    WriteFile(prefix_ / "system.reg", "REGEDIT4\n\n"
                                      "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"
                                      "\"/dev/stale\"=\"COM99\"\n");

    Key key;
    ASSERT_EQ(
        Key::Open(Root::LocalMachine, "hardware\\devicemap\\serialcomm", Access::Read, false, key),
        0u);
    std::vector<std::pair<std::string, os::reg::Value>> all;
    ASSERT_EQ(key.EnumValues(all), 0u);
    // The machine may have serial ports of its own, so the test looks for its entry instead of
    // comparing the whole list.
    bool found = false;
    for (const auto& [name, v] : all) {
        EXPECT_NE(name, "/dev/stale");
        if (name == slavePath) {
            EXPECT_EQ(v, os::reg::StringValue("COM7"));
            found = true;
        }
    }
    EXPECT_TRUE(found);
    os::reg::Value v;
    EXPECT_EQ(key.QueryValue(slavePath, v), 0u);
    EXPECT_EQ(key.SetValue("x", os::reg::StringValue("COM1")), 5u);

    Key denied;
    // Asking for write access, asking for creation and naming a subkey are each refused with 5,
    // even where the key exists.
    EXPECT_EQ(Key::Open(Root::LocalMachine, kPath, Access::All, false, denied), 5u);
    EXPECT_EQ(Key::Open(Root::LocalMachine, kPath, Access::Read, true, denied), 5u);
    EXPECT_EQ(
        Key::Open(Root::LocalMachine, std::string(kPath) + "\\Sub", Access::All, true, denied), 5u);

    // Writing elsewhere in the hive drops the stored copy.
    Key other;
    ASSERT_EQ(Key::Open(Root::LocalMachine, "Software\\Quarn", Access::All, true, other), 0u);
    EXPECT_EQ(ReadFile(prefix_ / "system.reg").find("SERIALCOMM"), std::string::npos);
    ::close(slave);
    ::close(master);
}

// Counts how often the folder is opened during one listing. Looking up each name by a new scan
// would still give the right ports, but the count would rise above one.
TEST_F(SerialCommTest, AListingReadsTheDeviceMapFolderOnce) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const fs::path dir = prefix_ / "dosdevices";
    fs::create_directories(dir);
    // Links in either letter case, and files that are none of the map's.
    fs::create_symlink(fs::canonical(::ptsname(master)), dir / "com7");
    // Two links to one device are two ports, so both names must appear.
    fs::create_symlink(fs::canonical(::ptsname(master)), dir / "COM12");
    for (int n = 0; n < 100; ++n)
        WriteFile(dir / ("stray" + std::to_string(n)), "");
    // Nonblocking mode makes the read fail once the queue is empty, which ends the loop below
    // instead of hanging the test. The watch starts after the links and files are made, so setting
    // them up is not counted.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_OPEN), 0);
    const std::vector<os::PresentPort> ports = os::PresentPorts();
    int opened = 0;
    // The bytes are read through inotify_event pointers, so the buffer needs that type's
    // alignment.
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
        for (char* at = events; at < events + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(at);
            // Opening a file inside the watched folder also raises an event. Only an event with
            // the directory flag is an opening of a folder.
            if (e->mask & IN_ISDIR)
                ++opened;
            // Records vary in length: len is the size of the name that follows the fixed part,
            // padding included, so stepping by the structure alone would land inside a name.
            at += sizeof(inotify_event) + e->len;
        }
    EXPECT_EQ(opened, 1);
    std::vector<std::string> names;
    for (const auto& p : ports)
        if (p.DevicePath == fs::canonical(::ptsname(master)).string())
            names.push_back(p.Name);
    // The order is by number: sorted as text, COM12 would come before COM7.
    EXPECT_EQ(names, (std::vector<std::string>{"COM7", "COM12"}));
    ::close(watch);
    ::close(slave);
    ::close(master);
}

TEST_F(SerialCommTest, NoPortsMeansNoKey) {
    // The prefix has no port links here, so any port found belongs to the machine, and the key
    // would then rightly exist.
    if (!os::PresentPorts().empty())
        GTEST_SKIP() << "this machine has serial ports of its own";
    Key key;
    EXPECT_EQ(Key::Open(Root::LocalMachine, kPath, Access::Read, false, key), 2u);
}

} // namespace
