/*
 * Runs TComPort against a pseudo-terminal whose master side plays the card, covering opening, line
 * settings, transfers, event delivery and destruction. The port's event thread notices input or a
 * line error and queues a call for the main thread; the receive handler runs when the test drains
 * that queue or closes the port. The fixture records events, counts, bytes and errors, and the
 * tests compare these with what the pty reports. Several tests spin until a call is pending or a
 * known number of bytes has arrived, without draining, which fixes the order of the two threads
 * before the next step.
 */
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cport/comport.h"
#include "platform/os/serial/serial.h"
#include "platform/vcl/callqueue.h"
#include "support/errors.h"
#include "support/pty.h"

namespace {

using support::ErrorOf;
using support::Message;

using cport::EComPort;
using cport::TBaudRate;
using cport::TComPort;
using support::DrainUntil;
using support::PtyCard;
using support::TempPrefix;

// Each test starts with a closed port named Com3 and a pty under that name in its own prefix. No
// receive handler is set, so a test that expects input calls ReadOnRxChar or sets its own.
class ComPortTest : public ::testing::Test {
protected:
    ComPortTest() {
        port_.SetPort("Com3");
        port_.OnBeforeOpen = [this](vcl::TObject*) { events_.push_back("before-open"); };
        port_.OnAfterOpen = [this](vcl::TObject*) { events_.push_back("after-open"); };
        port_.OnBeforeClose = [this](vcl::TObject*) { events_.push_back("before-close"); };
        port_.OnAfterClose = [this](vcl::TObject*) { events_.push_back("after-close"); };
        // Takes the place of the default handler, which passes errors to the application's
        // display, and keeps the text so that tests can compare it.
        port_.OnEventError = [this](std::exception_ptr e) { eventErrors_.push_back(Message(e)); };
    }

    // A handler that reads what it is told is waiting, as the receive log does.
    void ReadOnRxChar() {
        // Reading exactly the reported count empties what the event announced, and the recorded
        // counts show how the bytes were batched.
        port_.OnRxChar = [this](vcl::TObject*, int count) {
            counts_.push_back(count);
            std::string s;
            port_.ReadStr(s, count);
            received_ += s;
        };
    }

    // The prefix comes before the card because the card is built from it; members are destroyed in
    // reverse, so the port closes while its pty still exists.
    TempPrefix prefix_;
    PtyCard card_{prefix_};
    std::vector<std::string> events_;
    std::vector<std::string> eventErrors_;
    std::vector<int> counts_;
    std::string received_;
    TComPort port_{nullptr}; // last: its handlers use the members above until it goes
};

using Events = std::vector<std::string>;

TEST_F(ComPortTest, OpenAndCloseFireTheirEventsOnceInOrder) {
    port_.Open();
    EXPECT_TRUE(port_.Connected());
    EXPECT_TRUE(card_.SlaveHeldOpen());
    // Opening an open port, like closing a closed one below, does nothing and fires nothing.
    port_.Open();
    EXPECT_EQ(events_, (Events{"before-open", "after-open"}));
    port_.Close();
    EXPECT_FALSE(port_.Connected());
    EXPECT_FALSE(card_.SlaveHeldOpen());
    port_.Close();
    EXPECT_EQ(events_, (Events{"before-open", "after-open", "before-close", "after-close"}));
}

// The state must change before the matching event fires, so that a handler asking Connected gets
// the new answer.
TEST_F(ComPortTest, ConnectedIsTrueInsideAfterOpenAndFalseInsideAfterClose) {
    std::vector<bool> seen;
    port_.OnAfterOpen = [&](vcl::TObject* sender) {
        EXPECT_EQ(sender, &port_);
        seen.push_back(port_.Connected());
    };
    port_.OnAfterClose = [&](vcl::TObject*) { seen.push_back(port_.Connected()); };
    port_.Open();
    port_.Close();
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(ComPortTest, OpenGivesRaw9600EightNoneOneWithoutHandshake) {
    port_.Open();
    const termios t = card_.SlaveTermios();
    EXPECT_EQ(card_.SlaveSpeed(), 9600u);
    // CSIZE covers several bits, so the masked value is compared with CS8 instead of being tested
    // for non-zero.
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    // Frames are binary, so any translation would damage them: ICRNL would turn a received 0x0D
    // into 0x0A, ICANON would hold input back until a line end, and ECHO would send the card's
    // bytes back to it.
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | INPCK));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_oflag & OPOST);
}

