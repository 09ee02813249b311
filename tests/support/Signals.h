#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

/** Synthetic test material and small measurements, shared by every test binary. No JUCE, no engine. */
namespace tsupport
{

/** amplitude * sin(2 pi freq n / rate + phase) for n = 0 .. length-1. */
std::vector<float> sine(double rate, double freq, double amplitude, std::size_t length, double phase = 0.0);

/** A synthetic kick: a sine whose pitch falls exponentially from startHz to endHz and whose amplitude
    decays exponentially. With startHz == endHz it is a plain decaying sine, phase-locked to its start. */
struct KickShape
{
    double startHz = 150.0;
    double endHz = 50.0;
    double pitchDropMs = 25.0; // time constant of the pitch fall
    double decayMs = 120.0;    // time constant of the amplitude decay
    double amplitude = 0.9;
    double lengthMs = 400.0;
    double phase = 0.0; // start phase, radians
};

/** Adds one kick starting at sample 'at' into buf (clipped at the end of buf). */
void addKick(std::vector<float>& buf, double rate, std::size_t at, const KickShape& shape = {});

/** A track of 'length' samples with a kick every 'interval' samples starting at 'first'. */
std::vector<float> kickTrack(double rate, std::size_t length, std::size_t first, std::size_t interval,
                             const KickShape& shape = {});

/** One note of a bass line: a sine of 'hz' lasting 'length' samples. */
struct BassNote
{
    double hz = 55.0;
    std::size_t length = 0;
};

/** A legato bass line: one continuous phase across notes (no clicks at note changes), with a short fade
    in at the start and out at the end. */
std::vector<float> bassLine(double rate, const std::vector<BassNote>& notes, double amplitude,
                            double phase = 0.0, std::size_t fadeSamples = 48);

/** Seeded white noise in [-amplitude, amplitude]. */
std::vector<float> noise(std::uint32_t seed, std::size_t length, double amplitude);

/** x delayed by 'samples' (positive = later), same length, zero-filled. */
std::vector<float> delayed(const std::vector<float>& x, long samples);

/** Element-wise a + b (length of the longer one). */
std::vector<float> sum(const std::vector<float>& a, const std::vector<float>& b);

/** Amplitude and phase (radians, of a sine: x ~ amplitude * sin(w n + phase)) of the component at freq,
    fitted by least squares over [begin, end). */
struct SineFit
{
    double amplitude = 0.0;
    double phase = 0.0;
};
SineFit fitSine(const float* x, std::size_t begin, std::size_t end, double rate, double freq);
SineFit fitSine(const double* x, std::size_t begin, std::size_t end, double rate, double freq);

/** An angle in radians wrapped into (-pi, pi]. */
double wrapAngle(double radians);

/** Sum of squares over [begin, end). */
double energy(const std::vector<float>& x, std::size_t begin, std::size_t end);

/** Largest |x[n] - x[n-1]| over [begin + 1, end). */
double maxStep(const std::vector<float>& x, std::size_t begin, std::size_t end);

/** A fourth-order low-pass (two RBJ sections, Q = 1/sqrt 2) for measuring low-band content. */
std::vector<float> lowpass4(const std::vector<float>& x, double rate, double hz);

/** Calls fn(offset, count) for consecutive blocks covering [0, length): blocks of 'blockSize' samples,
    the last one shorter. */
void forEachBlock(std::size_t length, std::size_t blockSize,
                  const std::function<void(std::size_t, std::size_t)>& fn);

/** Like forEachBlock with block sizes drawn (seeded) uniformly from [minSize, maxSize]. */
void forEachRandomBlock(std::size_t length, std::uint32_t seed, std::size_t minSize, std::size_t maxSize,
                        const std::function<void(std::size_t, std::size_t)>& fn);

} // namespace tsupport
