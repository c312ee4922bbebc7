/*
 * Pins the plug-in's parameter layout as a host sees it: order, IDs, names, ranges, defaults,
 * value texts and step counts. One hand-written table holds the expected values, and the tests
 * build a fresh ParameterTestHost and compare its parameter list with that table by index. Further
 * tests check what a row can't express: the lookup tables for modulation routes and quick edits,
 * the semitone grid of the two cutoffs, the text formats and the lower ends of the envelope times.
 * Row position matters throughout, because the tests use fixed host indexes such as 63, 144 and
 * 185, so inserting or moving a row means updating those numbers as well.
 */
#include "ParameterTestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

using namespace wave::parameters;

namespace
{

// Selects the JUCE class a parameter must have: AudioParameterInt, AudioParameterFloat or
// AudioParameterBool. The choice is separate from the range: glideTimeMode runs from 0 to 1 but is
// an integer, so its texts are "0" and "1" instead of "Off" and "On".
enum class Kind { integer, real, flag };

// One row of the expected layout. Rows are filled by position, so reordering these fields would
// silently shift the numbers into the wrong ones, as four neighbours share the type float.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    Kind kind;
    // Plain values, not normalised ones. The default is the one declared, before the range snaps
    // it: cutoff declares 8200 but starts on the nearest semitone step, about 8127.49. An interval
    // of 0 marks the envelope times, which have no fixed step, and the two cutoffs, whose interval
    // is not compared at all.
    float minimum, maximum, interval, defaultValue;
    // The unit, which is checked apart from the value text: cutoff has the label "Hz" and the text
    // "8127", without the unit in it. It is empty for a parameter that shows none.
    const char* label;
    const char* text[3]; // at the minimum, the default and the maximum
};

