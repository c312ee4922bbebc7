// A voice on the audio thread allocates, frees and locks nothing: note starts (new, retriggered,
// legato, with a glide handed on), every sample of a busy sound through its release to idle, and
// a reset.

#include "ThreadAllocations.h"
#include "VoiceRig.h"

#include <gtest/gtest.h>

using namespace wave::test;

TEST (VoiceOnAudioThread, StartAndProcessAllocateNothing)
{
    VoiceRig rig;
    rig.sound() = busySound();

    builtInBank(); // the tables are made once, before any audio runs

    CountingThread audio;
    const auto counts = audio.runCounting ([&] {
        juce::ScopedNoDenormals noDenormals;
        rig.startGliding (60, 60.0f, 48.0f, 50.0f, false);
        for (int i = 0; i < 24000; ++i)
        {
            if (i == 6000)
                rig.startGliding (67, 67.0f, 60.0f, 30.0f, true, 0.8f, false); // legato
            if (i == 12000)
            {
                ++rig.serial;
                rig.voice->start (64, 1, 0.5f, rig.serial, rig.serial, 0, rig.layer, 64.0f, 62.0f, 0.0f, false, true,
                                  0.01f, 200, 0.3f, 0.2f, 1.0f, true); // a glide handed on, retriggered
            }
            if (i == 18000)
            {
                rig.sound().circuitAge = 0.7f; // rebuilds the DAC curve on the audio thread
                rig.release();
            }
            rig.step();
        }
        for (int i = 0; i < 480000 && rig.voice->active; ++i)
            rig.step();
        rig.voice->reset();
    });
    EXPECT_FALSE (rig.voice->active);
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.frees, 0u);
}
