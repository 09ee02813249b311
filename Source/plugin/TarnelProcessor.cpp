/*
 * Connects the `tarnel` core to the plug-in host. For each audio block it copies the parameters
 * into the core, processes the block in chunks, keeps a delayed dry copy for the bypass fade and
 * feeds the editor's scope. A learn recording passes between threads by `learnState`: 0 is idle, 1
 * is recording on the audio thread, 2 is a finished recording that a worker thread analyses and
 * whose result the message thread sets as parameters. `learnLock` guards the finished result and
 * `learnGeneration`, which exposes results that a cancel or restart has made stale. `stateLock`
 * guards the parameter tree while it is saved, replaced or used for the A/B slots.
 */
#include "plugin/TarnelProcessor.h"

#include "editor/TarnelEditor.h"
#include "plugin/PresetTable.h"
#include "plugin/StateCodec.h"

#include "tarnel/Learn.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <utility>

// The sidechain is the second input added, which makes it input bus 1, the index that
// isBusesLayoutSupported and run use to find it.
juce::AudioProcessor::BusesProperties TarnelProcessor::busLayout()
{
    return BusesProperties()
        .withInput("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true)
        .withInput("Sidechain (Kick)", juce::AudioChannelSet::stereo(), true);
}

namespace
{
// A skew of 1 maps linearly; below 1 the low values get more of the control's travel. With 0.6,
// the default of 150 Hz lies 0.375 of the way from 60 to 300 Hz but at about 0.56 of the
// normalised range (0.375 to the power 0.6).
std::unique_ptr<juce::AudioParameterFloat> floatParam(const char* id, const char* name, float start,
                                                      float end, float step, float skew, float def,
                                                      const char* label)
{
    return std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{id, 1}, name, juce::NormalisableRange<float>(start, end, step, skew, false), def,
        juce::AudioParameterFloatAttributes().withLabel(label));
}
} // namespace

TarnelProcessor::TarnelProcessor()
    : juce::AudioProcessor(busLayout()), apvts(*this, nullptr, "TARNEL", layout())
{
    // Looked up once here, so that the audio thread reads plain atomics instead of searching by
    // name. Each ID must exist in layout(): an unknown one gives a null pointer, and pushParams
    // reads through these pointers without a test.
    pThreshold = apvts.getRawParameterValue("threshold");
    pFreq = apvts.getRawParameterValue("freq");
    pWindow = apvts.getRawParameterValue("window");
    pShift = apvts.getRawParameterValue("shift");
    pSmooth = apvts.getRawParameterValue("smooth");
    pAmount = apvts.getRawParameterValue("amount");
    pMode = apvts.getRawParameterValue("mode");
    pFollow = apvts.getRawParameterValue("follow");
    pBypass = apvts.getRawParameterValue("bypass");
    pSegments = apvts.getRawParameterValue("segments");

    // A provisional rate and channel count, so that a latency can be reported before the host
    // calls prepareToPlay, which replaces both.
    core.prepare(48000.0, 2);
    setLatencySamples(core.getLatency());
}

TarnelProcessor::~TarnelProcessor()
{
    // A running analysis stops at its next pass; its result is never posted once learnQuit is seen.
    {
        // The worker tests `learnQuit` while holding this lock. Setting it without the lock could
        // fall between that test and the wait, the notification would be lost and the join below
        // would never return.
        const std::lock_guard<std::mutex> hold(learnWakeLock);
        learnQuit = true;
    }
    learnCancel.store(true);
    learnWake.notify_all();
    if (learnThread.joinable())
        learnThread.join();
    // Comes after the join, when the worker can trigger no further update. A callback still
    // pending would otherwise reach a destroyed object.
    cancelPendingUpdate();
}

