// What a musician hears from one voice, measured on its rendered audio: pitch, the wave envelope's
// sweep through the table, the amplifier envelope's attack and release, the end of a note and
// glide.

#include "VoiceRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace wave::test;

namespace
{
struct PitchCase
{
    const char* name;
    int key;
    float pitchBend;
    float oscillator1Detune;
    float detune;
    double expectedNote1; // the pitch of each oscillator, as a fractional note
    double expectedNote2;
};

// Eight seconds of a held note from 0.5 s on: the spectrum separates partials 0.5 Hz apart.
std::vector<float> heldNote (VoiceRig& rig, int key)
{
    rig.start (key);
    const auto audio = rig.render (int (8.5 * rig.sampleRate));
    return slice (audio, std::size_t (0.5 * rig.sampleRate), std::size_t (8.0 * rig.sampleRate));
}
} // namespace

class VoicePitch : public ::testing::TestWithParam<PitchCase>
{
};

// The two oscillators' fundamentals lie where the note, bend and detunes put them, to half a
// cent. The default sound splits its detune of 7 cents as -3.5 and +3.5 around the note, so its
// two partials straddle 440 Hz symmetrically.
TEST_P (VoicePitch, FundamentalsWithinHalfACent)
{
    const auto& c = GetParam();
    VoiceRig rig;
    rig.sound().detune = c.detune;
    rig.sound().oscillator1Detune = c.oscillator1Detune;
    rig.pitchBend = c.pitchBend;
    const auto audio = heldNote (rig, c.key);

    const double f1 = noteFrequency (c.expectedNote1);
    const double f2 = noteFrequency (c.expectedNote2);
    const double measured1 = peakFrequency (audio, rig.sampleRate, f1 - 0.6, f1 + 0.6);
    EXPECT_NEAR (centsBetween (measured1, f1), 0.0, 0.5) << measured1 << " Hz";
    if (c.expectedNote1 != c.expectedNote2)
    {
        const double measured2 = peakFrequency (audio, rig.sampleRate, f2 - 0.6, f2 + 0.6);
        EXPECT_NEAR (centsBetween (measured2, f2), 0.0, 0.5) << measured2 << " Hz";
        EXPECT_NEAR (centsBetween (std::sqrt (measured1 * measured2), std::sqrt (f1 * f2)), 0.0, 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Notes, VoicePitch,
    ::testing::Values (PitchCase { "DefaultSound", 69, 0.0f, 0.0f, 7.0f, 69.0 - 0.035, 69.0 + 0.035 },
                       PitchCase { "A440", 69, 0.0f, 0.0f, 0.0f, 69.0, 69.0 },
                       PitchCase { "OctaveAbove", 81, 0.0f, 0.0f, 0.0f, 81.0, 81.0 },
                       PitchCase { "BendUpTwoSemitones", 69, 2.0f, 0.0f, 0.0f, 71.0, 71.0 },
                       PitchCase { "BendDownOneSemitone", 69, -1.0f, 0.0f, 0.0f, 68.0, 68.0 },
                       // An oscillator detune of its own turns the detune split off.
                       PitchCase { "Oscillator1DetuneFiftyCents", 69, 0.0f, 50.0f, 7.0f, 69.5, 69.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// A wave envelope that scans through the table moves the spectrum: the same note changes its
// timbre over the sweep, while the same sound without scan keeps it.
TEST (VoiceWaveEnvelope, SweepChangesTheSpectrumOverTime)
{
    const auto centroidChange = [] (float scan) {
        VoiceRig rig;
        auto& s = rig.sound();
        s.wavetable = 0;
        s.position = 0.0f;
        s.position2 = 0.0f;
        s.scan = scan;
        s.scan2 = scan;
        s.detune = 0.0f;
        s.cutoff = 20000.0f;
        s.filterEnv = 0.0f;
        s.resonance = 0.0f;
        s.waveEnvTime1 = 32.44f; // 60 s x (32.44 / 127)^3 = 1.0 s
        s.waveEnvLevel1 = 127.0f;
        rig.start (45);
        const auto audio = rig.render (int (1.5 * rig.sampleRate));
        const double f0 = noteFrequency (45.0);
        const auto window = std::size_t (0.2 * rig.sampleRate);
        const double early = harmonicCentroid (slice (audio, std::size_t (0.1 * rig.sampleRate), window), rig.sampleRate, f0, 40);
        const double late = harmonicCentroid (slice (audio, std::size_t (1.2 * rig.sampleRate), window), rig.sampleRate, f0, 40);
        return std::pair { late / early, rig.voice->wavePositions[0] };
    };

    const auto [sweptRatio, sweptPosition] = centroidChange (63.0f);
    const auto [staticRatio, staticPosition] = centroidChange (0.0f);
    EXPECT_NEAR (sweptPosition, 64.0f * 63.0f * 63.0f / 4096.0f, 1.0e-3f); // the envelope's end: S(63) x 64
    EXPECT_EQ (staticPosition, 0.0f);
    EXPECT_GT (std::abs (sweptRatio - 1.0), 0.25) << "centroid ratio " << sweptRatio;
    EXPECT_LT (std::abs (staticRatio - 1.0), 0.02) << "centroid ratio " << staticRatio;
}

namespace
{
// A sound whose level follows the amplifier envelope alone: an open filter without drive or
// resonance, one pitch for both oscillators.
VoiceRig levelRig (float attack, float release)
{
    VoiceRig rig;
    auto& s = rig.sound();
    s.detune = 0.0f;
    s.cutoff = 20000.0f;
    s.filterEnv = 0.0f;
    s.resonance = 0.0f;
    s.drive = 0.0f;
    s.attack = attack;
    s.decay = 1.0f;
    s.sustain = 1.0f;
    s.release = release;
    return rig;
}

// Levels of 10 ms windows (5.23 periods of note 60) relative to the loudest window.
std::vector<double> windowLevels (const std::vector<float>& audio, double rate)
{
    const auto window = std::size_t (0.01 * rate);
    std::vector<double> levels;
    for (std::size_t i = 0; i + window <= audio.size(); i += window)
        levels.push_back (rms (audio, i, window));
    double top = 0.0;
    for (double l : levels)
        top = std::max (top, l);
    for (double& l : levels)
        l /= top;
    return levels;
}

// The time (s, the middle of the first window) at which the level first passes `level`.
double timeOfLevel (const std::vector<double>& levels, double level, bool rising)
{
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (rising ? levels[i] >= level : levels[i] <= level)
            return 0.01 * (double (i) + 0.5);
    return -1.0;
}

// The envelope moves at the voice board's 53 ticks per second by a fixed part of the remaining
// distance, the amplifier's control law is v^2 (3 - 2v): half the level is reached when the
// envelope passes 0.5, that is after ceil(T x 53 x ln 2) ticks, the first at once.
double halfLevelTime (double timeConstant)
{
    return (std::ceil (timeConstant * 53.0 * std::log (2.0)) - 1.0) / 53.0;
}
} // namespace

TEST (VoiceAmplifierEnvelope, AttackTimeSetsTheRise)
{
    for (float attack : { 0.1f, 0.3f })
    {
        auto rig = levelRig (attack, 0.2f);
        rig.start (60);
        const auto levels = windowLevels (rig.render (int (2.5 * rig.sampleRate)), rig.sampleRate);
        EXPECT_NEAR (timeOfLevel (levels, 0.5, true), halfLevelTime (attack), 0.025) << "attack " << attack;
        EXPECT_LT (levels[0], 0.2) << "attack " << attack;
    }
}

// The release lowers the level as its time says, the voice goes idle within 12 ms of the
// envelope's end with note -1, and from then on it is silent.
TEST (VoiceAmplifierEnvelope, ReleaseTimeSetsTheFallAndTheVoiceEndsWithin12ms)
{
    for (float releaseTime : { 0.1f, 0.25f })
    {
        auto rig = levelRig (0.002f, releaseTime);
        rig.start (60);
        rig.render (int (0.5 * rig.sampleRate));
        rig.release();

        std::vector<float> audio;
        int envelopeEnd = -1, voiceEnd = -1;
        for (int i = 0; i < int (3.0 * rig.sampleRate); ++i)
        {
            const auto o = rig.step();
            audio.push_back (o.left + o.right);
            if (envelopeEnd < 0 && rig.voice->amplifierEnvelope.isIdle())
                envelopeEnd = i;
            if (voiceEnd < 0 && ! rig.voice->active)
                voiceEnd = i;
            if (voiceEnd >= 0 && i > voiceEnd) // the sample on which it ends is still its last sound
                ASSERT_EQ (o.left + o.right, 0.0f) << i;
        }
        const auto levels = windowLevels (audio, rig.sampleRate);
        EXPECT_NEAR (timeOfLevel (levels, 0.5, false), halfLevelTime (releaseTime), 0.025) << "release " << releaseTime;

        ASSERT_GE (envelopeEnd, 0);
        ASSERT_GE (voiceEnd, envelopeEnd);
        EXPECT_LE (voiceEnd - envelopeEnd, 576) << "release " << releaseTime;
        EXPECT_EQ (rig.voice->note, -1);
    }
}

namespace
{
// The glide time of the rate r: 60 s x (r / 127)^3.
double glideSeconds (float rate) { return 60.0 * std::pow (rate / 127.0, 3.0); }
} // namespace

// A glide from 60 to 72: half-way through its time it plays 66 (it moves linearly in
// semitones), it arrives at the time the rate gives (to within one control tick), and then it
// plays 72. With the time set by distance, a glide over two octaves takes twice as long.
TEST (VoiceGlide, ReachesTheTargetInTheGlideTime)
{
    struct Case
    {
        float from;
        bool byDistance;
        double timeFactor;
    };
    for (const auto c : { Case { 60.0f, false, 1.0 }, Case { 48.0f, true, 2.0 } })
    {
        // A steady level, so that no part of a measuring window outweighs another.
        auto rig = levelRig (0.002f, 0.2f);
        const float rate = 40.0f;
        const double seconds = glideSeconds (rate) * c.timeFactor;
        rig.startGliding (72, 72.0f, c.from, rate, c.byDistance);

        const double targetIncrement = double (float (noteFrequency (72.0))) / 250000.0; // the oscillator takes Hz as a float
        std::vector<float> audio;
        int arrival = -1;
        for (int i = 0; i < int ((seconds + 2.2) * rig.sampleRate); ++i)
        {
            const auto o = rig.step();
            audio.push_back (o.left + o.right);
            const bool atTarget = std::abs (rig.voice->oscillators[0].phaseIncrement() / targetIncrement - 1.0) < 1.0e-9;
            if (arrival < 0 && atTarget)
                arrival = i;
            if (arrival >= 0)
                ASSERT_TRUE (atTarget) << "left the target at sample " << i;
            // On its way the pitch moves linearly in semitones, without drifting from the line.
            if (arrival < 0 && (i + 1) % 12000 == 0)
            {
                const double expected = c.from + (72.0 - c.from) * (i + 1) / std::round (seconds * rig.sampleRate);
                EXPECT_NEAR (centsBetween (rig.voice->oscillators[0].phaseIncrement() * 250000.0, noteFrequency (expected)), 0.0, 0.05)
                    << "sample " << i;
            }
        }
        EXPECT_NEAR (arrival, seconds * rig.sampleRate, rig.sampleRate / 1000.0);

        const auto middle = std::size_t ((seconds / 2.0 - 0.05) * rig.sampleRate);
        const double midNote = (c.from + 72.0) / 2.0;
        const double f = peakFrequency (slice (audio, middle, std::size_t (0.1 * rig.sampleRate)), rig.sampleRate,
                                        noteFrequency (midNote - 0.5), noteFrequency (midNote + 0.5), 0.5);
        EXPECT_NEAR (centsBetween (f, noteFrequency (midNote)), 0.0, 1.0);

        const auto after = std::size_t ((seconds + 0.1) * rig.sampleRate);
        const double fEnd = peakFrequency (slice (audio, after, std::size_t (2.0 * rig.sampleRate)), rig.sampleRate,
                                           noteFrequency (71.8), noteFrequency (72.2), 0.1);
        EXPECT_NEAR (centsBetween (fEnd, noteFrequency (72.0)), 0.0, 0.5);
    }
}
