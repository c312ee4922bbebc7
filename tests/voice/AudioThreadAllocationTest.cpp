// The voice boards run on the host's audio thread, which must never allocate: three boards
// stepped one after the other as audio blocks, through their hand-shake and their timer ticks,
// make no allocation on the thread that runs them.

#include "ThreadAllocations.h"
#include "TestBlobs.h"
#include "firmware/VoiceFirmwareRuntime.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace
{
using wave::firmware::MachineRam;
using wave::firmware::VoiceFirmwareRuntime;

constexpr std::uint32_t acknowledgeMailbox = 0x10508A;
constexpr std::uint32_t serviceMailbox = 0x10508E;
constexpr std::uint32_t sharedTickCounters = 0x106000; // voice_program.s counts its ticks here

TEST (VoiceBoardsOnAudioThread, HandshakeAndTimerTicksAllocateNothing)
{
    const auto ram = std::make_unique<MachineRam>();
    juce::MemoryBlock image;
    const char header[32] = "voice board test image";
    image.append (header, sizeof (header));
    const auto body = wave::test::loadBlob ("voice_program");
    image.append (body.data(), body.size());

    std::array<std::unique_ptr<VoiceFirmwareRuntime>, 3> boards;
    for (int b = 0; b < 3; ++b)
    {
        boards[b] = std::make_unique<VoiceFirmwareRuntime>();
        ASSERT_TRUE (boards[b]->setBoardIndex (b));
        boards[b]->setSharedRam (ram.get());
        ASSERT_TRUE (boards[b]->loadAndReset (image));
    }

    wave::test::CountingThread audio;
    const auto warmUp = audio.run ([&] { boards[0]->runCycles (1); });
    EXPECT_EQ (warmUp, 0u) << "the first run on a fresh thread allocated";

    // One second of audio in blocks of 64 samples at 48 kHz; the master acknowledges the
    // boards half way through.
    const auto allocations = audio.run ([&]
    {
        for (int block = 0; block < 750; ++block)
        {
            if (block == 375)
                for (std::uint32_t b = 0; b < 3; ++b)
                    (*ram)[acknowledgeMailbox + b].store (1, std::memory_order_relaxed);
            for (auto& board : boards)
                board->runForAudioSamples (64, 48000.0);
        }
    });
    EXPECT_EQ (allocations, 0u);

    for (std::uint32_t b = 0; b < 3; ++b)
    {
        EXPECT_TRUE (boards[b]->reachedServiceLoop()) << "board " << b;
        EXPECT_EQ ((*ram)[serviceMailbox + b].load(), 0xFF) << "board " << b;
        std::uint32_t ticks = 0;
        for (std::uint32_t i = 0; i < 4; ++i)
            ticks = (ticks << 8) | (*ram)[sharedTickCounters + 4 * b + i].load();
        EXPECT_GE (ticks, 999u) << "board " << b;
    }
}
} // namespace