TEST_F(ComPortTest, WriteSendsEveryByteOfTheString) {
    port_.Open();
    // The lengths are given because a zero byte would otherwise end the string: the third case is
    // five bytes, not one.
    const std::string cases[] = {std::string("\x43\x00", 2), std::string("\x43\xFF", 2),
                                 std::string("a\0b\r\n", 5), "Hello card\r\n"};
    for (const auto& s : cases) {
        EXPECT_EQ(port_.WriteStr(s), static_cast<int>(s.size()));
        EXPECT_EQ(card_.ReadExactly(s.size()), s);
    }
    EXPECT_EQ(port_.WriteStr(""), 0);
    EXPECT_EQ(card_.ReadAvailable(), "");
}

TEST_F(ComPortTest, PiecesArrivingBeforeTheMainThreadRunsAreReportedTogether) {
    ReadOnRxChar();
    port_.Open();
    card_.Write("OK ");
    // The event thread has seen the first piece and waits for the main thread.
    while (vcl::TMainThreadQueue::Instance().Pending() == 0) {
    }
    // The call for the first piece is still queued, so these join it: 3 + 2 + 4 = 9 bytes. The
    // loop below waits for all of them without letting the main thread handle the first.
    card_.Write(std::string("C\0", 2));
    card_.Write("02\r\n");
    while (port_.InputCount() < 9) {
    }
    ASSERT_TRUE(DrainUntil([&] { return received_.size() >= 9; }));
    EXPECT_EQ(received_, std::string("OK C\0"
                                     "02\r\n",
                                     9));
    // One event reporting 9 rather than 3 shows that the count is taken when the main thread runs
    // the call, not when the event thread queues it.
    EXPECT_EQ(counts_, (std::vector<int>{9}));
}

TEST_F(ComPortTest, RxCharNeverReportsZero) {
    // A handler reading more than it is told leaves the queue empty behind a pending event.
    port_.OnRxChar = [&](vcl::TObject*, int count) {
        // The handler ignores the count and asks for up to 1000 bytes, so it may also take bytes
        // that a later event was going to report. That event must then be dropped, not delivered
        // with zero.
        counts_.push_back(count);
        std::string s;
        port_.ReadStr(s, 1000);
        received_ += s;
    };
    port_.Open();
    for (int i = 0; i < 20; ++i)
        card_.Write("xy");
    ASSERT_TRUE(DrainUntil([&] { return received_.size() >= 40; }));
    // Closing runs what is still queued, so a late event with a zero count would be in the record
    // before the check.
    port_.Close();
    for (int c : counts_)
        EXPECT_GT(c, 0);
    EXPECT_TRUE(eventErrors_.empty());
}

TEST_F(ComPortTest, ReadStrReturnsWhatIsThereWithoutWaiting) {
    // Without events, InputCount and ReadStr alone decide what the test sees.
    port_.SetEvents(false);
    port_.Open();
    // The old content shows that ReadStr replaces the string even when it reads nothing.
    std::string s = "junk";
    EXPECT_EQ(port_.ReadStr(s, 10), 0);
    EXPECT_EQ(s, "");
    card_.Write(std::string("\0ab\0", 4));
    while (port_.InputCount() < 4) {
    }
    EXPECT_EQ(port_.ReadStr(s, 3), 3);
    EXPECT_EQ(s, std::string("\0ab", 3));
    // Four bytes came and three were taken, so asking for ten yields the one left, a zero byte
    // that still counts.
    EXPECT_EQ(port_.ReadStr(s, 10), 1);
    EXPECT_EQ(s, std::string("\0", 1));
}

