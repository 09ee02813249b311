#pragma once

#include "tarnel/Learn.h"

#include <vector>

namespace plain
{
/** Learn as it was before it was tuned for speed: every pass a whole plain engine run. Learn must give
    the same result in every field. Test-only. */
namespace learn_detail
{
tarnel::LearnResult learn(const std::vector<float>& kick, const std::vector<float>& bass, double sampleRate,
                          tarnel::Params params, tarnel::learn_detail::Execution execution);

std::vector<float> run(const std::vector<float>& kick, const std::vector<float>& bass, double sampleRate,
                       tarnel::Params params, bool useKick, std::vector<int>* hitsOut);
} // namespace learn_detail
} // namespace plain
