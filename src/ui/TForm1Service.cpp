// Commands of the main window that use the encoding service: the session,
// encode jobs, finished files and the public library account.
#include "TForm1.h"

#include "ListBoxes.h"

#include "MessageBox.h"
#include "TCGauge.h"
#include "TImage.h"
#include "TServiceDialog.h"
#include "TShape.h"

#include "common/Colour.h"
#include "common/Settings.h"
#include "service/DownloadCommand.h"
#include "service/EncodeCommand.h"
#include "service/FinishedFiles.h"
#include "service/Session.h"
#include "service/TNMFTP.h"
#include "shell/PasswordKeeper.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>

#include <exception>

namespace tw {

namespace {

constexpr ColourValue kLampOff = MakeColour(255, 0, 0);
constexpr ColourValue kLampOn = MakeColour(0, 128, 0);

// The three commands that use the session, Encode, Download and Search, in
// the order they are switched.
void EnableSessionCommands(TForm1& form, bool enabled)
{
    form.Button1->setEnabled(enabled);
    form.Button6->setEnabled(enabled);
    form.Button7->setEnabled(enabled);
}

// Keeps the three session commands disabled while one of them runs, since
// their transfers keep the window live. At the normal end all three come back
// whatever became of the session. When an error ends the command they come
// back at once if the session is still open, and stay disabled with the lamp
// red if it is not, until the next log-in enables them.
class SessionCommandBracket {
public:
    explicit SessionCommandBracket(TForm1& form) : m_form(form), m_exceptions(std::uncaught_exceptions())
    {
        EnableSessionCommands(m_form, false);
    }
    ~SessionCommandBracket()
    {
        const bool failed = std::uncaught_exceptions() > m_exceptions;
        if (!failed || m_form.NMFTP1->Connected())
            EnableSessionCommands(m_form, true);
    }
    SessionCommandBracket(const SessionCommandBracket&) = delete;
    SessionCommandBracket& operator=(const SessionCommandBracket&) = delete;

private:
    TForm1& m_form;
    int m_exceptions;
};

// A list box as a command sees it; Base adds what the command needs besides.
template <class Base>
class ListBoxSelection : public Base {
public:
    explicit ListBoxSelection(QListWidget& list) : m_list(list) {}

    int ItemCount() const override { return m_list.count(); }
    bool Selected(int index) const override { return m_list.item(index)->isSelected(); }
    std::string ItemText(int index) const override { return m_list.item(index)->text().toStdString(); }

protected:
    QListWidget& m_list;
};

// The image list, the swatch and the kind buttons, read when Encode asks.
class WindowEncodeSource final : public ListBoxSelection<EncodeSource> {
public:
    explicit WindowEncodeSource(const TForm1& form) : ListBoxSelection(*form.ListBox1), m_form(form) {}

    ColourValue TransparentColour() const override { return m_form.Shape1->BrushColour(); }
    PictureKind Kind() const override { return m_form.CheckedKind(); }

private:
    const TForm1& m_form;
};

// ListBox2 as the Download tab's commands see it.
class WindowFinishedFileList final : public ListBoxSelection<FinishedFileList> {
public:
    using ListBoxSelection::ListBoxSelection;
    void Clear() override { m_list.clear(); }
};

} // namespace

// --- The session

void TForm1::Button5Click()
{
    auto ask = [this](const CertificateCheck& check) {
        MessageBoxContent content{check.changed ? QStringLiteral("Changed certificate")
                                                : QStringLiteral("Untrusted certificate"),
                                  CertificateQuestionText(check), QMessageBox::Warning};
        content.buttons = {QStringLiteral("Trust this certificate"), QStringLiteral("Cancel")};
        content.defaultButton = 1; // Enter keeps the session closed
        return AskMessageBox(this, content, 1) == 0;
    };
    // The notice of a plain session comes before the account is sent.
    ConnectSession(Settings::Read(m_root), SettingsWriter(m_root), *NMFTP1, Edit1->text(), Edit2->text(), ask, {},
                   [this](const QString& notice) { AppendStatus(notice); });
    // Only a password the service took is kept.
    if (NMFTP1->Connected())
        m_password->Save(NMFTP1->Password.toStdString());
}

void TForm1::NMFTP1Connect()
{
    EnableSessionCommands(*this, true);
    Shape2->SetBrushColour(kLampOn);
    Shape2->setToolTip(NMFTP1->Encrypted() ? QStringLiteral("Connected; the session is encrypted (TLS)")
                                           : QStringLiteral("Connected; the session is not encrypted"));
}

void TForm1::NMFTP1Disconnect()
{
    EnableSessionCommands(*this, false);
    Shape2->SetBrushColour(kLampOff);
    Shape2->setToolTip(QStringLiteral("Not connected"));
    // No command is running to show an error: the status memo tells why the lamp went red.
    if (const std::string& ended = NMFTP1->EndedByServer(); !ended.empty())
        AppendStatus(QString::fromStdString(ended));
}

// --- Encode

void TForm1::Button1Click()
{
    SessionCommandBracket bracket(*this);
    Image1->SetStretch(false);
    Image1->SetAutoSize(true);
    RunEncode(m_root, *NMFTP1, WindowEncodeSource(*this), *CGauge1);
}

// --- Finished files

void TForm1::NMFTP1ListItem(const QString& listing)
{
    if (IsFinishedFileListing(listing.toStdString()))
        ListBox2->addItem(listing);
}

void TForm1::Button7Click()
{
    SessionCommandBracket bracket(*this);
    WindowFinishedFileList list(*ListBox2);
    SearchFinishedFiles(*NMFTP1, list);
}

void TForm1::Button6Click()
{
    SessionCommandBracket bracket(*this);
    WindowFinishedFileList list(*ListBox2);
    for (const std::string& line : RunDownload(m_root, *NMFTP1, list, *CGauge1))
        AppendStatus(QString::fromStdString(line));
}

void TForm1::Button10Click() { SetAllSelected(ListBox2, true); }
void TForm1::Button9Click() { SetAllSelected(ListBox2, false); }

// --- The public library account

void TForm1::Button32Click()
{
    const ServiceSettings settings = Settings::Read(m_root).service;
    // Each edit writes its change on its own: the user ID into the settings
    // file, the password into the credential store.
    Edit1->setText(QString::fromStdString(settings.libraryUser));
    Edit2->setText(QString::fromStdString(settings.libraryPassword));
    ShowMessageBox(this, {QStringLiteral("Warning"),
                          QStringLiteral("All images you upload will be add in the public corvane library !!!"),
                          QMessageBox::NoIcon});
}

void TForm1::ServiceButtonClick()
{
    // Window-modal and without a loop of its own: OK writes and closes it.
    auto* dialog = new TServiceDialog(m_root, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace tw
