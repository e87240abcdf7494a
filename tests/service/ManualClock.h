#pragma once

// A clock for the time-out tests: its time passes only when the test moves
// it on, so a test of "no answer for N seconds" takes no N seconds and does
// not depend on how busy the machine is.

#include "service/FtpWaiter.h"

#include <chrono>

namespace twtest {

class ManualClock final : public tw::FtpClock {
public:
    void Start(std::chrono::milliseconds interval) override
    {
        m_interval = interval;
        m_deadline = m_now + interval;
        m_running = true;
        ++m_starts;
    }
    void Restart() override
    {
        m_deadline = m_now + m_interval;
        m_running = true;
    }
    void Stop() override { m_running = false; }

    // Moves the time on; once the interval since the last start has passed,
    // Expired runs (once per start, as a single-shot timer's would).
    void Advance(std::chrono::milliseconds step)
    {
        m_now += step;
        if (m_running && m_now >= m_deadline) {
            m_running = false;
            if (Expired)
                Expired();
        }
    }
    // How often Start was called: the client starts its clock at every
    // command and at every byte moved.
    int Starts() const { return m_starts; }
    bool Running() const { return m_running; }

private:
    std::chrono::milliseconds m_now{0};
    std::chrono::milliseconds m_deadline{0};
    std::chrono::milliseconds m_interval{0};
    bool m_running = false;
    int m_starts = 0;
};

} // namespace twtest
