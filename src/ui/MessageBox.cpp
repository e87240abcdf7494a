#include "MessageBox.h"

#include "shell/Startup.h"

#include <QApplication>
#include <QWidget>

namespace tw {

namespace {

void ModalBox(QWidget* parent, const MessageBoxContent& content)
{
    QMessageBox box(content.icon, content.caption, content.text, QMessageBox::Ok, parent);
    box.exec();
}

MessageBoxFunction& CurrentFunction()
{
    static MessageBoxFunction function = ModalBox;
    return function;
}

} // namespace

MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function)
{
    MessageBoxFunction previous = std::move(CurrentFunction());
    CurrentFunction() = function ? std::move(function) : MessageBoxFunction(ModalBox);
    return previous;
}

void ShowMessageBox(QWidget* parent, const MessageBoxContent& content)
{
    // Copied first: the function may replace itself while it runs.
    const MessageBoxFunction function = CurrentFunction();
    function(parent, content);
}

void ShowErrorBox(const std::string& message, const std::string& detail)
{
    std::string text = ErrorBoxText(message);
    if (!detail.empty())
        text += "\n" + detail;
    ShowMessageBox(QApplication::activeWindow(),
                   {QString::fromUtf8(kApplicationTitle), QString::fromStdString(text), QMessageBox::Critical});
}

} // namespace tw
