// The setup dialog on real widgets: its lists and what they hold, what OK, Cancel and Close
// apply to the port, received data while it is open, and its texts in another language. One
// concern, the dialog, with the fixture and the user model its tests share, so one file
// although it runs past six hundred lines.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/cport/comerror.h"
#include "platform/cport/comport.h"
#include "platform/cport/comstr.h"
#include "platform/cport/gui/comsetup_qt.h"
#include "platform/os/locale/catalog.h"
#include "platform/os/devicemap.h"
#include "platform/vcl/callqueue.h"
#include "platform/vcl/gui/forms.h"
#include "support/files.h"
#include "support/pty.h"
#include "support/ser2net.h"

namespace {

namespace fs = std::filesystem;
using namespace cport;

void SetEnv(const char* Name, const std::optional<std::string>& Value) {
    if (Value)
        ::setenv(Name, Value->c_str(), 1);
    else
        ::unsetenv(Name);
}

std::optional<std::string> GetEnv(const char* Name) {
    const char* v = std::getenv(Name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

speed_t Speed(const support::PtyCard& Card) {
    const termios t = Card.SlaveTermios();
    return cfgetospeed(&t);
}

// A temporary prefix in which the test alone decides which ports are present: each pty is
// linked as dosdevices/comN, and the machine's own ttyS ports are hidden behind dangling
// links (a link wins over the ttyS fallback).
class SetupDialog : public ::testing::Test {
protected:
    SetupDialog() {
        for (const auto& entry : fs::directory_iterator("/dev")) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 4 && name.starts_with("ttyS") &&
                name.find_first_not_of("0123456789", 4) == std::string::npos)
                Hide("com" + std::to_string(std::stoi(name.substr(4)) + 1));
        }
    }
    ~SetupDialog() override { port_.reset(); }

    // Makes Link ("com3") a present port; returns the card playing its device.
    support::PtyCard& AddPort(const std::string& Link) {
        fs::remove(prefix_.DosDevices() / Link);
        cards_.push_back(std::make_unique<support::PtyCard>(prefix_, Link));
        return *cards_.back();
    }
    // The device behind Link vanishes from the device map (its pty stays).
    void RemovePort(const std::string& Link) { Hide(Link); }
    void Hide(const std::string& Link) {
        fs::remove(prefix_.DosDevices() / Link);
        fs::create_symlink(prefix_.Root() / "no-device", prefix_.DosDevices() / Link);
    }

    // The port object, recording its open and close events.
    TComPort& Port() {
        if (!port_) {
            port_ = std::make_unique<TComPort>(nullptr);
            port_->OnAfterOpen = [this](vcl::TObject*) { events_.push_back("open"); };
            port_->OnAfterClose = [this](vcl::TObject*) { events_.push_back("close"); };
        }
        return *port_;
    }

    support::TempPrefix prefix_;
    std::vector<std::unique_ptr<support::PtyCard>> cards_;
    std::unique_ptr<TComPort> port_;
    std::vector<std::string> events_;
};

std::vector<std::string> Items(const QComboBox* List) {
    std::vector<std::string> items;
    for (int i = 0; i < List->count(); ++i)
        items.push_back(List->itemText(i).toStdString());
    return items;
}

std::vector<std::string> Texts(std::span<const std::string_view> Table) {
    return {Table.begin(), Table.end()};
}

void Pick(QComboBox* List, const char* Text) {
    const int index = List->findText(QString::fromUtf8(Text), Qt::MatchExactly);
    ASSERT_GE(index, 0) << Text;
    List->setCurrentIndex(index);
}

bool DialogAlive() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TComSetupFrm*>(w))
            return true;
    return false;
}

// Plays the user: once the modal setup dialog is up, Fn looks at it and closes it. A dialog
// Fn leaves open is cancelled, so a faulty test cannot hang, unless Fn has arranged to close
// it later (LeavesOpen).
class User {
public:
    explicit User(std::function<void(TComSetupFrm&)> Fn, bool LeavesOpen = false)
        : fn_(std::move(Fn)), leavesOpen_(LeavesOpen) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Act(); });
        timer_.start(0);
    }
    bool SawDialog() const { return seen_; }

