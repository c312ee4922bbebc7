// The controller as the firmware's disk driver sees it: command sequences through the registers,
// main status, data request, interrupt and result bytes, on a 720 KB image.

#include "DiskWriteBackGate.h"
#include "FloppyTestSupport.h"

#include <atomic>

using namespace wave::test;
using wave::firmware::Dp8473;

namespace
{
constexpr std::size_t image720k = 737280;

std::size_t offsetOf720k (int c, int h, int r)
{
    return static_cast<std::size_t> (((c * 2 + h) * 9 + r - 1) * 512);
}

class ControllerCommands : public ::testing::Test
{
protected:
    ScratchFolder scratch;
    Bytes image = patternImage (image720k);
    std::optional<Dp8473> fdc;

    void SetUp() override
    {
        fdc.emplace();
        ASSERT_TRUE (fdc->mount (scratch.write ("disk.img", image)).wasOk());

        // Out of reset with drive 0 selected, then acknowledge the reset's seek end the way
        // the firmware does.
        auto d = fw();
        d.setReg (regDigitalOutput, 0x1C);
        d.command ({ cmdSenseInterrupt });
        ASSERT_EQ (d.result(), (Bytes { 0x20, 0x00 }));
    }

    void TearDown() override { fdc.reset(); }

    Driver fw() { return { *fdc }; }
    Bytes imageNow() const { return toBytes (fdc->mountedImageSnapshot()); }
};

Bytes readWriteCommand (std::uint8_t code, int drive, int c, int h, int r, int n, int eot)
{
    return { code, static_cast<std::uint8_t> (((h & 1) << 2) | drive), static_cast<std::uint8_t> (c),
             static_cast<std::uint8_t> (h), static_cast<std::uint8_t> (r), static_cast<std::uint8_t> (n),
             static_cast<std::uint8_t> (eot), 0x1B, 0xFF };
}
} // namespace

TEST_F (ControllerCommands, RegisterMapOutsideCommands)
{
    auto d = fw();
    EXPECT_EQ (d.status(), 0x80);
    EXPECT_EQ (d.reg (regDigitalOutput), 0xFF);
    EXPECT_EQ (d.reg (0), 0xFF);
    EXPECT_EQ (d.reg (regData), 0xFF) << "no result to read";
    EXPECT_EQ (d.reg (regDigitalInput), 0x00) << "medium mounted, disk-changed cleared";
    EXPECT_EQ (fdc->read (fdcWindow + 0x40 + regMainStatus), 0x80) << "only the low six bits select";

    // Register 49 clears the interrupt on a read, not on a write.
    d.command ({ cmdSeek, 0x00, 0x03 });
    ASSERT_TRUE (fdc->interruptPending());
    d.setReg (regClearInterrupt, 0);
    EXPECT_TRUE (fdc->interruptPending());
    EXPECT_EQ (d.reg (regClearInterrupt), 0x00);
    EXPECT_FALSE (fdc->interruptPending());

    // Terminal count outside a transfer changes nothing.
    EXPECT_EQ (d.reg (regTerminalCount), 0x00);
    EXPECT_EQ (d.status(), 0x80);
    EXPECT_FALSE (fdc->interruptPending());

    // Writing the configuration control register is harmless.
    d.setReg (regDigitalInput, 0x03);
    EXPECT_EQ (d.reg (regDigitalInput), 0x00);
}

TEST_F (ControllerCommands, SpecifyTakesThreeBytesAndGivesNoResult)
{
    auto d = fw();
    d.setReg (regData, cmdSpecify);
    EXPECT_EQ (d.status(), 0x90);
    d.setReg (regData, 0xDF);
    EXPECT_EQ (d.status(), 0x90);
    d.setReg (regData, 0x02);
    EXPECT_EQ (d.status(), 0x80);
    EXPECT_FALSE (fdc->interruptPending());
    EXPECT_EQ (d.reg (regData), 0xFF);
}

