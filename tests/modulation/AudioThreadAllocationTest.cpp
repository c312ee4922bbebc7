/*
 * Plays one second of a voice's envelopes, LFO and modulation matrix, 48000 steps at 48 kHz, as a
 * single job on a CountingThread, and expects that thread's allocation count to stay at zero.
 */
#include "ThreadAllocations.h"

#include "dsp/WaveEnvelope.h"
#include "dsp/WaveLfo.h"
#include "dsp/WaveModulation.h"
#include "parameters/WaveParameters.h"

#include <gtest/gtest.h>

using namespace wave::dsp;

// What a voice does with its control blocks on the audio thread, from a note start through the
// release, allocates nothing.
TEST (ControlBlocksOnAudioThread, NoteLifecycleAllocatesNothing)
{
    wave::parameters::Snapshot sound;
    sound.waveEnvTime2 = 20.0f;
    sound.waveEnvKeyOff = 3;
    sound.waveEnvLoopEnabled = true;
    sound.freeEnvTime1 = 10.0f;
    sound.sampleAndHoldRate = 10.0f;

    // Built and prepared on the test's own thread, so anything allocated here stays out of the
    // count.
    WdvEnvelope amplifier;
    WaveEnvelope waveEnvelope;
    FreeEnvelope freeEnvelope;
    WaveLfo lfo;
    VoiceModulationMatrix matrix;
    amplifier.prepare (48000.0);
    waveEnvelope.prepare (48000.0);
    freeEnvelope.prepare (48000.0);
    lfo.prepare (48000.0, 1u);
    matrix.prepareModulation (48000.0);

    // run() blocks until the job has finished, so capturing the locals by reference is sound; the
    // std::function wrapping the lambda is also made on the calling thread, uncounted.
    wave::test::CountingThread audio;
    const auto allocations = audio.run ([&] {
        amplifier.setParameters ({ 0.0035f, 0.1f, 0.5f, 0.05f, true });
        amplifier.noteOn();
        waveEnvelope.noteOn();
        freeEnvelope.noteOn();
        lfo.noteOn (2, 90.0f);
        for (int i = 0; i < 48000; ++i)
        {
            // Steps 0 to 23999 hold the note, and the other half second follows the note-off.
            if (i == 24000)
            {
                amplifier.noteOff();
                waveEnvelope.noteOff();
            }
            VoiceModulationMatrix::Inputs in;
            in.amplifierEnvelope = amplifier.getNextSample();
            in.waveEnvelope = waveEnvelope.process (sound);
            matrix.freeEnvelopeValue = freeEnvelope.process (sound);
            in.lfoOutputs[0] = lfo.process (100.0f, WaveLfo::smoothRandom, 10.0f, 7);
            matrix.updateControlSampleAndHold (sound, in);
            matrix.updateModSwitch (sound, in);
        }
        // The loop steps the LFO only through process(), so the block call is counted separately
        // here.
        lfo.processSamples (4096, 100.0f, WaveLfo::sine, 0.0f, 7);
    });
    EXPECT_EQ (allocations, 0u);
}
