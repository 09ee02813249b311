#pragma once

#include <cstdint>

namespace tarnel
{

/** The kick detector: envelopes of the sidechain's low band and the decision they drive. The engine runs
    it on every sample; Learn's threshold sweep runs several decisions on one set of envelopes. Both use
    this code, so a sweep counts exactly the kicks an engine would detect. */
struct KickTrigger
{
    /** One-pole smoothing coefficients: fast attack 0.5 ms, release 15 ms; slow 150 ms. */
    struct Envelopes
    {
        double attack = 0.0, release = 0.0, slow = 0.0;

        static Envelopes forRate(double sampleRate) noexcept;

        /** Moves the fast and slow envelopes one sample towards the magnitude ax. */
        void follow(double ax, double& fast, double& slowEnvelope) const noexcept
        {
            if (ax > fast)
                fast += attack * (ax - fast);
            else
                fast += release * (ax - fast);
            slowEnvelope += slow * (ax - slowEnvelope);
        }
    };

    bool armed = true;
    std::int64_t lastKickAt = 0;

    /** The decision at sample 'now': re-arms once the refractory time is over and the fast envelope has
        fallen back, and fires on a fast envelope above the threshold and twice the slow one, when the
        caller has room to schedule the hit. */
    bool step(std::int64_t now, double fast, double slow, double threshold, std::int32_t refractory,
              bool room) noexcept
    {
        if (!armed && now - lastKickAt > refractory && (fast < 1.2 * slow || fast < 0.5 * threshold))
            armed = true;
        if (armed && fast > threshold && fast > 2.0 * slow + 1e-9 && room)
        {
            lastKickAt = now;
            armed = false;
            return true;
        }
        return false;
    }
};

} // namespace tarnel
