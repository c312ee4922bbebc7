// A voice card's voices rendered through renderVoiceJobs against the same voices rendered sample
// by sample with Voice::process: identical output bit for bit, for 1 to 16 voices (and 20, more
// than one set of lanes), random sounds (some with hostile values), random chunk lengths, notes
// that end inside chunks, legato moves and retriggers between chunks, on every path of the filter
// lanes. And no allocation.

#include "BatchRig.h"
#include "ThreadAllocations.h"

#include <gtest/gtest.h>

using namespace wave::test;

namespace
{
class VoiceBatch : public LaneCaseTest {};

// Chunk lengths: mostly random (1..300, across several blocks of the lanes), with the block
// length and its neighbours now and then.
int chunkLength (std::mt19937& random)
{
    const int special[] { 1, 2, 31, 32, 33, 64, 65, 128 };
    if (chance (random, 0.3))
        return special[std::uniform_int_distribution<int> (0, 7) (random)];
    return std::uniform_int_distribution<int> (1, 300) (random);
}

TEST_P (VoiceBatch, RendersExactlyAsVoiceProcessSampleBySample)
{
    const LaneCase c = GetParam();
    int endedInsideChunks = 0;
    for (const int voices : { 1, 2, 5, 8, 11, 16, 20 })
    {
        BatchRig rig (std::uint32_t (77 + voices), voices, c.path, c.fused);
        for (int chunk = 0; chunk < 60; ++chunk)
        {
            rig.betweenChunks();
            const int before = rig.activeVoices();
            const int samples = chunkLength (rig.random);
            ASSERT_TRUE (rig.renderChunk (samples)) << voices << " voices, chunk " << chunk << " of " << samples << " samples";
            endedInsideChunks += before - rig.activeVoices();
        }
        for (std::size_t v = 0; v < std::size_t (voices); ++v)
        {
            const auto& a = *rig.reference.voices[v];
            const auto& b = *rig.batched.voices[v];
            EXPECT_EQ (a.active, b.active);
            EXPECT_EQ (a.note, b.note);
            EXPECT_EQ (0, std::memcmp (a.lfoOutputs.data(), b.lfoOutputs.data(), sizeof (a.lfoOutputs))) << "voice " << v;
            EXPECT_EQ (0, std::memcmp (&a.sampleAndHoldValue, &b.sampleAndHoldValue, sizeof (float))) << "voice " << v;
            EXPECT_EQ (a.modSwitch, b.modSwitch) << "voice " << v;
        }
    }
    EXPECT_GT (endedInsideChunks, 20) << "the random notes should end inside chunks often";
}

INSTANTIATE_TEST_SUITE_P (Paths, VoiceBatch, testing::ValuesIn (laneCases), laneCaseName);

// A note that ends inside a chunk: sound up to its last sample, exact silence after it, and its
// LFOs running on for the rest of the chunk as they do for an idle voice.
TEST (VoiceBatchEnd, ANoteEndingInsideAChunkFallsSilentThereAndItsLfosRunOn)
{
    BatchRig rig (5, 3, Cem3387Lanes::bestPath(), wave::dsp::cpuHasFusedMultiplyAdd());
    for (auto& layer : rig.layers)
    {
        layer.sound = Snapshot {};
        layer.sound.release = 0.01f;
        layer.sound.lfo1Rate = 100.0f;
    }
    for (int v = 0; v < 3; ++v)
        rig.startNote (v, true);
    ASSERT_TRUE (rig.renderChunk (2400));
    rig.release (1);
    constexpr int chunk = 2400; // 50 ms: the 10 ms release and the 12 ms tail end inside it
    const float lfoBefore = rig.batched.voices[1]->lfoOutputs[0];
    ASSERT_TRUE (rig.renderChunk (chunk));

    EXPECT_FALSE (rig.batched.voices[1]->active);
    EXPECT_TRUE (rig.batched.voices[0]->active);
    const float* left = rig.batched.left.data() + chunk;
    int last = chunk - 1;
    while (last >= 0 && left[last] == 0.0f)
        --last;
    EXPECT_GT (last, 100);
    EXPECT_LT (last, chunk - 100);
    EXPECT_NE (rig.batched.voices[1]->lfoOutputs[0], lfoBefore);
}

// Jobs whose voice is idle for the whole chunk give silence and move their LFOs; so do the
// parts of a chunk after a voice has ended. Zero voices and zero samples do nothing.
TEST (VoiceBatchEnd, IdleVoicesAndEmptyCallsAreHandled)
{
    BatchRig rig (9, 4, Cem3387Lanes::bestPath(), wave::dsp::cpuHasFusedMultiplyAdd());
    for (auto& voice : rig.reference.voices)
        voice->reset();
    for (auto& voice : rig.batched.voices)
        voice->reset();
    ASSERT_TRUE (rig.renderChunk (100));
    for (float x : rig.batched.left)
        ASSERT_EQ (x, 0.0f);
    EXPECT_EQ (0, std::memcmp (rig.reference.voices[2]->lfoOutputs.data(), rig.batched.voices[2]->lfoOutputs.data(), 8));

    wave::dsp::renderVoiceJobs (builtInBank(), rig.jobs.data(), 0, 100);
    wave::dsp::renderVoiceJobs (builtInBank(), rig.jobs.data(), 4, 0);
    wave::dsp::renderVoiceJobs (builtInBank(), nullptr, 4, 100);
}

// Filters of both kinds in one call (as after a change of the arithmetic on some voices): each
// voice still renders exactly as it does alone.
TEST (VoiceBatchMixed, VoicesWhoseFiltersDifferInArithmeticRenderExactly)
{
    if (! wave::dsp::cpuHasFusedMultiplyAdd())
        GTEST_SKIP() << "no fused arithmetic on this processor";
    BatchRig rig (21, 12, Cem3387Lanes::bestPath(), true);
    for (std::size_t v = 0; v < 12; v += 3)
    {
        rig.reference.voices[v]->filter.setFusedArithmetic (false);
        rig.batched.voices[v]->filter.setFusedArithmetic (false);
    }
    for (int chunk = 0; chunk < 30; ++chunk)
    {
        rig.betweenChunks();
        ASSERT_TRUE (rig.renderChunk (chunkLength (rig.random))) << "chunk " << chunk;
    }
}

// Other host rates change the filter's tables, slews and the voices' tails.
TEST (VoiceBatchRates, OtherHostRatesRenderExactly)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        BatchRig rig (33, 7, Cem3387Lanes::bestPath(), wave::dsp::cpuHasFusedMultiplyAdd(), rate);
        for (int chunk = 0; chunk < 30; ++chunk)
        {
            rig.betweenChunks();
            ASSERT_TRUE (rig.renderChunk (chunkLength (rig.random))) << rate << " Hz, chunk " << chunk;
        }
    }
}