TEST_F(ComPortTest, EventsSwitchedOffAndOnAgainWhileOpen) {
    ReadOnRxChar();
    port_.Open();
    port_.SetEvents(false);
    card_.Write("held");
    while (port_.InputCount() < 4) {
    }
    // The bytes are known to have arrived, so an empty result after this drain means that no event
    // was queued for them.
    vcl::TMainThreadQueue::Instance().Drain();
    EXPECT_EQ(received_, "");
    // On again: what waited is reported, without a reopen.
    port_.SetEvents(true);
    ASSERT_TRUE(DrainUntil([&] { return received_.size() >= 4; }));
    EXPECT_EQ(received_, "held");
    EXPECT_EQ(events_, (Events{"before-open", "after-open"}));
}

TEST_F(ComPortTest, UnreadInputIsDiscardedByClose) {
    port_.Open(); // no OnRxChar: nothing reads
    card_.Write("stale");
    while (port_.InputCount() < 5) {
    }
    port_.Close();
    ReadOnRxChar();
    port_.Open();
    // Checked before the card writes again: the five old bytes must have gone with the earlier
    // session, not be delivered late.
    EXPECT_EQ(port_.InputCount(), 0);
    card_.Write("new");
    ASSERT_TRUE(DrainUntil([&] { return received_.size() >= 3; }));
    EXPECT_EQ(received_, "new");
}

TEST_F(ComPortTest, LineSettingChangedWhileOpenReachesTheDeviceAtOnce) {
    port_.Open();
    // Every named rate, and back down once so each change is a change.
    const std::pair<TBaudRate, std::uint32_t> rates[] = {
        {TBaudRate::br19200, 19200},   {TBaudRate::br110, 110},       {TBaudRate::br300, 300},
        {TBaudRate::br600, 600},       {TBaudRate::br1200, 1200},     {TBaudRate::br2400, 2400},
        {TBaudRate::br4800, 4800},     {TBaudRate::br14400, 14400},   {TBaudRate::br38400, 38400},
        {TBaudRate::br56000, 56000},   {TBaudRate::br57600, 57600},   {TBaudRate::br115200, 115200},
        {TBaudRate::br128000, 128000}, {TBaudRate::br256000, 256000}, {TBaudRate::br9600, 9600}};
    // The speed is read from the pty straight after each setter, so the change has to be applied
    // within the call.
    for (auto [rate, baud] : rates) {
        port_.SetBaudRate(rate);
        EXPECT_EQ(card_.SlaveSpeed(), baud);
    }
    // The custom value is stored first and takes effect when brCustom is selected. 31250 is none
    // of the named rates, so it cannot come from the table above.
    port_.SetCustomBaudRate(31250);
    port_.SetBaudRate(TBaudRate::brCustom);
    EXPECT_EQ(card_.SlaveSpeed(), 31250u);
    port_.SetStopBits(cport::TStopBits::sbTwoStopBits);
    EXPECT_TRUE(card_.SlaveTermios().c_cflag & CSTOPB);
    cport::TComFlowControl flow;
    // Output held by CTS shows as CRTSCTS on the device, and XON/XOFF for input as IXOFF.
    flow.OutCTSFlow = true;
    flow.XonXoffIn = true;
    port_.SetFlowControl(flow);
    EXPECT_TRUE(card_.SlaveTermios().c_cflag & CRTSCTS);
    EXPECT_TRUE(card_.SlaveTermios().c_iflag & IXOFF);
    EXPECT_EQ(events_.size(), 2u); // no reopen
}

TEST_F(ComPortTest, RefusedLineSettingRaisesSetCommState) {
    port_.Open();
    // A rate of zero is accepted here because br9600 is still in force; the refusal comes when
    // brCustom puts it to use.
    port_.SetCustomBaudRate(0);
    EXPECT_EQ(ErrorOf([&] { port_.SetBaudRate(TBaudRate::brCustom); }),
              "SetCommState function failed (win error code: 87)");
    EXPECT_TRUE(port_.Connected());
}

TEST_F(ComPortTest, GroupedChangesReachTheDeviceWhenTheGroupEnds) {
    port_.Open();
    port_.BeginUpdate();
    port_.SetBaudRate(TBaudRate::br19200);
    port_.BeginUpdate();
    port_.SetStopBits(cport::TStopBits::sbTwoStopBits);
    // Groups nest: this ends the inner one, and the device is left alone until the matching call
    // for the outer one. Both changes then arrive together.
    port_.EndUpdate();
    EXPECT_EQ(card_.SlaveSpeed(), 9600u); // the outer group is still open
    EXPECT_FALSE(card_.SlaveTermios().c_cflag & CSTOPB);
    port_.EndUpdate();
    EXPECT_EQ(card_.SlaveSpeed(), 19200u);
    EXPECT_TRUE(card_.SlaveTermios().c_cflag & CSTOPB);
}

