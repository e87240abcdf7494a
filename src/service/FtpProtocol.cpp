/*
 * Turns the bytes of an FTP control connection into lines and replies, and builds and reads the
 * address arguments that set up data connections. FtpLineReader keeps one buffer with a start
 * offset of the bytes already handed out. FtpReplyReader feeds it, groups lines into single or
 * multi-line replies and queues each finished reply with its byte size, so that Held and Pending
 * can be weighed against a size limit. The text helpers check command arguments and shorten server
 * text for messages, and four functions encode or decode the addresses of PORT, EPRT, PASV and
 * EPSV.
 */
#include "FtpProtocol.h"

#include "common/Error.h"
#include "common/ShownText.h"

#include <QRegularExpression>

#include <cctype>

namespace tw {

namespace {

// True when the line starts with three ASCII digits; the cast to unsigned char keeps bytes above
// 127 from reaching isdigit as negative values.
bool IsCodeLine(const QByteArray& line)
{
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0]))
        && std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
}

} // namespace

void FtpLineReader::Append(const QByteArray& bytes)
{
    // Taken lines are dropped in one go, not one by one: a piece of many short
    // lines costs the same as one long line.
    if (m_start > 0) {
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
    m_buffer.append(bytes);
}

std::optional<QByteArray> FtpLineReader::Next()
{
    // The search starts at m_start, so taken lines are never scanned again; with no LF yet, the
    // partial line stays for the next Append.
    const qsizetype end = m_buffer.indexOf('\n', m_start);
    if (end < 0)
        return std::nullopt;
    qsizetype length = end - m_start;
    // Only a CR right before the LF is stripped: "220 ok\r\n" gives "220 ok", and a CR anywhere
    // else stays in the line.
    if (length > 0 && m_buffer[end - 1] == '\r')
        --length;
    QByteArray line = m_buffer.mid(m_start, length);
    m_start = end + 1;
    // A fully taken buffer is emptied here at once, so Unfinished and HasLine see nothing left.
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    }
    return line;
}

qsizetype FtpLineReader::Unfinished() const { return m_buffer.size() - m_start; }

QByteArray FtpLineReader::TakeRest()
{
    QByteArray rest = m_buffer.mid(m_start);
    Clear();
    // A trailing CR is cut because the LF that would follow it never came.
    if (rest.endsWith('\r'))
        rest.chop(1);
    return rest;
}

void FtpLineReader::Clear()
{
    m_buffer.clear();
    m_start = 0;
}

void FtpReplyReader::Append(const QByteArray& bytes)
{
    m_input.Append(bytes);
    for (;;) {
        const qsizetype before = m_input.Unfinished();
        const auto raw = m_input.Next();
        if (!raw)
            break;
        // The line's size is the drop in Unfinished across Next: taking "220 ok\r\n" lowers it by
        // 8, the ending included.
        const qsizetype size = before - m_input.Unfinished(); // its line ending included
        const QString line = QString::fromUtf8(*raw);
        std::optional<FtpReply> reply;
        qsizetype replyBytes = size;
        // While a multi-line reply is open, every line joins it and counts towards m_openBytes.
        if (!m_openCode.isEmpty()) {
            m_lines.append(line);
            m_openBytes += size;
            // Only the code followed by a blank (or nothing) closes the reply;
            // lines in between may start with anything, digits included.
            if (raw->startsWith(m_openCode) && (raw->size() == 3 || raw->at(3) == ' ')) {
                reply = FtpReply{m_openCode.toInt(), m_lines.join('\n')};
                replyBytes = m_openBytes;
                m_openCode.clear();
                m_lines.clear();
                m_openBytes = 0;
            }
        } else if (!IsCodeLine(*raw)) {
            // A line without a leading code stands as a reply of its own with code 0.
            reply = FtpReply{0, line};
        } else if (raw->size() > 3 && raw->at(3) == '-') {
            // "230-Welcome" opens a reply of code 230 that runs until a line "230 ..." or a bare
            // "230"; nothing is queued yet.
            m_openCode = raw->left(3);
            m_lines = QStringList{line};
            m_openBytes = size;
        } else {
            reply = FtpReply{raw->left(3).toInt(), line};
        }
        if (reply) {
            // Each reply is queued with its byte count, so Held covers the replies not yet taken,
            // and Next subtracts the same count.
            m_ready.emplace_back(std::move(*reply), replyBytes);
            m_heldBytes += replyBytes;
        }
    }
}

