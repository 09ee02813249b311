#pragma once
// Counts heap allocations (malloc and friends, and operator new) and mutex locks made on the current
// thread while an Armed guard is alive, by replacing those functions for the whole test binary.
// Include this header in exactly one source file of a test binary: it defines the replacements.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

extern "C"
{
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);
    void* __libc_memalign(std::size_t, std::size_t);
    void __libc_free(void*);
}

namespace heapcount
{
inline thread_local bool armed = false;
inline std::atomic<long> allocations{0};
inline std::atomic<long> locks{0};

using MutexLock = int (*)(pthread_mutex_t*);
// Resolved before main, so the lookup's own allocations are never counted.
inline const MutexLock realMutexLock = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));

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

extern "C"
{
    void* malloc(std::size_t n)
    {
        heapcount::countAllocation();
        return __libc_malloc(n);
    }
    void* calloc(std::size_t n, std::size_t size)
    {
        heapcount::countAllocation();
        return __libc_calloc(n, size);
    }
    void* realloc(void* p, std::size_t n)
    {
        heapcount::countAllocation();
        return __libc_realloc(p, n);
    }
    void* aligned_alloc(std::size_t alignment, std::size_t n)
    {
        heapcount::countAllocation();
        return __libc_memalign(alignment, n);
    }
    void* memalign(std::size_t alignment, std::size_t n)
    {
        heapcount::countAllocation();
        return __libc_memalign(alignment, n);
    }
    int posix_memalign(void** out, std::size_t alignment, std::size_t n)
    {
        heapcount::countAllocation();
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
    int pthread_mutex_lock(pthread_mutex_t* m)
    {
        if (heapcount::armed)
            heapcount::locks.fetch_add(1, std::memory_order_relaxed);
        return heapcount::realMutexLock(m);
    }
}

// operator new is replaced too, so the count holds even if the C++ library does not reach malloc.
void* operator new(std::size_t n)
{
    heapcount::countAllocation();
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
    heapcount::countAllocation();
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
