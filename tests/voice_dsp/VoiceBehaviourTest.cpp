// The voice's rules one by one: oscillator link, detune split, balance, level codes, filter modes,
// the cutoff floor, the filter envelope's delay, legato starts, the mod switch and the routes at
// rest.

#include "VoiceRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace wave::test;

namespace
{
// Hz that an oscillator plays: its phase increment per chip sample times the chip rate.
double oscillatorHz (const Voice& voice, int k) { return voice.oscillators[std::size_t (k)].phaseIncrement() * 250000.0; }
} // namespace

// With the oscillators linked, oscillator 2 takes oscillator 1's pitch routes and bend scale and
// ignores its own; unlinked, it follows its own.
TEST (VoiceRules, OscillatorLinkMakesOscillator2FollowOscillator1)
{
    for (bool link : { true, false })
    {
        VoiceRig rig;
        auto& s = rig.sound();
        s.detune = 0.0f;
        s.oscillatorLink = link;
        s.oscillator1BendScale = 2.0f;
        s.oscillator2BendScale = 0.0f;
        constantRoute (s, ModulationRouteIndex::osc1PitchMod1, 63.0f);  // +15.0234 semitones
        constantRoute (s, ModulationRouteIndex::osc1PitchMod2, -20.0f); // -0.1526
        constantRoute (s, ModulationRouteIndex::osc2PitchMod1, -64.0f); // -16
        rig.pitchBend = 1.0f;                                           // x scale x 0.5
        rig.start (60);
        rig.step();

        const double p = 63.0 * 63.0 / 4096.0, q = 20.0 * 20.0 / 4096.0;
        const double routes1 = 16.0 * p * p - 16.0 * q * q;
        EXPECT_NEAR (centsBetween (oscillatorHz (*rig.voice, 0), noteFrequency (60.0 + routes1 + 1.0)), 0.0, 0.01);
        const double expected2 = link ? 60.0 + routes1 + 1.0 : 60.0 - 16.0;
        EXPECT_NEAR (centsBetween (oscillatorHz (*rig.voice, 1), noteFrequency (expected2)), 0.0, 0.01) << "link " << link;
    }
}

// Both oscillator detunes at 0 split the sound's detune around the note; any detune of their own
// replaces the split.
TEST (VoiceRules, DetuneSplitsAroundTheNote)
{
    struct Case
    {
        float detune, oscillator1Detune, oscillator2Detune;
        double cents1, cents2;
    };
    for (const auto c : { Case { 10.0f, 0.0f, 0.0f, -5.0, 5.0 }, Case { 0.0f, 0.0f, 0.0f, 0.0, 0.0 },
                          Case { 10.0f, 0.0f, -30.0f, 0.0, -30.0 }, Case { -8.0f, 0.0f, 0.0f, 4.0, -4.0 } })
    {
        VoiceRig rig;
        rig.sound().detune = c.detune;
        rig.sound().oscillator1Detune = c.oscillator1Detune;
        rig.sound().oscillator2Detune = c.oscillator2Detune;
        rig.start (69);
        rig.step();
        EXPECT_NEAR (centsBetween (oscillatorHz (*rig.voice, 0), 440.0), c.cents1, 1.0e-3) << c.detune;
        EXPECT_NEAR (centsBetween (oscillatorHz (*rig.voice, 1), 440.0), c.cents2, 1.0e-3) << c.detune;
    }
}

// Two untouched levels (both exactly 0.5) follow the balance; a level of its own turns the
// balance off. A level of 1 is the chip's code 112, and volume modulation reaches code 127.
TEST (VoiceRules, BalanceAndLevelCodes)
{
    struct Case
    {
        float level1, level2, balance, volumeModAmount;
        float expected1, expected2;
        int code1, code2;
    };
    const float top = 127.0f / 112.0f;
    for (const auto c : { Case { 0.5f, 0.5f, 0.25f, 0.0f, 0.75f, 0.25f, 84, 28 },
                          Case { 0.5f, 0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 56, 56 },
                          Case { 0.6f, 0.5f, 0.25f, 0.0f, 0.6f, 0.5f, 67, 56 },
                          Case { 1.0f, 0.0f, 0.5f, 0.0f, 1.0f, 0.0f, 112, 0 },
                          Case { 1.0f, 1.0f, 0.5f, 7.0f, top, top, 127, 127 },
                          Case { 1.0f, 0.0f, 0.5f, -7.0f, 1.0f - 49.0f / 64.0f, 0.0f, 26, 0 } })
    {
        VoiceRig rig;
        auto& s = rig.sound();
        s.wave1Level = c.level1;
        s.wave2Level = c.level2;
        s.balance = c.balance;
        constantRoute (s, ModulationRouteIndex::wave1VolumeMod, c.volumeModAmount);
        constantRoute (s, ModulationRouteIndex::wave2VolumeMod, c.volumeModAmount);
        rig.start (60);
        rig.step();
        EXPECT_NEAR (rig.voice->waveLevels[0], c.expected1, 1.0e-6f);
        EXPECT_NEAR (rig.voice->waveLevels[1], c.expected2, 1.0e-6f);
        EXPECT_EQ (rig.voice->chipSettings.levels[0], c.code1);
        EXPECT_EQ (rig.voice->chipSettings.levels[1], c.code2);
    }
}

