/*
 * Turns the scope buffer and the core's hit table into a filtered snapshot and a view onto it,
 * both placed in absolute sample positions. While live, tick() captures around the newest hit
 * whose window is complete; once frozen, the snapshot stays put and zooming, scrolling and
 * dragging move the view inside it. A changed buffer generation drops the snapshot and ends the
 * freeze. Setting lastHitPos to -1 lets the next tick() capture the same hit again.
 */
#include "editor/ScopeModel.h"

#include "tarnel/Core.h"
#include "tarnel/ScopeBuffer.h"

#include <algorithm>
#include <cmath>
#include <limits>

ScopeModel::ScopeModel(const tarnel::ScopeBuffer& b, const tarnel::Core& c, const std::atomic<float>& focus)
    : buffer(b), core(c), focusHz(focus)
{
}

// Runs a second-order low-pass forwards and then backwards over a copy, so the phase shift of one
// pass cancels that of the other and peaks stay at their time. The attenuation applies twice,
// which makes it about 6 dB at the cutoff instead of 3.
std::vector<float> ScopeModel::zeroPhase(const std::vector<float>& input, double cutoffHz, double sampleRate)
{
    std::vector<float> out(input);
    // A cutoff at or above Nyquist (or a nonsense rate) would make an unstable filter: pass through.
    if (out.empty() || !(sampleRate > 0.0) || !(cutoffHz > 0.0) || cutoffHz >= 0.5 * sampleRate)
        return out;

    const double w = 2.0 * 3.14159265358979323846 * cutoffHz / sampleRate;
    // Dividing by the square root of 2 gives Q = 0.707, a response without a peak near the cutoff.
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - std::cos(w)) / 2.0 / a0;
    const double b1 = (1.0 - std::cos(w)) / a0;
    const double b2 = b0;
    const double a1 = -2.0 * std::cos(w) / a0;
    const double a2 = (1.0 - alpha) / a0;

    auto run = [&](auto first, auto last)
    {
        // Each pass starts from zero state, so both ends of the output carry a settling transient;
        // tick() captures a margin around the view for this reason.
        double s1 = 0.0, s2 = 0.0;
        for (auto it = first; it != last; ++it)
        {
            const double x = *it;
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            *it = static_cast<float>(y);
        }
    };
    run(out.begin(), out.end());
    run(out.rbegin(), out.rend());
    return out;
}

// Replaces the snapshot with samples from..to, cut to what the buffer can still deliver: nothing
// older than readableSpan, nothing before sample 0 and nothing at or past the write position. A
// range with nothing left gives an empty snapshot, not an error.
void ScopeModel::capture(long long from, long long to)
{
    const std::int64_t w = buffer.writePos.load(std::memory_order_acquire);
    std::int64_t start = std::max<std::int64_t>(from, w - readableSpan);
    if (start < 1)
        start = 0;
    std::int64_t count = std::min<std::int64_t>(w, to) - start;
    if (count < 1)
        count = 0;

    // Built aside and moved in at the end, so the signals, their start and their rate change
    // together.
    Snap s;
    s.start = start;
    s.count = static_cast<std::int32_t>(count);
    s.sampleRate = buffer.sampleRate.load(std::memory_order_relaxed);
    s.kick.resize(static_cast<std::size_t>(count));
    s.bassIn.resize(static_cast<std::size_t>(count));
    s.bassOut.resize(static_cast<std::size_t>(count));
    buffer.copy(start, s.count, s.kick.data(), s.bassIn.data(), s.bassOut.data());

    // A host that sends NaN or infinity would poison the filters and the paths; show silence instead.
    for (auto* v : {&s.kick, &s.bassIn, &s.bassOut})
        for (auto& x : *v)
            if (!std::isfinite(x))
                x = 0.0f;

    // Read once, so that all three signals are filtered at the same cutoff even if the focus
    // changes meanwhile.
    const double f = focusHz.load(std::memory_order_relaxed);
    s.kickLow = zeroPhase(s.kick, f, s.sampleRate);
    s.bassInLow = zeroPhase(s.bassIn, f, s.sampleRate);
    s.bassOutLow = zeroPhase(s.bassOut, f, s.sampleRate);
    snap = std::move(s);
}

