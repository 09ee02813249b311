// Mutated state blocks, as a damaged project or another plug-in's data would hand them back: each one is
// either ignored completely or loaded into a tree whose every parameter is in range, and the processor
// keeps working. Seeded; TARNEL_STATE_FUZZ_ITERATIONS and TARNEL_STATE_FUZZ_SEED run it longer or
// elsewhere (for example TARNEL_STATE_FUZZ_ITERATIONS=1000000); TARNEL_STATE_FUZZ_LAST names a file that
// receives each input before it is loaded, so that a crash or hang leaves the culprit behind.
#include "plugin/ParamTestSupport.h"
#include "plugin/TarnelProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
using namespace ptest;

// An unset or empty variable gives the fallback. Text without a leading number reads as 0, and
// trailing text is ignored, so 12x counts as 12.
long envOr(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != 0 ? std::strtol(text, nullptr, 10) : fallback;
}

// Three starting points for mutation: a default state, one with changed parameters and A/B data,
// and a handwritten document. The handwritten one has eight numbers in abOther, where a block
// saved today carries nine.
std::vector<juce::MemoryBlock> seedBlocks()
{
    std::vector<juce::MemoryBlock> blocks;
    TarnelProcessor p;
    blocks.push_back(save(p));

    // These are normalised values from 0 to 1, not real units: 1.0 for mode is its last choice.
    for (auto [id, v] : {std::pair{"freq", 0.2f}, {"shift", 0.9f}, {"mode", 1.0f}, {"bypass", 1.0f}})
        p.apvts.getParameter(id)->setValueNotifyingHost(v);
    // Changing amount after the switch makes the two A/B sides differ, so a mix-up between them
    // cannot hide behind equal values.
    p.abSelect(1);
    p.apvts.getParameter("amount")->setValueNotifyingHost(0.3f);
    // A property of the tree that is not a parameter, which puts a further attribute on the saved
    // root.
    p.apvts.state.setProperty("helpTips", false, nullptr);
    blocks.push_back(save(p));

    // Hand-edited style: comments, entities, CDATA, an unknown child, a lower-case root.
    const juce::String text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- edited --><tarnel abOther=\"0.1;0.2;0.3;0.4;0.5;"
        "0.6;0.7;0.8\" abActive=\"0\" note=\"a &amp; b &#x263A;\">\n  <PARAM id=\"freq\" value=\"123\"/>\n"
        "  <PARAM id=\"shift\" value=\"1.25\"/><PARAM id=\"mode\" value=\"2\"/>"
        "<EXTRA><![CDATA[<not a tag>]]><Y z='1'/></EXTRA>\n</tarnel>";
    // Same layout as a saved block: magic, length, text, zero byte. writeInt stores little-endian,
    // and the length counts UTF-8 bytes without the closing zero.
    juce::MemoryOutputStream out;
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(text.getNumBytesAsUTF8()));
    out.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte(0);
    blocks.push_back(out.getMemoryBlock());
    return blocks;
}

// One generator supplies every random choice of the run, including the choice of seed block and
// the presets in expectUsable. The same seed therefore repeats the same inputs with the same
// standard library, but adding or removing a single pick changes everything that follows.
class Mutator
{
public:
    explicit Mutator(std::uint32_t seed) : rng(seed) {}

    // Gives 0 to n - 1. n must be at least 1, which is why callers test for an empty buffer before
    // picking an index.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    // Applies one to four steps to a copy, leaving the seed block intact. Steps build on each
    // other, so a later one may meet an already shortened or even empty buffer.
    std::vector<char> mutate(const juce::MemoryBlock& source)
    {
        std::vector<char> b(static_cast<const char*>(source.getData()),
                            static_cast<const char*>(source.getData()) + source.getSize());
        for (int steps = 1 + pick(4); steps > 0; --steps)
            step(b);
        return b;
    }

private:
    // Markup delimiters, awkward numbers, incomplete UTF-8 sequences and fragments of the state's
    // own vocabulary. They are inserted by strlen, so a token cannot contain a zero byte.
    static constexpr const char* tokens[] = {"<",
                                             ">",
                                             "/>",
                                             "</",
                                             "\"",
                                             "'",
                                             "&",
                                             ";",
                                             "&amp;",
                                             "&#",
                                             "&#x",
                                             "&unknown;",
                                             "<!--",
                                             "-->",
                                             "<![CDATA[",
                                             "]]>",
                                             "<?",
                                             "?>",
                                             "=",
                                             "nan",
                                             "inf",
                                             "-1e30",
                                             "1e999",
                                             "-0",
                                             "\xF0",
                                             "\xC3",
                                             "\xFF",
                                             "\xE2\x82",
                                             "<PARAM id=\"freq\" value=\"",
                                             "</TARNEL>",
                                             "<TARNEL>",
                                             "abOther=\"",
                                             "abActive=\"",
                                             "<!DOCTYPE x>",
                                             ";;;;;;;",
                                             "99999999999999999999",
                                             "<a><a><a><a>",
                                             "</a></a>",
                                             "id=\"mode\""};

