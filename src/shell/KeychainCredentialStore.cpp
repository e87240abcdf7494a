#include "KeychainCredentialStore.h"

#include <QByteArray>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <filesystem>
#include <system_error>

namespace tw {

namespace {

struct Outcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
};

// Starts job and waits for its end, at most timeout. A job that outlives the
// wait deletes itself when it ends (auto-delete), so nothing here dangles.
template <class Job>
Outcome RunJob(Job* job, std::chrono::milliseconds timeout)
{
    Outcome outcome;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&outcome, &loop, job] {
        outcome.finished = true;
        outcome.error = job->error();
        if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>)
            outcome.text = job->textData();
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->setAutoDelete(true);
    job->start();
    if (!outcome.finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return outcome;
}

// Where the store is reached over the D-Bus session bus, asking it without a
// running bus would make the D-Bus libraries start one of their own
// (autolaunch through dbus-launch): a bus daemon left behind, and on a desktop
// possibly a dialog. Without a bus the store counts as not answering.
bool SessionBusRunning()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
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

} // namespace

KeychainCredentialStore::KeychainCredentialStore(std::string service) : m_service(std::move(service)) {}

CredentialStore::Answer KeychainCredentialStore::Read(const std::string& key, std::chrono::milliseconds timeout)
{
    if (!SessionBusRunning())
        return {Status::unavailable, {}};
    auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(m_service));
    job->setKey(QString::fromStdString(key));
    const Outcome outcome = RunJob(job, timeout);
    if (!outcome.finished)
        return {Status::unavailable, {}};
    switch (outcome.error) {
    case QKeychain::NoError:
        return {Status::found, outcome.text.toStdString()};
    case QKeychain::EntryNotFound:
        return {Status::missing, {}};
    default:
        return {Status::unavailable, {}};
    }
}

bool KeychainCredentialStore::Write(const std::string& key, const std::string& value, std::chrono::milliseconds timeout)
{
    if (!SessionBusRunning())
        return false;
    auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(m_service));
    job->setKey(QString::fromStdString(key));
    job->setTextData(QString::fromStdString(value));
    const Outcome outcome = RunJob(job, timeout);
    return outcome.finished && outcome.error == QKeychain::NoError;
}

} // namespace tw
