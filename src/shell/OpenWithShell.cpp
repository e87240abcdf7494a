#include "OpenWithShell.h"

#include "SessionBus.h"

#include "common/Paths.h"

#include <QDesktopServices>
#include <QRegularExpression>

namespace tw {

namespace {

bool OpenOnDesktop(const QUrl& url) { return QDesktopServices::openUrl(url); }

ShellOpener& CurrentOpener()
{
    static ShellOpener opener = OpenOnDesktop;
    return opener;
}

bool IsWebAddress(const QString& target)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return scheme.match(target).hasMatch();
}

} // namespace

QUrl ShellUrl(const std::filesystem::path& root, const std::string& target)
{
    const QString text = QString::fromStdString(target);
    if (text.isEmpty())
        return QUrl();
    if (IsWebAddress(text))
        return QUrl(text, QUrl::StrictMode);
    const std::filesystem::path file = std::filesystem::absolute(ResolvePath(root, target));
    return QUrl::fromLocalFile(QString::fromStdString(file.lexically_normal().string()));
}

bool OpenWithShell(const std::filesystem::path& root, const std::string& target)
{
    const QUrl url = ShellUrl(root, target);
    if (!url.isValid() || url.isEmpty())
        return false;
    // The program the desktop starts gets the user's environment, not the
    // address this process keeps its own D-Bus clients quiet with.
    const ForChildProcess environment;
    return CurrentOpener()(url);
}

ShellOpener SetShellOpener(ShellOpener opener)
{
    ShellOpener previous = std::move(CurrentOpener());
    CurrentOpener() = opener ? std::move(opener) : ShellOpener(OpenOnDesktop);
    return previous;
}

} // namespace tw
