#pragma once

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QEventLoop;

namespace tw {

// The clock of a time-out. Once started it calls Expired after the interval
// given, unless it is stopped or started again first; it runs once per start.
class FtpClock {
public:
    virtual ~FtpClock() = default;
    virtual void Start(std::chrono::milliseconds interval) = 0;
    // Starts the last interval again, from now.
    virtual void Restart() = 0;
    virtual void Stop() = 0;

    std::function<void()> Expired;
};

// The clock of the running program: a single-shot QTimer.
class TimerClock final : public FtpClock {
public:
    TimerClock();
    void Start(std::chrono::milliseconds interval) override;
    void Restart() override;
    void Stop() override;

private:
    QTimer m_timer;
};

// The waits of TNMFTP: each runs a local event loop until its condition
// holds, so that the window stays live and its handlers may run meanwhile.
// Socket handlers call Wake when something happened; the wait then looks
// again. The clock runs from StartClock (a command, a byte moved), not from
// a wait, so a wait for a final reply after a preliminary one has no time of
// its own.
class FtpWaiter {
public:
    // timeOutSeconds: the time allowed, read at every start of the clock and
    // at every wait; 0 waits forever. clock: empty for a TimerClock.
    FtpWaiter(std::function<int()> timeOutSeconds, std::unique_ptr<FtpClock> clock);
    // Ends a wait in progress: it throws FtpAbandoned without touching this object.
    ~FtpWaiter();
    FtpWaiter(const FtpWaiter&) = delete;
    FtpWaiter& operator=(const FtpWaiter&) = delete;

    // Run when the time allowed has passed, before the wait throws "No
    // answer from the server for N seconds"; may destroy the owner.
    std::function<void()> OnTimedOut;
    // Run while nothing is ready and the time has not run out; throws when
    // the wait cannot end well any more (the connection is gone).
    std::function<void()> CheckConnection;
    // Run when the application leaves its event loops during a wait (the
    // last window closed); expected to Abandon.
    std::function<void()> OnLeaving;

    // An operation starts: the marks of the last one go.
    void Begin();
    // The operation is over: the clock stops.
    void End();

    // Runs a local event loop until ready() holds. Throws FtpAbandoned once
    // abandoned or destroyed, the time-out's error once the clock ran out,
    // and what CheckConnection throws.
    void Wait(const std::function<bool()>& ready);
    // Something happened: the running wait looks at its condition again.
    void Wake();
    // A wait in progress, or the next one of this operation, throws FtpAbandoned.
    void Abandon();
    bool Abandoned() const { return m_abandoned; }

    // Starts the time allowed for a final reply: at a command and at every byte moved.
    void StartClock();
    // For a question to the user, whose patience is no server's silence.
    void StopClock();

private:
    void Expired();

    std::function<int()> m_timeOutSeconds;
    std::unique_ptr<FtpClock> m_clock;
    QEventLoop* m_loop = nullptr;
    quint64 m_wakes = 0;
    quint64 m_wakesSeen = 0; // m_wakes when the running wait last looked
    int m_waitLevel = 0;     // the thread's loop level inside the running wait's loop, 0 outside
    bool m_abandoned = false;
    bool m_timedOut = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tw
