#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tarnel
{

/** Lock-free capture of kick, uncorrected bass and corrected bass on the output time line, for the scope.

    Position t of bassOutRing holds output sample t; positions t of kickRing and bassInRing hold the input
    samples that output t is aligned with (they are written `latency` samples ahead). Hit positions of
    the engine's hit table live on the same time line.

    Threads: one writer (the audio thread: writeInput, writeOutput, publish), readers on any other thread
    (readable, the *At accessors, copy). reset() runs on the writer's owner while the writer is idle.
    The rings are allocated once by the constructor and never change size. */
class ScopeBuffer
{
public:
    static constexpr int ringBits = 21;
    static constexpr std::int64_t ringLength = std::int64_t{1} << ringBits;
    static constexpr std::int64_t ringMask = ringLength - 1;
    /** Three quarters of the ring: older positions may already be overwritten by the input rings, which
        the writer fills up to latency plus one chunk ahead of writePos. */
    static constexpr std::int64_t readableSpan = ringLength / 4 * 3;

    /** Readable positions [first, end): end is the first position not yet complete. */
    struct Range
    {
        std::int64_t first = 0;
        std::int64_t end = 0;

        std::int64_t size() const noexcept { return end - first; }
        bool empty() const noexcept { return end <= first; }
        bool contains(std::int64_t t) const noexcept { return t >= first && t < end; }
    };

    ScopeBuffer();
    ~ScopeBuffer();
    ScopeBuffer(const ScopeBuffer&) = delete;
    ScopeBuffer& operator=(const ScopeBuffer&) = delete;

    /** Empties the buffer for a new rate and latency and raises generation. Owner thread, writer idle. */
    void reset(double rate, int latencySamples) noexcept;

    // Writer (audio thread).
    void writeInput(std::int64_t t, float kick, float bassIn) noexcept
    {
        markWritten(t, 1);
        const auto i = static_cast<std::size_t>(t & ringMask);
        kickRing[i].store(kick, std::memory_order_relaxed);
        bassInRing[i].store(bassIn, std::memory_order_relaxed);
    }
    void writeOutput(std::int64_t t, float bassOut) noexcept
    {
        markWritten(t, 1);
        bassOutRing[static_cast<std::size_t>(t & ringMask)].store(bassOut, std::memory_order_relaxed);
    }
    /** writeInput for positions t .. t + count - 1 from the arrays kick and bassIn. */
    void writeInputs(std::int64_t t, const float* kick, const float* bassIn, int count) noexcept
    {
        markWritten(t, count);
        for (int j = 0; j < count; ++j)
        {
            const auto i = static_cast<std::size_t>((t + j) & ringMask);
            kickRing[i].store(kick[j], std::memory_order_relaxed);
            bassInRing[i].store(bassIn[j], std::memory_order_relaxed);
        }
    }
    /** writeOutput for positions t .. t + count - 1 from the array bassOut. */
    void writeOutputs(std::int64_t t, const float* bassOut, int count) noexcept
    {
        markWritten(t, count);
        for (int j = 0; j < count; ++j)
            bassOutRing[static_cast<std::size_t>((t + j) & ringMask)].store(bassOut[j],
                                                                            std::memory_order_relaxed);
    }
    /** Publishes every sample written before positions < newWritePos. */
    void publish(std::int64_t newWritePos) noexcept
    {
        writePos.store(newWritePos, std::memory_order_release);
    }

    // Reader (any thread).
    static Range readableRange(std::int64_t w) noexcept
    {
        return {std::max<std::int64_t>(0, w - readableSpan), w};
    }
    /** Acquire-loads writePos and returns what may be read now. */
    Range readable() const noexcept { return readableRange(writePos.load(std::memory_order_acquire)); }
    float kickAt(std::int64_t t) const noexcept { return load(kickRing, t); }
    float bassInAt(std::int64_t t) const noexcept { return load(bassInRing, t); }
    float bassOutAt(std::int64_t t) const noexcept { return load(bassOutRing, t); }
    /** Copies positions first .. first + count - 1 of each ring whose destination is not null. */
    void copy(std::int64_t first, int count, float* kick, float* bassIn, float* bassOut) const noexcept;

    /** Frees a ring taken from calloc. */
    struct FreeRing
    {
        void operator()(std::atomic<float>* p) const noexcept { std::free(p); }
    };
    using Ring = std::unique_ptr<std::atomic<float>[], FreeRing>;

    std::atomic<std::int32_t> generation{0};
    Ring kickRing;
    Ring bassInRing;
    Ring bassOutRing;
    std::atomic<std::int64_t> writePos{0};
    std::atomic<double> sampleRate{48000.0};
    /** Written by reset only; atomic so that a reader racing a reset copies a whole value. */
    std::atomic<std::int32_t> latency{0};

private:
    /** Extends the part of the rings that reset() has to clear ([0, dirtyEnd) of ring indices). */
    void markWritten(std::int64_t t, int count) noexcept
    {
        const std::int64_t end = t >= 0 && t + count <= ringLength ? t + count : ringLength;
        if (end > dirtyEnd.load(std::memory_order_relaxed))
            dirtyEnd.store(end, std::memory_order_relaxed);
    }

    // Writer and reset only (never at the same time). The rings start zeroed.
    std::atomic<std::int64_t> dirtyEnd{0};

    /** A zeroed ring: calloc hands large blocks out as pages the system zeroes when first touched, so an
        instance that never shows a scope (an offline render, a host's scan) never pays for the 24 MB. */
    static Ring zeroedRing();

    static float load(const Ring& ring, std::int64_t t) noexcept
    {
        return ring[static_cast<std::size_t>(t & ringMask)].load(std::memory_order_relaxed);
    }
};

} // namespace tarnel
