/*
 * Drives an emulated 68000 board through the host's own calls and through small program images,
 * then compares RAM, device registers, LEDs and cycle counts with literal expected values. The
 * early tests poke the memory map directly on a board with nothing loaded. The later ones load an
 * image first, because cycles run and banks are accepted only after a successful load. The test
 * programs leave their results in low RAM, which is read back once the cycle budget is spent.
 * Timing checks rest on a 16 MHz machine clock, so they depend on emulated cycles rather than on
 * real time.
 */
#include "TestBlobs.h"
#include "firmware/MasterFirmwareRuntime.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace
{
using wave::firmware::MachineRam;
using wave::firmware::MasterFirmwareRuntime;

// The edit records end the image: 512 bytes at offset 41518 reach 42030, and 256 more reach 42286.
// An image one byte shorter cuts into the last record and is refused.
constexpr std::size_t minimumImageSize = 42286;

// The memory block takes its own copy of the bytes, so the vector may change or go away
// afterwards.
juce::MemoryBlock blockOf (const std::vector<std::uint8_t>& bytes)
{
    return { bytes.data(), bytes.size() };
}

// The two entry jumps followed by zeros.
std::vector<std::uint8_t> bareImage (std::size_t size)
{
    // Zero filling gives refusal cases of any length the same contents, so they differ only in
    // size or in the bytes a case patches.
    std::vector<std::uint8_t> image (size, 0);
    // Two 68000 absolute long jumps, six bytes apiece. With the image at 0x1000 the first goes to
    // 0x100C, the byte just after this table, and the second to 0x1050.
    const std::uint8_t jumps[] { 0x4E, 0xF9, 0x00, 0x00, 0x10, 0x0C, 0x4E, 0xF9, 0x00, 0x00, 0x10, 0x50 };
    // The copy is clamped so that a size under 12 gives truncated jumps instead of a write past
    // the end.
    std::copy_n (jumps, std::min (size, sizeof (jumps)), image.begin());
    return image;
}

std::uint32_t ramLong (const MasterFirmwareRuntime& board, std::uint32_t address)
{
    // The 68000 stores longs with the high byte first, so bytes BA BE FA CE at rising addresses
    // give 0xBABEFACE.
    return static_cast<std::uint32_t> (board.localByte (address) << 24 | board.localByte (address + 1) << 16
                                       | board.localByte (address + 2) << 8 | board.localByte (address + 3));
}

// GoogleTest builds a new fixture for each test, so no RAM, panel or clock state carries over from
// one test to the next.
class MasterBoard : public ::testing::Test
{
protected:
    bool loadProgram (const std::string& name)
    {
        // The image is kept in the fixture so that a test can compare RAM with the bytes it was
        // loaded from.
        program = wave::test::loadBlob (name);
        return board->loadAndStart (blockOf (program));
    }

    std::unique_ptr<MasterFirmwareRuntime> board = std::make_unique<MasterFirmwareRuntime>();
    std::vector<std::uint8_t> program;
};

//==================================================================================================
// The memory map as the host's own calls see it

struct MapCase
{
    const char* what;
    // Applied in order to a fresh board before the single read, so a case can set up a device or
    // show that a write is ignored.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> writes;
    std::uint32_t readAddress;
    std::uint8_t expected;
};

class MasterBoardMap : public ::testing::TestWithParam<MapCase> {};

TEST_P (MasterBoardMap, ReadsBackWhatTheMapSays)
{
    const auto& c = GetParam();
    // This suite does not derive from the MasterBoard fixture, so it makes its own board. No image
    // is loaded: the map has to answer before any program exists.
    auto board = std::make_unique<MasterFirmwareRuntime>();
    for (const auto& [address, value] : c.writes)
        board->write8 (address, value);
    EXPECT_EQ (board->read8 (c.readAddress), c.expected);
}

// The switch cases fit a select taken from the address bits above bit 0. 0x980003 gives 1, which
// is one-hot and reaches the matrix, while 0x980006 gives 3 and 0x980001 gives 0, and both of
// those act as recorded bytes.
INSTANTIATE_TEST_SUITE_P (Cases, MasterBoardMap, ::testing::Values (
    MapCase { "ram", { { 0x1FFFFF, 0x42 } }, 0x1FFFFF, 0x42 },
    MapCase { "lcd video ram", { { 0xA03FFF, 0x81 } }, 0xA03FFF, 0x81 },
    MapCase { "past the lcd is unmapped", { { 0xA04000, 0x81 } }, 0xA04000, 0xFF },
    MapCase { "unmapped", { { 0x400000, 0x12 } }, 0x400000, 0xFF },
    MapCase { "0x90 window reads ones", { { 0x900000, 0x12 } }, 0x900000, 0xFF },
    MapCase { "0x92 window reads ones", { { 0x920000, 0x12 } }, 0x920000, 0xFF },
    MapCase { "recorded io page", { { 0xAA1234, 0x12 } }, 0xAA1234, 0x12 },
    MapCase { "unwritten io byte", {}, 0xAA1234, 0xFF },
    MapCase { "switch select not one-hot", {}, 0x980006, 0xFF },
    MapCase { "switch select not one-hot, recorded", { { 0x980006, 0x44 } }, 0x980006, 0x44 },
    MapCase { "switch select zero, recorded", { { 0x980001, 0x45 } }, 0x980001, 0x45 },
    MapCase { "switch select one-hot is the matrix", { { 0x980003, 0x44 } }, 0x980003, 0x00 },
    MapCase { "adc select reads zero", {}, 0x9C0020, 0x00 },
    MapCase { "even via address is an io byte", { { 0xBE0004, 0x21 } }, 0xBE0004, 0x21 },
    MapCase { "via register", { { 0xBE0007, 0x0F } }, 0xBE0007, 0x0F },
    MapCase { "via port a input", {}, 0xBE0003, 0x7F },
    MapCase { "floppy main status, no medium", {}, 0xA80009, 0x80 },
    MapCase { "acia status after construction", {}, 0xBC0001, 0x02 },
    MapCase { "acia data, empty ring", {}, 0xB80003, 0x00 },
    MapCase { "acia other byte is recorded", { { 0xB80005, 0x66 } }, 0xB80005, 0x66 }));

TEST_F (MasterBoard, HostSideDevicesActOnWrites)
{
    // The analog select is taken from a read of its window, never from a write.
    board->setPanelAnalog (16, 0.5f);
    board->setPanelAnalog (32, 1.0f);
    // The read is made for its side effect: it latches the select for the next conversion. 0x20
    // shifted right by one is input 16, and 0x40 is input 32.
    board->read8 (0x9C0020);
    board->write8 (0x9C0040, 0);
    // Still input 16, set to 0.5, because the write to 0x9C0040 did not move the select. Had it
    // done so, this would read 255 from input 32.
    EXPECT_EQ (board->read8 (0x9E0001), 128);
    board->read8 (0x9C0040);
    EXPECT_EQ (board->read8 (0x9E0001), 255);

    // LED latches: odd address low byte, even high byte; other selects are ignored.
    board->write8 (0x9A0003, 0x12);
    board->write8 (0x9A0002, 0x80);
    board->write8 (0x9A0000, 0xFF);
    board->write8 (0x9A0006, 0xFF);
    // 0x12 has bits 1 and 4 set and lands in the low byte, giving LEDs 1 and 4. 0x80 goes to the
    // high byte, so its bit 7 becomes LED 8 + 7 = 15. The two 0xFF writes must light nothing,
    // which is why all 128 are checked.
    for (int led = 0; led < 128; ++led)
        EXPECT_EQ (board->panelLed (led), led == 1 || led == 4 || led == 15) << "LED " << led;
    EXPECT_EQ (board->ioByte (0x9A0003), 0xFF); // LED writes are not recorded

    // The 0x90 and 0x92 windows always read ones, yet writes there are recorded like any I/O
    // byte (and looked up by their 24-bit address).
    board->write8 (0x900000, 0x33);
    board->write8 (0x920001, 0x34);
    EXPECT_EQ (board->read8 (0x900000), 0xFF);
    EXPECT_EQ (board->ioByte (0x900000), 0x33);
    EXPECT_EQ (board->ioByte (0xFF920001), 0x34);

    // Port B bits 5 and 6 choose the shown LCD page.
    board->write8 (0xBE0001, 0x60);
    EXPECT_EQ (board->lcdDisplayPage(), 3);
    // 0x9F sets every bit except 5 and 6, so page 0 here shows that the other port B bits do not
    // leak into the page number.
    board->write8 (0xBE0001, 0x9F);
    EXPECT_EQ (board->lcdDisplayPage(), 0);

    // LCD writes are counted.
    const auto before = board->lcdWritesSinceLoad();
    board->write8 (0xA00000, 0x99);
    EXPECT_EQ (board->lcdWritesSinceLoad(), before + 1);
    EXPECT_EQ (board->lcdVideoSnapshot()[0], 0x99);
}

TEST_F (MasterBoard, SerialPortsReceiveInOrderAndEmptyOnMasterReset)
{
    for (int port : { 1, 2 })
    {
        const std::uint32_t page = port == 1 ? 0xBA0000 : 0xBC0000;
        board->pushMidiByte (port, 0x90);
        board->pushMidiByte (port, 0x3C);
        // Bit 0 says a received byte is waiting and bit 1 that the transmitter is ready. Reading
        // the data register takes one byte out, so the status falls back to 0x02 only after both
        // have been read.
        EXPECT_EQ (board->read8 (page + 1), 0x03);
        EXPECT_EQ (board->read8 (page + 3), 0x90);
        EXPECT_EQ (board->read8 (page + 3), 0x3C);
        EXPECT_EQ (board->read8 (page + 1), 0x02);

        board->pushMidiByte (port, 0x11);
        // A 6850 resets only when the low two control bits are both set. 0x95 ends in 01, so the
        // waiting byte must survive it, while the 0x03 below discards it.
        board->write8 (page + 1, 0x95); // not a master reset
        EXPECT_EQ (board->read8 (page + 1), 0x03);
        board->write8 (page + 1, 0x03);
        EXPECT_EQ (board->read8 (page + 1), 0x02);
        EXPECT_EQ (board->read8 (page + 3), 0x00);
    }

    // A full ring refuses further bytes and keeps the first 1024.
    for (int i = 0; i < 1030; ++i)
        EXPECT_EQ (board->pushMidiByte (2, static_cast<std::uint8_t> (i)), i < 1024);
    // The values repeat every 256 bytes but must come out in the order pushed. If a full ring
    // dropped its oldest bytes instead, the six extra pushes would make the first read 6 rather
    // than 0.
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ (board->read8 (0xBC0003), static_cast<std::uint8_t> (i));
    EXPECT_EQ (board->read8 (0xBC0001), 0x02);

    // Port 0 without the firmware's own ring falls back to the serial port.
    board->pushMidiByte (0, 0xC0);
    EXPECT_EQ (board->read8 (0xB80003), 0xC0);
}

TEST_F (MasterBoard, HardwareInitialisationNeedsSerialResetsAndViaInterruptsDisabled)
{
    // The order matters: the test for completed initialisation runs on the write to 0xBE001D, so
    // that write has to be repeated after the last serial port has been reset.
    board->write8 (0xB80001, 3);
    board->write8 (0xBA0001, 3);
    board->write8 (0xBE001D, 0x7F);
    EXPECT_FALSE (board->hardwareInitialised()); // port 2 has not been reset
    board->write8 (0xBC0001, 3);
    EXPECT_FALSE (board->hardwareInitialised()); // serial writes do not run the test
    board->write8 (0xBE001D, 0x7F);
    EXPECT_TRUE (board->hardwareInitialised());
    board->write8 (0xB80001, 0x95);
    board->write8 (0xBE001D, 0x00);
    // Once reached, the state is held: later control writes to a serial port or to the interrupt
    // enable register do not take it back.
    EXPECT_TRUE (board->hardwareInitialised());
}

TEST_F (MasterBoard, FloppyInterruptAndDataRequestReachTheFirmware)
{
    // Leaving reset raises the controller's interrupt, which the board mirrors into RAM.
    board->write8 (0xA80005, 0x00);
    EXPECT_EQ (board->localByte (0x054FBF), 0);
    board->write8 (0xA80005, 0x04);
    EXPECT_EQ (board->localByte (0x054FBF), 1);

    // A read of sector 1 puts the data request on VIA port A bit 7.
    const auto file = juce::File::createTempFile (".img");
    juce::MemoryBlock image (737280, true);
    // The rest of the image is zero, so reading 0xC3 later shows that the data came from the very
    // first byte of the mounted file.
    static_cast<std::uint8_t*> (image.getData())[0] = 0xC3;
    ASSERT_TRUE (file.replaceWithData (image.getData(), image.getSize()));
    ASSERT_TRUE (board->mountDiskImage (file).wasOk());

    // Bit 7 is low before the command and high once its nine bytes are in. The other port A bits
    // stay at one, hence 0x7F and then 0xFF.
    EXPECT_EQ (board->read8 (0xBE0003), 0x7F);
    for (const std::uint8_t byte : { 0x46, 0x00, 0x00, 0x00, 0x01, 0x02, 0x01, 0x1B, 0xFF })
        board->write8 (0xA8000B, byte);
    EXPECT_EQ (board->read8 (0xBE0003), 0xFF);
    EXPECT_EQ (board->read8 (0xA8000B), 0xC3);

    EXPECT_TRUE (board->ejectDiskImage().wasOk());
    file.deleteFile();
}

//==================================================================================================
// Loading

TEST_F (MasterBoard, AcceptedLoadPlacesImageRecordsAndMarkerAndStartsAtColdEntry)
{
    ASSERT_TRUE (loadProgram ("idle"));
    EXPECT_TRUE (board->isLoaded());
    ASSERT_EQ (program.size(), minimumImageSize);

    // Samples every 97th byte of the image, which is placed from 0x1000 upwards.
    for (std::size_t i = 0; i < program.size(); i += 97)
        ASSERT_EQ (board->localByte (static_cast<std::uint32_t> (0x1000 + i)), program[i]);
    EXPECT_EQ (ramLong (*board, 0x400), 0xBABEFACEu);
    // The records are copied out of the image's tail into the shared half and swap order there:
    // the 256 bytes at the end go to 0x5300, and the 512 before them to 0x5400.
    for (std::uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ (board->sharedProgramByte (0x5300 + i), program[42030 + i]);
    for (std::uint32_t i = 0; i < 512; ++i)
        ASSERT_EQ (board->sharedProgramByte (0x5400 + i), program[41518 + i]);

    // Execution begins at the first jump's target, not at the jump itself, with the stack just
    // under 0x100000, where the shared half of RAM begins.
    EXPECT_EQ (board->processor().programCounter(), 0x100Cu);
    EXPECT_EQ (board->processor().addressRegister (7), 0x0FFFFEu);
}

struct RefusedImage
{
    const char* what;
    std::vector<std::uint8_t> image;
    // Tells the two stages of refusal apart. An image with bad jumps or an impossible size is
    // turned away before RAM is written; one that is merely too short for the edit records has
    // already been copied to 0x1000.
    bool copiedToRam;
};

class MasterBoardRefusal : public MasterBoard, public ::testing::WithParamInterface<RefusedImage> {};

TEST_P (MasterBoardRefusal, LeavesTheBoardResetAndNotLoaded)
{
    const auto& c = GetParam();

    // A board that has run and been touched first.
    ASSERT_TRUE (loadProgram ("idle"));
    board->runCycles (10000);
    board->write8 (0xA00100, 0x55);
    board->write8 (0x9A0003, 0xFF);
    board->write8 (0xAA0000, 0x12);
    board->setPanelButton (7, true);
    // This address lies in the private half far above the image, which ends at 0xB52E. Its return
    // to zero must therefore come from clearing RAM, not from being overwritten.
    board->write8 (0x0FF000, 0x77);

    EXPECT_FALSE (board->loadAndStart (blockOf (c.image)));
    EXPECT_FALSE (board->isLoaded());
    // Without a loaded image the board uses up no cycles, so the clock checked below stays at
    // zero.
    EXPECT_EQ (board->runCycles (1000), 0);
    EXPECT_EQ (board->runForAudioSamples (512, 48000.0), 0);
    EXPECT_EQ (board->cyclesSinceLoad(), 0u);
    EXPECT_EQ (board->lcdWritesSinceLoad(), 0u);
    EXPECT_EQ (board->lcdVideoSnapshot()[0x100], 0);
    EXPECT_FALSE (board->panelLed (0));
    EXPECT_FALSE (board->panelButtonPressed (7));
    EXPECT_EQ (board->panelAnalogByte (0), 0x7F);
    EXPECT_EQ (board->ioByte (0xAA0000), 0xFF);
    EXPECT_EQ (board->localByte (0x0FF000), 0);
    EXPECT_EQ (board->localByte (0x400), 0);
    // The size is right, so this is refused only because nothing is loaded.
    EXPECT_FALSE (board->installSoundBank (std::vector<std::uint8_t> (65536)));

    const auto imageByte = board->localByte (0x1000);
    EXPECT_EQ (imageByte, c.copiedToRam ? 0x4E : 0x00);
}

// Private RAM offers 0x100000 - 0x1000 = 0xFF000 bytes for the image, so 0xFF001 is the smallest
// size that cannot fit. The patched cases replace the second jump with 0x4E71 and move the first
// target to 0x100E.
INSTANTIATE_TEST_SUITE_P (Cases, MasterBoardRefusal, ::testing::Values (
    RefusedImage { "empty", {}, false },
    RefusedImage { "only the jumps", bareImage (12), false },
    RefusedImage { "second jump missing", [] { auto i = bareImage (minimumImageSize); i[6] = 0x4E; i[7] = 0x71; return i; }(), false },
    RefusedImage { "first jump elsewhere", [] { auto i = bareImage (minimumImageSize); i[5] = 0x0E; return i; }(), false },
    RefusedImage { "larger than the private RAM", bareImage (0xFF001), false },
    RefusedImage { "too short for the edit records", bareImage (20000), true },
    RefusedImage { "one byte short", bareImage (minimumImageSize - 1), true }));

TEST_F (MasterBoard, LoadOnSharedRamKeepsTheSharedHalfExceptTheEditRecords)
{
    auto shared = std::make_unique<MachineRam>();
    // Marks one byte in every 4096 on both sides of 0x100000. 0x105300 falls between these marks,
    // so the edit record's address is marked separately.
    for (std::size_t a = 0; a < shared->size(); a += 4096)
        (*shared)[a].store (0xA5, std::memory_order_relaxed);
    (*shared)[0x105300].store (0xA5, std::memory_order_relaxed);
    board->setSharedRam (shared.get());

    ASSERT_TRUE (loadProgram ("idle"));
    EXPECT_EQ ((*shared)[0x100000].load(), 0xA5);
    EXPECT_EQ ((*shared)[0x1FF000].load(), 0xA5);
    EXPECT_EQ ((*shared)[0x0FF000].load(), 0x00);
    EXPECT_EQ ((*shared)[0x105300].load(), program[42030]);
    EXPECT_EQ ((*shared)[0x1000].load(), 0x4E);
}

TEST_F (MasterBoard, RecordsAndBanksAreRefusedWithoutChangeWhenTheSizeIsWrong)
{
    EXPECT_FALSE (board->installSoundBank (std::vector<std::uint8_t> (65536, 1))); // nothing loaded
    EXPECT_FALSE (board->installPerformanceBank (std::vector<std::uint8_t> (131072, 1)));
    // Edit records need no loaded image, unlike the banks. The two checks after it read the last
    // byte of each record: 0x5300 + 255 and 0x5400 + 511.
    EXPECT_TRUE (board->installEditRecords (std::vector<std::uint8_t> (256, 7), std::vector<std::uint8_t> (512, 8)));
    EXPECT_EQ (board->sharedProgramByte (0x53FF), 7);
    EXPECT_EQ (board->sharedProgramByte (0x55FF), 8);

    ASSERT_TRUE (loadProgram ("idle")); // the image's own records replace the installed ones
    EXPECT_EQ (board->sharedProgramByte (0x5300), program[42030]);

    // Every pair has at least one wrong size, including the two swapped, and the call must then
    // write neither record.
    const std::vector<std::pair<std::size_t, std::size_t>> wrongRecords { { 255, 512 }, { 256, 511 }, { 512, 256 }, { 0, 0 } };
    for (const auto& [sound, performance] : wrongRecords)
        EXPECT_FALSE (board->installEditRecords (std::vector<std::uint8_t> (sound, 9), std::vector<std::uint8_t> (performance, 9)));
    EXPECT_FALSE (board->installSoundBank (std::vector<std::uint8_t> (65535, 9)));
    EXPECT_FALSE (board->installSoundBank (std::vector<std::uint8_t> (65537, 9)));
    EXPECT_FALSE (board->installPerformanceBank (std::vector<std::uint8_t> (131071, 9)));
    EXPECT_FALSE (board->installPerformanceBank (std::vector<std::uint8_t> (65536, 9)));
    // Looks at the last byte of each 256-byte page from the edit records to the end of the
    // performance bank at 0x47FFF. A 9 there would mean a refused call had still written
    // something.
    for (std::uint32_t offset = 0x5300; offset < 0x48000; offset += 0x100)
        ASSERT_NE (board->sharedProgramByte (offset + 0xFF), 9) << std::hex << offset;

    std::vector<std::uint8_t> sounds (65536), performances (131072);
    for (std::size_t i = 0; i < sounds.size(); ++i)
        sounds[i] = static_cast<std::uint8_t> (i * 7 + 1);
    for (std::size_t i = 0; i < performances.size(); ++i)
        performances[i] = static_cast<std::uint8_t> (i * 3 + 2);
    ASSERT_TRUE (board->installSoundBank (sounds));
    ASSERT_TRUE (board->installPerformanceBank (performances));
    // The sound bank is stored twice, back to back: 0x8000 + 65536 is 0x18000, and the second copy
    // ends where the performance bank starts, at 0x28000.
    for (std::uint32_t i = 0; i < sounds.size(); i += 251)
    {
        ASSERT_EQ (board->sharedProgramByte (0x8000 + i), sounds[i]);
        ASSERT_EQ (board->sharedProgramByte (0x18000 + i), sounds[i]);
    }
    for (std::uint32_t i = 0; i < performances.size(); i += 253)
        ASSERT_EQ (board->sharedProgramByte (0x28000 + i), performances[i]);
    // The loop's last step is 253 * 518 = 131054, so the final byte of the bank needs its own
    // check.
    EXPECT_EQ (board->sharedProgramByte (0x28000 + 131071), performances.back());
}

//==================================================================================================
// Stepping

TEST_F (MasterBoard, AudioSamplesBecomeSixteenMegahertzCyclesWithTheFractionCarried)
{
    ASSERT_TRUE (loadProgram ("idle")); // stopped: every budget is used exactly

    // 441 samples at 44100 Hz are 10 ms, exactly 160000 cycles, so no fraction is left. One sample
    // at 96 kHz is 166.67 cycles: the first call gives 166, the carried part makes the second 167,
    // and the third comes out just under 167 in floating point and gives 166 again.
    EXPECT_EQ (board->runForAudioSamples (441, 44100.0), 160000);
    EXPECT_EQ (board->runForAudioSamples (1, 96000.0), 166);
    EXPECT_EQ (board->runForAudioSamples (1, 96000.0), 167);
    EXPECT_EQ (board->runForAudioSamples (1, 96000.0), 166);
    EXPECT_EQ (board->runForAudioSamples (0, 48000.0), 0);
    EXPECT_EQ (board->runForAudioSamples (64, 0.0), 0);
    EXPECT_EQ (board->runForAudioSamples (64, -44100.0), 0);

    // Over many odd-sized blocks the clock stays exact.
    const auto start = board->cyclesSinceLoad();
    // 300 blocks of 147 samples are 44100 samples, with 53333.33 cycles per block. Dropping the
    // fraction each time would lose about 100 cycles; the tolerance of one covers the part still
    // being carried.
    for (int block = 0; block < 300; ++block)
        board->runForAudioSamples (147, 44100.0);
    EXPECT_NEAR (static_cast<double> (board->cyclesSinceLoad() - start), 16000000.0, 1.0); // one second
}

TEST_F (MasterBoard, ABudgetNearTheLargestIntRunsWholeAndIsCountedWhole)
{
    // 4096 samples at 20 Hz ask for more cycles than an int holds: the request is cut to the
    // largest int, and the last instruction overshoots it. No cycle may be lost to an overflow.
    ASSERT_TRUE (loadProgram ("divide"));
    double fraction = 0.0;
    const int asked = wave::firmware::cpuCyclesForAudioSamples (4096, 20.0, fraction);
    // 4096 / 20 * 16,000,000 is 3,276,800,000 cycles, above the int limit of 2,147,483,647.
    ASSERT_EQ (asked, INT_MAX);

    EXPECT_EQ (board->runCycles (asked), INT_MAX);
    // The returned int cannot express the overshoot, so it shows only in the 64-bit clock, which
    // must pass the budget by less than 136 cycles.
    EXPECT_GE (board->cyclesSinceLoad(), std::uint64_t { INT_MAX });
    EXPECT_LT (board->cyclesSinceLoad(), std::uint64_t { INT_MAX } + 136);

    // And the board keeps time afterwards.
    const auto before = board->cyclesSinceLoad();
    EXPECT_GE (board->runCycles (1000), 1000);
    EXPECT_GE (board->cyclesSinceLoad() - before, 1000u);
}

TEST_F (MasterBoard, ButtonReleasedEarlyStaysDownForThirtyMillisecondsOfMachineTime)
{
    ASSERT_TRUE (loadProgram ("idle"));
    board->setPanelButton (5, true);
    EXPECT_TRUE (board->panelButtonPressed (5));
    board->runCycles (1000);
    board->setPanelButton (5, false);
    EXPECT_TRUE (board->panelButtonPressed (5));
    // Thirty milliseconds are 480000 cycles, counted from the press. This brings the total to
    // 479000, where the button is still down, and the next 2000 cycles take it past the limit.
    board->runCycles (478000);
    EXPECT_TRUE (board->panelButtonPressed (5));
    board->runCycles (2000);
    EXPECT_FALSE (board->panelButtonPressed (5));

    // Released after the minimum: at once.
    board->setPanelButton (6, true);
    board->runCycles (500000);
    board->setPanelButton (6, false);
    EXPECT_FALSE (board->panelButtonPressed (6));
}

TEST_F (MasterBoard, VoiceBoardHandoverIsRefusedUntilTheFirmwareReachedItsLoader)
{
    ASSERT_TRUE (loadProgram ("idle"));
    for (int boards : { 0, 1, 3, 4 })
        EXPECT_FALSE (board->runOs1700VoiceBoardLoaderHandoff (boards)) << boards;
    EXPECT_FALSE (board->completeOs1700VoiceBoardServiceHandoff());
    // A refused handover must leave the processor where it was, still at the cold entry.
    EXPECT_EQ (board->processor().programCounter(), 0x100Cu);
}

TEST_F (MasterBoard, ProgramSeesEveryDeviceThroughTheMap)
{
    ASSERT_TRUE (loadProgram ("memory_map"));
    board->setPanelButton (3, true);
    board->setPanelButton (25, true);
    board->setPanelAnalog (16, 0.5f);
    board->pushMidiByte (1, 0x90);
    // The budget is only an upper limit for the program; the 0xAA it leaves at 0x8FF is what shows
    // that the results below are complete.
    board->runCycles (20000);

    ASSERT_EQ (board->localByte (0x8FF), 0xAA) << "the program did not finish";
    const std::vector<std::pair<int, std::uint8_t>> expected {
        { 0, 0x5A },  { 1, 0xF7 },  { 2, 0xFD },  { 3, 0x44 },  { 4, 128 },   { 5, 0xFF },  { 7, 0x60 },
        { 8, 0x7F },  { 9, 0x03 },  { 10, 0x90 }, { 11, 0x02 }, { 12, 0x00 }, { 13, 0x80 }, { 14, 0xFF },
        { 15, 0x77 },
    };
    // Offset 4 holds the 128 that analog input 16 gives at 0.5. Offsets 9 to 11 match a serial
    // port's status, its byte 0x90 and the status once emptied.
    for (const auto& [offset, value] : expected)
        EXPECT_EQ (board->localByte (0x800 + static_cast<std::uint32_t> (offset)), value) << "result " << offset;

    EXPECT_EQ (board->lcdDisplayPage(), 3);
    EXPECT_EQ (board->lcdWritesSinceLoad(), 1u);
    EXPECT_TRUE (board->panelLed (1));
    EXPECT_TRUE (board->panelLed (4));
    EXPECT_TRUE (board->panelLed (63));
    EXPECT_TRUE (board->hardwareInitialised());
}

// Runs the timer program with the given mode and latch until the timer has started; returns
// the cycle at which it first expires.
std::uint64_t startTimerProgram (MasterFirmwareRuntime& board, const std::vector<std::uint8_t>& image,
                                 bool freeRunning, std::uint16_t latch)
{
    if (! board.loadAndStart (blockOf (image)))
        return 0;
    // The mode and latch go in after loading, because a load clears private RAM, and before the
    // first cycle, so the program finds them when it runs.
    board.write8 (0x500, freeRunning ? 0x40 : 0x00);
    board.write8 (0x501, static_cast<std::uint8_t> (latch & 0xFF));
    board.write8 (0x502, static_cast<std::uint8_t> (latch >> 8));
    // The count is negative while no timer is running. Steps of 8 cycles stop soon after the
    // program starts it, well before the expiry, and the limit of 100 steps ends the wait if it
    // never starts.
    for (int i = 0; i < 100 && board.viaDevice().cpuCyclesUntilTimerEvent() < 0; ++i)
        board.runCycles (8);
    return board.cyclesSinceLoad() + static_cast<std::uint64_t> (board.viaDevice().cpuCyclesUntilTimerEvent());
}

class MasterBoardTimer : public MasterBoard, public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P (MasterBoardTimer, FreeRunningTimerInterruptsOncePerPeriod)
{
    const auto latch = GetParam();
    // One VIA clock is 10 CPU cycles and a period lasts latch + 2 of them, so a latch of 60 gives
    // 620 cycles and 500 gives 5020.
    const std::uint64_t period = latch * 10u + 20u;
    const auto first = startTimerProgram (*board, wave::test::loadBlob ("via_timer"), true, latch);
    ASSERT_TRUE (board->isLoaded());
    EXPECT_EQ (ramLong (*board, 0x600), 0u);

    // Stop half a period after an expiry; a period off by one VIA clock would drift by more
    // than that over 400 periods.
    constexpr std::uint64_t periods = 400;
    // With a latch of 500, an error of one VIA clock adds up to 4000 cycles over 400 periods, more
    // than the half period of 2510. The half period also leaves the interrupt handler time to
    // count the last expiry.
    const auto target = first + periods * period + period / 2;
    // A run may overshoot its budget, so the remainder is worked out afresh each time. The cap of
    // 100000 keeps it within an int.
    while (board->cyclesSinceLoad() < target)
        board->runCycles (static_cast<int> (std::min<std::uint64_t> (target - board->cyclesSinceLoad(), 100000)));

    // The added one is the expiry at the starting point itself: 400.5 periods divide down to 400,
    // making 401 interrupts.
    const auto expiries = (board->cyclesSinceLoad() - first) / period + 1;
    EXPECT_EQ (ramLong (*board, 0x600), expiries);
    EXPECT_EQ (expiries, periods + 1);
}

INSTANTIATE_TEST_SUITE_P (Latches, MasterBoardTimer, ::testing::Values<std::uint16_t> (60, 100, 500));

TEST_F (MasterBoard, OneShotTimerInterruptsOnceAtItsExpiry)
{
    const auto first = startTimerProgram (*board, wave::test::loadBlob ("via_timer"), false, 1000);
    ASSERT_TRUE (board->isLoaded());

    // Stops about 40 cycles short of the expiry to show that the interrupt is not early. The next
    // 300 cycles cross it and leave room for the handler to raise the count.
    board->runCycles (static_cast<int> (first - board->cyclesSinceLoad()) - 40);
    EXPECT_EQ (ramLong (*board, 0x600), 0u);
    board->runCycles (300);
    EXPECT_EQ (ramLong (*board, 0x600), 1u);

    // A latch of 1000 means 10020 cycles per period, so a timer that wrongly reloaded would
    // interrupt almost a hundred more times here. The -1 then says that no further expiry is due.
    board->runCycles (1000000);
    EXPECT_EQ (ramLong (*board, 0x600), 1u);
    EXPECT_EQ (board->viaDevice().cpuCyclesUntilTimerEvent(), -1);
}

} // namespace
