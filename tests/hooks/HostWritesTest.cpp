#include "Board.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using namespace wave::test;
using Runtime = wave::firmware::MasterFirmwareRuntime;

// This test thread is not marked as stepping the board unless a test says so: its keyboard and
// sound-record writes are handed over like the message thread's.
using HostWrites = Board;

TEST_F (HostWrites, WritesFromAnotherThreadWaitForTheNextRunAndArriveInOrder)
{
    boot();
    EXPECT_FALSE (board->isSteppedByThisThread());

    EXPECT_TRUE (board->writeCurrentSoundRecordByte (0, 0xA1));
    board->pushKeyboardByte (39);
    EXPECT_TRUE (board->writeCurrentSoundRecordByte (0, 0xA2));
    EXPECT_TRUE (board->writeCurrentSoundRecordByte (1, 0xB1));
    board->pushKeyboardByte (13);
    EXPECT_FALSE (board->writeCurrentSoundRecordByte (256, 0));

    // Nothing has reached the machine yet.
    EXPECT_EQ (byteAt (0x105300), image[fw::soundRecordInImage]);
    EXPECT_EQ (longAt (0x055CE0), 0x055D00u);

    board->runCycles (20000);
    EXPECT_EQ (longAt (fw::keysTaken), 2u);
    EXPECT_EQ (bytesAt (fw::keyLog, 2), (std::vector<std::uint8_t> { 39, 13 }));
    // The whole queue was carried out before the firmware's next instruction.
    EXPECT_EQ (bytesAt (fw::soundLog, 2), (std::vector<std::uint8_t> { 0xA2, 0xB1 }));
    EXPECT_EQ (bytesAt (0x105300, 2), (std::vector<std::uint8_t> { 0xA2, 0xB1 }));
}

TEST_F (HostWrites, InsideASteppingScopeWritesActAtOnce)
{
    boot();
    {
        Runtime::SteppingScope stepping (*board);
        EXPECT_TRUE (board->isSteppedByThisThread());
        EXPECT_TRUE (board->writeCurrentSoundRecordByte (5, 0x77));
        board->pushKeyboardByte (80);
        EXPECT_EQ (byteAt (0x105305), 0x77);
        EXPECT_EQ (byteAt (0x055D00), 80);

        const auto otherOwner = std::make_unique<Runtime>(); // several MiB: not on the stack
        auto& other = *otherOwner;
        EXPECT_FALSE (other.isSteppedByThisThread()); // the mark is per board
    }
    EXPECT_FALSE (board->isSteppedByThisThread());
}

TEST_F (HostWrites, AFirmwareRoutineCallSeesWhatWasHandedOver)
{
    boot();
    EXPECT_TRUE (board->writeCurrentSoundRecordByte (9, 0x3E));
    ASSERT_TRUE (board->redrawCurrentScreenWithFirmware());
    EXPECT_EQ (byteAt (0x105309), 0x3E);
}

TEST_F (HostWrites, AFullQueueRefusesAndAnUnavailableRecordIsNotQueued)
{
    for (std::size_t i = 0; i < Runtime::hostWriteQueueCapacity; ++i)
        ASSERT_TRUE (board->writeCurrentSoundRecordByte (static_cast<std::uint32_t> (i % 256), static_cast<std::uint8_t> (i))) << i;
    EXPECT_FALSE (board->writeCurrentSoundRecordByte (0, 0xEE));
    board->pushKeyboardByte (1); // dropped as well

    board->runCycles (1);
    for (std::uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ (byteAt (0x105300 + i), static_cast<std::uint8_t> (Runtime::hostWriteQueueCapacity - 256 + i));
    EXPECT_TRUE (board->writeCurrentSoundRecordByte (0, 0xEE)); // room again

    Runtime::SteppingScope stepping (*board);
    ASSERT_TRUE (board->requestPerformanceSelection (3));
    {
        // Checked on the calling thread: while the selection is pending there is no record.
        std::thread other ([&] { EXPECT_FALSE (board->writeCurrentSoundRecordByte (0, 1)); });
        other.join();
    }
}

// The message thread writes keyboard bytes and sound-record bytes while the audio thread runs
// the firmware. The firmware takes each key byte with the sound byte written just before it;
// every pair must arrive once and in order.
TEST_F (HostWrites, MessageThreadWritesReachTheRunningFirmwareOnceAndInOrder)
{
    boot();

    constexpr std::uint32_t count = 3000;
    const auto keyCode = [] (std::uint32_t k) { return static_cast<std::uint8_t> (k * 7 + 3); };
    const auto soundByte = [] (std::uint32_t k) { return static_cast<std::uint8_t> ((k * 2654435761u) >> 24); };

    std::atomic<bool> producerDone { false };
    std::atomic<std::uint32_t> taken { 0 };

    std::thread audio ([&]
    {
        Runtime::SteppingScope stepping (*board);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (std::chrono::steady_clock::now() < deadline)
        {
            const bool finished = producerDone.load();
            board->runCycles (4000);
            taken.store (longAt (fw::keysTaken));
            if (finished && taken.load() >= count)
                break;
        }
    });

    // The key ring holds 255 bytes: stay well inside it, as the panel does at human speed.
    for (std::uint32_t k = 0; k < count; ++k)
    {
        while (k - taken.load() > 64)
            std::this_thread::yield();
        ASSERT_TRUE (board->writeCurrentSoundRecordByte (k % 256, soundByte (k))) << k;
        board->pushKeyboardByte (keyCode (k));
    }
    producerDone.store (true);
    audio.join();

    ASSERT_EQ (longAt (fw::keysTaken), count);
    for (std::uint32_t k = 0; k < count; ++k)
    {
        ASSERT_EQ (byteAt (fw::keyLog + k), keyCode (k)) << "key " << k;
        ASSERT_EQ (byteAt (fw::soundLog + k), soundByte (k)) << "sound byte " << k;
    }
}

// Editor reads and panel input from the message thread while the audio thread steps the board.
TEST_F (HostWrites, MessageThreadReadsAndPanelInputDoNotRaceTheRunningFirmware)
{
    boot();
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 };

    std::thread audio ([&]
    {
        Runtime::SteppingScope stepping (*board);
        for (int i = 0; i < 400; ++i)
        {
            if (i % 50 == 0)
                board->requestPerformanceSelection (i / 50);
            board->runCycles (5000);
        }
        // On a loaded machine the message thread may not have been scheduled yet: the firmware
        // goes on running until the two have overlapped for a while.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (reads.load() < 100 && std::chrono::steady_clock::now() < deadline)
            board->runCycles (5000);
        stop.store (true);
    });

    while (! stop.load())
    {
        board->setPanelButton (reads % 128, (reads & 1) == 0);
        board->setPanelAnalog (reads % 128, static_cast<float> (reads % 256) / 255.0f);
        const auto image = board->lcdVideoSnapshot();
        (void) image;
        (void) board->lcdDisplayPage();
        (void) board->currentPerformanceInstrument();
        (void) board->currentInstrumentEditTarget();
        (void) board->panelLed (reads % 128);
        (void) board->cyclesSinceLoad();
        ++reads;
    }
    audio.join();
    EXPECT_GE (reads.load(), 100);
    EXPECT_FALSE (board->performanceSelectionPending());
}
} // namespace
