// The real program in a benchmark: the window offscreen and its port open on a pty card, as
// the program's entry starts them, without running the loop.
#pragma once

#include <cstdio>
#include <functional>

#include <QApplication>

#include "app/TolvaneForm.h"
#include "platform/cport/gui/cportunit.h"
#include "platform/vcl/gui/forms.h"
#include "support/pty.h"

namespace bench {

class Program {
public:
    // The card's pty is linked as CardLink; BeforeStart may map other names (a network
    // port in front of the card) before the window opens Com3.
    explicit Program(
        const char* CardLink = "com3",
        const std::function<void(const support::TempPrefix&, support::PtyCard&)>& BeforeStart = {})
        : card_(prefix_, CardLink) {
        if (BeforeStart)
            BeforeStart(prefix_, card_);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        qt_ = std::make_unique<QApplication>(argc_, argv_);
        cport::InitUnit();
        app_ = std::make_unique<vcl::TApplication>(argc_, argv_);
        app_->Initialize();
        app_->SetTitle("Marrowby");
        app_->CreateForm(FormTolvane);
        FormTolvane->Show();
        QApplication::processEvents();
    }
    // False, with a message, when the show event could not open the port.
    bool Started() const {
        if (ComPort->Connected())
            return true;
        std::fprintf(stderr, "the port did not open\n");
        return false;
    }
    support::PtyCard& Card() { return card_; }

private:
    support::TempPrefix prefix_;
    support::PtyCard card_;
    int argc_ = 1;
    char name_[8] = "tolvane";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> qt_;
    std::unique_ptr<vcl::TApplication> app_;
};

} // namespace bench
