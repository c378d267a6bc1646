#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include <QFuture>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

// Threads for work that blocks on files (whole-file hashes, the record's
// writes) and that the program must be able to stop when it ends, rather than
// wait minutes for a hash of a large clip to reach its last byte.
//
// Work run on the pool sees the pool's stop through workStopped(): the loops
// that take long (hashFile() between its pieces, a wait for the record's lock)
// ask it and give up. Work that doesn't ask runs to its end as usual.
class WorkerPool
{
public:
    explicit WorkerPool(int maxThreads = QThread::idealThreadCount());
    // Stops the work (stop()) and waits for what is running to end.
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Runs `work` on one of the pool's threads, with the pool's stop visible
    // to it through workStopped().
    template <typename Work> auto run(Work work) -> QFuture<decltype(work())>
    {
        return QtConcurrent::run(&m_threads, [stopped = m_stopped, work = std::move(work)]() mutable {
            const StopScope scope(stopped.get());
            return work();
        });
    }

    // From now on, work of the pool that asks workStopped() is told to stop,
    // the work waiting for a thread as well. For good: a stopped pool stays
    // stopped.
    void stop() { m_stopped->store(true); }
    bool stopped() const { return m_stopped->load(); }
    // Waits up to `ms` for the pool's running and waiting work to end; true
    // when it has.
    bool waitForDone(int ms) { return m_threads.waitForDone(ms); }

    QThreadPool &threads() { return m_threads; }

private:
    // Makes the pool's stop the one workStopped() reads on this thread while
    // one piece of work runs.
    class StopScope
    {
    public:
        explicit StopScope(const std::atomic<bool> *stopped);
        ~StopScope();

    private:
        const std::atomic<bool> *m_before;
    };

    // Shared with the work, which may outlive a pool whose wait gave up.
    std::shared_ptr<std::atomic<bool>> m_stopped = std::make_shared<std::atomic<bool>>(false);
    QThreadPool m_threads;
};

// Whether the WorkerPool the calling thread runs work for has been stopped;
// false on any other thread.
bool workStopped();
