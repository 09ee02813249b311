// Fuzz target: an input stem as tarnel-render opens it. The header reader (RIFF, RF64, AIFF) and the stem
// checks run on the bytes as a file; an accepted stem reads at its start and its end. Wherever the header
// reader finds a whole WAV file and JUCE's WAV reader and ours both take it, they agree on the format and on
// every sample of several read windows, as integers and as floats; and an accepted stem's reader reports the
// format the header reader found.
#include "cli/files/PcmWavReader.h"
#include "cli/files/StemFile.h"
#include "cli/files/StemHeader.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace
{
void require(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "audio file fuzz: %s\n", what);
        std::abort();
    }
}

struct Setup
{
    juce::ScopedJuceInitialiser_GUI runtime;
    juce::AudioFormatManager formats;
    // One file per process, in memory where the system has a RAM folder.
    juce::File file{(juce::File("/dev/shm").isDirectory()
                         ? juce::File("/dev/shm")
                         : juce::File::getSpecialLocation(juce::File::tempDirectory))
                        .getChildFile("tarnel-fuzz-" + juce::String(static_cast<int>(getpid())) + ".wav")};

    Setup()
    {
        // The containers with headers of our own reading; FLAC and Ogg go to the system's decoders.
        formats.registerFormat(new juce::WavAudioFormat(), true);
        formats.registerFormat(new juce::AiffAudioFormat(), false);
    }
    ~Setup() { file.deleteFile(); }
};

Setup* setup = nullptr;

constexpr int maxComparedChannels = 64;

// Reads the window from both readers into fresh buffers (as integers or floats, with one more channel
// than the file has and, with two or more, the second left out when sparse) and requires equal results.
void compareWindow(juce::AudioFormatReader& ours, juce::AudioFormatReader& juces, juce::int64 start,
                   int count, bool asFloat, bool sparse)
{
    const int channels = static_cast<int>(juces.numChannels);
    const int dest = sparse ? channels + 1 : channels;
    std::vector<std::vector<int>> a(static_cast<size_t>(dest),
                                    std::vector<int>(static_cast<size_t>(count), 0x5a5a5a5a));
    auto b = a;
    std::vector<int*> pa, pb;
    for (int c = 0; c < dest; ++c)
    {
        const bool skip = sparse && c == 1 && channels > 1;
        pa.push_back(skip ? nullptr : a[static_cast<size_t>(c)].data());
        pb.push_back(skip ? nullptr : b[static_cast<size_t>(c)].data());
    }
    bool okA = false, okB = false;
    if (asFloat)
    {
        okA = ours.read(reinterpret_cast<float* const*>(pa.data()), dest, start, count);
        okB = juces.read(reinterpret_cast<float* const*>(pb.data()), dest, start, count);
    }
    else
    {
        okA = ours.read(pa.data(), dest, start, count, false);
        okB = juces.read(pb.data(), dest, start, count, false);
    }
    require(okA == okB, "the readers disagree on whether a window reads");
    require(a == b, "the readers read different samples");
}

void compareWav(const std::uint8_t* data, std::size_t size)
{
    const auto ours = tcli::PcmWavReader::open(setup->file);
    std::unique_ptr<juce::AudioFormatReader> juces(
        juce::WavAudioFormat().createReaderFor(new juce::MemoryInputStream(data, size, false), true));
    if (ours == nullptr || juces == nullptr)
        return;
    require(ours->lengthInSamples == juces->lengthInSamples, "the readers disagree on the length");
    require(ours->numChannels == juces->numChannels, "the readers disagree on the channels");
    require(ours->bitsPerSample == juces->bitsPerSample, "the readers disagree on the sample size");
    require(ours->usesFloatingPointData == juces->usesFloatingPointData, "the readers disagree on float");
    require(ours->sampleRate == juces->sampleRate, "the readers disagree on the rate");

    // At most 2048 samples per window over all channels, so that each input runs fast: a header may
    // declare thousands of channels. The unit test reads windows longer than the reader's buffer.
    const auto length = juces->lengthInSamples;
    const int count = std::max(1, 2048 / static_cast<int>(std::max(1u, juces->numChannels)));
    const juce::int64 starts[] = {0, -3, length - count / 2, length / 2};
    for (auto start : starts)
        for (const bool asFloat : {false, true})
            for (const bool sparse : {false, true})
                compareWindow(*ours, *juces, start, count, asFloat, sparse);
}

void readStem(tcli::StemFile& stem, const tcli::StemHeader& header, std::size_t size)
{
    auto& reader = stem.reader();
    if (header.container != tcli::StemHeader::Container::none)
    {
        require(static_cast<int>(reader.numChannels) == header.channels,
                "the header reader's channels differ");
        require(static_cast<int>(reader.bitsPerSample) == header.bitsPerSample,
                "the header reader's sample size differs");
        require(reader.usesFloatingPointData == header.isFloat, "the header reader's float flag differs");
        // JUCE's AIFF reader keeps only the whole hertz of the 80-bit rate.
        if (header.container == tcli::StemHeader::Container::wav)
            require(reader.sampleRate == header.sampleRate, "the header reader's rate differs");
        // No more audio than the file holds, or the render would go on in silence.
        const auto frameBytes = static_cast<juce::int64>(reader.numChannels * reader.bitsPerSample / 8);
        require(stem.length() <= static_cast<juce::int64>(size) / frameBytes,
                "an accepted stem declares more audio than the file holds");
    }
    const int count = 1 << 11;
    juce::AudioBuffer<float> buffer(stem.channels(), count);
    for (const auto start : {juce::int64{0}, stem.length() - count / 2})
        require(reader.read(buffer.getArrayOfWritePointers(), stem.channels(), start, count),
                "an accepted stem does not read");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setup = new Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20)
        return -1;
    juce::MemoryInputStream memory(data, size, false);
    const auto header = tcli::StemHeader::read(memory, size);

    require(setup->file.replaceWithData(data, size), "cannot write the input file");
    tcli::StemFile stem;
    if (stem.open(setup->file, "bass", setup->formats).wasOk())
        readStem(stem, header, size);

    // Only files whose header holds what it declares reach a sample reader in the renderer; JUCE's
    // reader believes any chunk size (a 2 GB metadata chunk in a small file is allocated and cleared).
    // JUCE's reader also names the channels in time that grows with the square of their number (a header
    // may declare 65535, a second's work), and the renderer refuses more than two before any sample
    // reader opens the file, so the readers are compared on files of up to maxComparedChannels.
    if (header.container == tcli::StemHeader::Container::wav && header.damage.isEmpty() &&
        header.channels <= maxComparedChannels)
        compareWav(data, size);
    return 0;
}
