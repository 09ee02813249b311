/*
 * Builds repeatable test signals sample by sample and measures amplitude, phase, energy and steps
 * on buffers like them. The functions share no state, so a test can call them in whatever order it
 * needs. Generators return new buffers, except for the kick writer, which adds into the caller's
 * buffer so that overlapping kicks sum. Oscillators whose pitch changes carry a running phase from
 * sample to sample, which keeps the waveform continuous. The block helpers split a length into
 * consecutive pieces for the caller's callback.
 */
#include "support/Signals.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace tsupport
{

namespace
{
constexpr double pi = 3.14159265358979323846;

template <typename T> SineFit fit(const T* x, std::size_t begin, std::size_t end, double rate, double freq)
{
    // Least squares on sin and cos; fine for windows of many periods or of whole periods.
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    // The angle uses the absolute index n, so the phase refers to x[0], not to x[begin], and fits
    // over different windows of one signal can be compared.
    const double w = 2.0 * pi * freq / rate;
    for (std::size_t n = begin; n < end; ++n)
    {
        const double s = std::sin(w * static_cast<double>(n));
        const double c = std::cos(w * static_cast<double>(n));
        const double v = static_cast<double>(x[n]);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += v * s;
        xc += v * c;
    }
    // Determinant of the 2x2 normal equations. It needs at least two samples and a freq strictly
    // between 0 and rate / 2; otherwise it is zero or nearly so and the divisions below mean
    // nothing.
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det; // coefficient of sin
    const double b = (xc * ss - xs * sc) / det; // coefficient of cos
    // a = A cos(phase) and b = A sin(phase), hence atan2(b, a): a = 0, b = 1 gives amplitude 1 and
    // phase pi / 2.
    return {std::sqrt(a * a + b * b), std::atan2(b, a)};
}
} // namespace

std::vector<float> sine(double rate, double freq, double amplitude, std::size_t length, double phase)
{
    std::vector<float> out(length);
    for (std::size_t n = 0; n < length; ++n)
        out[n] =
            static_cast<float>(amplitude * std::sin(2.0 * pi * freq * static_cast<double>(n) / rate + phase));
    return out;
}

void addKick(std::vector<float>& buf, double rate, std::size_t at, const KickShape& k)
{
    const auto len = static_cast<std::size_t>(k.lengthMs * 0.001 * rate);
    // The floor keeps a time constant of 0 ms from giving 0 / 0 at t = 0; the pitch then reaches
    // endHz from the second step on.
    const double tauPitch = std::max(1e-9, k.pitchDropMs * 0.001);
    const double tauAmp = std::max(1e-9, k.decayMs * 0.001);
    double phase = k.phase;
    for (std::size_t n = 0; n < len && at + n < buf.size(); ++n)
    {
        const double t = static_cast<double>(n) / rate;
        const double hz = k.endHz + (k.startHz - k.endHz) * std::exp(-t / tauPitch);
        buf[at + n] += static_cast<float>(k.amplitude * std::exp(-t / tauAmp) * std::sin(phase));
        // Advancing by the current pitch after the write starts the kick exactly at k.phase and
        // keeps the sweep smooth.
        phase += 2.0 * pi * hz / rate;
    }
}

std::vector<float> kickTrack(double rate, std::size_t length, std::size_t first, std::size_t interval,
                             const KickShape& shape)
{
    std::vector<float> out(length, 0.0f);
    // An interval of 0 would never advance, so it yields a silent track.
    for (std::size_t at = first; at < length && interval > 0; at += interval)
        addKick(out, rate, at, shape);
    return out;
}

std::vector<float> bassLine(double rate, const std::vector<BassNote>& notes, double amplitude, double phase,
                            std::size_t fadeSamples)
{
    std::size_t total = 0;
    for (const auto& note : notes)
        total += note.length;
    std::vector<float> out(total);
    std::size_t n = 0;
    for (const auto& note : notes)
        for (std::size_t j = 0; j < note.length; ++j, ++n)
        {
            double g = 1.0;
            if (fadeSamples > 0)
            {
                // n counts across the whole line, so only its two ends fade, not each note. With
                // 48 fade samples, n = 12 gives 0.25; the first and last samples are 0.
                g = std::min(g, static_cast<double>(n) / static_cast<double>(fadeSamples));
                g = std::min(g, static_cast<double>(total - 1 - n) / static_cast<double>(fadeSamples));
            }
            out[n] = static_cast<float>(amplitude * g * std::sin(phase));
            phase += 2.0 * pi * note.hz / rate;
        }
    return out;
}

std::vector<float> noise(std::uint32_t seed, std::size_t length, double amplitude)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    std::vector<float> out(length);
    for (auto& v : out)
        v = static_cast<float>(dist(gen));
    return out;
}