private:
    void Act() {
        auto* dialog = qobject_cast<TComSetupFrm*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "no modal setup dialog";
            return;
        }
        seen_ = true;
        fn_(*dialog);
        if (!leavesOpen_ && dialog->isVisible()) {
            ADD_FAILURE() << "dialog left open";
            dialog->reject();
        }
    }

    std::function<void(TComSetupFrm&)> fn_;
    bool leavesOpen_;
    QTimer timer_;
    bool seen_ = false;
};

// Opens of watched files and folders, seen through inotify. The kernel queues an event as
// the open happens, so what Opens() reads right after a call is everything that call opened.
// inotify folds an event into the last unread one when the two are alike; closes are watched
// too, so that two opens of one folder always have a close between them and both count.
class OpenWatch {
public:
    OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool Watch(const fs::path& Path) {
        const int wd = ::inotify_add_watch(fd_, Path.c_str(), IN_OPEN | IN_CLOSE);
        if (wd < 0)
            return false;
        names_.resize(std::max<std::size_t>(names_.size(), std::size_t(wd) + 1));
        names_[std::size_t(wd)] = Path.string();
        return true;
    }
    // The paths opened since the last call, one entry per open.
    std::vector<std::string> Opens() {
        std::vector<std::string> opened;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return opened;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->mask & IN_OPEN)
                    opened.push_back(names_[std::size_t(e->wd)]);
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int fd_;
    std::vector<std::string> names_;
};

// Opening a real UART raises DTR and RTS, which resets many boards: listing the ports for the
// dialog opens no device node, the machine's own ttyS nodes included, and lists them once.
TEST(SetupDialogPortList, ShowingTheDialogOpensNoDeviceAndListsThePortsOnce) {
    support::TempPrefix prefix;
    support::PtyCard card(prefix, "com250"); // one port at least, above every ttyS fallback
    OpenWatch devices, listing;
    ASSERT_TRUE(devices.Watch(card.SlavePath()));
    std::size_t ttys = 0;
    for (const auto& entry : fs::directory_iterator("/dev")) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("ttyS") || !entry.is_character_file())
            continue;
        ASSERT_TRUE(devices.Watch(entry.path())) << name;
        ++ttys;
    }
    // A listing looks through the device map's folder, which is this test's own: how often
    // it is opened counts the listings, whatever other processes on the machine do.
    ASSERT_TRUE(listing.Watch(prefix.DosDevices()));
    const auto folderOpens = [&] { return listing.Opens().size(); };
    const auto ports = os::PresentPorts();
    const auto perListing = folderOpens();
    ASSERT_GT(perListing, 0u);
    EXPECT_EQ(devices.Opens(), std::vector<std::string>{}) << "listing the device map";

    TComPort port(nullptr);
    port.SetPort("COM250");
    User user([&](TComSetupFrm& dialog) {
        EXPECT_EQ(dialog.PortList()->findText("COM250"), dialog.PortList()->currentIndex());
        EXPECT_EQ(dialog.PortList()->count(), int(ports.size()));
        dialog.reject();
    });
    port.ShowSetupDialog();
    EXPECT_TRUE(user.SawDialog());
    EXPECT_EQ(devices.Opens(), std::vector<std::string>{})
        << "watched " << ttys << " ttyS nodes and the pty";
    EXPECT_EQ(folderOpens(), perListing) << "the ports were not listed once";

    // The watch does see an open of the device.
    port.Open();
    EXPECT_EQ(devices.Opens(), std::vector<std::string>{card.SlavePath()});
}

TEST_F(SetupDialog, ListsHoldPresentPortsSortedAsTextAndTheTablesInOrder) {
    AddPort("com2");
    AddPort("com10");
    AddPort("com3");
    TComSetupFrm dialog;
    EXPECT_EQ(Items(dialog.PortList()), (std::vector<std::string>{"COM10", "COM2", "COM3"}));
    EXPECT_EQ(Items(dialog.BaudRateList()), Texts(BaudRateTexts()));
    EXPECT_EQ(Items(dialog.DataBitsList()), Texts(DataBitsTexts()));
    EXPECT_EQ(Items(dialog.StopBitsList()), Texts(StopBitsTexts()));
    EXPECT_EQ(Items(dialog.ParityList()), Texts(ParityTexts()));
    EXPECT_EQ(Items(dialog.FlowControlList()), Texts(FlowControlTexts()));
    for (QComboBox* list : dialog.findChildren<QComboBox*>())
        EXPECT_FALSE(list->isEditable());
    EXPECT_EQ(dialog.findChildren<QComboBox*>().size(), 6);
}

