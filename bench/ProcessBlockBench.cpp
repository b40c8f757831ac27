// Cost of the session's block processing while it streams through the fake audio
// server on loopback: 2 channels, 64-sample blocks at 48 kHz, fed in real time. The
// same harness times a bare processor (it leaves the input in the buffer as its
// output) in the same periods as the floor that the machine and the harness set, and a
// second floor that does a block's least real work: a processor of the same shape that
// copies each block into a lock-free ring as long as the session's queue and plays the
// block one queue behind out of it. The three take turns at going first, so that none
// always finds the caches another left. The audio thread asks for real-time scheduling
// and says whether it got it. Prints "name: value unit" lines.
#include "BareProcessor.h"
#include "FakeAudioServer.h"
#include "MainProcessor.h"
#include "StreamBenchSetup.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace juce
{
// JUCE's Linux message loop step; modal loops are off in this product.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
thread_local bool countAllocations = false;
std::atomic<long> allocations { 0 };
} // namespace

void* operator new(std::size_t size)
{
    if (countAllocations)
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 64;
constexpr double warmSeconds = 3.0;
constexpr double measureSeconds = 10.0;
// The session's queue at the bench's delay of 340 ms.
constexpr int queueSamples = (int) (0.340 * rate);

// The copy floor: every block goes into a ring of a queue's length (plus a block) and
// the block a queue older comes out of it into the buffer, as the session plays the
// returned audio one queue behind the input; no codec, no thread, no lock.
class CopyFloorProcessor : public pwtest::BareProcessor
{
public:
    void prepareToPlay(double, int block) override
    {
        ring.setSize(2, queueSamples + block + 1);
        ring.clear();
        fifo.setTotalSize(ring.getNumSamples());
        fifo.reset();
        fifo.finishedWrite(queueSamples); // a queue of silence ahead of the first block
    }

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const int n = buffer.getNumSamples();
        const int channels = juce::jmin(buffer.getNumChannels(), ring.getNumChannels());
        {
            const auto scope = fifo.write(n);
            for (int ch = 0; ch < channels; ++ch)
            {
                ring.copyFrom(ch, scope.startIndex1, buffer, ch, 0, scope.blockSize1);
                ring.copyFrom(ch, scope.startIndex2, buffer, ch, scope.blockSize1, scope.blockSize2);
            }
        }
        {
            const auto scope = fifo.read(n);
            for (int ch = 0; ch < channels; ++ch)
            {
                buffer.copyFrom(ch, 0, ring, ch, scope.startIndex1, scope.blockSize1);
                buffer.copyFrom(ch, scope.blockSize1, ring, ch, scope.startIndex2, scope.blockSize2);
            }
        }
    }

private:
    juce::AudioBuffer<float> ring;
    juce::AbstractFifo fifo { 2 };
};

void pumpUntil(const std::function<bool()>& pred, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!pred() && juce::Time::getMillisecondCounter() < end)
    {
        while (juce::dispatchNextMessageOnSystemQueue(true)) {}
        juce::Thread::sleep(1);
    }
}
} // namespace

