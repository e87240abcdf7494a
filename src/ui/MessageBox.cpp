#include "MessageBox.h"

#include "shell/Startup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace tw {

namespace {

// The box's text as plain text: it may carry a server's reply, a
// certificate's fields or file names, none of which may render as markup or
// bring a live link into the program's own box.
void PlainText(QMessageBox& box, const QString& text)
{
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}

void ModalBox(QWidget* parent, const MessageBoxContent& content)
{
    if (content.buttons.isEmpty()) {
        QMessageBox box(content.icon, content.caption, QString(), QMessageBox::Ok, parent);
        PlainText(box, content.text);
        box.exec();
        return;
    }
    QMessageBox box(content.icon, content.caption, QString(), QMessageBox::NoButton, parent);
    PlainText(box, content.text);
    if (!content.pixmap.isNull()) {
        box.setIconPixmap(content.pixmap);
        // Beside a wide picture the text would wrap at every word.
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            label->setMinimumWidth(320);
    }
    QList<QAbstractButton*> buttons;
    for (const QString& text : content.buttons)
        buttons << box.addButton(text, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    // The last button (Cancel) is the safe one: Escape takes it, and Enter
    // unless the content names another.
    const bool named = content.defaultButton >= 0 && content.defaultButton < buttons.size();
    box.setDefaultButton(static_cast<QPushButton*>(named ? buttons[content.defaultButton] : buttons.last()));
    box.setEscapeButton(buttons.last());
    box.exec();
    const auto chosen = buttons.indexOf(box.clickedButton());
    if (chosen >= 0 && content.answer)
        *content.answer = static_cast<int>(chosen);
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

int AskMessageBox(QWidget* parent, MessageBoxContent content, int escapeIndex)
{
    int answer = escapeIndex;
    content.answer = &answer;
    ShowMessageBox(parent, content);
    if (answer < 0 || answer >= content.buttons.size())
        return escapeIndex;
    return answer;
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
