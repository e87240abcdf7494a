#include "Session.h"

#include "TNMFTP.h"

#include "common/Error.h"
#include "common/Paths.h"
#include "common/ServiceSettings.h"

#include <algorithm>

namespace tw {

void ConnectSession(const std::filesystem::path& root, TNMFTP& ftp, const QString& userId, const QString& password)
{
    ftp.UserID = userId;
    ftp.Password = password;
    // Mode and time-out belong to the open session; the next Connect reads them afresh.
    if (ftp.Connected())
        return;

    const ServiceSettings settings = ServiceSettings::Load(root);
    if (settings.port < 1 || settings.port > 65535)
        throw Error("The setting Port in section Service of " + ShownPath(kSettingsFile)
                    + " must be a number from 1 to 65535");
    ftp.Host = QString::fromStdString(settings.host);
    ftp.Port = static_cast<quint16>(settings.port);
    ftp.Passive = settings.passive;
    ftp.TimeOut = std::max(0, settings.timeOutSeconds);
    ftp.Connect();
}

} // namespace tw
