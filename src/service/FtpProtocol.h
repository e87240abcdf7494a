#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

namespace tw {

// One reply of an FTP server: its three-digit code and its text. The text is
// the reply line as received (code included, line ending stripped); a reply of
// several lines gives all of them joined by "\n". A line that is no reply at
// all gets code 0, so that every caller treats it as a refusal.
struct FtpReply {
    int code = 0;
    QString text;

    int Kind() const { return code / 100; } // 1 preliminary, 2 done, 3 more needed, 4 and 5 refused
};

// Cuts the bytes of a control connection into replies (RFC 959, 4.2): a line
// "ddd text", or a first line "ddd-text" running to a line that starts with the
// same code and a blank. Lines may end in CR LF or in a bare LF, and bytes may
// arrive in any pieces.
class FtpReplyReader {
public:
    void Append(const QByteArray& bytes);
    // The next complete reply, if one has arrived.
    std::optional<FtpReply> Next();
    // Bytes held that do not yet form a whole reply.
    qsizetype Pending() const;
    void Clear();

private:
    QByteArray m_buffer;
    QByteArray m_openCode; // the code of a reply of several lines still open
    QStringList m_lines;
};

// Takes whole lines off the front of buffer (LF or CR LF endings stripped) and
// leaves an unfinished last line in it.
QStringList TakeLines(QByteArray& buffer);

// Whether text may travel as the argument of a command: CR and LF would end the
// command early and let the rest pass as a command of its own; NUL is refused
// by servers.
bool IsSafeArgument(const QString& text);
// text with CR, LF and NUL written as \r, \n and \0, for messages.
QString ShowControlCharacters(const QString& text);

// The argument of PORT for an IPv4 address and port: "h1,h2,h3,h4,p1,p2".
QByteArray PortArgument(const QHostAddress& address, quint16 port);
// The argument of EPRT (RFC 2428) for any address: "|1|a.b.c.d|port|" or "|2|addr|port|".
QByteArray EprtArgument(const QHostAddress& address, quint16 port);

struct PassiveTarget {
    QHostAddress address;
    quint16 port = 0;
};
// The address of a 227 reply ("227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)").
std::optional<PassiveTarget> ParsePasvReply(const QString& text);
// The port of a 229 reply ("229 Entering Extended Passive Mode (|||port|)").
std::optional<quint16> ParseEpsvReply(const QString& text);

} // namespace tw
