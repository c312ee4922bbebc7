#pragma once

// The voice's CEM3387 filter chip with the amplifier and pan stage behind it.
//
// The chip is a four-pole low-pass ladder. Each stage is a transconductance integrator whose
// differential pair saturates like tanh, and the output feeds back to the input through the
// resonance control. The model solves each sample without a unit delay in the loop: a Newton
// iteration on the ladder input, each stage a trapezoidal one-pole, run at twice the host rate.
// Behind the ladder sit a soft saturation, the VCA with its S-shaped control law, the output
// coupling capacitor (a 5 Hz DC blocker) and an equal-power pan.
//
// The chip's four control voltages (cutoff, resonance, pan, VCA level) come from 12-bit DACs on
// the voice board, so the model quantises each to a 12-bit code and then slews it, as the DAC's
// hold capacitors do. Each voice calibrates its filter's cutoff with a 12-bit trim code around
// mid-scale 2048, which shifts the cutoff control voltage.
//
// One filter per voice. The voice calls setControls and process once per host sample, on the
// thread that renders it; nothing here allocates, locks or waits after prepare.
//
// process is two steps. The control step (quantising, slewing, coefficients, the VCA law, the
// input noise and the input stage's saturation) depends only on the controls and the input; the
// audio step (the two ladder steps, output saturation, VCA, DC blocker and pan) is the part with
// the long chain of dependent operations. A caller can run the control steps of a voice ahead for
// a stretch of samples and then the audio steps of several filters side by side in the lanes of
// a vector (Cem3387Lanes): the result is the same, bit for bit.

#include <array>
#include <cstdint>
#include <memory>

namespace wave::dsp
{
class Cem3387
{
public:
    static constexpr int coefficientTableSize = 4097;

    // The ladder's Newton iteration stops once the residual is below
    // newtonRelativeTolerance x |y| + newtonAbsoluteTolerance (or after eight passes). A float
    // resolves about 6e-8 of |y|, and every pass rounds the residual anew, so a tighter rule than
    // a few float steps only adds passes that move the output by rounding noise; this one keeps
    // every output within 1e-6 of the fully converged one.
    static constexpr float newtonRelativeTolerance = 5.0e-7f;
    static constexpr float newtonAbsoluteTolerance = 1.0e-9f;
    using CoefficientTable = std::array<float, coefficientTableSize>;

    // The four control inputs, in the order of the chip's DAC channels.
    enum Control
    {
        cutoffControl = 0,
        resonanceControl = 1,
        panControl = 2,
        vcaControl = 3
    };

    struct Output
    {
        float left = 0.0f;
        float right = 0.0f;
    };

    // What the control step of one host sample hands to its audio step.
    struct SampleControls
    {
        float drive1 = 0.0f;           // the saturated, gained ladder input of the first step
        float drive2 = 0.0f;           // and of the second
        float stageCoefficient = 0.0f; // G
        float feedback = 0.0f;         // K = 4.15 k; 0 runs the ladder without resonance
        float amplifier = 0.0f;        // VCA gain from the smoothed level, with its leak
        float saturationScale = 1.0f;  // argument scale of the output saturation
        float outputNoise = 0.0f;      // the output buffer's noise for this sample
        float leftGain = 0.0f;
        float rightGain = 0.0f;
    };

    // The signal state that the audio step carries from sample to sample.
    struct AudioState
    {
        std::array<float, 4> stages {}; // the four integrator states s1..s4
        float previousOutput = 0.0f;    // DC blocker memory
        float dcState = 0.0f;
    };

    // A filter that has not been prepared behaves as one prepared for 44100 Hz.
    Cem3387();

    // The stage coefficient G = t / (1 + t), t = tan(pi f / R), over the cutoff control axis for
    // the oversampled rate R. Tables are shared by every filter whose rate rounds to the same
    // integer and live as long as a filter uses them. Locks; call while no voice renders.
    static std::shared_ptr<const CoefficientTable> coefficientTableForSampleRate (double oversampledRate);

    // Takes the host rate (the ladder runs at twice it), puts the calibration code back to 2048
    // and resets. May allocate and lock.
    void prepare (double hostRate);

    // Clears the signal state and forgets the controls, so that the next setControls jumps to
    // its values instead of slewing. Keeps the table, the calibration code and the noise state.
    void reset() noexcept;

