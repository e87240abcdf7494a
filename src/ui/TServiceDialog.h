#pragma once

#include <QDialog>

#include <filesystem>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;

namespace tw {

// The Service dialog: Host, Port, Passive, TLS and TimeOut of section Service
// in the settings file. It shows what the file holds; OK writes the values
// through WriteServiceConnection, and a value that call refuses is shown in
// the standard error box with the dialog left open as the user typed it.
// The next Connect uses the values; an open session keeps its own.
class TServiceDialog : public QDialog {
    Q_OBJECT
public:
    explicit TServiceDialog(std::filesystem::path root, QWidget* parent = nullptr);

    QLineEdit* HostEdit = nullptr;
    QLineEdit* PortEdit = nullptr;
    QCheckBox* PassiveBox = nullptr;
    QComboBox* TlsBox = nullptr;
    QLineEdit* TimeOutEdit = nullptr;
    QDialogButtonBox* Buttons = nullptr;

public slots:
    void accept() override;

private:
    std::filesystem::path m_root;
};

} // namespace tw
