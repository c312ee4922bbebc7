#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

// The host's view of the instrument: the 197 automatable parameters, the flat per-sound record
// that the engine renders from, the quick-edit macros that bend a record just before it plays,
// and the conversions between the firmware's 128 cutoff steps and Hz.
//
// The order of the parameters and their identifiers are what hosts store in their projects:
// once published they never change. Identifiers of the parameter families live in the tables
// below; everything else is derived from the one parameter table in WaveParameters.cpp.
namespace wave::parameters
{

//==============================================================================================
// Identifier tables of the parameter families (indexed from 0).

inline constexpr const char* oscillatorDetune[] { "oscillator1Detune", "oscillator2Detune" };
inline constexpr const char* oscillatorSemitone[] { "oscillator1Semitone", "oscillator2Semitone" };
inline constexpr const char* wavePhase[] { "wave1Phase", "wave2Phase" };
inline constexpr const char* waveEnvelopeVelocity[] { "wave1EnvelopeVelocity", "wave2EnvelopeVelocity" };
inline constexpr const char* waveKeytrack[] { "wave1Keytrack", "wave2Keytrack" };
inline constexpr const char* waveLevel[] { "wave1Level", "wave2Level" };

inline constexpr const char* waveEnvelopeTime[] { "waveEnvTime1", "waveEnvTime2", "waveEnvTime3", "waveEnvTime4",
                                                  "waveEnvTime5", "waveEnvTime6", "waveEnvTime7", "waveEnvTime8" };
inline constexpr const char* waveEnvelopeLevel[] { "waveEnvLevel1", "waveEnvLevel2", "waveEnvLevel3", "waveEnvLevel4",
                                                   "waveEnvLevel5", "waveEnvLevel6", "waveEnvLevel7", "waveEnvLevel8" };

inline constexpr const char* performanceFader[] { "performanceFader1", "performanceFader2", "performanceFader3",
                                                  "performanceFader4", "performanceFader5", "performanceFader6",
                                                  "performanceFader7", "performanceFader8" };

inline constexpr const char* lfoRate[] { "lfo1Rate", "lfo2Rate" };
inline constexpr const char* lfoShape[] { "lfo1Shape", "lfo2Shape" };
inline constexpr const char* lfoSymmetry[] { "lfo1Symmetry", "lfo2Symmetry" };
inline constexpr const char* lfoHumanize[] { "lfo1Humanize", "lfo2Humanize" };
inline constexpr const char* lfoSync[] { "lfo1Sync", "lfo2Sync" };
inline constexpr const char* lfoPhase[] { "lfo1Phase", "lfo2Phase" };

// The 26 modulation routes of a sound, in the order of the route tables below and of the
// record's route array.
enum class ModulationRouteIndex : int
{
    osc1PitchMod1,
    osc1PitchMod2,
    osc2PitchMod1,
    osc2PitchMod2,
    wave1StartMod,
    wave1Mod1,
    wave1Mod2,
    wave2StartMod,
    wave2Mod1,
    wave2Mod2,
    wave1VolumeMod,
    wave2VolumeMod,
    noiseVolumeMod,
    amplifierMod1,
    amplifierMod2,
    filterMod1,
    filterMod2,
    resonanceMod,
    highpassMod1,
    highpassMod2,
    panMod1,
    panMod2,
    lfo1RateMod,
    lfo1LevelMod,
    lfo2RateMod,
    lfo2LevelMod,
};

inline constexpr int modulationRouteCount = 26;

inline constexpr const char* modulationSource[modulationRouteCount] {
    "osc1PitchMod1Source", "osc1PitchMod2Source", "osc2PitchMod1Source", "osc2PitchMod2Source",
    "wave1StartModSource", "wave1Mod1Source",     "wave1Mod2Source",     "wave2StartModSource",
    "wave2Mod1Source",     "wave2Mod2Source",     "wave1VolumeModSource", "wave2VolumeModSource",
    "noiseVolumeModSource", "amplifierMod1Source", "amplifierMod2Source", "filterMod1Source",
    "filterMod2Source",    "resonanceModSource",  "highpassMod1Source",  "highpassMod2Source",
    "panMod1Source",       "panMod2Source",       "lfo1RateModSource",   "lfo1LevelModSource",
    "lfo2RateModSource",   "lfo2LevelModSource",
};

inline constexpr const char* modulationControl[modulationRouteCount] {
    "osc1PitchMod1Control", "osc1PitchMod2Control", "osc2PitchMod1Control", "osc2PitchMod2Control",
    "wave1StartModControl", "wave1Mod1Control",     "wave1Mod2Control",     "wave2StartModControl",
    "wave2Mod1Control",     "wave2Mod2Control",     "wave1VolumeModControl", "wave2VolumeModControl",
    "noiseVolumeModControl", "amplifierMod1Control", "amplifierMod2Control", "filterMod1Control",
    "filterMod2Control",    "resonanceModControl",  "highpassMod1Control",  "highpassMod2Control",
    "panMod1Control",       "panMod2Control",       "lfo1RateModControl",   "lfo1LevelModControl",
    "lfo2RateModControl",   "lfo2LevelModControl",
};

inline constexpr const char* modulationAmount[modulationRouteCount] {
    "osc1PitchMod1Amount", "osc1PitchMod2Amount", "osc2PitchMod1Amount", "osc2PitchMod2Amount",
    "wave1StartModAmount", "wave1Mod1Amount",     "wave1Mod2Amount",     "wave2StartModAmount",
    "wave2Mod1Amount",     "wave2Mod2Amount",     "wave1VolumeModAmount", "wave2VolumeModAmount",
    "noiseVolumeModAmount", "amplifierMod1Amount", "amplifierMod2Amount", "filterMod1Amount",
    "filterMod2Amount",    "resonanceModAmount",  "highpassMod1Amount",  "highpassMod2Amount",
    "panMod1Amount",       "panMod2Amount",       "lfo1RateModAmount",   "lfo1LevelModAmount",
    "lfo2RateModAmount",   "lfo2LevelModAmount",
};

inline constexpr const char* filterEnvelopeModSource[] { "filterEnvAttackModSource", "filterEnvDecayModSource",
                                                         "filterEnvSustainModSource", "filterEnvReleaseModSource" };
inline constexpr const char* filterEnvelopeModAmount[] { "filterEnvAttackModAmount", "filterEnvDecayModAmount",
                                                         "filterEnvSustainModAmount", "filterEnvReleaseModAmount" };

inline constexpr const char* freeEnvelopeTime[] { "freeEnvTime1", "freeEnvTime2", "freeEnvTime3", "freeEnvTime4" };
inline constexpr const char* freeEnvelopeLevel[] { "freeEnvLevel1", "freeEnvLevel2", "freeEnvLevel3", "freeEnvLevel4" };

inline constexpr const char* quickEdit[] { "quickAttack", "quickDecay",   "quickSustain",   "quickRelease",
                                           "quickPitchMod", "quickTimbre", "quickTimbreMod", "quickWavescan" };
inline constexpr const char* quickEditNames[] { "Quick Attack",    "Quick Decay",  "Quick Sustain",
                                                "Quick Release",   "Quick Pitch Mod", "Quick Timbre",
                                                "Quick Timbre Mod", "Quick Wavescan" };

// The number of host parameters; createLayout adds them in the host's fixed order.
inline constexpr int parameterCount = 197;

//==============================================================================================
// The flat record of one sound, as the engine renders it. Plain data, copied by value and
// stored byte for byte inside the performance description of the plug-in state, so its layout
// (796 bytes, little-endian, no version field) never changes. The 1-based host parameters
// (wavetable, wave-envelope key-off and loop start) are held 0-based here.
struct ModulationRoute
{
    std::int32_t source = 37;
    std::int32_t control = 38;
    float amount = 0.0f;
};

struct Snapshot
{
    std::int32_t wavetable = 0;
    bool oscillatorLink = false;
    std::uint8_t padding0[3] {};
    float oscillator1BendScale = 2.0f;
    float oscillator2BendScale = 2.0f;
    float position = 18.0f;
    float scan = 18.0f;
    float position2 = 18.0f;
    float scan2 = 18.0f;
    float oscillator1Detune = 0.0f;
    float oscillator2Detune = 0.0f;
    float oscillator1Semitone = 0.0f;
    float oscillator2Semitone = 0.0f;
    std::int32_t oscillator1Octave = 0;
    std::int32_t oscillator2Octave = 0;
    float wave1Phase = 0.0f;
    float wave2Phase = 0.0f;
    float wave1EnvelopeVelocity = 0.0f;
    float wave2EnvelopeVelocity = 0.0f;
    float wave1Keytrack = 0.0f;
    float wave2Keytrack = 0.0f;
    float wave1Level = 0.5f;
    float wave2Level = 0.5f;
    float waveEnvTime1 = 0.0f, waveEnvTime2 = 0.0f, waveEnvTime3 = 0.0f, waveEnvTime4 = 0.0f;
    float waveEnvTime5 = 0.0f, waveEnvTime6 = 0.0f, waveEnvTime7 = 0.0f, waveEnvTime8 = 0.0f;
    float waveEnvLevel1 = 0.0f, waveEnvLevel2 = 0.0f, waveEnvLevel3 = 0.0f, waveEnvLevel4 = 0.0f;
    float waveEnvLevel5 = 0.0f, waveEnvLevel6 = 0.0f, waveEnvLevel7 = 0.0f, waveEnvLevel8 = 0.0f;
    std::int32_t waveEnvKeyOff = 0;
    std::int32_t waveEnvLoopStart = 0;
    bool waveEnvLoopEnabled = false;
    std::uint8_t padding1[3] {};
    float lfo1Rate = 0.0f;
    std::int32_t lfo1Shape = 0;
    float lfo1Symmetry = 0.0f;
    std::int32_t lfo1Humanize = 0;
    std::int32_t lfo1Sync = 0;
    float lfo1Phase = 0.0f;
    float lfo2Rate = 0.0f;
    std::int32_t lfo2Shape = 0;
    float lfo2Symmetry = 0.0f;
    std::int32_t lfo2Humanize = 0;
    std::int32_t lfo2Sync = 0;
    float lfo2Phase = 0.0f;
    bool glideActive = false;
    std::uint8_t padding2[3] {};
    std::int32_t glideType = 1;
    float glideRate = 0.0f;
    std::int32_t glideTimeMode = 0;
    std::int32_t glideRateModSource = 38;
    float glideRateModAmount = 0.0f;
    std::int32_t sampleAndHoldSource = 0;
    float sampleAndHoldRate = 0.0f;
    std::int32_t sampleAndHoldRateModSource = 37;
    float sampleAndHoldRateModAmount = 0.0f;
    std::int32_t modSwitchSource = 37;
    float modSwitchThreshold = 0.0f;
    std::array<ModulationRoute, modulationRouteCount> routes {};
    float balance = 0.5f;
    float detune = 7.0f;
    float noise = 0.0f;
    float cutoff = 8200.0f;
    std::int32_t filterMode = 0;
    float resonance = 0.18f;
    float filterEnv = 28.0f;
    float filterVelocity = 0.0f;
    float filterKeytrack = 0.0f;
    std::int32_t filterKeyCenter = 60;
    float filterDelay = 0.0f;
    float filterAttack = 0.008f;
    float filterDecay = 0.45f;
    float filterSustain = 0.72f;
    float filterRelease = 0.65f;
    std::int32_t filterEnvAttackModSource = 0;
    std::int32_t filterEnvDecayModSource = 0;
    std::int32_t filterEnvSustainModSource = 0;
    std::int32_t filterEnvReleaseModSource = 0;
    float filterEnvAttackModAmount = 0.0f;
    float filterEnvDecayModAmount = 0.0f;
    float filterEnvSustainModAmount = 0.0f;
    float filterEnvReleaseModAmount = 0.0f;
    float highpassCutoff = 20.0f;
    std::int32_t highpassEnvelopeSelect = 1;
    float highpassEnvelopeAmount = 0.0f;
    float highpassVelocity = 0.0f;
    float highpassKeytrack = 0.0f;
    std::int32_t highpassKeyCenter = 60;
    float bandpassBandwidth = 0.0f;
    float freeEnvTime1 = 0.0f, freeEnvTime2 = 0.0f, freeEnvTime3 = 0.0f, freeEnvTime4 = 0.0f;
    float freeEnvLevel1 = 0.0f, freeEnvLevel2 = 0.0f, freeEnvLevel3 = 0.0f, freeEnvLevel4 = 0.0f;
    float freeEnvZeroAxis = 0.0f;
    float quickAttack = 0.0f;
    float quickDecay = 0.0f;
    float quickSustain = 0.0f;
    float quickRelease = 0.0f;
    float quickPitchMod = 0.0f;
    float quickTimbre = 0.0f;
    float quickTimbreMod = 0.0f;
    float quickWavescan = 0.0f;
    float drive = 2.0f;
    float attack = 0.008f;
    float decay = 0.45f;
    float sustain = 0.72f;
    float release = 0.65f;
    float pan = 0.0f;
    std::int32_t panMode = 1;
    float output = -7.0f;
    float circuitAge = 0.18f;

