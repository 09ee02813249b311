#pragma once

#include "tarnel/LearnPasses.h"
#include "tarnel/LearnResult.h"
#include "tarnel/Params.h"

#include <atomic>
#include <vector>

namespace tarnel
{

/** Learns Threshold, Focus, Window, Max Shift and Segments from a mono recording of kick and bass (aligned
    sample for sample) by running private engines over it, and reports where kick and bass cancel most.
    From params only maxShiftMs, smoothMs and mode are used. Synchronous; runs the independent engine
    passes on worker threads, with the same result as running them one after another. Any thread;
    never touches another engine. Setting *cancel (when given) from another thread ends it early,
    between its passes, with an invalid result; unset, it changes nothing. */
LearnResult learn(const std::vector<float>& kick, const std::vector<float>& bass, double sampleRate,
                  Params params, const std::atomic<bool>* cancel = nullptr);

namespace learn_detail
{

enum class Execution
{
    sequential,
    parallel
};

/** learn() with an explicit choice of threading (results are identical either way). */
LearnResult learn(const std::vector<float>& kick, const std::vector<float>& bass, double sampleRate,
                  Params params, Execution execution, const std::atomic<bool>* cancel = nullptr);

/** Upper median: the element at size / 2 of the sorted copy; 0 when empty. */
double median(std::vector<double> values);

/** Offsets below the kick's low-band peak, in dB, that the threshold sweep tries, in order. */
inline constexpr float sweepOffsetsDb[9] = {6.0f, 8.0f, 10.0f, 12.0f, 14.0f, 16.0f, 18.0f, 21.0f, 24.0f};

/** Index into the sweep of the threshold to use: the middle (start + length / 2) of the longest run of
    equal kick counts of at least 3, the first of equally long runs; -1 if no count reaches 3. */
int chooseSweepIndex(const std::vector<int>& counts);

} // namespace learn_detail
} // namespace tarnel
