#pragma once

#include "common/Error.h"
#include "common/Paths.h"
#include "service/FtpAbandoned.h"

#include <QMessageBox>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <exception>
#include <filesystem>
#include <functional>
#include <string>

class QWidget;

namespace tw {

// What a message box shows. Every box of the program goes through
// ShowMessageBox, so a test can put its own function in place and read the text.
struct MessageBoxContent {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The buttons, left to right; empty for one OK button. The function puts
    // the index of the one pressed into *answer (when answer is set); a box
    // closed without a choice leaves it as it was.
    QStringList buttons;
    // The button Enter takes; -1 (and any index out of range) is the last,
    // the safe one. Escape always takes the last.
    int defaultButton = -1;
    int* answer = nullptr;
    // Shown in the icon's place when set (pictures the question is about).
    QPixmap pixmap;
};

using MessageBoxFunction = std::function<void(QWidget* parent, const MessageBoxContent&)>;

// Puts function in place of the modal box and returns the one it replaces; an
// empty function restores the modal box.
MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function);

// Shows a modal box with one OK button and waits until the user closes it.
void ShowMessageBox(QWidget* parent, const MessageBoxContent& content);

// Asks content's question with its buttons; the index of the one pressed, or
// escapeIndex when the box is closed without a choice (or the function in
// place gives no answer).
int AskMessageBox(QWidget* parent, MessageBoxContent content, int escapeIndex);

// The standard error box: caption "Tilewright", error icon, OK, and the
// message with the full-stop rule of ErrorBoxText. Parented to the active window.
// detail, when given, goes on the lines below the message as it stands.
void ShowErrorBox(const std::string& message, const std::string& detail = {});

// Runs one command (a window handler) and shows any error that leaves it in the
// standard error box; the window then carries on. This is the one place where
// handler errors land, so no exception ever crosses the event loop.
template <class Command>
void RunCommand(Command&& command) noexcept
{
    try {
        command();
    } catch (const FtpAbandoned&) {
        // The window closed during a transfer: nobody is left to tell.
    } catch (const Error& error) {
        ShowErrorBox(error.what(), error.Detail());
    } catch (const std::exception& error) {
        ShowErrorBox(error.what());
    }
}

// RunCommand for a command that works in the working folder root: where it
// fails on a path in one of the working folder's folders and that folder does
// not exist, the error box says so on a line of its own.
template <class Command>
void RunCommand(const std::filesystem::path& root, Command&& command) noexcept
{
    RunCommand([&] {
        try {
            command();
        } catch (Error& error) {
            AddMissingFolderLine(root, error);
            throw;
        }
    });
}

} // namespace tw
