// The setup dialog on Qt Widgets.
#include "platform/cport/comsetup_qt.h"

#include <algorithm>
#include <string>
#include <vector>

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/cport/comerror.h"
#include "platform/cport/comstr.h"
#include "platform/os/catalog.h"
#include "platform/os/registry.h"
#include "platform/vcl/qtnative.h"

namespace cport {

namespace {

// Lets the user edit six settings of a TComPort as texts in a modal dialog. EditComPort builds the
// form, ShowSettings selects the entries that match the port's present values, and ApplySettings,
// reached only when the dialog is accepted, converts the selected texts back and sets them as one
// update group. The port names come from the registry, while the other five lists use the same
// tables as the conversions in both directions. The constructor fills the lists, so they are ready
// before ShowSettings searches them.
QString Tr(std::string_view Text) {
    return vcl::FromAnsi(os::Translate("cport", Text));
}

char AsciiLower(char C) {
    return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

// Compares folded characters as unsigned bytes, so bytes above 127 sort after ASCII whatever the
// signedness of char. A name that is the start of another goes first: COM1 before COM10.
bool LessNoCase(const std::string& A, const std::string& B) {
    return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(), [](char X, char Y) {
        return static_cast<unsigned char>(AsciiLower(X)) <
               static_cast<unsigned char>(AsciiLower(Y));
    });
}

// The size test has to come first: std::equal reads as many characters from B as A holds and would
// run past the end of a shorter B.
bool EqualNoCase(std::string_view A, std::string_view B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return AsciiLower(X) == AsciiLower(Y);
           });
}

// The port names Windows lists as present: the data of the SERIALCOMM values, sorted as
// text so COM10 comes before COM2, as the user knows it from other programs.
std::vector<std::string> PresentPortNames() {
    os::reg::Key key;
    os::WinError error =
        os::reg::Key::Open(os::reg::Root::LocalMachine, "HARDWARE\\DEVICEMAP\\SERIALCOMM",
                           os::reg::Access::Read, false, key);
    std::vector<std::pair<std::string, os::reg::Value>> values;
    // Both calls report through error, so the one check below covers them. A missing key therefore
    // raises as well, instead of giving an empty list.
    if (error == os::kErrorSuccess)
        error = key.EnumValues(values);
    if (error != os::kErrorSuccess)
        throw EComPort(TComErrorCode::RegistryError, error);

    std::vector<std::string> names;
    for (const auto& [name, value] : values) {
        // A port entry is always text; anything else is no port name.
        if (value.Type != os::reg::kRegSz && value.Type != os::reg::kRegExpandSz)
            continue;
        // Registry text usually carries its terminator in the data, so the name is cut at the
        // first zero byte: C, O, M, 3, 0 gives "COM3". Data without a zero is taken whole.
        names.emplace_back(value.Data.begin(), std::find(value.Data.begin(), value.Data.end(), 0));
    }
    std::stable_sort(names.begin(), names.end(), LessNoCase);
    return names;
}

} // namespace

TComComboBox::TComComboBox(QWidget* Parent) : QComboBox(Parent) {
    // With no free typing, SelectedText can return only a listed text or an empty one.
    setEditable(false);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
}

void TComComboBox::SetItems(std::span<const std::string_view> Texts) {
    clear();
    for (std::string_view text : Texts)
        addItem(vcl::FromAnsi(AnsiString(text)));
}

// Takes the first entry that equals Text, ignoring ASCII case. Without a match found stays -1,
// which clears the selection, so a configured port that is not present shows as blank rather than
// as some other port.
void TComComboBox::SelectText(const AnsiString& Text) {
    int found = -1;
    for (int i = 0; i < count() && found < 0; ++i)
        if (EqualNoCase(vcl::ToAnsi(itemText(i)), Text))
            found = i;
    setCurrentIndex(found);
}

AnsiString TComComboBox::SelectedText() const {
    return currentIndex() < 0 ? AnsiString() : vcl::ToAnsi(currentText());
}