TEST_F(ComPortTest, RefusalInsideAGroupIsRaisedAtItsEnd) {
    port_.Open();
    port_.BeginUpdate();
    port_.SetCustomBaudRate(0);
    port_.SetBaudRate(TBaudRate::brCustom); // nothing reaches the device yet
    EXPECT_EQ(ErrorOf([&] { port_.EndUpdate(); }),
              "SetCommState function failed (win error code: 87)");
    // The failing EndUpdate must still have left the group. Otherwise this one would be nested,
    // its EndUpdate would apply nothing and the speed below would not be 19200.
    port_.BeginUpdate(); // the group did end
    port_.SetBaudRate(TBaudRate::br19200);
    port_.EndUpdate();
    EXPECT_EQ(card_.SlaveSpeed(), 19200u);
}

TEST_F(ComPortTest, PortChangeWhileOpenReopensUnderTheNewName) {
    PtyCard com4(prefix_, "com4");
    port_.Open();
    // The first pass moves the port from Com3 to COM4, the second moves it back inside an update
    // group.
    for (bool grouped : {false, true}) {
        events_.clear();
        if (grouped)
            port_.BeginUpdate();
        port_.SetPort(grouped ? "Com3" : "COM4");
        // Checked before EndUpdate: unlike line settings, a new port name is not held back by a
        // group.
        EXPECT_EQ(events_, (Events{"before-close", "after-close", "before-open", "after-open"}))
            << grouped;
        if (grouped)
            port_.EndUpdate();
        // After the first pass the card on com4 is the one held open, after the second the
        // original one; the other must have been released.
        EXPECT_EQ(card_.SlaveHeldOpen(), grouped);
        EXPECT_EQ(com4.SlaveHeldOpen(), !grouped);
    }
    events_.clear();
    port_.SetPort("Com3"); // same text: nothing
    EXPECT_TRUE(events_.empty());
}

TEST_F(ComPortTest, PortChangeToAMissingNameLeavesThePortClosed) {
    port_.Open();
    // The old port is closed before the new name is tried, and the failure does not bring it back.
    EXPECT_EQ(ErrorOf([&] { port_.SetPort("COM9"); }),
              "Unable to open com port (win error code: 2)");
    EXPECT_FALSE(port_.Connected());
    EXPECT_FALSE(card_.SlaveHeldOpen());
}

TEST_F(ComPortTest, OpenRefusalsCarryTheSystemNumber) {
    std::ofstream(prefix_.Root() / "file") << "data";
    // A name that leads to an ordinary file is no serial device and is reported with 2, just like
    // a missing name. LPT1 below gets the same number.
    std::filesystem::create_symlink(prefix_.Root() / "file", prefix_.DosDevices() / "com4");
    TComPort holder(nullptr);
    holder.SetPort("COM5");
    PtyCard com5(prefix_, "com5");
    // Holding com5 through another port object gives the case of a device already in use, number
    // 5.
    holder.Open();
    const std::pair<const char*, const char*> cases[] = {
        {"Com9", "Unable to open com port (win error code: 2)"},
        {"LPT1", "Unable to open com port (win error code: 2)"},
        {"COM4", "Unable to open com port (win error code: 2)"},
        {"com5", "Unable to open com port (win error code: 5)"},
    };
    for (auto [name, message] : cases) {
        events_.clear();
        // On a closed port this just stores the name, so even a bad one raises nothing until Open.
        port_.SetPort(name);
        EXPECT_EQ(ErrorOf([&] { port_.Open(); }), message) << name;
        EXPECT_FALSE(port_.Connected());
        // A failed open fires no after-open, and no close events either, since the port was never
        // connected.
        EXPECT_EQ(events_, (Events{"before-open"})) << name;
    }
}

