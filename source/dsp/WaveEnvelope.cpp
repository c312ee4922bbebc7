/*
 * Computes three envelopes one sample at a time. WdvEnvelope moves by an exponential step toward
 * its target on a fixed control tick and holds the value between ticks, except for short fast
 * attacks, which move per sample. WaveEnvelope and FreeEnvelope run linear ramps through eight and
 * four points, reading each point's level and time from the parameter snapshot as its segment
 * begins. Each envelope needs prepare for the sample rate, then noteOn, before its per-sample call
 * yields anything but a resting value. WaveEnvelope also follows the key, holding or looping at
 * the key-off point, while FreeEnvelope plays through once and has no noteOff.
 */
#include "WaveEnvelope.h"

#include "WaveControlMath.h"

#include "parameters/WaveParameters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace wave::dsp
{

namespace
{

// The voice-board firmware's envelope rate table: entry r is the part (of 32768) of the remaining
// distance that an envelope at rate r covers in one control tick. Non-increasing; rates 0 and 1
// both cover all but 1/32768.
constexpr std::uint16_t wdvEnvelopeRates[128] {
    // Sixteen rates to a row, so rate 64 opens the fifth row with 415: about 1.27% of the
    // remaining distance per tick.
    32767, 32767, 30500, 28500, 26500, 24800, 23100, 21600, 20100, 18800, 17500, 16400, 15300, 14250, 13300, 12400,
    11570, 10800, 10000, 9400,  8800,  8200,  7600,  7100,  6600,  6200,  5800,  5400,  5000,  4700,  4400,  4100,
    3800,  3500,  3300,  3100,  2900,  2700,  2500,  2350,  2200,  2050,  1900,  1780,  1660,  1550,  1450,  1350,
    1260,  1170,  1090,  1020,  950,   890,   830,   775,   720,   670,   630,   590,   550,   510,   480,   445,
    415,   385,   361,   335,   314,   293,   274,   255,   238,   222,   207,   193,   180,   168,   157,   146,
    137,   127,   119,   111,   103,   97,    90,    84,    79,    73,    68,    64,    60,    56,    52,    48,
    45,    42,    39,    37,    34,    32,    30,    28,    26,    24,    23,    21,    20,    18,    17,    16,
    15,    14,    13,    12,    11,    10,    10,    9,     9,     8,     7,     7,     6,     6,     6,     5,
};

// The floor for every time constant; it keeps the divisions by time in the two coefficient
// formulas away from zero.
constexpr float minimumTime = 1.0e-6f;

// Attacks at or below these times bypass the control tick on the amplifier: the first is an
// instant jump, the second rises per sample.
constexpr float instantAttackTime = 0.001f;
constexpr float perSampleAttackTime = 0.004f;

// The part of the remaining distance that one control tick covers for a time constant T.
float tickFraction (float timeConstant) noexcept
{
    // The inverse of timeConstantForRate: a constant derived from a table entry gives back that
    // entry's fraction here.
    return 1.0f - std::exp (-1.0f / (std::max (timeConstant, minimumTime) * (float) WdvEnvelope::controlTicksPerSecond));
}

float atLeast (float v, float lowest) noexcept
{
    return v >= lowest ? v : lowest;   // NaN gives the lowest value
}

// Envelope point levels 0..127 as 0..1.
float waveEnvelopeLevel (const wave::parameters::Snapshot& sound, int point) noexcept
{
    return clampFinite (sound.*wave::parameters::waveEnvLevelFields[point] / 127.0f, 0.0f, 1.0f, 0.0f);
}

// Indexed by the point number 0..3, so the order of the fields here is the order in which the
// envelope plays them.
constexpr float wave::parameters::Snapshot::* freeEnvTimeFields[4] {
    &wave::parameters::Snapshot::freeEnvTime1, &wave::parameters::Snapshot::freeEnvTime2,
    &wave::parameters::Snapshot::freeEnvTime3, &wave::parameters::Snapshot::freeEnvTime4,
};
constexpr float wave::parameters::Snapshot::* freeEnvLevelFields[4] {
    &wave::parameters::Snapshot::freeEnvLevel1, &wave::parameters::Snapshot::freeEnvLevel2,
    &wave::parameters::Snapshot::freeEnvLevel3, &wave::parameters::Snapshot::freeEnvLevel4,
};

// Free-envelope levels -64..63 measured from the zero axis, as -1..1. A level or axis that makes
// the distance NaN (NaN, or infinity minus infinity) sits on the axis.
float freeEnvelopeLevel (const wave::parameters::Snapshot& sound, int point) noexcept
{
    // With the axis at 0, level 32 gives 0.5. With the axis at -64, level 63 would give 127/64,
    // about 1.98, and is clamped to 1.
    return clampFinite ((sound.*freeEnvLevelFields[point] - sound.freeEnvZeroAxis) / 64.0f, -1.0f, 1.0f, 0.0f);
}

int segmentSamples (double sampleRate, float time) noexcept
{
    // A count of zero or less means no ramp at all: both process methods then take the point's
    // level at once.
    return roundedSampleCount (sampleRate * WaveEnvelope::segmentTimeSeconds (time));
}

} // namespace

//==============================================================================================
// WdvEnvelope

float WdvEnvelope::timeConstantForRate (std::uint8_t rate) noexcept
{
    // The mask keeps the index inside the table, so rate 128 reads entry 0. Rate 64 leaves 1 -
    // 415/32768 = 0.9873 of the distance, which makes a time constant of about 78.5 ticks.
    const float remaining = 1.0f - (float) wdvEnvelopeRates[rate & 127] / 32768.0f;
    return -1.0f / (std::log (std::max (remaining, 1.0e-9f)) * (float) controlTicksPerSecond);
}

float WdvEnvelope::amplifierAttackTimeConstantForRate (std::uint8_t rate) noexcept
{
    // With fastAttack set, rate 0 lands on the instant jump and rate 1, between the two thresholds
    // above, on the per-sample rise.
    switch (rate & 127)
    {
        case 0: return instantAttackTime;
        case 1: return 0.0035391876f;
        default: return timeConstantForRate (rate);
    }
}

void WdvEnvelope::prepare (double rate) noexcept
{
    sampleRate = validSampleRate (rate);
    reset();
}

void WdvEnvelope::reset() noexcept
{
    tickCountdown = 0.0;
    value = 0.0f;
    stage = Stage::idle;
    // No attack time that setParameters stores can equal -1, so the coefficient is worked out
    // again after a sample rate change.
    cachedFastAttackTime = -1.0f;
}

// Stage and value are left alone, so this may be called while a note sounds; tick-driven stages
// take up the new times at their next tick.
void WdvEnvelope::setParameters (const Parameters& newParameters) noexcept
{
    parameters.attack = atLeast (newParameters.attack, minimumTime);
    parameters.decay = atLeast (newParameters.decay, minimumTime);
    parameters.sustain = clampFinite (newParameters.sustain, 0.0f, 1.0f, 0.0f);
    parameters.release = atLeast (newParameters.release, minimumTime);
    parameters.fastAttack = newParameters.fastAttack;
}

void WdvEnvelope::noteOn() noexcept
{
    // The value is not cleared: a retriggered note rises from wherever the envelope stands.
    stage = Stage::attack;
    // A zero countdown makes the next getNextSample tick at once instead of waiting out the old
    // period.
    tickCountdown = 0.0;
}

void WdvEnvelope::noteOff() noexcept
{
    // An idle envelope stays idle; entering release here would set it running again with nothing
    // to release.
    if (stage == Stage::idle)
        return;
    stage = Stage::release;
    tickCountdown = 0.0;
}

bool WdvEnvelope::countsToTick() const noexcept
{
    // Repeats the conditions by which getNextSample chooses its path, so the two must be changed
    // together.
    return stage != Stage::idle && ! (stage == Stage::attack && parameters.fastAttack && parameters.attack <= perSampleAttackTime);
}

float WdvEnvelope::fastAttackCoefficient() noexcept
{
    if (parameters.attack != cachedFastAttackTime)
    {
        cachedFastAttackTime = parameters.attack;
        // The part of the remaining distance covered per sample: 0.002 s at 48000 Hz is 96
        // samples, giving 1 - exp(-1/96), about 0.0104.
        cachedFastAttackCoefficient = (float) (1.0 - std::exp (-1.0 / ((double) parameters.attack * sampleRate)));
    }
    return cachedFastAttackCoefficient;
}

float WdvEnvelope::getNextSample() noexcept
{
    if (stage == Stage::idle)
        return 0.0f;

    if (stage == Stage::attack && parameters.fastAttack && parameters.attack <= perSampleAttackTime)
    {
        if (parameters.attack <= instantAttackTime)
            value = 1.0f;
        else
            value += fastAttackCoefficient() * (1.0f - value);

        if (1.0f - value > completionThreshold)
            return value;

        // The attack is complete; the decay continues on the firmware's tick grid, one tick from now.
        value = 1.0f;
        stage = Stage::decay;
        // A full period, not zero, so the peak is held for one tick before the decay first moves.
        tickCountdown = sampleRate / controlTicksPerSecond;
        return value;
    }

    if (tickCountdown <= 0.0)
    {
        advanceControlTick();
        // The period is added, not assigned, so its fraction carries over. With a period of 100.5
        // samples, ticks fall on calls 1, 102 and 202: gaps of 101 and 100 that average out right.
        tickCountdown += sampleRate / controlTicksPerSecond;
    }
    tickCountdown -= 1.0;
    return value;
}

void WdvEnvelope::advanceControlTick() noexcept
{
    switch (stage)
    {
        case Stage::attack:
            value += tickFraction (parameters.attack) * (1.0f - value);
            if (1.0f - value <= completionThreshold)
                stage = Stage::decay;   // the value is not snapped: the decay starts from where the tick left it
            break;

        case Stage::decay:
            // The step works in both directions, so a sustain raised above the current value is
            // approached from below.
            value += tickFraction (parameters.decay) * (parameters.sustain - value);
            if (std::abs (parameters.sustain - value) <= completionThreshold)
            {
                value = parameters.sustain;
                stage = Stage::sustain;
            }
            break;

        case Stage::sustain:
            value = parameters.sustain;   // a sustain change shows at the next tick
            break;

        case Stage::release:
            value += tickFraction (parameters.release) * (0.0f - value);
            // An exponential fall never quite arrives at zero; the threshold is what ends the
            // release and lets the envelope go idle.
            if (value <= completionThreshold)
            {
                value = 0.0f;
                stage = Stage::idle;
                tickCountdown = 0.0;
            }
            break;

        case Stage::idle:
            break;
    }
}

//==============================================================================================
// WaveEnvelope

double WaveEnvelope::segmentTimeSeconds (float time) noexcept
{
    // Written as a negated comparison so that NaN, like zero and negative times, gives a
    // zero-length segment.
    if (! (time > 0.0f))
        return 0.0;
    const double x = (double) std::min (time, 127.0f) / 127.0;
    // The cube gives fine control of short times: 127 is 60 s, while 64 is only about 7.7 s.
    return 60.0 * x * x * x;
}

void WaveEnvelope::prepare (double rate) noexcept
{
    sampleRate = validSampleRate (rate);
    reset();
}

void WaveEnvelope::reset() noexcept
{
    value = segmentTarget = stepPerSample = 0.0f;
    pointIndex = samplesLeft = 0;
    gate = holding = false;
    segmentPending = true;
    running = false;
}

void WaveEnvelope::noteOn() noexcept
{
    // Unlike WdvEnvelope, a new note starts from zero, even when the last one is still sounding.
    value = segmentTarget = stepPerSample = 0.0f;
    pointIndex = samplesLeft = 0;
    gate = segmentPending = running = true;
    holding = false;
}

void WaveEnvelope::noteOff() noexcept
{
    // Only the gate drops; process and endPoint act on it. A held envelope moves on at the next
    // sample, and one still short of the key-off point runs past it without stopping.
    gate = false;
}

// Chooses what follows a finished point. The caller must have set value to that point's level
// already, since a loop replaces it with the level it jumps back to.
void WaveEnvelope::endPoint (int point, int keyOffPoint, int loopStart, bool loopEnabled, const wave::parameters::Snapshot& sound) noexcept
{
    if (gate && point == keyOffPoint)
    {
        if (loopEnabled && loopStart < keyOffPoint)
        {
            // Sustain loop: jump back to the loop start's level and run loopStart+1..keyOff again.
            value = waveEnvelopeLevel (sound, loopStart);
            // With key-off 5 and loop start 2, points 3, 4 and 5 repeat while the key is down.
            pointIndex = loopStart + 1;
        }
        else
        {
            holding = true;
            pointIndex = keyOffPoint + 1;
        }
    }
    else if (! gate && point == loopStart && keyOffPoint < loopStart && loopEnabled)
    {
        // Release loop: after the key is up, keyOff+1..loopStart repeats.
        value = waveEnvelopeLevel (sound, keyOffPoint);
        // With key-off 3 and loop start 6, points 4, 5 and 6 repeat, each round starting from the
        // level of point 3.
        pointIndex = keyOffPoint + 1;
    }
    else
    {
        pointIndex = point + 1;
    }
}

float WaveEnvelope::process (const wave::parameters::Snapshot& sound) noexcept
{
    if (! running)
        return value;

    const int keyOffPoint = std::clamp (sound.waveEnvKeyOff, 0, 7);
    const int loopStart = std::clamp (sound.waveEnvLoopStart, 0, 7);
    const bool loopEnabled = sound.waveEnvLoopEnabled;

    // Points of zero length end within the same sample; the pass limit keeps a loop of such points
    // from spinning.
    for (int pass = 0; pass < 16; ++pass)
    {
        if (holding)
        {
            if (gate)
                return value;
            holding = false;
            // Taken from the current key-off setting, which may have changed during the hold.
            pointIndex = keyOffPoint + 1;
            segmentPending = true;
        }

        if (pointIndex > 7)
        {
            // The last level stays in value, and later calls return it until noteOn or reset.
            running = false;
            return value;
        }

        if (segmentPending)
        {
            // Level and time are read once per segment, so a change to either during the ramp
            // shows only when the point is next played.
            segmentTarget = waveEnvelopeLevel (sound, pointIndex);
            const int n = segmentSamples (sampleRate, sound.*wave::parameters::waveEnvTimeFields[pointIndex]);
            if (n <= 0)
            {
                value = segmentTarget;
                endPoint (pointIndex, keyOffPoint, loopStart, loopEnabled, sound);
                continue;
            }
            stepPerSample = (segmentTarget - value) / (float) n;
            samplesLeft = n;
            segmentPending = false;
        }

        value += stepPerSample;
        if (--samplesLeft > 0)
            return value;

        // Landing on the exact target removes the rounding error summed over the ramp, before
        // endPoint may replace the value.
        value = segmentTarget;
        segmentPending = true;
        endPoint (pointIndex, keyOffPoint, loopStart, loopEnabled, sound);
        return value;
    }
    // Reached only when the passes run out; the state is kept and the next sample carries on.
    // Eight zero-length points without a loop need just nine passes, counting the end check.
    return value;
}

//==============================================================================================
// FreeEnvelope

void FreeEnvelope::prepare (double rate) noexcept
{
    sampleRate = validSampleRate (rate);
    reset();
}

void FreeEnvelope::reset() noexcept
{
    value = segmentTarget = step = 0.0f;
    pointIndex = samplesLeft = 0;
    segmentPending = true;
    running = false;
}

void FreeEnvelope::noteOn() noexcept
{
    // The reset also puts the value back to zero, so the first segment always ramps from there.
    reset();
    running = true;
}

float FreeEnvelope::process (const wave::parameters::Snapshot& sound) noexcept
{
    if (! running)
        return value;

    if (pointIndex > 3)
    {
        running = false;
        return value;
    }

    // Runs through zero-length points within one sample. It ends after four at most, as each pass
    // either starts a ramp or advances the point.
    while (segmentPending)
    {
        segmentTarget = freeEnvelopeLevel (sound, pointIndex);
        const int n = segmentSamples (sampleRate, sound.*freeEnvTimeFields[pointIndex]);
        if (n >= 1)
        {
            step = (segmentTarget - value) / (float) n;
            samplesLeft = n;
            segmentPending = false;
            break;
        }

        value = segmentTarget;
        // Checked before the loop goes round again, because the field tables have no entry past 3.
        if (++pointIndex > 3)
        {
            running = false;
            return value;
        }
    }

    value += step;
    if (--samplesLeft == 0)
    {
        value = segmentTarget;
        // After the last point this becomes 4, and the next call stops the envelope at that
        // point's level.
        ++pointIndex;
        segmentPending = true;
    }
    return value;
}

} // namespace wave::dsp