// Every host parameter in host order. Hosts store parameters by this order and these IDs.
const ExpectedParameter expectedParameters[] {
    { "wavetable", "Wavetable", Kind::integer, 1.0f, 128.0f, 1.0f, 1.0f, "", { "1", "1", "128" } },
    { "oscillatorLink", "Oscillator 2 Link", Kind::flag, 0.0f, 1.0f, 1.0f, 0.0f, "", { "Off", "Off", "On" } },
    { "position", "Wave Position", Kind::real, 0.0f, 63.0f, 0.01f, 18.0f, "", { "0.00", "18.00", "63.00" } },
    { "scan", "Wave Envelope", Kind::real, -63.0f, 63.0f, 0.01f, 18.0f, "", { "-63.00", "18.00", "63.00" } },
    { "position2", "Wave 2 Position", Kind::real, 0.0f, 63.0f, 0.01f, 18.0f, "", { "0.000", "18.000", "63.000" } },
    { "scan2", "Wave 2 Envelope", Kind::real, -63.0f, 63.0f, 0.01f, 18.0f, "", { "-63.000", "18.000", "63.000" } },
    { "oscillator1Detune", "Oscillator 1 Detune", Kind::real, -64.0f, 63.0f, 0.01f, 0.0f, "ct", { "-64.000", "0.000", "63.000" } },
    { "oscillator1Semitone", "Oscillator 1 Semitone", Kind::integer, -12.0f, 12.0f, 1.0f, 0.0f, "", { "-12", "0", "12" } },
    { "wave1Phase", "Wave 1 Start Phase", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "wave1EnvelopeVelocity", "Wave 1 Envelope Velocity", Kind::real, -64.0f, 63.0f, 0.01f, 0.0f, "", { "-64.000", "0.000", "63.000" } },
    { "wave1Keytrack", "Wave 1 Keytrack", Kind::real, -64.0f, 63.0f, 0.01f, 0.0f, "", { "-64.000", "0.000", "63.000" } },
    { "wave1Level", "Wave 1 Level", Kind::real, 0.0f, 1.125f, 0.001f, 0.5f, "", { "0.000", "0.500", "1.125" } },
    { "oscillator2Detune", "Oscillator 2 Detune", Kind::real, -64.0f, 63.0f, 0.01f, 0.0f, "ct", { "-64.000", "0.000", "63.000" } },
    { "oscillator2Semitone", "Oscillator 2 Semitone", Kind::integer, -12.0f, 12.0f, 1.0f, 0.0f, "", { "-12", "0", "12" } },
    { "wave2Phase", "Wave 2 Start Phase", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "wave2EnvelopeVelocity", "Wave 2 Envelope Velocity", Kind::real, -64.0f, 63.0f, 0.01f, 0.0f, "", { "-64.000", "0.000", "63.000" } },
    { "wave2Keytrack", "Wave 2 Keytrack", Kind::real, -64.0f, 63.0f, 0.01f, 0.0f, "", { "-64.000", "0.000", "63.000" } },
    { "wave2Level", "Wave 2 Level", Kind::real, 0.0f, 1.125f, 0.001f, 0.5f, "", { "0.000", "0.500", "1.125" } },
    { "waveEnvTime1", "Wave Envelope Time 1", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "waveEnvLevel1", "Wave Envelope Level 1", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "waveEnvTime2", "Wave Envelope Time 2", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "waveEnvLevel2", "Wave Envelope Level 2", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "waveEnvTime3", "Wave Envelope Time 3", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "waveEnvLevel3", "Wave Envelope Level 3", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "waveEnvTime4", "Wave Envelope Time 4", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "waveEnvLevel4", "Wave Envelope Level 4", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "waveEnvTime5", "Wave Envelope Time 5", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "waveEnvLevel5", "Wave Envelope Level 5", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "waveEnvTime6", "Wave Envelope Time 6", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "waveEnvLevel6", "Wave Envelope Level 6", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "waveEnvTime7", "Wave Envelope Time 7", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "waveEnvLevel7", "Wave Envelope Level 7", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "waveEnvTime8", "Wave Envelope Time 8", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "waveEnvLevel8", "Wave Envelope Level 8", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "waveEnvKeyOff", "Wave Envelope Key Off Point", Kind::integer, 1.0f, 8.0f, 1.0f, 1.0f, "", { "1", "1", "8" } },
    { "waveEnvLoopStart", "Wave Envelope Loop Start", Kind::integer, 1.0f, 8.0f, 1.0f, 1.0f, "", { "1", "1", "8" } },
    { "waveEnvLoopEnabled", "Wave Envelope Loop", Kind::flag, 0.0f, 1.0f, 1.0f, 0.0f, "", { "Off", "Off", "On" } },
    { "performanceFader1", "Performance Fader 1", Kind::real, 0.0f, 1.0f, 0.001f, 0.0f, "", { "0.000", "0.000", "1.000" } },
    { "performanceFader2", "Performance Fader 2", Kind::real, 0.0f, 1.0f, 0.001f, 0.0f, "", { "0.000", "0.000", "1.000" } },
    { "performanceFader3", "Performance Fader 3", Kind::real, 0.0f, 1.0f, 0.001f, 0.0f, "", { "0.000", "0.000", "1.000" } },
    { "performanceFader4", "Performance Fader 4", Kind::real, 0.0f, 1.0f, 0.001f, 0.0f, "", { "0.000", "0.000", "1.000" } },
    { "performanceFader5", "Performance Fader 5", Kind::real, 0.0f, 1.0f, 0.001f, 0.0f, "", { "0.000", "0.000", "1.000" } },
    { "performanceFader6", "Performance Fader 6", Kind::real, 0.0f, 1.0f, 0.001f, 0.0f, "", { "0.000", "0.000", "1.000" } },
    { "performanceFader7", "Performance Fader 7", Kind::real, 0.0f, 1.0f, 0.001f, 0.0f, "", { "0.000", "0.000", "1.000" } },
    { "performanceFader8", "Performance Fader 8", Kind::real, 0.0f, 1.0f, 0.001f, 0.0f, "", { "0.000", "0.000", "1.000" } },
    { "lfo1Rate", "LFO 1 Rate", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "lfo1Shape", "LFO 1 Shape", Kind::integer, 0.0f, 5.0f, 1.0f, 0.0f, "", { "0", "0", "5" } },
    { "lfo1Symmetry", "LFO 1 Symmetry", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "lfo1Humanize", "LFO 1 Humanize", Kind::integer, 0.0f, 7.0f, 1.0f, 0.0f, "", { "0", "0", "7" } },
    { "lfo1Sync", "LFO 1 Sync", Kind::integer, 0.0f, 2.0f, 1.0f, 0.0f, "", { "0", "0", "2" } },
    { "lfo1Phase", "LFO 1 Phase", Kind::integer, 0.0f, 360.0f, 1.0f, 0.0f, "", { "0", "0", "360" } },
    { "lfo2Rate", "LFO 2 Rate", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "lfo2Shape", "LFO 2 Shape", Kind::integer, 0.0f, 5.0f, 1.0f, 0.0f, "", { "0", "0", "5" } },
    { "lfo2Symmetry", "LFO 2 Symmetry", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "lfo2Humanize", "LFO 2 Humanize", Kind::integer, 0.0f, 7.0f, 1.0f, 0.0f, "", { "0", "0", "7" } },
    { "lfo2Sync", "LFO 2 Sync", Kind::integer, 0.0f, 2.0f, 1.0f, 0.0f, "", { "0", "0", "2" } },
    { "lfo2Phase", "LFO 2 Phase", Kind::integer, 0.0f, 360.0f, 1.0f, 0.0f, "", { "0", "0", "360" } },
    { "glideActive", "Glide Active", Kind::flag, 0.0f, 1.0f, 1.0f, 0.0f, "", { "Off", "Off", "On" } },
    { "glideType", "Glide Type", Kind::integer, 1.0f, 6.0f, 1.0f, 1.0f, "", { "1", "1", "6" } },
    { "glideRate", "Glide Rate", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "glideTimeMode", "Glide Time/Distance", Kind::integer, 0.0f, 1.0f, 1.0f, 0.0f, "", { "0", "0", "1" } },
    { "glideRateModSource", "Glide Rate Mod Source", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "glideRateModAmount", "Glide Rate Mod Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "osc1PitchMod1Source", "Modulation 1 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "osc1PitchMod1Control", "Modulation 1 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "osc1PitchMod1Amount", "Modulation 1 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "osc1PitchMod2Source", "Modulation 2 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "osc1PitchMod2Control", "Modulation 2 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "osc1PitchMod2Amount", "Modulation 2 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "osc2PitchMod1Source", "Modulation 3 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "osc2PitchMod1Control", "Modulation 3 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "osc2PitchMod1Amount", "Modulation 3 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "osc2PitchMod2Source", "Modulation 4 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "osc2PitchMod2Control", "Modulation 4 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "osc2PitchMod2Amount", "Modulation 4 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "wave1StartModSource", "Modulation 5 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "wave1StartModControl", "Modulation 5 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "wave1StartModAmount", "Modulation 5 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "wave1Mod1Source", "Modulation 6 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "wave1Mod1Control", "Modulation 6 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "wave1Mod1Amount", "Modulation 6 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "wave1Mod2Source", "Modulation 7 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "wave1Mod2Control", "Modulation 7 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "wave1Mod2Amount", "Modulation 7 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "wave2StartModSource", "Modulation 8 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "wave2StartModControl", "Modulation 8 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "wave2StartModAmount", "Modulation 8 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "wave2Mod1Source", "Modulation 9 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "wave2Mod1Control", "Modulation 9 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "wave2Mod1Amount", "Modulation 9 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "wave2Mod2Source", "Modulation 10 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "wave2Mod2Control", "Modulation 10 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "wave2Mod2Amount", "Modulation 10 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "wave1VolumeModSource", "Modulation 11 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "wave1VolumeModControl", "Modulation 11 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "wave1VolumeModAmount", "Modulation 11 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "wave2VolumeModSource", "Modulation 12 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "wave2VolumeModControl", "Modulation 12 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "wave2VolumeModAmount", "Modulation 12 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "noiseVolumeModSource", "Modulation 13 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "noiseVolumeModControl", "Modulation 13 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "noiseVolumeModAmount", "Modulation 13 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "amplifierMod1Source", "Modulation 14 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "amplifierMod1Control", "Modulation 14 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "amplifierMod1Amount", "Modulation 14 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "amplifierMod2Source", "Modulation 15 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "amplifierMod2Control", "Modulation 15 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "amplifierMod2Amount", "Modulation 15 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "filterMod1Source", "Modulation 16 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "filterMod1Control", "Modulation 16 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "filterMod1Amount", "Modulation 16 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "filterMod2Source", "Modulation 17 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "filterMod2Control", "Modulation 17 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "filterMod2Amount", "Modulation 17 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "resonanceModSource", "Modulation 18 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "resonanceModControl", "Modulation 18 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "resonanceModAmount", "Modulation 18 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "highpassMod1Source", "Modulation 19 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "highpassMod1Control", "Modulation 19 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "highpassMod1Amount", "Modulation 19 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "highpassMod2Source", "Modulation 20 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "highpassMod2Control", "Modulation 20 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "highpassMod2Amount", "Modulation 20 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "panMod1Source", "Modulation 21 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "panMod1Control", "Modulation 21 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "panMod1Amount", "Modulation 21 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "panMod2Source", "Modulation 22 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "panMod2Control", "Modulation 22 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "panMod2Amount", "Modulation 22 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "lfo1RateModSource", "Modulation 23 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "lfo1RateModControl", "Modulation 23 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "lfo1RateModAmount", "Modulation 23 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "lfo1LevelModSource", "Modulation 24 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "lfo1LevelModControl", "Modulation 24 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "lfo1LevelModAmount", "Modulation 24 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "lfo2RateModSource", "Modulation 25 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "lfo2RateModControl", "Modulation 25 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "lfo2RateModAmount", "Modulation 25 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "lfo2LevelModSource", "Modulation 26 Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "lfo2LevelModControl", "Modulation 26 Control", Kind::integer, 0.0f, 39.0f, 1.0f, 38.0f, "", { "0", "38", "39" } },
    { "lfo2LevelModAmount", "Modulation 26 Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "balance", "Oscillator Balance", Kind::real, 0.0f, 1.0f, 0.001f, 0.5f, "", { "0.000", "0.500", "1.000" } },
    { "detune", "Oscillator Detune", Kind::real, -50.0f, 50.0f, 0.01f, 7.0f, "ct", { "-50.00", "7.00", "50.00" } },
    { "noise", "Noise", Kind::real, 0.0f, 1.0f, 0.001f, 0.0f, "", { "0.000", "0.000", "1.000" } },
    { "cutoff", "Cutoff", Kind::real, 20.0f, 30685.322265625f, 0.0f, 8200.0f, "Hz", { "20", "8127", "30685" } },
    { "filterMode", "Filter Mode", Kind::integer, 0.0f, 3.0f, 1.0f, 0.0f, "", { "0", "0", "3" } },
    { "resonance", "Resonance", Kind::real, 0.0f, 1.0f, 0.001f, 0.18f, "", { "0.000", "0.180", "1.000" } },
    { "filterEnv", "Filter Envelope", Kind::real, -64.0f, 63.0f, 0.01f, 28.0f, "", { "-64.00", "28.00", "63.00" } },
    { "filterVelocity", "Filter Velocity", Kind::real, -64.0f, 63.0f, 0.01f, 0.0f, "", { "-64.000", "0.000", "63.000" } },
    { "filterKeytrack", "Filter Keytrack", Kind::real, -64.0f, 63.0f, 0.01f, 0.0f, "", { "-64.000", "0.000", "63.000" } },
    { "filterKeyCenter", "Filter Key Center", Kind::integer, 0.0f, 127.0f, 1.0f, 60.0f, "", { "0", "60", "127" } },
    { "drive", "Circuit Drive", Kind::real, 0.0f, 18.0f, 0.01f, 2.0f, "dB", { "0.00", "2.00", "18.00" } },
    { "attack", "Attack", Kind::real, 0.001f, 130.0f, 0.0f, 0.008f, "s", { "0.001", "0.008", "130.00" } },
    { "decay", "Decay", Kind::real, 0.001f, 130.0f, 0.0f, 0.45f, "s", { "0.001", "0.45", "130.00" } },
    { "sustain", "Sustain", Kind::real, 0.0f, 1.0f, 0.001f, 0.72f, "", { "0.000", "0.720", "1.000" } },
    { "release", "Release", Kind::real, 0.001f, 130.0f, 0.0f, 0.65f, "s", { "0.001", "0.65", "130.00" } },
    { "filterDelay", "Filter Envelope Delay", Kind::real, 0.0f, 130.0f, 0.0f, 0.0f, "s", { "0.000", "0.000", "130.00" } },
    { "filterAttack", "Filter Envelope Attack", Kind::real, 0.001f, 130.0f, 0.0f, 0.008f, "s", { "0.001", "0.008", "130.00" } },
    { "filterDecay", "Filter Envelope Decay", Kind::real, 0.001f, 130.0f, 0.0f, 0.45f, "s", { "0.001", "0.45", "130.00" } },
    { "filterSustain", "Filter Envelope Sustain", Kind::real, 0.0f, 1.0f, 0.001f, 0.72f, "", { "0.000", "0.720", "1.000" } },
    { "filterRelease", "Filter Envelope Release", Kind::real, 0.001f, 130.0f, 0.0f, 0.65f, "s", { "0.001", "0.65", "130.00" } },
    { "filterEnvAttackModSource", "Filter Envelope Stage 1 Mod Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "filterEnvAttackModAmount", "Filter Envelope Stage 1 Mod Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "filterEnvDecayModSource", "Filter Envelope Stage 2 Mod Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "filterEnvDecayModAmount", "Filter Envelope Stage 2 Mod Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "filterEnvSustainModSource", "Filter Envelope Stage 3 Mod Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "filterEnvSustainModAmount", "Filter Envelope Stage 3 Mod Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "filterEnvReleaseModSource", "Filter Envelope Stage 4 Mod Source", Kind::integer, 0.0f, 39.0f, 1.0f, 37.0f, "", { "0", "37", "39" } },
    { "filterEnvReleaseModAmount", "Filter Envelope Stage 4 Mod Amount", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "highpassCutoff", "High-pass Cutoff", Kind::real, 20.0f, 30685.322265625f, 0.0f, 20.0f, "Hz", { "20.000", "20.000", "30685.322" } },
    { "highpassEnvelopeSelect", "High-pass Envelope", Kind::integer, 0.0f, 3.0f, 1.0f, 1.0f, "", { "0", "1", "3" } },
    { "highpassEnvelopeAmount", "High-pass Envelope Amount", Kind::real, -64.0f, 63.0f, 0.01f, 0.0f, "", { "-64.000", "0.000", "63.000" } },
    { "highpassVelocity", "High-pass Velocity", Kind::real, -64.0f, 63.0f, 0.01f, 0.0f, "", { "-64.000", "0.000", "63.000" } },
    { "highpassKeytrack", "High-pass Keytrack", Kind::real, -64.0f, 63.0f, 0.01f, 0.0f, "", { "-64.000", "0.000", "63.000" } },
    { "highpassKeyCenter", "High-pass Key Center", Kind::integer, 0.0f, 127.0f, 1.0f, 60.0f, "", { "0", "60", "127" } },
    { "bandpassBandwidth", "Band-pass Bandwidth", Kind::real, 0.0f, 127.0f, 0.01f, 0.0f, "", { "0.000", "0.000", "127.000" } },
    { "freeEnvTime1", "Free Envelope Time 1", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "freeEnvLevel1", "Free Envelope Level 1", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "freeEnvTime2", "Free Envelope Time 2", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "freeEnvLevel2", "Free Envelope Level 2", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "freeEnvTime3", "Free Envelope Time 3", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "freeEnvLevel3", "Free Envelope Level 3", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "freeEnvTime4", "Free Envelope Time 4", Kind::integer, 0.0f, 127.0f, 1.0f, 0.0f, "", { "0", "0", "127" } },
    { "freeEnvLevel4", "Free Envelope Level 4", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "freeEnvZeroAxis", "Free Envelope Zero Axis", Kind::integer, -64.0f, 63.0f, 1.0f, 0.0f, "", { "-64", "0", "63" } },
    { "quickAttack", "Quick Attack", Kind::real, -1.0f, 1.0f, 0.001f, 0.0f, "", { "-1.000", "0.000", "1.000" } },
    { "quickDecay", "Quick Decay", Kind::real, -1.0f, 1.0f, 0.001f, 0.0f, "", { "-1.000", "0.000", "1.000" } },
    { "quickSustain", "Quick Sustain", Kind::real, -1.0f, 1.0f, 0.001f, 0.0f, "", { "-1.000", "0.000", "1.000" } },
    { "quickRelease", "Quick Release", Kind::real, -1.0f, 1.0f, 0.001f, 0.0f, "", { "-1.000", "0.000", "1.000" } },
    { "quickPitchMod", "Quick Pitch Mod", Kind::real, -1.0f, 1.0f, 0.001f, 0.0f, "", { "-1.000", "0.000", "1.000" } },
    { "quickTimbre", "Quick Timbre", Kind::real, -1.0f, 1.0f, 0.001f, 0.0f, "", { "-1.000", "0.000", "1.000" } },
    { "quickTimbreMod", "Quick Timbre Mod", Kind::real, -1.0f, 1.0f, 0.001f, 0.0f, "", { "-1.000", "0.000", "1.000" } },
    { "quickWavescan", "Quick Wavescan", Kind::real, -1.0f, 1.0f, 0.001f, 0.0f, "", { "-1.000", "0.000", "1.000" } },
    { "pan", "Pan", Kind::real, -1.0f, 1.0f, 0.001f, 0.0f, "", { "-1.000", "0.000", "1.000" } },
    { "panMode", "Pan Modulation Mode", Kind::integer, 0.0f, 2.0f, 1.0f, 1.0f, "", { "0", "1", "2" } },
    { "output", "Output", Kind::real, -30.0f, 6.0f, 0.01f, -7.0f, "dB", { "-30.00", "-7.00", "6.00" } },
    { "circuitAge", "Circuit Age", Kind::real, 0.0f, 1.0f, 0.001f, 0.18f, "", { "0.000", "0.180", "1.000" } },
};

// Stops the build when a row is added or removed without changing this number. The same 197 bounds
// the loops below, which index the table directly, so the count has to change there too.
static_assert (std::size (expectedParameters) == 197);

// The parameters whose range is skewed so that short times get most of the travel. The table test
// expects a skew of 0.2 for exactly these IDs and 1 for the others apart from the cutoffs, so a
// new envelope time must be added here as well as to the table. The sustains are missing because
// they are levels from 0 to 1.
const std::set<std::string> envelopeTimes { "attack", "decay", "release", "filterDelay",
                                            "filterAttack", "filterDecay", "filterRelease" };

// Picks out the two parameters that move in semitones. A single interval in Hz can't describe
// their steps, since each step is a ratio, so the generic interval and skew checks leave them out.
bool isCutoff (const std::string& id) { return id == "cutoff" || id == "highpassCutoff"; }

// Gives the text a host would show for a plain value. The value is first snapped to a legal one
// and normalised, and the parameter then turns the normalised number back into text, so the result
// shows the snapped value and not the one passed in. The parameter's own value is not changed.
juce::String textAt (const juce::RangedAudioParameter& p, float value)
{
    const juce::AudioProcessorParameter& base = p;
    // The second argument is the longest text allowed. 1024 is far above the length of the texts
    // expected here, so nothing is cut off.
    return base.getText (p.convertTo0to1 (value), 1024);
}

} // namespace

// Walks the host's list and the table side by side, so a parameter that was only moved fails on
// its ID at its new index. Most checks are EXPECT and let the loop go on. The ASSERT checks guard
// pointers used afterwards and end the whole test when they fail, leaving the later rows
// unchecked.
TEST (ParameterLayout, EveryParameterMatchesTheTableInHostOrder)
{
    wave::test::ParameterTestHost host;
    const auto& parameters = host.getParameters();
    // Must come before the loop, which reads the parameters by index up to 196. With a shorter
    // list it would run past the end.
    ASSERT_EQ (parameters.size(), 197);

    for (int i = 0; i < 197; ++i)
    {
        const auto& e = expectedParameters[i];
        // Adds the row to each failure message in this pass, counted from 1: index 144 appears as
        // "#145 cutoff".
        SCOPED_TRACE (std::string ("#") + std::to_string (i + 1) + " " + e.id);

        // The host list holds base class pointers. The ID, the range and the conversion to plain
        // values need RangedAudioParameter, so a parameter of some other kind stops the test here.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), juce::String (e.id));
        // JUCE takes the version hint into account when it orders parameters for Audio Units, so a
        // changed hint can move a parameter in such a host even though its index here stays the
        // same.
        EXPECT_EQ (p->getVersionHint(), 1);
        // 100 is the length limit, well above the longest name in the table, so the full name is
        // compared.
        EXPECT_EQ (p->getName (100), juce::String (e.name));
        EXPECT_EQ (p->getLabel(), juce::String (e.label));

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.minimum);
        EXPECT_FLOAT_EQ (range.end, e.maximum);
        // The cutoffs skip these three checks. CutoffRangeMovesInSemitoneStepsFrom20Hz tests their
        // conversions step by step instead.
        if (! isCutoff (e.id))
        {
            EXPECT_FLOAT_EQ (range.interval, e.interval);
            // With a skew of 0.2 JUCE raises the normalised position to the power 1 / 0.2 = 5.
            // Half travel on a range from 0.001 to 130 s then gives about 130 / 32, or 4.06 s,
            // where a skew of 1 would give 65 s.
            EXPECT_FLOAT_EQ (range.skew, envelopeTimes.count (e.id) != 0 ? 0.2f : 1.0f);
            // A symmetric skew would bend the curve outwards from the middle of the range and not
            // from its lower end, which would take the fine resolution away from the shortest
            // times.
            EXPECT_FALSE (range.symmetricSkew);
        }

        // Checks the concrete class, since an integer and a float parameter could share the same
        // range and still behave differently in a host. Each case also checks the starting value
        // or the default in the way that class offers.
        switch (e.kind)
        {
            case Kind::integer:
            {
                auto* ip = dynamic_cast<juce::AudioParameterInt*> (p);
                ASSERT_NE (ip, nullptr);
                // The host was built at the top of this test and nothing has set a parameter
                // since, so the current value is still the starting one.
                EXPECT_EQ (ip->get(), (int) e.defaultValue);
                break;
            }
            case Kind::flag:
            {
                auto* bp = dynamic_cast<juce::AudioParameterBool*> (p);
                ASSERT_NE (bp, nullptr);
                // Expects off without reading the row, which works because the three flag rows all
                // have a default of 0. A flag that starts on would need a comparison with the
                // table here.
                EXPECT_FALSE (bp->get());
                break;
            }
            case Kind::real:
            {
                auto* fp = dynamic_cast<juce::AudioParameterFloat*> (p);
                ASSERT_NE (fp, nullptr);
                // The host's default and the tree's starting value are the declared default as the
                // range snaps it (the cutoffs onto their semitone steps).
                const auto expected = range.snapToLegalValue (e.defaultValue);
                // Allows for float rounding in proportion to the size of the value. For a default
                // of 0 it is just 0.000001, while for the cutoff at 8127.49 it grows to about
                // 0.008, because neighbouring floats there are already about 0.0005 apart.
                const auto tolerance = 1.0e-6f + std::abs (expected) * 1.0e-6f;
                const juce::AudioProcessorParameter& base = *p;
                // The default is stored normalised, so it is converted back before the comparison.
                // The round trip is why an exact match is not asked for.
                EXPECT_NEAR (p->convertFrom0to1 (base.getDefaultValue()), expected, tolerance);
                // Outside the cutoffs, a declared default must already lie on a step of its range,
                // so that snapping leaves it alone. A default of 7.005 with an interval of 0.01
                // would fail here.
                if (! isCutoff (e.id))
                    EXPECT_NEAR (expected, e.defaultValue, 1.0e-6f);
                break;
            }
        }

        // Snapped again because the variable above exists only in the case for real parameters,
        // while this check covers the integers and flags too.
        const auto startValue = range.snapToLegalValue (e.defaultValue);
        // Reads the value by ID and not through the parameter object, so it also shows that the ID
        // leads to a value that starts at the default. The margin is a little wider than the one
        // above.
        EXPECT_NEAR (host.raw (e.id), startValue, 1.0e-5f + std::abs (startValue) * 1.0e-6f);

        // The three texts cover both ends of the range and the default. The middle one starts from
        // the stored default, so it shows the snapped value: the row for cutoff declares 8200 and
        // expects "8127". Formats differ between similar parameters, as cutoff shows "20" at its
        // minimum and highpassCutoff "20.000".
        EXPECT_EQ (textAt (*p, e.minimum), juce::String (e.text[0]));
        EXPECT_EQ (p->getText (p->getDefaultValue(), 1024), juce::String (e.text[1]));
        EXPECT_EQ (textAt (*p, e.maximum), juce::String (e.text[2]));
    }
}

