// The setup dialog on Qt Widgets.
#include "platform/cport/gui/comsetup_qt.h"

#include <string>
#include <vector>

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/cport/comsetup.h"
#include "platform/cport/comstr.h"
#include "platform/os/locale/catalog.h"
#include "platform/vcl/gui/qtnative.h"

namespace cport {

namespace {

// The lookup key is the English text itself, given in the "cport" domain; the ANSI result becomes
// a QString here, so the rest of the dialog handles Qt text only.
QString Tr(std::string_view Text) {
    return vcl::FromAnsi(os::Translate("cport", Text));
}

} // namespace

TComComboBox::TComComboBox(QWidget* Parent) : QComboBox(Parent) {
    setEditable(false);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
}

void TComComboBox::SetItems(std::span<const std::string_view> Texts) {
    clear();
    for (std::string_view text : Texts)
        addItem(vcl::FromAnsi(AnsiString(text)));
}

// The items are turned back into ANSI strings so that FindNoCase compares them in the same form as
// Text. Its result goes straight to setCurrentIndex, where -1 clears the selection.
void TComComboBox::SelectText(const AnsiString& Text) {
    std::vector<std::string> items;
    items.reserve(static_cast<std::size_t>(count()));
    for (int i = 0; i < count(); ++i)
        items.push_back(vcl::ToAnsi(itemText(i)));
    setCurrentIndex(FindNoCase(std::span<const std::string>(items), Text));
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
        // A fresh QGridLayout already reports one row, so "Port" lands in row 1, "Baud rate" in
        // row 2 and "Flow control" in row 6, while row 0 stays empty.
        const int row = grid->rowCount();
        auto* list = new TComComboBox(group);
        auto* label = new QLabel(Tr(Caption), group);
        // A catalogue may hold any text: show it as it stands, never as markup.
        label->setTextFormat(Qt::PlainText);
        // The label names the list for a screen reader too (a labelled-by relation).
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

    // The port names are std::string, not the string_view that SetItems takes, so they are added
    // one by one; the list is new and needs no clear().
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
    // Both slots only end exec() with a result code. The port is changed later, by EditComPort,
    // and only for Accepted.
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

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

void TComSetupFrm::ShowSettings(const TComPort& Port) {
    const TComSetupValues values = SetupValuesOf(Port);
    port_->SelectText(values.Port);
    baudRate_->SelectText(values.BaudRate);
    dataBits_->SelectText(values.DataBits);
    stopBits_->SelectText(values.StopBits);
    parity_->SelectText(values.Parity);
    flowControl_->SelectText(values.FlowControl);
}

void TComSetupFrm::ApplySettings(TComPort& Port) const {
    // The braces fill TComSetupValues by position, so the order here has to follow the order of
    // its members. A list without a selection passes an empty text.
    ApplySetupValues(Port, {port_->SelectedText(), baudRate_->SelectedText(),
                            dataBits_->SelectedText(), stopBits_->SelectedText(),
                            parity_->SelectedText(), flowControl_->SelectedText()});
}

// The constructor reads the port list, so a failure there is raised before the dialog is shown.
// Port is read once before exec() and written only after OK; Cancel leaves it as it was.
void EditComPort(TComPort& Port) {
    TComSetupFrm dialog;
    dialog.ShowSettings(Port);
    if (dialog.exec() == QDialog::Accepted)
        dialog.ApplySettings(Port);
}

// The Win32 file defines this member and EditComPort as well, so a program can link only one of
// the two.
void TComPort::ShowSetupDialog() {
    EditComPort(*this);
}

} // namespace cport