// Filter mode 0 keeps the chip's high-pass out of the path: with the cutoff at 8 kHz the 65 Hz
// fundamental of note 36 passes, while mode 1 (high-pass at the cutoff, the filter chip opened to
// 20 kHz) removes it. Modes beyond 3 act as 3, below 0 as 0.
TEST (VoiceRules, FilterModes)
{
    struct Case
    {
        int mode, active;
        bool chipHighpass;
    };
    double fundamental[2] {};
    for (const auto c : { Case { 0, 0, false }, Case { 1, 1, true }, Case { 2, 2, true }, Case { 3, 3, true },
                          Case { 7, 3, true }, Case { -3, 0, false } })
    {
        VoiceRig rig;
        auto& s = rig.sound();
        s.filterMode = c.mode;
        s.cutoff = 8000.0f;
        s.filterEnv = 0.0f;
        s.detune = 0.0f;
        rig.start (36);
        const auto audio = rig.render (int (0.5 * rig.sampleRate));
        EXPECT_EQ (rig.voice->activeFilterMode, c.active) << c.mode;
        EXPECT_EQ (rig.voice->chipSettings.highpass, c.chipHighpass) << c.mode;
        if (c.mode == 1)
            EXPECT_EQ (rig.voice->lowpassHz, 20000.0f);
        if (c.mode == 0 || c.mode == 1)
            fundamental[c.mode] = spectrumMagnitude (slice (audio, 4800, 19200), rig.sampleRate, noteFrequency (36.0));
    }
    EXPECT_GT (fundamental[0], 100.0 * fundamental[1]);
}

// The band-pass mode puts the filter chip's cutoff half the bandwidth above the control cutoff and
// the chip's high-pass half below it.
TEST (VoiceRules, BandpassSplitsTheCutoffs)
{
    VoiceRig rig;
    auto& s = rig.sound();
    s.filterMode = 2;
    s.cutoff = 1000.0f;
    s.filterEnv = 0.0f;
    s.bandpassBandwidth = 24.0f;
    rig.start (60);
    rig.step();
    EXPECT_NEAR (rig.voice->lowpassHz, 2000.0f, 0.01f);
    EXPECT_NEAR (rig.voice->highpassHz, 500.0f, 0.01f);
}

