// Proves that Core::process never allocates: this test binary routes every heap allocation (malloc and
// friends, and therefore operator new) through a counter that is armed only around process() calls.
#include "engine/CoreHarness.h"
#include "support/Signals.h"
#include "tarnel/Core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C"
{
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);
    void* __libc_memalign(std::size_t, std::size_t);
    void __libc_free(void*);
}

namespace
{
std::atomic<bool> armed{false};
std::atomic<long> allocations{0};

inline void count() noexcept
{
    if (armed.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C"
{
    void* malloc(std::size_t n)
    {
        count();
        return __libc_malloc(n);
    }

    void* calloc(std::size_t n, std::size_t size)
    {
        count();
        return __libc_calloc(n, size);
    }

    void* realloc(void* p, std::size_t n)
    {
        count();
        return __libc_realloc(p, n);
    }

    void* aligned_alloc(std::size_t alignment, std::size_t n)
    {
        count();
        return __libc_memalign(alignment, n);
    }

    void* memalign(std::size_t alignment, std::size_t n)
    {
        count();
        return __libc_memalign(alignment, n);
    }

    int posix_memalign(void** out, std::size_t alignment, std::size_t n)
    {
        count();
        void* p = __libc_memalign(alignment, n);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }

    void free(void* p)
    {
        __libc_free(p);
    }
}

// operator new is replaced too, so the count holds even if the C++ library does not reach malloc.
void* operator new(std::size_t n)
{
    count();
    if (void* p = __libc_malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    count();
    return __libc_malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept
{
    return operator new(n, t);
}
void operator delete(void* p) noexcept
{
    __libc_free(p);
}
void operator delete[](void* p) noexcept
{
    __libc_free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    __libc_free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    __libc_free(p);
}

namespace
{
struct Armed
{
    Armed()
    {
        allocations = 0;
        armed = true;
    }
    ~Armed() { armed = false; }
};

TEST(CoreAllocation, CounterSeesAllocations)
{
    // The counter itself works: a vector and a plain malloc inside the armed section are both seen.
    long seen = 0;
    {
        Armed a;
        std::vector<int> v(100);
        void* p = std::malloc(64);
        seen = allocations.load();
        std::free(p);
        v.clear();
    }
    EXPECT_GE(seen, 2);
}

TEST(CoreAllocation, ProcessNeverAllocates)
{
    const double rate = 48000.0;
    const auto len = static_cast<std::size_t>(4.0 * rate);
    const auto quarter = static_cast<std::size_t>(0.25 * rate);
    std::vector<tsupport::BassNote> notes;
    const double hz[] = {55.0, 73.4, 49.0, 65.4};
    for (std::size_t n = 0, k = 0; n < len; n += quarter, ++k)
        notes.push_back({hz[k % 4], std::min(quarter, len - n)});
    const auto bass = tsupport::bassLine(rate, notes, 0.4);
    const auto kick = tsupport::kickTrack(rate, len, 2400, 24000);
    enginetest::Channels io{bass, bass};
    enginetest::Channels side{kick, kick};

    for (int mode : {0, 1, 2})
    {
        tarnel::Core core;
        core.prepare(rate, 2);
        core.params.windowMs = 120.0f;
        core.params.maxShiftMs = 5.0f;
        core.params.follow = true;
        core.params.mode = mode;
        float* outPtr[2];
        const float* sidePtr[2];
        long total = 0;
        for (std::size_t off = 0; off < len; off += 480)
        {
            const std::size_t n = std::min<std::size_t>(480, len - off);
            for (int c = 0; c < 2; ++c)
            {
                outPtr[c] = io[static_cast<std::size_t>(c)].data() + off;
                sidePtr[c] = side[static_cast<std::size_t>(c)].data() + off;
            }
            if (off == len / 2)
                core.params.focusHz = 90.0f; // a redesign inside process
            Armed a;
            core.process(outPtr, outPtr, 2, sidePtr, 2, static_cast<int>(n));
            total += allocations.load();
        }
        EXPECT_EQ(total, 0) << "mode " << mode;
        EXPECT_GE(core.hitCount.load(), 7) << "mode " << mode;
        EXPECT_GE(core.historyCount.load(), 7) << "mode " << mode;
        io = {bass, bass};
    }
}
} // namespace
