#pragma once
// A DAW for tests: a play head the test starts and stops, and a thread that calls a
// processor's processBlock at the pace of the host rate (a faster feed counts as an
// offline render). Each block's input is filled by a function of the timeline position,
// so what a server receives can be checked against what was played.
#include "TestEnv.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace pwtest
{
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(playing.load());
        info.setTimeInSamples(time.load());
        return info;
    }

    std::atomic<bool> playing { false };
    std::atomic<juce::int64> time { 0 };
};

class PlayingHost
{
public:
    // fill(channel, timeline position) gives the input sample; the timeline advances only
    // while the play head plays.
    using Fill = std::function<float(int channel, juce::int64 position)>;

    // One DAW track: a processor and what plays into it. All tracks share the play head
    // and get each block in the order given, as a DAW runs the plug-ins of its tracks.
    struct Track
    {
        juce::AudioProcessor* processor = nullptr;
        Fill fill;
        int channels = 2;
    };

    PlayingHost(juce::AudioProcessor& p, double sampleRate, int blockSize, Fill f)
        : PlayingHost({ { &p, std::move(f), 2 } }, sampleRate, blockSize)
    {
    }

    PlayingHost(std::vector<Track> t, double sampleRate, int blockSize)
        : tracks(std::move(t)), rate(sampleRate), block(blockSize)
    {
        for (auto& track : tracks)
            track.processor->setPlayHead(&head);
        thread = std::thread([this] { run(); });
    }

    ~PlayingHost()
    {
        finish = true;
        thread.join();
        for (auto& track : tracks)
            track.processor->setPlayHead(nullptr);
    }

    // Take effect at the next block (the host thread moves the play head between blocks).
    void play() { wantPlay = true; }
    void stop() { wantPlay = false; }

    // Runs the message loop until the timeline has played this far.
    bool playUntil(juce::int64 position, int timeoutMs)
    {
        play();
        return runLoopUntil([&] { return head.time.load() >= position; }, timeoutMs);
    }

    // Runs the message loop for about this many blocks.
    void runBlocks(int count)
    {
        const auto target = blocksDone.load() + count;
        runLoopUntil([&] { return blocksDone.load() >= target; }, 60000);
    }

    TestPlayHead head;
    std::atomic<long> blocksDone { 0 };

private:
    void run()
    {
        std::vector<juce::AudioBuffer<float>> buffers;
        for (const auto& track : tracks)
            buffers.emplace_back(track.channels, block);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        while (! finish.load())
        {
            const bool playing = wantPlay.load();
            head.playing = playing;
            const auto pos = head.time.load();
            for (size_t k = 0; k < tracks.size(); ++k)
            {
                auto& buffer = buffers[k];
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample(ch, i, playing && tracks[k].fill ? tracks[k].fill(ch, pos + i) : 0.0f);
                tracks[k].processor->processBlock(buffer, midi);
            }
            if (playing)
                head.time = pos + block;
            ++blocksDone;
            next += std::chrono::microseconds((juce::int64) (block * 1.0e6 / rate));
            std::this_thread::sleep_until(next);
        }
    }

    std::vector<Track> tracks;
    const double rate;
    const int block;
    std::atomic<bool> finish { false }, wantPlay { false };
    std::thread thread;
};
} // namespace pwtest
