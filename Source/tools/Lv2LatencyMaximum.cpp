// Prints the largest latency Tarnel reports at any rate, for the LV2 descriptions' latency port: a
// build step, so the figure there is the engine's own and cannot drift from it.
#include "tarnel/Core.h"

#include <cstdio>

int main()
{
    std::printf("%d\n", static_cast<int>(tarnel::Core::latencyFor(tarnel::Core::maxSampleRate)));
    return 0;
}
