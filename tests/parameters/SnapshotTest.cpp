/*
 * Exercises the conversion between a tree of host parameters and the Snapshot record in both
 * directions. Most tests loop over parameterFields, which ties a parameter id to a byte offset in
 * the record and to the rule that turns the raw value into the stored one. The usual path is to
 * set parameters on a ParameterTestHost, call readSnapshot or writeSnapshot on its tree, then
 * compare fieldValue with converted, or one host's raw values with another's. Separate tests pin
 * the record's defaults, limiting, missing parameters, rounding, extreme input, write order and
 * the cached reader. Each test builds its own hosts, so no parameter state passes between tests.
 */
#include "ParameterTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace wave::parameters;

namespace
{

// Names both the arithmetic applied to a raw value and the type stored in the record: real is a
// float, rounded and fromOne are 32-bit integers, flag is a bool. Since fieldValue picks its read
// width from this value, a wrong choice in the table misreads the bytes as well as expecting the
// wrong number.
enum class Conversion { real, rounded, fromOne, flag };

// One row of the table. Holding an offset instead of a member pointer lets float, integer and bool
// fields, and members nested inside the routes array, share a single list and a single loop.
struct FieldOfParameter
{
    // Doubles as the lookup key in the host and as the label printed when a comparison fails.
    const char* id;
    // Counted in bytes from the start of Snapshot, not in fields.
    std::size_t offset;
    // Must agree with the type of the member at offset, because nothing in the compiler links the
    // two.
    Conversion conversion;
};

// Gives the offset from the start of Snapshot of one member of one modulation route, and is
// constexpr so that it can be used like offsetof in the table.
constexpr std::size_t routeField (int route, std::size_t member)
{
    // Adds the start of the array, the whole routes in front of the wanted one, and the member's
    // place within a route. For example, route 3 with the offset of amount skips routes 0 to 2 and
    // lands on routes[3].amount, which osc2PitchMod2Amount fills. The route number is not checked
    // against the array's length.
    return offsetof (Snapshot, routes) + (std::size_t) route * sizeof (ModulationRoute) + member;
}

// Every field of the record that a host parameter fills, with the parameter that fills it.
const FieldOfParameter parameterFields[] {
    { "wavetable", offsetof (Snapshot, wavetable), Conversion::fromOne },
    { "oscillatorLink", offsetof (Snapshot, oscillatorLink), Conversion::flag },
    { "position", offsetof (Snapshot, position), Conversion::real },
    { "scan", offsetof (Snapshot, scan), Conversion::real },
    { "position2", offsetof (Snapshot, position2), Conversion::real },
    { "scan2", offsetof (Snapshot, scan2), Conversion::real },
    { "oscillator1Detune", offsetof (Snapshot, oscillator1Detune), Conversion::real },
    { "oscillator2Detune", offsetof (Snapshot, oscillator2Detune), Conversion::real },
    { "oscillator1Semitone", offsetof (Snapshot, oscillator1Semitone), Conversion::real },
    { "oscillator2Semitone", offsetof (Snapshot, oscillator2Semitone), Conversion::real },
    { "wave1Phase", offsetof (Snapshot, wave1Phase), Conversion::real },
    { "wave2Phase", offsetof (Snapshot, wave2Phase), Conversion::real },
    { "wave1EnvelopeVelocity", offsetof (Snapshot, wave1EnvelopeVelocity), Conversion::real },
    { "wave2EnvelopeVelocity", offsetof (Snapshot, wave2EnvelopeVelocity), Conversion::real },
    { "wave1Keytrack", offsetof (Snapshot, wave1Keytrack), Conversion::real },
    { "wave2Keytrack", offsetof (Snapshot, wave2Keytrack), Conversion::real },
    { "wave1Level", offsetof (Snapshot, wave1Level), Conversion::real },
    { "wave2Level", offsetof (Snapshot, wave2Level), Conversion::real },
    { "waveEnvTime1", offsetof (Snapshot, waveEnvTime1), Conversion::real },
    { "waveEnvTime2", offsetof (Snapshot, waveEnvTime2), Conversion::real },
    { "waveEnvTime3", offsetof (Snapshot, waveEnvTime3), Conversion::real },
    { "waveEnvTime4", offsetof (Snapshot, waveEnvTime4), Conversion::real },
    { "waveEnvTime5", offsetof (Snapshot, waveEnvTime5), Conversion::real },
    { "waveEnvTime6", offsetof (Snapshot, waveEnvTime6), Conversion::real },
    { "waveEnvTime7", offsetof (Snapshot, waveEnvTime7), Conversion::real },
    { "waveEnvTime8", offsetof (Snapshot, waveEnvTime8), Conversion::real },
    { "waveEnvLevel1", offsetof (Snapshot, waveEnvLevel1), Conversion::real },
    { "waveEnvLevel2", offsetof (Snapshot, waveEnvLevel2), Conversion::real },
    { "waveEnvLevel3", offsetof (Snapshot, waveEnvLevel3), Conversion::real },
    { "waveEnvLevel4", offsetof (Snapshot, waveEnvLevel4), Conversion::real },
    { "waveEnvLevel5", offsetof (Snapshot, waveEnvLevel5), Conversion::real },
    { "waveEnvLevel6", offsetof (Snapshot, waveEnvLevel6), Conversion::real },
    { "waveEnvLevel7", offsetof (Snapshot, waveEnvLevel7), Conversion::real },
    { "waveEnvLevel8", offsetof (Snapshot, waveEnvLevel8), Conversion::real },
    { "waveEnvKeyOff", offsetof (Snapshot, waveEnvKeyOff), Conversion::fromOne },
    { "waveEnvLoopStart", offsetof (Snapshot, waveEnvLoopStart), Conversion::fromOne },
    { "waveEnvLoopEnabled", offsetof (Snapshot, waveEnvLoopEnabled), Conversion::flag },
    { "lfo1Rate", offsetof (Snapshot, lfo1Rate), Conversion::real },
    { "lfo1Shape", offsetof (Snapshot, lfo1Shape), Conversion::rounded },
    { "lfo1Symmetry", offsetof (Snapshot, lfo1Symmetry), Conversion::real },
    { "lfo1Humanize", offsetof (Snapshot, lfo1Humanize), Conversion::rounded },
    { "lfo1Sync", offsetof (Snapshot, lfo1Sync), Conversion::rounded },
    { "lfo1Phase", offsetof (Snapshot, lfo1Phase), Conversion::real },
    { "lfo2Rate", offsetof (Snapshot, lfo2Rate), Conversion::real },
    { "lfo2Shape", offsetof (Snapshot, lfo2Shape), Conversion::rounded },
    { "lfo2Symmetry", offsetof (Snapshot, lfo2Symmetry), Conversion::real },
    { "lfo2Humanize", offsetof (Snapshot, lfo2Humanize), Conversion::rounded },
    { "lfo2Sync", offsetof (Snapshot, lfo2Sync), Conversion::rounded },
    { "lfo2Phase", offsetof (Snapshot, lfo2Phase), Conversion::real },
    { "glideActive", offsetof (Snapshot, glideActive), Conversion::flag },
    { "glideType", offsetof (Snapshot, glideType), Conversion::rounded },
    { "glideRate", offsetof (Snapshot, glideRate), Conversion::real },
    { "glideTimeMode", offsetof (Snapshot, glideTimeMode), Conversion::rounded },
    { "glideRateModSource", offsetof (Snapshot, glideRateModSource), Conversion::rounded },
    { "glideRateModAmount", offsetof (Snapshot, glideRateModAmount), Conversion::real },
    { "osc1PitchMod1Source", routeField (0, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "osc1PitchMod1Control", routeField (0, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "osc1PitchMod1Amount", routeField (0, offsetof (ModulationRoute, amount)), Conversion::real },
    { "osc1PitchMod2Source", routeField (1, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "osc1PitchMod2Control", routeField (1, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "osc1PitchMod2Amount", routeField (1, offsetof (ModulationRoute, amount)), Conversion::real },
    { "osc2PitchMod1Source", routeField (2, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "osc2PitchMod1Control", routeField (2, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "osc2PitchMod1Amount", routeField (2, offsetof (ModulationRoute, amount)), Conversion::real },
    { "osc2PitchMod2Source", routeField (3, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "osc2PitchMod2Control", routeField (3, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "osc2PitchMod2Amount", routeField (3, offsetof (ModulationRoute, amount)), Conversion::real },
    { "wave1StartModSource", routeField (4, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "wave1StartModControl", routeField (4, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "wave1StartModAmount", routeField (4, offsetof (ModulationRoute, amount)), Conversion::real },
    { "wave1Mod1Source", routeField (5, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "wave1Mod1Control", routeField (5, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "wave1Mod1Amount", routeField (5, offsetof (ModulationRoute, amount)), Conversion::real },
    { "wave1Mod2Source", routeField (6, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "wave1Mod2Control", routeField (6, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "wave1Mod2Amount", routeField (6, offsetof (ModulationRoute, amount)), Conversion::real },
    { "wave2StartModSource", routeField (7, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "wave2StartModControl", routeField (7, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "wave2StartModAmount", routeField (7, offsetof (ModulationRoute, amount)), Conversion::real },
    { "wave2Mod1Source", routeField (8, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "wave2Mod1Control", routeField (8, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "wave2Mod1Amount", routeField (8, offsetof (ModulationRoute, amount)), Conversion::real },
    { "wave2Mod2Source", routeField (9, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "wave2Mod2Control", routeField (9, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "wave2Mod2Amount", routeField (9, offsetof (ModulationRoute, amount)), Conversion::real },
    { "wave1VolumeModSource", routeField (10, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "wave1VolumeModControl", routeField (10, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "wave1VolumeModAmount", routeField (10, offsetof (ModulationRoute, amount)), Conversion::real },
    { "wave2VolumeModSource", routeField (11, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "wave2VolumeModControl", routeField (11, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "wave2VolumeModAmount", routeField (11, offsetof (ModulationRoute, amount)), Conversion::real },
    { "noiseVolumeModSource", routeField (12, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "noiseVolumeModControl", routeField (12, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "noiseVolumeModAmount", routeField (12, offsetof (ModulationRoute, amount)), Conversion::real },
    { "amplifierMod1Source", routeField (13, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "amplifierMod1Control", routeField (13, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "amplifierMod1Amount", routeField (13, offsetof (ModulationRoute, amount)), Conversion::real },
    { "amplifierMod2Source", routeField (14, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "amplifierMod2Control", routeField (14, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "amplifierMod2Amount", routeField (14, offsetof (ModulationRoute, amount)), Conversion::real },
    { "filterMod1Source", routeField (15, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "filterMod1Control", routeField (15, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "filterMod1Amount", routeField (15, offsetof (ModulationRoute, amount)), Conversion::real },
    { "filterMod2Source", routeField (16, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "filterMod2Control", routeField (16, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "filterMod2Amount", routeField (16, offsetof (ModulationRoute, amount)), Conversion::real },
    { "resonanceModSource", routeField (17, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "resonanceModControl", routeField (17, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "resonanceModAmount", routeField (17, offsetof (ModulationRoute, amount)), Conversion::real },
    { "highpassMod1Source", routeField (18, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "highpassMod1Control", routeField (18, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "highpassMod1Amount", routeField (18, offsetof (ModulationRoute, amount)), Conversion::real },
    { "highpassMod2Source", routeField (19, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "highpassMod2Control", routeField (19, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "highpassMod2Amount", routeField (19, offsetof (ModulationRoute, amount)), Conversion::real },
    { "panMod1Source", routeField (20, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "panMod1Control", routeField (20, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "panMod1Amount", routeField (20, offsetof (ModulationRoute, amount)), Conversion::real },
    { "panMod2Source", routeField (21, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "panMod2Control", routeField (21, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "panMod2Amount", routeField (21, offsetof (ModulationRoute, amount)), Conversion::real },
    { "lfo1RateModSource", routeField (22, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "lfo1RateModControl", routeField (22, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "lfo1RateModAmount", routeField (22, offsetof (ModulationRoute, amount)), Conversion::real },
    { "lfo1LevelModSource", routeField (23, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "lfo1LevelModControl", routeField (23, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "lfo1LevelModAmount", routeField (23, offsetof (ModulationRoute, amount)), Conversion::real },
    { "lfo2RateModSource", routeField (24, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "lfo2RateModControl", routeField (24, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "lfo2RateModAmount", routeField (24, offsetof (ModulationRoute, amount)), Conversion::real },
    { "lfo2LevelModSource", routeField (25, offsetof (ModulationRoute, source)), Conversion::rounded },
    { "lfo2LevelModControl", routeField (25, offsetof (ModulationRoute, control)), Conversion::rounded },
    { "lfo2LevelModAmount", routeField (25, offsetof (ModulationRoute, amount)), Conversion::real },
    { "balance", offsetof (Snapshot, balance), Conversion::real },
    { "detune", offsetof (Snapshot, detune), Conversion::real },
    { "noise", offsetof (Snapshot, noise), Conversion::real },
    { "cutoff", offsetof (Snapshot, cutoff), Conversion::real },
    { "filterMode", offsetof (Snapshot, filterMode), Conversion::rounded },
    { "resonance", offsetof (Snapshot, resonance), Conversion::real },
    { "filterEnv", offsetof (Snapshot, filterEnv), Conversion::real },
    { "filterVelocity", offsetof (Snapshot, filterVelocity), Conversion::real },
    { "filterKeytrack", offsetof (Snapshot, filterKeytrack), Conversion::real },
    { "filterKeyCenter", offsetof (Snapshot, filterKeyCenter), Conversion::rounded },
    { "filterDelay", offsetof (Snapshot, filterDelay), Conversion::real },
    { "filterAttack", offsetof (Snapshot, filterAttack), Conversion::real },
    { "filterDecay", offsetof (Snapshot, filterDecay), Conversion::real },
    { "filterSustain", offsetof (Snapshot, filterSustain), Conversion::real },
    { "filterRelease", offsetof (Snapshot, filterRelease), Conversion::real },
    { "filterEnvAttackModSource", offsetof (Snapshot, filterEnvAttackModSource), Conversion::rounded },
    { "filterEnvDecayModSource", offsetof (Snapshot, filterEnvDecayModSource), Conversion::rounded },
    { "filterEnvSustainModSource", offsetof (Snapshot, filterEnvSustainModSource), Conversion::rounded },
    { "filterEnvReleaseModSource", offsetof (Snapshot, filterEnvReleaseModSource), Conversion::rounded },
    { "filterEnvAttackModAmount", offsetof (Snapshot, filterEnvAttackModAmount), Conversion::real },
    { "filterEnvDecayModAmount", offsetof (Snapshot, filterEnvDecayModAmount), Conversion::real },
    { "filterEnvSustainModAmount", offsetof (Snapshot, filterEnvSustainModAmount), Conversion::real },
    { "filterEnvReleaseModAmount", offsetof (Snapshot, filterEnvReleaseModAmount), Conversion::real },
    { "highpassCutoff", offsetof (Snapshot, highpassCutoff), Conversion::real },
    { "highpassEnvelopeSelect", offsetof (Snapshot, highpassEnvelopeSelect), Conversion::rounded },
    { "highpassEnvelopeAmount", offsetof (Snapshot, highpassEnvelopeAmount), Conversion::real },
    { "highpassVelocity", offsetof (Snapshot, highpassVelocity), Conversion::real },
    { "highpassKeytrack", offsetof (Snapshot, highpassKeytrack), Conversion::real },
    { "highpassKeyCenter", offsetof (Snapshot, highpassKeyCenter), Conversion::rounded },
    { "bandpassBandwidth", offsetof (Snapshot, bandpassBandwidth), Conversion::real },
    { "freeEnvTime1", offsetof (Snapshot, freeEnvTime1), Conversion::real },
    { "freeEnvTime2", offsetof (Snapshot, freeEnvTime2), Conversion::real },
    { "freeEnvTime3", offsetof (Snapshot, freeEnvTime3), Conversion::real },
    { "freeEnvTime4", offsetof (Snapshot, freeEnvTime4), Conversion::real },
    { "freeEnvLevel1", offsetof (Snapshot, freeEnvLevel1), Conversion::real },
    { "freeEnvLevel2", offsetof (Snapshot, freeEnvLevel2), Conversion::real },
    { "freeEnvLevel3", offsetof (Snapshot, freeEnvLevel3), Conversion::real },
    { "freeEnvLevel4", offsetof (Snapshot, freeEnvLevel4), Conversion::real },
    { "freeEnvZeroAxis", offsetof (Snapshot, freeEnvZeroAxis), Conversion::real },
    { "quickAttack", offsetof (Snapshot, quickAttack), Conversion::real },
    { "quickDecay", offsetof (Snapshot, quickDecay), Conversion::real },
    { "quickSustain", offsetof (Snapshot, quickSustain), Conversion::real },
    { "quickRelease", offsetof (Snapshot, quickRelease), Conversion::real },
    { "quickPitchMod", offsetof (Snapshot, quickPitchMod), Conversion::real },
    { "quickTimbre", offsetof (Snapshot, quickTimbre), Conversion::real },
    { "quickTimbreMod", offsetof (Snapshot, quickTimbreMod), Conversion::real },
    { "quickWavescan", offsetof (Snapshot, quickWavescan), Conversion::real },
    { "drive", offsetof (Snapshot, drive), Conversion::real },
    { "attack", offsetof (Snapshot, attack), Conversion::real },
    { "decay", offsetof (Snapshot, decay), Conversion::real },
    { "sustain", offsetof (Snapshot, sustain), Conversion::real },
    { "release", offsetof (Snapshot, release), Conversion::real },
    { "pan", offsetof (Snapshot, pan), Conversion::real },
    { "panMode", offsetof (Snapshot, panMode), Conversion::rounded },
    { "output", offsetof (Snapshot, output), Conversion::real },
    { "circuitAge", offsetof (Snapshot, circuitAge), Conversion::real },
};

// Stops the build when a row is added or dropped without a deliberate change here. The 26 routes
// account for 78 of the rows, three each. It checks the count alone; a duplicated id or a wrong
// offset is left for the tests to expose.
static_assert (std::size (parameterFields) == 189);

// A field's value as a double, whatever its type.
double fieldValue (const Snapshot& s, const FieldOfParameter& f)
{
    // Byte arithmetic needs a char pointer, and reading an object's bytes through one is allowed
    // for any type.
    const auto* bytes = reinterpret_cast<const char*> (&s) + f.offset;
    // Copying with memcpy into a local of the right type avoids reading a float or an integer
    // through a cast pointer, which would break the aliasing rules. Each result fits a double
    // exactly, so a 32-bit integer loses nothing and can be compared with EXPECT_EQ.
    switch (f.conversion)
    {
        case Conversion::real:    { float v; std::memcpy (&v, bytes, 4); return v; }
        case Conversion::rounded:
        case Conversion::fromOne: { std::int32_t v; std::memcpy (&v, bytes, 4); return v; }
        // A flag takes up one byte. Copying four, as the other cases do, would pull in the bytes
        // that follow it.
        case Conversion::flag:    { bool v; std::memcpy (&v, bytes, 1); return v ? 1.0 : 0.0; }
    }
    // Reached only if the conversion is none of the four enumerators; it gives the function a
    // value on that path too.
    return 0.0;
}

// The value a field should hold when its parameter's raw value is `raw`.
double converted (Conversion c, double raw)
{
    // Restates the reading rules independently of readSnapshot, so that the tests compare two
    // separate calculations. Calling the production conversion here would make the comparison
    // prove nothing.
    switch (c)
    {
        case Conversion::real:    return raw;
        // nearbyint follows the current rounding mode, which by default sends halves to the even
        // neighbour: 2.5 becomes 2 and 3.5 becomes 4. std::round would give 3 for the first.
        case Conversion::rounded: return std::nearbyint (raw);
        // The parameter counts from one and the record from zero, so a raw 1 is stored as 0 and a
        // raw 128 as 127. A raw 0, which is what a missing parameter counts as, gives -1.
        case Conversion::fromOne: return std::nearbyint (raw) - 1;
        // A threshold, not a rounding: exactly 0.5 sets the flag, whereas nearbyint would take 0.5
        // down to 0.
        case Conversion::flag:    return raw >= 0.5 ? 1.0 : 0.0;
    }
    return 0.0;
}

// Picks out the two parameters whose legal values are semitone steps, 20 Hz times 2^(n/12),
// instead of evenly spaced points.
bool isCutoff (const std::string& id) { return id == "cutoff" || id == "highpassCutoff"; }

// The tree's raw values pass through single-precision normalisation, so float fields are
// compared relative to their size.
void expectFieldNear (double actual, double expected, const char* id)
{
    // The fixed part covers values near zero, where a purely relative tolerance would shrink to
    // nothing, and the other part grows with the value. An expected 0 allows 0.0001, while an
    // expected 8200 allows about 0.0165. Whole numbers and flags still have to match in practice,
    // as a difference of 1 is far outside the tolerance for the values they take.
    EXPECT_NEAR (actual, expected, 1.0e-4 + std::abs (expected) * 2.0e-6) << id;
}

// Draws a legal value for a parameter: a whole number for integers, a step for the cutoffs, a
// point on the interval grid otherwise.
float randomLegalValue (const juce::RangedAudioParameter& p, std::mt19937& random)
{
    const auto& range = p.getNormalisableRange();
    // The step number is drawn and then turned into hertz, so the value already sits on the grid:
    // step 0 is 20 Hz, step 12 is 40 Hz and step 127 is about 30.7 kHz. Drawing hertz evenly
    // instead would crowd nearly all the values into the top octaves.
    if (isCutoff (p.getParameterID().toStdString()))
        return (float) (20.0 * std::exp2 (std::uniform_int_distribution<int> (0, 127) (random) / 12.0));
    // The draw is continuous, and the snap afterwards moves it to the nearest legal point. This is
    // what turns the draw into a whole number for a parameter with an interval of 1, and it also
    // lets the upper end of the range come up, which the half-open distribution by itself
    // excludes.
    const auto value = std::uniform_real_distribution<float> (range.start, range.end) (random);
    return range.snapToLegalValue (value);
}

// These ids have no row in parameterFields because they fill no field of the record. They are set
// in order to show that moving them leaves the fields alone.
const char* const performanceFaders[] { "performanceFader1", "performanceFader8" };

} // namespace

// Pins the values a Snapshot has before any tree is read. The float comparisons are exact on
// purpose, since both sides come from literals and no normalisation is involved.
TEST (Snapshot, DefaultConstructionGivesTheParameterDefaults)
{
    const Snapshot s;
    // Counts from zero, so this 0 stands for the parameter value 1. The same holds for
    // waveEnvKeyOff and waveEnvLoopStart below.
    EXPECT_EQ (s.wavetable, 0);
    EXPECT_FALSE (s.oscillatorLink);
    EXPECT_EQ (s.oscillator1BendScale, 2.0f);
    EXPECT_EQ (s.oscillator2BendScale, 2.0f);
    EXPECT_EQ (s.oscillator1Octave, 0);
    EXPECT_EQ (s.position, 18.0f);
    EXPECT_EQ (s.scan2, 18.0f);
    EXPECT_EQ (s.wave2Level, 0.5f);
    EXPECT_EQ (s.waveEnvKeyOff, 0);
    EXPECT_EQ (s.waveEnvLoopStart, 0);
    EXPECT_EQ (s.glideType, 1);
    // Differs from the 37 that the other modulation sources checked here start with, so the two
    // numbers must not be merged into one shared default.
    EXPECT_EQ (s.glideRateModSource, 38);
    EXPECT_EQ (s.sampleAndHoldSource, 0);
    EXPECT_EQ (s.sampleAndHoldRateModSource, 37);
    EXPECT_EQ (s.modSwitchSource, 37);
    // Covers the whole array, so a route added later has to start with the same source, control
    // and zero amount.
    for (const auto& route : s.routes)
    {
        EXPECT_EQ (route.source, 37);
        EXPECT_EQ (route.control, 38);
        EXPECT_EQ (route.amount, 0.0f);
    }
    // Not a semitone step, since 8200 Hz lies slightly above step 104 at about 8127.5 Hz. The
    // record holds the number as declared; it is passing through a parameter that moves it onto
    // the grid.
    EXPECT_EQ (s.cutoff, 8200.0f);
    EXPECT_EQ (s.filterKeyCenter, 60);
    // Zero here, although the matching parameters default to 37.
    // TreeAtDefaultsReadsAsTheDefaultRecord depends on this difference.
    EXPECT_EQ (s.filterEnvAttackModSource, 0);
    EXPECT_EQ (s.filterEnvReleaseModSource, 0);
    EXPECT_EQ (s.highpassCutoff, 20.0f);
    EXPECT_EQ (s.highpassEnvelopeSelect, 1);
    EXPECT_EQ (s.panMode, 1);
    EXPECT_EQ (s.output, -7.0f);
    EXPECT_EQ (s.circuitAge, 0.18f);

    // Padding is written as zero so that stored and hashed records are reproducible.
    EXPECT_EQ (s.padding0[0] | s.padding0[1] | s.padding0[2], 0);
    // Combining the bytes with a bitwise or gives zero only when all three are zero, so one
    // expectation covers the whole run.
    EXPECT_EQ (s.padding1[0] | s.padding1[1] | s.padding1[2], 0);
    EXPECT_EQ (s.padding2[0] | s.padding2[1] | s.padding2[2], 0);
}

// Compares two sources of defaults, the parameter declarations and the record's own initial
// values, and lists the places where they differ by design. A default changed on one side only
// fails here.
TEST (Snapshot, TreeAtDefaultsReadsAsTheDefaultRecord)
{
    wave::test::ParameterTestHost host;
    const auto fromTree = readSnapshot (host.tree);
    const Snapshot defaults;

    for (const auto& f : parameterFields)
    {
        const std::string id = f.id;
        // Both conditions are needed. The prefix alone would also catch filterEnv itself and the
        // four ModAmount parameters, and the suffix alone would catch the sources of every route.
        // Together they select just the attack, decay, sustain and release sources.
        if (id.find ("filterEnv") == 0 && id.find ("ModSource") != std::string::npos)
            EXPECT_EQ (fieldValue (fromTree, f), 37.0) << id;   // the record itself starts at 0
        else if (id == "cutoff")
            // The framework snaps the declared 8200 Hz onto the nearest semitone step (104).
            EXPECT_NEAR (fieldValue (fromTree, f), 20.0 * std::exp2 (104.0 / 12.0), 0.01);
        else
            expectFieldNear (fieldValue (fromTree, f), fieldValue (defaults, f), f.id);
    }

    // The bend scale has no row in the table, so the loop above does not reach it. The eight bytes
    // cover this float and the four bytes after it, and they must match bit for bit.
    EXPECT_EQ (std::memcmp (&fromTree.oscillator1BendScale, &defaults.oscillator1BendScale, 8), 0);
}

// Gives every parameter a random value before reading once, so that two rows swapped in the reader
// show up as wrong values. Setting one parameter at a time would miss a write that spills into a
// neighbouring field.
TEST (Snapshot, EveryParameterLandsInItsOwnField)
{
    // A fixed seed repeats the same draws on each run with a given standard library, so a failure
    // can be reproduced.
    std::mt19937 random (20250101);
    wave::test::ParameterTestHost host;

    for (const auto& f : parameterFields)
    {
        auto* p = host.parameter (f.id);
        // Has to be fatal, because the next line dereferences the pointer. An id that is misspelt
        // in the table stops here with its name printed.
        ASSERT_NE (p, nullptr) << f.id;
        host.set (f.id, randomLegalValue (*p, random));
    }
    for (const char* id : performanceFaders)
        host.set (id, 0.75f);

    // Read after the faders have moved, so a fader that disturbed a field would be noticed. The
    // expected value comes from host.raw and not from the number that was drawn, because setting a
    // parameter can shift it slightly on its way through the normalised range.
    const auto s = readSnapshot (host.tree);
    for (const auto& f : parameterFields)
        expectFieldNear (fieldValue (s, f), converted (f.conversion, host.raw (f.id)), f.id);

    // The fields without a parameter keep their defaults.
    const Snapshot defaults;
    // None of these has a row in the table, so the loop above says nothing about them.
    EXPECT_EQ (s.oscillator1BendScale, defaults.oscillator1BendScale);
    EXPECT_EQ (s.oscillator2Octave, defaults.oscillator2Octave);
    EXPECT_EQ (s.sampleAndHoldRateModSource, defaults.sampleAndHoldRateModSource);
    EXPECT_EQ (s.modSwitchThreshold, defaults.modSwitchThreshold);
}

// Sends random settings from one host through a record into a second host, and then reads that
// second host again. The target starts at its defaults, so a parameter the writer forgets keeps
// its default and differs from the source unless the draw happened to match.
TEST (Snapshot, TreeToRecordToTreeRoundTrips)
{
    for (const auto seed : { 1u, 2u, 3u, 99u })
    {
        // Adds the seed to the message of any failure inside this pass, which tells the four
        // passes apart.
        SCOPED_TRACE (seed);
        std::mt19937 random (seed);
        wave::test::ParameterTestHost source, target;

        for (const auto& f : parameterFields)
            source.set (f.id, randomLegalValue (*source.parameter (f.id), random));
        // Set on the target alone, while the source keeps its own value. If the write touched the
        // faders, the 0.25 would be lost.
        target.set ("performanceFader1", 0.25f);

        const auto record = readSnapshot (source.tree);
        // The last argument has to be true here: output and circuitAge are rows of the table too,
        // and with false they would stay at the target's defaults and fail the comparison below.
        writeSnapshot (target.tree, record, true);

        for (const auto& f : parameterFields)
            expectFieldNear (target.raw (f.id), source.raw (f.id), f.id);
        EXPECT_FLOAT_EQ (target.raw ("performanceFader1"), 0.25f);   // faders belong to layers

        // Guards against drift. Writing a record and reading it back must give the same record
        // within tolerance, so repeated saving and loading does not wander.
        const auto again = readSnapshot (target.tree);
        for (const auto& f : parameterFields)
            expectFieldNear (fieldValue (again, f), fieldValue (record, f), f.id);
    }
}

// Writes values that no parameter can hold and checks what each one becomes. The cases cover both
// ends of a range, the step grid, the shift by one, and numbers that are not finite.
TEST (Snapshot, WritingLimitsToTheParameterRangesAndSteps)
{
    Snapshot s;
    // 12 times log2(8200 / 20) is about 104.15, so the nearest step is 104, about 8127.5 Hz.
    s.cutoff = 8200.0f;            // between steps 104 and 105
    s.highpassCutoff = 5.0f;       // below the range
    s.position = 70.0f;            // above the range
    // Lies just under the midpoint between 12.34 and 12.35, so the nearest step is 12.34.
    s.oscillator1Detune = 12.3449f;
    s.attack = 0.0f;               // below 0.001
    // The counterpart to attack: zero is legal for the delay and must come through unchanged, not
    // be lifted to a small minimum.
    s.filterDelay = 0.0f;
    s.wavetable = 127;
    s.waveEnvKeyOff = 7;
    s.waveEnvLoopStart = -1;       // the empty-tree value: lands on the lowest stage
    s.route (ModulationRouteIndex::panMod2).amount = 100.0f;
    // Above the highest source, so it is limited to 39. routes[0] belongs to osc1PitchMod1, which
    // is the parameter checked below.
    s.routes[0].source = 45;
    // NaN needs a rule of its own, because every ordering comparison with it is false and a plain
    // clamp may let it through. The infinities on the next two lines do compare, so they end at
    // the top and the bottom of their ranges.
    s.decay = std::numeric_limits<float>::quiet_NaN();   // no value at all: the default
    s.resonance = std::numeric_limits<float>::infinity();
    s.detune = -std::numeric_limits<float>::infinity();

    wave::test::ParameterTestHost host;
    writeSnapshot (host.tree, s, true);

    EXPECT_NEAR (host.raw ("cutoff"), 20.0 * std::exp2 (104.0 / 12.0), 0.01);
    EXPECT_FLOAT_EQ (host.raw ("highpassCutoff"), 20.0f);
    EXPECT_FLOAT_EQ (host.raw ("position"), 63.0f);
    EXPECT_NEAR (host.raw ("oscillator1Detune"), 12.34f, 1.0e-4f);
    EXPECT_FLOAT_EQ (host.raw ("attack"), 0.001f);
    EXPECT_EQ (host.raw ("filterDelay"), 0.0f);
    EXPECT_EQ (host.raw ("wavetable"), 128.0f);
    EXPECT_EQ (host.raw ("waveEnvKeyOff"), 8.0f);
    EXPECT_EQ (host.raw ("waveEnvLoopStart"), 1.0f);
    EXPECT_EQ (host.raw ("panMod2Amount"), 63.0f);
    EXPECT_EQ (host.raw ("osc1PitchMod1Source"), 39.0f);
    EXPECT_NEAR (host.raw ("decay"), 0.45f, 1.0e-5f);
    EXPECT_FLOAT_EQ (host.raw ("resonance"), 1.0f);
    EXPECT_FLOAT_EQ (host.raw ("detune"), -50.0f);

    // Reading back shows which values survive the trip. The two whole numbers return as they were,
    // but the loop start of -1 was written as 1 and so comes back as 0.
    const auto back = readSnapshot (host.tree);
    EXPECT_EQ (back.wavetable, 127);
    EXPECT_EQ (back.waveEnvKeyOff, 7);
    EXPECT_EQ (back.waveEnvLoopStart, 0);
}

// The flag holds back just these two fields. pan is set as well, to prove that a write with false
// still changes the other parameters and is not simply ignored.
TEST (Snapshot, OutputAndCircuitAgeAreWrittenOnlyOnRequest)
{
    Snapshot s;
    s.output = 3.0f;
    s.circuitAge = 0.9f;
    s.pan = 0.5f;

    wave::test::ParameterTestHost host;
    // Must come before the write with true, since the check relies on the host still having its
    // defaults of -7 and 0.18.
    writeSnapshot (host.tree, s, false);
    EXPECT_FLOAT_EQ (host.raw ("output"), -7.0f);
    EXPECT_NEAR (host.raw ("circuitAge"), 0.18f, 1.0e-6f);
    EXPECT_FLOAT_EQ (host.raw ("pan"), 0.5f);

    // Uses the same record and host again, so the flag is the only thing that differs from the
    // first write.
    writeSnapshot (host.tree, s, true);
    EXPECT_FLOAT_EQ (host.raw ("output"), 3.0f);
    EXPECT_NEAR (host.raw ("circuitAge"), 0.9f, 1.0e-6f);
}

// Uses a host with no parameters at all. The reader and the writer must both cope with a lookup
// that finds nothing.
TEST (Snapshot, MissingParametersReadAsZeroAndAreSkippedOnWrite)
{
    wave::test::ParameterTestHost host (juce::AudioProcessorValueTreeState::ParameterLayout {});
    const auto s = readSnapshot (host.tree);
    const Snapshot defaults;

    for (const auto& f : parameterFields)
    {
        // A missing parameter counts as a raw 0 and then goes through the usual conversion, which
        // is why the fields that count from one end at -1 and not at 0. The record's own defaults
        // are not used for fields that belong to a parameter.
        const double expected = f.conversion == Conversion::fromOne ? -1.0 : 0.0;
        EXPECT_EQ (fieldValue (s, f), expected) << f.id;
    }
    // The fields without a parameter behave the other way round: nothing in the tree could fill
    // them, so they keep their defaults even when the tree is empty.
    EXPECT_EQ (s.oscillator1BendScale, defaults.oscillator1BendScale);
    EXPECT_EQ (s.oscillator2BendScale, defaults.oscillator2BendScale);
    EXPECT_EQ (s.oscillator1Octave, defaults.oscillator1Octave);
    EXPECT_EQ (s.oscillator2Octave, defaults.oscillator2Octave);
    EXPECT_EQ (s.sampleAndHoldSource, defaults.sampleAndHoldSource);
    EXPECT_EQ (s.sampleAndHoldRate, defaults.sampleAndHoldRate);
    EXPECT_EQ (s.sampleAndHoldRateModSource, defaults.sampleAndHoldRateModSource);
    EXPECT_EQ (s.sampleAndHoldRateModAmount, defaults.sampleAndHoldRateModAmount);
    EXPECT_EQ (s.modSwitchSource, defaults.modSwitchSource);
    EXPECT_EQ (s.modSwitchThreshold, defaults.modSwitchThreshold);

    // There is no value to check afterwards; the test passes if the call returns normally.
    writeSnapshot (host.tree, defaults, true);   // nothing to write to, nothing happens
}

// Builds its own layout because the real parameters would snap 2.5 or 0.49 to a legal value before
// the reader ever saw it.
TEST (Snapshot, RawValuesRoundHalvesToEvenAndFlagsSetFromOneHalf)
{
    wave::test::ParameterTestHost host (wave::test::rawLayout (
        { "lfo1Shape", "lfo2Shape", "wavetable", "waveEnvKeyOff", "oscillatorLink", "glideActive", "waveEnvLoopEnabled" },
        200.0f));

    struct Case { const char* id; float raw; };
    for (const auto& c : { Case { "lfo1Shape", 2.5f }, Case { "lfo2Shape", 3.5f }, Case { "wavetable", 128.0f },
                           Case { "waveEnvKeyOff", 8.0f }, Case { "oscillatorLink", 0.5f }, Case { "glideActive", 0.49f },
                           Case { "waveEnvLoopEnabled", 1.0f } })
    {
        host.set (c.id, c.raw);
        // Confirms that the host kept the value exactly. Without this, a passing result below
        // could come from the parameter's rounding instead of the reader's.
        ASSERT_EQ (host.raw (c.id), c.raw) << c.id;
    }

    const auto s = readSnapshot (host.tree);
    // 2.5 goes down to 2 while 3.5 goes up to 4. Only rounding to even gives both: rounding halves
    // upwards would turn the first into 3, and cutting off the fraction would turn the second into
    // 3.
    EXPECT_EQ (s.lfo1Shape, 2);
    EXPECT_EQ (s.lfo2Shape, 4);
    EXPECT_EQ (s.wavetable, 127);
    EXPECT_EQ (s.waveEnvKeyOff, 7);
    // This id was left out of the layout, so its raw value counts as 0 and the shift by one gives
    // -1.
    EXPECT_EQ (s.waveEnvLoopStart, -1);
    // A raw 0.5 already sets the flag and 0.49 does not, which fixes the boundary from both sides.
    EXPECT_TRUE (s.oscillatorLink);
    EXPECT_FALSE (s.glideActive);
    EXPECT_TRUE (s.waveEnvLoopEnabled);

    // The lowest legal wavetable, 1, must read as index 0; together with the 128 above this checks
    // both ends of the shift.
    host.set ("wavetable", 1.0f);
    EXPECT_EQ (readSnapshot (host.tree).wavetable, 0);
}

// Covers raw values that a plain cast to an integer could not represent.
TEST (Snapshot, ExtremeRawValuesStayDefined)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The range is made wide enough, and the default placed at its top, so that the tree holds
    // 1e30 without any call to set it.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "filterMode", 1 }, "filterMode",
                                                             juce::NormalisableRange<float> (-1.0e30f, 1.0e30f), 1.0e30f));
    wave::test::ParameterTestHost huge (std::move (layout));
    // Converting a float that is out of range to an integer is undefined in C++, so the value has
    // to be limited before the cast. The result is the largest 32-bit integer.
    EXPECT_EQ (readSnapshot (huge.tree).filterMode, std::numeric_limits<std::int32_t>::max());

    // A host state can put a NaN into a parameter; the record gets the default instead.
    wave::test::ParameterTestHost host;
    host.parameter ("decay")->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    // Needed because 0.45 is also the value the parameter starts with. If the host had dropped the
    // NaN, the next expectation would pass without testing anything.
    ASSERT_TRUE (std::isnan (host.raw ("decay")));
    EXPECT_EQ (readSnapshot (host.tree).decay, 0.45f);
}

// Fixes the order in which a write notifies the host, by recording the change callbacks and
// comparing them with a list built from the host's own parameter order.
TEST (Snapshot, WritesInRecordOrderWithFamiliesInterleaved)
{
    // Keeps only the parameter's index and ignores the new value, since just the order matters
    // here.
    struct Recorder final : juce::AudioProcessorListener
    {
        std::vector<int> indexes;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { indexes.push_back (index); }
        // Pure virtual in the base class, so it has to be defined even though the test does not
        // use it.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };

    wave::test::ParameterTestHost host;
    Recorder recorder;
    host.addListener (&recorder);
    // Writes the default record, so most parameters already hold the value being written. The size
    // check below therefore also requires a notification for parameters whose value does not
    // change.
    writeSnapshot (host.tree, Snapshot {}, true);
    // Done before expected is built, so only the write is recorded and the host does not keep a
    // pointer to a local that is destroyed before it.
    host.removeListener (&recorder);

    // Host order without the faders, except that the amplifier envelope and the drive, which
    // the record keeps near its end, follow the quick edits.
    std::vector<juce::String> expected;
    const std::vector<juce::String> late { "drive", "attack", "decay", "sustain", "release" };
    for (auto* p : host.getParameters())
    {
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->getParameterID();
        // Leaves out the late group where the host lists it, as it is added in one block further
        // down. Without this the five ids would appear twice.
        if (id.startsWith ("performanceFader") || std::find (late.begin(), late.end(), id) != late.end())
            continue;
        // The block goes in just before pan, in the order given by late, so pan itself follows
        // release.
        if (id == "pan")
            expected.insert (expected.end(), late.begin(), late.end());
        expected.push_back (id);
    }

    // Fatal, because the loop indexes both lists with one counter. A missing, repeated or
    // additional notification is caught here before any order is compared.
    ASSERT_EQ (recorder.indexes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        // The listener reports a position in getParameters, so the same list turns it back into an
        // id.
        auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (host.getParameters()[recorder.indexes[i]]);
        EXPECT_EQ (p->getParameterID(), expected[i]) << i;
    }
}

// Holds SnapshotReader to the same result as readSnapshot, which serves as the reference.
TEST (Snapshot, AReaderThatLooksTheParametersUpOnceReadsTheSameRecord)
{
    std::mt19937 random (77);
    wave::test::ParameterTestHost host;
    // Created once, before any parameter is changed. It may keep what it looked up but not the
    // values, or the reads below would return old settings.
    const wave::parameters::SnapshotReader reader (host.tree);

    // Later rounds change the parameters after the reader has already been used, which would
    // expose values remembered from an earlier read.
    for (int round = 0; round < 3; ++round)
    {
        for (const auto& f : parameterFields)
            host.set (f.id, randomLegalValue (*host.parameter (f.id), random));
        const auto byName = readSnapshot (host.tree);
        const auto cached = reader.read();
        // Compares all the bytes, including fields without a parameter and the padding. This works
        // only because the padding is written as zero; with stray bytes there, two equal records
        // could differ. No tolerance is needed, since both reads start from the same raw values.
        EXPECT_EQ (std::memcmp (&byName, &cached, sizeof byName), 0) << round;
    }
}