TEST_F(SetupDialog, ListsOnlyWhatOpensAndWhatItListsOpens) {
    AddPort("com2");
    const fs::path plain = prefix_.Root() / "plain";
    support::WriteFile(plain, "keep");
    // Terminals and other devices that are no serial port, files and folders.
    const std::pair<const char*, fs::path> notPorts[] = {
        {"com5", "/dev/null"}, {"com6", "/dev/ptmx"}, {"com7", "/dev/tty"},
        {"com8", plain},       {"com9", prefix_.Root()},
    };
    for (const auto& [link, target] : notPorts) {
        fs::remove(prefix_.DosDevices() / link);
        fs::create_symlink(target, prefix_.DosDevices() / link);
    }
    TComSetupFrm dialog;
    EXPECT_EQ(Items(dialog.PortList()), std::vector<std::string>{"COM2"});
    for (const auto& [link, target] : notPorts) {
        TComPort port(nullptr);
        port.SetPort(link);
        try {
            port.Open();
            ADD_FAILURE() << link << " opened";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.WinCode(), 2) << link;
        }
    }
    EXPECT_EQ(support::ReadFile(plain), "keep");
}

TEST_F(SetupDialog, TextsAndDefaultButton) {
    AddPort("com1");
    TComSetupFrm dialog;
    EXPECT_EQ(dialog.windowTitle(), "Setup");
    const auto groups = dialog.findChildren<QGroupBox*>();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0]->title(), " Settings ");
    QStringList labels;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        labels << label->text();
    EXPECT_EQ(labels, (QStringList{"Port", "Baud rate", "Data bits", "Stop bits", "Parity",
                                   "Flow control"}));
    EXPECT_EQ(dialog.OkButton()->text(), "OK");
    EXPECT_EQ(dialog.CancelButton()->text(), "Cancel");
    EXPECT_TRUE(dialog.OkButton()->isDefault());
    EXPECT_FALSE(dialog.CancelButton()->isDefault());
}

struct SelectionCase {
    const char* Name;
    std::function<void(TComPort&)> Setup;
    TComComboBox* (TComSetupFrm::*List)() const;
    int Index; // -1: nothing selected
    const char* Text;
};

TEST_F(SetupDialog, SelectsThePortsCurrentValuesIgnoringCase) {
    AddPort("com3");
    AddPort("com12");
    const SelectionCase cases[] = {
        {"port in another case", [](TComPort& P) { P.SetPort("Com3"); }, &TComSetupFrm::PortList, 1,
         "COM3"},
        {"port not listed", [](TComPort& P) { P.SetPort("COM4"); }, &TComSetupFrm::PortList, -1,
         ""},
        {"empty port name", [](TComPort& P) { P.SetPort(""); }, &TComSetupFrm::PortList, -1, ""},
        {"baud rate", [](TComPort& P) { P.SetBaudRate(TBaudRate::br115200); },
         &TComSetupFrm::BaudRateList, 13, "115200"},
        {"custom baud rate", [](TComPort& P) { P.SetBaudRate(TBaudRate::brCustom); },
         &TComSetupFrm::BaudRateList, 0, "Custom"},
        {"data bits", [](TComPort& P) { P.SetDataBits(TDataBits::dbSeven); },
         &TComSetupFrm::DataBitsList, 2, "7"},
        {"stop bits", [](TComPort& P) { P.SetStopBits(TStopBits::sbOne5StopBits); },
         &TComSetupFrm::StopBitsList, 1, "1.5"},
        {"parity",
         [](TComPort& P) {
             P.SetParity({TParityBits::prSpace, true, false, 0});
         },
         &TComSetupFrm::ParityList, 4, "Space"},
        {"flow control none", [](TComPort&) {}, &TComSetupFrm::FlowControlList, 2, "None"},
        {"flow control hardware",
         [](TComPort& P) {
             TComFlowControl f = P.FlowControl();
             f.ControlRTS = TRTSFlowControl::rtsHandshake;
             f.OutCTSFlow = true;
             f.ControlDTR = TDTRFlowControl::dtrEnable; // no part in the derived value
             P.SetFlowControl(f);
         },
         &TComSetupFrm::FlowControlList, 0, "Hardware"},
        {"flow control custom",
         [](TComPort& P) {
             TComFlowControl f = P.FlowControl();
             f.XonXoffOut = true;
             P.SetFlowControl(f);
         },
         &TComSetupFrm::FlowControlList, 3, "Custom"},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TComPort port(nullptr);
        c.Setup(port);
        TComSetupFrm dialog;
        dialog.ShowSettings(port);
        const QComboBox* list = (dialog.*c.List)();
        EXPECT_EQ(list->currentIndex(), c.Index);
        EXPECT_EQ(list->currentText().toStdString(), c.Text);
    }
}

