#include "SessionBus.h"

#include <QByteArray>
#include <QtGlobal>

#include <filesystem>
#include <system_error>

namespace tw {

namespace {

// libdbus and GDBus both refuse an address whose transport they do not know,
// without looking further; "disabled" names none.
constexpr char kNoBusAddress[] = "disabled:";
constexpr char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";

bool OurNoBusAddress() { return qgetenv(kAddressVariable) == kNoBusAddress; }

} // namespace

bool SessionBusRunning()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
    if (!qEnvironmentVariableIsEmpty(kAddressVariable))
        return !OurNoBusAddress();
    // The bus of a systemd user session, which the libraries find on their own.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return false;
    std::error_code ec;
    return std::filesystem::is_socket(std::filesystem::path(runtime.toStdString()) / "bus", ec);
#else
    return true;
#endif
}

void KeepDBusFromStartingABus()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
    if (!SessionBusRunning())
        qputenv(kAddressVariable, kNoBusAddress);
#endif
}

ForChildProcess::ForChildProcess()
{
    if (OurNoBusAddress()) {
        qunsetenv(kAddressVariable);
        m_removed = true;
    }
}

ForChildProcess::~ForChildProcess()
{
    if (m_removed)
        qputenv(kAddressVariable, kNoBusAddress);
}

} // namespace tw
