#pragma once

#include <cstdint>

namespace wave::parameters
{
struct Snapshot;
}

// The three envelope generators of a voice.
//
// WdvEnvelope is the ADSR that the voice boards compute: the firmware moves each envelope once per
// control tick (53 per second) by a fixed fraction of the remaining distance and holds the value in
// between. The amplifier envelope may run its attack per sample when the attack is so short that
// the tick steps would be audible as a staircase.
//
// WaveEnvelope (8 points with key-off hold and loop, output 0..1) sweeps the wave positions;
// FreeEnvelope (4 points around a zero axis, output -1..1) is a one-shot modulation source. Both
// move linearly in host samples between their points.
namespace wave::dsp
{

class WdvEnvelope
{
public:
    // Times are time constants in seconds, sustain 0..1.
    struct Parameters
    {
        float attack = 0.0f;
        float decay = 0.0f;
        float sustain = 0.0f;
        float release = 0.0f;
        bool fastAttack = false;
    };

    enum class Stage : std::uint8_t
    {
        idle,
        attack,
        decay,
        sustain,
        release,
    };

    static constexpr double controlTicksPerSecond = 53.0;

    // A stage counts as reached when the value is within one step of the firmware's 7-bit
    // envelope output.
    static constexpr float completionThreshold = 1.0f / 127.0f;

    void prepare (double rate) noexcept;
    void reset() noexcept;

    // Limits the times to at least 1 microsecond and the sustain to 0..1 (NaN: those limits and
    // sustain 0). Cheap enough to call every sample.
    void setParameters (const Parameters& newParameters) noexcept;

    void noteOn() noexcept;
    void noteOff() noexcept;

    // One host sample.
    float getNextSample() noexcept;

    // True when the next sample only counts towards the next tick (or reaches it): the envelope
    // is neither idle nor in the amplifier's per-sample attack.
    bool countsToTick() const noexcept;

    Stage getStage() const noexcept { return stage; }
    bool isIdle() const noexcept { return stage == Stage::idle; }
    float getValue() const noexcept { return value; }
    double getTickCountdown() const noexcept { return tickCountdown; }
    const Parameters& getParameters() const noexcept { return parameters; }

    // The firmware's 7-bit envelope rates as time constants in seconds. Only the low seven bits of
    // the rate count (128 reads as 0). The amplifier's attack has two extra short settings at the
    // bottom of its scale: rate 0 is instant and rate 1 rises per sample.
    static float timeConstantForRate (std::uint8_t rate) noexcept;
    static float amplifierAttackTimeConstantForRate (std::uint8_t rate) noexcept;

private:
    friend class VoiceControlLanes; // counts a card's envelopes down side by side between their ticks

    void advanceControlTick() noexcept;
    float fastAttackCoefficient() noexcept;

    Parameters parameters { 1.0e-6f, 1.0e-6f, 0.0f, 1.0e-6f, false };
    double sampleRate = 44100.0;
    double tickCountdown = 0.0;
    float value = 0.0f;
    Stage stage = Stage::idle;

    // The per-sample attack step depends only on the attack time and the rate; it is worked out
    // again only when one of them changes (a negative time marks it stale).
    float cachedFastAttackTime = -1.0f;
    float cachedFastAttackCoefficient = 0.0f;
};

class WaveEnvelope
{
public:
    void prepare (double rate) noexcept;
    void reset() noexcept;
    void noteOn() noexcept;
    void noteOff() noexcept;

    // The firmware's 0..127 segment times: 60 s x (t / 127)^3, 0 for t <= 0 (and NaN), 60 s for
    // t >= 127.
    static double segmentTimeSeconds (float time) noexcept;

    // One host sample with the points, key-off point and loop of the sound.
    float process (const wave::parameters::Snapshot& sound) noexcept;

    float getValue() const noexcept { return value; }
    bool isRunning() const noexcept { return running; }

private:
    friend class VoiceControlLanes; // runs a card's envelope segments side by side

    void endPoint (int point, int keyOffPoint, int loopStart, bool loopEnabled, const wave::parameters::Snapshot& sound) noexcept;

    double sampleRate = 44100.0;
    float value = 0.0f;
    float segmentTarget = 0.0f;
    float stepPerSample = 0.0f;
    int pointIndex = 0;
    int samplesLeft = 0;
    bool gate = false;
    bool holding = false;
    bool segmentPending = true;
    bool running = false;
};

class FreeEnvelope
{
public:
    void prepare (double rate) noexcept;
    void reset() noexcept;
    void noteOn() noexcept;

    // One host sample; the envelope runs its four points once per note and then holds.
    float process (const wave::parameters::Snapshot& sound) noexcept;

    float getValue() const noexcept { return value; }
    bool isRunning() const noexcept { return running; }

private:
    friend class VoiceControlLanes; // runs a card's envelope segments side by side

    double sampleRate = 44100.0;
    float value = 0.0f;
    float segmentTarget = 0.0f;
    float step = 0.0f;
    int pointIndex = 0;
    int samplesLeft = 0;
    bool segmentPending = true;
    bool running = false;
};

} // namespace wave::dsp