TComSetupFrm::TComSetupFrm(QWidget* Parent) : QDialog(Parent) {
    // Read first: without a port list there is no dialog.
    const std::vector<std::string> ports = PresentPortNames();

    setWindowTitle(Tr("Setup"));

    auto* group = new QGroupBox(Tr(" Settings "), this);
    auto* grid = new QGridLayout(group);
    grid->setColumnStretch(1, 1);
    auto addRow = [&](std::string_view Caption) {
        // Read once for both widgets: adding the label already raises rowCount(), and a second
        // reading would put the list one row lower.
        const int row = grid->rowCount();
        auto* list = new TComComboBox(group);
        auto* label = new QLabel(Tr(Caption), group);
        label->setBuddy(list);
        grid->addWidget(label, row, 0);
        grid->addWidget(list, row, 1);
        return list;
    };
    port_ = addRow("Port");
    baudRate_ = addRow("Baud rate");
    dataBits_ = addRow("Data bits");
    stopBits_ = addRow("Stop bits");
    parity_ = addRow("Parity");
    flowControl_ = addRow("Flow control");

    for (const std::string& name : ports)
        port_->addItem(vcl::FromAnsi(name));
    baudRate_->SetItems(BaudRateTexts());
    dataBits_->SetItems(DataBitsTexts());
    stopBits_->SetItems(StopBitsTexts());
    parity_->SetItems(ParityTexts());
    flowControl_->SetItems(FlowControlTexts());

    ok_ = new QPushButton(Tr("OK"), this);
    ok_->setDefault(true);
    cancel_ = new QPushButton(Tr("Cancel"), this);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    // Created without a parent; addLayout below gives it to the dialog's layout, which then owns
    // it.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
    // Sized by its contents (and so by the font and the translation), not resizable.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The flow control shown is derived from the port's separate flags. RTS handshake with CTS flow
// and no XON/XOFF selects "Hardware"; a mix that fits none of the named modes selects "Custom".
void TComSetupFrm::ShowSettings(const TComPort& Port) {
    port_->SelectText(Port.Port());
    baudRate_->SelectText(AnsiString(BaudRateToStr(Port.BaudRate())));
    dataBits_->SelectText(AnsiString(DataBitsToStr(Port.DataBits())));
    stopBits_->SelectText(AnsiString(StopBitsToStr(Port.StopBits())));
    parity_->SelectText(AnsiString(ParityToStr(Port.Parity().Bits)));
    flowControl_->SelectText(AnsiString(FlowControlToStr(Port.FlowControl().FlowControl())));
}

// EndUpdate is called exactly once on either path. Settings made before a failure are not taken
// back here.
void TComSetupFrm::ApplySettings(TComPort& Port) const {
    Port.BeginUpdate();
    try {
        // The name is set as the list spells it: an open port reopens on a change of case.
        Port.SetPort(port_->SelectedText());
        Port.SetBaudRate(StrToBaudRate(baudRate_->SelectedText()));
        Port.SetDataBits(StrToDataBits(dataBits_->SelectedText()));
        Port.SetStopBits(StrToStopBits(stopBits_->SelectedText()));
        // Only Bits is replaced; the other parity fields go back as they were read.
        TComParity parity = Port.Parity();
        parity.Bits = StrToParity(parity_->SelectedText());
        Port.SetParity(parity);
        TComFlowControl flow = Port.FlowControl();
        // "Custom" changes nothing here, because SetFlowControl returns at once for fcCustom and
        // the port keeps its separate flags. "Software" turns both XON/XOFF flags on, disables RTS
        // control and clears OutCTSFlow.
        flow.SetFlowControl(StrToFlowControl(flowControl_->SelectedText()));
        Port.SetFlowControl(flow);
    } catch (...) {
        // The first failure is the one the user sees; the group still has to end.
        try {
            Port.EndUpdate();
        } catch (...) {
        }
        throw;
    }
    // Stands outside the try block so that its own failure reaches the caller and the handler does
    // not end the group a second time.
    Port.EndUpdate();
}

void EditComPort(TComPort& Port) {
    TComSetupFrm dialog;
    dialog.ShowSettings(Port);
    // exec() blocks until the dialog closes. Cancel skips the call below, so the port keeps its
    // settings.
    if (dialog.exec() == QDialog::Accepted)
        dialog.ApplySettings(Port);
}

void TComPort::ShowSetupDialog() {
    EditComPort(*this);
}

} // namespace cport