// Returns false while frozen, and true otherwise, even when the snapshot was kept as it is.
bool ScopeModel::tick()
{
    const int generation = buffer.generation.load(std::memory_order_acquire);
    if (generation != seenGeneration)
    {
        // A new generation makes the old positions meaningless, so this comes before the frozen
        // check and releases a frozen view too.
        seenGeneration = generation;
        frozen = false;
        snap = Snap{};
        lastHitPos = -1;
    }
    if (frozen)
        return false;

    const double sr = buffer.sampleRate.load(std::memory_order_relaxed);
    const std::int64_t w = buffer.writePos.load(std::memory_order_acquire);
    const int n = core.hitCount.load(std::memory_order_acquire);
    // At 48 kHz with a 200 ms span: span 9600, pre 960, margin 4800 and tooOld 192000 samples. A
    // hit at 100000 is then shown from 99040 to 108640 and captured from 94240 to 113440, or up to
    // the write position if that comes first.
    const auto span = static_cast<std::int64_t>(liveSpanMs * 0.001 * sr);
    const auto pre = static_cast<std::int64_t>(0.02 * sr);
    const auto margin = static_cast<std::int64_t>(0.1 * sr);
    const auto tooOld = static_cast<std::int64_t>(4.0 * sr);

    // Walks from the newest hit back over at most 16; the modulo maps the running hit count onto
    // the table, whose slots are reused.
    for (int k = n; k > std::max(0, n - 16); --k)
    {
        const std::int64_t m = hitPosition((k - 1) % tarnel::Core::hitTableSize);
        if (m < 0 || w < m - pre + span)
            continue; // its window is still being written: the previous hit is the newest complete one
        if (w - m >= tooOld)
            return true; // keep showing what is there
        // Filtering again is needed only for another hit or another span, so repeated ticks on the
        // same hit cost little.
        if (m != lastHitPos || span != lastSpan)
        {
            lastHitPos = m;
            lastSpan = span;
            capture(m - pre - margin, m - pre + span + margin);
            viewStart = static_cast<double>(m - pre);
            viewLength = static_cast<double>(span);
        }
        return true;
    }

    // Before the first hit the view follows the newest samples, once more than one span has been
    // written.
    if (n == 0 && span < w)
    {
        capture(w - span - margin, w);
        viewStart = static_cast<double>(w - span);
        viewLength = static_cast<double>(span);
    }
    return true;
}

// Freezing captures up to the last 8 s for exploring and keeps the view where it was, as far as
// the new snapshot allows.
void ScopeModel::setFrozen(bool shouldFreeze)
{
    frozen = shouldFreeze;
    if (shouldFreeze)
    {
        const double sr = buffer.sampleRate.load(std::memory_order_relaxed);
        const std::int64_t w = buffer.writePos.load(std::memory_order_acquire);
        capture(w - static_cast<std::int64_t>(8.0 * sr), w);
        // Long after the last kick the last 8 s no longer hold it: take the stretch around it instead,
        // so that the hit on screen stays explorable.
        if (lastHitPos >= 0 && lastHitPos < snap.start)
            capture(lastHitPos - static_cast<std::int64_t>(sr),
                    lastHitPos + static_cast<std::int64_t>(7.0 * sr));
        capLengthToSnapshot();
        clampView();
    }
    else
    {
        lastHitPos = -1;
    }
}

void ScopeModel::fitView()
{
    liveSpanMs = defaultSpanMs;
    if (frozen)
    {
        // Puts the hit nearest to the middle of the view 20 ms from the left edge of a 200 ms
        // window; without a hit in the snapshot the start stays, subject to clamping.
        const std::int64_t hit = nearestHit(viewStart + viewLength / 2.0);
        if (hit >= 0)
            viewStart = static_cast<double>(hit) - 0.02 * snap.sampleRate;
        viewLength = std::min(static_cast<double>(snap.count), 0.2 * snap.sampleRate);
        clampView();
    }
    else
    {
        lastHitPos = -1;
    }
}

// Factors above 1 widen the span, those below 1 narrow it. The immediate tick() shows the new span
// without waiting for the next regular one.
void ScopeModel::zoomLive(double z)
{
    liveSpanMs = std::clamp(liveSpanMs * z, minSpanMs, maxSpanMs);
    tick();
}

void ScopeModel::zoom(double z)
{
    if (snap.count < 2)
        return;
    if (!frozen)
    {
        zoomLive(z);
        return;
    }
    const double centre = viewStart + viewLength / 2.0;
    // The snapshot size is applied last and so wins over minFrozenLength when the snapshot is
    // shorter.
    const double length =
        std::min(std::max(minFrozenLength, viewLength * z), static_cast<double>(snap.count));
    viewStart = centre - length / 2.0;
    viewLength = length;
    clampView();
}