TEST_F (ControllerCommands, SeekRecalibrateAndSenseInterruptStatus)
{
    auto d = fw();
    d.command ({ cmdSeek, 0x01, 5 });
    EXPECT_EQ (d.status(), 0x80) << "a seek has no result phase";
    EXPECT_TRUE (fdc->interruptPending());
    EXPECT_FALSE (fdc->drqAsserted());

    d.command ({ cmdSenseInterrupt });
    EXPECT_FALSE (fdc->interruptPending());
    EXPECT_EQ (d.result(), (Bytes { 0x21, 5 }));
    EXPECT_EQ (d.status(), 0x80);

    d.command ({ cmdSenseInterrupt });
    EXPECT_EQ (d.result(), (Bytes { 0x80, 5 })) << "nothing pending: the cylinder of the last drive";

    d.command ({ cmdRecalibrate, 0x01 });
    EXPECT_TRUE (fdc->interruptPending());
    d.command ({ cmdSenseInterrupt });
    EXPECT_EQ (d.result(), (Bytes { 0x21, 0 }));
}

TEST_F (ControllerCommands, LeavingResetRaisesASeekEndForTheSelectedDrive)
{
    auto d = fw();
    d.command ({ cmdSeek, 0x02, 17 }); // its seek end is left waiting

    // A read in progress, and the seek end that nobody asked for, are dropped by the reset.
    d.command (readWriteCommand (cmdReadData, 0, 0, 0, 1, 2, 1));
    ASSERT_TRUE (fdc->drqAsserted());
    d.setReg (regDigitalOutput, 0x00);
    EXPECT_EQ (d.status(), 0x80);
    EXPECT_FALSE (fdc->drqAsserted());
    EXPECT_FALSE (fdc->interruptPending());
    d.command ({ cmdSenseInterrupt });
    EXPECT_EQ (d.result(), (Bytes { 0x80, 17 }));

    d.setReg (regDigitalOutput, 0x1E);
    EXPECT_TRUE (fdc->interruptPending());
    d.command ({ cmdSenseInterrupt });
    EXPECT_EQ (d.result(), (Bytes { 0x22, 17 })) << "drive from the low two bits, its head position kept";

    d.setReg (regDigitalOutput, 0x1D);
    EXPECT_FALSE (fdc->interruptPending()) << "bit 2 already set: no new seek end";
}

TEST_F (ControllerCommands, SenseDriveStatus)
{
    auto d = fw();
    d.command ({ cmdSeek, 0x01, 3 });
    d.command ({ cmdSenseInterrupt });
    d.result();

    struct Case
    {
        std::uint8_t unit;
        std::uint8_t st3;
    };
    // 0x20 ready (medium), 0x10 track 0, 0x04 head, low bits the drive; the image is writable.
    for (const auto& c : { Case { 0x00, 0x30 }, Case { 0x05, 0x25 }, Case { 0x01, 0x21 }, Case { 0x07, 0x37 } })
    {
        d.command ({ cmdSenseDrive, c.unit });
        EXPECT_EQ (d.result(), (Bytes { c.st3 })) << "unit byte " << int (c.unit);
        EXPECT_FALSE (fdc->interruptPending());
    }
}

TEST_F (ControllerCommands, InvalidCodesGiveOneByteResult)
{
    auto d = fw();
    for (int code : { 0, 1, 11, 14, 16, 18, 19, 20, 21, 22, 23, 24, 26, 27, 28, 30, 31 })
    {
        for (int high : { 0x00, 0xE0 })
        {
            d.command ({ static_cast<std::uint8_t> (code | high) });
            EXPECT_EQ (d.status(), 0xD0) << "code " << code;
            EXPECT_FALSE (fdc->interruptPending()) << "code " << code;
            EXPECT_EQ (d.result(), (Bytes { 0x80 })) << "code " << code;
            EXPECT_EQ (d.status(), 0x80);
        }
    }
}

