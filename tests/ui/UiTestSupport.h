#pragma once

// What the window tests share: a working folder, a credential store of their
// own, and recorders in place of the message box and the desktop shell.
#include "support/FakeCredentialStore.h"
#include "support/TempDir.h"

#include "patcher/ClientFiles.h"
#include "shell/OpenWithShell.h"
#include "ui/MessageBox.h"
#include "ui/TForm1.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

// gtest prints a QString as its text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace twtest {

// Takes the place of the modal message box while it lives.
class MessageRecorder {
public:
    MessageRecorder()
    {
        m_previous = tw::SetMessageBoxFunction([this](QWidget*, const tw::MessageBoxContent& content) {
            boxes.push_back(content);
        });
    }
    ~MessageRecorder() { tw::SetMessageBoxFunction(m_previous); }

    std::vector<QString> Texts() const
    {
        std::vector<QString> texts;
        for (const auto& box : boxes)
            texts.push_back(box.text);
        return texts;
    }

    std::vector<tw::MessageBoxContent> boxes;

private:
    tw::MessageBoxFunction m_previous;
};

// Takes the place of the desktop shell while it lives; answers with `answer`.
class ShellRecorder {
public:
    ShellRecorder()
    {
        m_previous = tw::SetShellOpener([this](const QUrl& url) {
            opened.push_back(url);
            if (during)
                during();
            return answer;
        });
    }
    ~ShellRecorder() { tw::SetShellOpener(m_previous); }

    std::vector<QUrl> opened;
    bool answer = true;
    std::function<void()> during; // runs while the shell is asked

private:
    tw::ShellOpener m_previous;
};

class MainWindowTest : public ::testing::Test {
protected:
    tw::TForm1& Form()
    {
        if (!m_form)
            m_form = std::make_unique<tw::TForm1>(dir.Path(), store);
        return *m_form;
    }

    // What the About window's OK does: show the main window and activate it.
    tw::TForm1& Activated()
    {
        tw::TForm1& form = Form();
        form.ActivateFromAbout();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
        return form;
    }

    template <class Widget>
    Widget* Find(const char* name)
    {
        auto* widget = Form().findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    void ClickTab(int index)
    {
        QTabBar* bar = Form().TabbedNotebook1->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }

    // The memo's lines; for Memo1, without the start-up line on a mulfiles
    // with no client files, which most tests' empty working folders have
    // (StartUpNamesTheMissingClientFiles checks that line).
    QStringList MemoLines(const char* name = "Memo1")
    {
        const QString text = Find<QPlainTextEdit>(name)->toPlainText();
        QStringList lines = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
        if (const auto note = tw::MissingClientFilesNote(dir.Path()); note && std::string_view(name) == "Memo1")
            lines.removeOne(QString::fromStdString(*note));
        return lines;
    }

    TempDir dir;
    std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
    MessageRecorder messages;
    ShellRecorder shell;

private:
    std::unique_ptr<tw::TForm1> m_form;
};

} // namespace twtest
