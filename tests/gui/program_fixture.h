// The real program in a test: application object, main window and port on a pty card.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "app/TolvaneForm.h"
#include "platform/cport/gui/cportunit.h"
#include "platform/vcl/callqueue.h"
#include "platform/vcl/gui/forms.h"
#include "platform/vcl/gui/qtnative.h"
#include "support/errors.h"
#include "support/pty.h"

class ProgramTest : public ::testing::Test {
protected:
    // Starts the program as its entry does, without running the loop; the window is shown,
    // so FormShow has opened the port. Errors are collected unless RealErrorBoxes.
    void Start(bool WithCard = true, bool Minimized = false) {
        if (WithCard)
            card = std::make_unique<support::PtyCard>(prefix, "com3");
        cport::InitUnit();
        static char name[] = "tolvane";
        static char iconic[] = "-iconic";
        argv = {name, Minimized ? iconic : nullptr, nullptr};
        argc = Minimized ? 2 : 1;
        app = std::make_unique<vcl::TApplication>(argc, argv.data());
        app->Initialize();
        app->SetTitle("Marrowby");
        if (!realErrorBoxes)
            vcl::SetExceptionHandler(
                [this](std::exception_ptr E) { errors.push_back(support::Message(E)); });
        app->CreateForm(FormTolvane);
        if (Minimized)
            FormTolvane->ShowMinimized();
        else
            FormTolvane->Show();
        Pump();
    }

    void TearDown() override {
        app.reset();
        // The window took its port with it.
        EXPECT_EQ(ComPort, nullptr);
        card.reset();
        errors.clear();
        FormTolvane = nullptr;
    }

    // What the port has handed the window's receive handler so far: events and bytes.
    struct Received {
        int events = 0;
        int bytes = 0;
    };
    using ReceivedCount = std::shared_ptr<const Received>;
    // Counts from now on, around the handler the window bound (after Start).
    ReceivedCount CountReceived() {
        auto count = std::make_shared<Received>();
        ComPort->OnRxChar = [count, handler = ComPort->OnRxChar](vcl::TObject* Sender, int N) {
            handler(Sender, N);
            ++count->events;
            count->bytes += N;
        };
        return count;
    }

    // Processes events (and so the port's queued events) for a moment, or until Done.
    template <class F> bool PumpUntil(F Done, int TimeoutMs = 5000) {
        QElapsedTimer t;
        t.start();
        while (!Done()) {
            if (t.elapsed() > TimeoutMs)
                return false;
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    void Pump() {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // What the card received from now on, up to a marker frame sent by All Off.
    std::string ReceivedUntilMarker() {
        FormTolvane->ButtonAllOff->Click();
        std::string got;
        const std::string marker("C\0", 2);
        while (got.size() < 2 || got.compare(got.size() - 2, 2, marker) != 0) {
            std::string more = card->ReadExactly(1, 3000);
            if (more.empty())
                break;
            got += more;
        }
        if (got.size() >= 2 && got.compare(got.size() - 2, 2, marker) == 0)
            got.resize(got.size() - 2);
        return got;
    }

    support::TempPrefix prefix;
    std::unique_ptr<support::PtyCard> card;
    std::unique_ptr<vcl::TApplication> app;
    std::vector<std::string> errors;
    bool realErrorBoxes = false;
    int argc = 1;
    std::vector<char*> argv;
};

// The native widget of the main window's control Name, or null when there is none.
inline QWidget* WidgetOf(const char* Name) {
    vcl::TControl* c = FormTolvane->FindControl(Name);
    return c ? vcl::NativeWidget(*c) : nullptr;
}
