#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace tw {

// Bytes moved per read or write; the socket buffers are held to a few of these,
// so a transfer needs the same memory whatever the file's size.
inline constexpr qint64 kFtpChunk = 64 * 1024;
inline constexpr qint64 kFtpBufferedChunks = 4;
// A reply or listing line longer than this is no FTP any more.
inline constexpr qsizetype kLongestFtpLine = 1024 * 1024;

// One reply of an FTP server: its three-digit code and its text. The text is
// the reply line as received (code included, line ending stripped); a reply of
// several lines gives all of them joined by "\n". A line that is no reply at
// all gets code 0, so that every caller treats it as a refusal.
struct FtpReply {
    int code = 0;
    QString text;

    int Kind() const { return code / 100; } // 1 preliminary, 2 done, 3 more needed, 4 and 5 refused
};

// Cuts bytes into lines as they arrive, in any pieces: LF or CR LF endings
// are stripped, and an unfinished last line waits for more.
class FtpLineReader {
public:
    void Append(const QByteArray& bytes);
    // The bytes of the next whole line, if one has arrived.
    std::optional<QByteArray> Next();
    bool HasLine() const { return m_buffer.indexOf('\n', m_start) >= 0; }
    // Bytes held that do not yet form a whole line (all held bytes when no
    // whole line is left).
    qsizetype Unfinished() const;
    // Everything held, for a last line that came without its ending.
    QByteArray TakeRest();
    void Clear();

private:
    QByteArray m_buffer;
    qsizetype m_start = 0; // bytes of m_buffer already taken
};

// Cuts the bytes of a control connection into replies (RFC 959, 4.2): a line
// "ddd text", or a first line "ddd-text" running to a line that starts with the
// same code and a blank. Lines may end in CR LF or in a bare LF, and bytes may
// arrive in any pieces. Whole replies are cut off as bytes are appended, so
// what the reply size limit looks at (Pending) is the one reply still coming.
class FtpReplyReader {
public:
    void Append(const QByteArray& bytes);
    // The next complete reply, if one has arrived.
    std::optional<FtpReply> Next();
    // Bytes held of the reply that is not complete yet.
    qsizetype Pending() const;
    // Bytes of the complete replies waiting to be taken by Next.
    qsizetype Held() const { return m_heldBytes; }
    void Clear();

private:
    FtpLineReader m_input;
    QByteArray m_openCode; // the code of a reply of several lines still open
    QStringList m_lines;
    qsizetype m_openBytes = 0; // bytes of m_lines
    std::deque<std::pair<FtpReply, qsizetype>> m_ready; // each with its size in bytes
    qsizetype m_heldBytes = 0;
};

// Whether text may travel as the argument of a command: CR and LF would end the
// command early and let the rest pass as a command of its own; NUL is refused
// by servers.
bool IsSafeArgument(const QString& text);
// Throws "Invalid file name ..." when name is no safe argument.
void CheckFileName(const QString& name);
// text as messages show what came from a server: on one line, with control
// and bidirectional characters written out (common/ShownText.h).
QString ShowControlCharacters(const QString& text);
// text in UTF-8, for a message.
std::string Utf8Text(const QString& text);
// Text from the server for a message: Utf8Text on one line, nothing hidden,
// and at most kMostShownServerText bytes of it, with a note of how many more
// there were ("... [1044 more bytes not shown]"): a reply may be up to 1 MiB,
// which no box or terminal line should have to take.
std::string ShownServerText(const QString& text);
inline constexpr std::size_t kMostShownServerText = 4096;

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
