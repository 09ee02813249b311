#include "cli/files/StemHeader.h"
#include "text/TextChecks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tcli
{
namespace
{
// Metadata XML may hold a start tag per track and field; the reader recurses once per nesting level, so
// this bounds its stack on any thread.
constexpr int maxMetadataTags = 1024;

// Bounds-checked reads at absolute offsets; all offsets and sizes are unsigned 64-bit, and every sum
// below stays far from overflow because offsets never pass the file size plus one chunk header.
class Bytes
{
public:
    Bytes(juce::InputStream& s, std::uint64_t n) : in(s), size(n) {}

    bool at(std::uint64_t pos, unsigned char* dest, std::uint64_t count)
    {
        if (pos > size || size - pos < count)
            return false;
        if (!in.setPosition(static_cast<juce::int64>(pos)))
            return false;
        return in.read(dest, static_cast<int>(count)) == static_cast<int>(count);
    }

    juce::InputStream& in;
    const std::uint64_t size;
};

std::uint64_t little(const unsigned char* p, int n)
{
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

std::uint64_t big(const unsigned char* p, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

bool is(const unsigned char* p, const char* id)
{
    return std::memcmp(p, id, 4) == 0;
}

juce::String idText(const unsigned char* p)
{
    juce::String s;
    for (int i = 0; i < 4; ++i)
        s += juce::String::charToString(p[i] >= 32 && p[i] < 127 ? static_cast<juce::juce_wchar>(p[i]) : '?');
    return s;
}

// AIFF's 80-bit extended sample rate.
double extended(const unsigned char* p)
{
    const int exponent = ((p[0] & 0x7f) << 8) | p[1];
    const auto mantissa = big(p + 2, 8);
    if (exponent == 0x7fff)
        return -1.0; // infinity or NaN: no rate
    const double v = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) != 0 ? -v : v;
}

juce::String overlong(std::uint64_t declared, std::uint64_t present)
{
    return "its header declares " + juce::String(declared) + " bytes of audio, but only " +
           juce::String(present) + " follow";
}

StemHeader damaged(StemHeader h, const juce::String& what)
{
    h.damage = what;
    return h;
}

// Walks the chunks up to the end that the RIFF or ds64 size declares, as JUCE's reader does (it never
// starts a chunk beyond it, but reads one that starts before it to its end), and checks every chunk
// against the file's real size.
StemHeader readWav(Bytes& b, bool rf64, std::uint64_t riffSize)
{
    StemHeader h;
    h.container = StemHeader::Container::wav;
    std::uint64_t pos = 12;
    std::uint64_t rf64Data = 0;
    if (rf64)
    {
        unsigned char d[36];
        if (!b.at(12, d, sizeof d) || !is(d, "ds64") || little(d + 4, 4) < 28)
            return damaged(h, "its RF64 size chunk is missing or short");
        riffSize = little(d + 8, 8);
        rf64Data = little(d + 16, 8);
        const auto len = little(d + 4, 4);
        pos = 20 + len + (len & 1);
    }

    const auto end = std::min(b.size, riffSize > b.size ? b.size : riffSize + 8);
    bool haveFormat = false;
    while (pos < end)
    {
        // JUCE's reader reads a field cut by the end of the file as zero: an ID cut short is no chunk,
        // but a whole ID with its length cut is a chunk of length zero at the end of the file (and an
        // RF64 data chunk takes its size from ds64 even then).
        const auto avail = b.size - pos;
        if (avail < 4)
            break;
        unsigned char c[8] = {};
        if (!b.at(pos, c, avail < 8 ? 4 : 8))
            return damaged(h, "its header cannot be read");
        const auto len = little(c + 4, 4);
        const auto body = std::min(pos + 8, b.size);
        const auto room = b.size - body;
        if (is(c, "data"))
        {
            // RF64 keeps the real data size in its ds64 chunk (JUCE's reader takes it from there).
            const auto declared = rf64 ? rf64Data : len;
            if (declared > room)
                return damaged(h, overlong(declared, room));
            const auto skip = rf64 && rf64Data > 0 ? rf64Data : len;
            pos = body + skip + (skip & 1);
            continue;
        }
        if (len > room)
            return damaged(h, "its \"" + idText(c).trimEnd() + "\" chunk runs past the end of the file");
        if (is(c, "fmt "))
        {
            if (len < 16)
                return damaged(h, "its format chunk is too short");
            // JUCE's reader takes the last of several format chunks, and names the channels of each in
            // time that grows with the square of their number (up to 32767), so a file of many such
            // chunks would hold the renderer for as long as it is long.
            if (haveFormat)
                return damaged(h, "it has more than one format chunk");
            unsigned char f[40] = {};
            if (!b.at(body, f, std::min<std::uint64_t>(len, sizeof f)))
                return damaged(h, "its header cannot be read");
            haveFormat = true;
            h.coding = static_cast<int>(little(f, 2));
            h.channels = static_cast<int>(little(f + 2, 2));
            h.sampleRate = static_cast<double>(little(f + 4, 4));
            h.bitsPerSample = static_cast<int>(little(f + 14, 2));
            if (h.coding == 0xfffe)
            {
                if (len < 40)
                    return damaged(h, "its extensible format chunk is too short");
                h.coding = static_cast<int>(little(f + 24, 4)); // first field of the sub-format GUID
            }
            h.isFloat = h.coding == 3;
        }
        else if (is(c, "iXML") || is(c, "axml"))
        {
            // JUCE's reader parses these metadata chunks with its XML reader, which reads past the end of
            // malformed text: only text it parses safely gets that far.
            // The size is checked before anything is allocated for the text.
            if (len > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
                return damaged(h, "its \"" + idText(c).trimEnd() + "\" metadata is too long to read");
            std::vector<char> text(static_cast<std::size_t>(len));
            if (!b.at(body, reinterpret_cast<unsigned char*>(text.data()), len))
                return damaged(h, "its header cannot be read");
            if (!TextChecks::isSafeXmlText(text.data(), static_cast<int>(len), maxMetadataTags))
                return damaged(h, "its \"" + idText(c).trimEnd() +
                                      "\" metadata is not XML text that can be read safely");
        }
        pos = body + len + (len & 1);
    }
    if (!haveFormat)
        return damaged(h, "it has no format chunk");
    return h;
}

StemHeader readAiff(Bytes& b, std::uint64_t formSize)
{
    StemHeader h;
    h.container = StemHeader::Container::aiff;
    bool haveFormat = false, haveSound = false;
    std::uint64_t frames = 0, soundBytes = 0;
    std::uint64_t pos = 12;
    const auto end = std::min(b.size, formSize + 8);
    while (pos + 8 <= end)
    {
        unsigned char c[8];
        if (!b.at(pos, c, 8))
            return damaged(h, "its header cannot be read");
        const auto len = big(c + 4, 4);
        const auto body = pos + 8;
        const auto room = b.size - body;
        if (len > room)
        {
            if (is(c, "SSND"))
                return damaged(h, overlong(len - std::min<std::uint64_t>(len, 8),
                                           room - std::min<std::uint64_t>(room, 8)));
            return damaged(h, "its \"" + idText(c).trimEnd() + "\" chunk runs past the end of the file");
        }
        if (is(c, "COMM"))
        {
            if (len < 18)
                return damaged(h, "its format chunk is too short");
            unsigned char f[22] = {};
            if (!b.at(body, f, std::min<std::uint64_t>(len, sizeof f)))
                return damaged(h, "its header cannot be read");
            haveFormat = true;
            h.channels = static_cast<int>(big(f, 2));
            frames = big(f + 2, 4);
            h.bitsPerSample = static_cast<int>(big(f + 6, 2));
            h.sampleRate = extended(f + 8);
            h.coding = 1;
            if (len >= 22)
            {
                if (is(f + 18, "fl32") || is(f + 18, "FL32"))
                    h.coding = 3;
                else if (!is(f + 18, "NONE") && !is(f + 18, "twos") && !is(f + 18, "sowt"))
                    h.coding = 0;
            }
            h.isFloat = h.coding == 3;
        }
        else if (is(c, "SSND"))
        {
            unsigned char s[4];
            if (len < 8 || !b.at(body, s, 4) || big(s, 4) > len - 8)
                return damaged(h, "its sound chunk is malformed");
            haveSound = true;
            soundBytes = len - 8 - big(s, 4);
        }
        pos = body + len + (len & 1);
    }
    if (!haveFormat)
        return damaged(h, "it has no format chunk");
    if (haveSound && h.coding != 0)
    {
        const auto needed =
            frames * static_cast<std::uint64_t>(h.channels) * static_cast<std::uint64_t>(h.bitsPerSample / 8);
        if (needed > soundBytes)
            return damaged(h, overlong(needed, soundBytes));
    }
    return h;
}
} // namespace

StemHeader StemHeader::read(juce::InputStream& file, std::uint64_t size)
{
    Bytes b(file, size);
    unsigned char top[12];
    if (!b.at(0, top, 4))
        return {};
    const bool riff = is(top, "RIFF"), rf64 = is(top, "RF64"), form = is(top, "FORM");
    if (!riff && !rf64 && !form)
        return {};
    StemHeader cut;
    cut.container = form ? Container::aiff : Container::wav;
    if (!b.at(0, top, 12))
        return damaged(cut, "its header ends early");
    if ((riff || rf64) && is(top + 8, "WAVE"))
        return readWav(b, rf64, little(top + 4, 4));
    if (form && (is(top + 8, "AIFF") || is(top + 8, "AIFC")))
        return readAiff(b, big(top + 4, 4));
    return {};
}

bool StemHeader::decodable(int bitsPerSample, bool isFloat)
{
    if (isFloat)
        return bitsPerSample == 32;
    return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
}

} // namespace tcli
