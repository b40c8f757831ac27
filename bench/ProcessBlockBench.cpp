// Cost of the session's block processing while it streams through the fake audio
// server on loopback: 2 channels, 64-sample blocks at 48 kHz, fed in real time.
// Prints "name: value unit" lines.
#include "FakeAudioServer.h"
#include "MainProcessor.h"
#include "UserSettings.h"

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

void pumpUntil(const std::function<bool()>& pred, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!pred() && juce::Time::getMillisecondCounter() < end)
    {
        while (juce::dispatchNextMessageOnSystemQueue(true)) {}
        juce::Thread::sleep(1);
    }
}

// The product folders go below a scratch folder unless the caller chose them.
void useScratchFolders()
{
    const auto root = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("patchwell-bench");
    for (const char* name : { "PATCHWELL_USER_DIR", "PATCHWELL_COMMON_DIR", "PATCHWELL_DESKTOP_DIR" })
    {
        if (std::getenv(name) == nullptr)
        {
            const auto dir = root.getChildFile(name);
            dir.createDirectory();
            setenv(name, dir.getFullPathName().toRawUTF8(), 1);
        }
    }
}
} // namespace

int main()
{
    useScratchFolders();
    juce::ScopedJuceInitialiser_GUI juceInit;

    {
        UserSettings settings;
        settings.setValue("delaySize", 2); // 340 ms
        settings.setValue("format", 2);    // FLAC 24 bit, 48 kHz
    }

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

        std::vector<double> times;
        times.reserve((size_t) (measureSeconds * rate / blockSize) + 16);
        std::atomic<bool> finished { false };
        std::atomic<long> streamingBlocks { 0 };
        long measuredAllocations = 0;

        std::thread audio([&] {
            juce::AudioBuffer<float> buffer(2, blockSize);
            juce::MidiBuffer midi;
            auto next = std::chrono::steady_clock::now();
            const auto warmEnd = next + std::chrono::milliseconds((int) (warmSeconds * 1000.0));
            const auto measureBlocks = (long) (measureSeconds * rate / blockSize);
            juce::int64 pos = 0;
            int streamingRun = 0;

            while ((long) times.size() < measureBlocks)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample(ch, i, 0.25f * (float) std::sin(0.01 * (double) (pos + i) + ch));

                streamingRun = session.getStreamState() == Session::streamStreaming ? streamingRun + 1 : 0;
                const bool measure = streamingRun > 1000 && std::chrono::steady_clock::now() > warmEnd;

                const long before = allocations.load();
                countAllocations = measure;
                const auto t0 = std::chrono::steady_clock::now();
                processor->processBlock(buffer, midi);
                const auto t1 = std::chrono::steady_clock::now();
                countAllocations = false;

                if (measure)
                {
                    times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                    measuredAllocations += allocations.load() - before;
                    ++streamingBlocks;
                }

                pos += blockSize;
                next += std::chrono::microseconds((juce::int64) (blockSize * 1.0e6 / rate));
                std::this_thread::sleep_until(next);
            }
            finished = true;
        });

        if (!session.connectToSocket("127.0.0.1", server.port(), 3000))
            std::printf("error: the session did not connect\n");

        pumpUntil([&] { return finished.load(); }, (int) ((warmSeconds + measureSeconds) * 1000.0) + 30000);
        if (!finished.load())
        {
            std::printf("error: the stream never settled\n");
            exitCode = 1;
        }
        // The audio thread ends after its quota of measured blocks.
        audio.join();

        if (!times.empty())
        {
            std::sort(times.begin(), times.end());
            const auto at = [&](double q) { return times[(size_t) std::min((double) times.size() - 1, q * (double) times.size())]; };
            const double periodUs = blockSize * 1.0e6 / rate;
            std::printf("process_block_blocks_measured: %zu blocks\n", times.size());
            std::printf("process_block_median: %.2f us\n", at(0.5));
            std::printf("process_block_p99_9: %.2f us\n", at(0.999));
            std::printf("process_block_max: %.2f us\n", times.back());
            std::printf("process_block_p99_9_of_period: %.3f %%\n", 100.0 * at(0.999) / periodUs);
            std::printf("process_block_allocations: %ld count\n", measuredAllocations);
        }
        session.disconnect();
    }
    server.stop();
    juce::DeletedAtShutdown::deleteAll();
    return exitCode;
}