    // The voice's control values for this sample: cutoff in Hz, resonance 0..1, drive in dB
    // (0..18), pan -1..1 and circuit age 0..1. Values outside are limited; a NaN acts as the
    // value that leaves the filter at rest (cutoff and resonance 0, pan centre, drive 0 dB, age 0).
    // The voice calls this every sample, and its values change at most at its control tick, so a
    // call with the arguments of the one before returns at once (it would change nothing).
    void setControls (float cutoffHz, float resonance, float driveDb, float pan, float age) noexcept
    {
        if (controlsInitialised && cutoffHz == lastArguments[0] && resonance == lastArguments[1] && driveDb == lastArguments[2]
            && pan == lastArguments[3] && age == lastArguments[4])
            return;
        lastArguments = { cutoffHz, resonance, driveDb, pan, age };
        applyControls (cutoffHz, resonance, driveDb, pan, age);
    }

    // The voice's 12-bit cutoff trim; higher bits are ignored.
    void setCutoffCalibrationCode (std::uint16_t code) noexcept;

    // One step of the control voltages (part of process): takes the VCA level 0..1 (NaN acts as
    // 0), slews all four controls and recomputes what depends on the ones that moved.
    void updateControlVoltages (float vca) noexcept;

    // The parts of updateControlVoltages, for a caller that runs the control steps of several
    // filters side by side (VoiceControlLanes): the VCA level's 12-bit code (held until the level
    // changes), the stage coefficient G for a smoothed cutoff, the resonance k and the input gain
    // for a smoothed resonance, and the pan value and its two gains for a smoothed pan.
    void setVcaLevel (float vca) noexcept;
    static float stageCoefficientFor (const CoefficientTable& table, float offset, float smoothedCutoff) noexcept;
    struct ResonanceTerms
    {
        float resonance = 0.0f;
        float gain = 1.0f;
    };
    static ResonanceTerms resonanceTermsFor (float smoothedResonance) noexcept;
    struct PanTerms
    {
        float value = 0.0f;
        float left = 0.70710677f;
        float right = 0.70710677f;
    };
    static PanTerms panTermsFor (float smoothedPan) noexcept;

    // One ladder step at the oversampled rate.
    float runFilter (float input) noexcept;

    // One host sample: two ladder steps, saturation, VCA, DC blocker and pan. A NaN input acts as
    // silence and larger inputs than 1e6 are limited (the ladder's input stage has long
    // saturated by then). Exactly audioStep (controlStep (input, vca)).
    Output process (float input, float vca) noexcept;

    // The two halves of process. controlStep moves everything but the audio state (controls,
    // noise, the remembered input); audioStep moves only the audio state. The control steps of
    // later samples may run before the audio steps of earlier ones, as long as each sample's
    // controls reach its own audio step in order.
    SampleControls controlStep (float input, float vca) noexcept;
    Output audioStep (const SampleControls& controls) noexcept;

    // controlStep in two halves, for a caller that has a sample's VCA level before its input:
    // beginControlStep moves the controls and the noise (all that the voice's note end reads),
    // finishControlStep takes the input. Each filter's halves must alternate, sample by sample,
    // or all of a stretch's begins may come first and then its finishes in the same order.
    // controlStep (input, vca) is exactly finishControlStep (beginControlStep (vca), input).
    struct PendingControls
    {
        SampleControls controls;      // all but the two drives
        float inputNoise = 0.0f;      // the chip's input noise for this sample
        float resonanceGain = 1.0f;   // the gains the drives are made with
        float driveGain = 0.0f;
    };
    PendingControls beginControlStep (float vca) noexcept;
    SampleControls finishControlStep (const PendingControls& pending, float input) noexcept;

    // For a caller that runs the audio steps of several filters side by side.
    AudioState& audioState() noexcept { return audio; }
    const AudioState& audioState() const noexcept { return audio; }

    // Fused multiply-adds are used when the processor has them; this turns them off (or back on
    // where available). The two paths differ only in rounding.
    void setFusedArithmetic (bool shouldUse) noexcept;
    bool usesFusedArithmetic() const noexcept { return fused; }

