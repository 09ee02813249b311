#include "tarnel/ScopeBuffer.h"

#include <new>
#include <type_traits>

namespace tarnel
{

ScopeBuffer::Ring ScopeBuffer::zeroedRing()
{
    static_assert(std::is_trivially_default_constructible_v<std::atomic<float>> &&
                      std::is_trivially_destructible_v<std::atomic<float>>,
                  "the rings are used in place in zeroed memory");
    void* p = std::calloc(static_cast<std::size_t>(ringLength), sizeof(std::atomic<float>));
    if (p == nullptr)
        throw std::bad_alloc();
    return Ring(static_cast<std::atomic<float>*>(p));
}

ScopeBuffer::ScopeBuffer() : kickRing(zeroedRing()), bassInRing(zeroedRing()), bassOutRing(zeroedRing())
{
    reset(48000.0, 0);
}

ScopeBuffer::~ScopeBuffer() = default;

void ScopeBuffer::reset(double rate, int latencySamples) noexcept
{
    writePos.store(0, std::memory_order_release);
    sampleRate.store(rate, std::memory_order_relaxed);
    latency.store(latencySamples, std::memory_order_relaxed);
    // Only what was written since the last reset: the rest is still zero. Saves clearing 24 MB per
    // prepare when little was played.
    const std::int64_t end = std::min(dirtyEnd.load(std::memory_order_relaxed), ringLength);
    for (auto* ring : {kickRing.get(), bassInRing.get(), bassOutRing.get()})
        for (std::int64_t i = 0; i < end; ++i)
            ring[i].store(0.0f, std::memory_order_relaxed);
    dirtyEnd.store(0, std::memory_order_relaxed);
    // Raised last, with release, so a reader that sees the new generation also sees the cleared data.
    generation.fetch_add(1, std::memory_order_release);
}

void ScopeBuffer::copy(std::int64_t first, int count, float* kick, float* bassIn,
                       float* bassOut) const noexcept
{
    for (int j = 0; j < count; ++j)
    {
        const std::int64_t t = first + j;
        if (kick != nullptr)
            kick[j] = kickAt(t);
        if (bassIn != nullptr)
            bassIn[j] = bassInAt(t);
        if (bassOut != nullptr)
            bassOut[j] = bassOutAt(t);
    }
}

} // namespace tarnel
