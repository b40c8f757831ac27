// The process's shared pool of web-shop job threads: order, threads sized to the work,
// one owner's removal leaving the others alone, jobs that throw or run again.
#include "JobPool.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace
{
constexpr int deadlineMs = 30000;

// Holds the jobs that wait on it until opened.
class Gate
{
public:
    void wait()
    {
        std::unique_lock<std::mutex> sl(lock);
        ++waiting;
        changed.notify_all();
        changed.wait(sl, [this] { return open; });
    }
    void openAll()
    {
        const std::lock_guard<std::mutex> sl(lock);
        open = true;
        changed.notify_all();
    }
    int numWaiting()
    {
        const std::lock_guard<std::mutex> sl(lock);
        return waiting;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    int waiting = 0;
    bool open = false;
};

// Runs until asked to stop (or a long time passes); counts how it ended.
struct StoppableJob : juce::ThreadPoolJob
{
    StoppableJob(std::atomic<int>& started, std::atomic<int>& stopped, std::atomic<int>& deleted)
        : juce::ThreadPoolJob("stoppable"), started(started), stopped(stopped), deleted(deleted)
    {
    }
    ~StoppableJob() override { ++deleted; }
    JobStatus runJob() override
    {
        ++started;
        for (int i = 0; i < deadlineMs && !shouldExit(); ++i)
            juce::Thread::sleep(1);
        if (shouldExit())
            ++stopped;
        return jobHasFinished;
    }
    std::atomic<int>& started;
    std::atomic<int>& stopped;
    std::atomic<int>& deleted;
};

bool waitFor(const std::function<bool()>& pred)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) deadlineMs;
    while (!pred())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(1);
    }
    return true;
}

// Two owners, told apart by address.
int ownerA = 0, ownerB = 0;
} // namespace

TEST(JobPool, ThreadsFollowTheWorkAndWaitingJobsStartInOrder)
{
    JobPool pool;
    EXPECT_EQ(pool.getNumThreads(), 0); // nothing to do: no thread

    // Every thread but one held: the jobs that follow share the last one, in order.
    Gate gate;
    for (int i = 0; i < JobPool::maxThreads - 1; ++i)
        pool.addJob(&ownerA, [&] { gate.wait(); });
    ASSERT_TRUE(waitFor([&] { return gate.numWaiting() == JobPool::maxThreads - 1; }));
    EXPECT_EQ(pool.getNumThreads(), JobPool::maxThreads - 1);

    std::mutex orderLock;
    std::vector<int> order, expected;
    for (int i = 0; i < 20; ++i)
    {
        expected.push_back(i);
        pool.addJob(&ownerB, [&, i] {
            const std::lock_guard<std::mutex> sl(orderLock);
            order.push_back(i);
        });
    }
    ASSERT_TRUE(waitFor([&] { return pool.getNumJobs(&ownerB) == 0; }));
    EXPECT_EQ(order, expected);

    // The limit: of three more held jobs only one finds a thread.
    for (int i = 0; i < 3; ++i)
        pool.addJob(&ownerA, [&] { gate.wait(); });
    ASSERT_TRUE(waitFor([&] { return gate.numWaiting() == JobPool::maxThreads; }));
    EXPECT_EQ(pool.getNumThreads(), JobPool::maxThreads);
    EXPECT_EQ(pool.getNumJobs(&ownerA), JobPool::maxThreads + 2);

    gate.openAll();
    ASSERT_TRUE(waitFor([&] { return pool.getNumJobs(&ownerA) == 0; }));
    EXPECT_EQ(gate.numWaiting(), JobPool::maxThreads + 2);
    // Idle threads end.
    EXPECT_TRUE(waitFor([&] { return pool.getNumThreads() == 0; }));

    // A single job starts a thread again.
    std::atomic<bool> ran { false };
    pool.addJob(&ownerA, [&] { ran = true; });
    EXPECT_TRUE(waitFor([&] { return ran.load(); }));
}