TEST_F(SetupDialog, OkWithoutChangesTakesTheListsLetterCase) {
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "closed");
        AddPort("com3");
        port_.reset();
        events_.clear();
        Port().SetPort("Com3");
        if (open)
            Port().Open();
        events_.clear();
        User user([](TComSetupFrm& D) {
            EXPECT_EQ(D.PortList()->currentText(), "COM3");
            D.OkButton()->click();
        });
        EditComPort(Port());
        EXPECT_TRUE(user.SawDialog());
        EXPECT_EQ(Port().Port(), "COM3");
        EXPECT_EQ(Port().Connected(), open);
        // The name differs in case only, yet an open port is reopened under it.
        const std::vector<std::string> expected =
            open ? std::vector<std::string>{"close", "open"} : std::vector<std::string>{};
        EXPECT_EQ(events_, expected);
        EXPECT_FALSE(DialogAlive());
        RemovePort("com3");
    }
}

TEST_F(SetupDialog, OkAppliesEveryListAsOneGroup) {
    support::PtyCard& pty = AddPort("com3");
    // Every list into the port's settings (closed: a pty takes no other data bits or parity
    // than 8 and none).
    {
        User user([](TComSetupFrm& D) {
            Pick(D.BaudRateList(), "19200");
            Pick(D.DataBitsList(), "7");
            Pick(D.StopBitsList(), "2");
            Pick(D.ParityList(), "Odd");
            Pick(D.FlowControlList(), "Hardware");
            D.OkButton()->click();
        });
        EditComPort(Port());
    }
    EXPECT_EQ(Port().BaudRate(), TBaudRate::br19200);
    EXPECT_EQ(Port().DataBits(), TDataBits::dbSeven);
    EXPECT_EQ(Port().StopBits(), TStopBits::sbTwoStopBits);
    EXPECT_EQ(Port().Parity().Bits, TParityBits::prOdd);
    EXPECT_EQ(Port().FlowControl().FlowControl(), TFlowControl::fcHardware);

    // On an open port, what the lists chose reaches the device as one group.
    Port().SetPort("COM3");
    Port().SetBaudRate(TBaudRate::br9600);
    Port().SetDataBits(TDataBits::dbEight);
    Port().SetStopBits(TStopBits::sbOneStopBit);
    Port().SetParity({TParityBits::prNone, false, false, 0});
    Port().SetFlowControl(TComFlowControl{});
    Port().Open();
    events_.clear();
    User user([](TComSetupFrm& D) {
        Pick(D.BaudRateList(), "19200");
        Pick(D.StopBitsList(), "2");
        Pick(D.FlowControlList(), "Hardware");
        D.OkButton()->click();
    });
    EditComPort(Port());
    EXPECT_EQ(Port().BaudRate(), TBaudRate::br19200);
    EXPECT_EQ(Port().StopBits(), TStopBits::sbTwoStopBits);
    EXPECT_EQ(Port().FlowControl().FlowControl(), TFlowControl::fcHardware);
    EXPECT_TRUE(events_.empty()) << "same name: no reopen";

    // All of it reached the device.
    const termios t = pty.SlaveTermios();
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);

    // The group was ended: a single change reaches the device at once again.
    Port().SetBaudRate(TBaudRate::br4800);
    EXPECT_EQ(Speed(pty), B4800);
}

TEST_F(SetupDialog, SettingsChosenForANetworkPortReachTheDeviceBehindTheServer) {
    support::PtyCard& pty = AddPort("com9");
    support::Ser2net server(pty.SlavePath(), support::Ser2net::Kind::Rfc2217);
    fs::create_symlink(server.Url(), prefix_.DosDevices() / "com5");
    Port().SetPort("COM5");
    Port().Open();
    events_.clear();
    std::vector<std::string> ports;
    User user([&](TComSetupFrm& D) {
        ports = Items(D.PortList());
        Pick(D.BaudRateList(), "115200");
        Pick(D.StopBitsList(), "2");
        Pick(D.FlowControlList(), "Hardware");
        D.OkButton()->click();
    });
    EditComPort(Port());
    EXPECT_NE(std::find(ports.begin(), ports.end(), "COM5"), ports.end());
    EXPECT_TRUE(events_.empty()) << "same name: no reopen";
    const termios t = pty.SlaveTermios();
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
}

