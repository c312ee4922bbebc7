#include "dsp/WaveEngine.h"

#include "dsp/VoiceBatch.h"
#include "dsp/WaveControlMath.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <utility>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#endif

// One chunk of a host block: the sounding voices with their gains and controller values, the
// LFOs of idle voices kept moving, the three voice cards rendered (cards 1 and 2 on two worker
// threads when enough voices sound), the mix through the output stage into the host buffer, and
// the layers' glides moved on.
//
// The instrument has three voice cards of 16 voices; here each card's voices are rendered on one
// thread: card 0 always on the audio thread, cards 1 and 2 on their workers when the chunk is
// worth it, or on the audio thread when a worker has not got going by the time card 0 is done.
// No voice and no scratch sample is touched by two threads, and the audio thread has every card
// finished before it mixes, so the parallel path renders exactly what the serial one does.
//
// A chunk runs from one MIDI event that starts or ends voices to the next (or to the longest
// chunk); controller changes within it only divide it into spans, at whose starts each card hands
// its voices the new values.
namespace wave::dsp
{
namespace
{
// Work below this is not worth handing over: fewer voices or a shorter chunk render serially.
constexpr int parallelVoiceThreshold = 24;
constexpr int parallelChunkThreshold = 16;
constexpr int minimumProcessors = 3;

bool layerSounds (const WaveEngine::PerformanceLayer& layer, bool anySolo) noexcept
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

// A pause in a loop that polls a flag another core will set: it lets that core's writes through
// sooner and costs less power than polling flat out.
inline void cpuRelax() noexcept
{
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
    __asm__ __volatile__ ("yield");
#endif
}

// Waits until a worker that has taken a job stores it as done. The worker started the job when
// the audio thread started its own card, so the wait is short, and the audio thread polls the
// flag rather than sleeping: a thread that sleeps is woken when the system gets round to it, which
// can be long after the job is done (a tenth of a block and more on a busy machine). Once the
// chunk's own duration has passed (the block is late anyway) it sleeps until the job is done.
void waitForJob (const std::atomic<std::uint32_t>& done, std::uint32_t job, double limitSeconds) noexcept
{
    using Clock = std::chrono::steady_clock;
    const auto limit = Clock::now() + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (limitSeconds));
    for (int spin = 1; done.load (std::memory_order_acquire) != job; ++spin)
    {
        cpuRelax();
        if (spin % 64 == 0 && Clock::now() > limit)
            break;
    }
    for (auto d = done.load (std::memory_order_acquire); d != job; d = done.load (std::memory_order_acquire))
        done.wait (d, std::memory_order_acquire);
}
} // namespace

//==============================================================================================
WaveEngine::ControlSpan WaveEngine::liveControls (const PerformanceSnapshot& performance) const noexcept
{
    ControlSpan span;
    span.cc16Bipolar = bipolar (controllers[16]);
    span.cc10Bipolar = bipolar (controllers[10]);
    span.cc7 = controllers[7];
    span.cc2 = controllers[2];
    span.pitchBend = pitchBend;
    span.modWheel = modWheel;
    span.pressure = channelPressure;
    span.controlA = controllers[std::size_t (std::clamp (performance.controlANumber, 0, 127))];
    span.controlB = controllers[std::size_t (std::clamp (performance.controlBNumber, 0, 127))];
    span.keyboardButtons = layerButtonValues;
    return span;
}

void WaveEngine::startSpan (Voice& voice, ActiveVoiceEntry& entry, const ControlSpan& span) noexcept
{
    // The voice's controller inputs and pitch for the span, and what it renders with: the live
    // values or its layer's overrides.
    const auto& layer = *entry.layer;
    const auto layerIndex = std::size_t (std::clamp (voice.layerIndex, 0, layerCount - 1));
    voice.cc16Bipolar = span.cc16Bipolar;
    voice.keyboardButtonA = span.keyboardButtons[layerIndex][0];
    voice.keyboardButtonB = span.keyboardButtons[layerIndex][1];
    voice.cc7 = span.cc7;
    voice.cc10Bipolar = span.cc10Bipolar;
    voice.cc2 = span.cc2;
    voice.detuneCents = layer.detuneCents;

    const float bend = layer.pitchBendOverride > -99.0f ? layer.pitchBendOverride : span.pitchBend;
    voice.updatePitch (layer.sound, bend);

    entry.modWheel = layer.modWheelOverride >= 0.0f ? layer.modWheelOverride : span.modWheel;
    entry.pressure = layer.pressureOverride >= 0.0f ? layer.pressureOverride : span.pressure;
    entry.pitchBend = bend;
    entry.controlA = layer.controlAOverride >= 0.0f ? layer.controlAOverride : span.controlA;
    entry.controlB = layer.controlBOverride >= 0.0f ? layer.controlBOverride : span.controlB;
    voice.controlA = entry.controlA;
    voice.controlB = entry.controlB;
}

