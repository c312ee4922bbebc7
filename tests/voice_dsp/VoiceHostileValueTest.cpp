// Sound records, layer settings and call arguments from a corrupt or hostile source: NaN,
// infinities and huge values in every float field, extreme values in every integer field. The
// voice renders finite samples and reaches no undefined behaviour (the sanitizer build checks the
// latter, including float-to-int overflow).

#include "VoiceRig.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <vector>

using namespace wave::test;

namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

const std::vector<float> hostileFloats { nan, inf, -inf, 1.0e30f, -1.0e30f, FLT_MAX, -FLT_MAX, std::numeric_limits<float>::denorm_min() };
const std::vector<std::int32_t> hostileInts { INT_MIN, INT_MAX, -1, -1000, 1000, 128 };

// The byte offsets of the record's 32-bit integer fields; the one-byte flags sit at 4, 160 and
// 212 and share their 4-byte slot with padding. Every other 4-byte slot is a float.
std::vector<std::size_t> integerOffsets()
{
    std::vector<std::size_t> o {
        offsetof (Snapshot, wavetable),         offsetof (Snapshot, oscillator1Octave),         offsetof (Snapshot, oscillator2Octave),
        offsetof (Snapshot, waveEnvKeyOff),     offsetof (Snapshot, waveEnvLoopStart),          offsetof (Snapshot, lfo1Shape),
        offsetof (Snapshot, lfo1Humanize),      offsetof (Snapshot, lfo1Sync),                  offsetof (Snapshot, lfo2Shape),
        offsetof (Snapshot, lfo2Humanize),      offsetof (Snapshot, lfo2Sync),                  offsetof (Snapshot, glideType),
        offsetof (Snapshot, glideTimeMode),     offsetof (Snapshot, glideRateModSource),        offsetof (Snapshot, sampleAndHoldSource),
        offsetof (Snapshot, sampleAndHoldRateModSource), offsetof (Snapshot, modSwitchSource), offsetof (Snapshot, filterMode),
        offsetof (Snapshot, filterKeyCenter),   offsetof (Snapshot, filterEnvAttackModSource),  offsetof (Snapshot, filterEnvDecayModSource),
        offsetof (Snapshot, filterEnvSustainModSource), offsetof (Snapshot, filterEnvReleaseModSource),
        offsetof (Snapshot, highpassEnvelopeSelect), offsetof (Snapshot, highpassKeyCenter),   offsetof (Snapshot, panMode),
    };
    for (std::size_t r = 0; r < std::size_t (wave::parameters::modulationRouteCount); ++r)
    {
        o.push_back (offsetof (Snapshot, routes) + 12 * r);
        o.push_back (offsetof (Snapshot, routes) + 12 * r + 4);
    }
    return o;
}

std::vector<std::size_t> floatOffsets()
{
    const auto ints = integerOffsets();
    const std::set<std::size_t> skip (ints.begin(), ints.end());
    std::vector<std::size_t> o;
    for (std::size_t offset = 0; offset < sizeof (Snapshot); offset += 4)
        if (! skip.count (offset) && offset != 4 && offset != 160 && offset != 212)
            o.push_back (offset);
    return o;
}

template <typename T>
void poke (Snapshot& s, std::size_t offset, T value)
{
    std::memcpy (reinterpret_cast<unsigned char*> (&s) + offset, &value, sizeof (T));
}

// A note with the sound, 25 ms held and 25 ms released: every sample must be finite. A busy base
// sound (busySound) makes every field matter.
void expectFiniteNote (VoiceRig& rig, const std::string& what)
{
    rig.start (60);
    for (int i = 0; i < 2400; ++i)
    {
        if (i == 1200)
            rig.release();
        const auto o = rig.step();
        ASSERT_TRUE (std::isfinite (o.left) && std::isfinite (o.right)) << what << " at sample " << i;
        ASSERT_LT (std::abs (o.left) + std::abs (o.right), 100.0f) << what << " at sample " << i;
    }
}

} // namespace

TEST (VoiceHostileValues, EveryFloatFieldOfTheSound)
{
    for (const auto offset : floatOffsets())
        for (const float value : hostileFloats)
        {
            VoiceRig rig;
            rig.sound() = busySound();
            poke (rig.sound(), offset, value);
            expectFiniteNote (rig, "float at offset " + std::to_string (offset) + " = " + std::to_string (value));
            if (HasFatalFailure())
                return;
        }
}

