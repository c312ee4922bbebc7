// The master board runs on the host's audio thread, which must never allocate. Everything the
// audio thread does with the board is done here on a thread of its own, against the stand-in
// firmware, with every allocation on that thread counted.

#include "Board.h"

#include "ThreadAllocations.h"

namespace
{
using namespace wave::test;

class AudioThread : public Board
{
protected:
    void TearDown() override
    {
        if (disk != juce::File())
        {
            EXPECT_TRUE (board->ejectDiskImage().wasOk());
            disk.deleteFile();
        }
    }

    // Everything the audio thread does happens inside a stretch marked as stepping the board.
    std::size_t onAudioThread (const std::function<void()>& work)
    {
        return audio.run ([&]
        {
            Runtime::SteppingScope stepping (*board);
            work();
        });
    }

    juce::File disk;
    CountingThread audio;
};

TEST_F (AudioThread, RunningTheBoardAndEveryAudioThreadOperationAllocateNothing)
{
    // The boot, on this thread, as the processor boots the machine while the audio callback is
    // held off: the initialisation files, the loader stop and the voice-board hand-over, after
    // which the idle loops are skipped by arithmetic.
    boot();
    ASSERT_TRUE (board->runOs1700InitialisationFileLoad());
    ASSERT_TRUE (board->runOs1700VoiceBoardLoaderHandoff (3));

    disk = juce::File::createTempFile (".img");
    juce::MemoryBlock image (737280, true);
    static_cast<std::uint8_t*> (image.getData())[0] = 0xC3;
    ASSERT_TRUE (disk.replaceWithData (image.getData(), image.getSize()));
    ASSERT_TRUE (board->mountDiskImage (disk).wasOk());

    // Panel and disk-menu descriptors for the firmware-routine calls; the first one calls the
    // stand-in's initialisation routine, which opens, reads and closes both files again.
    pokeLong (0x07F000, 0x020000);
    pokeLong (0x07F004, fw::callbackA);
    pokeLong (0x0566A8, fw::pageNext);
    pokeLong (0x0566AC, fw::callbackA);
    pokeLong (0x056618 + 16 * 11, 0x02DCAA);
    pokeLong (0x056618 + 16 * 11 + 4, fw::callbackB);
    poke (0x058FE4 + 1, 11);
    pokeLong (0x057030, fw::storeDestination);
    pokeWord (0x04B1B2, 5);
    pokeWord (fw::programChangeDelay, 4000);

    // First use of the thread: whatever it sets up for itself.
    const auto warmUp = onAudioThread ([&] { board->runCycles (1); });
    EXPECT_EQ (warmUp, 0u) << "the first run on a fresh thread allocated";

    // The message thread hands over keyboard and sound-record bytes and works the panel.
    for (int i = 0; i < 200; ++i)
    {
        ASSERT_TRUE (board->writeCurrentSoundRecordByte (static_cast<std::uint32_t> (i % 256), static_cast<std::uint8_t> (i)));
        board->pushKeyboardByte (static_cast<std::uint8_t> (i % 100));
    }
    board->setPanelButton (3, true);
    board->setPanelButton (3, false); // let go early: the audio thread releases it later
    board->setPanelAnalog (16, 0.25f);

    pokeLong (fw::resultLogPointer, 0);
    bool selectionDone = false;
    bool callResults[6] {};
    int diskBytes = 0;
    std::uint8_t floppyResult[7] {};
    std::uint8_t firstDiskByte = 0;

    const auto allocations = onAudioThread ([&]
    {
        // Audio blocks: MIDI into the firmware's ring, the queued writes drained, the firmware in
        // its D0 idle loop, the timed button release (30 ms of machine time).
        for (int block = 0; block < 200; ++block)
        {
            board->pushMidiByte (0, 0x90);
            board->pushMidiByte (0, static_cast<std::uint8_t> (block & 0x7F));
            board->pushMidiByte (0, 0x64);
            if (block == 100)
            {
                pokeWord (fw::commandArgument, 30000);
                poke (fw::command, 1);
            }
            board->runForAudioSamples (512, 48000.0);
        }

        // Panel actions of the audio thread.
        board->pushPanelEvent (0x80, 72, 1);
        board->pushPanelEvent (0x90, 69, 65);
        board->discardPendingPanelButtonEvents (69);
        board->rebaseRelativePanelPot (0, 16);
        board->releasePanelEventLatch (21);

        // A performance selection, with the display frozen until the firmware has taken it and
        // redrawn its screen.
        board->requestPerformanceSelection (130);
        for (int block = 0; block < 200 && board->performanceSelectionPending(); ++block)
            board->runForAudioSamples (64, 48000.0);
        selectionDone = ! board->performanceSelectionPending();

        // Firmware-routine calls.
        callResults[0] = board->runPanelCallbacksWithFirmware (0x07F000);
        callResults[1] = board->navigatePageWithFirmware (true);
        callResults[2] = board->stepDiskMenuWithFirmware (true);
        callResults[3] = board->stepStoreDestinationWithFirmware (true);
        callResults[4] = board->redrawCurrentScreenWithFirmware();
        board->setPerformanceFaderValue (3, 0x85);
        callResults[5] = board->redrawPerformanceFaderWithFirmware (3);

        // The floppy controller through the bus: read sector 1, then write it back.
        for (const std::uint8_t command : { std::uint8_t { 0x46 }, std::uint8_t { 0x45 } })
        {
            for (const std::uint8_t byte : { command, std::uint8_t { 0 }, std::uint8_t { 0 }, std::uint8_t { 0 },
                                             std::uint8_t { 1 }, std::uint8_t { 2 }, std::uint8_t { 1 },
                                             std::uint8_t { 0x1B }, std::uint8_t { 0xFF } })
                board->write8 (0xA8000B, byte);
            // The data request stays up until the terminal count, after one sector of 512 bytes.
            for (int i = 0; i < 512 && (board->read8 (0xBE0003) & 0x80) != 0; ++i, ++diskBytes)
            {
                if (command == 0x46)
                {
                    const auto value = board->read8 (0xA8000B);
                    if (i == 0)
                        firstDiskByte = value;
                }
                else
                {
                    board->write8 (0xA8000B, static_cast<std::uint8_t> (i));
                }
            }
            (void) board->read8 (0xA8002B); // terminal count
            for (auto& result : floppyResult)
                result = board->read8 (0xA8000B);
        }

        // Recorded I/O pages, and the machine running on afterwards.
        board->write8 (0xAA0010, 0x77);
        (void) board->read8 (0xAA0010);
        for (int block = 0; block < 50; ++block)
            board->runForAudioSamples (512, 48000.0);
    });

    EXPECT_EQ (allocations, 0u);

    // Each path was really taken.
    EXPECT_EQ (longAt (fw::keysTaken), 200u);
    EXPECT_GE (longAt (fw::midiLogPointer) - fw::midiLog, 600u);
    EXPECT_EQ (wordAt (fw::idleLoopResult), 0xFFFF);
    EXPECT_FALSE (board->panelButtonPressed (3));
    EXPECT_TRUE (selectionDone);
    for (std::size_t i = 0; i < std::size (callResults); ++i)
        EXPECT_TRUE (callResults[i]) << "call " << i;
    EXPECT_EQ (longAt (fw::resultLogPointer), fw::resultLog + 24); // both files were served again
    EXPECT_EQ (diskBytes, 1024);
    EXPECT_EQ (firstDiskByte, 0xC3);
    EXPECT_EQ (floppyResult[0], 0x00);
    EXPECT_EQ (board->diskController().mountedImageSnapshot()[1], 1); // the written sector
    EXPECT_EQ (board->ioByte (0xAA0010), 0x77);
}
} // namespace