TEST_F(ComPortTest, RefusedSettingDuringOpenClosesTheDeviceAgain) {
    // With the port closed there is no device to refuse the setting, so the error appears in Open,
    // after the device itself was opened. Open must then release it, which the pty confirms below.
    port_.SetCustomBaudRate(0);
    port_.SetBaudRate(TBaudRate::brCustom);
    EXPECT_EQ(ErrorOf([&] { port_.Open(); }), "SetCommState function failed (win error code: 87)");
    EXPECT_FALSE(port_.Connected());
    EXPECT_FALSE(card_.SlaveHeldOpen());
    EXPECT_EQ(events_, (Events{"before-open"}));
}

TEST_F(ComPortTest, TransfersOnAClosedPortFailWithInvalidHandle) {
    EXPECT_EQ(ErrorOf([&] { port_.WriteStr("C\x01"); }),
              "WriteFile function failed (win error code: 6)");
    std::string s;
    EXPECT_EQ(ErrorOf([&] { port_.ReadStr(s, 5); }),
              "ReadFile function failed (win error code: 6)");
}

TEST_F(ComPortTest, AnEmptyWriteReturnsZeroAndTouchesNothingOpenOrClosed) {
    // Closed comes twice, once before the port was ever opened and once after a real close.
    for (const bool open : {false, true, false}) {
        SCOPED_TRACE(open ? "open" : "closed");
        if (open)
            port_.Open();
        else
            port_.Close();
        // A value the calls do not return, so a result of zero must come from the call.
        int written = -1;
        EXPECT_EQ(ErrorOf([&] { written = port_.WriteStr(""); }), "");
        EXPECT_EQ(written, 0);
        // A null buffer is valid with a length of zero, and even a closed port reports no error
        // for it.
        EXPECT_EQ(ErrorOf([&] { written = port_.Write(nullptr, 0); }), "");
        EXPECT_EQ(written, 0);
        EXPECT_EQ(port_.Connected(), open);
    }
    // Nothing reached the line: the first byte the card sees is the next real write.
    port_.Open();
    port_.WriteStr("C\x01");
    EXPECT_EQ(card_.ReadExactly(2), "C\x01");
}

// Two ports, each on its own pty: one going must not take the other's queued batch with it.
TEST_F(ComPortTest, DestroyingOnePortLeavesAnotherPortsQueuedBatchAndLaterBytesAlone) {
    ReadOnRxChar();
    PtyCard otherCard(prefix_, "com4");
    // Both orders are tried, so the outcome cannot depend on which port was opened first.
    for (const bool openedFirst : {true, false}) {
        SCOPED_TRACE(openedFirst ? "going port opened first" : "going port opened last");
        received_.clear();
        auto going = std::make_unique<TComPort>(nullptr);
        going->SetPort("Com4");
        if (openedFirst)
            going->Open();
        port_.Open();
        if (!openedFirst)
            going->Open();
        card_.Write("first");
        // The staying port's event thread has queued its batch and waits for the main thread.
        while (vcl::TMainThreadQueue::Instance().Pending() == 0) {
        }
        going.reset(); // closes its port, dropping only its own calls
        EXPECT_FALSE(otherCard.SlaveHeldOpen());
        // The batch queued before the other port went must still arrive, and its event thread must
        // be released to see the second piece: 5 bytes, then 5 + 6 = 11.
        ASSERT_TRUE(DrainUntil([&] { return received_.size() >= 5; }));
        EXPECT_TRUE(port_.Connected());
        card_.Write("second");
        ASSERT_TRUE(DrainUntil([&] { return received_.size() >= 11; }))
            << "received only: " << received_;
        EXPECT_EQ(received_, "firstsecond");
        EXPECT_TRUE(eventErrors_.empty());
        // Closed again so that the next pass can choose which port opens first.
        port_.Close();
    }
}

TEST_F(ComPortTest, WriteThatCannotFinishInTimeIsAnError) {
    cport::TComTimeouts t;
    // The multiplier counts per byte, so with it at zero the limit is a flat 20 ms whatever the
    // length.
    t.WriteTotalConstant = 20;
    t.WriteTotalMultiplier = 0;
    port_.SetTimeouts(t);
    port_.Open();
    // 4 << 20 is 4,194,304 bytes, far more than a pty buffers, so the write must stall until the
    // time runs out.
    const std::string big(4 << 20, 'x'); // nobody reads the card side
    EXPECT_EQ(ErrorOf([&] { port_.WriteStr(big); }),
              "WriteFile function failed (win error code: 1460)");
    // A write that timed out is the caller's error and does not close the port.
    EXPECT_TRUE(port_.Connected());
}