void ScopeModel::zoomAt(double z, double anchor)
{
    if (snap.count < 2)
        return;
    if (!frozen)
    {
        zoomLive(z);
        return;
    }
    const double a = std::clamp(anchor, 0.0, 1.0);
    // Not std::clamp: a snapshot taken right after playback starts holds fewer than minFrozenLength.
    const double length =
        std::min(std::max(minFrozenLength, viewLength * z), static_cast<double>(snap.count));
    // Keeps the sample under the anchor in place: start 1000, length 4000 and anchor 0.25 point at
    // sample 2000; at a new length of 2000 the start becomes 1500, and a quarter of the way in is
    // 2000 again.
    viewStart = viewStart + a * viewLength - a * length;
    viewLength = length;
    clampView();
}

void ScopeModel::scroll(double deltaX)
{
    if (!frozen)
        return;
    capLengthToSnapshot();
    // A delta of 1 moves the view half its length towards earlier samples.
    viewStart += deltaX * viewLength * -0.5;
    clampView();
}

void ScopeModel::press(bool insidePlot)
{
    pressInPlot = insidePlot;
    panAnchor = viewStart;
    panning = false;
}

bool ScopeModel::drag(int dx, double plotWidth)
{
    if (!pressInPlot || !(plotWidth > 0.0))
        return false;
    if (!panning)
    {
        // Small movements do not count as a drag, so a plain click does not freeze the display.
        if (std::abs(dx) < panThresholdPx)
            return false;
        if (!frozen)
            setFrozen(true);
        // Taken again because live ticks or the freeze may have moved the view since press().
        panAnchor = viewStart;
        panning = true;
    }
    capLengthToSnapshot();
    // dx is the whole distance since the press, not a step: 100 px to the right on a 400 px plot
    // with a length of 8000 starts the view 2000 samples before the anchor.
    viewStart = panAnchor - dx / plotWidth * viewLength;
    clampView();
    return true;
}

void ScopeModel::capLengthToSnapshot()
{
    viewLength = std::min(viewLength, static_cast<double>(snap.count));
}

void ScopeModel::clampView()
{
    const auto lo = static_cast<double>(snap.start);
    // The upper bound never falls below the lower one, which std::clamp requires, even when the
    // view is longer than the snapshot.
    const double hi = std::max(lo, lo + snap.count - viewLength);
    viewStart = std::clamp(viewStart, lo, hi);
}

int ScopeModel::hitSlots() const
{
    // The hit count keeps running past the table size, so it is capped before it serves as a slot
    // count.
    return std::min(core.hitCount.load(std::memory_order_acquire), tarnel::Core::hitTableSize);
}

std::int64_t ScopeModel::hitPosition(int slot) const
{
    return core.hits[static_cast<std::size_t>(slot)].position.load(std::memory_order_acquire);
}

bool ScopeModel::hitComputed(int slot) const
{
    return core.hits[static_cast<std::size_t>(slot)].state.load(std::memory_order_acquire) == 1;
}

float ScopeModel::hitRotationDeg(int slot) const
{
    return core.hits[static_cast<std::size_t>(slot)].rotationDeg.load(std::memory_order_relaxed);
}

float ScopeModel::hitShiftMs(int slot) const
{
    return core.hits[static_cast<std::size_t>(slot)].shiftMs.load(std::memory_order_relaxed);
}

ScopeModel::HitParts ScopeModel::hitParts(int slot) const
{
    HitParts parts;
    const auto& mark = core.hits[static_cast<std::size_t>(slot)];
    if (mark.state.load(std::memory_order_acquire) != 1)
        return parts;
    // The clamp keeps the loop inside the fixed part arrays whatever count was read. A slot whose
    // state is not 1 has already returned the default parts.
    parts.count = std::clamp(mark.parts.load(std::memory_order_relaxed), 1, tarnel::HitMark::maxParts);
    for (std::size_t p = 0; p < static_cast<std::size_t>(parts.count); ++p)
    {
        parts.fromMs[p] = mark.partFromMs[p].load(std::memory_order_relaxed);
        parts.deg[p] = mark.partDeg[p].load(std::memory_order_relaxed);
    }
    return parts;
}

std::int64_t ScopeModel::nearestHit(double target) const
{
    std::int64_t best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    const int slots = hitSlots();
    for (int i = 0; i < slots; ++i)
    {
        const std::int64_t q = hitPosition(i);
        // Also skips slots with a negative position, as the snapshot never starts below 0. With an
        // empty snapshot no hit passes and the result is -1.
        if (q < snap.start || q >= snap.start + snap.count)
            continue;
        const double d = std::abs(static_cast<double>(q) - target);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = q;
        }
    }
    return best;
}