TEST (VoiceHostileValues, EveryIntegerFieldOfTheSound)
{
    for (const auto offset : integerOffsets())
        for (const std::int32_t value : hostileInts)
        {
            VoiceRig rig;
            rig.sound() = busySound();
            poke (rig.sound(), offset, value);
            expectFiniteNote (rig, "int at offset " + std::to_string (offset) + " = " + std::to_string (value));
            if (HasFatalFailure())
                return;
        }
}

// Many fields hostile at once, drawn at random (reproducibly).
TEST (VoiceHostileValues, RandomHostileRecords)
{
    std::mt19937 random (12345u);
    const auto floats = floatOffsets();
    const auto ints = integerOffsets();
    for (int n = 0; n < 200; ++n)
    {
        VoiceRig rig;
        rig.sound() = busySound();
        for (const auto offset : floats)
            if (random() % 3 == 0)
                poke (rig.sound(), offset, hostileFloats[random() % hostileFloats.size()]);
        for (const auto offset : ints)
            if (random() % 3 == 0)
                poke (rig.sound(), offset, hostileInts[random() % hostileInts.size()]);
        expectFiniteNote (rig, "random record " + std::to_string (n));
        if (HasFatalFailure())
            return;
    }
}

// The layer's settings that the voice reads, and the arguments of start and process.
TEST (VoiceHostileValues, LayerSettingsAndArguments)
{
    for (const std::int32_t value : hostileInts)
    {
        VoiceRig rig;
        rig.layer.transpose = value;
        rig.layer.tuning = value;
        expectFiniteNote (rig, "transpose and tuning " + std::to_string (value));
        EXPECT_GE (rig.voice->tuning, 0);
        EXPECT_LE (rig.voice->tuning, 12);
    }
    for (const float value : hostileFloats)
    {
        const std::string v = std::to_string (value);
        {
            VoiceRig rig;
            rig.layer.detuneCents = value;
            expectFiniteNote (rig, "detuneCents " + v);
        }
        {
            VoiceRig rig;
            rig.sound() = busySound();
            rig.modWheel = rig.pressure = rig.pitchBend = value;
            expectFiniteNote (rig, "process arguments " + v);
        }
        {
            VoiceRig rig;
            rig.voice->start (60, 1, value, 1, 1, 0, rig.layer, value, value, value, true, true, value, 1000, value, value, value, true);
            for (int i = 0; i < 1200; ++i)
            {
                const auto o = rig.step();
                ASSERT_TRUE (std::isfinite (o.left) && std::isfinite (o.right)) << "start arguments " << v << " at " << i;
            }
            EXPECT_GE (rig.voice->velocity, 0.0f);
            EXPECT_LE (rig.voice->velocity, 1.0f);
        }
        {
            // A glide whose time comes from a hostile rate and distance.
            VoiceRig rig;
            rig.voice->start (60, 1, 1.0f, 1, 1, 0, rig.layer, 60.0f, value, 127.0f, true, false, 0.0f, 0, 0.0f, 0.0f, 0.0f, true);
            for (int i = 0; i < 1200; ++i)
                ASSERT_TRUE (std::isfinite (rig.step().left)) << "glide start " << v << " at " << i;
            EXPECT_GE (rig.voice->glideStepsLeft, 0);
        }
    }
    for (const int key : { INT_MIN, INT_MAX, -1, 128 })
    {
        VoiceRig rig;
        rig.layer.transpose = key < 0 ? INT_MIN : INT_MAX;
        rig.voice->start (key, 1, 1.0f, 1, 1, 0, rig.layer, 60.0f, 60.0f, 0.0f, false, false, 0.0f, INT_MAX, 0.0f, 0.0f, 0.0f, true);
        EXPECT_EQ (rig.voice->note, key < 0 ? 0 : 127);
        for (int i = 0; i < 1200; ++i)
            ASSERT_TRUE (std::isfinite (rig.step().left)) << "key " << key << " at " << i;
    }
}

// Host rates that are not numbers, not positive or absurd: the voice counts them as at least
// 1 Hz and still renders finite samples.
TEST (VoiceHostileValues, SampleRates)
{
    for (const double rate : { std::numeric_limits<double>::quiet_NaN(), 0.0, -1.0, std::numeric_limits<double>::infinity(), 0.5, 1.0e12 })
    {
        VoiceRig rig (rate);
        EXPECT_GE (rig.voice->sampleRate, 1.0) << rate;
        EXPECT_TRUE (std::isfinite (rig.voice->sampleRate)) << rate;
        rig.start (60);
        for (int i = 0; i < 8; ++i)
        {
            const auto o = rig.step();
            ASSERT_TRUE (std::isfinite (o.left) && std::isfinite (o.right)) << rate << " at " << i;
        }
    }
}