    Snapshot() = default;

    ModulationRoute& route (ModulationRouteIndex index) noexcept             { return routes[(std::size_t) index]; }
    const ModulationRoute& route (ModulationRouteIndex index) const noexcept { return routes[(std::size_t) index]; }
};

// The layout is a stored format: the size and every offset that the engine, the factory-sound
// decoder and the plug-in state read are pinned here.
static_assert (sizeof (bool) == 1);
static_assert (sizeof (ModulationRoute) == 12);
static_assert (std::is_standard_layout_v<Snapshot>);
static_assert (std::is_trivially_copyable_v<Snapshot>);
static_assert (sizeof (Snapshot) == 796);
static_assert (alignof (Snapshot) == 4);
static_assert (offsetof (Snapshot, wavetable) == 0);
static_assert (offsetof (Snapshot, oscillatorLink) == 4);
static_assert (offsetof (Snapshot, oscillator1BendScale) == 8);
static_assert (offsetof (Snapshot, oscillator2BendScale) == 12);
static_assert (offsetof (Snapshot, position) == 16);
static_assert (offsetof (Snapshot, scan) == 20);
static_assert (offsetof (Snapshot, position2) == 24);
static_assert (offsetof (Snapshot, scan2) == 28);
static_assert (offsetof (Snapshot, oscillator1Detune) == 32);
static_assert (offsetof (Snapshot, oscillator2Detune) == 36);
static_assert (offsetof (Snapshot, oscillator1Semitone) == 40);
static_assert (offsetof (Snapshot, oscillator2Semitone) == 44);
static_assert (offsetof (Snapshot, oscillator1Octave) == 48);
static_assert (offsetof (Snapshot, oscillator2Octave) == 52);
static_assert (offsetof (Snapshot, wave1Phase) == 56);
static_assert (offsetof (Snapshot, wave2Phase) == 60);
static_assert (offsetof (Snapshot, wave1EnvelopeVelocity) == 64);
static_assert (offsetof (Snapshot, wave2EnvelopeVelocity) == 68);
static_assert (offsetof (Snapshot, wave1Keytrack) == 72);
static_assert (offsetof (Snapshot, wave2Keytrack) == 76);
static_assert (offsetof (Snapshot, wave1Level) == 80);
static_assert (offsetof (Snapshot, wave2Level) == 84);
static_assert (offsetof (Snapshot, waveEnvTime1) == 88);
static_assert (offsetof (Snapshot, waveEnvTime8) == 116);
static_assert (offsetof (Snapshot, waveEnvLevel1) == 120);
static_assert (offsetof (Snapshot, waveEnvLevel8) == 148);
static_assert (offsetof (Snapshot, waveEnvKeyOff) == 152);
static_assert (offsetof (Snapshot, waveEnvLoopStart) == 156);
static_assert (offsetof (Snapshot, waveEnvLoopEnabled) == 160);
static_assert (offsetof (Snapshot, lfo1Rate) == 164);
static_assert (offsetof (Snapshot, lfo1Shape) == 168);
static_assert (offsetof (Snapshot, lfo1Symmetry) == 172);
static_assert (offsetof (Snapshot, lfo1Humanize) == 176);
static_assert (offsetof (Snapshot, lfo1Sync) == 180);
static_assert (offsetof (Snapshot, lfo1Phase) == 184);
static_assert (offsetof (Snapshot, lfo2Rate) == 188);
static_assert (offsetof (Snapshot, lfo2Phase) == 208);
static_assert (offsetof (Snapshot, glideActive) == 212);
static_assert (offsetof (Snapshot, glideType) == 216);
static_assert (offsetof (Snapshot, glideRate) == 220);
static_assert (offsetof (Snapshot, glideTimeMode) == 224);
static_assert (offsetof (Snapshot, glideRateModSource) == 228);
static_assert (offsetof (Snapshot, glideRateModAmount) == 232);
static_assert (offsetof (Snapshot, sampleAndHoldSource) == 236);
static_assert (offsetof (Snapshot, sampleAndHoldRate) == 240);
static_assert (offsetof (Snapshot, sampleAndHoldRateModSource) == 244);
static_assert (offsetof (Snapshot, sampleAndHoldRateModAmount) == 248);
static_assert (offsetof (Snapshot, modSwitchSource) == 252);
static_assert (offsetof (Snapshot, modSwitchThreshold) == 256);
static_assert (offsetof (Snapshot, routes) == 260);
static_assert (offsetof (ModulationRoute, source) == 0);
static_assert (offsetof (ModulationRoute, control) == 4);
static_assert (offsetof (ModulationRoute, amount) == 8);
static_assert (offsetof (Snapshot, balance) == 572);
static_assert (offsetof (Snapshot, detune) == 576);
static_assert (offsetof (Snapshot, noise) == 580);
static_assert (offsetof (Snapshot, cutoff) == 584);
static_assert (offsetof (Snapshot, filterMode) == 588);
static_assert (offsetof (Snapshot, resonance) == 592);
static_assert (offsetof (Snapshot, filterEnv) == 596);
static_assert (offsetof (Snapshot, filterVelocity) == 600);
static_assert (offsetof (Snapshot, filterKeytrack) == 604);
static_assert (offsetof (Snapshot, filterKeyCenter) == 608);
static_assert (offsetof (Snapshot, filterDelay) == 612);
static_assert (offsetof (Snapshot, filterAttack) == 616);
static_assert (offsetof (Snapshot, filterDecay) == 620);
static_assert (offsetof (Snapshot, filterSustain) == 624);
static_assert (offsetof (Snapshot, filterRelease) == 628);
static_assert (offsetof (Snapshot, filterEnvAttackModSource) == 632);
static_assert (offsetof (Snapshot, filterEnvReleaseModSource) == 644);
static_assert (offsetof (Snapshot, filterEnvAttackModAmount) == 648);
static_assert (offsetof (Snapshot, filterEnvReleaseModAmount) == 660);
static_assert (offsetof (Snapshot, highpassCutoff) == 664);
static_assert (offsetof (Snapshot, highpassEnvelopeSelect) == 668);
static_assert (offsetof (Snapshot, highpassEnvelopeAmount) == 672);
static_assert (offsetof (Snapshot, highpassVelocity) == 676);
static_assert (offsetof (Snapshot, highpassKeytrack) == 680);
static_assert (offsetof (Snapshot, highpassKeyCenter) == 684);
static_assert (offsetof (Snapshot, bandpassBandwidth) == 688);
static_assert (offsetof (Snapshot, freeEnvTime1) == 692);
static_assert (offsetof (Snapshot, freeEnvTime4) == 704);
static_assert (offsetof (Snapshot, freeEnvLevel1) == 708);
static_assert (offsetof (Snapshot, freeEnvLevel4) == 720);
static_assert (offsetof (Snapshot, freeEnvZeroAxis) == 724);
static_assert (offsetof (Snapshot, quickAttack) == 728);
static_assert (offsetof (Snapshot, quickWavescan) == 756);
static_assert (offsetof (Snapshot, drive) == 760);
static_assert (offsetof (Snapshot, attack) == 764);
static_assert (offsetof (Snapshot, decay) == 768);
static_assert (offsetof (Snapshot, sustain) == 772);
static_assert (offsetof (Snapshot, release) == 776);
static_assert (offsetof (Snapshot, pan) == 780);
static_assert (offsetof (Snapshot, panMode) == 784);
static_assert (offsetof (Snapshot, output) == 788);
static_assert (offsetof (Snapshot, circuitAge) == 792);

// The eight wave-envelope stages and the four free-envelope stages as indexable views of the
// record's named fields (stage 0 is time 1 / level 1).
inline constexpr float Snapshot::* waveEnvTimeFields[8] {
    &Snapshot::waveEnvTime1, &Snapshot::waveEnvTime2, &Snapshot::waveEnvTime3, &Snapshot::waveEnvTime4,
    &Snapshot::waveEnvTime5, &Snapshot::waveEnvTime6, &Snapshot::waveEnvTime7, &Snapshot::waveEnvTime8,
};
inline constexpr float Snapshot::* waveEnvLevelFields[8] {
    &Snapshot::waveEnvLevel1, &Snapshot::waveEnvLevel2, &Snapshot::waveEnvLevel3, &Snapshot::waveEnvLevel4,
    &Snapshot::waveEnvLevel5, &Snapshot::waveEnvLevel6, &Snapshot::waveEnvLevel7, &Snapshot::waveEnvLevel8,
};

//==============================================================================================

// The 197 host parameters in the host's order.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// Reads every parameter that has a field of the record from the tree's raw values. Runs on the
// audio thread: no allocation, no locks. A parameter missing from the tree reads as 0 (-1 for
// the 0-based stage and table fields, false for flags).
Snapshot readSnapshot (const juce::AudioProcessorValueTreeState& tree) noexcept;

// readSnapshot for a reader that reads the same tree block after block: the parameters are looked
// up once, when the reader is made, instead of by name on every read (a few microseconds against
// some tens). The tree must outlive the reader.
class SnapshotReader
{
public:
    explicit SnapshotReader (const juce::AudioProcessorValueTreeState& tree);

    // The same record as readSnapshot (tree). No allocation, no locks.
    Snapshot read() const noexcept;

private:
    std::array<const std::atomic<float>*, 189> values {}; // one per record field, in reading order
};

// Writes a record back into the tree, notifying the host. The fields without a parameter are
// never written; "output" and "circuitAge" only when includeOutputAndAge is set. Parameters that
// the tree does not hold are skipped, and so are those for which `leave`, when given, is true.
// Message thread.
void writeSnapshot (juce::AudioProcessorValueTreeState& tree, const Snapshot& snapshot, bool includeOutputAndAge,
                    const std::function<bool (const juce::RangedAudioParameter&)>& leave = {});

// The firmware's 128 cutoff steps are semitones above 20 Hz: step 0 is 20 Hz, step 127 is
// 30685.3 Hz. Fractional steps are allowed; steps outside 0..127 are limited to that range.
float cutoffFrequencyForStep (float step) noexcept;
float cutoffStepForFrequency (float hz) noexcept;

// Bends the record's envelopes, modulation amounts, wave positions and filter settings by its
// eight quick-edit values (each -1..1, 0 neutral). Applied once to a fresh record each block.
void applyQuickEdit (Snapshot& snapshot) noexcept;

} // namespace wave::parameters
