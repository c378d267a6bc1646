/*
 * Keeps, for each thread, a pointer to the stop flag of the pool whose work runs there; StopScope
 * sets and restores it, workStopped() reads it.
 */
#include "workerpool.h"

namespace {

thread_local const std::atomic<bool> *currentStop = nullptr;

} // namespace

WorkerPool::WorkerPool(int maxThreads)
{
    m_threads.setMaxThreadCount(maxThreads);
}

WorkerPool::~WorkerPool()
{
    stop();
    m_threads.waitForDone();
}

WorkerPool::StopScope::StopScope(const std::atomic<bool> *stopped)
    : m_before(currentStop)
{
    currentStop = stopped;
}

WorkerPool::StopScope::~StopScope()
{
    currentStop = m_before;
}

bool workStopped()
{
    return currentStop && currentStop->load();
}
