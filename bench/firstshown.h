#pragma once

// Shared by the two start-up benchmark programs: once the first window has
// been exposed (and so painted), print the wall clock and the peak resident
// memory, and end the event loop.
//
//   shown_ns=<CLOCK_REALTIME in ns> maxrss_kb=<ru_maxrss>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

class FirstShown : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Expose && qobject_cast<QWindow *>(watched)) {
            m_seen = true;
            // The expose is painted while it is delivered; the zero timer
            // runs once that is done.
            QTimer::singleShot(0, [] {
                timespec now{};
                clock_gettime(CLOCK_REALTIME, &now);
                rusage usage{};
                getrusage(RUSAGE_SELF, &usage);
                std::printf("shown_ns=%lld maxrss_kb=%ld\n",
                    static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, usage.ru_maxrss);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    bool m_seen = false;
};
