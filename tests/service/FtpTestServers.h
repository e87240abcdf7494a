#pragma once

// Servers for the FTP tests: the encoding service (a real pyftpdlib
// server) run as a child process, and a scripted server over QTcpServer for
// replies and misbehaviour that a real server does not produce. The
// benchmarks use them too, so nothing here needs GoogleTest.

#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include <sys/socket.h>
#include <unistd.h>

namespace twtest {

// A port on 127.0.0.1 where nothing listens: one the system just gave out and took back.
inline quint16 ClosedLocalPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The encoding service on 127.0.0.1 at a free port, with its accounts in
// root/NAME, encoding with the tilewright-cli of this build unless the
// arguments name one; stopped when destroyed. Its log is kept for Log() (and,
// with "--verbose" among the arguments, every command for Commands()). Run as
// root, as CI runs, it is given --allow-root.
class FtpServerProcess {
public:
    explicit FtpServerProcess(const std::filesystem::path& root,
                              QStringList arguments = {"--user", "alice:secret", "--user", "bob:hunter2"})
    {
        QByteArray source = qgetenv("TILEWRIGHT_SOURCE_DIR");
        if (source.isEmpty())
            source = TW_SOURCE_DIR;
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        if (!arguments.contains("--cli"))
            arguments << "--cli" << QStringLiteral(TW_CLI_PATH);
        if (::geteuid() == 0)
            arguments << "--allow-root";
        m_process.start("/usr/bin/python3",
                        QStringList{QString::fromUtf8(source) + "/tools/encoding-service/encoding-service.py",
                                    "--port", "0", "--root", QString::fromStdString(root.string())}
                            + arguments);
        if (!m_process.waitForStarted(10000))
            throw std::runtime_error("cannot start /usr/bin/python3");
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(15000))
                throw std::runtime_error("the encoding service did not start: "
                                         + m_process.readAllStandardError().toStdString());
        }
        const QByteArray line = m_process.readLine().trimmed();
        m_port = static_cast<quint16>(line.mid(line.lastIndexOf(':') + 1).toUInt());
        if (m_port == 0)
            throw std::runtime_error("unexpected first line: " + line.toStdString());
    }
    ~FtpServerProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    quint16 Port() const { return m_port; }

    // The commands the server has logged so far ("USER alice", "STOR a.bmp"),
    // in the order received, those starting with verb when one is given. The
    // log arrives on its own time: wait for what is expected (QTest::qWaitFor).
    QStringList Commands(const QString& verb = {})
    {
        QStringList commands;
        QList<QByteArray> lines = Log().split('\n');
        lines.removeLast(); // not complete yet, or empty
        for (const QByteArray& line : lines) {
            const qsizetype arrow = line.indexOf("] <- ");
            if (arrow < 0)
                continue;
            const QString command = QString::fromUtf8(line.mid(arrow + 5)).trimmed();
            if (verb.isEmpty() || command.startsWith(verb + ' ') || command == verb)
                commands << command;
        }
        return commands;
    }

    // Everything the service has logged so far.
    const QByteArray& Log()
    {
        m_log += m_process.readAllStandardError();
        return m_log;
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QByteArray m_log;
};

// One control connection at a time, on 127.0.0.1. Log-in commands, PORT and
// PASV get ready answers; a test scripts the rest with On(verb, handler).
// SendData and ReceiveData use the data connection of the last PORT or PASV.
class ScriptedFtpServer : public QObject {
public:
    using Handler = std::function<void(const QByteArray& argument)>;

    ScriptedFtpServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { Accept(); });
        On("USER", [this](const QByteArray&) { Reply("331 Password please.\r\n"); });
        On("PASS", [this](const QByteArray&) { Reply("230 Welcome.\r\n"); });
        On("TYPE", [this](const QByteArray&) { Reply("200 Binary it is.\r\n"); });
        On("PORT", [this](const QByteArray& argument) {
            const QList<QByteArray> parts = argument.split(',');
            if (parts.size() == 6) {
                m_dataAddress = QHostAddress(parts[0] + '.' + parts[1] + '.' + parts[2] + '.' + parts[3]);
                m_dataPort = static_cast<quint16>(parts[4].toUInt() * 256 + parts[5].toUInt());
            }
            m_passive.reset();
            Reply("200 PORT ok.\r\n");
        });
        On("PASV", [this](const QByteArray&) {
            m_passive = std::make_unique<QTcpServer>();
            m_passive->listen(QHostAddress::LocalHost, pasvPort);
            const quint32 ip = pasvAddress.toIPv4Address();
            const quint16 port = m_passive->serverPort();
            Reply("227 Entering Passive Mode (" + QByteArray::number(ip >> 24) + ','
                  + QByteArray::number((ip >> 16) & 0xFF) + ',' + QByteArray::number((ip >> 8) & 0xFF) + ','
                  + QByteArray::number(ip & 0xFF) + ',' + QByteArray::number(port >> 8) + ','
                  + QByteArray::number(port & 0xFF) + ").\r\n");
        });
    }

    quint16 Port() const { return m_server.serverPort(); }
    QHostAddress DataAddress() const { return m_dataAddress; }
    quint16 DataPort() const { return m_dataPort; }

    // What a PASV reply names: the server listens on 127.0.0.1 (at pasvPort,
    // 0 for any free port) whatever address the reply gives.
    QHostAddress pasvAddress{QHostAddress::LocalHost};
    quint16 pasvPort = 0;

    // Sent when a client connects; empty for a server that never answers.
    QByteArray greeting = "220 Scripted server ready.\r\n";
    // Run once a client has connected, after the greeting.
    std::function<void()> onAccept;
    // Every command line received, without its line ending.
    QList<QByteArray> received;

    void On(const QByteArray& verb, Handler handler) { m_handlers[verb] = std::move(handler); }

    void Reply(const QByteArray& bytes)
    {
        if (m_control) {
            m_control->write(bytes);
            m_control->flush();
        }
    }
    // Bytes sent in pieces, a pause between each, to show that replies are
    // put together from whatever arrives.
    void ReplyInPieces(QList<QByteArray> pieces, int pauseMs = 20)
    {
        if (pieces.isEmpty())
            return;
        Reply(pieces.takeFirst());
        QTimer::singleShot(pauseMs, this, [this, pieces, pauseMs] { ReplyInPieces(pieces, pauseMs); });
    }
    void CloseControl()
    {
        if (m_control)
            m_control->disconnectFromHost();
    }

    // After PORT: opens a data connection to the client's address (from
    // source, when given). After PASV: takes the connection the client made
    // (nullptr when none came). Then writes bytes, and unless keepOpen closes
    // the connection; done runs once it is closed.
    QTcpSocket* SendData(const QByteArray& bytes, std::function<void()> done = {}, bool keepOpen = false,
                         const QHostAddress& source = {})
    {
        QTcpSocket* socket = OpenData(source);
        if (!socket)
            return nullptr;
        if (done)
            QObject::connect(socket, &QTcpSocket::disconnected, this, done);
        auto send = [socket, bytes, keepOpen] {
            socket->write(bytes);
            if (!keepOpen)
                socket->disconnectFromHost();
        };
        if (socket->state() == QAbstractSocket::ConnectedState)
            send();
        else
            QObject::connect(socket, &QTcpSocket::connected, this, send);
        return socket;
    }

    // The same way, but once bytes have left ends the data connection with a
    // TCP reset (RST) instead of the orderly FIN; done runs after the reset.
    void SendDataThenReset(const QByteArray& bytes, std::function<void()> done = {})
    {
        QTcpSocket* socket = OpenData({});
        if (!socket)
            return;
        auto reset = [this, socket, done] {
            // A zero linger time makes the close send RST and drop what is unsent.
            const linger now{1, 0};
            ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
            socket->abort();
            if (done)
                done();
        };
        auto send = [this, socket, bytes, reset] {
            socket->write(bytes);
            socket->flush();
            // Time for the bytes to reach the client before the reset.
            QTimer::singleShot(bytes.isEmpty() ? 0 : 100, this, reset);
        };
        if (socket->state() == QAbstractSocket::ConnectedState)
            send();
        else
            QObject::connect(socket, &QTcpSocket::connected, this, send);
    }

    // The same way: reads the data connection to its end, then runs done with
    // what came.
    void ReceiveData(std::function<void(const QByteArray&)> done)
    {
        QTcpSocket* socket = OpenData({});
        if (!socket)
            return;
        auto bytes = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, this, [socket, bytes] { *bytes += socket->readAll(); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [socket, bytes, done] {
            *bytes += socket->readAll();
            done(*bytes);
        });
        *bytes += socket->readAll();
    }

private:
    void Accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            if (m_control)
                m_control->deleteLater();
            m_control = socket;
            m_buffer.clear();
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
            if (!greeting.isEmpty())
                Reply(greeting);
            if (onAccept)
                onAccept();
        }
    }

    void Read(QTcpSocket* socket)
    {
        if (socket != m_control)
            return;
        m_buffer += socket->readAll();
        for (qsizetype end; (end = m_buffer.indexOf("\r\n")) >= 0;) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            received.append(line);
            const qsizetype blank = line.indexOf(' ');
            const QByteArray verb = blank < 0 ? line : line.left(blank);
            const QByteArray argument = blank < 0 ? QByteArray() : line.mid(blank + 1);
            const auto handler = m_handlers.find(verb);
            if (handler != m_handlers.end())
                handler->second(argument);
            else
                Reply("502 Not scripted.\r\n");
        }
    }

    QTcpSocket* OpenData(const QHostAddress& source)
    {
        if (m_passive) {
            // The client connects before it sends the transfer command.
            if (!m_passive->hasPendingConnections() && !m_passive->waitForNewConnection(2000))
                return nullptr;
            QTcpSocket* socket = m_passive->nextPendingConnection();
            socket->setParent(this);
            return socket;
        }
        auto* socket = new QTcpSocket(this);
        if (!source.isNull())
            socket->bind(source, 0);
        socket->connectToHost(m_dataAddress, m_dataPort);
        return socket;
    }

    QTcpServer m_server;
    std::unique_ptr<QTcpServer> m_passive;
    QTcpSocket* m_control = nullptr;
    QByteArray m_buffer;
    std::map<QByteArray, Handler> m_handlers;
    QHostAddress m_dataAddress;
    quint16 m_dataPort = 0;
};

} // namespace twtest