TEST_F (ControllerCommands, ReadDataOfOneSector)
{
    auto d = fw();
    d.setReg (regDigitalOutput, 0x1D); // drive 1 selected: the result's ST0 reports it

    d.command (readWriteCommand (cmdReadData, 1, 3, 1, 4, 2, 4));
    EXPECT_EQ (d.status(), 0xD0);
    EXPECT_TRUE (fdc->drqAsserted());

    const auto data = d.readData (512);
    EXPECT_EQ (data, slice (image, offsetOf720k (3, 1, 4), 512));
    EXPECT_EQ (fdc->mediaBytesRead(), 512u);

    // The phase lasts until terminal count; past the buffer the data register reads zeros that
    // do not count as medium bytes.
    EXPECT_TRUE (fdc->drqAsserted());
    EXPECT_EQ (d.reg (regData), 0x00);
    EXPECT_EQ (fdc->mediaBytesRead(), 512u);
    EXPECT_FALSE (fdc->interruptPending());

    d.terminalCount();
    EXPECT_FALSE (fdc->drqAsserted());
    EXPECT_TRUE (fdc->interruptPending());
    EXPECT_EQ (d.status(), 0xD0);
    EXPECT_EQ (d.result(), (Bytes { 0x05, 0x00, 0x00, 3, 1, 4, 2 }));
    EXPECT_EQ (d.status(), 0x80);
    EXPECT_FALSE (fdc->interruptPending()) << "reading the last result byte clears the interrupt";
    EXPECT_EQ (fdc->mediaBytesRead(), 512u) << "result bytes are not medium bytes";
}

TEST_F (ControllerCommands, MultiSectorReadsAndTheSectorInTheResult)
{
    struct Case
    {
        int c, h, r, eot;
        std::size_t taken;
        int resultR;
    };
    const Case cases[] = {
        { 0, 0, 1, 9, 4608, 9 },  // a whole track
        { 0, 0, 1, 9, 512, 1 },   // stopped after the first sector
        { 4, 1, 2, 9, 1500, 3 },  // two whole sectors and part of a third
        { 10, 0, 8, 10, 1536, 9 },// runs on into head 1 of the cylinder; R is held to the track
        { 10, 0, 5, 3, 512, 5 },  // EOT below R: one sector
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "C" << c.c << " H" << c.h << " R" << c.r << " EOT" << c.eot);
        auto d = fw();
        const auto t = d.readSectors (c.c, c.h, c.r, c.eot, c.taken);
        EXPECT_EQ (t.data, slice (image, offsetOf720k (c.c, c.h, c.r), c.taken));
        EXPECT_EQ (t.result, (Bytes { static_cast<std::uint8_t> (c.h << 2), 0, 0, static_cast<std::uint8_t> (c.c),
                                      static_cast<std::uint8_t> (c.h), static_cast<std::uint8_t> (c.resultR), 2 }));
    }
}

TEST_F (ControllerCommands, EveryReadAndWriteVariantMovesSectorData)
{
    // Read Track, Read Deleted Data and the three Scans are served as plain reads and Write
    // Deleted Data as a plain write; the multi-track, MFM and skip bits change nothing.
    struct Case
    {
        std::uint8_t code;
        bool write;
    };
    const Case cases[] = {
        { 0x02, false }, { 0xE6, false }, { 0x4C, false }, { 0x11, false },
        { 0x79, false }, { 0xBD, false }, { 0xC5, true },  { 0x49, true },
    };

    auto expected = image;
    int r = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "command 0x" << std::hex << int (c.code));
        auto d = fw();
        const auto at = offsetOf720k (12, 1, r);
        d.command (readWriteCommand (c.code, 0, 12, 1, r, 2, r));
        ASSERT_TRUE (fdc->drqAsserted());
        if (c.write)
        {
            EXPECT_EQ (d.status(), 0x90);
            d.writeData (Bytes (512, static_cast<std::uint8_t> (r)));
            std::fill_n (expected.begin() + static_cast<std::ptrdiff_t> (at), 512, static_cast<std::uint8_t> (r));
        }
        else
        {
            EXPECT_EQ (d.status(), 0xD0);
            EXPECT_EQ (d.readData (512), slice (image, at, 512));
        }
        d.terminalCount();
        EXPECT_EQ (d.result(), (Bytes { 0x04, 0, 0, 12, 1, static_cast<std::uint8_t> (r), 2 }));
        ++r;
    }
    EXPECT_EQ (imageNow(), expected);
}

TEST_F (ControllerCommands, ReadPastTheEndOfTheImageGivesZeros)
{
    auto d = fw();
    d.command (readWriteCommand (cmdReadData, 0, 79, 1, 9, 2, 11));
    const auto data = d.readData (3 * 512);
    ASSERT_EQ (data.size(), 3u * 512u) << "the buffer covers R to EOT";
    EXPECT_EQ (slice (data, 0, 512), slice (image, image720k - 512, 512));
    EXPECT_EQ (slice (data, 512, 1024), Bytes (1024, 0));
    EXPECT_EQ (fdc->mediaBytesRead(), 3u * 512u) << "the buffer's zeros count: they came through the phase";
    d.terminalCount();
    EXPECT_EQ (d.result(), (Bytes { 0x04, 0, 0, 79, 1, 9, 2 }));
}

