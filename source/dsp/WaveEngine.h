#pragma once

// The 48-voice sound engine and its voice.
//
// The engine owns the voices of the instrument's three voice cards (16 voices each), renders them
// from a performance description of up to eight layered instruments and the two MIDI inputs, and
// mixes them through the output stage. This header holds the engine's whole interface, the
// performance records (whose bytes are stored in the plug-in state) and the voice.
//
// A voice is the model of one voice of the voice hardware: two wavetable oscillators in the wave
// chip at 250 kHz, the chip's mixer, high-pass and DAC with its smoothing, a resampler down to the
// host rate, the CEM3387 filter with its amplifier and pan, the firmware's envelopes and LFOs and
// the modulation matrix. Slow modulation is worked out at a 1 kHz control tick, as the voice
// board's processor does it; the signal path runs per chip sample and per host sample.

#include "dsp/AsicResampler.h"
#include "dsp/Cem3387.h"
#include "dsp/LanePath.h"
#include "dsp/PublishedRecord.h"
#include "dsp/WaveAsic.h"
#include "dsp/WaveEnvelope.h"
#include "dsp/WaveLfo.h"
#include "dsp/WaveModulation.h"
#include "dsp/WaveOutputStage.h"
#include "dsp/WavetableBank.h"
#include "parameters/WaveParameters.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace wave::dsp
{
class VoiceControlLanes;

class WaveEngine
{
public:
    static constexpr int voiceCount = 48;
    static constexpr int voicesPerCard = 16;
    static constexpr int cardCount = 3;
    static constexpr int layerCount = 8;
    static constexpr int heldNoteCapacity = 256;

    // The default 12-bit cutoff trim of each voice's filter, as the voice cards leave the factory:
    // a 19-value cycle around mid-scale, repeated from voice 19 and from voice 38. The voices
    // install them when they are prepared; the processor starts its own codes from this table.
    static constexpr std::array<std::uint16_t, voiceCount> installedFilterCalibrationCodes {
        2046, 2047, 2048, 2049, 2050, 2051, 2052, 2052, 2053, 2054, 2055, 2056, 2040, 2041, 2042, 2043, 2044, 2044, 2045,
        2046, 2047, 2048, 2049, 2050, 2051, 2052, 2052, 2053, 2054, 2055, 2056, 2040, 2041, 2042, 2043, 2044, 2044, 2045,
        2046, 2047, 2048, 2049, 2050, 2051, 2052, 2052, 2053, 2054,
    };

    //==========================================================================================
    // One instrument of a performance: its sound followed by the layer settings. Plain data of a
    // fixed, stored layout (876 bytes, little-endian, padding 0).
    struct PerformanceLayer
    {
        wave::parameters::Snapshot sound;
        std::uint8_t active = 0;           // 1: the layer takes part
        std::uint8_t muted = 0;            // 1: muted
        std::uint8_t solo = 0;             // 1: soloed
        std::uint8_t padding = 0;
        std::int32_t inputMask = 0;        // bit 1: MIDI input, bit 0: local keyboard (1..3 receive notes)
        std::int32_t midiChannel = 0;      // 1..16, 0 = all
        std::int32_t transpose = 0;        // semitones added to the key (result 0..127)
        float detuneCents = 0.0f;
        float volume = 1.0f;               // gain of the layer's voices in the mix
        float spareLevel = 0.0f;           // carried and stored only
        std::int32_t muteCode = 0;         // anything but 0 silences the layer
        std::int32_t keyLow = 0;
        std::int32_t keyHigh = 127;
        std::int32_t velocityLow = 1;      // 1..127 scale
        std::int32_t velocityHigh = 127;
        std::int32_t velocityCurve = 0;
        std::int32_t tuning = 0;
        std::int32_t voiceMode = 0;        // 0 free, 1..16 reserved voices, 17 and above mono
        float modWheelOverride = -1.0f;    // 0 or more replaces the live mod wheel
        float pressureOverride = -1.0f;    // 0 or more replaces the live channel pressure
        float pitchBendOverride = -100.0f; // above -99 replaces the live pitch bend
        float controlAOverride = -1.0f;    // 0 or more replaces control A
        float controlBOverride = -1.0f;    // 0 or more replaces control B
    };

    // A whole performance: eight layers and the performance-wide values (7028 bytes, stored
    // verbatim in the plug-in state).
    struct PerformanceSnapshot
    {
        std::array<PerformanceLayer, layerCount> layers {};
        std::int32_t selectedInstrument = 0; // 0..7, -1 none; not read by the engine
        std::int32_t controlANumber = 1;     // controller of control A for layers without an override
        std::int32_t controlBNumber = 2;     // controller of control B
        float outputDb = -7.0f;
        float circuitAge = 0.18f;
    };

    //==========================================================================================
    // A key held on a layer, in the layer's stack of held keys.
    struct HeldNote
    {
        std::int32_t note = -1;        // the key as received; -1 in an empty slot
        std::int32_t channel = 0;      // 1..16 from the MIDI input, 0 from the local keyboard
        float velocity = 0.0f;         // 0..1 as received
        std::uint64_t serial = 0;
    };

    struct HeldNoteStack
    {
        std::array<HeldNote, heldNoteCapacity> entries {}; // oldest first
        std::uint64_t count = 0;
    };

    // The glide that a layer's last started voice performs.
    struct LayerGlideState
    {
        float current = 0.0f;
        float target = 0.0f;
        float step = 0.0f;
        std::int32_t remainingSamples = 0;
        std::uint64_t noteSerial = 0;
        bool valid = false;
    };

    //==========================================================================================
    class Voice : public VoiceModulationMatrix
    {
    public:
        using Output = Cem3387::Output;

        static constexpr double controlTickRate = 1000.0;
        static constexpr double releaseTailSeconds = 0.012;
        static constexpr float levelCodeScale = 112.0f;             // a level of 1 is code 112
        static constexpr float maximumWaveLevel = 127.0f / 112.0f;  // the top of the 7-bit code
        static constexpr std::uint32_t filterNoiseSeed = 0x13579BDFu;

        Voice();

        // Host rate (NaN, infinities and anything below 1 Hz count as 1 Hz) and voice number
        // 0..47 (outside held to that range). Builds the resampler and filter tables: may allocate
        // and lock, so only while no voice renders.
        void prepare (double newSampleRate, int index);

        // Back to idle (see the member list for the idle values).
        void reset() noexcept;

        // (Re)starts the voice for a layer note; on a sounding voice with retrigger false only
        // the pitch and the glide move (legato). The channel is not used.
        void start (int key, int channel, float newVelocity, std::uint64_t newStartSerial,
                    std::uint64_t newHeldNoteSerial, int newLayerIndex, const PerformanceLayer& layer,
                    float targetNote, float startNote, float glideRate, bool glideByDistance,
                    bool newGlideStepped, float newGlideStep, int glideSteps,
                    float modWheel, float pressure, float pitchBend, bool retrigger) noexcept;

        // One host sample; silence while idle. `sound` is the voice's layer's sound; modWheel and
        // pressure 0..1, pitchBend in semitones.
        Output process (const WavetableBank& bank, const wave::parameters::Snapshot& sound,
                        float modWheel, float pressure, float pitchBend) noexcept;

        // The key is up (and no pedal holds it): the gate closes and every envelope goes to its
        // release; a filter envelope still in its delay never starts.
        void release() noexcept;

        // Both oscillator frequencies from `glideNote`. The route pitch modulation of the last
        // control tick stays applied, so that a glide or a new chunk does not drop a vibrato back
        // to the bare pitch until the next tick.
        void updatePitch (const wave::parameters::Snapshot& sound, float pitchBend) noexcept;

        // process in two halves around the filter chip, for a caller that runs the filters of
        // several voices side by side:
        //   if (voice.active) { auto in = voice.processBeforeFilter (...);
        //                       auto out = voice.filter.process (in.signal, in.vca);
        //                       voice.processAfterFilter(); }
        // is exactly process. The first half also hands the filter its controls for the sample.
        struct FilterInput
        {
            float signal = 0.0f; // the resampler's output
            float vca = 0.0f;    // the amplifier level 0..1
        };
        FilterInput processBeforeFilter (const WavetableBank& bank, const wave::parameters::Snapshot& sound,
                                         float modWheel, float pressure, float pitchBend) noexcept;

        // processBeforeFilter without its chip clock and resampler read, for a caller that runs
        // the chip paths of several voices side by side: the chip samples of this host sample
        // (with `chipSettings` and the oscillators' increments as they are on return) and the
        // fraction to read at. processBeforeFilter is exactly this, then
        //   AsicChipClock::run (chipSamples, ...), signal = resampler.read (readFraction).
        struct ChipRequest
        {
            int chipSamples = 0;
            double readFraction = 0.0;
            float vca = 0.0f;
        };
        //
        // An LFO whose bit is clear in lfosEverySample has its output worked out only on the
        // samples where something reads it (a control tick and the sample before it, the
        // sample-and-hold's sampling); lfoOutputs may then lag behind, and the caller calls
        // settleLfoOutputs with the same sound after the last sample it runs this way (before
        // anything else reads the voice). The bits must hold at least lfosReadEverySample (sound):
        // the LFOs that the mod switch or the sample-and-hold clock's rate read every sample.
        // The sound is exactly the same either way.
        ChipRequest processControls (const wave::parameters::Snapshot& sound, float modWheel, float pressure, float pitchBend,
                                     unsigned lfosEverySample = 3u) noexcept;
        void settleLfoOutputs (const wave::parameters::Snapshot& sound) noexcept;
        static unsigned lfosReadEverySample (const wave::parameters::Snapshot& sound) noexcept;
        // The end of a note: once the amplifier envelope has ended, the voice runs out its short
        // tail and then goes idle (after the filter has run for this sample).
        void processAfterFilter() noexcept;

        //--------------------------------------------------------------------------------------
        // The voice's components and state; the engine reads and writes these directly. The
        // modulation inputs (note, velocity, gate, controller values, controls A and B, filter and
        // free envelope values, sample-and-hold, mod switch) come from VoiceModulationMatrix.
        std::array<OscillatorChipProxy, 2> oscillators;
        AsicHighpassFilter highpass;
        ReconstructionStage reconstruction;
        AsicResampler resampler;
        Cem3387 filter;
        WdvEnvelope amplifierEnvelope;
        WdvEnvelope filterEnvelope;
        WaveEnvelope waveEnvelope;
        FreeEnvelope freeEnvelope;
        std::array<WaveLfo, 2> lfos;
        WdvEnvelope::Parameters amplifierEnvelopeParameters;
        WdvEnvelope::Parameters filterEnvelopeParameters;

        int voiceIndex = 0;
        std::uint32_t noiseState = 0;
        int layerIndex = 0;
        float detuneCents = 0.0f;
        int tuning = 0;
        bool active = false;
        std::uint64_t startSerial = 0;
        std::uint64_t heldNoteSerial = 0;
        std::array<float, 2> lfoOutputs {};         // sources 0 and 1
        std::uint8_t lfoOutputsPending = 0;         // bit k: lfoOutputs[k] lags (see processControls)
        std::array<float, 2> waveStartModulation {};
        float glideNote = 0.0f;
        float glideTarget = 0.0f;
        float glideStep = 0.0f;
        int glideStepsLeft = 0;
        bool glideStepped = false;
        float amplifierEnvelopeValue = 0.0f;
        std::array<float, 2> lfoRates {};
        std::array<float, 2> lfoLevels { 1.0f, 1.0f };
        std::array<float, 2> wavePositions {};
        std::array<float, 2> waveLevels { 0.5f, 0.5f };
        float noiseLevel = 0.0f;
        float cutoffSemitones = 0.0f;
        float cutoffSmoothing = 0.0f;
        float lowpassHz = 8200.0f;
        float highpassHz = 20.0f;
        float resonanceControl = 0.18f;
        float panControl = 0.0f;
        float amplifierModulation = 0.0f;
        double controlCountdown = 0.0;
        bool cutoffPrimed = false;
        int filterDelaySamples = 0;
        int releaseTailSamples = 0;
        int activeFilterMode = 0;
        bool waveStartPending = false;
        bool filterEnvelopeDelaying = false;
        bool filterEnvelopeRunning = false;
        double chipPhase = 1.0;

        // Kept between control ticks: the route pitch modulation of each oscillator in
        // semitones, and what the chip clock needs (table, wave positions, level codes, noise,
        // high-pass) in the form it takes it.
        std::array<float, 2> pitchModulation {};
        AsicChipClock::Settings chipSettings;

    private:
        friend class VoiceControlLanes; // runs the control steps of a card's voices side by side
        using Snapshot = wave::parameters::Snapshot;

        void applyPitch (const Snapshot& sound, float pitchBend) noexcept;
        void updateFilterEnvelopeParameters (const Snapshot& sound, const Inputs& inputs) noexcept;
        void updateLfoRates (const Snapshot& sound, const Inputs& inputs) noexcept;
        void updateLfoLevels (const Snapshot& sound, const Inputs& inputs) noexcept;
        void updateDestinations (const Snapshot& sound, const Inputs& inputs, float pitchBend) noexcept;
        float routeTimes (const Snapshot& sound, wave::parameters::ModulationRouteIndex route, float curve, const Inputs& inputs) const noexcept;
        float baseCutoffSemitones (float cutoffHz) noexcept;
        float lfoOutput (std::size_t k, const Snapshot& sound) noexcept;

        // Derived from the host rate at prepare.
        double chipSamplesPerHostSample = asic::chipRate / 44100.0;
        double samplesPerControlTick = 44.1;
        int releaseTailLength = 529;

        // Each oscillator's pitch offset in semitones (detunes, octave, semitone, bend and route
        // modulation) last turned into 440 x 2^(offset / 12), and the result (NaN: none yet).
        std::array<double, 2> pitchOffsets { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN() };
        std::array<double, 2> oscillatorRatios { 440.0, 440.0 };

        // The cutoff parameter last turned into semitones, and the result.
        float cachedCutoffHz = -1.0f;
        float cachedCutoffSemitones = 0.0f;
    };

    //==========================================================================================
    // A sounding voice of the current chunk with the values it renders with.
    struct ActiveVoiceEntry
    {
        Voice* voice = nullptr;
        const PerformanceLayer* layer = nullptr;
        std::int32_t voiceIndex = 0;
        float layerGain = 0.0f;
        float modWheel = 0.0f;
        float pressure = 0.0f;
        float pitchBend = 0.0f;
        float controlA = 0.0f;
        float controlB = 0.0f;
    };

    // A stretch of a chunk over which the live controller values stay as they are. A chunk ends at
    // every MIDI event that starts, releases or silences voices; events that only move controller
    // values (controllers, pitch bend, pressure) start a new span within the chunk instead, so that
    // each voice card applies them at their sample while the cards still render side by side. The
    // values are those the voices take at the start of the span (before the layers' overrides).
    struct ControlSpan
    {
        std::int32_t start = 0;  // first sample, counted from the start of the chunk
        std::int32_t length = 0;
        float cc16Bipolar = 0.0f;
        float cc10Bipolar = 0.0f;
        float cc7 = 0.0f;
        float cc2 = 0.0f;
        float pitchBend = 0.0f;
        float modWheel = 0.0f;
        float pressure = 0.0f;
        float controlA = 0.0f;
        float controlB = 0.0f;
        std::array<std::array<float, 2>, layerCount> keyboardButtons {};
    };

    // One voice of a voice card's job: what it renders with and where its chunk goes.
    struct VoiceJob
    {
        Voice* voice = nullptr;
        const wave::parameters::Snapshot* sound = nullptr;
        float modWheel = 0.0f;
        float pressure = 0.0f;
        float pitchBend = 0.0f;
        float* left = nullptr;
        float* right = nullptr;
    };

    // The four user tuning tables in cents, table t entry k for key k.
    using UserTuningTables = std::array<std::array<float, 128>, 4>;

#if JUCE_VERSION >= 0x070006
    using AudioWorkgroup = juce::AudioWorkgroup;
    using WorkgroupToken = juce::WorkgroupToken;
#else
    // This JUCE has no audio workgroups, and on Linux no host hands one over: the workers' join
    // before every job does nothing. The two classes have the shape of the framework's own, so a
    // build on a framework that has them uses those instead.
    class WorkgroupToken
    {
    public:
        void reset() noexcept {}
    };

    class AudioWorkgroup
    {
    public:
        void join (WorkgroupToken&) const noexcept {}
        explicit operator bool() const noexcept { return false; }
    };
#endif

    // The thread that renders voice card 1 or 2 in parallel with the audio thread. The audio
    // thread hands it a job by raising `generation` (after writing `samples`). Whoever takes the
    // job first renders the card: the worker when it gets going in time, otherwise the audio
    // thread once its own card is done, so that a block never waits for a thread that the system
    // has not given a processor. The worker stores the generation it has answered into `done`.
    class VoiceCardWorker : public juce::Thread
    {
    public:
        VoiceCardWorker (WaveEngine& owner, int cardNumber);

        // Stops the thread when it still runs and waits until it has ended.
        ~VoiceCardWorker() override;

        void run() override;

        // Asks the thread to leave, wakes it and waits, without a time limit, until it has ended.
        void stopAndWait();

        WaveEngine& engine;
        const std::int32_t card;
        std::int32_t samples = 0;
        std::atomic<std::uint32_t> generation { 0 };
        std::atomic<std::uint32_t> done { 0 };
        // The newest generation that a thread has taken to render.
        std::atomic<std::uint32_t> claimed { 0 };

        // Takes job g for the calling thread: true for exactly one of the threads that ask, and
        // false for a job that is older than one already taken.
        bool claim (std::uint32_t g) noexcept;

    private:
        void renderJob();
    };

    // How the voice-card workers are started. The product uses the system's; tests replace these
    // before prepare to try every way a start can go.
    struct WorkerPlatform
    {
        // Logical processors of the machine.
        int (*processorCount)() = nullptr;
        // Starts the thread with realtime scheduling; false when the system refuses.
        bool (*startRealtime) (juce::Thread&, const juce::Thread::RealtimeOptions&) = nullptr;
        // Starts the thread as an ordinary thread of high priority.
        bool (*startHighPriority) (juce::Thread&) = nullptr;

        static WorkerPlatform system();
    };

    // What a worker tells the system about its jobs: its scheduling priority (0..10) and, in
    // milliseconds, how long a job takes as a rule and at most, and how often one comes.
    struct WorkerTiming
    {
        int priority = 9;
        double processingMs = 0.0;
        double maximumProcessingMs = 0.0;
        double periodMs = 0.0;

        static WorkerTiming forChunks (double sampleRate, int chunkSamples) noexcept;
        juce::Thread::RealtimeOptions realtimeOptions() const noexcept;
    };

    // Watches the engine's work, for tests and measurements; none in the product. `chunk` and
    // `event` are called on the audio thread, `workerJob` on the worker's thread before and after
    // each job it renders, and `audioThreadCard` on the audio thread before and after each card it
    // renders itself. `workerWoken` is called on the worker's thread when it has woken for a
    // job, before it tries to take it: an observer that holds the thread there plays a worker that
    // the system gives no processor.
    class Observer
    {
    public:
        virtual ~Observer() = default;
        virtual void chunk (int /*start*/, int /*end*/, bool /*parallel*/) {}
        virtual void event (const juce::MidiMessage& /*message*/, int /*time*/, bool /*fromLocalKeys*/) {}
        virtual void workerJob (int /*card*/, bool /*starting*/) {}
        virtual void audioThreadCard (int /*card*/, bool /*starting*/) {}
        virtual void workerWoken (int /*card*/) {}
    };

    // The longest chunk the scratch buffers hold; longer host blocks are cut into chunks of this.
    static constexpr int maximumChunkSamples = 16384;

    //==========================================================================================
    WaveEngine();
    ~WaveEngine();
    WaveEngine (const WaveEngine&) = delete;
    WaveEngine& operator= (const WaveEngine&) = delete;

    // Makes a record that came from outside (a stored state, host parameters) safe to render:
    // flag bytes of the sounds become 0 or 1 (read as bytes, whatever they held), and every layer
    // and performance value that the engine counts, indexes, divides or scales with is held to its
    // range, with a value that is not finite taking the field's default. `render` passes every
    // performance through this before it reads anything of it.
    static void sanitisePerformance (PerformanceSnapshot& performance) noexcept;

    void prepare (double sampleRate, int blockSize);
    void reset();

    // One host block: layer 0 plays `sound` from both inputs on every channel.
    void render (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midiInput,
                 const juce::MidiBuffer& localKeys, const wave::parameters::Snapshot& sound);
    void render (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midiInput,
                 const juce::MidiBuffer& localKeys, const PerformanceSnapshot& performance);

    void setKeyboardButtons (bool first, bool second) noexcept;
    void setKeyboardButtonControllers (int first, int second) noexcept;
    void setFilterCalibrationCode (int voice, std::uint16_t code) noexcept;

    bool loadWavetableRom (const juce::MemoryBlock& image);
    // A ROM image with the user tables of a .SET image over it (tables 65 to 128 and the tuning
    // tables, as loadWaveSetUserTables), published as one change: no chunk plays the ROM's own
    // tables 65 to 128 in between. False, and nothing changed, when the ROM image is refused; a
    // .SET image without valid user tables leaves the ROM's tables there.
    bool loadWavetableRom (const juce::MemoryBlock& image, const juce::MemoryBlock& setImage);
    bool loadWaveFactoryRom (const juce::MemoryBlock& masterImage);
    bool loadWaveSetUserTables (const juce::MemoryBlock& setImage);

    // The steps of render: MIDI handling and voice allocation, tuning, chunks and voice cards.
    // With pitchAtNextSpan, a pitch wheel only stores the new bend: render uses this for a wheel
    // inside a chunk, where the span that follows re-pitches every sounding voice anyway.
    void handleMidi (const juce::MidiMessage& message, const PerformanceSnapshot& performance, bool fromLocalKeys,
                     bool pitchAtNextSpan = false);
    Voice* chooseVoice (int layer, const PerformanceSnapshot& performance);
    void startLayerNote (const HeldNote& note, std::size_t layer, const PerformanceSnapshot& performance, bool retrigger);
    float tunedNoteForLayer (const PerformanceLayer& layer, int key, std::uint64_t serial, int layerIndex) const;
    void synchroniseActiveVoiceTuning (const PerformanceSnapshot& performance);
    void renderRangeChunk (juce::AudioBuffer<float>& buffer, int start, int end, const PerformanceSnapshot& performance);
    void renderVoiceCard (int card, int samples);
    void startVoiceCardWorkers (double sampleRate, int chunkSamples);
    void stopVoiceCardWorkers();

    //==========================================================================================
    // Members, in this order.
    WavetableBank wavetables;
    WavetableBank renderWavetables;
    PublishedRecord<UserTuningTables> userTuningTables;
    std::array<Voice, voiceCount> voices;
    std::array<ActiveVoiceEntry, voiceCount> activeVoices {};
    std::int32_t activeVoiceCount = 0;
    std::int32_t maxChunkSamples = 1;
    std::vector<float> voiceLeft;
    std::vector<float> voiceRight;
    std::array<std::unique_ptr<VoiceCardWorker>, 2> cardWorkers;
    AudioWorkgroup audioWorkgroup;
    WaveOutputStage outputStage;
    std::uint64_t voiceStartCounter = 0;
    std::uint64_t noteSerialCounter = 0;
    float pitchBend = 0.0f;
    float modWheel = 0.0f;
    float channelPressure = 0.0f;
    std::array<float, 128> controllers {};
    std::array<std::int32_t, 2> keyboardButtonControllers { 64, 1 };
    std::array<bool, 2> keyboardButtons {};
    std::array<std::int32_t, 2> lastKeyboardButtons { -1, -1 };
    std::array<std::array<float, 2>, layerCount> layerButtonValues {};
    std::array<std::int32_t, layerCount> lastLayerInputMask {};
    std::array<std::int32_t, layerCount> lastLayerNote { -1, -1, -1, -1, -1, -1, -1, -1 };
    std::array<LayerGlideState, layerCount> layerGlides {};
    std::array<HeldNoteStack, layerCount> heldNotes {};
    std::array<std::int32_t, layerCount> lastLayerVoiceMode {};
    bool sustainPedal = false;

    // Besides the members above: the block's performance after sanitisePerformance (what every
    // step of render reads), the chunk's mix of all voices before the output stage, how the
    // workers are started, and an observer for tests.
    PerformanceSnapshot renderPerformance;
    std::vector<float> mixLeft;
    std::vector<float> mixRight;
    // The chunk being gathered: its first sample in the block, its end, and its control spans
    // (room for one per sample of the longest chunk).
    std::int32_t pendingChunkStart = 0;
    std::int32_t pendingChunkEnd = 0;
    std::int32_t controlSpanCount = 0;
    std::vector<ControlSpan> controlSpans;
    WorkerPlatform workerPlatform = WorkerPlatform::system();
    Observer* observer = nullptr;
    // The instruction set the voice cards' lanes run on: the best this processor has. Tests and
    // benchmarks choose another to play a processor without it (a path this one lacks runs the
    // voices one by one); the output is the same on every path.
    LanePath lanePath = bestLanePath();

private:
    void renderBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midiInput, const juce::MidiBuffer& localKeys);
    void renderRange (juce::AudioBuffer<float>& buffer, int start, int end);
    void flushChunk (juce::AudioBuffer<float>& buffer);
    void installUserTuningTables (const juce::MemoryBlock& setImage);
    static bool onlyMovesControls (const juce::MidiMessage& message, bool sustainPedalDown) noexcept;
    ControlSpan liveControls (const PerformanceSnapshot& performance) const noexcept;
    void startSpan (Voice& voice, ActiveVoiceEntry& entry, const ControlSpan& span) noexcept;
    void pushHeldNote (std::size_t layer, const HeldNote& note, std::uint64_t& droppedSerial);
    bool anyStackHolds (std::uint64_t serial) const noexcept;
    const HeldNote& priorityNote (std::size_t layer, std::int32_t voiceMode) const noexcept;
    void releaseVoice (Voice& voice) noexcept;
};