TEST_F(ComPortTest, VanishedDeviceIsShownOnceAndEndsEventDelivery) {
    std::vector<std::string> shown;
    // The handler is global and refers to a local vector, so it is reset before the test ends.
    vcl::SetExceptionHandler([&](std::exception_ptr e) { shown.push_back(Message(e)); });
    port_.OnEventError = TComPort(nullptr).OnEventError; // the default: the error display
    ReadOnRxChar();
    port_.Open();
    card_.CloseMaster();
    ASSERT_TRUE(DrainUntil([&] { return !shown.empty(); }));
    EXPECT_TRUE(port_.Connected());
    // This error goes to the caller and not to the display, so it adds nothing to the shown list.
    EXPECT_FALSE(ErrorOf([&] { port_.WriteStr("C\x01"); }).empty());
    port_.Close(); // runs whatever was still queued
    vcl::SetExceptionHandler(nullptr);
    EXPECT_EQ(shown,
              (std::vector<std::string>{"ClearCommError function failed (win error code: 1117)"}));
    EXPECT_FALSE(port_.Connected());
}

TEST_F(ComPortTest, ErrorInTheReceiveHandlerEndsEventDelivery) {
    int calls = 0;
    port_.OnRxChar = [&](vcl::TObject*, int) {
        ++calls;
        // Thrown on the main thread inside the queued call; the port hands it to OnEventError
        // instead of letting it out of the drain.
        throw EComPort(cport::TComErrorCode::ReadFailed, 1117);
    };
    port_.Open();
    card_.Write("a");
    ASSERT_TRUE(DrainUntil([&] { return !eventErrors_.empty(); }));
    card_.Write("b");
    // The handler threw without reading, so the first byte is still waiting and the second makes
    // two. Its arrival must not lead to another call.
    while (port_.InputCount() < 2) {
    }
    port_.Close();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(eventErrors_,
              (std::vector<std::string>{"ReadFile function failed (win error code: 1117)"}));
}

TEST_F(ComPortTest, CloseWithABatchQueuedRunsItAndReturns) {
    ReadOnRxChar();
    port_.Open();
    card_.Write("late");
    while (vcl::TMainThreadQueue::Instance().Pending() == 0) {
    }
    // The event thread is waiting for the main thread to take its batch, and Close waits for that
    // thread to end. Close has to run the queue itself, or the two would wait for each other.
    port_.Close();
    EXPECT_FALSE(port_.Connected());
    EXPECT_EQ(received_, "late");
    EXPECT_EQ(vcl::TMainThreadQueue::Instance().Pending(), 0u);
}

TEST_F(ComPortTest, CloseFromInsideTheReceiveHandlerDoesNotWaitForItself) {
    port_.OnRxChar = [&](vcl::TObject*, int count) {
        counts_.push_back(count);
        // This runs inside the very call the event thread is waiting on, so waiting here for that
        // thread to end would hang.
        port_.Close();
    };
    port_.Open();
    card_.Write("x");
    ASSERT_TRUE(DrainUntil([&] { return !port_.Connected(); }));
    EXPECT_EQ(events_.back(), "after-close");
    ReadOnRxChar();
    // The port must work again after closing itself. The unread x went with the close, so just yz
    // arrives.
    port_.Open();
    card_.Write("yz");
    ASSERT_TRUE(DrainUntil([&] { return received_.size() >= 2; }));
    EXPECT_EQ(received_, "yz");
}