TEST_F (ControllerCommands, BadRequestsEndAtOnceWithNoData)
{
    struct Case
    {
        const char* what;
        int c, h, r, n, drive;
    };
    const Case cases[] = {
        { "cylinder past the last", 80, 0, 1, 2, 0 },
        { "head 2", 0, 2, 1, 2, 1 },
        { "sector 0", 5, 1, 0, 2, 2 },
        { "sector past the track", 5, 0, 10, 2, 3 },
        { "size code of 1024 bytes", 0, 0, 1, 3, 0 },
        { "size code of 256 bytes", 0, 0, 1, 1, 0 },
        { "size code 7", 0, 0, 1, 7, 0 },
        { "size code 255", 0, 0, 1, 255, 0 },
    };

    for (std::uint8_t code : { cmdReadData, cmdWriteData })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.what << (code == cmdReadData ? " (read)" : " (write)"));
            auto d = fw();
            d.command (readWriteCommand (code, c.drive, c.c, c.h, c.r, c.n, 9));
            EXPECT_FALSE (fdc->drqAsserted());
            EXPECT_TRUE (fdc->interruptPending());
            EXPECT_EQ (d.result(),
                       (Bytes { static_cast<std::uint8_t> (0x40 | (c.h << 2) | c.drive), 0x04, 0x00,
                                static_cast<std::uint8_t> (c.c), static_cast<std::uint8_t> (c.h),
                                static_cast<std::uint8_t> (c.r), static_cast<std::uint8_t> (c.n) }));
        }
    }
    EXPECT_EQ (imageNow(), image);
    EXPECT_EQ (fdc->mediaBytesRead(), 0u);
}

TEST_F (ControllerCommands, WriteDataChangesOnlyTheSectorsSent)
{
    DiskWriteBackGate held (*fdc); // the changes stay unsaved until the end of the test
    auto d = fw();
    const auto sent = patternImage (1024, 99);

    // One whole sector, with ten extra bytes that the controller drops.
    auto extra = slice (sent, 0, 512);
    extra.insert (extra.end(), 10, 0xEE);
    d.command (readWriteCommand (cmdWriteData, 0, 5, 0, 2, 2, 2));
    EXPECT_EQ (d.status(), 0x90);
    EXPECT_TRUE (fdc->drqAsserted());
    for (auto b : extra)
        d.setReg (regData, b);
    EXPECT_EQ (imageNow(), image) << "nothing reaches the medium before terminal count";
    d.terminalCount();
    EXPECT_TRUE (fdc->interruptPending());
    EXPECT_EQ (d.result(), (Bytes { 0x00, 0, 0, 5, 0, 2, 2 }));

    auto expected = image;
    std::copy (sent.begin(), sent.begin() + 512, expected.begin() + static_cast<std::ptrdiff_t> (offsetOf720k (5, 0, 2)));
    EXPECT_EQ (imageNow(), expected);

    // Two sectors across the end of the track, the second cut short by terminal count.
    EXPECT_EQ (d.writeSectors (6, 1, 9, 10, slice (sent, 0, 700)), (Bytes { 0x04, 0, 0, 6, 1, 9, 2 }));
    std::copy (sent.begin(), sent.begin() + 700, expected.begin() + static_cast<std::ptrdiff_t> (offsetOf720k (6, 1, 9)));
    EXPECT_EQ (imageNow(), expected);

    EXPECT_TRUE (fdc->mountedDescription().endsWith (" *")) << fdc->mountedDescription();
}