TEST_F(SetupDialog, OkWithNoPortSelectedEmptiesTheNameAndTheReopenFails) {
    AddPort("com3");
    AddPort("com10");
    Port().SetPort("COM3");
    Port().Open();
    // The device went away; the port stays open on it, the list no longer holds it.
    RemovePort("com3");
    events_.clear();
    User user([](TComSetupFrm& D) {
        EXPECT_EQ(D.PortList()->currentIndex(), -1);
        Pick(D.BaudRateList(), "2400");
        D.OkButton()->click();
    });
    try {
        EditComPort(Port());
        ADD_FAILURE() << "no error";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), TComErrorCode::OpenFailed);
        EXPECT_EQ(e.WinCode(), 2);
    }
    EXPECT_TRUE(user.SawDialog());
    EXPECT_EQ(Port().Port(), "");
    EXPECT_FALSE(Port().Connected());
    EXPECT_EQ(events_, std::vector<std::string>{"close"});
    // Settings after the failing one are not applied.
    EXPECT_EQ(Port().BaudRate(), TBaudRate::br9600);
    EXPECT_FALSE(DialogAlive());

    // The group was ended despite the failure: an open port takes single changes at once.
    support::PtyCard& again = AddPort("com3");
    Port().SetPort("COM3");
    Port().Open();
    Port().SetBaudRate(TBaudRate::br1200);
    EXPECT_EQ(Speed(again), B1200);
}

TEST_F(SetupDialog, CancelOrCloseAppliesNothing) {
    struct CloseCase {
        const char* Name;
        std::function<void(TComSetupFrm&)> Close;
    };
    const CloseCase cases[] = {
        {"Cancel", [](TComSetupFrm& D) { D.CancelButton()->click(); }},
        {"window closed", [](TComSetupFrm& D) { D.close(); }},
    };
    support::PtyCard& pty = AddPort("com3");
    AddPort("com4");
    Port().SetPort("Com3");
    Port().Open();
    const termios before = pty.SlaveTermios();
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.Name);
        events_.clear();
        User user([&c](TComSetupFrm& D) {
            Pick(D.PortList(), "COM4");
            Pick(D.BaudRateList(), "57600");
            Pick(D.DataBitsList(), "5");
            Pick(D.StopBitsList(), "2");
            Pick(D.ParityList(), "Even");
            Pick(D.FlowControlList(), "Software");
            c.Close(D);
        });
        EditComPort(Port());
        EXPECT_TRUE(user.SawDialog());
        EXPECT_EQ(Port().Port(), "Com3");
        EXPECT_EQ(Port().BaudRate(), TBaudRate::br9600);
        EXPECT_EQ(Port().DataBits(), TDataBits::dbEight);
        EXPECT_EQ(Port().StopBits(), TStopBits::sbOneStopBit);
        EXPECT_EQ(Port().Parity().Bits, TParityBits::prNone);
        EXPECT_EQ(Port().FlowControl().FlowControl(), TFlowControl::fcNone);
        EXPECT_TRUE(events_.empty());
        const termios now = pty.SlaveTermios();
        EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&before));
        EXPECT_EQ(now.c_cflag, before.c_cflag);
        EXPECT_EQ(now.c_iflag, before.c_iflag);
        EXPECT_FALSE(DialogAlive());
    }
}

// The dialog runs its own event loop, and the main-thread queue is drained from it, so
// bytes the card sends meanwhile are handled before the dialog closes.
TEST_F(SetupDialog, ReceivedDataIsHandledWhileTheDialogIsOpen) {
    support::PtyCard& card = AddPort("com3");
    int argc = 1;
    char name[] = "tolvane";
    char* argv[] = {name, nullptr};
    auto app = std::make_unique<vcl::TApplication>(argc, argv);
    app->Initialize();

    std::string received;
    Port().SetPort("COM3");
    Port().OnRxChar = [this, &received](vcl::TObject*, int Count) {
        AnsiString chunk;
        Port().ReadStr(chunk, Count);
        received += chunk;
    };
    Port().Open();

    bool receivedInDialog = false;
    int polls = 0;
    QTimer poll; // cancels once the bytes are in; the poll limit only guards against a hang
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TComSetupFrm*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (received == "card says hello")
            receivedInDialog = true;
        if (receivedInDialog || ++polls > 1000)
            dialog->CancelButton()->click();
    });
    User user(
        [&](TComSetupFrm&) {
            card.Write("card says hello");
            poll.start(10);
        },
        true);
    EditComPort(Port());
    poll.stop();
    EXPECT_TRUE(receivedInDialog) << received;

    Port().Close();
    app.reset();
    // Later tests run without an application object: leave the queue usable for them.
    vcl::TMainThreadQueue::Instance().SetClosed(false);
}