    // An offset from 0 up to and including the size, so an insertion can also append. As a new
    // length for truncation it covers everything from empty to unchanged.
    size_t position(const std::vector<char>& b)
    {
        return b.empty() ? 0 : static_cast<size_t>(pick(int(b.size()) + 1));
    }

    // Picks one of nine kinds of damage with equal chance. A kind that finds nothing to work on
    // leaves the buffer as it is, so an input can come out identical to its seed block.
    void step(std::vector<char>& b)
    {
        switch (pick(9))
        {
        case 0: // flip a bit
            if (!b.empty())
                b[size_t(pick(int(b.size())))] ^= char(1 << pick(8));
            break;
        case 1: // overwrite a byte
            if (!b.empty())
                b[size_t(pick(int(b.size())))] = char(pick(256));
            break;
        case 2: // insert a token
        {
            const char* raw = tokens[pick(int(std::size(tokens)))];
            b.insert(b.begin() + long(position(b)), raw, raw + std::strlen(raw));
            break;
        }
        case 3: // erase a range
            if (!b.empty())
            {
                const size_t at = size_t(pick(int(b.size())));
                // The length is cut at the end of the buffer: starting at byte 90 of 100, at most
                // 10 of the up to 32 bytes go.
                const size_t n = std::min(b.size() - at, size_t(1 + pick(32)));
                b.erase(b.begin() + long(at), b.begin() + long(at + n));
            }
            break;
        case 4: // truncate
            b.resize(position(b));
            break;
        case 5: // duplicate a range
            if (!b.empty())
            {
                const size_t at = size_t(pick(int(b.size())));
                const size_t n = std::min(b.size() - at, size_t(1 + pick(64)));
                // The range is copied out first because inserting a vector's own elements into
                // itself through iterators is undefined.
                std::vector<char> copy(b.begin() + long(at), b.begin() + long(at + n));
                b.insert(b.begin() + long(position(b)), copy.begin(), copy.end());
            }
            break;
        case 6: // rewrite the length field
            // Bytes 4 to 7 hold the length, so a shorter buffer has no field to rewrite.
            if (b.size() >= 8)
            {
                // Around the correct value, size - 9 leaves out the header and the closing zero.
                // For a 109-byte block that is 100; size - 8 gives 101, which takes in the zero,
                // and size gives 109, which runs past the data. The rest are zero, negative,
                // extreme and random lengths.
                const std::int32_t choices[] = {0,
                                                -1,
                                                std::numeric_limits<std::int32_t>::min(),
                                                std::numeric_limits<std::int32_t>::max(),
                                                int(b.size()) - 9,
                                                int(b.size()) - 8,
                                                int(b.size()),
                                                pick(1 << 20)};
                // The field is little-endian whatever the machine, and memcpy writes it without
                // assuming alignment.
                const auto v = juce::ByteOrder::swapIfBigEndian(
                    static_cast<std::uint32_t>(choices[pick(int(std::size(choices)))]));
                std::memcpy(b.data() + 4, &v, 4);
            }
            break;
        case 7: // replace a number in the text
        {
            std::vector<size_t> digits;
            // Starting at 8 skips the header and keeps b[i - 1] in bounds. Only a digit right
            // after a quote or a minus counts, so the match is normally the start of an attribute
            // value; in a semicolon list just the first number qualifies.
            for (size_t i = 8; i < b.size(); ++i)
                if (b[i] >= '0' && b[i] <= '9' && (b[i - 1] == '"' || b[i - 1] == '-'))
                    digits.push_back(i);
            if (!digits.empty())
            {
                size_t at = digits[size_t(pick(int(digits.size())))];
                size_t end = at;
                // Takes digits and dots but leaves a minus in front, so -20.5 replaced by -1e30
                // becomes --1e30. The empty replacement simply removes the number.
                while (end < b.size() && (std::isdigit(static_cast<unsigned char>(b[end])) || b[end] == '.'))
                    ++end;
                const char* values[] = {"nan",      "-1e30", "1e999", "",     "abc",
                                        "0.000001", "-0",    "7",     "1000", "2.37"};
                const char* v = values[pick(int(std::size(values)))];
                b.erase(b.begin() + long(at), b.begin() + long(end));
                b.insert(b.begin() + long(at), v, v + std::strlen(v));
            }
            break;
        }
        default: // change the case of a letter
            // Random bytes are often not letters, so there are up to eight tries; after that the
            // step gives up without a change.
            for (int tries = 0; tries < 8 && !b.empty(); ++tries)
            {
                auto& c = b[size_t(pick(int(b.size())))];
                if (std::isalpha(static_cast<unsigned char>(c)))
                {
                    // Upper and lower case ASCII letters differ only in this bit: T is 0x54 and t
                    // is 0x74.
                    c = char(c ^ 0x20);
                    break;
                }
            }
            break;
        }
    }

