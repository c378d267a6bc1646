#pragma once

// Measuring how long the event loop is kept from running: a repeating timer
// records how late each of its ticks comes.

#include <ctime>

#include <sys/resource.h>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace lateness {

// The probe's interval: short enough that a block of 10 ms shows.
inline constexpr int latenessTickMs = 5;

// This thread's CPU time; the time the machine gave to others isn't in it.
inline qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Page faults this process waited on the disk for (a page read back in).
inline long majorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_majflt;
}

// How late a repeating timer fires: the longest gap between two ticks beyond
// the interval is the longest the event loop was blocked.
class LatenessProbe
{
public:
    LatenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(latenessTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
    }
    void start()
    {
        m_worstNs = 0;
        m_worstCpuNs = 0;
        m_ticks = 0;
        m_clock.start();
        m_lastNs = 0;
        m_lastCpuNs = threadCpuNs();
        m_lastFaults = majorFaults();
        m_worstFaults = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double worstMs() const { return static_cast<double>(m_worstNs) / 1e6; }
    // The CPU time this thread spent within the longest block.
    double worstCpuMs() const { return static_cast<double>(m_worstCpuNs) / 1e6; }
    // The major page faults within that block.
    long worstFaults() const { return m_worstFaults; }
    // When that block began, from the start.
    double worstAtMs() const { return static_cast<double>(m_worstAtNs) / 1e6; }
    int ticks() const { return m_ticks; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        const long faults = majorFaults();
        const qint64 late = now - m_lastNs - qint64(latenessTickMs) * 1000000;
        if (late > m_worstNs) {
            m_worstNs = late;
            m_worstCpuNs = cpu - m_lastCpuNs;
            m_worstFaults = faults - m_lastFaults;
            m_worstAtNs = m_lastNs;
        }
        m_lastNs = now;
        m_lastCpuNs = cpu;
        m_lastFaults = faults;
        ++m_ticks;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_worstNs = 0;
    qint64 m_lastCpuNs = 0;
    qint64 m_worstCpuNs = 0;
    long m_lastFaults = 0;
    long m_worstFaults = 0;
    qint64 m_worstAtNs = 0;
    int m_ticks = 0;
};

} // namespace lateness
