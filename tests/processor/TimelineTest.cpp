// The firmware timeline: the block cut at the MIDI events, MIDI that does not fit the firmware's
// ring, the pending program selection, and the filter calibration codes.

#include "ProcessorHarness.h"
#include "SetImages.h"

using wave::test::ProcessorTest;
using Probe = VantrelProcessorProbe;
using Bytes = std::vector<std::uint8_t>;
namespace pair = wave::test::pair;

namespace
{
// 16 MHz cycles in n samples at 48 kHz.
constexpr std::uint32_t cyclesOf (int samples) { return (std::uint32_t) (16000000LL * samples / 48000); }

std::vector<pair::MidiLogEntry> entriesSince (const std::vector<pair::MidiLogEntry>& log, std::size_t count)
{
    return { log.begin() + (std::ptrdiff_t) count, log.end() };
}
} // namespace

TEST_F (ProcessorTest, TheBlockIsCutAtTheEventsAndLateEventsCountAsTheEnd)
{
    auto p = bootedProcessor();
    runBlocks (*p, 4);
    const auto before = midiLog (*p).size();

    // Controllers reach the firmware in the plug-in. Events at 0, 0 and 100 of a 256-sample
    // block run the boards for 0, 0, 100 and 156 samples; one at 300 is handed over at the end.
    runBlock (*p, 256, midiOf ({ { 0, { 0xB0, 1, 10 } }, { 0, { 0xB1, 2, 20 } }, { 100, { 0xB2, 3, 30 } },
                                 { 300, { 0xB3, 4, 40 } } }));
    runBlocks (*p, 2);

    const auto log = entriesSince (midiLog (*p), before);
    ASSERT_EQ (log.size(), 12u);
    const Bytes expected { 0xB0, 1, 10, 0xB1, 2, 20, 0xB2, 3, 30, 0xB3, 4, 40 };
    for (std::size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ (log[i].byte, expected[i]) << i;

    // The stub stamps a byte with the machine time at which it was handed over (to within a few
    // cycles): the bytes at one position share it.
    const auto t0 = log[0].stamp;
    for (std::size_t i = 1; i < 6; ++i)
        EXPECT_EQ (log[i].stamp, t0);
    EXPECT_NEAR ((double) (log[6].stamp - t0), (double) cyclesOf (100), 16.0);
    EXPECT_EQ (log[8].stamp, log[6].stamp);
    EXPECT_NEAR ((double) (log[9].stamp - t0), (double) cyclesOf (256), 16.0);
}

TEST_F (ProcessorTest, ALongSysExReachesTheFirmwareWholeAndInOrder)
{
    auto p = bootedProcessor();
    runBlocks (*p, 2);
    const auto before = midiLog (*p).size();

    // 4 KiB: twice what the firmware's ring holds, handed over at one position, with a
    // controller behind it in the same block.
    Bytes sysex { 0xF0, 0x7D, 0x00 };
    while (sysex.size() < 4095)
        sysex.push_back ((std::uint8_t) (sysex.size() * 37 % 128));
    sysex.push_back (0xF7);
    runBlock (*p, 256, midiOf ({ { 10, sysex }, { 200, { 0xB5, 7, 100 } } }));
    EXPECT_GT (Probe::midiBacklog (*p), 0u);

    Bytes expected = sysex;
    expected.insert (expected.end(), { 0xB5, 7, 100 });
    ASSERT_TRUE (runUntil (*p, [&] { return midiLog (*p).size() - before >= expected.size(); }, 2000));
    runBlocks (*p, 4);

    Bytes taken;
    for (const auto& e : entriesSince (midiLog (*p), before))
        taken.push_back (e.byte);
    EXPECT_EQ (taken, expected);
    EXPECT_EQ (Probe::midiBacklog (*p), 0u);
}

TEST_F (ProcessorTest, APendingProgramWithoutABankSetIsUsedUpAndTheBlockRunsOn)
{
    auto p = bootedProcessor();
    runBlock (*p);
    const auto cycles = Probe::master (*p).cyclesSinceLoad();
    const auto before = midiLog (*p).size();

    Probe::pendingProgramSelection (*p) = 5;
    runBlock (*p, 256, midiOf ({ { 10, { 0xB0, 7, 64 } } }));
    runBlocks (*p, 2);

    EXPECT_EQ (Probe::pendingProgramSelection (*p).load(), -1);
    EXPECT_GE (Probe::master (*p).cyclesSinceLoad() - cycles, cyclesOf (256 * 3) - 16);
    EXPECT_EQ (entriesSince (midiLog (*p), before).size(), 3u);
}

TEST_F (ProcessorTest, APendingProgramInstallsTheSetsEditRecordsAndSelectsItInTheFirmware)
{
    auto p = bootedProcessor();
    wave::test::SetImage image;
    auto* record = image.performance (133);
    record[24] = 1;      // instrument 1 is the selected one ...
    record[64 + 32 + 3] = 3; // ... and takes part,
    record[64 + 32 + 0] = 9; // playing sound 9 of bank 1
    record[64 + 32 + 1] = 1;
    p->setActivePerformanceSet (image.set());

    Probe::pendingProgramSelection (*p) = 133;
    ASSERT_TRUE (runUntil (*p, [&] { return Probe::master (*p).currentPerformanceId() == std::optional<std::uint16_t> (133); }));

    auto& master = Probe::master (*p);
    EXPECT_EQ (Probe::pendingProgramSelection (*p).load(), -1);
    // The firmware's edit buffers took the set's records: the performance and instrument 1's sound.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (master.sharedProgramByte (0x5400 + (std::uint32_t) i), record[i]) << i;
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (master.sharedProgramByte (0x5300 + (std::uint32_t) i), image.sound (128 + 9)[i]) << i;
}

TEST_F (ProcessorTest, CalibrationCodesAreCapturedWholeOrNotAtAllAndPushedOnRequest)
{
    auto p = bootedProcessor();
    auto& master = Probe::master (*p);
    const auto defaults = Probe::calibrationCodes (*p);

    const auto calibrate = [&] (int first, int step)
    {
        runBlock (*p, 256, midiOf ({ { 0, pair::sysex (pair::Command::writeCalibration, { first, step }) } }));
        runBlocks (*p, 6);
    };

    // Not armed: the firmware's codes are not taken.
    calibrate (0x700, 4);
    EXPECT_EQ (Probe::calibrationCodes (*p), defaults);

    // Armed, one code outside 0x600..0xA00: none is taken.
    Probe::calibrationCaptureArmed (*p) = true;
    calibrate (0x5FF, 8);
    EXPECT_EQ (Probe::calibrationCodes (*p), defaults);

    // Armed and all valid: all 48 are taken.
    calibrate (0x700, 4);
    for (int v = 0; v < 48; ++v)
        EXPECT_EQ (Probe::calibrationCodes (*p)[(std::size_t) v], 0x700 + 4 * v) << v;

    // The capture ends once neither switch 70 nor 71 is held.
    Probe::calibrationCaptureEnding (*p) = true;
    runBlock (*p);
    EXPECT_FALSE (Probe::calibrationCaptureArmed (*p).load());
    EXPECT_FALSE (Probe::calibrationCaptureEnding (*p).load());

    // The firmware loses them; a push gives it the processor's codes back.
    calibrate (0x800, 1);
    EXPECT_EQ (master.filterCalibrationCode (0), 0x800);
    Probe::calibrationPushRequested (*p) = true;
    runBlock (*p);
    EXPECT_FALSE (Probe::calibrationPushRequested (*p).load());
    for (int v = 0; v < 48; ++v)
        EXPECT_EQ (master.filterCalibrationCode (v), 0x700 + 4 * v) << v;
}