TEST(JobPool, RemovingOneOwnersJobsLeavesTheOthersAlone)
{
    JobPool pool;
    std::atomic<int> startedA { 0 }, stoppedA { 0 }, deletedA { 0 };
    std::atomic<int> startedB { 0 }, stoppedB { 0 }, deletedB { 0 };

    pool.addJob(&ownerA, new StoppableJob(startedA, stoppedA, deletedA), true);
    pool.addJob(&ownerB, new StoppableJob(startedB, stoppedB, deletedB), true);
    ASSERT_TRUE(waitFor([&] { return startedA.load() == 1 && startedB.load() == 1; }));

    // Queued behind a full pool: one job of each owner that never starts.
    Gate gate;
    for (int i = 0; i < JobPool::maxThreads - 2; ++i)
        pool.addJob(&gate, [&] { gate.wait(); });
    ASSERT_TRUE(waitFor([&] { return gate.numWaiting() == JobPool::maxThreads - 2; }));
    pool.addJob(&ownerA, new StoppableJob(startedA, stoppedA, deletedA), true);
    std::atomic<bool> queuedBRan { false };
    pool.addJob(&ownerB, [&] { queuedBRan = true; });

    EXPECT_TRUE(pool.removeAllJobs(&ownerA, true, -1));
    EXPECT_EQ(startedA.load(), 1); // the queued one never ran...
    EXPECT_EQ(stoppedA.load(), 1); // ...the running one was asked to stop
    EXPECT_EQ(deletedA.load(), 2); // and both are gone
    EXPECT_EQ(pool.getNumJobs(&ownerA), 0);

    // Owner B's jobs carry on: the running one was not asked to stop, the queued one
    // runs on the thread that A's job left.
    EXPECT_TRUE(waitFor([&] { return queuedBRan.load() && pool.getNumJobs(&ownerB) == 1; }));
    EXPECT_EQ(stoppedB.load(), 0);
    gate.openAll();

    // Without interruption the wait ends at its time-out while the job still runs.
    EXPECT_FALSE(pool.removeAllJobs(&ownerB, false, 20));
    EXPECT_EQ(deletedB.load(), 0);
    EXPECT_TRUE(pool.removeAllJobs(&ownerB, true, deadlineMs));
    EXPECT_EQ(stoppedB.load(), 1);
    EXPECT_EQ(deletedB.load(), 1);
}

TEST(JobPool, AThrowingJobEndsAloneAndAJobRunsAgainUntilFinished)
{
    JobPool pool;
    pool.addJob(&ownerA, [] { throw std::runtime_error("web shop down"); });
    pool.addJob(&ownerA, [] { throw 42; });

    struct Countdown : juce::ThreadPoolJob
    {
        explicit Countdown(std::atomic<int>& runs) : juce::ThreadPoolJob("countdown"), runs(runs) {}
        JobStatus runJob() override { return ++runs < 3 ? jobNeedsRunningAgain : jobHasFinished; }
        std::atomic<int>& runs;
    };
    std::atomic<int> runs { 0 };
    Countdown countdown(runs);
    pool.addJob(&ownerA, &countdown, false);

    std::atomic<bool> after { false };
    pool.addJob(&ownerA, [&] { after = true; });
    EXPECT_TRUE(pool.removeAllJobs(&ownerB, true, deadlineMs)); // nothing of B's to wait for
    EXPECT_TRUE(waitFor([&] { return after.load() && pool.getNumJobs(&ownerA) == 0; }))
        << "after " << after.load() << ", jobs " << pool.getNumJobs(&ownerA) << ", threads " << pool.getNumThreads()
        << ", runs " << runs.load();
    EXPECT_EQ(runs.load(), 3);
}

TEST(JobPool, OwnersShareTheProcessPool)
{
    auto first = JobPool::shared();
    EXPECT_EQ(JobPool::shared(), first);

    PoolJobs a, b;
    std::atomic<int> startedA { 0 }, stoppedA { 0 }, deletedA { 0 };
    std::atomic<bool> ranB { false };
    a.addJob(new StoppableJob(startedA, stoppedA, deletedA), true);
    b.addJob([&] { ranB = true; });
    ASSERT_TRUE(waitFor([&] { return startedA.load() == 1 && ranB.load() && b.getNumJobs() == 0; }));
    EXPECT_EQ(a.getNumJobs(), 1);
    EXPECT_TRUE(b.removeAllJobs(true, 0));
    EXPECT_EQ(stoppedA.load(), 0);
    EXPECT_TRUE(a.removeAllJobs(true, deadlineMs));
    EXPECT_EQ(stoppedA.load(), 1);
}
