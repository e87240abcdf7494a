#include "KeychainCredentialStore.h"

#include "SessionBus.h"

#include <QByteArray>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <qt6keychain/keychain.h>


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

} // namespace

// Where the store is reached over the D-Bus session bus, asking it without a
// running bus would make the D-Bus libraries start one of their own
// (SessionBus.h). Without a bus the store counts as not answering.
KeychainCredentialStore::KeychainCredentialStore(std::string service) : m_service(std::move(service)) {}

CredentialStore::Answer KeychainCredentialStore::Read(const std::string& key, std::chrono::milliseconds timeout)
{
    if (!SessionBusRunning())
        return {Status::Unavailable, {}};
    auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(m_service));
    job->setKey(QString::fromStdString(key));
    const Outcome outcome = RunJob(job, timeout);
    if (!outcome.finished)
        return {Status::Unavailable, {}};
    switch (outcome.error) {
    case QKeychain::NoError:
        return {Status::Found, outcome.text.toStdString()};
    case QKeychain::EntryNotFound:
        return {Status::Missing, {}};
    default:
        return {Status::Unavailable, {}};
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