// These IDs are also looked up as text by the constructor, the tables in PresetTable and
// handleAsyncUpdate, and saved states store values under them, so renaming one affects all of
// these.
juce::AudioProcessorValueTreeState::ParameterLayout TarnelProcessor::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout l;
    l.add(floatParam("threshold", "Threshold", -60.0f, 0.0f, 0.1f, 1.0f, -30.0f, "dB"));
    l.add(floatParam("freq", "Focus Freq", 60.0f, 300.0f, 1.0f, 0.6f, 150.0f, "Hz"));
    l.add(floatParam("window", "Window", 20.0f, 120.0f, 1.0f, 1.0f, 100.0f, "ms"));
    l.add(floatParam("shift", "Max Shift", 0.0f, 5.0f, 0.05f, 1.0f, 2.0f, "ms"));
    l.add(floatParam("smooth", "Smooth", 0.5f, 10.0f, 0.1f, 1.0f, 6.0f, "ms"));
    l.add(floatParam("amount", "Amount", 0.0f, 100.0f, 1.0f, 1.0f, 100.0f, "%"));
    l.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"mode", 1}, "Mode",
                                                       juce::StringArray{"Full", "Rotation", "Polarity"}, 0));
    l.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"follow", 1}, "Note Follow", true));
    l.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"bypass", 1}, "Bypass", false));
    // Added after the first release: last, so that every earlier parameter keeps its index in hosts.
    l.add(std::make_unique<juce::AudioParameterInt>(juce::ParameterID{"segments", 1}, "Segments", 1, 4,
                                                    defaultSegments));
    return l;
}

juce::AudioProcessorEditor* TarnelProcessor::createEditor()
{
    return new TarnelEditor(*this);
}

juce::AudioProcessorParameter* TarnelProcessor::getBypassParameter() const
{
    return apvts.getParameter("bypass");
}

