// The replacements behind support/HeapCounter.h: malloc and friends, operator new and
// pthread_mutex_lock count while the calling thread is armed. Linked only into the counting binaries.
#include "support/HeapCounter.h"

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

namespace
{
using MutexLock = int (*)(pthread_mutex_t*);

MutexLock lookUpMutexLock() noexcept
{
    return reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
}

// Resolved before main, so the lookup's own allocations are never counted; a lock taken by another
// file's static initialiser before this one has run looks it up itself.
std::atomic<MutexLock> realMutexLock{lookUpMutexLock()};
} // namespace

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
        MutexLock real = realMutexLock.load(std::memory_order_relaxed);
        if (real == nullptr)
        {
            real = lookUpMutexLock();
            realMutexLock.store(real, std::memory_order_relaxed);
        }
        return real(m);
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