// The audio thread or a voice-card worker calls this for every chunk: it must not touch the heap.
TEST (VoiceBatchAllocation, RenderingAllocatesAndFreesNothing)
{
    BatchRig rig (3, 16, Cem3387Lanes::bestPath(), wave::dsp::cpuHasFusedMultiplyAdd());
    for (auto& layer : rig.layers)
        layer.sound = busySound();
    for (int v = 0; v < 16; ++v)
        rig.startNote (v, true);
    rig.renderChunk (512); // sizes the rig's buffers
    for (auto& job : rig.jobs)
        job.left = rig.batched.left.data(), job.right = rig.batched.right.data();

    CountingThread thread;
    for (const auto path : { Cem3387Lanes::Path::oneByOne, Cem3387Lanes::Path::sse2, Cem3387Lanes::Path::avx2 })
    {
        const auto counts = thread.runCounting ([&] {
            juce::ScopedNoDenormals noDenormals;
            for (int chunk = 0; chunk < 20; ++chunk)
            {
                if (chunk == 10)
                    rig.release (3);
                wave::dsp::renderVoiceJobs (builtInBank(), rig.jobs.data(), 16, 512, path);
            }
        });
        EXPECT_EQ (counts.allocations, 0u);
        EXPECT_EQ (counts.frees, 0u);
    }
}
} // namespace
