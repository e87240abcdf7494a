#pragma once

// A main window in a temporary working folder whose settings point at the
// encoding service (started on demand, its log kept), with message
// boxes caught instead of shown.

#include "service/FtpTestServers.h"
#include "support/Bitmaps.h"
#include "support/TempDir.h"

#include "common/Colour.h"
#include "service/TNMFTP.h"
#include "shell/CredentialStore.h"
#include "ui/MessageBox.h"
#include "ui/TCGauge.h"
#include "ui/TForm1.h"
#include "ui/TImage.h"
#include "ui/TShape.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace twtest {

// Keeps what it is given and says so; remembers every write.
class RecordingStore final : public tw::CredentialStore {
public:
    Answer Read(const std::string&, std::chrono::milliseconds) override
    {
        if (writes.empty())
            return {Status::Missing, {}};
        return {Status::Found, writes.back()};
    }
    bool Write(const std::string&, const std::string& value, std::chrono::milliseconds) override
    {
        writes.push_back(value);
        return true;
    }
    std::vector<std::string> writes;
};

class ServiceWindow : public ::testing::Test {
protected:
    ServiceWindow()
    {
        m_previousBox = tw::SetMessageBoxFunction(
            [this](QWidget*, const tw::MessageBoxContent& content) { boxes.push_back(content); });
    }
    ~ServiceWindow() override
    {
        window.reset();
        tw::SetMessageBoxFunction(m_previousBox);
    }

    // Starts the encoding service with the accounts alice:secret and
    // bob:hunter2 and points the settings file at it.
    void StartService(bool passive, const QStringList& more = {})
    {
        server = std::make_unique<FtpServerProcess>(
            service.Path(), QStringList{"--user", "alice:secret", "--user", "bob:hunter2", "--verbose"} + more);
        WriteSettings("127.0.0.1", server->Port(), passive);
    }

    void WriteSettings(const std::string& host, quint16 port, bool passive)
    {
        dir.Write("tilewright.ini", "[Service]\nHost=" + host + "\nPort=" + std::to_string(port)
                                        + "\nPassive=" + (passive ? "1" : "0") + "\nTimeOut=20\n");
    }

    static void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    void ConnectAs(const QString& user, const QString& password)
    {
        window->Edit1->setText(user);
        window->Edit2->setText(password);
        Click(window->Button5);
    }

    // "enabled" or "disabled" when Encode, Download and Search agree.
    std::string SessionCommands() const
    {
        const int on = window->Button1->isEnabled() + window->Button6->isEnabled() + window->Button7->isEnabled();
        return on == 3 ? "enabled" : on == 0 ? "disabled" : "mixed";
    }

    // Fills the image list as Search would and selects some of its items,
    // without the list's click handler.
    void ShowImages(const QStringList& names, const QStringList& selected)
    {
        const QSignalBlocker quiet(window->ListBox1);
        window->ListBox1->clear();
        window->ListBox1->addItems(names);
        Select(window->ListBox1, selected);
    }

    static void Select(QListWidget* list, const QStringList& texts)
    {
        const QSignalBlocker quiet(list);
        for (int i = 0; i < list->count(); ++i)
            if (texts.contains(list->item(i)->text()))
                list->item(i)->setSelected(true);
    }

    static QStringList ListTexts(const QListWidget* list)
    {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text();
        return texts;
    }

    // True once the service has logged at least count STOR commands.
    bool WaitForStored(int count)
    {
        return QTest::qWaitFor([&] { return server->Commands("STOR").size() >= count; }, 5000);
    }

    // A closing window makes the application leave its event loops; exec()
    // clears that mark for the tests that follow.
    static void ClearApplicationQuit()
    {
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    TempDir service;                         // the service's accounts: service/alice, service/bob
    std::unique_ptr<FtpServerProcess> server;
    TempDir dir;                             // the working folder
    std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
    std::unique_ptr<tw::TForm1> window = std::make_unique<tw::TForm1>(dir.Path(), store);
    std::vector<tw::MessageBoxContent> boxes;

private:
    tw::MessageBoxFunction m_previousBox;
};

} // namespace twtest
