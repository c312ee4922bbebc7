// The master board runs on the host's audio thread, which must never allocate: long runs of the
// device and timer programs, as audio blocks, make no allocation on the thread that runs them.

#include "ThreadAllocations.h"
#include "TestBlobs.h"
#include "firmware/MasterFirmwareRuntime.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using wave::firmware::MasterFirmwareRuntime;

std::uint32_t ramLong (const MasterFirmwareRuntime& board, std::uint32_t address)
{
    return static_cast<std::uint32_t> (board.localByte (address) << 24 | board.localByte (address + 1) << 16
                                       | board.localByte (address + 2) << 8 | board.localByte (address + 3));
}

TEST (MasterBoardOnAudioThread, DevicesAndTimerInterruptsAllocateNothing)
{
    const auto board = std::make_unique<MasterFirmwareRuntime>();
    wave::test::CountingThread audio;
    const auto onAudioThread = [&] (const std::function<void()>& work)
    {
        return audio.run ([&]
        {
            MasterFirmwareRuntime::SteppingScope stepping (*board);
            work();
        });
    };

    // Every device of the map once: LCD, switches, analog inputs, LEDs, VIA, serial ports,
    // floppy controller, recorded I/O pages.
    const auto mapProgram = wave::test::loadBlob ("memory_map");
    ASSERT_TRUE (board->loadAndStart (juce::MemoryBlock (mapProgram.data(), mapProgram.size())));
    board->setPanelButton (3, true);
    board->setPanelButton (25, true);
    board->setPanelAnalog (16, 0.5f);
    const auto warmUp = onAudioThread ([&] { board->pushMidiByte (1, 0x90); board->runCycles (1); });
    EXPECT_EQ (warmUp, 0u) << "the first run on a fresh thread allocated";
    EXPECT_EQ (onAudioThread ([&] { board->runForAudioSamples (480, 48000.0); }), 0u);
    EXPECT_EQ (board->localByte (0x8FF), 0xAA) << "the program did not finish";

    // Two seconds of a 1 kHz timer interrupt (a period of 16,000 cycles), at two block sizes.
    const auto timerProgram = wave::test::loadBlob ("via_timer");
    ASSERT_TRUE (board->loadAndStart (juce::MemoryBlock (timerProgram.data(), timerProgram.size())));
    board->write8 (0x500, 0x40); // free-running
    board->write8 (0x501, static_cast<std::uint8_t> (1598 & 0xFF));
    board->write8 (0x502, static_cast<std::uint8_t> (1598 >> 8));
    const auto allocations = onAudioThread ([&]
    {
        for (int block = 0; block < 750; ++block)
            board->runForAudioSamples (64, 48000.0);
        for (int block = 0; block < 125; ++block)
            board->runForAudioSamples (384, 48000.0);
    });
    EXPECT_EQ (allocations, 0u);
    EXPECT_GE (ramLong (*board, 0x600), 1999u);
    EXPECT_LE (ramLong (*board, 0x600), 2000u);
}
} // namespace