TEST_F (ControllerCommands, WriteAndFormatOnAReadOnlyImageAreRefused)
{
    const auto file = scratch.write ("locked.img", image);
    ASSERT_TRUE (mountReadOnly (*fdc, file).wasOk());
    ASSERT_FALSE (fdc->isWritable());

    auto d = fw();
    EXPECT_EQ (d.writeSectors (2, 1, 3, 3, Bytes (512, 0x11)), (Bytes { 0x44, 0x02, 0x00, 2, 1, 3, 2 }));
    EXPECT_FALSE (fdc->drqAsserted());

    d.command ({ cmdFormatTrack, 0x00, 2, 9, 0x54, 0xE5 });
    EXPECT_EQ (d.result(), (Bytes { 0x40, 0x02, 0x00, 0, 0, 1, 2 }));

    d.command ({ cmdSenseDrive, 0x00 });
    EXPECT_EQ (d.result(), (Bytes { 0x70 })) << "write protected, ready, track 0";

    EXPECT_EQ (imageNow(), image);
    EXPECT_EQ (fdc->mountedDescription(),
               juce::String::fromUTF8 ("locked.img \xe2\x80\x94 80 tracks, 2 sides, 9 sectors (read-only)"));
    EXPECT_TRUE (fdc->flush().wasOk());
    file.setReadOnly (false);
}

TEST_F (ControllerCommands, FormatTrackFillsTheSectorsOfValidIds)
{
    auto d = fw();
    d.command ({ cmdSeek, 0x00, 2 });
    d.command ({ cmdSenseInterrupt });
    d.result();

    d.command ({ cmdFormatTrack, 0x04, 2, 9, 0x54, 0xE5 });
    EXPECT_EQ (d.status(), 0x90);
    EXPECT_TRUE (fdc->drqAsserted());

    Bytes ids;
    for (int r = 1; r <= 9; ++r)
    {
        // The ID of sector 5 names a cylinder the medium does not have: it is skipped.
        ids.insert (ids.end(), { static_cast<std::uint8_t> (r == 5 ? 90 : 2), 1, static_cast<std::uint8_t> (r), 2 });
    }
    d.writeData (ids);
    d.terminalCount();
    EXPECT_TRUE (fdc->interruptPending());
    EXPECT_EQ (d.result(), (Bytes { 0x04, 0, 0, 2, 1, 9, 2 }));

    auto expected = image;
    for (int r = 1; r <= 9; ++r)
        if (r != 5)
            std::fill_n (expected.begin() + static_cast<std::ptrdiff_t> (offsetOf720k (2, 1, r)), 512, 0xE5);
    EXPECT_EQ (imageNow(), expected);
}

TEST_F (ControllerCommands, FormatStopsAtTheFirstIncompleteId)
{
    auto d = fw();
    d.command ({ cmdFormatTrack, 0x00, 2, 9, 0x54, 0x00 });
    d.writeData ({ 0, 0, 1, 2, 0, 0, 2, 2, 0, 0, 3, 2, 0, 0 });
    d.terminalCount();
    EXPECT_EQ (d.result(), (Bytes { 0x00, 0, 0, 0, 0, 3, 2 }));

    auto expected = image;
    std::fill_n (expected.begin(), 3 * 512, 0x00);
    EXPECT_EQ (imageNow(), expected);

    // A format of no sectors is refused.
    d.command ({ cmdFormatTrack, 0x04, 2, 0, 0x54, 0x00 });
    EXPECT_FALSE (fdc->drqAsserted());
    EXPECT_EQ (d.result(), (Bytes { 0x44, 0x04, 0x00, 0, 1, 1, 2 }));
}

TEST_F (ControllerCommands, ReadIdReportsSectorOneOfThePresentCylinder)
{
    auto d = fw();
    d.command ({ cmdSeek, 0x02, 7 });
    d.command ({ cmdSenseInterrupt });
    d.result();

    d.command ({ cmdReadId, 0x06 });
    EXPECT_TRUE (fdc->interruptPending());
    EXPECT_EQ (d.result(), (Bytes { 0x06, 0x00, 0x00, 7, 1, 1, 2 }));
    EXPECT_FALSE (fdc->interruptPending());
}

TEST_F (ControllerCommands, ACommandByteAbandonsAnUnreadResult)
{
    auto d = fw();
    d.command ({ cmdSeek, 0x00, 4 });
    d.command ({ cmdSenseInterrupt });
    d.result();

    d.command ({ cmdReadId, 0x00 });
    EXPECT_EQ (d.reg (regData), 0x00);
    EXPECT_EQ (d.reg (regDataMirror), 0x00) << "the data register is also at 27";

    d.command ({ cmdSenseInterrupt });
    EXPECT_EQ (d.result(), (Bytes { 0x80, 4 }));
    EXPECT_EQ (d.status(), 0x80);
}

