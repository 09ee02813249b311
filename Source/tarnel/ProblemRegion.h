#pragma once

#include "tarnel/LearnResult.h"

#include <vector>

/* Learn's read-out of where kick and bass pull against each other: after Learn has chosen its settings, the
   stretch after the kicks where the two cancel most, and the frequency the kick rings at there. It changes
   no setting, so it lives apart from the stages that choose them. */

namespace tarnel::learn_detail
{

/** Sets result's region fields (regionFound, regionFromMs, regionToMs, regionHz) from the recording, its
    kicks (onsets in recording samples, in order) and the learned Focus. kick and bass have equal length. */
void readProblemRegion(const std::vector<float>& kick, const std::vector<float>& bass,
                       const std::vector<int>& hits, double focusHz, double sampleRate, LearnResult& result);

} // namespace tarnel::learn_detail
