#include "tarnel/CorrectionPlayer.h"
#include "tarnel/Pi.h"

namespace tarnel
{

void CorrectionPlayer::reset() noexcept
{
    count = head = 0;
    current = previous = Correction{};
    updateFadeArc();
    fading = false;
    fadePos = 0;
    fadeFrom[0] = {0, 1.0};
    fadeFromCount = 1;
}

void CorrectionPlayer::updateFadeArc() noexcept
{
    // Along the shorter arc; exactly half a turn goes through +90 degrees.
    const double ap = std::atan2(previous.sine, previous.cosine);
    const double ac = std::atan2(current.sine, current.cosine);
    double delta = ac - ap;
    while (delta > pi)
        delta -= 2.0 * pi;
    while (delta < -pi)
        delta += 2.0 * pi;
    fadeArcFrom = ap;
    fadeArcDelta = delta;
}

bool CorrectionPlayer::start(const Queued& q, int crossfade) noexcept
{
    if (fading)
    {
        // Interrupting a glide: start from what this sample would have played, the angle reached so far on
        // the mix of read positions reached so far, so that nothing jumps. Before the running glide has
        // moved (weight 0) that is still its own start.
        const double w = fadeWeight();
        if (w > 0.0)
        {
            std::array<FadeSource, maxFadeSources> from{};
            int sources = 0;
            for (int j = 0; j < fadeFromCount; ++j)
            {
                const auto& s = fadeFrom[static_cast<std::size_t>(j)];
                from[static_cast<std::size_t>(sources++)] = {s.shift, (1.0 - w) * s.weight};
            }
            int k = 0;
            while (k < sources && from[static_cast<std::size_t>(k)].shift != current.shift)
                ++k;
            if (k < sources)
                from[static_cast<std::size_t>(k)].weight += w;
            else if (sources < maxFadeSources)
                from[static_cast<std::size_t>(sources++)] = {current.shift, w};
            else
                return false;
            if (sources == 1)
                from[0].weight = 1.0;

            const double angle = fadeAngle(w);
            previous = {std::cos(angle), std::sin(angle), from[0].shift};
            fadeFrom = from;
            fadeFromCount = sources;
        }
    }
    current = {q.cosine, q.sine, q.shift};
    fading = true;
    fadePos = 0;
    fadeLen = q.glide > 0 ? q.glide : crossfade;
    updateFadeArc();
    return true;
}

} // namespace tarnel
