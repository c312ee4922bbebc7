#include "dsp/Cem3387.h"

#include "dsp/FastTanh.h"
#include "dsp/WaveControlMath.h"
#include "dsp/XorshiftNoise.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace wave::dsp
{
namespace
{
constexpr float none = std::numeric_limits<float>::quiet_NaN();
constexpr double pi = 3.14159265358979323846;

// The cutoff control axis spans 127 semitones above 20 Hz.
constexpr float octavesOnAxis = 10.583333f;

// Rates are kept within 1 Hz .. 100 MHz (oversampled), so that every derived value is finite and
// the cache key fits an int. NaN and anything at or below 0 give the lowest rate.
double guardedOversampledRate (double rate) noexcept
{
    constexpr double highest = 1.0e8;
    if (! (rate > 1.0))
        return 1.0;
    return std::min (rate, highest);
}

float quantiseToCode (float unit) noexcept
{
    return std::round (unit * 4095.0f) / 4095.0f; // std::round takes halves away from zero
}

void fillCoefficientTable (Cem3387::CoefficientTable& table, double rate)
{
    for (int i = 0; i < Cem3387::coefficientTableSize; ++i)
    {
        // The control axis runs from -0.125 to 1.125; h is the position in semitone steps.
        const double g = static_cast<double> (i) / 4096.0 * 1.25 - 0.125;
        const double h = 127.0 * g;

        // The chip's exponential converter is not quite exponential: it runs a little sharp at
        // the bottom and flattens towards the top.
        const double correction = h <= 62.0
            ? 0.4854268 - 0.07164627 * std::clamp (h / 62.0, 0.0, 1.0)
            : 0.41378054 - 0.14367262 * std::clamp ((h - 62.0) / 38.0, 0.0, 1.0);

        // The converter's range is held between 12 Hz and 0.225 of the rate, below the point where
        // the warped integrator would run away. The upper limit wins over the lower one, which
        // only matters at rates below 54 Hz that no host uses.
        const double hz = 20.0 * std::exp2 (10.583333 * g + correction);
        const double limited = std::min (std::max (hz, 12.0), 0.225 * rate);
        const double t = std::tan (pi * limited / rate);
        table[static_cast<std::size_t> (i)] = static_cast<float> (t / (1.0 + t));
    }
}
} // namespace

Cem3387::Cem3387()
{
    fused = cpuHasFusedMultiplyAdd();
    prepare (44100.0);
}

std::shared_ptr<const Cem3387::CoefficientTable> Cem3387::coefficientTableForSampleRate (double rateIn)
{
    static std::mutex cacheMutex;
    static std::unordered_map<int, std::weak_ptr<const CoefficientTable>> cache;

    const double rate = guardedOversampledRate (rateIn);
    const int key = static_cast<int> (std::lround (rate));

    const std::lock_guard lock (cacheMutex);
    auto& entry = cache[key];
    if (auto existing = entry.lock())
        return existing;

    auto table = std::make_shared<CoefficientTable>();
    fillCoefficientTable (*table, rate);
    entry = table;
    return table;
}

void Cem3387::prepare (double hostRate)
{
    oversampledRate = guardedOversampledRate (2.0 * hostRate);
    coefficientTable = coefficientTableForSampleRate (oversampledRate);
    calibrationCode = 2048;
    cutoffOffset = 0.0f;
    dcCoefficient = static_cast<float> (std::exp (-31.415928 / (oversampledRate * 0.5))); // 2 pi x 5 Hz
    reset();
}

void Cem3387::reset() noexcept
{
    previousInput = 0.0f;
    audio = {};
    controlCodes = { 0.0f, 0.0f, 0.5f, 0.0f };
    smoothedControls = { 0.0f, 0.0f, 0.5f, 0.0f };
    resonanceGain = 1.0f;
    driveGain = 0.0f;
    leftGain = rightGain = 0.70710677f;

    rememberedCutoffHz = rememberedResonance = rememberedDriveDb = none;
    rememberedPan = rememberedAge = rememberedVca = none;
    rememberedSmoothedCutoff = rememberedSmoothedResonance = rememberedSmoothedPan = none;
    controlsInitialised = false;
}

void Cem3387::updateAgeTerms() noexcept
{
    inputNoiseScale = age * 3.0e-7f + 1.2e-7f;
    amplifierLeak = 1.8e-5f * (1.0f + 2.0f * age);
    saturationScale = 1.0f + 0.08f * age;
    outputNoiseScale = 8.0e-6f * age + 2.5e-6f;
}

void Cem3387::applyControls (float cutoffHz, float resonanceIn, float driveDb, float pan, float ageIn) noexcept
{
    const float a = clampFinite (ageIn, 0.0f, 1.0f, 0.0f);
    if (a != rememberedAge)
    {
        rememberedAge = a;
        age = a;
        updateAgeTerms();

        // The DAC hold capacitors slew with a 0.28 ms time constant, 15 % slower on an aged board.
        const double hostRate = oversampledRate * 0.5;
        controlSlewCoefficient = static_cast<float> (1.0 - std::exp (-1.0 / ((0.15 * a + 1.0) * 0.00028 * hostRate)));
        cutoffOffset = static_cast<float> (calibrationCode - 2048) / 4095.0f;
        rememberedSmoothedCutoff = rememberedSmoothedResonance = none;
    }

    const float hz = cutoffHz != cutoffHz ? 0.0f : cutoffHz;
    if (hz != rememberedCutoffHz)
    {
        rememberedCutoffHz = hz;
        const float l = hz < 20.0f ? 0.0f : std::log2 (std::min (hz, 32000.0f) / 20.0f) / octavesOnAxis;
        controlCodes[cutoffControl] = l < 0.0f ? 0.0f : quantiseToCode (std::min (l, 1.0f));
    }

    const float r = clampFinite (resonanceIn, 0.0f, 1.0f, 0.0f);
    if (r != rememberedResonance)
    {
        rememberedResonance = r;
        controlCodes[resonanceControl] = quantiseToCode (r);
    }

    const float db = driveDb != driveDb ? 0.0f : driveDb;
    if (db != rememberedDriveDb)
    {
        rememberedDriveDb = db;
        driveGain = db < 0.0f ? 1.0f : std::pow (10.0f, std::min (db, 18.0f) / 20.0f);
    }

    const float p = clampFinite (pan, -1.0f, 1.0f, 0.0f);
    if (p != rememberedPan)
    {
        rememberedPan = p;
        controlCodes[panControl] = quantiseToCode (std::clamp ((p + 1.0f) / 2.0f, 0.0f, 1.0f));
    }

    if (! controlsInitialised)
    {
        smoothedControls = controlCodes;
        controlsInitialised = true;
    }
}

void Cem3387::setCutoffCalibrationCode (std::uint16_t code) noexcept
{
    const auto c = static_cast<std::uint16_t> (code & 4095);
    if (c != calibrationCode)
    {
        calibrationCode = c;
        cutoffOffset = static_cast<float> (c - 2048) / 4095.0f;
        rememberedSmoothedCutoff = none;
    }
}

void Cem3387::setVcaLevel (float vca) noexcept
{
    const float v = clampFinite (vca, 0.0f, 1.0f, 0.0f);
    if (v != rememberedVca)
    {
        rememberedVca = v;
        controlCodes[vcaControl] = quantiseToCode (v);
    }
}

float Cem3387::stageCoefficientFor (const CoefficientTable& table, float offset, float smoothedCutoff) noexcept
{
    const float c = (offset + smoothedCutoff + 0.125f) / 1.25f;
    const float position = std::clamp (c, 0.0f, 1.0f) * 4096.0f;
    const int i = static_cast<int> (position);
    const int j = std::min (i + 1, 4096);
    const float below = table[static_cast<std::size_t> (i)];
    return below + (table[static_cast<std::size_t> (j)] - below) * (position - static_cast<float> (i));
}

Cem3387::ResonanceTerms Cem3387::resonanceTermsFor (float smoothedResonance) noexcept
{
    const float r = smoothedResonance;
    ResonanceTerms terms;
    terms.resonance = std::clamp (r, 0.0f, 1.04f);
    // The chip's input is boosted against the passband loss that resonance causes, less than
    // fully: full resonance still costs 6.4 dB (0.9698026 = 1 - e^-3.5).
    const float lossDb = -6.4f * (1.0f - std::exp (-3.5f * r)) / 0.9698026f;
    terms.gain = (1.0f + 4.15f * terms.resonance) * std::pow (10.0f, lossDb / 20.0f);
    return terms;
}

Cem3387::PanTerms Cem3387::panTermsFor (float smoothedPan) noexcept
{
    PanTerms terms;
    terms.value = 2.0f * smoothedPan - 1.0f;
    const float angle = (terms.value + 1.0f) * static_cast<float> (pi / 4.0);
    terms.left = std::cos (angle);
    terms.right = std::sin (angle);
    return terms;
}

void Cem3387::updateControlVoltages (float vca) noexcept
{
    setVcaLevel (vca);

    for (std::size_t c = 0; c < smoothedControls.size(); ++c)
        smoothedControls[c] += controlSlewCoefficient * (controlCodes[c] - smoothedControls[c]);

    const float cutoff = smoothedControls[cutoffControl];
    if (cutoff != rememberedSmoothedCutoff)
    {
        rememberedSmoothedCutoff = cutoff;
        stageCoefficient = stageCoefficientFor (*coefficientTable, cutoffOffset, cutoff);
    }

    const float r = smoothedControls[resonanceControl];
    if (r != rememberedSmoothedResonance)
    {
        rememberedSmoothedResonance = r;
        const auto terms = resonanceTermsFor (r);
        resonance = terms.resonance;
        resonanceGain = terms.gain;
    }

    const float q = smoothedControls[panControl];
    if (q != rememberedSmoothedPan)
    {
        rememberedSmoothedPan = q;
        const auto terms = panTermsFor (q);
        panValue = terms.value;
        leftGain = terms.left;
        rightGain = terms.right;
    }
}

// The ladder's drive for one step: the input stage saturates, and the resonance compensation and
// the drive gain scale what comes out of it.
template <bool fusedArithmetic>
VANTREL_ALWAYS_INLINE float Cem3387::ladderDrive (float input, float resonanceGain, float driveGain) noexcept
{
    return fastTanh<fusedArithmetic> (0.75f * input) / 0.75f * resonanceGain * driveGain;
}

// One ladder step with drive u, stage coefficient G and feedback K. The ladder input y must satisfy
// y = tanh(u - K x4(y)), where x4(y) is the output that one pass through the four stages gives
// for y. Newton's method solves it, kept inside a bracket that shrinks on every pass.
//
// Cem3387LaneKernel.h runs this same sequence of operations in vector lanes; a change here must
// be made there too (the tests compare the two bit for bit).
template <bool fusedArithmetic>
VANTREL_ALWAYS_INLINE float Cem3387::ladderStep (float u, float g, float k) noexcept
{
    using fastmath::mulAdd;
    const auto tanh = [] (float x) VANTREL_INLINE_LAMBDA { return fastTanh<fusedArithmetic> (x); };

    auto& s = audio.stages;

    // Each stage is a trapezoidal integrator: x = (in - s) G + s, and its state moves to 2x - s.
    // The pass computes x as G in + (1 - G) s, with the state term ready before the pass starts:
    // the same value, one operation shorter on the chain from stage to stage.
    const float held = 1.0f - g;
    const float h1 = held * s[0], h2 = held * s[1], h3 = held * s[2], h4 = held * s[3];
    float x1, x2, x3, x4, t1, t2, t3;
    const auto stagePass = [&] (float y) VANTREL_INLINE_LAMBDA
    {
        x1 = mulAdd<fusedArithmetic> (g, y, h1);
        t1 = tanh (x1);
        x2 = mulAdd<fusedArithmetic> (g, t1, h2);
        t2 = tanh (x2);
        x3 = mulAdd<fusedArithmetic> (g, t2, h3);
        t3 = tanh (x3);
        x4 = mulAdd<fusedArithmetic> (g, t3, h4);
    };

    if (k == 0.0f)
    {
        stagePass (tanh (u));
    }
    else
    {
        const float g2 = g * g;
        const float loopGain = k * (g2 * g2); // K G^4, the loop's gain through four stage slopes

        float y = tanh (mulAdd<fusedArithmetic> (-k, s[3], u));
        float lo = -1.0f;
        float hi = 1.0f;
        for (int pass = 1;; ++pass)
        {
            stagePass (y);
            const float f = tanh (mulAdd<fusedArithmetic> (-k, x4, u));
            const float e = y - f;
            if (pass == 8 || std::abs (e) < newtonRelativeTolerance * std::abs (y) + newtonAbsoluteTolerance)
                break;

            const float stageSlopes = mulAdd<fusedArithmetic> (-t1, t1, 1.0f)
                                    * mulAdd<fusedArithmetic> (-t2, t2, 1.0f)
                                    * mulAdd<fusedArithmetic> (-t3, t3, 1.0f) * loopGain;
            const float slope = mulAdd<fusedArithmetic> (mulAdd<fusedArithmetic> (-f, f, 1.0f), stageSlopes, 1.0f);
            float next = y - e / slope;
            if (next == y)
                break;

            if (e < 0.0f)
                lo = y;
            else
                hi = y;
            if (! (next > lo && next < hi))
                next = 0.5f * (lo + hi);
            y = next;
        }
    }

    // 2x is exact, so the fused form rounds exactly as 2x - s does.
    s[0] = mulAdd<fusedArithmetic> (2.0f, x1, -s[0]);
    s[1] = mulAdd<fusedArithmetic> (2.0f, x2, -s[1]);
    s[2] = mulAdd<fusedArithmetic> (2.0f, x3, -s[2]);
    s[3] = mulAdd<fusedArithmetic> (2.0f, x4, -s[3]);
    return x4;
}

VANTREL_ALWAYS_INLINE Cem3387::PendingControls Cem3387::beginControlStepWith (float vca) noexcept
{
    updateControlVoltages (vca);

    // The chip's own input noise, and the noise floor of the output buffer behind it.
    noiseState = xorshift32 (noiseState);
    const float e = xorshiftToSignedUnit (noiseState);

    PendingControls p;
    p.inputNoise = inputNoiseScale * e;
    p.resonanceGain = resonanceGain;
    p.driveGain = driveGain;
    SampleControls& c = p.controls;
    c.stageCoefficient = stageCoefficient;
    c.feedback = ladderFeedback();

    const float v = smoothedControls[vcaControl];
    c.amplifier = v * v * (3.0f - 2.0f * v) + amplifierLeak;
    c.saturationScale = saturationScale;
    c.outputNoise = outputNoiseScale * e;
    c.leftGain = leftGain;
    c.rightGain = rightGain;
    return p;
}

template <bool fusedArithmetic>
VANTREL_ALWAYS_INLINE Cem3387::SampleControls Cem3387::finishControlStepWith (const PendingControls& p, float inputIn) noexcept
{
    const float input = boundedSignal (inputIn);
    const float n = p.inputNoise;

    // Two ladder steps per host sample: the first on the midpoint to the previous input.
    SampleControls c = p.controls;
    c.drive1 = ladderDrive<fusedArithmetic> ((previousInput + input) * 0.5f + n, p.resonanceGain, p.driveGain);
    c.drive2 = ladderDrive<fusedArithmetic> (input + n, p.resonanceGain, p.driveGain);
    previousInput = input;
    return c;
}

template <bool fusedArithmetic>
VANTREL_ALWAYS_INLINE Cem3387::SampleControls Cem3387::controlStepWith (float input, float vca) noexcept
{
    return finishControlStepWith<fusedArithmetic> (beginControlStepWith (vca), input);
}

template <bool fusedArithmetic>
VANTREL_ALWAYS_INLINE Cem3387::Output Cem3387::audioStepWith (const SampleControls& c) noexcept
{
    const float y1 = ladderStep<fusedArithmetic> (c.drive1, c.stageCoefficient, c.feedback);
    const float y2 = ladderStep<fusedArithmetic> (c.drive2, c.stageCoefficient, c.feedback);
    const float y = (y1 + y2) * 0.5f;

    const float out = c.amplifier * fastTanh<fusedArithmetic> (y * c.saturationScale) + c.outputNoise;

    const float d = out - audio.previousOutput + dcCoefficient * audio.dcState;
    audio.previousOutput = out;
    audio.dcState = d;
    return { d * c.leftGain, d * c.rightGain };
}

Cem3387::Output Cem3387::process (float input, float vca) noexcept
{
#if VANTREL_FUSED_DISPATCH
    if (fused)
        return processFused (input, vca);
#endif
    return audioStepWith<false> (controlStepWith<false> (input, vca));
}

VANTREL_FUSED_TARGET Cem3387::Output Cem3387::processFused (float input, float vca) noexcept
{
    return audioStepWith<true> (controlStepWith<true> (input, vca));
}

Cem3387::SampleControls Cem3387::controlStep (float input, float vca) noexcept
{
#if VANTREL_FUSED_DISPATCH
    if (fused)
        return controlStepFused (input, vca);
#endif
    return controlStepWith<false> (input, vca);
}

VANTREL_FUSED_TARGET Cem3387::SampleControls Cem3387::controlStepFused (float input, float vca) noexcept
{
    return controlStepWith<true> (input, vca);
}

Cem3387::PendingControls Cem3387::beginControlStep (float vca) noexcept
{
    return beginControlStepWith (vca);
}

Cem3387::SampleControls Cem3387::finishControlStep (const PendingControls& pending, float input) noexcept
{
#if VANTREL_FUSED_DISPATCH
    if (fused)
        return finishControlStepFused (pending, input);
#endif
    return finishControlStepWith<false> (pending, input);
}

VANTREL_FUSED_TARGET Cem3387::SampleControls Cem3387::finishControlStepFused (const PendingControls& pending, float input) noexcept
{
    return finishControlStepWith<true> (pending, input);
}

Cem3387::Output Cem3387::audioStep (const SampleControls& controls) noexcept
{
#if VANTREL_FUSED_DISPATCH
    if (fused)
        return audioStepFused (controls);
#endif
    return audioStepWith<false> (controls);
}

VANTREL_FUSED_TARGET Cem3387::Output Cem3387::audioStepFused (const SampleControls& controls) noexcept
{
    return audioStepWith<true> (controls);
}

float Cem3387::runFilter (float input) noexcept
{
#if VANTREL_FUSED_DISPATCH
    if (fused)
        return runFilterFused (input);
#endif
    return ladderStep<false> (ladderDrive<false> (boundedSignal (input), resonanceGain, driveGain), stageCoefficient, ladderFeedback());
}

VANTREL_FUSED_TARGET float Cem3387::runFilterFused (float input) noexcept
{
    return ladderStep<true> (ladderDrive<true> (boundedSignal (input), resonanceGain, driveGain), stageCoefficient, ladderFeedback());
}

void Cem3387::setFusedArithmetic (bool shouldUse) noexcept
{
    fused = shouldUse && cpuHasFusedMultiplyAdd();
}
} // namespace wave::dsp