void WaveEngine::renderRangeChunk (juce::AudioBuffer<float>& buffer, int start, int end, const PerformanceSnapshot& performance)
{
    const int n = end - start;
    if (n <= 0 || n > maxChunkSamples || voiceLeft.size() < std::size_t (voiceCount) * std::size_t (maxChunkSamples)
        || controlSpans.size() < std::size_t (maxChunkSamples))
    {
        controlSpanCount = 0;
        return;
    }

    // Called on its own (not from render), the chunk is one span with the values as they are now.
    if (controlSpanCount == 0)
    {
        controlSpans[0] = liveControls (performance);
        controlSpans[0].start = 0;
        controlSpans[0].length = n;
        controlSpanCount = 1;
    }

    // The voices read this chunk's view of the tables, whatever a loader publishes meanwhile.
    renderWavetables = wavetables.renderSnapshot();

    activeVoiceCount = 0;
    bool anySolo = false;
    for (const auto& layer : performance.layers)
        anySolo = anySolo || (layer.active == 1 && layer.solo != 0);

    std::array<bool, cardCount> cardHasVoices {};

    for (int v = 0; v < voiceCount; ++v)
    {
        auto& voice = voices[std::size_t (v)];
        const auto layerIndex = std::size_t (std::clamp (voice.layerIndex, 0, layerCount - 1));
        const auto& layer = performance.layers[layerIndex];
        const auto& sound = layer.sound;

        if (! voice.active)
        {
            // Idle voices keep their LFO phases moving, span by span. Nothing within a chunk
            // starts a voice, so they stay idle for the whole of it.
            for (int k = 0; k < controlSpanCount; ++k)
            {
                const int length = controlSpans[std::size_t (k)].length;
                voice.lfoOutputs[0] = voice.lfos[0].processSamples (length, sound.lfo1Rate, sound.lfo1Shape, sound.lfo1Symmetry, sound.lfo1Humanize);
                voice.lfoOutputs[1] = voice.lfos[1].processSamples (length, sound.lfo2Rate, sound.lfo2Shape, sound.lfo2Symmetry, sound.lfo2Humanize);
            }
            continue;
        }

        auto& entry = activeVoices[std::size_t (activeVoiceCount++)];
        entry.voice = &voice;
        entry.layer = &layer;
        entry.voiceIndex = v;
        entry.layerGain = layerSounds (layer, anySolo) ? layer.volume : 0.0f;
        cardHasVoices[std::size_t (v / voicesPerCard)] = true;
    }

    const bool parallel = cardWorkers[0] != nullptr && cardWorkers[1] != nullptr
                       && activeVoiceCount >= parallelVoiceThreshold && n >= parallelChunkThreshold;
    if (observer != nullptr)
        observer->chunk (start, end, parallel);

    if (parallel)
    {
        std::array<std::uint32_t, 2> handedOver {};
        std::array<bool, 2> toWaitFor {};
        for (std::size_t w = 0; w < 2; ++w)
        {
            if (! cardHasVoices[w + 1])
                continue;
            auto& worker = *cardWorkers[w];
            worker.samples = n;
            handedOver[w] = ++worker.generation;
            worker.generation.notify_one();
            toWaitFor[w] = true;
        }

        const auto renderHere = [&] (int card) {
            if (observer != nullptr)
                observer->audioThreadCard (card, true);
            renderVoiceCard (card, n);
            if (observer != nullptr)
                observer->audioThreadCard (card, false);
        };
        renderHere (0);

        // A card whose worker has not taken its job by now is rendered here: the audio thread
        // waits only for a worker that is already rendering.
        for (std::size_t w = 0; w < 2; ++w)
        {
            if (toWaitFor[w] && cardWorkers[w]->claim (handedOver[w]))
            {
                renderHere (int (w) + 1);
                toWaitFor[w] = false;
            }
        }

        for (std::size_t w = 0; w < 2; ++w)
        {
            if (! toWaitFor[w])
                continue;
            waitForJob (cardWorkers[w]->done, handedOver[w], double (n) / voices[0].sampleRate);
        }
    }
    else
    {
        for (int card = 0; card < cardCount; ++card)
        {
            if (! cardHasVoices[std::size_t (card)])
                continue;
            if (observer != nullptr)
                observer->audioThreadCard (card, true);
            renderVoiceCard (card, n);
            if (observer != nullptr)
                observer->audioThreadCard (card, false);
        }
    }
    controlSpanCount = 0;

    // The mix of every sounding voice at its layer's gain, entry by entry. A voice whose sound
    // ended within the chunk adds zeros from then on, which leaves every sum as it is.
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

void WaveEngine::renderVoiceCard (int card, int samples)
{
    if (card < 0 || card >= cardCount || samples <= 0 || samples > maxChunkSamples)
        return;

    // The card's entries.
    std::array<ActiveVoiceEntry*, voicesPerCard> entries {};
    int count = 0;
    const int first = card * voicesPerCard;
    for (int e = 0; e < activeVoiceCount; ++e)
    {
        auto& entry = activeVoices[std::size_t (e)];
        if (entry.voiceIndex >= first && entry.voiceIndex < first + voicesPerCard)
            entries[std::size_t (count++)] = &entry;
    }
    if (count == 0)
        return;

    // Span by span: each voice takes the span's controller values and pitch, then the voices
    // render with their filters side by side in vector lanes (the same result as one by one).
    // A voice whose sound ended in an earlier span idles for the rest of the chunk as an idle
    // voice does at the start of a chunk.
    for (int k = 0; k < controlSpanCount; ++k)
    {
        const auto& span = controlSpans[std::size_t (k)];
        if (span.start < 0 || span.length <= 0 || span.start + span.length > samples)
            continue;

        std::array<VoiceJob, voicesPerCard> jobs;
        int jobCount = 0;
        for (int i = 0; i < count; ++i)
        {
            auto& entry = *entries[std::size_t (i)];
            auto& voice = *entry.voice;
            const auto offset = std::size_t (entry.voiceIndex) * std::size_t (maxChunkSamples) + std::size_t (span.start);
            if (! voice.active)
            {
                const auto& sound = entry.layer->sound;
                voice.lfoOutputs[0] = voice.lfos[0].processSamples (span.length, sound.lfo1Rate, sound.lfo1Shape, sound.lfo1Symmetry, sound.lfo1Humanize);
                voice.lfoOutputs[1] = voice.lfos[1].processSamples (span.length, sound.lfo2Rate, sound.lfo2Shape, sound.lfo2Symmetry, sound.lfo2Humanize);
                std::fill_n (voiceLeft.begin() + std::ptrdiff_t (offset), span.length, 0.0f);
                std::fill_n (voiceRight.begin() + std::ptrdiff_t (offset), span.length, 0.0f);
                continue;
            }
            startSpan (voice, entry, span);
            jobs[std::size_t (jobCount++)] = { &voice, &entry.layer->sound, entry.modWheel, entry.pressure, entry.pitchBend,
                                               voiceLeft.data() + offset, voiceRight.data() + offset };
        }
        renderVoiceJobs (renderWavetables, jobs.data(), jobCount, span.length, lanePath);
    }
}

//==============================================================================================
WaveEngine::WorkerPlatform WaveEngine::WorkerPlatform::system()
{
    return { systemProcessorCount, systemStartRealtime, systemStartHighPriority };
}

WaveEngine::WorkerTiming WaveEngine::WorkerTiming::forChunks (double sampleRate, int chunkSamples) noexcept
{
    WorkerTiming timing;
    timing.periodMs = double (std::max (chunkSamples, 1)) * 1000.0 / validSampleRate (sampleRate);
    timing.processingMs = 0.42 * timing.periodMs;
    timing.maximumProcessingMs = 0.9 * timing.periodMs;
    return timing;
}

juce::Thread::RealtimeOptions WaveEngine::WorkerTiming::realtimeOptions() const noexcept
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

void WaveEngine::startVoiceCardWorkers (double sampleRate, int chunkSamples)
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

void WaveEngine::stopVoiceCardWorkers()
{
    for (auto& worker : cardWorkers)
        if (worker != nullptr)
            worker->stopAndWait();
    for (auto& worker : cardWorkers)
        worker.reset();
}

//==============================================================================================
WaveEngine::VoiceCardWorker::VoiceCardWorker (WaveEngine& owner, int cardNumber)
    : juce::Thread ("Vantrel voice card " + juce::String (cardNumber + 1)), engine (owner), card (cardNumber)
{
}

WaveEngine::VoiceCardWorker::~VoiceCardWorker()
{
    stopAndWait();
}

void WaveEngine::VoiceCardWorker::stopAndWait()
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

bool WaveEngine::VoiceCardWorker::claim (std::uint32_t g) noexcept
{
    // Generations only grow (modulo 2^32), and the audio thread settles each job before it hands
    // over the next: a job is taken by the first thread that moves `claimed` up to it.
    auto taken = claimed.load (std::memory_order_acquire);
    while (std::int32_t (g - taken) > 0)
        if (claimed.compare_exchange_weak (taken, g, std::memory_order_acq_rel, std::memory_order_acquire))
            return true;
    return false;
}

void WaveEngine::VoiceCardWorker::run()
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
            // No look at the exit request here: a stop raises it and then bumps the generation,
            // and a worker that left between the two would leave the stop's generation unanswered.
            // Every stop goes through stopAndWait, so the wait below always ends.
            generation.wait (seen, std::memory_order_acquire);
            g = generation.load (std::memory_order_acquire);
            if (g == seen)
                continue;
        }

        // Every generation seen is answered, also when the worker leaves without rendering or
        // finds its job already taken by the audio thread: the audio thread never waits for a
        // job that nobody will finish.
        const bool leaving = threadShouldExit();
        if (! leaving)
        {
            if (engine.observer != nullptr)
                engine.observer->workerWoken (card);
            if (claim (g))
            {
                engine.audioWorkgroup.join (token);
                renderJob();
            }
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

void WaveEngine::VoiceCardWorker::renderJob()
{
    const juce::ScopedNoDenormals noDenormals;
    if (engine.observer != nullptr)
        engine.observer->workerJob (card, true);
    engine.renderVoiceCard (card, samples);
    if (engine.observer != nullptr)
        engine.observer->workerJob (card, false);
}
} // namespace wave::dsp
