#include "JobPool.h"

#include <chrono>
#include <vector>

namespace
{
void log(const juce::String& text) noexcept
{
    try
    {
        juce::Logger::writeToLog(" " + text);
    }
    catch (...)
    {
    }
}

std::mutex sharedLock;
std::weak_ptr<JobPool> sharedPool;
} // namespace

//==============================================================================
std::shared_ptr<JobPool> JobPool::shared()
{
    const std::lock_guard<std::mutex> sl(sharedLock);
    auto pool = sharedPool.lock();
    if (pool == nullptr)
    {
        pool = std::make_shared<JobPool>();
        sharedPool = pool;
    }
    return pool;
}

JobPool::~JobPool()
{
    std::unique_lock<std::mutex> sl(lock);
    stopping = true;
    const auto left = std::move(queue);
    queue.clear();

    // The last holder never lets go on one of our own threads (a session is not
    // destroyed by its own job): every thread can be joined here.
    std::vector<std::thread> threads;
    for (auto& w : workers)
        threads.push_back(std::move(w.thread));
    sl.unlock();

    for (auto& job : left)
        release(*job);
    for (auto& t : threads)
        if (t.joinable() && t.get_id() != std::this_thread::get_id())
            t.join();
        else if (t.joinable())
            t.detach();
}

void JobPool::addJob(Owner owner, std::function<void()> job)
{
    if (job == nullptr)
        return;
    auto entry = std::make_shared<Job>();
    entry->owner = owner;
    entry->function = std::move(job);
    enqueue(std::move(entry));
}

void JobPool::addJob(Owner owner, juce::ThreadPoolJob* job, bool deleteJobWhenFinished)
{
    if (job == nullptr)
        return;
    auto entry = std::make_shared<Job>();
    entry->owner = owner;
    entry->poolJob = job;
    entry->deletePoolJob = deleteJobWhenFinished;
    enqueue(std::move(entry));
}

void JobPool::enqueue(JobPtr job)
{
    std::unique_lock<std::mutex> sl(lock);
    joinFinished(sl);
    if (stopping)
    {
        sl.unlock();
        release(*job);
        return;
    }
    queue.push_back(std::move(job));

    // Threads not running a job pick the queued ones up; start one more when they are
    // too few.
    const int free = live - busy;
    if ((int) queue.size() <= free || live >= maxThreads)
        return;

    try
    {
        auto it = workers.emplace(workers.end());
        try
        {
            it->thread = std::thread([this, it] { work(it); });
            ++live;
        }
        catch (...)
        {
            workers.erase(it);
            throw;
        }
    }
    catch (const std::exception& e)
    {
        // The job waits for the next thread that starts or frees up.
        log("pool, could not start a thread: " + juce::String(e.what()));
    }
}

void JobPool::work(std::list<Worker>::iterator self)
{
    juce::Thread::setCurrentThreadName("Pool");

    std::unique_lock<std::mutex> sl(lock);
    while (!queue.empty())
    {
        auto job = std::move(queue.front());
        queue.pop_front();
        running.push_back(job);
        ++busy;
        sl.unlock();

        const bool again = runOnce(*job);

        sl.lock();
        --busy;
        // A job that asks to run again goes first in the queue, as it held its place.
        if (again && !stopping && !job->poolJob->shouldExit())
        {
            running.remove(job);
            queue.push_front(job);
            continue;
        }

        // What the job holds goes before a removal that waits for it sees it end, and
        // outside the lock (its captures may add jobs of their own); from now on nobody
        // asks it to stop.
        job->ending = true;
        sl.unlock();
        release(*job);
        sl.lock();
        running.remove(job);
        jobEnded.notify_all();
    }
    // Found nothing to do: no longer counted (it may still wait to be joined).
    self->finished = true;
    --live;
}

bool JobPool::runOnce(Job& job)
{
    try
    {
        if (job.function != nullptr)
        {
            job.function();
            return false;
        }
        return job.poolJob->runJob() == juce::ThreadPoolJob::jobNeedsRunningAgain;
    }
    catch (const std::exception& e)
    {
        log("pool, job exception: " + juce::String(e.what()));
    }
    catch (...)
    {
        log("pool, job exception: unknown exception");
    }
    return false;
}

void JobPool::release(Job& job)
{
    job.function = nullptr;
    if (job.deletePoolJob)
        delete job.poolJob;
    job.poolJob = nullptr;
}

void JobPool::joinFinished(std::unique_lock<std::mutex>& sl)
{
    std::vector<std::thread> done;
    for (auto it = workers.begin(); it != workers.end();)
    {
        if (it->finished)
        {
            done.push_back(std::move(it->thread));
            it = workers.erase(it);
        }
        else
        {
            ++it;
        }
    }
    if (done.empty())
        return;

    // A finished thread only has its return left: the joins are short.
    sl.unlock();
    for (auto& t : done)
        if (t.joinable())
            t.join();
    sl.lock();
}

bool JobPool::removeAllJobs(Owner owner, bool interruptRunningJobs, int timeOutMs)
{
    std::vector<JobPtr> removed;
    std::unique_lock<std::mutex> sl(lock);
    for (auto it = queue.begin(); it != queue.end();)
    {
        if ((*it)->owner == owner)
        {
            removed.push_back(std::move(*it));
            it = queue.erase(it);
        }
        else
        {
            ++it;
        }
    }
    // Let go outside the lock, as a finished job's captures are.
    sl.unlock();
    for (auto& job : removed)
        release(*job);
    sl.lock();

    const auto ownersRunning = [&] {
        for (const auto& job : running)
            if (job->owner == owner)
                return true;
        return false;
    };

    if (interruptRunningJobs)
        for (auto& job : running)
            if (job->owner == owner && !job->ending && job->poolJob != nullptr)
                job->poolJob->signalJobShouldExit();

    if (timeOutMs < 0)
    {
        jobEnded.wait(sl, [&] { return !ownersRunning(); });
        return true;
    }
    return jobEnded.wait_for(sl, std::chrono::milliseconds(timeOutMs), [&] { return !ownersRunning(); });
}

int JobPool::getNumThreads() const
{
    const std::lock_guard<std::mutex> sl(lock);
    return live;
}

int JobPool::getNumJobs(Owner owner) const
{
    const std::lock_guard<std::mutex> sl(lock);
    int n = 0;
    for (const auto& job : queue)
        n += job->owner == owner ? 1 : 0;
    for (const auto& job : running)
        n += job->owner == owner ? 1 : 0;
    return n;
}

//==============================================================================
PoolJobs::PoolJobs() : pool(JobPool::shared()) {}

PoolJobs::~PoolJobs()
{
    pool->removeAllJobs(this, true, -1);
}

void PoolJobs::addJob(std::function<void()> job)
{
    pool->addJob(this, std::move(job));
}

void PoolJobs::addJob(juce::ThreadPoolJob* job, bool deleteJobWhenFinished)
{
    pool->addJob(this, job, deleteJobWhenFinished);
}

void PoolJobs::addDetachedJob(std::function<void()> job)
{
    static const char detachedOwner = 0;
    pool->addJob(&detachedOwner, std::move(job));
}

bool PoolJobs::removeAllJobs(bool interruptRunningJobs, int timeOutMs)
{
    return pool->removeAllJobs(this, interruptRunningJobs, timeOutMs);
}

int PoolJobs::getNumJobs() const
{
    return pool->getNumJobs(this);
}