    // Read-only views of the model, for the voice (which ends a note once the amplifier has
    // closed), the engine's display and the tests.
    float getControlCode (Control c) const noexcept { return controlCodes[static_cast<std::size_t> (c)]; }
    float getSmoothedControl (Control c) const noexcept { return smoothedControls[static_cast<std::size_t> (c)]; }
    float getSmoothedAmplifierLevel() const noexcept { return smoothedControls[vcaControl]; }
    std::uint16_t getCalibrationCode() const noexcept { return calibrationCode; }
    float getCutoffOffset() const noexcept { return cutoffOffset; }
    float getStageCoefficient() const noexcept { return stageCoefficient; }
    float getResonance() const noexcept { return resonance; }
    float getResonanceGain() const noexcept { return resonanceGain; }
    float getDriveGain() const noexcept { return driveGain; }
    float getLeftGain() const noexcept { return leftGain; }
    float getRightGain() const noexcept { return rightGain; }
    float getControlSlewCoefficient() const noexcept { return controlSlewCoefficient; }
    float getDcCoefficient() const noexcept { return dcCoefficient; }
    double getOversampledRate() const noexcept { return oversampledRate; }
    std::uint32_t getNoiseState() const noexcept { return noiseState; }
    const std::shared_ptr<const CoefficientTable>& getCoefficientTable() const noexcept { return coefficientTable; }

private:
    friend class Cem3387Lanes;      // finishes the control steps of a lane block (the input memory)
    friend class VoiceControlLanes; // runs the control steps of a card's filters side by side

    void applyControls (float cutoffHz, float resonance, float driveDb, float pan, float age) noexcept;
    template <bool fusedArithmetic>
    static float ladderDrive (float input, float resonanceGain, float driveGain) noexcept;
    // The ladder's feedback K for the present resonance k: K = 4.15 k.
    float ladderFeedback() const noexcept { return 4.15f * resonance; }
    template <bool fusedArithmetic>
    float ladderStep (float drive, float g, float k) noexcept;
    template <bool fusedArithmetic>
    SampleControls controlStepWith (float input, float vca) noexcept;
    PendingControls beginControlStepWith (float vca) noexcept;
    template <bool fusedArithmetic>
    SampleControls finishControlStepWith (const PendingControls& pending, float input) noexcept;
    SampleControls finishControlStepFused (const PendingControls& pending, float input) noexcept;
    template <bool fusedArithmetic>
    Output audioStepWith (const SampleControls& controls) noexcept;
    Output processFused (float input, float vca) noexcept;
    SampleControls controlStepFused (float input, float vca) noexcept;
    Output audioStepFused (const SampleControls& controls) noexcept;
    float runFilterFused (float input) noexcept;
    void updateAgeTerms() noexcept;

    double oversampledRate = 88200.0;
    AudioState audio;
    float stageCoefficient = 0.0f;
    float resonance = 0.0f;
    float resonanceGain = 1.0f;
    float driveGain = 0.0f;
    float panValue = 0.0f;
    std::array<float, 4> controlCodes { 0.0f, 0.0f, 0.5f, 0.0f };
    std::array<float, 4> smoothedControls { 0.0f, 0.0f, 0.5f, 0.0f };
    float age = 0.0f;
    float previousInput = 0.0f;
    float dcCoefficient = 0.0f;
    float controlSlewCoefficient = 0.0f;
    float leftGain = 0.70710677f;
    float rightGain = 0.70710677f;

    // The arguments last passed in and the smoothed controls last turned into coefficients.
    // NaN stands for "none": no argument compares equal to it once it has been guarded.
    float rememberedCutoffHz = 0.0f;
    float rememberedResonance = 0.0f;
    float rememberedDriveDb = 0.0f;
    float rememberedPan = 0.0f;
    float rememberedAge = 0.0f;
    float rememberedVca = 0.0f;
    float rememberedSmoothedCutoff = 0.0f;
    float rememberedSmoothedResonance = 0.0f;
    float rememberedSmoothedPan = 0.0f;

    float cutoffOffset = 0.0f;
    std::uint16_t calibrationCode = 2048;
    std::shared_ptr<const CoefficientTable> coefficientTable;
    std::uint32_t noiseState = 0x13579BDFu;
    bool controlsInitialised = false;
    std::array<float, 5> lastArguments {}; // of setControls, valid while controlsInitialised

    // Terms that depend only on the age, kept with it.
    float inputNoiseScale = 1.2e-7f;   // age x 3e-7 + 1.2e-7
    float amplifierLeak = 1.8e-5f;     // 1.8e-5 x (1 + 2 age)
    float saturationScale = 1.0f;      // 1 + 0.08 age
    float outputNoiseScale = 2.5e-6f;  // 8e-6 age + 2.5e-6

    bool fused = false;
};
} // namespace wave::dsp
