/*
 * Checks the ring buffer that carries kick, bass input and bass output from the audio side to a
 * reader. A writer stores input samples latency positions ahead, stores the output at the current
 * position and then publishes the new write position; readers stay within the range derived from
 * it. The tests fill the rings with a pattern computable from any position, so a lost, shifted or
 * overwritten sample shows up as a wrong value. Others check the readable range, the wrap of
 * positions and that a reset leaves nothing behind.
 */
#include "tarnel/ScopeBuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using tarnel::ScopeBuffer;

// A value per position that differs between the three rings and stays exact as a float.
float pattern(std::int64_t t, int ring)
{
    // The values are whole numbers far below 2^24, hence exact. One lap of 2097152 positions
    // changes the remainder by 3360, so a sample left from the previous lap cannot pass for the
    // current one.
    return static_cast<float>((t * 7 + ring * 131) % 65521) - 32000.0f;
}

// Drives the buffer the way the processor does: input rings latency ahead before the engine, output
// ring after it, writePos published per chunk.
void writeChunks(ScopeBuffer& s, std::int64_t total, int chunk)
{
    // Latency is read once, so reset() has to set it before this call. Writing resumes at the
    // published position.
    const int latency = s.latency.load();
    std::int64_t w = s.writePos.load();
    while (w < total)
    {
        const int k = static_cast<int>(std::min<std::int64_t>(chunk, total - w));
        // The pattern uses the position without latency, so a reader finds pattern(t - latency) at
        // t in both input rings.
        for (int j = 0; j < k; ++j)
            s.writeInput(w + latency + j, pattern(w + j, 0), pattern(w + j, 1));
        for (int j = 0; j < k; ++j)
            s.writeOutput(w + j, pattern(w + j, 2));
        w += k;
        // Published only once all three rings hold the chunk, so the readable range does not cover
        // unwritten output.
        s.publish(w);
    }
}

TEST(ScopeBuffer, FreshBufferIsEmptyAtGenerationOne)
{
    auto s = std::make_unique<ScopeBuffer>();
    EXPECT_EQ(s->writePos.load(), 0);
    EXPECT_EQ(s->generation.load(), 1);
    EXPECT_EQ(s->sampleRate.load(), 48000.0);
    EXPECT_EQ(s->latency.load(), 0);
    EXPECT_TRUE(s->readable().empty());
    for (std::int64_t t : {std::int64_t{0}, std::int64_t{12345}, ScopeBuffer::ringMask})
    {
        EXPECT_EQ(s->kickAt(t), 0.0f);
        EXPECT_EQ(s->bassInAt(t), 0.0f);
        EXPECT_EQ(s->bassOutAt(t), 0.0f);
    }
}

TEST(ScopeBuffer, ReadableRangeKeepsAQuarterOfTheRingAwayFromTheWriter)
{
    struct Case
    {
        std::int64_t w, first, last;
    };
    // The range spans at most 1572864 positions, three quarters of the ring: at 2880000 it starts
    // at 2880000 - 1572864 = 1307136. The end is exclusive, so an empty range gives -1 as its last
    // position.
    for (const auto& c :
         {Case{0, 0, -1}, Case{1, 0, 0}, Case{1572864, 0, 1572863}, Case{2880000, 1307136, 2879999}})
    {
        const auto r = ScopeBuffer::readableRange(c.w);
        EXPECT_EQ(r.first, c.first) << c.w;
        EXPECT_EQ(r.end - 1, c.last) << c.w;
    }
}

TEST(ScopeBuffer, SixtySecondsAt48kKeepEveryReadablePositionIntact)
{
    auto s = std::make_unique<ScopeBuffer>();
    // Inputs run 6481 positions ahead of the output, so they overwrite old samples sooner; the
    // quarter kept free, 524288 positions, has to cover that.
    s->reset(48000.0, 6481);
    writeChunks(*s, 60 * 48000, 4096);

    const auto r = s->readable();
    ASSERT_EQ(r.first, 1307136);
    ASSERT_EQ(r.end - 1, 2879999);
    for (std::int64_t t = r.first; t < r.end; ++t)
    {
        ASSERT_EQ(s->kickAt(t), pattern(t - 6481, 0)) << t;
        ASSERT_EQ(s->bassInAt(t), pattern(t - 6481, 1)) << t;
        ASSERT_EQ(s->bassOutAt(t), pattern(t, 2)) << t;
    }
}

