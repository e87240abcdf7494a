#include "FtpWaiter.h"

#include "common/Error.h"
#include "service/FtpAbandoned.h"

#include <QEventLoop>
#include <QThread>

#include <string>
#include <utility>

namespace tw {

TimerClock::TimerClock()
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        if (Expired)
            Expired();
    });
}

void TimerClock::Start(std::chrono::milliseconds interval) { m_timer.start(interval); }

void TimerClock::Restart() { m_timer.start(); }

void TimerClock::Stop() { m_timer.stop(); }

FtpWaiter::FtpWaiter(std::function<int()> timeOutSeconds, std::unique_ptr<FtpClock> clock)
    : m_timeOutSeconds(std::move(timeOutSeconds)),
      m_clock(clock ? std::move(clock) : std::make_unique<TimerClock>())
{
    m_clock->Expired = [this] { Expired(); };
}

FtpWaiter::~FtpWaiter()
{
    *m_alive = false;
    m_clock->Expired = nullptr;
    if (m_loop)
        m_loop->quit();
}

void FtpWaiter::Begin()
{
    m_abandoned = false;
    m_timedOut = false;
}

void FtpWaiter::End()
{
    m_clock->Stop();
    m_abandoned = false;
}

void FtpWaiter::Wait(const std::function<bool()>& ready)
{
    const auto alive = m_alive;
    QEventLoop loop;
    QEventLoop* const outer = std::exchange(m_loop, &loop);
    const int outerLevel = m_waitLevel;
    struct Restore {
        FtpWaiter* waiter;
        QEventLoop* outer;
        int outerLevel;
        std::shared_ptr<bool> alive;
        ~Restore()
        {
            if (*alive) {
                waiter->m_loop = outer;
                waiter->m_waitLevel = outerLevel;
            }
        }
    } restore{this, outer, outerLevel, alive};

    const int seconds = m_timeOutSeconds();
    for (;;) {
        const quint64 seen = m_wakes;
        m_wakesSeen = seen;
        if (m_abandoned)
            throw FtpAbandoned();
        if (ready())
            return;
        if (m_abandoned)
            throw FtpAbandoned();
        if (m_timedOut) {
            m_timedOut = false;
            if (OnTimedOut)
                OnTimedOut();
            if (!*alive)
                throw FtpAbandoned();
            throw Error("No answer from the server for " + std::to_string(seconds) + " seconds");
        }
        if (CheckConnection)
            CheckConnection();
        if (m_wakes != seen)
            continue; // something happened while ready() ran
        m_waitLevel = QThread::currentThread()->loopLevel() + 1;
        loop.exec();
        if (!*alive)
            throw FtpAbandoned(); // destroyed meanwhile: touch nothing
        m_waitLevel = outerLevel;
        if (m_wakes == seen && OnLeaving)
            OnLeaving(); // not ended by us: the application is leaving its event loops
    }
}

void FtpWaiter::Wake()
{
    ++m_wakes;
    if (m_loop)
        m_loop->quit();
}

void FtpWaiter::Abandon()
{
    m_abandoned = true;
    Wake();
}

void FtpWaiter::StartClock()
{
    m_timedOut = false;
    // In milliseconds a day still fits the timer's int.
    if (const int seconds = m_timeOutSeconds(); seconds > 0)
        m_clock->Start(std::chrono::seconds(seconds));
    else
        m_clock->Stop();
}

void FtpWaiter::StopClock() { m_clock->Stop(); }

void FtpWaiter::Expired()
{
    // Something arrived that the wait has not looked at yet, and a handler is
    // holding the wait up with a loop of its own (a message box left open):
    // the transfer goes on once that returns. The server is not silent. In
    // the wait's own loop, what arrived is looked at right after this, and
    // preliminary replies do not put the time-out off.
    const bool heldUp = m_waitLevel == 0 || QThread::currentThread()->loopLevel() != m_waitLevel;
    if (heldUp && m_wakes != m_wakesSeen) {
        m_clock->Restart();
        return;
    }
    m_timedOut = true;
    Wake();
}

} // namespace tw
