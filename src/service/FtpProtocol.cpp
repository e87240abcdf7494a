#include "FtpProtocol.h"

#include <QRegularExpression>

#include <cctype>

namespace tw {

namespace {

bool IsCodeLine(const QByteArray& line)
{
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0]))
        && std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
}

// One line off the front of buffer, without its line ending.
std::optional<QByteArray> TakeLine(QByteArray& buffer)
{
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    QByteArray line = buffer.left(end);
    buffer.remove(0, end + 1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

void FtpReplyReader::Append(const QByteArray& bytes) { m_buffer.append(bytes); }

std::optional<FtpReply> FtpReplyReader::Next()
{
    while (auto raw = TakeLine(m_buffer)) {
        const QString line = QString::fromUtf8(*raw);
        if (!m_openCode.isEmpty()) {
            m_lines.append(line);
            // Only the code followed by a blank (or nothing) closes the reply;
            // lines in between may start with anything, digits included.
            if (raw->startsWith(m_openCode) && (raw->size() == 3 || raw->at(3) == ' ')) {
                FtpReply reply{m_openCode.toInt(), m_lines.join('\n')};
                m_openCode.clear();
                m_lines.clear();
                return reply;
            }
            continue;
        }
        if (!IsCodeLine(*raw))
            return FtpReply{0, line};
        if (raw->size() > 3 && raw->at(3) == '-') {
            m_openCode = raw->left(3);
            m_lines = QStringList{line};
            continue;
        }
        return FtpReply{raw->left(3).toInt(), line};
    }
    return std::nullopt;
}

qsizetype FtpReplyReader::Pending() const
{
    qsizetype held = m_buffer.size();
    for (const QString& line : m_lines)
        held += line.size() + 1;
    return held;
}

void FtpReplyReader::Clear()
{
    m_buffer.clear();
    m_openCode.clear();
    m_lines.clear();
}

QStringList TakeLines(QByteArray& buffer)
{
    QStringList lines;
    while (auto line = TakeLine(buffer))
        lines.append(QString::fromUtf8(*line));
    return lines;
}

bool IsSafeArgument(const QString& text)
{
    return !text.contains(QChar('\r')) && !text.contains(QChar('\n')) && !text.contains(QChar(u'\0'));
}

QString ShowControlCharacters(const QString& text)
{
    QString shown;
    for (const QChar c : text) {
        if (c == QChar('\r'))
            shown += QLatin1String("\\r");
        else if (c == QChar('\n'))
            shown += QLatin1String("\\n");
        else if (c == QChar(u'\0'))
            shown += QLatin1String("\\0");
        else
            shown += c;
    }
    return shown;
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
    const QString shown = isV4 ? QHostAddress(ip).toString() : address.toString();
    return "|" + QByteArray(isV4 ? "1" : "2") + "|" + shown.toLatin1() + "|" + QByteArray::number(port) + "|";
}

std::optional<PassiveTarget> ParsePasvReply(const QString& text)
{
    static const QRegularExpression numbers(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"));
    const auto match = numbers.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    quint32 value[6];
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        value[i] = match.captured(i + 1).toUInt(&ok);
        if (!ok || value[i] > 255)
            return std::nullopt;
    }
    PassiveTarget target;
    target.address = QHostAddress((value[0] << 24) | (value[1] << 16) | (value[2] << 8) | value[3]);
    target.port = static_cast<quint16>((value[4] << 8) | value[5]);
    if (target.port == 0)
        return std::nullopt;
    return target;
}

std::optional<quint16> ParseEpsvReply(const QString& text)
{
    // The delimiter is usually "|" but may be any printable character.
    static const QRegularExpression pattern(QStringLiteral("\\((.)\\1\\1(\\d+)\\1\\)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const uint port = match.captured(2).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return static_cast<quint16>(port);
}

} // namespace tw
