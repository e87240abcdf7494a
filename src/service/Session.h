#pragma once

#include <QString>

#include <filesystem>

namespace tw {

class TNMFTP;

// Connect: takes the account the user typed and, unless a session is open,
// the host, port, mode and time-out from section Service of the settings file
// under root, then logs in (OnConnect before it returns). An open session is
// left alone: no exchange, its mode and time-out as they were; the account
// serves at the next connection. Throws what TNMFTP::Connect throws, and an
// error naming the setting when Port is not 1 to 65535.
void ConnectSession(const std::filesystem::path& root, TNMFTP& ftp, const QString& userId, const QString& password);

} // namespace tw