// The performance records are a stored format: sizes and offsets are pinned here, and the bytes
// are little-endian floats and integers as the processors that run the system store them.
static_assert (std::endian::native == std::endian::little);
static_assert (std::is_standard_layout_v<WaveEngine::PerformanceLayer>);
static_assert (std::is_trivially_copyable_v<WaveEngine::PerformanceLayer>);
static_assert (sizeof (WaveEngine::PerformanceLayer) == 876);
static_assert (alignof (WaveEngine::PerformanceLayer) == 4);
static_assert (offsetof (WaveEngine::PerformanceLayer, sound) == 0);
static_assert (offsetof (WaveEngine::PerformanceLayer, active) == 796);
static_assert (offsetof (WaveEngine::PerformanceLayer, muted) == 797);
static_assert (offsetof (WaveEngine::PerformanceLayer, solo) == 798);
static_assert (offsetof (WaveEngine::PerformanceLayer, padding) == 799);
static_assert (offsetof (WaveEngine::PerformanceLayer, inputMask) == 800);
static_assert (offsetof (WaveEngine::PerformanceLayer, midiChannel) == 804);
static_assert (offsetof (WaveEngine::PerformanceLayer, transpose) == 808);
static_assert (offsetof (WaveEngine::PerformanceLayer, detuneCents) == 812);
static_assert (offsetof (WaveEngine::PerformanceLayer, volume) == 816);
static_assert (offsetof (WaveEngine::PerformanceLayer, spareLevel) == 820);
static_assert (offsetof (WaveEngine::PerformanceLayer, muteCode) == 824);
static_assert (offsetof (WaveEngine::PerformanceLayer, keyLow) == 828);
static_assert (offsetof (WaveEngine::PerformanceLayer, keyHigh) == 832);
static_assert (offsetof (WaveEngine::PerformanceLayer, velocityLow) == 836);
static_assert (offsetof (WaveEngine::PerformanceLayer, velocityHigh) == 840);
static_assert (offsetof (WaveEngine::PerformanceLayer, velocityCurve) == 844);
static_assert (offsetof (WaveEngine::PerformanceLayer, tuning) == 848);
static_assert (offsetof (WaveEngine::PerformanceLayer, voiceMode) == 852);
static_assert (offsetof (WaveEngine::PerformanceLayer, modWheelOverride) == 856);
static_assert (offsetof (WaveEngine::PerformanceLayer, pressureOverride) == 860);
static_assert (offsetof (WaveEngine::PerformanceLayer, pitchBendOverride) == 864);
static_assert (offsetof (WaveEngine::PerformanceLayer, controlAOverride) == 868);
static_assert (offsetof (WaveEngine::PerformanceLayer, controlBOverride) == 872);

static_assert (std::is_standard_layout_v<WaveEngine::PerformanceSnapshot>);
static_assert (std::is_trivially_copyable_v<WaveEngine::PerformanceSnapshot>);
static_assert (sizeof (WaveEngine::PerformanceSnapshot) == 7028);
static_assert (alignof (WaveEngine::PerformanceSnapshot) == 4);
static_assert (offsetof (WaveEngine::PerformanceSnapshot, layers) == 0);
static_assert (offsetof (WaveEngine::PerformanceSnapshot, selectedInstrument) == 7008);
static_assert (offsetof (WaveEngine::PerformanceSnapshot, controlANumber) == 7012);
static_assert (offsetof (WaveEngine::PerformanceSnapshot, controlBNumber) == 7016);
static_assert (offsetof (WaveEngine::PerformanceSnapshot, outputDb) == 7020);
static_assert (offsetof (WaveEngine::PerformanceSnapshot, circuitAge) == 7024);
} // namespace wave::dsp