std::optional<FtpReply> FtpReplyReader::Next()
{
    if (m_ready.empty())
        return std::nullopt;
    auto [reply, size] = std::move(m_ready.front());
    m_ready.pop_front();
    m_heldBytes -= size;
    return reply;
}

// Counts the unfinished line and the whole lines of an open multi-line reply, so a reply that
// never closes keeps raising this.
qsizetype FtpReplyReader::Pending() const { return m_input.Unfinished() + m_openBytes; }

void FtpReplyReader::Clear()
{
    m_input.Clear();
    m_openCode.clear();
    m_lines.clear();
    m_openBytes = 0;
    m_ready.clear();
    m_heldBytes = 0;
}

bool IsSafeArgument(const QString& text)
{
    return !text.contains(QChar('\r')) && !text.contains(QChar('\n')) && !text.contains(QChar(u'\0'));
}

QString ShowControlCharacters(const QString& text)
{
    return QString::fromStdString(ShownText(text.toStdString()));
}

void CheckFileName(const QString& name)
{
    if (!IsSafeArgument(name))
        throw Error("Invalid file name " + ShownServerText(name));
}

std::string Utf8Text(const QString& text) { return text.toUtf8().toStdString(); }

std::string ShownServerText(const QString& text)
{
    std::string shown = ShownText(Utf8Text(text));
    if (shown.size() <= kMostShownServerText)
        return shown;
    std::size_t cut = kMostShownServerText;
    // A cut inside a multi-byte UTF-8 sequence moves back to the sequence's lead byte
    // (continuation bytes are 10xxxxxx), so the shown part stays valid UTF-8; a 4100-byte ASCII
    // text keeps 4096 bytes and ends in " [4 more bytes not shown]".
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0u) == 0x80u)
        --cut;
    const std::size_t rest = shown.size() - cut;
    shown.resize(cut);
    return shown + " [" + std::to_string(rest) + " more bytes not shown]";
}

QByteArray PortArgument(const QHostAddress& address, quint16 port)
{
    const quint32 ip = address.toIPv4Address();
    return QByteArray::number(ip >> 24) + ',' + QByteArray::number((ip >> 16) & 0xFF) + ','
        + QByteArray::number((ip >> 8) & 0xFF) + ',' + QByteArray::number(ip & 0xFF) + ','
        + QByteArray::number(port >> 8) + ',' + QByteArray::number(port & 0xFF);
}

QByteArray EprtArgument(const QHostAddress& address, quint16 port)
{
    bool isV4 = false;
    const quint32 ip = address.toIPv4Address(&isV4);
    // An address that converts to IPv4 is written in dotted form with family 1; any other keeps
    // Qt's IPv6 text with family 2.
    const QString shown = isV4 ? QHostAddress(ip).toString() : address.toString();
    return "|" + QByteArray(isV4 ? "1" : "2") + "|" + shown.toLatin1() + "|" + QByteArray::number(port) + "|";
}

std::optional<PassiveTarget> ParsePasvReply(const QString& text)
{
    // The first six comma-separated numbers anywhere in the text are taken, so the parentheses
    // around them are not required.
    static const QRegularExpression numbers(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"));
    const auto match = numbers.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    quint32 value[6];
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        value[i] = match.captured(i + 1).toUInt(&ok);
        // Each of the six numbers must fit in one byte, or the reply is not read.
        if (!ok || value[i] > 255)
            return std::nullopt;
    }
    PassiveTarget target;
    target.address = QHostAddress((value[0] << 24) | (value[1] << 16) | (value[2] << 8) | value[3]);
    target.port = static_cast<quint16>((value[4] << 8) | value[5]);
    // A zero port is refused as nothing to connect to.
    if (target.port == 0)
        return std::nullopt;
    return target;
}

std::optional<quint16> ParseEpsvReply(const QString& text)
{
    // The delimiter is usually "|" but may be any printable character.
    static const QRegularExpression pattern(QStringLiteral("\\((.)\\1\\1(\\d+)\\1\\)"));
    // The pattern wants "(", the same character three times, digits, that character again and ")":
    // "(|||6446|)" gives 6446.
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const uint port = match.captured(2).toUInt(&ok);
    // Values above 65535 are refused rather than cut down by the cast, and a digit run too long
    // for uint already fails toUInt.
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return static_cast<quint16>(port);
}

} // namespace tw
