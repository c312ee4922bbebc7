// The 68000's thread is the audio thread: once a medium is mounted, no sector transfer the
// firmware can ask for may allocate memory there, not even the longest one (sector 1 up to
// end-of-track 255, which runs on past the track into the following sectors).

#include "FloppyTestSupport.h"
#include "ThreadAllocations.h"

using namespace wave::test;

TEST (TransferAllocation, TheLongestReadAndWriteAllocateNothing)
{
    ScratchFolder scratch;
    for (const std::size_t size : { std::size_t { 737280 }, std::size_t { 1474560 } })
    {
        wave::firmware::Dp8473 fdc;
        ASSERT_TRUE (fdc.mount (scratch.write ("disk.img", patternImage (size))).wasOk());
        Driver d { fdc };

        const auto before = allocationsOnThisThread();
        std::size_t transferred[2] = {};
        std::uint8_t st0[2] = { 0xFF, 0xFF };
        for (const bool write : { false, true })
        {
            for (const std::uint8_t b : { write ? cmdWriteData : cmdReadData, std::uint8_t { 0 }, std::uint8_t { 0 },
                                          std::uint8_t { 0 }, std::uint8_t { 1 }, std::uint8_t { 2 },
                                          std::uint8_t { 255 }, std::uint8_t { 0x1B }, std::uint8_t { 0xFF } })
                d.setReg (regData, b);
            for (; transferred[write] < 255u * 512u && fdc.drqAsserted(); ++transferred[write])
            {
                if (write)
                    d.setReg (regData, 0x5A);
                else
                    (void) d.reg (regData);
            }
            d.terminalCount();
            st0[write] = d.reg (regData);
            while (d.status() == 0xD0)
                (void) d.reg (regData);
        }
        const auto allocations = allocationsOnThisThread() - before;

        EXPECT_EQ (allocations, 0u) << size;
        EXPECT_EQ (transferred[0], 255u * 512u) << size;
        EXPECT_EQ (transferred[1], 255u * 512u) << size;
        EXPECT_EQ (st0[0], 0x00) << size;
        EXPECT_EQ (st0[1], 0x00) << size;
        // The written bytes reached the image, running on past the first track.
        const auto image = toBytes (fdc.mountedImageSnapshot());
        EXPECT_EQ (slice (image, 0, 512), Bytes (512, 0x5A));
        EXPECT_EQ (slice (image, 254 * 512, 512), Bytes (512, 0x5A));
        EXPECT_EQ (slice (image, 255 * 512, 512), slice (patternImage (size), 255 * 512, 512));
    }
}