TEST(ScopeBuffer, CopyReadsTheRequestedRingsOnly)
{
    auto s = std::make_unique<ScopeBuffer>();
    writeChunks(*s, 10000, 1000);
    float kick[8] = {}, out[8] = {};
    // The null pointer skips the bass input ring. Latency is 0 in a fresh buffer, so kick and
    // output both sit at their own positions.
    s->copy(ScopeBuffer::ringLength + 5000, 8, kick, nullptr, out); // positions wrap onto the same ring
    for (int j = 0; j < 8; ++j)
    {
        EXPECT_EQ(kick[j], pattern(5000 + j, 0));
        EXPECT_EQ(out[j], pattern(5000 + j, 2));
    }
}

TEST(ScopeBuffer, ResetClearsEverythingAndRaisesGeneration)
{
    auto s = std::make_unique<ScopeBuffer>();
    writeChunks(*s, 50000, 4096);
    s->reset(44100.0, 5955);
    EXPECT_EQ(s->generation.load(), 2);
    EXPECT_EQ(s->writePos.load(), 0);
    EXPECT_EQ(s->sampleRate.load(), 44100.0);
    EXPECT_EQ(s->latency.load(), 5955);
    for (std::int64_t t = 0; t < 50000; ++t)
    {
        ASSERT_EQ(s->kickAt(t), 0.0f);
        ASSERT_EQ(s->bassInAt(t), 0.0f);
        ASSERT_EQ(s->bassOutAt(t), 0.0f);
    }
}

// reset() clears only what was written since the previous reset; whatever the writes were (single or
// block, past the end of the ring, before its start), the whole ring must read zero afterwards.
TEST(ScopeBuffer, ResetAfterAnyWritesLeavesTheWholeRingZero)
{
    struct Case
    {
        const char* name;
        std::int64_t first;
        int count;
        bool block;
    };
    // All cases share one buffer, so each also relies on the reset before it. The block at
    // ringLength - 50 puts 50 samples at the end of the ring and 4046 at its start; position -3
    // lands on the third slot from the end.
    const Case cases[] = {
        {"single writes near the start", 3, 100, false},
        {"block writes near the start", 0, 4096, true},
        {"block across the ring's end", ScopeBuffer::ringLength - 50, 4096, true},
        {"single writes across the ring's end", ScopeBuffer::ringLength - 2, 5, false},
        {"block far beyond the ring", 5 * ScopeBuffer::ringLength + 777, 2048, true},
        {"single write before the start", -3, 1, false},
    };
    auto s = std::make_unique<ScopeBuffer>();
    std::vector<float> values(4096);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The bare pattern is 0 where its remainder is 32000, and such a sample would look cleared
        // without a reset.
        for (int j = 0; j < c.count; ++j)
            values[static_cast<std::size_t>(j)] = pattern(c.first + j, 0) + 1e5f; // never zero
        if (c.block)
        {
            s->writeInputs(c.first, values.data(), values.data(), c.count);
            s->writeOutputs(c.first, values.data(), c.count);
        }
        else
            for (int j = 0; j < c.count; ++j)
            {
                s->writeInput(c.first + j, values[static_cast<std::size_t>(j)], 1.0f);
                s->writeOutput(c.first + j, 1.0f);
            }
        // Shows that the write reached the ring; otherwise the zero check below would prove
        // nothing. Nothing is published here, so reset() cannot take the written extent from
        // writePos.
        ASSERT_NE(s->kickAt(c.first), 0.0f);
        s->reset(48000.0, 100);
        for (std::int64_t t = 0; t < ScopeBuffer::ringLength; ++t)
            ASSERT_TRUE(s->kickAt(t) == 0.0f && s->bassInAt(t) == 0.0f && s->bassOutAt(t) == 0.0f) << t;
    }
}
} // namespace