TEST_F(ComPortTest, RelayCardAnswersFramesAndTextAndLogsEveryByte) {
    const auto log = prefix_.Root() / "card.log";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t card = ::fork();
    ASSERT_GE(card, 0);
    if (card == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execl(TOLVANE_RELAYCARD, "relaycard", "--port", "com6", "--prefix",
                prefix_.Prefix().c_str(), "--log", log.c_str(), static_cast<char*>(nullptr));
        // Reached if exec fails. _exit skips the exit handlers and stream buffers the child copied
        // from the test process.
        _exit(127);
    }
    ::close(out[1]);
    std::string printed;
    // Collects output until a newline is in, waiting up to 10 seconds for each piece, and gives
    // false on a timeout, an error or the end of the pipe. That end can be seen because the parent
    // closed its own copy of the write side.
    auto readLine = [&] {
        while (printed.find('\n') == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            char buf[256];
            if (::poll(&p, 1, 10000) <= 0)
                return false;
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0)
                return false;
            printed.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    };
    // The card prints this line when its port is ready, so COM6 must not be opened before it.
    ASSERT_TRUE(readLine());
    EXPECT_EQ(printed, "ready " + (prefix_.DosDevices() / "com6").string() + "\n");
    // Emptied because readLine returns at once while an old newline is still in the string.
    printed.clear();

    ReadOnRxChar();
    port_.SetPort("COM6");
    port_.Open();
    port_.WriteStr("C\x02");
    // The mask 0x02 has bit 1 set, which is relay 2, so the digits read 0100 from relay 1 on.
    const std::string okFrame = "OK C 02 relays 0100\r\n";
    ASSERT_TRUE(DrainUntil([&] { return received_.size() >= okFrame.size(); }));
    ASSERT_TRUE(readLine());
    EXPECT_EQ(printed, "relays: 1=off 2=on 3=off 4=off\n");
    port_.Close();
    port_.Open(); // the card survives the port closing and reopening
    port_.WriteStr("hello\r\n");
    const std::string echo = "ECHO hello\r\n";
    // The received text is not cleared after the first answer, so the expected length is the sum
    // of both.
    ASSERT_TRUE(DrainUntil([&] { return received_.size() >= okFrame.size() + echo.size(); }));
    EXPECT_EQ(received_, okFrame + echo);
    port_.Close();

    ::kill(card, SIGTERM);
    int status = -1;
    ::waitpid(card, &status, 0);
    ::close(out[0]);
    // The card has to handle SIGTERM and exit with 0; being killed by the signal would make
    // WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // symlink_status looks at the link itself. Following it would report a leftover link to a
    // vanished pty as absent.
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::symlink_status(prefix_.DosDevices() / "com6")));
    std::ifstream in(log, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // Two frame bytes and seven text bytes stand together with nothing between them, although the
    // port was reopened in between.
    EXPECT_EQ(bytes.str(), "C\x02hello\r\n");
}

TEST(ComPortLifetime, DestroyingAnOpenPortDropsAQueuedBatchAndFiresAfterClose) {
    TempPrefix prefix;
    PtyCard card(prefix);
    int rxCalls = 0;
    std::vector<std::string> events;
    {
        // The inner scope destroys the port while its batch is still queued. Unlike Close, which
        // runs the batch, destruction drops it, since the receive handler must not be called for a
        // port that is going.
        TComPort port(nullptr);
        port.SetPort("Com3");
        port.OnRxChar = [&](vcl::TObject*, int) { ++rxCalls; };
        port.OnAfterClose = [&](vcl::TObject*) { events.push_back("after-close"); };
        port.Open();
        card.Write("bye");
        while (vcl::TMainThreadQueue::Instance().Pending() == 0) {
        }
    }
    EXPECT_EQ(rxCalls, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"after-close"}));
    // The dropped call must also have left the queue, where it would otherwise refer to a port
    // that no longer exists.
    EXPECT_EQ(vcl::TMainThreadQueue::Instance().Pending(), 0u);
    EXPECT_FALSE(card.SlaveHeldOpen());
}

TEST(ComPortLifetime, OwnerDestroysThePort) {
    TempPrefix prefix;
    PtyCard card(prefix);
    {
        vcl::TComponent owner(nullptr);
        // Not deleted here: the owner's destructor does that at the end of the scope, and the
        // port's own destructor then releases the device.
        auto* port = new TComPort(&owner); // owned: the owner deletes it
        port->SetPort("Com3");
        port->Open();
        EXPECT_TRUE(card.SlaveHeldOpen());
    }
    EXPECT_FALSE(card.SlaveHeldOpen());
}

} // namespace