// Ties the separate ID tables, which other code can index by route or by quick edit number, to
// positions in the host's list. If a table and the layout drifted apart, an index would reach the
// wrong parameter without any error.
TEST (ParameterLayout, IdentifiersAreUniqueAndTheFamilyTablesMatchTheLayout)
{
    wave::test::ParameterTestHost host;
    std::set<juce::String> seen;
    // Inserting into a set reports false in its second member when the entry was there before, so
    // a repeated ID fails on its second appearance.
    for (auto* p : host.getParameters())
        EXPECT_TRUE (seen.insert (dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->getParameterID()).second);

    // The route tables are indexed by ModulationRouteIndex; route r takes host indexes 63 + 3r ...
    const auto& parameters = host.getParameters();
    // Returns the ID at a host index, counted from 0. The cast is needed because the base class
    // pointer in the list does not offer the ID.
    auto idAt = [&] (int index) { return dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[index])->getParameterID(); };
    // Each route fills three neighbouring places in the order source, control, amount. Route 0
    // takes 63, 64 and 65, and route 25, the last in the table, takes 138, 139 and 140.
    for (int r = 0; r < modulationRouteCount; ++r)
    {
        EXPECT_EQ (idAt (63 + 3 * r), juce::String (modulationSource[r]));
        EXPECT_EQ (idAt (64 + 3 * r), juce::String (modulationControl[r]));
        EXPECT_EQ (idAt (65 + 3 * r), juce::String (modulationAmount[r]));
    }
    // The loop above compares only arrays with the layout and never uses the names of the enum.
    // These two lines pin the enum itself: filterMod1 has to be 15, as 63 + 45 = 108, and
    // lfo2LevelMod has to be 25, as 63 + 75 = 138.
    EXPECT_EQ (idAt (63 + 3 * (int) ModulationRouteIndex::filterMod1), "filterMod1Source");
    EXPECT_EQ (idAt (63 + 3 * (int) ModulationRouteIndex::lfo2LevelMod), "lfo2LevelModSource");
    // Checks the place just after the routes: they end at 140, then come balance, detune and
    // noise, then cutoff at 144. A route added or dropped in the layout would shift it.
    EXPECT_EQ (idAt (144), "cutoff");

    // The eight quick edits occupy 185 to 192 without a gap. Their display names are kept in a
    // second table, which must follow the same order as the IDs.
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (idAt (185 + i), juce::String (quickEdit[i]));
        EXPECT_EQ (parameters[185 + i]->getName (100), juce::String (quickEditNames[i]));
    }
}

