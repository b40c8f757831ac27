#pragma once
// The queue of one input channel between the audio thread (the only writer) and
// the sender thread (the only reader): a lock-free ring of samples plus a small
// ring of timeline marks. A mark says "the sample written at this count sits at
// this timeline position"; the writer adds one whenever a block does not continue
// where the previous written block ended (first block, loop, seek, or a block lost
// to a full ring), so every batch the reader takes out carries the host position of
// its first sample.
#include <juce_core/juce_core.h>

#include <atomic>
#include <limits>
#include <vector>

class ChannelFifo
{
public:
    static constexpr juce::int64 none = std::numeric_limits<juce::int64>::min();
    static constexpr int maxMarks = 64;

    // Holds at most capacity - 1 samples.
    explicit ChannelFifo(int capacity);

    int getCapacity() const noexcept { return capacity; }
    int getNumReady() const noexcept;
    int getFreeSpace() const noexcept { return capacity - 1 - getNumReady(); }

    // Audio thread. Queues all n samples, whose first sits at timeline position
    // `position`, or nothing when the ring (or the mark ring) has no room: a block
    // is never queued in part. Never blocks or allocates.
    bool write(const float* samples, int n, juce::int64 position) noexcept;

    // Sender thread. Hands every queued sample to emit(position, samples, count)
    // as runs of consecutive timeline positions, in order; the ring's two pieces
    // are joined through `scratch`. Returns the number of samples taken.
    template <typename Emit>
    int drain(std::vector<float>& scratch, Emit&& emit)
    {
        const auto end = written.load(std::memory_order_acquire);
        auto pos = readCount;
        int taken = 0;

        while (pos < end)
        {
            auto markEnd = marksWritten.load(std::memory_order_acquire);
            while (marksRead < markEnd && marks[(size_t) (marksRead % maxMarks)].at <= pos)
            {
                nextSampleNumber = marks[(size_t) (marksRead % maxMarks)].position;
                ++marksRead;
                marksConsumed.store(marksRead, std::memory_order_release);
            }

            auto runEnd = end;
            if (marksRead < markEnd)
                runEnd = juce::jmin(runEnd, marks[(size_t) (marksRead % maxMarks)].at);

            const auto count = (int) (runEnd - pos);
            scratch.resize((size_t) count);
            copyOut(pos, scratch.data(), count);
            emit(nextSampleNumber, (const float*) scratch.data(), count);

            nextSampleNumber += count;
            pos = runEnd;
            taken += count;
            readCount = pos;
            read.store(pos, std::memory_order_release);
        }
        return taken;
    }

    // The timeline number the next taken sample carries (reader side).
    juce::int64 getNextSampleNumber() const noexcept { return nextSampleNumber; }

private:
    struct Mark
    {
        juce::uint64 at = 0;          // write count of the first sample of the block
        juce::int64 position = 0;     // its timeline position
    };

    void copyOut(juce::uint64 from, float* dest, int count) const noexcept;

    const int capacity;
    std::vector<float> buffer;

    std::atomic<juce::uint64> written { 0 }; // samples ever written (writer)
    std::atomic<juce::uint64> read { 0 };    // samples ever taken (reader)

    Mark marks[maxMarks];
    std::atomic<juce::uint64> marksWritten { 0 };
    std::atomic<juce::uint64> marksConsumed { 0 };

    // writer only
    juce::int64 writtenEnd = none;           // timeline position after the last written block

    // reader only
    juce::uint64 readCount = 0;
    juce::uint64 marksRead = 0;
    juce::int64 nextSampleNumber = 0;

    JUCE_DECLARE_NON_COPYABLE(ChannelFifo)
};