TEST_F (ControllerCommands, MediaBytesReadRestartsOnMountAndEject)
{
    auto d = fw();
    d.readSectors (0, 0, 1, 2, 1024);
    EXPECT_EQ (fdc->mediaBytesRead(), 1024u);

    ASSERT_TRUE (fdc->mount (scratch.write ("other.img", Bytes (image720k, 0))).wasOk());
    EXPECT_EQ (fdc->mediaBytesRead(), 0u);
    d.readSectors (0, 0, 1, 1, 512);
    EXPECT_EQ (fdc->mediaBytesRead(), 512u);

    ASSERT_TRUE (fdc->eject().wasOk());
    EXPECT_EQ (fdc->mediaBytesRead(), 0u);
}

TEST (ControllerWithoutMedium, AnswersCommandsWithNotReady)
{
    Dp8473 fdc;
    Driver d { fdc };
    EXPECT_FALSE (fdc.isMounted());
    EXPECT_EQ (d.reg (regDigitalInput), 0x80);
    EXPECT_EQ (fdc.mountedDescription(), "No disk mounted");
    EXPECT_EQ (fdc.mountedImageSnapshot().getSize(), 0u);

    EXPECT_EQ (d.readSectors (0, 0, 1, 1, 512).result, (Bytes { 0x40, 0x04, 0x00, 0, 0, 1, 2 }));
    EXPECT_EQ (d.writeSectors (1, 1, 1, 1, Bytes (512, 0)), (Bytes { 0x44, 0x04, 0x00, 1, 1, 1, 2 }));

    d.command ({ cmdReadId, 0x05 });
    EXPECT_EQ (d.result(), (Bytes { 0x45, 0x04, 0x00, 0, 1, 1, 2 }));

    d.command ({ cmdFormatTrack, 0x00, 2, 9, 0x54, 0xE5 });
    EXPECT_EQ (d.result(), (Bytes { 0x40, 0x02, 0x00, 0, 0, 1, 2 }));

    d.command ({ cmdSenseDrive, 0x02 });
    EXPECT_EQ (d.result(), (Bytes { 0x52 })) << "not ready, write protected, track 0";

    // A seek still works and clears disk-changed, but with no medium the drive keeps reporting it.
    d.command ({ cmdRecalibrate, 0x00 });
    EXPECT_EQ (d.reg (regDigitalInput), 0x80);
    EXPECT_TRUE (fdc.eject().wasOk());
}

TEST (ControllerTraffic, RandomRegisterAccessesKeepTheControllerConsistent)
{
    // Whatever the CPU writes, on whatever geometry, the controller stays in one of its phases
    // and the medium keeps its size.
    Bytes small (4 * 8192, 0); // two cylinders of one head of two 8192-byte sectors
    small[11] = 0x00, small[12] = 0x20, small[19] = 4, small[24] = 2, small[26] = 1;

    for (const auto& image : { patternImage (737280), small })
    {
        ScratchFolder scratch;
        Dp8473 fdc;
        ASSERT_TRUE (fdc.mount (scratch.write ("noise.img", image)).wasOk());
        juce::Random random (1234);

        // Mostly data-register traffic, with command codes that start transfers more often
        // than chance would.
        const std::uint32_t registers[] = { regData, regData, regData, regData, regDataMirror, regMainStatus,
                                            regTerminalCount, regDigitalOutput, regDigitalInput, regClearInterrupt, 0, 63 };
        const std::uint8_t commands[] = { cmdReadData, cmdWriteData, cmdFormatTrack, cmdReadId, cmdSeek, 0x42, 0x51 };
        const std::uint8_t smallValues[] = { 0, 1, 1, 2, 6 }; // valid C, H, R and N turn up often
        int transferSteps = 0;

        for (int i = 0; i < 200000; ++i)
        {
            const auto reg = registers[random.nextInt (static_cast<int> (std::size (registers)))];
            std::uint8_t value = static_cast<std::uint8_t> (random.nextInt (256));
            if (random.nextInt (4) == 0)
                value = commands[random.nextInt (static_cast<int> (std::size (commands)))];
            else if (random.nextBool())
                value = smallValues[random.nextInt (static_cast<int> (std::size (smallValues)))];
            if (random.nextBool())
                fdc.write (fdcWindow + reg, value);
            else
                fdc.read (fdcWindow + reg);

            const auto status = fdc.read (fdcWindow + regMainStatus);
            ASSERT_TRUE (status == 0x80 || status == 0x90 || status == 0xD0) << "step " << i;
            ASSERT_FALSE (fdc.drqAsserted() && status == 0x80) << "step " << i;
            transferSteps += fdc.drqAsserted() ? 1 : 0;
        }
        EXPECT_GT (transferSteps, 1000) << "the traffic should reach the data phases";
        EXPECT_EQ (fdc.mountedImageSnapshot().getSize(), image.size());
    }
}