// Tests the cutoff range directly. Its 128 steps are a semitone apart, so step n lies at 20 * 2^(n
// / 12) Hz: step 0 is 20 Hz, step 12 is 40 Hz and step 127 is about 30685.32 Hz.
TEST (ParameterLayout, CutoffRangeMovesInSemitoneStepsFrom20Hz)
{
    wave::test::ParameterTestHost host;
    for (const char* id : { "cutoff", "highpassCutoff" })
    {
        SCOPED_TRACE (id);
        // This is the range itself, whose conversion from a normalised position does not snap. The
        // parameter's own convertFrom0to1 snaps as well, so it could not show the value between
        // two steps that the next check expects.
        const auto& range = host.parameter (id)->getNormalisableRange();

        EXPECT_NEAR (range.convertFrom0to1 (0.5f), 20.0 * std::exp2 (63.5 / 12.0), 0.01);   // 783.39 Hz
        // The middle of the travel is 0.5 * 127 = 63.5 steps, exactly between two semitones.
        // Snapping goes up to step 64, about 806.35 Hz.
        EXPECT_NEAR (range.snapToLegalValue (range.convertFrom0to1 (0.5f)), 20.0 * std::exp2 (64.0 / 12.0), 0.01);
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (0.0f), 20.0f);
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (1.0f), 30685.322265625f);

        // Values outside the range are held at its ends, both when normalising and when snapping.
        // The negative input matters in particular because a logarithmic mapping has no result for
        // it, so the limit has to apply before the logarithm is taken.
        EXPECT_EQ (range.convertTo0to1 (5.0f), 0.0f);
        EXPECT_EQ (range.snapToLegalValue (5.0f), 20.0f);
        EXPECT_EQ (range.snapToLegalValue (-100.0f), 20.0f);
        EXPECT_EQ (range.convertTo0to1 (50000.0f), 1.0f);
        EXPECT_FLOAT_EQ (range.snapToLegalValue (50000.0f), 30685.322265625f);

        // Every step normalises to step / 127 and snaps onto itself; halfway between two steps
        // rounds away from zero.
        for (int step = 0; step < 128; ++step)
        {
            // Worked out in double and rounded to float once at the end, so that the expected
            // value carries as little error of its own as possible.
            const auto hz = (float) (20.0 * std::exp2 (step / 12.0));
            EXPECT_NEAR (range.convertTo0to1 (hz), step / 127.0f, 1.0e-6f) << step;
            EXPECT_NEAR (range.snapToLegalValue (hz), hz, hz * 1.0e-6f) << step;
            // A factor of 1.02 is about 0.34 of a semitone, less than half a step, so the value
            // must fall back to the step it came from. At step 127 it lies above the range and is
            // held at the end instead.
            EXPECT_NEAR (range.snapToLegalValue (hz * 1.02f), hz, hz * 1.0e-6f) << step;
        }
        // Compared exactly, with no tolerance: snapping the top of the range must give back the
        // very same float, and so must the function that computes the frequency of step 127. A
        // difference in the last bit would leave the top step slightly off the range's end.
        EXPECT_EQ (range.snapToLegalValue (range.end), range.end);
        EXPECT_EQ (cutoffFrequencyForStep (127.0f), range.end);
    }
}

