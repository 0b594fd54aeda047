// The serial devices of a machine found without opening any: a device and sysfs tree of the
// test's own (the nodes are links to real ptys and to /dev/null), watched for opens.
#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/devicemap.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

// One pty whose slave stands for a device node of the tree.
struct Pty {
    Pty() {
        int slave = -1;
        EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        path = ::ttyname(slave);
        ::close(slave);
    }
    ~Pty() { ::close(master); }
    std::string Number() const {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    }
    int master = -1;
    std::string path;
};

class SerialDevicesTest : public ::testing::Test {
protected:
    SerialDevicesTest() {
        char name[] = "/tmp/tolvane-tree-XXXXXX";
        root_ = ::mkdtemp(name);
        roots_.Dev = root_ / "dev";
        roots_.Sys = root_ / "sys";
        fs::create_directories(roots_.Dev / "serial" / "by-id");
        fs::create_directories(roots_.Sys / "class" / "tty");
        fs::create_directories(roots_.Sys / "dev" / "char");
    }
    ~SerialDevicesTest() override { fs::remove_all(root_); }

    // A node Name in the tree, standing for Target; its sysfs entry, when Entry is given,
    // is the folder Entry below sys/devices, of the tty class.
    void Node(const std::string& Name, const std::string& Target, const std::string& Number,
              const std::string& Entry) {
        fs::create_symlink(Target, roots_.Dev / Name);
        if (Entry.empty())
            return;
        const fs::path dir = roots_.Sys / "devices" / Entry;
        fs::create_directories(dir);
        fs::create_symlink(roots_.Sys / "class" / "tty", dir / "subsystem");
        fs::create_symlink(dir, roots_.Sys / "dev" / "char" / Number);
    }
    // The USB device at Dir below sys/devices with its maker's texts.
    void Usb(const std::string& Dir, const std::string& Maker, const std::string& Product,
             const std::string& Serial) {
        const fs::path dir = roots_.Sys / "devices" / Dir;
        support::WriteFile(dir / "idVendor", "0403\n");
        support::WriteFile(dir / "manufacturer", Maker + "\n");
        support::WriteFile(dir / "product", Product + "\n");
        support::WriteFile(dir / "serial", Serial + "\n");
    }

    fs::path root_;
    os::DeviceRoots roots_;
};

TEST_F(SerialDevicesTest, AdaptersAndUartsAreFoundByTheirStableNamesOpeningNothing) {
    Pty usb, acm, uart, noUart;
    const std::string usbPort = "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0";
    Node("ttyUSB0", usb.path, usb.Number(), usbPort + "/tty/ttyUSB0");
    fs::create_symlink(roots_.Sys / "devices" / usbPort,
                       roots_.Sys / "devices" / usbPort / "tty/ttyUSB0/device");
    Usb("pci0000:00/usb1/1-1", "FTDI", "FT232R USB UART", "A50285BI");
    const std::string acmIf = "pci0000:00/usb1/1-2/1-2:1.0";
    Node("ttyACM0", acm.path, acm.Number(), acmIf + "/tty/ttyACM0");
    fs::create_symlink(roots_.Sys / "devices" / acmIf,
                       roots_.Sys / "devices" / acmIf / "tty/ttyACM0/device");
    Usb("pci0000:00/usb1/1-2", "Arduino (www.arduino.cc)", "Uno", "7583");
    Node("ttyS0", uart.path, uart.Number(), "platform/serial8250/tty/ttyS0");
    support::WriteFile(roots_.Sys / "devices/platform/serial8250/tty/ttyS0/type", "4\n");
    Node("ttyS1", noUart.path, noUart.Number(), "platform/serial8250/tty/ttyS1");
    support::WriteFile(roots_.Sys / "devices/platform/serial8250/tty/ttyS1/type", "0\n");
    Node("ttyUSB7", "/dev/null", "1:3", ""); // a node that is no terminal
    Node("ttyX0", uart.path, "", "");        // not a name serial devices go by
    const fs::path byId = roots_.Dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    fs::create_symlink("../../ttyUSB0", byId);

    // Nothing of the tree is opened: every node watched.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const Pty* p : {&usb, &acm, &uart, &noUart})
        ASSERT_GE(::inotify_add_watch(watch, p->path.c_str(), IN_OPEN), 0);
    ASSERT_GE(::inotify_add_watch(watch, "/dev/null", IN_OPEN), 0);

    const std::vector<os::SerialCandidate> found = os::SerialCandidates(roots_);

    char events[4096];
    const ssize_t opened = ::read(watch, events, sizeof events);
    ::close(watch);
    EXPECT_LT(opened, 0) << "a device was opened";

    struct Expected {
        std::string Path, Node, Maker, Product, Serial;
    };
    const std::string dev = roots_.Dev.string();
    const Expected expected[] = {
        {byId.string(), dev + "/ttyUSB0", "FTDI", "FT232R USB UART", "A50285BI"},
        {dev + "/ttyACM0", dev + "/ttyACM0", "Arduino (www.arduino.cc)", "Uno", "7583"},
        {dev + "/ttyS0", dev + "/ttyS0", "", "", ""},
    };
    ASSERT_EQ(found.size(), std::size(expected));
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].Path, expected[i].Path);
        EXPECT_EQ(found[i].Node, expected[i].Node);
        EXPECT_EQ(found[i].Maker, expected[i].Maker) << found[i].Path;
        EXPECT_EQ(found[i].Product, expected[i].Product) << found[i].Path;
        EXPECT_EQ(found[i].Serial, expected[i].Serial) << found[i].Path;
    }
}

TEST_F(SerialDevicesTest, APortIsATtyClassDeviceOrAPtySlave) {
    Pty pty;
    // /dev/null given a sysfs entry of its own: the class decides, then the UART.
    Node("looks-like-a-tty", "/dev/null", "1:3", "virtual/tty/fake");
    const fs::path plain = root_ / "plain";
    support::WriteFile(plain, "keep");
    struct Case {
        std::string Path;
        std::string Type; // the entry's UART type; empty for none
        bool Port;
    };
    const Case cases[] = {
        {pty.path, "", true},
        {"/dev/ptmx", "", false},
        {"/dev/pts/ptmx", "", false},
        {"/dev/tty", "", false},
        {"/dev/null", "", true}, // as the tree says: a terminal device of the tty class
        {"/dev/null", "4", true},
        {"/dev/null", "0", false},
        {"/dev/zero", "", false}, // no entry in the tree
        {plain.string(), "", false},
        {root_.string(), "", false},
        {(root_ / "missing").string(), "", false},
    };
    const fs::path type = roots_.Sys / "devices/virtual/tty/fake/type";
    for (const Case& c : cases) {
        fs::remove(type);
        if (!c.Type.empty())
            support::WriteFile(type, c.Type);
        EXPECT_EQ(os::IsPortDevice(c.Path, roots_), c.Port) << c.Path << " type " << c.Type;
    }
    // Against the machine's own sysfs, /dev/null is what it is.
    EXPECT_FALSE(os::IsPortDevice("/dev/null"));
    EXPECT_TRUE(os::IsPortDevice(pty.path));
}

} // namespace
