#include "TServiceDialog.h"

#include "MessageBox.h"

#include "common/Error.h"
#include "common/Paths.h"
#include "common/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tw {

namespace {

QLineEdit* MakeEdit(QWidget* parent, const char* name, const std::string& text, const QString& tip)
{
    auto* edit = new QLineEdit(QString::fromStdString(text), parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setToolTip(tip);
    return edit;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The label of the field that edits key of section Service.
std::string FieldLabel(const std::string& key) { return key == "TimeOut" ? "TimeOut (s)" : key; }

} // namespace

TServiceDialog::TServiceDialog(std::filesystem::path root, QWidget* parent) : QDialog(parent), m_root(std::move(root))
{
    setObjectName(QStringLiteral("ServiceDialog"));
    setWindowTitle(QStringLiteral("Service"));
    const ServiceConnection values = Settings::Read(m_root).connection;

    HostEdit = MakeEdit(this, "HostEdit", values.host, QStringLiteral("The encoding service's host name or address"));
    PortEdit = MakeEdit(this, "PortEdit", values.port, QStringLiteral("1 to 65535; FTP's own is 21"));
    PortEdit->setMaximumWidth(80);
    PassiveBox = new QCheckBox(QStringLiteral("Passive mode"), this);
    PassiveBox->setObjectName(QStringLiteral("PassiveBox"));
    PassiveBox->setChecked(values.passive);
    PassiveBox->setToolTip(QStringLiteral("The service opens the data connections (needed behind most routers)"));
    TlsBox = new QComboBox(this);
    TlsBox->setObjectName(QStringLiteral("TlsBox"));
    TlsBox->addItems({QStringLiteral("auto"), QStringLiteral("required"), QStringLiteral("off")});
    TlsBox->setToolTip(QStringLiteral("auto: encrypted when the service offers it; required: never without; off: plain FTP"));
    const QString tls = QString::fromStdString(values.tls);
    int index = TlsBox->findText(tls, Qt::MatchFixedString);
    // A value the file holds that is none of the three stays visible, so OK
    // says what is wrong with it rather than replacing it unseen.
    if (index < 0) {
        TlsBox->addItem(tls);
        index = TlsBox->count() - 1;
    }
    TlsBox->setCurrentIndex(index);
    TimeOutEdit = MakeEdit(this, "TimeOutEdit", values.timeOut,
                           QStringLiteral("Seconds without an answer before the session gives up; 0 waits forever"));
    TimeOutEdit->setMaximumWidth(80);

    auto* form = new QFormLayout;
    form->addRow(Q(FieldLabel("Host")), HostEdit);
    form->addRow(Q(FieldLabel("Port")), PortEdit);
    form->addRow(QString(), PassiveBox);
    form->addRow(Q(FieldLabel("TLS")), TlsBox);
    form->addRow(Q(FieldLabel("TimeOut")), TimeOutEdit);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName(QStringLiteral("Buttons"));
    connect(Buttons, &QDialogButtonBox::accepted, this, &TServiceDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &TServiceDialog::reject);
    auto* note = new QLabel(QStringLiteral("Kept in section Service of %1; the next Connect uses them.")
                                .arg(QString::fromStdString(ShownPath(kSettingsFile))),
                            this);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(Buttons);
    setMinimumWidth(320);
}

void TServiceDialog::accept()
{
    ServiceConnection values;
    values.host = HostEdit->text().toStdString();
    values.port = PortEdit->text().toStdString();
    values.passive = PassiveBox->isChecked();
    values.tls = TlsBox->currentText().toStdString();
    values.timeOut = TimeOutEdit->text().toStdString();
    bool written = false;
    RunCommand([&] {
        // A refused value is named by its field, as the user sees it here.
        if (const auto refused = SettingsWriter::RefusedConnectionValue(values)) {
            const std::pair<const char*, QLineEdit*> fields[] = {
                {"Host", HostEdit}, {"Port", PortEdit}, {"TimeOut", TimeOutEdit}};
            for (const auto& [key, edit] : fields) {
                if (refused->key == key)
                    edit->setFocus();
            }
            throw Error("The field " + FieldLabel(refused->key) + " must be " + refused->rule);
        }
        SettingsWriter(m_root).WriteServiceConnection(values);
        written = true;
    });
    if (written)
        QDialog::accept();
}

} // namespace tw
