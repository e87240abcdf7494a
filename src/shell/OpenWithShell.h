#pragma once

#include <QUrl>

#include <filesystem>
#include <functional>
#include <string>

namespace tw {

// What the desktop is asked to open for target: a web address (a scheme
// followed by "://") as that URL, anything else as a document path built
// relative to root (".\patch\art.txt"), resolved without regard to case.
QUrl ShellUrl(const std::filesystem::path& root, const std::string& target);

// Hands target to the desktop to open with the user's preferred application,
// without waiting for it. False when the desktop reports that it cannot.
bool OpenWithShell(const std::filesystem::path& root, const std::string& target);

// The call that reaches the desktop; QDesktopServices::openUrl unless replaced.
// Tests install their own and get the previous one back to restore it; an
// empty opener restores the desktop.
using ShellOpener = std::function<bool(const QUrl&)>;
ShellOpener SetShellOpener(ShellOpener opener);

} // namespace tw