// Covers text formats at values between the ends and the default, where the table has no entry,
// above all the change in the number of decimals for envelope times at 0.1 s.
TEST (ParameterLayout, ValueTexts)
{
    wave::test::ParameterTestHost host;
    struct Case { const char* id; float value; const char* text; };
    // The values pass through the range before they become text. For 8200.4 Hz the position is 12
    // * log2(410.02), about 104.15 steps, which snaps to step 104 at 8127.49 Hz and is shown
    // without decimals as "8127". Pairs such as position and position2 are here because they show
    // the same value with two and with three decimals.
    const Case cases[] {
        { "attack", 0.05f, "0.050" },
        { "attack", 0.1f, "0.10" },
        { "attack", 0.0999f, "0.100" },   // below 0.1: three decimals
        { "filterDelay", 2.5f, "2.50" },
        { "release", 0.65f, "0.65" },
        { "highpassCutoff", 20.0f, "20.000" },
        { "cutoff", 8200.4f, "8127" },    // the host only ever sees semitone steps
        { "cutoff", 40.0f, "40" },
        { "position", 18.0f, "18.00" },
        { "position2", 18.0f, "18.000" },
        { "oscillator1Detune", -12.5f, "-12.500" },
        { "detune", 7.0f, "7.00" },
        { "drive", 18.0f, "18.00" },
        { "output", -7.0f, "-7.00" },
        { "quickTimbre", -0.25f, "-0.250" },
        { "wavetable", 17.0f, "17" },
        { "oscillatorLink", 1.0f, "On" },
    };
    // Asking for a text does not set the parameter, so the cases can share one host and stand in
    // any order.
    for (const auto& c : cases)
        EXPECT_EQ (textAt (*host.parameter (c.id), c.value), juce::String (c.text)) << c.id << " at " << c.value;
}