TEST (ControllerTraffic, MountingAndQueriesWhileTheFirmwareReadsAndWrites)
{
    // The 68000's thread reads sector 1 and writes sector 2 over and over while the message
    // thread swaps the medium, ejects it, writes it back and asks for copies and menu text, and
    // the save thread writes back on its own. Every read that completes carries sector 1 of one
    // whole image (sector 1 is never written).
    ScratchFolder scratch;
    const auto imageA = patternImage (737280, 11);
    const auto imageB = patternImage (1474560, 12);
    const auto fileA = scratch.write ("a.img", imageA);
    const auto fileB = scratch.write ("b.img", imageB);

    Dp8473 fdc;
    ASSERT_TRUE (fdc.mount (fileA).wasOk());
    // A mount lets the medium go only once a write-back has caught every change, so writes
    // without pause would hold it off for as long as they last: they pause for the mounts.
    std::atomic<bool> stop { false }, writesAllowed { false };
    std::atomic<int> completedReads { 0 }, mixedReads { 0 }, completedWrites { 0 };

    std::thread firmware ([&] {
        Driver d { fdc };
        for (std::uint8_t round = 0; ! stop.load(); ++round)
        {
            // Leftovers of a command cut short by a medium change go with a controller reset.
            d.setReg (regDigitalOutput, 0x00);
            d.setReg (regDigitalOutput, 0x1C);
            const bool write = writesAllowed.load() && (round & 1) != 0;
            const std::uint8_t r = write ? 2 : 1;
            for (auto b : { write ? cmdWriteData : cmdReadData, std::uint8_t { 0 }, std::uint8_t { 0 },
                            std::uint8_t { 0 }, r, std::uint8_t { 2 }, r, std::uint8_t { 0x1B }, std::uint8_t { 0xFF } })
                d.setReg (regData, b);

            Bytes data;
            for (std::size_t i = 0; i < 512 && fdc.drqAsserted(); ++i)
            {
                if (write)
                    d.setReg (regData, round);
                else
                    data.push_back (d.reg (regData));
            }
            if (! fdc.drqAsserted())
                continue;
            d.terminalCount();
            const auto result = d.result();
            if (result.size() != 7 || result[0] != 0x00 || result[1] != 0x00)
                continue;

            if (write)
            {
                ++completedWrites;
            }
            else
            {
                ++completedReads;
                if (data != slice (imageA, 0, 512) && data != slice (imageB, 0, 512))
                    ++mixedReads;
            }
        }
    });

    for (int i = 0; i < 200; ++i)
    {
        writesAllowed = false;
        if (i % 10 == 0)
        {
            EXPECT_TRUE (fdc.eject().wasOk());
            EXPECT_EQ (fdc.mountedDescription(), "No disk mounted");
        }
        EXPECT_TRUE (fdc.mount (i % 2 == 0 ? fileB : fileA).wasOk());
        writesAllowed = true;
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_TRUE (fdc.mountedDescription().contains ("80 tracks"));
            EXPECT_GE (fdc.mountedImageSnapshot().getSize(), imageA.size());
            EXPECT_TRUE (fdc.flush().wasOk());
        }
    }
    // On a loaded machine the firmware's thread may not have finished a single write between the
    // medium changes: the traffic goes on, without changes, until both kinds have completed.
    writesAllowed = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while ((completedReads.load() == 0 || completedWrites.load() == 0)
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    stop = true;
    firmware.join();

    EXPECT_GT (completedReads, 0);
    EXPECT_GT (completedWrites, 0);
    EXPECT_EQ (mixedReads, 0);
}