std::vector<float> delayed(const std::vector<float>& x, long samples)
{
    std::vector<float> out(x.size(), 0.0f);
    const long len = static_cast<long>(x.size());
    for (long n = 0; n < len; ++n)
    {
        // With samples = 3, out[5] takes x[2] and the first three stay zero; a negative value
        // shifts earlier and leaves zeros at the end.
        const long src = n - samples;
        if (src >= 0 && src < len)
            out[static_cast<std::size_t>(n)] = x[static_cast<std::size_t>(src)];
    }
    return out;
}

std::vector<float> sum(const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> out(std::max(a.size(), b.size()), 0.0f);
    for (std::size_t n = 0; n < a.size(); ++n)
        out[n] += a[n];
    for (std::size_t n = 0; n < b.size(); ++n)
        out[n] += b[n];
    return out;
}

SineFit fitSine(const float* x, std::size_t begin, std::size_t end, double rate, double freq)
{
    return fit(x, begin, end, rate, freq);
}

SineFit fitSine(const double* x, std::size_t begin, std::size_t end, double rate, double freq)
{
    return fit(x, begin, end, rate, freq);
}

double wrapAngle(double r)
{
    r = std::remainder(r, 2.0 * pi);
    // remainder can return -pi itself, which moves to +pi to keep the range half open.
    return r <= -pi ? r + 2.0 * pi : r;
}

double energy(const std::vector<float>& x, std::size_t begin, std::size_t end)
{
    double e = 0.0;
    for (std::size_t n = begin; n < end && n < x.size(); ++n)
        e += static_cast<double>(x[n]) * static_cast<double>(x[n]);
    return e;
}

double maxStep(const std::vector<float>& x, std::size_t begin, std::size_t end)
{
    double m = 0.0;
    // Starts at begin + 1, so the step into the window is not counted.
    for (std::size_t n = begin + 1; n < end && n < x.size(); ++n)
        m = std::max(m, std::abs(static_cast<double>(x[n]) - static_cast<double>(x[n - 1])));
    return m;
}

std::vector<float> lowpass4(const std::vector<float>& x, double rate, double hz)
{
    const double w0 = 2.0 * pi * hz / rate;
    const double alpha = std::sin(w0) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    // Dividing by a0 normalises the section, and its gain at 0 Hz is 1.
    const double b0 = 0.5 * (1.0 - std::cos(w0)) / a0, b1 = 2.0 * b0, b2 = b0;
    const double a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<float> out(x.size());
    double s[2][2] = {{0, 0}, {0, 0}};
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        double v = static_cast<double>(x[n]);
        for (auto& z : s)
        {
            const double y = b0 * v + z[0];
            // z[0] must take the old z[1] before the next line overwrites it.
            z[0] = b1 * v - a1 * y + z[1];
            z[1] = b2 * v - a2 * y;
            v = y;
        }
        out[n] = static_cast<float>(v);
    }
    return out;
}

void forEachBlock(std::size_t length, std::size_t blockSize,
                  const std::function<void(std::size_t, std::size_t)>& fn)
{
    // A size of 0 becomes 1, or the loop would never end. Length 10 in blocks of 4 gives (0, 4),
    // (4, 4), (8, 2).
    blockSize = std::max<std::size_t>(1, blockSize);
    for (std::size_t off = 0; off < length; off += blockSize)
        fn(off, std::min(blockSize, length - off));
}

void forEachRandomBlock(std::size_t length, std::uint32_t seed, std::size_t minSize, std::size_t maxSize,
                        const std::function<void(std::size_t, std::size_t)>& fn)
{
    std::mt19937 gen(seed);
    // Bounds are raised to at least 1 so each draw advances, and a maxSize below minSize counts as
    // minSize.
    std::uniform_int_distribution<std::size_t> dist(std::max<std::size_t>(1, minSize),
                                                    std::max<std::size_t>(1, std::max(minSize, maxSize)));
    for (std::size_t off = 0; off < length;)
    {
        // The last block is cut to what remains, so it may be shorter than minSize.
        const std::size_t n = std::min(dist(gen), length - off);
        fn(off, n);
        off += n;
    }
}

} // namespace tsupport