int main()
{
    bench::useScratchFolders("patchwell-bench");
    juce::ScopedJuceInitialiser_GUI juceInit;
    bench::chooseStreamFormat();

    pwtest::FakeAudioServer server;
    server.setGrant(pwtest::FakeAudioServer::demoUnits(), pwtest::FakeAudioServer::demoChains(),
                    pwtest::FakeAudioServer::demoServerName());
    if (!server.start())
    {
        std::printf("error: the fake audio server did not start\n");
        return 1;
    }

    int exitCode = 0;
    {
        auto processor = std::make_unique<MainProcessor>();
        auto& session = processor->getSession();
        processor->prepareToPlay(rate, blockSize);

        pwtest::BareProcessor bare;
        bare.setPlayConfigDetails(2, 2, rate, blockSize);
        bare.prepareToPlay(rate, blockSize);
        CopyFloorProcessor copyFloor;
        copyFloor.setPlayConfigDetails(2, 2, rate, blockSize);
        copyFloor.prepareToPlay(rate, blockSize);

        std::vector<double> times, floorTimes, copyFloorTimes;
        times.reserve((size_t) (measureSeconds * rate / blockSize) + 16);
        floorTimes.reserve(times.capacity());
        copyFloorTimes.reserve(times.capacity());
        std::atomic<bool> finished { false };
        long measuredAllocations = 0;
        long measuredFaults = 0, measuredSwitches = 0;
        int realtime = 0;
        std::string realtimeNote;

        std::thread audio([&] {
            pthread_setname_np(pthread_self(), "pw-bench-audio");
            sched_param param {};
            param.sched_priority = std::min(sched_get_priority_max(SCHED_FIFO), 20);
            const int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
            realtime = rc == 0 ? 1 : 0;
            if (rc != 0)
                realtimeNote = std::string("SCHED_FIFO refused: ") + std::strerror(rc);

            juce::AudioBuffer<float> buffer(2, blockSize), floorBuffer(2, blockSize), copyBuffer(2, blockSize);
            juce::MidiBuffer midi;
            auto next = std::chrono::steady_clock::now();
            const auto warmEnd = next + std::chrono::milliseconds((int) (warmSeconds * 1000.0));
            const auto giveUp = warmEnd + std::chrono::seconds(60);
            const auto measureBlocks = (long) (measureSeconds * rate / blockSize);
            juce::int64 pos = 0;
            int streamingRun = 0;

            const auto timed = [](juce::AudioProcessor& p, juce::AudioBuffer<float>& b, juce::MidiBuffer& m) {
                const auto t0 = std::chrono::steady_clock::now();
                p.processBlock(b, m);
                const auto t1 = std::chrono::steady_clock::now();
                return std::chrono::duration<double, std::micro>(t1 - t0).count();
            };

            while ((long) times.size() < measureBlocks && std::chrono::steady_clock::now() < giveUp)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample(ch, i, 0.25f * (float) std::sin(0.01 * (double) (pos + i) + ch));
                floorBuffer.makeCopyOf(buffer, true);
                copyBuffer.makeCopyOf(buffer, true);

                streamingRun = session.getStreamState() == Session::streamStreaming ? streamingRun + 1 : 0;
                const bool measure = streamingRun > 1000 && std::chrono::steady_clock::now() > warmEnd;

                // The three take turns at going first, so that none always finds the
                // caches another left.
                const long turn = (pos / blockSize) % 3;
                double floorUs = 0.0, copyUs = 0.0, us = 0.0;
                long before = 0;
                for (long k = 0; k < 3; ++k)
                {
                    switch ((turn + k) % 3)
                    {
                        case 0:
                            floorUs = timed(bare, floorBuffer, midi);
                            break;
                        case 1:
                            copyUs = timed(copyFloor, copyBuffer, midi);
                            break;
                        default:
                            before = allocations.load();
                            countAllocations = measure;
                            us = timed(*processor, buffer, midi);
                            countAllocations = false;
                            break;
                    }
                }

                if (measure && times.empty())
                {
                    rusage usage {};
                    getrusage(RUSAGE_THREAD, &usage);
                    measuredFaults = -(usage.ru_minflt + usage.ru_majflt);
                    measuredSwitches = -usage.ru_nvcsw - usage.ru_nivcsw;
                }
                if (measure)
                {
                    times.push_back(us);
                    floorTimes.push_back(floorUs);
                    copyFloorTimes.push_back(copyUs);
                    measuredAllocations += allocations.load() - before;
                }

                pos += blockSize;
                next += std::chrono::microseconds((juce::int64) (blockSize * 1.0e6 / rate));
                std::this_thread::sleep_until(next);
            }
            {
                // Page faults and context switches of this thread over the measured
                // blocks; the harness's own sleeps count one voluntary switch per block.
                rusage usage {};
                getrusage(RUSAGE_THREAD, &usage);
                measuredFaults += usage.ru_minflt + usage.ru_majflt;
                measuredSwitches += usage.ru_nvcsw + usage.ru_nivcsw;
            }
            finished = true;
        });

        if (!session.connectToSocket("127.0.0.1", server.port(), 3000))
            std::printf("error: the session did not connect\n");

        // The audio thread ends after its quota of measured blocks, or gives up.
        pumpUntil([&] { return finished.load(); }, (int) ((warmSeconds + measureSeconds) * 1000.0) + 90000);
        audio.join();

        if ((long) times.size() < (long) (measureSeconds * rate / blockSize))
        {
            std::printf("error: the stream never settled\n");
            exitCode = 1;
        }

        if (!times.empty())
        {
            const auto quantile = [](std::vector<double> v, double q) {
                std::sort(v.begin(), v.end());
                return v[(size_t) std::min((double) v.size() - 1, q * (double) v.size())];
            };
            const double periodUs = blockSize * 1.0e6 / rate;
            const double median = quantile(times, 0.5), p999 = quantile(times, 0.999);
            const double floorMedian = quantile(floorTimes, 0.5), floorP999 = quantile(floorTimes, 0.999);
            std::printf("process_block_realtime: %d flag%s%s\n", realtime, realtimeNote.empty() ? "" : " # ",
                        realtimeNote.c_str());
            std::printf("process_block_blocks_measured: %zu blocks\n", times.size());
            std::printf("process_block_median: %.2f us\n", median);
            std::printf("process_block_p99_9: %.2f us\n", p999);
            std::printf("process_block_max: %.2f us\n", *std::max_element(times.begin(), times.end()));
            std::printf("process_block_p99_9_of_period: %.3f %%\n", 100.0 * p999 / periodUs);
            std::printf("process_block_allocations: %ld count\n", measuredAllocations);
            std::printf("process_block_page_faults: %ld count\n", measuredFaults);
            std::printf("process_block_context_switches_per_block: %.3f count\n",
                        (double) measuredSwitches / (double) times.size());
            std::printf("process_block_floor_median: %.2f us\n", floorMedian);
            std::printf("process_block_floor_p99_9: %.2f us\n", floorP999);
            std::printf("process_block_median_to_floor: %.2f x\n", median / floorMedian);
            std::printf("process_block_p99_9_to_floor: %.2f x\n", p999 / floorP999);
            const double copyMedian = quantile(copyFloorTimes, 0.5), copyP999 = quantile(copyFloorTimes, 0.999);
            std::printf("process_block_copy_floor_median: %.2f us\n", copyMedian);
            std::printf("process_block_copy_floor_p99_9: %.2f us\n", copyP999);
            std::printf("process_block_median_to_copy_floor: %.2f x\n", median / copyMedian);
            std::printf("process_block_p99_9_to_copy_floor: %.2f x\n", p999 / copyP999);
        }
        session.disconnect();
    }
    server.stop();
    juce::DeletedAtShutdown::deleteAll();
    return exitCode;
}