TEST_F(SetupDialog, NoSerialPortsRaisesRegistryErrorAndShowsNothing) {
    Port().SetPort("COM3");
    // Closes whatever modal window comes up, so a wrongly shown dialog cannot hang the test.
    bool shown = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&shown] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            shown = true;
            modal->close();
        }
    });
    guard.start(0);
    try {
        EditComPort(Port());
        ADD_FAILURE() << "no error";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), TComErrorCode::RegistryError);
        EXPECT_EQ(e.Message(), "Registry error (win error code: 2)");
    }
    EXPECT_FALSE(shown);
    EXPECT_FALSE(DialogAlive());
    EXPECT_EQ(Port().Port(), "COM3");
}

// A catalogue for the domain "cport", built by msgfmt into Dir/de/LC_MESSAGES/cport.mo.
bool BuildGermanCatalogue(const fs::path& Dir) {
    const fs::path folder = Dir / "de" / "LC_MESSAGES";
    fs::create_directories(folder);
    const fs::path po = Dir / "cport.po";
    std::ofstream(po) << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                         "msgid \"Setup\"\nmsgstr \"Einrichtung\"\n\n"
                         "msgid \" Settings \"\nmsgstr \" Einstellungen \"\n\n"
                         "msgid \"Port\"\nmsgstr \"Anschluss\"\n\n"
                         "msgid \"Baud rate\"\nmsgstr \"Baudrate\"\n\n"
                         "msgid \"Data bits\"\nmsgstr \"Datenbits\"\n\n"
                         "msgid \"Stop bits\"\nmsgstr \"<b>Stopp</b>bits &amp;\"\n\n"
                         "msgid \"Parity\"\nmsgstr \"Parität\"\n\n"
                         "msgid \"Flow control\"\nmsgstr \"Flusssteuerung\"\n\n"
                         "msgid \"Cancel\"\nmsgstr \"Abbrechen\"\n\n"
                         "msgid \"None\"\nmsgstr \"Keine\"\n\n"
                         "msgid \"COM3\"\nmsgstr \"SCHNITTSTELLE3\"\n";
    const std::string command =
        "msgfmt -o '" + (folder / "cport.mo").string() + "' '" + po.string() + "'";
    return std::system(command.c_str()) == 0;
}

TEST_F(SetupDialog, GermanCatalogueTranslatesTheTextsButNotTheLists) {
    AddPort("com3");
    const fs::path dir = prefix_.Root() / "locale";
    ASSERT_TRUE(BuildGermanCatalogue(dir));
    const std::optional<std::string> oldLang = GetEnv("LANG");
    SetEnv("LANG", "de_DE.UTF-8");
    os::InitTranslations(dir.string());

    std::optional<TComSetupFrm> dialog;
    dialog.emplace();
    EXPECT_EQ(dialog->windowTitle(), "Einrichtung");
    EXPECT_EQ(dialog->findChild<QGroupBox*>()->title(), " Einstellungen ");
    // A translation that looks like markup shows every character.
    QStringList labels;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        labels << label->text();
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    EXPECT_EQ(labels, (QStringList{"Anschluss", "Baudrate", "Datenbits", "<b>Stopp</b>bits &amp;",
                                   QString::fromUtf8("Parität"), "Flusssteuerung"}));
    EXPECT_EQ(dialog->OkButton()->text(), "OK");
    EXPECT_EQ(dialog->CancelButton()->text(), "Abbrechen");
    EXPECT_EQ(Items(dialog->PortList()), std::vector<std::string>{"COM3"});
    EXPECT_EQ(Items(dialog->ParityList()), Texts(ParityTexts()));
    dialog.reset();

    SetEnv("LANG", oldLang);
    os::InitTranslations(dir.string());
    EXPECT_EQ(TComSetupFrm().windowTitle(), "Setup");
}

} // namespace