bool TarnelProcessor::isBusesLayoutSupported(const BusesLayout& l) const
{
    const auto in = l.getMainInputChannelSet();
    if (in != l.getMainOutputChannelSet())
        return false;
    if (in != juce::AudioChannelSet::mono() && in != juce::AudioChannelSet::stereo())
        return false;
    // Ardour 7 asks a VST3 plug-in on a mono track for a mono main bus but still hands it two channels,
    // which JUCE's wrapper answers with silence. Staying stereo there works in every host: the track's
    // one channel feeds the left input and takes the left output.
    if (wrapperType == wrapperType_VST3 && in == juce::AudioChannelSet::mono())
        return false;
    // The sidechain may be missing or switched off (size 0), mono or stereo, whatever the width of
    // the main bus. run treats the first two cases alike, as zero sidechain channels.
    if (l.inputBuses.size() > 1)
    {
        const auto sc = l.getChannelSet(true, 1);
        if (sc.size() > 0 && sc != juce::AudioChannelSet::mono() && sc != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

// Relaxed loads are enough because each value stands alone; a block may see one new value beside
// an older one. `amount` goes from percent to a fraction (70 becomes 0.7), while the mode index
// and the switch are stored as floats and are converted back here.
void TarnelProcessor::pushParams() noexcept
{
    auto& p = core.params;
    p.thresholdDb = pThreshold->load(std::memory_order_relaxed);
    p.focusHz = pFreq->load(std::memory_order_relaxed);
    p.windowMs = pWindow->load(std::memory_order_relaxed);
    p.maxShiftMs = pShift->load(std::memory_order_relaxed);
    p.smoothMs = pSmooth->load(std::memory_order_relaxed);
    p.amount = pAmount->load(std::memory_order_relaxed) / 100.0f;
    p.mode = static_cast<std::int32_t>(pMode->load(std::memory_order_relaxed));
    p.follow = pFollow->load(std::memory_order_relaxed) > 0.5f;
    p.segments = static_cast<std::int32_t>(pSegments->load(std::memory_order_relaxed));
}

void TarnelProcessor::prepareToPlay(double newSampleRate, int)
{
    const int ch = std::max(1, getMainBusNumOutputChannels());
    core.prepare(newSampleRate, ch);
    pushParams();
    setLatencySamples(core.getLatency());
    scopeBuffer.reset(newSampleRate, core.getLatency());

    // The dry ring is exactly as long as the reported latency, since run reads each slot just
    // before overwriting it and so delays the dry signal by the ring's length. It is reallocated
    // only when its shape changes but cleared on each call, so no audio from before a restart is
    // heard.
    const int latency = core.getLatency();
    if (bypassDelay.getNumChannels() != ch || bypassDelay.getNumSamples() != latency)
        bypassDelay.setSize(ch, latency);
    bypassDelay.clear();
    bypassDelayPos = 0;
    if (dryBlock.getNumChannels() != ch || dryBlock.getNumSamples() != chunkSize)
        dryBlock.setSize(ch, chunkSize);

    // A full bypass fade lasts 15 ms: at 48000 Hz that is 720 samples, so the step is 1/720. The
    // mix starts at its target, so playback does not begin with a fade.
    bypassStep = static_cast<float>(1.0 / (0.015 * newSampleRate));
    bypassMix = pBypass->load() > 0.5f ? 1.0f : 0.0f;

    // A restart of the audio abandons a running recording. The editor may be copying a finished one on
    // the message thread: it does so under the same lock, so it never sees the buffers change or move.
    {
        const std::lock_guard<std::mutex> hold(learnLock);
        ++learnGeneration; // an analysis of the old rate's recording is abandoned too
        learnCancel.store(true);
        learnFinished.ready = false;
        learnState.store(0);
        learnRecorded.store(0);

        sampleRate.store(newSampleRate);
        const auto learnLength =
            editorFeeds.load() ? static_cast<std::size_t>(20.0 * newSampleRate) : 0; // at most 20 s
        learnKick.assign(learnLength, 0.0f);
        learnBass.assign(learnLength, 0.0f);
    }

    announceParametersToLv2Host();
}

void TarnelProcessor::announceParametersToLv2Host()
{
    // JUCE's LV2 wrapper sends a parameter to the host only when it changes, and LV2 hosts such as
    // Ardour show their controls from those messages alone: without this they read 0 until touched.
    if (wrapperType != wrapperType_LV2)
        return;
    // Sends each parameter its own current value, so the listeners get a message although nothing
    // has changed.
    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners(parameter->getValue());
}

// Refuses while the editor feeds are off or a recording is running; a recording in state 2 is
// discarded and replaced. Taking `learnLock` waits for any copy of the old recording to finish,
// which matters because the audio thread writes the buffers without a lock once the state is 1.
bool TarnelProcessor::startLearnRecording(int targetSamples)
{
    if (!editorFeeds.load())
        return false;
    {
        const std::lock_guard<std::mutex> hold(learnLock);
        if (learnState.load() == 1)
            return false;
        ++learnGeneration;
        learnCancel.store(true);
        learnFinished.ready = false;
        learnRecorded.store(0);
        learnTarget.store(std::max(1, targetSamples));
        learnState.store(1, std::memory_order_release); // after count and target
    }
    // Called after `learnLock` is released. The worker takes `learnLock` while holding
    // `learnWakeLock`, so taking them here in the opposite order could deadlock.
    wakeLearnThread();
    return true;
}

// Returns 2 if there is something to analyse, 0 if no sample had been recorded, and -1 if no
// recording was running any more, for example because the audio thread had just completed it.
int TarnelProcessor::finishLearnRecording()
{
    std::int32_t expected = 1;
    const std::int32_t next = learnRecorded.load(std::memory_order_acquire) > 0 ? 2 : 0;
    // The audio thread completes a recording with the same exchange, so only one of the two wins.
    if (!learnState.compare_exchange_strong(expected, next, std::memory_order_acq_rel))
        return -1;
    if (next == 2)
        wakeLearnThread();
    return next;
}

// Drops a recording in state 2 only; a running one is ended by finishLearnRecording. The cancel
// flag merely asks the analysis to stop early. The new generation is what makes a late result fail
// the test in analyseRecording, even if another recording has reached state 2 by then.
bool TarnelProcessor::cancelLearn()
{
    const std::lock_guard<std::mutex> hold(learnLock);
    if (learnState.load() != 2)
        return false;
    ++learnGeneration;
    learnCancel.store(true);
    learnFinished.ready = false;
    learnState.store(0);
    return true;
}

// True from the moment the worker stores a result until handleAsyncUpdate takes it, or a cancel,
// restart or prepareToPlay drops it.
bool TarnelProcessor::learnAnalysed() const
{
    const std::lock_guard<std::mutex> hold(learnLock);
    return learnFinished.ready;
}

std::uint32_t TarnelProcessor::currentLearnGeneration() const
{
    const std::lock_guard<std::mutex> hold(learnLock);
    return learnGeneration;
}

// Starts the worker on first use; the lock keeps two callers from both starting it. Callers change
// `learnState` first, so after this lock the worker either has yet to test the state or is already
// waiting, and the notification is not lost.
void TarnelProcessor::wakeLearnThread()
{
    {
        const std::lock_guard<std::mutex> hold(learnWakeLock);
        if (!learnThread.joinable())
            learnThread = std::thread([this] { learnThreadLoop(); });
    }
    learnWake.notify_all();
}

void TarnelProcessor::learnThreadLoop()
{
    std::unique_lock<std::mutex> lock(learnWakeLock);
    while (!learnQuit)
    {
        const auto state = learnState.load(std::memory_order_acquire);
        // The state stays 2 until the message thread takes the result. Without the generation test
        // the worker would analyse the same recording again and again in the meantime.
        if (state == 2 && analysedGeneration.load() != currentLearnGeneration())
        {
            // Released for the length of the analysis, so that wakeLearnThread and the destructor
            // do not have to wait for it.
            lock.unlock();
            analyseRecording();
            lock.lock();
        }
        else if (state == 1)
            learnWake.wait_for(lock, std::chrono::milliseconds(5)); // the audio thread completes it unheard
        else
            learnWake.wait(lock);
    }
}

// Copies the recording and the parameters under `learnLock` and analyses the copies without it, so
// the other threads are held up only for the copy. The generation noted with the copy decides at
// the end whether the result still counts.
void TarnelProcessor::analyseRecording()
{
    std::vector<float> kick, bass;
    double rate = 0.0;
    std::uint32_t generation = 0;
    tarnel::Params params;
    tarnel::LearnResult result;
    try
    {
        {
            const std::lock_guard<std::mutex> hold(learnLock);
            if (learnState.load(std::memory_order_acquire) != 2)
                return;
            generation = learnGeneration;
            analysedGeneration.store(generation); // taken: not analysed again while it waits in state 2
            // Cleared under the same lock that startLearnRecording, cancelLearn and prepareToPlay
            // hold when they set it, so a request any of them makes after this recording was taken
            // is not wiped out.
            learnCancel.store(false);
            const auto available = std::min(learnKick.size(), learnBass.size());
            const auto n = std::min(available, static_cast<std::size_t>(std::max(0, learnRecorded.load())));
            kick.assign(learnKick.begin(), learnKick.begin() + static_cast<std::ptrdiff_t>(n));
            bass.assign(learnBass.begin(), learnBass.begin() + static_cast<std::ptrdiff_t>(n));
            rate = sampleRate.load();
            params.maxShiftMs = pShift->load();
            params.smoothMs = pSmooth->load();
            params.mode = static_cast<std::int32_t>(pMode->load());
        }
        result = tarnel::learn(kick, bass, rate, params, &learnCancel);
    }
    catch (const std::bad_alloc&)
    {
        // The failure takes the same way back as a normal result, so handleAsyncUpdate still ends
        // state 2 and passes the message on in `lastLearn`.
        result = {};
        result.message = "Not enough memory to analyse the recording.";
    }

    {
        const std::lock_guard<std::mutex> hold(learnLock);
        if (generation != learnGeneration || learnState.load() != 2)
            return; // cancelled, restarted or reset meanwhile
        learnFinished.ready = true;
        learnFinished.generation = generation;
        learnFinished.result = result;
    }
    triggerAsyncUpdate();
}

// Takes the result and returns the state to 0 under one hold of the lock. The generation is tested
// again because a cancel or restart may have come between the worker's trigger and this call.
void TarnelProcessor::handleAsyncUpdate()
{
    tarnel::LearnResult result;
    {
        const std::lock_guard<std::mutex> hold(learnLock);
        if (!learnFinished.ready)
            return;
        learnFinished.ready = false;
        if (learnFinished.generation != learnGeneration || learnState.load() != 2)
            return;
        result = learnFinished.result;
        learnState.store(0);
    }
    // The host hears of the changes outside the lock, so that nothing it does in return can wait on us.
    lastLearn = result;
    if (result.valid)
    {
        // The analysis gives real units, such as Hz and ms, so each value is normalised by its own
        // parameter before it is set.
        const std::pair<const char*, float> learned[] = {{"threshold", result.thresholdDb},
                                                         {"freq", result.focusHz},
                                                         {"window", result.windowMs},
                                                         {"shift", result.maxShiftMs},
                                                         {"segments", static_cast<float>(result.segments)}};
        for (const auto& [id, value] : learned)
            if (auto* param = apvts.getParameter(id))
                setParameterGesture(id, param->convertTo0to1(value));
    }
    // Raised last, so whoever sees the count change finds `lastLearn` and the parameters already
    // updated. It also rises for an invalid result, which changes no parameter.
    learnResults.fetch_add(1);
}

// Succeeds in state 2 only, and holding the lock keeps a restart or prepareToPlay from touching
// the buffers during the copy. On false the caller's vectors and rate are left as they were.
bool TarnelProcessor::copyLearnRecording(std::vector<float>& kick, std::vector<float>& bass,
                                         double* rate) const
{
    const std::lock_guard<std::mutex> hold(learnLock);
    if (learnState.load(std::memory_order_acquire) != 2)
        return false;
    const auto available = std::min(learnKick.size(), learnBass.size());
    const auto n = std::min(available, static_cast<std::size_t>(std::max(0, learnRecorded.load())));
    kick.assign(learnKick.begin(), learnKick.begin() + static_cast<std::ptrdiff_t>(n));
    bass.assign(learnBass.begin(), learnBass.begin() + static_cast<std::ptrdiff_t>(n));
    if (rate != nullptr)
        *rate = sampleRate.load();
    return true;
}

namespace
{
// Channel mean in float, computed the same way for every capture so that equal inputs give equal means.
inline float channelMean(const float* const* channels, int count, int j) noexcept
{
    float sum = 0.0f;
    for (int c = 0; c < count; ++c)
        sum += channels[c][j];
    return sum / static_cast<float>(count);
}

// channelMean for samples 0 .. k - 1 into out: the same operations in the same order, in passes that
// vectorise.
void channelMeans(const float* const* channels, int count, int k, float* out) noexcept
{
    // Needs at least one channel. run ensures it by leaving early without main channels and by
    // testing the sidechain count first.
    const float* first = channels[0];
    if (count == 2) // the usual case, in one pass
    {
        const float* second = channels[1];
        // The leading 0.0f has an effect: it turns a first sample of -0.0f into +0.0f, just as the
        // sum in channelMean does. Without it the two functions could differ in the sign of zero.
        for (int j = 0; j < k; ++j)
            out[j] = (0.0f + first[j] + second[j]) / 2.0f;
        return;
    }
    for (int j = 0; j < k; ++j)
        out[j] = 0.0f + first[j];
    for (int c = 1; c < count; ++c)
    {
        const float* x = channels[c];
        for (int j = 0; j < k; ++j)
            out[j] += x[j];
    }
    const float n = static_cast<float>(count);
    for (int j = 0; j < k; ++j)
        out[j] /= n;
}
} // namespace

namespace
{
// The largest magnitude among the finite samples, for blocks that hold an infinity or NaN.
float finiteMagnitude(const float* x, int n) noexcept
{
    // Starting at 0 makes a block without any finite sample count as silent; infinity, -0.5 and
    // NaN together give 0.5.
    float peak = 0.0f;
    for (int j = 0; j < n; ++j)
        if (std::isfinite(x[j]))
            peak = std::max(peak, std::abs(x[j]));
    return peak;
}
} // namespace

void TarnelProcessor::recordLearn(const float* const* main, int nc, const float* const* side, int sc,
                                  int k) noexcept
{
    // The buffers bound the recording as well as the request: at 48000 Hz they hold 960000
    // samples, so a target of 1440000 still stops at 960000.
    const int limit =
        std::min(learnTarget.load(std::memory_order_relaxed), static_cast<std::int32_t>(learnKick.size()));
    std::int32_t r = learnRecorded.load(std::memory_order_relaxed);
    for (int j = 0; j < k && r < limit; ++j)
    {
        // The level test applies only while nothing is recorded. From the first kick sample of
        // 0.003 (about -50 dB) or more, quiet samples are kept too, so kick and bass stay aligned
        // sample by sample.
        const float kick = sc > 0 ? channelMean(side, sc, j) : 0.0f;
        // The recording starts with the first audible kick sample, and never without a sidechain.
        if (r == 0 && (sc <= 0 || std::abs(kick) < 0.003f))
            continue;
        learnKick[static_cast<std::size_t>(r)] = kick;
        learnBass[static_cast<std::size_t>(r)] = channelMean(main, nc, j);
        ++r;
    }
    // Published after the samples are written, so a thread that reads this count finds that many
    // complete samples, even if finishLearnRecording ended the recording in the middle of this
    // chunk.
    learnRecorded.store(r, std::memory_order_release);
    if (r >= limit)
    {
        std::int32_t expected = 1; // untouched if the editor finished or cancelled meanwhile
        learnState.compare_exchange_strong(expected, 2, std::memory_order_acq_rel);
    }
}

void TarnelProcessor::run(juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    pushParams();

    const int n = buffer.getNumSamples();
    const int m = getMainBusNumInputChannels();
    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear(ch, 0, n);

    const int latency = core.getLatency();
    const int nc = std::min({m, bypassDelay.getNumChannels(), 2});
    // Without main channels or a prepared delay ring there is nothing to process, and the main
    // input stays in the buffer as it is. The ring arithmetic below relies on a length above zero.
    if (nc <= 0 || latency <= 0)
        return;

    int sc = 0;
    int scFirst = m;
    if (getBusCount(true) > 1)
    {
        const int count = getChannelCountOfBus(true, 1);
        if (count > 0)
        {
            scFirst = getChannelIndexInProcessBlockBuffer(true, 1, 0);
            // Limited by what the buffer really holds as well as by the bus. If the buffer ends
            // before the sidechain's first channel the difference is negative, and the next line
            // makes it 0.
            sc = std::min({count, 2, buffer.getNumChannels() - scFirst});
            sc = std::max(sc, 0);
        }
    }

    // The sidechain level only lights the editor's KICK indicator.
    const bool feeds = editorFeeds.load(std::memory_order_relaxed);
    if (sc > 0 && feeds)
    {
        float peak = 0.0f;
        for (int c = 0; c < sc; ++c)
        {
            // A stray infinity from upstream would otherwise hold the level (and the editor's KICK
            // light) for good: 0.97 times infinity never decays.
            float m = buffer.getMagnitude(scFirst + c, 0, n);
            if (!std::isfinite(m))
                m = finiteMagnitude(buffer.getReadPointer(scFirst + c), n);
            peak = std::max(peak, m);
        }
        // The level rises at once and falls by 3 % per block: after a peak of 1.0, silence gives
        // 0.97, then about 0.94.
        sidechainLevel.store(std::max(0.97f * sidechainLevel.load(std::memory_order_relaxed), peak));
    }
    sidechainPresent.store(sc > 0);

    // Each step may yield nothing; the last tempo received then stays in place.
    if (auto* head = getPlayHead())
        if (auto pos = head->getPosition())
            if (auto bpm = pos->getBpm())
                hostBpm.store(*bpm);

    const float target = bypassed ? 1.0f : (pBypass->load(std::memory_order_relaxed) > 0.5f ? 1.0f : 0.0f);
    const int delayLength = bypassDelay.getNumSamples();

    float* main[2] = {};
    const float* side[2] = {};
    for (int o = 0; o < n; o += chunkSize)
    {
        // `dryBlock` holds `chunkSize` samples, so longer blocks are cut into pieces and the last
        // piece takes the remainder.
        const int k = std::min(chunkSize, n - o);
        for (int c = 0; c < nc; ++c)
            main[c] = buffer.getWritePointer(c) + o;
        for (int c = 0; c < sc; ++c)
            side[c] = buffer.getReadPointer(scFirst + c) + o;

        // Has to come before the core runs: it works in place, and the analysis needs the
        // uncorrected bass.
        if (learnState.load(std::memory_order_acquire) == 1)
            recordLearn(main, nc, side, sc, k);

        // Scope input: the kick and the uncorrected bass that output w + latency + j will be aligned with.
        const bool scope = feeds;
        const std::int64_t w = scopeBuffer.writePos.load(std::memory_order_relaxed);
        if (scope)
        {
            // The core's output lags its input by the latency. With a latency of 2000 and w at
            // 10000, this input is written at 12000, where the matching output will arrive 2000
            // samples later.
            const std::int64_t ahead = w + scopeBuffer.latency.load(std::memory_order_relaxed);
            if (sc > 0)
                channelMeans(side, sc, k, scopeKick.data());
            else
                std::fill_n(scopeKick.data(), k, 0.0f);
            channelMeans(main, nc, k, scopeBass.data());
            scopeBuffer.writeInputs(ahead, scopeKick.data(), scopeBass.data(), k);
        }

        // The dry path: a ring of delayLength samples per channel, copied in at most two pieces per wrap.
        // The delayed samples are only taken out while the bypass mix needs them.
        const bool mixing = target != 0.0f || bypassMix != 0.0f;
        for (int c = 0; c < nc; ++c)
        {
            float* d = bypassDelay.getWritePointer(c);
            float* dry = dryBlock.getWritePointer(c);
            // Old samples are read before new ones replace them, which makes the delay one full
            // ring. With a ring of 100, position 90 and 64 samples, the pieces are 10 and 54 long
            // and the next position is 54. The writing goes on even when nothing is mixed, so that
            // a bypass switched on later finds the right past.
            for (int j = 0, pos = bypassDelayPos; j < k;)
            {
                const int len = std::min(k - j, delayLength - pos);
                if (mixing)
                    std::copy_n(d + pos, len, dry + j);
                std::copy_n(main[c] + j, len, d + pos);
                j += len;
                pos += len;
                if (pos >= delayLength)
                    pos = 0;
            }
        }
        bypassDelayPos = (bypassDelayPos + k) % delayLength;

        core.process(main, main, nc, side, sc, k);

        if (mixing)
        {
            for (int j = 0; j < k; ++j)
            {
                // One step per sample, shared by all channels; min and max stop the fade exactly
                // on its target.
                if (bypassMix < target)
                    bypassMix = std::min(target, bypassMix + bypassStep);
                else if (bypassMix > target)
                    bypassMix = std::max(target, bypassMix - bypassStep);
                for (int c = 0; c < nc; ++c)
                {
                    const float dry = dryBlock.getReadPointer(c)[j];
                    // At full bypass the dry sample is copied, not computed: the formula could
                    // round it, and a NaN from the core would pass through.
                    if (bypassMix >= 1.0f)
                        main[c][j] = dry;
                    else
                        main[c][j] = main[c][j] + (dry - main[c][j]) * bypassMix;
                }
            }
        }

        if (scope)
        {
            // Taken after the bypass mix, so the scope shows what is heard. The position is
            // published last, once the input and output for these samples are both written.
            channelMeans(main, nc, k, scopeBass.data());
            scopeBuffer.writeOutputs(w, scopeBass.data(), k);
            scopeBuffer.publish(w + k);
        }
    }
}

void TarnelProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    juce::ValueTree copy;
    {
        // The lock covers only the copy; the slower conversion to XML works on that copy
        // afterwards.
        const juce::ScopedLock hold(stateLock);
        copy = apvts.copyState();
    }
    StateCodec::write(copy, destData);
}

void TarnelProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // Everything is checked before the tree is touched, so a bad block never leaves half a state.
    auto tree = StateCodec::read(data, sizeInBytes, apvts);
    if (!tree.isValid())
        return;
    const juce::ScopedLock hold(stateLock);
    apvts.replaceState(tree);
}

namespace
{
// Properties on the root of the parameter tree, so they are saved and restored together with the
// parameters.
const juce::Identifier abActiveKey("abActive");
const juce::Identifier abOtherKey("abOther");
const juce::Identifier helpTipsKey("helpTips");
} // namespace

juce::String TarnelProcessor::snapshotParams() const
{
    std::array<float, PresetTable::numAbValues> values{};
    for (size_t i = 0; i < values.size(); ++i)
        if (auto* param = apvts.getParameter(PresetTable::kAbIds[i]))
            values[i] = param->getValue();
    return PresetTable::formatSlot(values);
}

int TarnelProcessor::abActive() const
{
    const juce::ScopedLock hold(stateLock);
    return static_cast<int>(apvts.state.getProperty(abActiveKey, 0));
}

// Swaps the live values with the stored slot. With A active, abSelect(1) sets the parameters to
// the stored B and keeps the old live values as the other slot. If nothing was stored yet, the
// live values serve for both and the sound stays the same. A stored text that cannot be parsed
// changes no parameter, but the switch still takes place.
void TarnelProcessor::abSelect(int which)
{
    if ((which != 0 && which != 1) || which == abActive())
        return;
    // Taken before any parameter changes, or the slot being left would be saved with the new
    // values.
    const auto live = snapshotParams();
    juce::String stored;
    {
        const juce::ScopedLock hold(stateLock);
        stored = apvts.state.hasProperty(abOtherKey) ? apvts.state[abOtherKey].toString() : live;
    }
    // The host hears of the changes outside the lock, so that nothing it does in return can wait on us.
    if (const auto values = PresetTable::parseSlot(stored))
        for (size_t i = 0; i < values->size(); ++i)
            setParameterGesture(PresetTable::kAbIds[i], (*values)[i]);
    const juce::ScopedLock hold(stateLock);
    apvts.state.setProperty(abOtherKey, live, nullptr);
    apvts.state.setProperty(abActiveKey, which, nullptr);
}

// Makes both slots equal, so an abSelect straight afterwards changes no value.
void TarnelProcessor::abCopy()
{
    const auto live = snapshotParams();
    const juce::ScopedLock hold(stateLock);
    apvts.state.setProperty(abOtherKey, live, nullptr);
}

bool TarnelProcessor::helpTips() const
{
    const juce::ScopedLock hold(stateLock);
    return apvts.state.getProperty(helpTipsKey, true);
}

void TarnelProcessor::setHelpTips(bool on)
{
    const juce::ScopedLock hold(stateLock);
    apvts.state.setProperty(helpTipsKey, on, nullptr);
}

// An index outside the table changes nothing. Preset values are in real units, so each is
// normalised by its own parameter first.
void TarnelProcessor::applyPreset(int index)
{
    const auto* preset = PresetTable::preset(index);
    if (preset == nullptr)
        return;
    for (size_t i = 0; i < PresetTable::presetIds.size(); ++i)
        if (auto* param = apvts.getParameter(PresetTable::presetIds[i]))
            setParameterGesture(PresetTable::presetIds[i], param->convertTo0to1(preset->values[i]));
}

// Expects a value in 0..1 and ignores an unknown ID. The gesture calls bracket the change, so a
// host that records automation sees a complete touch and release.
void TarnelProcessor::setParameterGesture(const char* id, float normalised)
{
    if (auto* param = apvts.getParameter(id))
    {
        param->beginChangeGesture();
        param->setValueNotifyingHost(normalised);
        param->endChangeGesture();
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TarnelProcessor();
}
