/*
 * Moves samples through a ring addressed by running counts: written and read only grow, their
 * difference is the fill level, and a count modulo capacity is the slot. write() stores the mark
 * and the samples before it advances written, which is what lets drain() and its copyOut() read
 * both without a lock.
 */
#include "ChannelFifo.h"

#include <algorithm>
#include <cstring>

ChannelFifo::ChannelFifo(int cap) : capacity(juce::jmax(2, cap)), buffer((size_t) capacity, 0.0f) {}

int ChannelFifo::getNumReady() const noexcept
{
    return (int) (written.load(std::memory_order_acquire) - read.load(std::memory_order_acquire));
}

bool ChannelFifo::write(const float* samples, int n, juce::int64 position) noexcept
{
    if (n <= 0)
        return true;

    const auto w = written.load(std::memory_order_relaxed);
    const auto used = (int) (w - read.load(std::memory_order_acquire));
    // One slot stays free: with capacity 8 and 3 samples queued, a block of 4 fits and one of 5 is
    // refused.
    if (capacity - used - 1 < n)
        return false;

    if (position != writtenEnd)
    {
        const auto m = marksWritten.load(std::memory_order_relaxed);
        if (m - marksConsumed.load(std::memory_order_acquire) >= (juce::uint64) maxMarks)
            return false;
        marks[(size_t) (m % maxMarks)] = { w, position };
        marksWritten.store(m + 1, std::memory_order_release);
    }

    const auto start = (int) (w % (juce::uint64) capacity);
    // With capacity 8 and start 6, a block of 5 puts 2 samples at the end and 3 at the front.
    const auto first = std::min(n, capacity - start);
    std::memcpy(buffer.data() + start, samples, (size_t) first * sizeof(float));
    if (first < n)
        std::memcpy(buffer.data(), samples + first, (size_t) (n - first) * sizeof(float));

    writtenEnd = position + n;
    written.store(w + (juce::uint64) n, std::memory_order_release);
    return true;
}

void ChannelFifo::copyOut(juce::uint64 from, float* dest, int count) const noexcept
{
    const auto start = (int) (from % (juce::uint64) capacity);
    const auto first = std::min(count, capacity - start);
    std::memcpy(dest, buffer.data() + start, (size_t) first * sizeof(float));
    if (first < count)
        std::memcpy(dest + first, buffer.data(), (size_t) (count - first) * sizeof(float));
}
