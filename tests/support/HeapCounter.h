#pragma once
// Counts heap allocations (malloc and friends, and operator new) and mutex locks made on the current
// thread while an Armed guard is alive. The counting replaces those functions for the whole test binary
// (support/counting/HeapCounter.cpp), so tests that include this header are built into counting binaries
// of their own (tests/CMakeLists.txt moves them there), and the other test binaries keep the real
// functions for the sanitizers.
#ifndef TARNEL_HEAP_COUNTING
#error                                                                                                       \
    "This test counts allocations for its whole binary: re-run CMake so that it is built into a counting binary."
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#error                                                                                                       \
    "AddressSanitizer and ThreadSanitizer replace malloc themselves: the counting binaries are not built with them."
#endif

#include <atomic>

namespace heapcount
{
inline thread_local bool armed = false;
inline std::atomic<long> allocations{0};
inline std::atomic<long> locks{0};

inline void countAllocation() noexcept
{
    if (armed)
        allocations.fetch_add(1, std::memory_order_relaxed);
}

inline void reset() noexcept
{
    allocations = 0;
    locks = 0;
}

/** Counts on this thread while alive. */
struct Armed
{
    Armed() { armed = true; }
    ~Armed() { armed = false; }
};
} // namespace heapcount
