// Concurrent use without locks: a writer lapping an arrival ring while a reader reads
// the positions being overwritten, and the whole manager with a live companion, the
// audio-thread calls, the forwarding thread and routing changes all at once. Meant to
// run under ThreadSanitizer as well (-DPW_SANITIZER=thread).
#include "AudioSourceMgr.h"
#include "FakeCompanion.h"
#include "SourcesTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
float valueAt(int64_t p)
{
    return (float) (1 + (p % 1000000)); // exact in a float, never 0
}
} // namespace

TEST(RingRace, ReaderNeverTakesAnotherLapsSample)
{
    AudioSourceMgr::ArrivalRing ring;
    constexpr int block = 256;
#if defined(__SANITIZE_THREAD__)
    constexpr int64_t total = 8000000; // every atomic access is instrumented
#else
    constexpr int64_t total = 64000000;
#endif
    std::atomic<bool> done { false };

    std::thread writer([&] {
        std::vector<float> data(block);
        for (int64_t pos = 0; pos < total; pos += block)
        {
            for (int j = 0; j < block; ++j)
                data[(size_t) j] = valueAt(pos + j);
            ring.write(pos, data.data(), block);
        }
        done = true;
    });

    int64_t wrong = 0, found = 0, reads = 0;
    std::vector<float> out(512);
    while (! done.load() || reads == 0)
    {
        const int64_t newest = ring.newestEnd();
        if (newest == AudioSourceMgr::ArrivalRing::noPosition)
            continue;
        // The oldest positions still in the ring: exactly the ones the writer replaces next.
        const int64_t from = newest - AudioSourceMgr::ArrivalRing::size;
        const int got = ring.read(from, out.data(), (int) out.size());
        found += got;
        ++reads;
        for (int j = 0; j < (int) out.size(); ++j)
            if (out[(size_t) j] != 0.0f && out[(size_t) j] != valueAt(from + j))
                ++wrong;
    }
    writer.join();

    EXPECT_EQ(wrong, 0) << "of " << found << " samples found in " << reads << " reads";
}

TEST(RingRace, ManagerUnderConcurrentCompanionAudioPullsAndRouting)
{
    AudioSourceMgr mgr(0);
    ASSERT_TRUE(mgr.startListening());
    mgr.setDefaultRouting(0);
    for (int i = 0; i < 4; ++i)
    {
        RouteSlot s;
        s.type = RouteSlot::twSource;
        s.twName = "Src";
        s.twChanIdx = i % 2;
        mgr.setRoute(i, s);
    }
    mgr.prepare(48000.0, 48000.0, 0, 24, 512001);
    mgr.captureFeed = true; // the forwarding thread drains the FIFOs without a server

    pwtest::FakeCompanionClient companion;
    ASSERT_TRUE(companion.connect(mgr.getListeningPort()));
    ASSERT_TRUE(companion.sendRegister("Src", 2, 48000.0));
    ASSERT_TRUE(companion.waitForRegistration(1, 20000));

    std::atomic<bool> stop { false };
    constexpr int n = 256;

    std::thread audio([&] {
        int64_t pos = 0;
        while (! stop.load())
        {
            mgr.measureArrival(pos, n, 2 * n);
            mgr.pullAlignedAudio(pos - 2 * n, n, false);
            pos += n;
            std::this_thread::yield();
        }
    });

    std::thread routing([&] {
        int k = 0;
        while (! stop.load())
        {
            const auto saved = mgr.getRoutingState();
            mgr.setRoutingState(saved, 2);
            RouteSlot s;
            s.type = (k++ % 2) ? RouteSlot::twSource : RouteSlot::none;
            s.twName = "Src";
            s.twChanIdx = 1;
            mgr.setRoute(5, s);
            (void) mgr.getSources();
            mgr.logShiftReport(2 * n);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::vector<float> data((size_t) n, 0.5f);
    for (int64_t pos = 0; pos < 200 * n; pos += n)
    {
        ASSERT_TRUE(companion.sendAudio(0, data.data(), n, pos));
        ASSERT_TRUE(companion.sendAudio(1, data.data(), n, pos));
        if (pos % (50 * n) == 0)
            ASSERT_TRUE(companion.sendRegister("Src", 2, 48000.0));
    }
    ASSERT_TRUE(srctest::waitUntil([&] { return mgr.getRing(1).newestEnd() == 200 * n; }));

    stop = true;
    audio.join();
    routing.join();
    companion.disconnect();
    mgr.shutdown();
}
