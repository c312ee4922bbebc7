#include "dsp/WaldorfEngine.h"

#include "dsp/VoiceBatch.h"
#include "dsp/WaveControlMath.h"

#include <algorithm>
#include <cmath>
#include <utility>

// One chunk of a host block: the sounding voices with their gains and controller values, the
// LFOs of idle voices kept moving, the three voice cards rendered (cards 1 and 2 on two worker
// threads when enough voices sound), the mix through the output stage into the host buffer, and
// the layers' glides moved on.
//
// The instrument has three voice cards of 16 voices; here each card's voices are rendered on one
// thread: card 0 always on the audio thread, cards 1 and 2 on their workers when the chunk is
// worth it. No voice and no scratch sample is touched by two threads, and the audio thread waits
// for the workers before it mixes, so the parallel path renders exactly what the serial one does.
namespace wave::dsp
{
namespace
{
// Work below this is not worth handing over: fewer voices or a shorter chunk render serially.
constexpr int parallelVoiceThreshold = 24;
constexpr int parallelChunkThreshold = 16;
constexpr int minimumProcessors = 3;

bool layerSounds (const WaldorfEngine::PerformanceLayer& layer, bool anySolo) noexcept
{
    return layer.active == 1 && layer.muted == 0 && layer.muteCode == 0 && (! anySolo || layer.solo != 0);
}

float bipolar (float value) noexcept
{
    return std::clamp (2.0f * value - 1.0f, -1.0f, 1.0f);
}

int systemProcessorCount()
{
    return juce::SystemStats::getNumCpus();
}

bool systemStartRealtime (juce::Thread& thread, const juce::Thread::RealtimeOptions& options)
{
    return thread.startRealtimeThread (options);
}

bool systemStartHighPriority (juce::Thread& thread)
{
    return thread.startThread (juce::Thread::Priority::high);
}
} // namespace

//==============================================================================================
void WaldorfEngine::renderRangeChunk (juce::AudioBuffer<float>& buffer, int start, int end, const PerformanceSnapshot& performance)
{
    const int n = end - start;
    if (n <= 0 || n > maxChunkSamples || voiceLeft.size() < std::size_t (voiceCount) * std::size_t (maxChunkSamples))
        return;

    // The voices read this chunk's view of the tables, whatever a loader publishes meanwhile.
    renderWavetables = wavetables.renderSnapshot();

    activeVoiceCount = 0;
    bool anySolo = false;
    for (const auto& layer : performance.layers)
        anySolo = anySolo || (layer.active == 1 && layer.solo != 0);

    const float cc16 = bipolar (controllers[16]);
    const float cc10 = bipolar (controllers[10]);
    const float controlALive = controllers[std::size_t (std::clamp (performance.controlANumber, 0, 127))];
    const float controlBLive = controllers[std::size_t (std::clamp (performance.controlBNumber, 0, 127))];
    std::array<bool, cardCount> cardHasVoices {};

    for (int v = 0; v < voiceCount; ++v)
    {
        auto& voice = voices[std::size_t (v)];
        const auto layerIndex = std::size_t (std::clamp (voice.layerIndex, 0, layerCount - 1));
        const auto& layer = performance.layers[layerIndex];
        const auto& sound = layer.sound;

        if (! voice.active)
        {
            // Idle voices keep their LFO phases moving.
            voice.lfoOutputs[0] = voice.lfos[0].processSamples (n, sound.lfo1Rate, sound.lfo1Shape, sound.lfo1Symmetry, sound.lfo1Humanize);
            voice.lfoOutputs[1] = voice.lfos[1].processSamples (n, sound.lfo2Rate, sound.lfo2Shape, sound.lfo2Symmetry, sound.lfo2Humanize);
            continue;
        }

        voice.cc16Bipolar = cc16;
        voice.keyboardButtonA = layerButtonValues[layerIndex][0];
        voice.keyboardButtonB = layerButtonValues[layerIndex][1];
        voice.cc7 = controllers[7];
        voice.cc10Bipolar = cc10;
        voice.cc2 = controllers[2];
        voice.detuneCents = layer.detuneCents;

        const float bend = layer.pitchBendOverride > -99.0f ? layer.pitchBendOverride : pitchBend;
        voice.updatePitch (sound, bend);

        auto& entry = activeVoices[std::size_t (activeVoiceCount++)];
        entry.voice = &voice;
        entry.layer = &layer;
        entry.voiceIndex = v;
        entry.layerGain = layerSounds (layer, anySolo) ? layer.volume : 0.0f;
        entry.modWheel = layer.modWheelOverride >= 0.0f ? layer.modWheelOverride : modWheel;
        entry.pressure = layer.pressureOverride >= 0.0f ? layer.pressureOverride : channelPressure;
        entry.pitchBend = bend;
        entry.controlA = layer.controlAOverride >= 0.0f ? layer.controlAOverride : controlALive;
        entry.controlB = layer.controlBOverride >= 0.0f ? layer.controlBOverride : controlBLive;
        cardHasVoices[std::size_t (v / voicesPerCard)] = true;
    }

    const bool parallel = cardWorkers[0] != nullptr && cardWorkers[1] != nullptr
                       && activeVoiceCount >= parallelVoiceThreshold && n >= parallelChunkThreshold;
    if (observer != nullptr)
        observer->chunk (start, end, parallel);

    if (parallel)
    {
        std::array<std::uint32_t, 2> handedOver {};
        std::array<bool, 2> woken {};
        for (std::size_t w = 0; w < 2; ++w)
        {
            if (! cardHasVoices[w + 1])
                continue;
            auto& worker = *cardWorkers[w];
            worker.samples = n;
            handedOver[w] = ++worker.generation;
            worker.generation.notify_one();
            woken[w] = true;
        }

        renderVoiceCard (0, n);

        for (std::size_t w = 0; w < 2; ++w)
        {
            if (! woken[w])
                continue;
            auto& done = cardWorkers[w]->done;
            for (auto d = done.load (std::memory_order_acquire); d != handedOver[w]; d = done.load (std::memory_order_acquire))
                done.wait (d, std::memory_order_acquire);
        }
    }
    else
    {
        for (int card = 0; card < cardCount; ++card)
            if (cardHasVoices[std::size_t (card)])
                renderVoiceCard (card, n);
    }

    // The mix of every sounding voice at its layer's gain, entry by entry.
    std::fill_n (mixLeft.begin(), n, 0.0f);
    std::fill_n (mixRight.begin(), n, 0.0f);
    for (int e = 0; e < activeVoiceCount; ++e)
    {
        const auto& entry = activeVoices[std::size_t (e)];
        const float gain = entry.layerGain;
        const auto offset = std::size_t (entry.voiceIndex) * std::size_t (maxChunkSamples);
        const float* left = voiceLeft.data() + offset;
        const float* right = voiceRight.data() + offset;
        for (int s = 0; s < n; ++s)
        {
            mixLeft[std::size_t (s)] += left[s] * gain;
            mixRight[std::size_t (s)] += right[s] * gain;
        }
    }

    // Through the output stage into the block; a mono buffer takes both sides.
    const int channels = buffer.getNumChannels();
    float* const outLeft = channels > 0 ? buffer.getWritePointer (0, start) : nullptr;
    float* const outRight = channels > 1 ? buffer.getWritePointer (1, start) : nullptr;
    const float gain = performance.outputDb > -100.0f ? std::pow (10.0f, performance.outputDb / 20.0f) : 0.0f;
    for (int s = 0; s < n; ++s)
    {
        const auto out = outputStage.process (mixLeft[std::size_t (s)], mixRight[std::size_t (s)], performance.circuitAge);
        if (outLeft == nullptr)
            continue;
        outLeft[s] += out.left * gain;
        if (outRight != nullptr)
            outRight[s] += out.right * gain;
        else
            outLeft[s] += out.right * gain;
    }

    // The layers' glides move on by the chunk. Each glide note is taken from the end and the
    // steps left, not summed step by step, so that a long glide does not drift in float.
    for (auto& g : layerGlides)
    {
        if (g.remainingSamples <= 0)
            continue;
        g.remainingSamples = std::max (g.remainingSamples - n, 0);
        if (g.remainingSamples == 0)
        {
            g.current = g.target;
            g.step = 0.0f;
        }
        else
        {
            g.current = g.target - g.step * float (g.remainingSamples);
        }
    }
}

void WaldorfEngine::renderVoiceCard (int card, int samples)
{
    if (card < 0 || card >= cardCount || samples <= 0 || samples > maxChunkSamples)
        return;

    // The card's voices with what they render with and where their chunk goes; then the voices,
    // with their filters side by side in vector lanes (the same result as one by one).
    std::array<VoiceJob, voicesPerCard> jobs;
    int count = 0;
    const int first = card * voicesPerCard;
    for (int e = 0; e < activeVoiceCount; ++e)
    {
        const auto& entry = activeVoices[std::size_t (e)];
        if (entry.voiceIndex < first || entry.voiceIndex >= first + voicesPerCard)
            continue;
        entry.voice->controlA = entry.controlA;
        entry.voice->controlB = entry.controlB;
        const auto offset = std::size_t (entry.voiceIndex) * std::size_t (maxChunkSamples);
        jobs[std::size_t (count++)] = { entry.voice, &entry.layer->sound, entry.modWheel, entry.pressure, entry.pitchBend,
                                        voiceLeft.data() + offset, voiceRight.data() + offset };
    }

    renderVoiceJobs (renderWavetables, jobs.data(), count, samples);
}

//==============================================================================================
WaldorfEngine::WorkerPlatform WaldorfEngine::WorkerPlatform::system()
{
    return { systemProcessorCount, systemStartRealtime, systemStartHighPriority };
}

WaldorfEngine::WorkerTiming WaldorfEngine::WorkerTiming::forChunks (double sampleRate, int chunkSamples) noexcept
{
    WorkerTiming timing;
    timing.periodMs = double (std::max (chunkSamples, 1)) * 1000.0 / validSampleRate (sampleRate);
    timing.processingMs = 0.42 * timing.periodMs;
    timing.maximumProcessingMs = 0.9 * timing.periodMs;
    return timing;
}

juce::Thread::RealtimeOptions WaldorfEngine::WorkerTiming::realtimeOptions() const noexcept
{
#if JUCE_VERSION >= 0x080000
    return juce::Thread::RealtimeOptions {}
        .withPriority (priority)
        .withProcessingTimeMs (processingMs)
        .withMaximumProcessingTimeMs (maximumProcessingMs)
        .withPeriodMs (periodMs);
#else
    // This JUCE takes a priority (0..10, Linux) and the time between two jobs in whole
    // milliseconds (macOS); the job's own duration has no place here.
    juce::Thread::RealtimeOptions options;
    options.priority = priority;
    options.workDurationMs = std::uint32_t (std::clamp (std::round (periodMs), 1.0, 1000.0));
    return options;
#endif
}

void WaldorfEngine::startVoiceCardWorkers (double sampleRate, int chunkSamples)
{
    if (workerPlatform.processorCount == nullptr || workerPlatform.processorCount() < minimumProcessors)
        return;

    const auto options = WorkerTiming::forChunks (sampleRate, chunkSamples).realtimeOptions();
    for (int card = 1; card < cardCount; ++card)
    {
        auto worker = std::make_unique<VoiceCardWorker> (*this, card);
        const bool started = (workerPlatform.startRealtime != nullptr && workerPlatform.startRealtime (*worker, options))
                          || (workerPlatform.startHighPriority != nullptr && workerPlatform.startHighPriority (*worker));
        if (! started)
        {
            // Both workers or none: the one already running is stopped, this one never ran.
            stopVoiceCardWorkers();
            return;
        }

        auto previous = std::exchange (cardWorkers[std::size_t (card - 1)], std::move (worker));
        if (previous != nullptr)
            previous->stopAndWait();
    }
}

void WaldorfEngine::stopVoiceCardWorkers()
{
    for (auto& worker : cardWorkers)
        if (worker != nullptr)
            worker->stopAndWait();
    for (auto& worker : cardWorkers)
        worker.reset();
}

//==============================================================================================
WaldorfEngine::VoiceCardWorker::VoiceCardWorker (WaldorfEngine& owner, int cardNumber)
    : juce::Thread ("Wave voice card " + juce::String (cardNumber + 1)), engine (owner), card (cardNumber)
{
}

WaldorfEngine::VoiceCardWorker::~VoiceCardWorker()
{
    stopAndWait();
}

void WaldorfEngine::VoiceCardWorker::stopAndWait()
{
    if (! isThreadRunning())
        return;

    // The extra generation wakes the worker, which sees the exit request before it renders. A
    // worker that is rendering finishes its job first: it is never left or deleted while it
    // runs, however long that takes.
    signalThreadShouldExit();
    ++generation;
    generation.notify_one();
    while (! waitForThreadToExit (5000))
        generation.notify_one();
}

void WaldorfEngine::VoiceCardWorker::run()
{
    WorkgroupToken token;
    std::uint32_t seen = 0;

    // A job that was handed over before the thread got going is taken at once.
    std::uint32_t g = generation.load (std::memory_order_acquire);
    bool job = g != 0;

    for (;;)
    {
        if (! job)
        {
            if (threadShouldExit())
                break;
            generation.wait (seen, std::memory_order_acquire);
            g = generation.load (std::memory_order_acquire);
            if (g == seen)
                continue;
        }

        // Every generation taken is answered, also when the worker leaves without rendering:
        // the audio thread never waits for a job that nobody will finish.
        const bool leaving = threadShouldExit();
        if (! leaving)
        {
            engine.audioWorkgroup.join (token);
            renderJob();
        }
        seen = g;
        done.store (g, std::memory_order_release);
        done.notify_one();
        if (leaving)
            break;

        g = generation.load (std::memory_order_acquire);
        job = g != seen;
    }

    token.reset(); // out of the workgroup
}

void WaldorfEngine::VoiceCardWorker::renderJob()
{
    const juce::ScopedNoDenormals noDenormals;
    if (engine.observer != nullptr)
        engine.observer->workerJob (card, true);
    engine.renderVoiceCard (card, samples);
    if (engine.observer != nullptr)
        engine.observer->workerJob (card, false);
}
} // namespace wave::dsp
