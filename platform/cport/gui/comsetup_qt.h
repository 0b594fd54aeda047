// The port setup dialog: the port and its line parameters picked from six drop-down lists.
#pragma once

#include <span>
#include <string_view>

#include <QComboBox>
#include <QDialog>

#include "platform/cport/comport.h"
#include "platform/cport/comsetup.h"

class QPushButton;

namespace cport {

// A drop-down list that cannot be typed into, holding the texts of one setting.
class TComComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TComComboBox(QWidget* Parent);

    // Replaces the items by Texts (ANSI code page), in the given order.
    void SetItems(std::span<const std::string_view> Texts);
    // Selects the item equal to Text ignoring case; no selection when there is none.
    void SelectText(const AnsiString& Text);
    // The selected item's text, empty when nothing is selected.
    AnsiString SelectedText() const;
};

class TComSetupFrm : public QDialog {
    Q_OBJECT

public:
    // Builds the dialog and fills the lists. Raises EComPort (RegistryError with the
    // registry's error number) when the list of present ports cannot be read.
    explicit TComSetupFrm(QWidget* Parent = nullptr);

    // Selects in each list the item matching Port's current settings.
    void ShowSettings(const TComPort& Port);
    // Applies the selected items to Port as one grouped reconfiguration. The group is ended
    // also when a setting raises; the error is then passed on.
    void ApplySettings(TComPort& Port) const;

    TComComboBox* PortList() const { return port_; }
    TComComboBox* BaudRateList() const { return baudRate_; }
    TComComboBox* DataBitsList() const { return dataBits_; }
    TComComboBox* StopBitsList() const { return stopBits_; }
    TComComboBox* ParityList() const { return parity_; }
    TComComboBox* FlowControlList() const { return flowControl_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    TComComboBox* port_;
    TComComboBox* baudRate_;
    TComComboBox* dataBits_;
    TComComboBox* stopBits_;
    TComComboBox* parity_;
    TComComboBox* flowControl_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

} // namespace cport
