#pragma once
// JobPool: the process's one pool of "Pool" threads for the sessions' web-shop jobs
// (log-in, account creation, update check, server list). Every instance of the plug-in
// in the process shares it; it lives while any PoolJobs (one per session) holds it.
//
// Threads are sized to the work: a job added while every thread is busy starts a new
// one (up to maxThreads, beyond which jobs wait their turn), and a thread that finds no
// job left ends. With nothing to do the pool runs no thread at all.
//
// Jobs start in the order they were added. A job is a std::function or a
// juce::ThreadPoolJob (its runJob() is called again while it answers
// jobNeedsRunningAgain and was not asked to stop; shouldExit() tells it to stop). An
// exception that leaves a job is caught and logged, never lets the thread go.
//
// Each job belongs to an owner; removeAllJobs acts on one owner's jobs only, so one
// instance going away never waits for, or stops, another's work.
#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class JobPool
{
public:
    // Jobs are network requests that mostly wait: this bounds the threads, not the CPU.
    static constexpr int maxThreads = 16;

    using Owner = const void*;

    // The process's pool, made on first use; it goes with the last holder.
    static std::shared_ptr<JobPool> shared();

    JobPool() = default;
    // Drops jobs still queued and waits for the running ones (owners remove theirs
    // first, so normally nothing is left).
    ~JobPool();

    void addJob(Owner owner, std::function<void()> job);
    // The pool deletes the job after it ran (or was removed) when deleteJobWhenFinished.
    void addJob(Owner owner, juce::ThreadPoolJob* job, bool deleteJobWhenFinished);

    // Drops the owner's queued jobs, asks its running ones to stop when
    // interruptRunningJobs, and waits for them up to timeOutMs (-1: no limit). True
    // when none of the owner's jobs is running any more.
    bool removeAllJobs(Owner owner, bool interruptRunningJobs, int timeOutMs);

    int getNumThreads() const;
    int getNumJobs(Owner owner) const; // queued and running

private:
    struct Job
    {
        Owner owner = nullptr;
        std::function<void()> function;
        juce::ThreadPoolJob* poolJob = nullptr;
        bool deletePoolJob = false;
        bool ending = false; // ran; what it holds is being let go (under the lock)
    };
    using JobPtr = std::shared_ptr<Job>;

    struct Worker
    {
        std::thread thread;
        bool finished = false;
    };

    void enqueue(JobPtr job);
    void work(std::list<Worker>::iterator self);
    static bool runOnce(Job& job); // true: run it again
    static void release(Job& job);
    void joinFinished(std::unique_lock<std::mutex>& lock);

    mutable std::mutex lock;
    std::condition_variable jobEnded;
    std::deque<JobPtr> queue;   // not started yet, in order
    std::list<JobPtr> running;  // on a thread now
    std::list<Worker> workers;
    int live = 0;               // workers not finished
    int busy = 0;               // of those, running a job
    bool stopping = false;
};

// One owner's jobs on the shared pool (a Session's). Removing and waiting acts on these
// jobs only; the destructor waits for any still running.
class PoolJobs
{
public:
    PoolJobs();
    ~PoolJobs();

    void addJob(std::function<void()> job);
    void addJob(juce::ThreadPoolJob* job, bool deleteJobWhenFinished);
    // A job that is not these jobs' (it must hold nothing of their owner): removeAllJobs
    // and the destructor neither stop nor wait for it; the pool's end waits for it.
    void addDetachedJob(std::function<void()> job);
    bool removeAllJobs(bool interruptRunningJobs, int timeOutMs);
    int getNumJobs() const;

private:
    std::shared_ptr<JobPool> pool;

    JUCE_DECLARE_NON_COPYABLE(PoolJobs)
};
