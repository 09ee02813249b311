#pragma once

namespace tcli
{

/** Interleaved little-endian 24-bit samples to and from 32-bit integers with the sample in the top three
    bytes, as JUCE's converters hold them. Mono and stereo, which is what the renderer reads and writes,
    with SSSE3 byte shuffles where the processor has them (checked at run time) and plain loops elsewhere;
    both give the same values.

    Both directions touch up to 4 bytes past the last sample's bytes: the byte buffer needs that much
    slack after it. */
class Pcm24
{
public:
    /** frames frames of channels (1 or 2) interleaved samples from src into left (and right). */
    static void unpack(const unsigned char* src, int channels, int* left, int* right, int frames) noexcept;

    /** frames frames of left (and right) into channels (1 or 2) interleaved samples at dest. */
    static void pack(const int* left, const int* right, int channels, unsigned char* dest,
                     int frames) noexcept;
};

} // namespace tcli