// A cutoff below 20 Hz (and a cutoff that is not a number) sits at 20 Hz, 0 semitones.
TEST (VoiceRules, CutoffBelow20HzIs20Hz)
{
    for (float cutoff : { 5.0f, 20.0f, 0.0f, -100.0f, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
    {
        VoiceRig rig;
        rig.sound().cutoff = cutoff;
        rig.sound().filterEnv = 0.0f;
        rig.start (60);
        rig.step();
        EXPECT_EQ (rig.voice->cutoffSemitones, 0.0f) << cutoff;
        EXPECT_EQ (rig.voice->lowpassHz, 20.0f) << cutoff;
    }
    VoiceRig rig;
    rig.sound().cutoff = 40.0f;
    rig.sound().filterEnv = 0.0f;
    rig.start (60);
    rig.step();
    EXPECT_NEAR (rig.voice->lowpassHz, 40.0f, 1.0e-3f);
}

// The filter envelope waits out its delay at 0 and starts on the sample after.
TEST (VoiceRules, FilterEnvelopeDelay)
{
    VoiceRig rig;
    rig.sound().filterDelay = 0.1f;
    rig.start (60);
    for (int i = 0; i < 4800; ++i)
    {
        rig.step();
        ASSERT_EQ (rig.voice->filterEnvelopeValue, 0.0f) << i;
    }
    EXPECT_TRUE (rig.voice->filterEnvelopeRunning);
    rig.step();
    EXPECT_GT (rig.voice->filterEnvelopeValue, 0.0f);
}

// A start with retrigger false on a sounding voice moves only pitch and glide: envelope levels and
// oscillator phases run on. With retrigger the envelopes restart.
TEST (VoiceRules, LegatoStartKeepsEnvelopesAndPhases)
{
    for (bool retrigger : { false, true })
    {
        VoiceRig rig;
        rig.sound().detune = 0.0f;
        rig.sound().wave1Phase = 0.0f;
        rig.start (60);
        rig.render (3000);
        const float amplifier = rig.voice->amplifierEnvelope.getValue();
        const auto stage = rig.voice->amplifierEnvelope.getStage();
        const double phase1 = rig.voice->oscillators[0].currentPhase();
        const double phase2 = rig.voice->oscillators[1].currentPhase();
        const double lfoPhase = rig.voice->lfos[0].getPhase();

        rig.start (64, 1.0f, retrigger);
        EXPECT_NEAR (centsBetween (oscillatorHz (*rig.voice, 0), noteFrequency (64.0)), 0.0, 1.0e-3);
        EXPECT_EQ (rig.voice->note, 64);
        if (! retrigger)
        {
            EXPECT_EQ (rig.voice->amplifierEnvelope.getValue(), amplifier);
            EXPECT_EQ (rig.voice->amplifierEnvelope.getStage(), stage);
            EXPECT_EQ (rig.voice->oscillators[0].currentPhase(), phase1);
            EXPECT_EQ (rig.voice->oscillators[1].currentPhase(), phase2);
            EXPECT_EQ (rig.voice->lfos[0].getPhase(), lfoPhase);
        }
        else
        {
            EXPECT_EQ (rig.voice->amplifierEnvelope.getValue(), 0.0f);
            EXPECT_NE (rig.voice->oscillators[0].currentPhase(), phase1);
        }
    }
}

// A voice that starts where nothing sounded spreads its oscillators' start phases by voice, note
// and start stamp; a phase of the sound's own (1..127 of 128) wins.
TEST (VoiceRules, OscillatorStartPhases)
{
    VoiceRig rig (48000.0, 5);
    rig.sound().wave2Phase = 32.0f;
    rig.serial = 0x1233; // the start makes it 0x1234
    rig.start (60);
    const unsigned h = (29u * 5u + 7u * 60u + 31765u * 0x1234u) & 0xFFFFu;
    EXPECT_EQ (rig.voice->oscillators[0].currentPhase(), double (h) / 65536.0);
    EXPECT_EQ (rig.voice->oscillators[1].currentPhase(), 0.25);
}

// The mod switch compares its source with the threshold every sample, and a route from the
// switch's "on" output (source 11) carries the decision into the pitch at the next tick.
TEST (VoiceRules, ModSwitchSelectsARoute)
{
    for (int switchSource : { 38, 37 })
    {
        VoiceRig rig;
        auto& s = rig.sound();
        s.detune = 0.0f;
        s.modSwitchSource = switchSource;
        s.modSwitchThreshold = 0.0f;
        s.route (ModulationRouteIndex::osc1PitchMod1) = { 11, 38, 63.0f };
        rig.start (60);
        rig.step();
        const bool on = switchSource == 38;
        EXPECT_EQ (rig.voice->modSwitch[0], on ? 1.0f : 0.0f);
        EXPECT_EQ (rig.voice->modSwitch[1], on ? 0.0f : 1.0f);
        const double p = 63.0 * 63.0 / 4096.0;
        EXPECT_NEAR (centsBetween (oscillatorHz (*rig.voice, 0), noteFrequency (60.0 + (on ? 16.0 * p * p : 0.0))), 0.0, 0.01);
    }
}

// Routes at amount 0 change nothing, whatever their sources and controls read: the audio is the
// same sample for sample as that of the default routes. So do the LFO level routes below half a
// step of amount.
TEST (VoiceRules, RoutesWithoutAmountChangeNothing)
{
    const auto renderWith = [] (bool scrambled) {
        VoiceRig rig;
        rig.sound().lfo1Rate = 90.0f;
        rig.sound().lfo2Rate = 70.0f;
        if (scrambled)
        {
            for (int r = 0; r < wave::parameters::modulationRouteCount; ++r)
                rig.sound().routes[std::size_t (r)] = { (r * 7) % 40, (r * 5 + 3) % 40, 0.0f };
            rig.sound().route (ModulationRouteIndex::lfo1LevelMod) = { 38, 38, 0.49f };
            rig.sound().route (ModulationRouteIndex::lfo2LevelMod) = { 37, 38, -0.49f };
        }
        rig.start (60);
        return rig.render (6000);
    };
    EXPECT_EQ (renderWith (false), renderWith (true));
}

// Route values are taken at the control tick and held for a millisecond of samples: an LFO route
// to the cutoff moves lowpassHz only on tick samples.
TEST (VoiceRules, RoutesFollowTheOneMillisecondTick)
{
    VoiceRig rig;
    rig.sound().lfo1Rate = 127.0f; // 24 Hz
    rig.sound().route (ModulationRouteIndex::filterMod1) = { 0, 38, 40.0f };
    rig.start (60);
    int changes = 0, ticks = 0;
    float last = rig.voice->lowpassHz;
    for (int i = 0; i < 4800; ++i)
    {
        const bool tick = rig.voice->controlCountdown <= 0.0;
        rig.step();
        ticks += tick ? 1 : 0;
        if (rig.voice->lowpassHz != last)
        {
            ++changes;
            EXPECT_TRUE (tick) << i;
        }
        last = rig.voice->lowpassHz;
    }
    EXPECT_EQ (ticks, 100);
    EXPECT_GT (changes, 90);
}

// prepare installs the voice's calibration code from the table, and resets to idle.
TEST (VoiceRules, PrepareInstallsCalibrationCodeAndIdles)
{
    for (int index : { 0, 12, 18, 19, 47 })
    {
        VoiceRig rig (44100.0, index);
        EXPECT_EQ (rig.voice->filter.getCalibrationCode(), wave::dsp::WaveEngine::installedFilterCalibrationCodes[std::size_t (index)]);
        EXPECT_FALSE (rig.voice->active);
        EXPECT_EQ (rig.voice->note, -1);
        EXPECT_EQ (rig.voice->chipPhase, 1.0);
        EXPECT_EQ (rig.step().left, 0.0f);
    }
}
