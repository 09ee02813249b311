#pragma once

#include <cstdlib>

namespace hosttest
{

/** The bundle to load: the build's own, or another copy of it named by the environment (the package
    test points these at the bundles unpacked from the .deb). */
inline const char* bundlePath(const char* variable, const char* built)
{
    const char* given = std::getenv(variable);
    return given != nullptr && *given != '\0' ? given : built;
}

inline const char* vst3Bundle()
{
    return bundlePath("TARNEL_TEST_VST3_BUNDLE", TARNEL_VST3_PATH);
}

inline const char* lv2Bundle()
{
    return bundlePath("TARNEL_TEST_LV2_BUNDLE", TARNEL_LV2_PATH);
}

inline const char* feedVst3Bundle()
{
    return bundlePath("TARNEL_TEST_FEED_VST3_BUNDLE", TARNEL_FEED_VST3_PATH);
}

inline const char* feedLv2Bundle()
{
    return bundlePath("TARNEL_TEST_FEED_LV2_BUNDLE", TARNEL_FEED_LV2_PATH);
}

} // namespace hosttest
