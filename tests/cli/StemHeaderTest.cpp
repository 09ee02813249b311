// The WAV header reader on what only a huge file could hold: it must refuse without allocating for it.
#include "cli/files/StemHeader.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <vector>

namespace
{
void put32(std::vector<unsigned char>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void putId(std::vector<unsigned char>& out, const char* id)
{
    out.insert(out.end(), id, id + 4);
}

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
} // namespace

TEST(StemHeaderLimits, AMetadataChunkTooLongToReadIsRefusedBeforeAnythingIsAllocatedForIt)
{
    // A file of about 4 GB whose iXML and axml chunks declare nearly all of it. Only the header is
    // given; the reader must refuse from the declared sizes alone, as the peak memory shows.
    for (const char* id : {"iXML", "axml"})
    {
        SCOPED_TRACE(id);
        constexpr std::uint32_t metadata = 0xF0000000u;
        std::vector<unsigned char> header;
        putId(header, "RIFF");
        put32(header, 4 + 24 + 8 + metadata);
        putId(header, "WAVE");
        putId(header, "fmt ");
        put32(header, 16);
        for (const std::uint32_t field : {0x00020001u, 48000u, 48000u * 4u, 0x00100004u}) // PCM, 2 ch, 16 bit
            put32(header, field);
        putId(header, id);
        put32(header, metadata);
        const std::uint64_t size = header.size() + std::uint64_t{metadata};

        const long before = peakKilobytes();
        juce::MemoryInputStream in(header.data(), header.size(), false);
        const auto h = tcli::StemHeader::read(in, size);
        EXPECT_LT(peakKilobytes() - before, 64L * 1024L) << "kB more at the peak";
        EXPECT_EQ(h.container, tcli::StemHeader::Container::wav);
        EXPECT_EQ(h.damage, juce::String("its \"") + id + "\" metadata is too long to read");
    }
}