// The filter envelope delay can be switched off completely, while the other envelope times stop at
// 1 ms. Both ways to the lower end are checked: the normalised position 0 and a plain value of 0.
TEST (ParameterLayout, OnlyTheFilterEnvelopeDelayReachesZero)
{
    wave::test::ParameterTestHost host;
    for (const auto& id : envelopeTimes)
    {
        auto* p = host.parameter (id.c_str());
        const auto lowest = p->convertFrom0to1 (0.0f);
        // Compared exactly, since position 0 must land on the start of the range itself. A delay
        // of nearly zero would not be good enough here.
        EXPECT_EQ (lowest, id == "filterDelay" ? 0.0f : 0.001f) << id;
        // For the times that start at 0.001 s, a plain value of 0 lies below the range and has to
        // be raised to that minimum. For the delay, 0 is legal and stays as it is.
        EXPECT_EQ (p->getNormalisableRange().snapToLegalValue (0.0f), lowest) << id;
    }
}

// Takes the kind and the range from the table row with the same index and does not compare IDs, so
// its results mean something only while the host order test passes.
TEST (ParameterLayout, WholeNumberParametersMoveInTheirStepsForTheHost)
{
    // A host shows and automates a parameter in steps only when the parameter says it is discrete
    // (a VST3 host is given getNumSteps() - 1 as the step count, else 0): every integer and on/off
    // parameter has one step per value of its range; the continuous ones stay continuous.
    wave::test::ParameterTestHost host;
    const auto& parameters = host.getParameters();
    ASSERT_EQ (parameters.size(), 197);

    int stepped = 0;
    for (int i = 0; i < 197; ++i)
    {
        const auto& e = expectedParameters[i];
        SCOPED_TRACE (e.id);
        const juce::AudioProcessorParameter& p = *parameters[i];
        // A continuous parameter may still have an interval, such as 0.01 for position, but it
        // must not report itself as discrete because of it.
        if (e.kind == Kind::real)
        {
            EXPECT_FALSE (p.isDiscrete());
            continue;
        }
        ++stepped;
        // Both ends count, hence the 1 added: a range from -64 to 63 has 128 values, a phase from
        // 0 to 360 has 361 and a flag has 2. Rounding before the conversion keeps a difference
        // just below a whole number from losing a step.
        const int values = (int) std::lround (e.maximum - e.minimum) + 1;
        EXPECT_TRUE (p.isDiscrete());
        EXPECT_EQ (p.getNumSteps(), values);
        // Two steps alone do not make a switch: glideTimeMode has two values too, but as an
        // integer it must not report itself as boolean.
        EXPECT_EQ (p.isBoolean(), e.kind == Kind::flag);

        // Each step is a value of the range, and its text is that value.
        if (e.kind == Kind::integer)
        {
            const auto& ranged = dynamic_cast<const juce::RangedAudioParameter&> (p);
            // The distance between neighbouring values on the normalised scale, one less than the
            // number of values because the steps lie between them. For lfo1Symmetry it is 1 / 127.
            // The division needs at least two values, which the integer rows all have.
            const float oneStep = 1.0f / (float) (values - 1);
            // One step up from the bottom must read as the minimum plus one: "-63" for
            // lfo1Symmetry, "2" for wavetable and "1" for glideTimeMode, where a single step
            // already reaches the top.
            EXPECT_EQ (p.getText (oneStep, 64), juce::String ((int) e.minimum + 1));
            // Four tenths of a step is nearer to the minimum than to the next value, so the
            // parameter must round back down. A parameter that did not snap would give -63.6 for a
            // range that starts at -64.
            EXPECT_FLOAT_EQ (ranged.convertFrom0to1 (oneStep * 0.4f), e.minimum);
        }
    }
    // Made up of 140 integers and 3 flags, which leaves 54 continuous parameters out of 197. The
    // fixed number catches a row whose kind was changed in the table and the layout together,
    // which the comparisons above would accept.
    EXPECT_EQ (stepped, 143);
}