    std::mt19937 rng;
};

// Checks the processor after every input, ignored or loaded. An ASSERT here leaves only this
// function, so the caller has to ask for a fatal failure itself.
void expectUsable(TarnelProcessor& p, Mutator& m, long iteration)
{
    for (auto* param : p.getParameters())
    {
        const float v = param->getValue();
        // Written as two positive comparisons so that a NaN, for which both are false, fails too.
        ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << param->getName(32) << " = " << v << " at " << iteration;
    }
    for (auto* id : {"threshold", "freq", "window", "shift", "smooth", "amount", "mode", "follow", "bypass"})
    {
        auto* param = p.apvts.getParameter(id);
        // The raw value is in real units and is held apart from the parameter's normalised value.
        // The two must agree exactly, otherwise the audio and the host would see different
        // settings.
        const float raw = p.apvts.getRawParameterValue(id)->load();
        const auto& range = param->getNormalisableRange();
        ASSERT_TRUE(raw >= range.start && raw <= range.end) << id << " = " << raw << " at " << iteration;
        ASSERT_EQ(raw, param->convertFrom0to1(param->getValue())) << id << " at " << iteration;
    }

    // Now and then the whole surface: A/B, a preset, audio.
    if (iteration % 64 == 0)
    {
        // Moves to the other A/B side, so the values held for it are put to use as well.
        p.abSelect(p.abActive() == 1 ? 0 : 1);
        p.applyPreset(m.pick(5));
        juce::AudioBuffer<float> buffer(4, 256);
        for (int c = 0; c < 4; ++c)
            for (int j = 0; j < 256; ++j)
                buffer.setSample(c, j, 0.5f * std::sin(0.05f * float(j + c)));
        juce::MidiBuffer midi;
        p.processBlock(buffer, midi);
        for (int j = 0; j < 256; ++j)
            ASSERT_TRUE(std::isfinite(buffer.getSample(0, j))) << "at " << iteration;
    }
}

TEST(StateFuzz, MutatedBlocksAreIgnoredOrLoadedCleanly)
{
    const long iterations = envOr("TARNEL_STATE_FUZZ_ITERATIONS", 50000);
    const auto seed = static_cast<std::uint32_t>(envOr("TARNEL_STATE_FUZZ_SEED", 20250611));
    const auto seeds = seedBlocks();
    Mutator mutator(seed);

    // p keeps its state from one input to the next, so mutated blocks meet many different starting
    // states. q only ever loads blocks that p has saved.
    TarnelProcessor p, q;
    p.prepareToPlay(48000.0, 256);
    const juce::Identifier sentinel("fuzzSentinel");
    const char* lastPath = std::getenv("TARNEL_STATE_FUZZ_LAST");
    long accepted = 0;
    for (long i = 0; i < iterations; ++i)
    {
        const auto input = mutator.mutate(seeds[size_t(mutator.pick(int(seeds.size())))]);
        if (lastPath != nullptr)
            juce::File(lastPath).replaceWithData(input.data(), input.size());
        // Tells the two outcomes apart: a load replaces the whole tree and drops this mark, an
        // ignored block leaves it. It has to be set again for each input, and before the save, so
        // that the reference block contains it.
        p.apvts.state.setProperty(sentinel, true, nullptr);
        const auto before = save(p);
        p.setStateInformation(input.data(), static_cast<int>(input.size()));

        if (p.apvts.state.hasProperty(sentinel))
        {
            ASSERT_EQ(save(p), before) << "an ignored block changed the state at iteration " << i;
        }
        else
        {
            ++accepted;
            // Holds for every accepted spelling of the root, including the lower-case one among
            // the seed blocks.
            ASSERT_TRUE(p.apvts.state.hasType("TARNEL")) << "at " << i;
            // What was loaded must save and load again to the same values.
            const auto again = save(p);
            q.setStateInformation(again.getData(), static_cast<int>(again.getSize()));
            for (auto* id :
                 {"threshold", "freq", "window", "shift", "smooth", "amount", "mode", "follow", "bypass"})
                ASSERT_EQ(q.apvts.getRawParameterValue(id)->load(), p.apvts.getRawParameterValue(id)->load())
                    << id << " at " << i;
        }
        expectUsable(p, mutator, i);
        // Stops at the first failure, before another input can overwrite the recorded file.
        if (::testing::Test::HasFatalFailure())
            return;
    }
    std::printf("[ state fuzz ] %ld inputs (seed %u), %ld loaded, %ld ignored\n", iterations, seed, accepted,
                iterations - accepted);
    // Both outcomes must occur, or one branch above went untested. A run of a single iteration
    // therefore cannot pass.
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, iterations);
}
} // namespace
