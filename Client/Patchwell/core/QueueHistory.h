#pragma once
// QueueHistory: the last 40 readings of a queue level in milliseconds, with a
// truncating average. One thread writes, any thread may read: the slots are atomics,
// so a reader sees each value whole (the set of 40 may straddle one write).
#include <array>
#include <atomic>

class QueueHistory
{
public:
    static constexpr int size = 40;

    QueueHistory() noexcept { clear(); }

    void clear() noexcept
    {
        for (auto& v : values)
            v.store(0.0, std::memory_order_relaxed);
        index.store(0, std::memory_order_relaxed);
        last.store(0.0, std::memory_order_relaxed);
    }

    // Writes value at the next slot and makes it the last value. Single writer.
    void write(double value) noexcept
    {
        const int i = index.load(std::memory_order_relaxed);
        values[(size_t) i].store(value, std::memory_order_relaxed);
        index.store((i + 1) % size, std::memory_order_relaxed);
        last.store(value, std::memory_order_release);
    }

    double getLast() const noexcept { return last.load(std::memory_order_acquire); }
    int getIndex() const noexcept { return index.load(std::memory_order_relaxed); }
    double getValue(int slot) const noexcept { return values[(size_t) slot].load(std::memory_order_relaxed); }

    // The sum of the 40 slots, truncated toward zero after every addition, divided by
    // 40 with the remainder dropped.
    double average() const noexcept
    {
        int sum = 0;
        for (auto& v : values)
            sum = (int) ((double) sum + v.load(std::memory_order_relaxed));
        return (double) (sum / size);
    }

private:
    std::array<std::atomic<double>, size> values;
    std::atomic<int> index { 0 };
    std::atomic<double> last { 0.0 };
};
