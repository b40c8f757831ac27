#pragma once
// Replaces the program's global operator new and delete (include this in one file of a
// test program only): while countingAllocations is set on a thread, that thread's heap
// allocations are counted and the largest one kept.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace pwtest
{
inline thread_local bool countingAllocations = false;
inline thread_local long allocationCount = 0;
inline thread_local std::size_t largestAllocation = 0;
} // namespace pwtest

void* operator new(std::size_t n)
{
    if (pwtest::countingAllocations)
    {
        ++pwtest::allocationCount;
        pwtest::largestAllocation = std::max(pwtest::largestAllocation, n);
    }
    if (void* p = std::malloc(n > 0 ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
