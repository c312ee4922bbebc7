// The test firmware pair against the firmware bundle and the board runtimes: it is classed as an
// OS 1.700 pair, boots through both voice-board hand-overs within the boot's budgets, keeps the
// records where the host finds them, logs MIDI with its arrival time, and obeys its host commands,
// panel events and the runtime's routine calls.

#include "firmware_pair/FirmwarePair.h"

#include "TestFolders.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

using namespace wave::test::pair;

namespace
{
// A performance bank of 256 valid records whose instrument 0 plays sound p and whose byte 2 is p,
// and a sound bank whose record s holds s + 1 in every byte except the glide byte 238 (0).
std::vector<std::uint8_t> performanceBank()
{
    // 131072 is 256 records of 512 bytes. The zero fill matters: instruments 1 to 7 stay off, and
    // byte 7 starts at 0 for the keyboard button test.
    std::vector<std::uint8_t> bank (131072, 0);
    for (int p = 0; p < 256; ++p)
    {
        auto* r = bank.data() + 512 * p;
        r[2] = (std::uint8_t) p;
        // Marks the record as valid. The last lookup case below clears this byte in record 9, and
        // the lookup then falls back to the edit record.
        r[48] = 0x55;
        // A sound number is split into 7 low bits and a bank bit, so sound 130 is stored as 2 here
        // and 1 in the next byte.
        r[64] = (std::uint8_t) (p & 0x7F); // sound number ...
        r[65] = (std::uint8_t) (p >> 7);   // ... and its bank
        r[67] = 3;                         // instrument 0 on
    }
    return bank;
}

std::vector<std::uint8_t> soundBank()
{
    std::vector<std::uint8_t> bank (65536, 0);
    // The cast wraps for s = 255: 256 becomes 0, so record 255 is zero throughout. The "empty bank
    // sound" case relies on that. Byte 238 starts at 0 so that a single glide toggle reads back as
    // 1.
    for (int s = 0; s < 256; ++s)
        for (int i = 0; i < 256; ++i)
            bank[(std::size_t) (256 * s + i)] = i == 238 ? 0 : (std::uint8_t) (s + 1);
    return bank;
}

// Gives each test its own pair, already booted through the service hand-over, and keeps the boot
// record for the test that checks the budgets. Tests that need a different boot use plain TEST and
// build their own Pair.
class FirmwarePair : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Checked before booting, so that missing images are reported by this message and not as a
        // failed boot. A fatal failure in SetUp also keeps the test body from running.
        ASSERT_EQ (masterImage().size(), masterImageBytes) << "the stub images were not built";
        record = pair.boot (true);
        ASSERT_TRUE (record.serviceHandoff);
    }

    // Installs the two banks and lets the stub pick the current records up.
    void installBanks()
    {
        ASSERT_TRUE (pair.board().installSoundBank (soundBank()));
        ASSERT_TRUE (pair.board().installPerformanceBank (performanceBank()));
        pair.runSamples (64);
    }

    // The host's current records and the stub's own pointers to them agree.
    void expectStubFindsTheHostsRecords()
    {
        // The ASSERT lines below leave this helper, not the calling test, which carries on after a
        // failure here.
        const auto perf = pair.board().currentPerformanceRecordOffset();
        const auto sound = pair.board().currentSoundRecordOffset();
        ASSERT_TRUE (perf.has_value());
        ASSERT_TRUE (sound.has_value());
        // The host gives offsets into the shared memory, while the stub holds addresses as its CPU
        // sees them, from 0x100000. Performance 130 of the bank is at offset 0x28000 + 0x10400 =
        // 0x38400 for the host and at 0x138400 for the stub.
        EXPECT_EQ (pair.longAt (at::performanceRecord), 0x100000 + *perf);
        EXPECT_EQ (pair.longAt (at::soundRecord), 0x100000 + *sound);
        EXPECT_EQ (pair.wordAt (at::performanceNumber), *pair.board().currentPerformanceId());
    }

    // Pushes one event and lets the stub act on it before returning. Tests that need several
    // events waiting at once push them on the board directly and settle afterwards.
    void pushPanelEvent (std::uint8_t type, std::uint8_t id, std::uint8_t value)
    {
        pair.board().pushPanelEvent (type, id, value);
        pair.settle();
    }

    Pair pair;
    Pair::BootRecord record;
};
} // namespace

TEST (FirmwarePairImages, ClassedAsAnOs1700PairAndVerifiedWithTheirDigests)
{
    wave::test::ScratchFolder folder ("firmware-pair");
    ASSERT_TRUE (writeFirmwareFolder (folder.dir));
    EXPECT_EQ (voiceImage().size(), voiceImageBytes);

    // The same folder is loaded twice. A plain bundle gets as far as status 1, recognised; the
    // verifying bundle reaches status 2, so the difference comes from the bundle and not from the
    // files.
    wave::firmware::Bundle plain;
    const auto recognised = plain.load (folder.dir);
    EXPECT_EQ (recognised.status, 1);
    EXPECT_EQ (recognised.version, "1.700");

    auto verifying = verifyingBundle();
    const auto verified = verifying.load (folder.dir);
    EXPECT_EQ (verified.status, 2);
    EXPECT_EQ (verified.headline, "OS 1.700 VERIFIED - MODEL BRIDGE");
    EXPECT_EQ (verified.masterSha256, sha256Of (masterImage()));
}

TEST_F (FirmwarePair, VerifiedBootCompletesBothHandOversWithinTheBudgets)
{
    EXPECT_TRUE (record.masterLoaded);
    EXPECT_TRUE (record.initialisationFilesLoaded);
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ (record.voiceRunsBeforeWaiting[(std::size_t) b], 1) << "board " << b; // of at most 20
    EXPECT_TRUE (record.loaderHandoff);
    EXPECT_EQ (record.serviceRounds, 1); // of at most 20
    EXPECT_EQ (record.settleRounds, 40);

    EXPECT_EQ (pair.longAt (at::magic), stubMagic);
    // Compared for equality and not masked, so a boot stage that was missed and a flag set in
    // excess both fail.
    EXPECT_EQ (pair.longAt (at::bootFlags), bootSetUp | bootInitFilesRead | bootServiceReached | bootLoaderRan);
    // The two initialisation files are one record each: 256 bytes for a sound and 512 for a
    // performance.
    EXPECT_EQ (pair.longAt (at::initSoundBytes), 256u);
    EXPECT_EQ (pair.longAt (at::initPerformanceBytes), 512u);
    EXPECT_EQ (pair.longAt (at::loaderAcks), 3u);
    const auto image = masterImage();
    // 0x105300 is the stub's address of the sound edit record, offset 0x5300 for the host. ASSERT
    // stops at the first wrong byte instead of reporting up to 256 of them.
    for (std::uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ (pair.byteAt (0x105300 + i), image[soundRecordInImage + i]) << "sound edit record byte " << i;

    // Afterwards the boards keep running with the master: the stub's timer ticks every 25 ms, the
    // boards' every millisecond.
    const auto passes = pair.longAt (at::passes);
    // The counters have been running since the boot, so the checks below compare differences from
    // these readings.
    const auto masterTicks = pair.longAt (at::ticks);
    std::array<std::uint32_t, 3> boardTicks {};
    // The boards' tick counters are consecutive longs in shared memory: board 0 at 0x106000, board
    // 2 at 0x106008.
    for (int b = 0; b < 3; ++b)
        boardTicks[(std::size_t) b] = pair.longAt (0x106000 + 4u * (std::uint32_t) b);
    for (int i = 0; i < 100; ++i)
        pair.runSamples (480); // 1 s
    EXPECT_GT (pair.longAt (at::passes), passes);
    // One second holds 1000 / 25 = 40 timer periods. The tolerance of one tick is needed because
    // the second may begin anywhere within a period.
    EXPECT_NEAR ((double) (pair.longAt (at::ticks) - masterTicks), 40.0, 1.0);
    for (int b = 0; b < 3; ++b)
        EXPECT_NEAR ((double) (pair.longAt (0x106000 + 4u * (std::uint32_t) b) - boardTicks[(std::size_t) b]), 1000.0, 1.0);
}

TEST (FirmwarePairBoot, RecognisedBootLeavesTheVoiceBoardsWaiting)
{
    Pair pair;
    // Without the verified flag the boot stops short of the loader hand-over, so the boards stay
    // where they wait for the master's acknowledgement.
    const auto r = pair.boot (false);
    EXPECT_TRUE (r.masterLoaded);
    EXPECT_TRUE (r.allWaiting);
    EXPECT_FALSE (r.loaderHandoffTried);
    EXPECT_EQ (pair.longAt (at::loaderRuns), 0u);
    EXPECT_NE (pair.longAt (at::bootFlags) & bootServiceReached, 0u);

    // 20 x 480 samples are another 0.2 s at 48 kHz, which shows that the boards do not give up
    // waiting once the boot has returned.
    for (int i = 0; i < 20; ++i)
        pair.runSamples (480);
    for (int b = 0; b < 3; ++b)
        EXPECT_TRUE (pair.voice (b).waitingForMasterAcknowledgement()) << "board " << b;
    // The service hand-over cannot complete here, because the loader has not run and the boards
    // are still waiting.
    EXPECT_FALSE (pair.board().completeOs1700VoiceBoardServiceHandoff());
}

TEST (FirmwarePairBoot, LoaderAcknowledgesOnlyTheBoardsThatAnnouncedThemselves)
{
    // A board that never announced itself: the loader leaves it unacknowledged, and the hand-over
    // fails instead of hanging.
    Pair fresh;
    // The master is started by hand instead of through boot(), so that the test decides which
    // boards have announced themselves. The order is that of a boot: load, run, read the
    // initialisation files, then hand over to the loader.
    ASSERT_TRUE (fresh.board().loadAndStart (blockOf (masterImage())));
    fresh.board().runCycles (2000000);
    ASSERT_TRUE (fresh.board().runOs1700InitialisationFileLoad());
    fresh.poke (0x105086, 0xFF); // board 0 ready, 1 and 2 silent
    EXPECT_FALSE (fresh.board().runOs1700VoiceBoardLoaderHandoff (3));
    // The acknowledgements are one byte per board from 0x10508A. Just the first is set, and the
    // loader's count is 1 where a full boot gives 3.
    EXPECT_EQ (fresh.byteAt (0x10508A), 1);
    EXPECT_EQ (fresh.byteAt (0x10508B), 0);
    EXPECT_EQ (fresh.byteAt (0x10508C), 0);
    EXPECT_EQ (fresh.longAt (at::loaderAcks), 1u);
}

TEST_F (FirmwarePair, StubFindsTheCurrentRecordsWhereTheHostDoes)
{
    installBanks();

    // One step of the lookup: what to change, and the shared memory offsets where both records
    // must then be found. The steps share one pair and build on each other, so their order
    // matters: the second still uses performance 130, selected by the first.
    struct Case
    {
        const char* what;
        std::function<void (Pair&)> setUp;
        std::uint32_t performance, sound;
    };
    const std::vector<Case> cases {
        { "bank records", [] (Pair& p) { p.command (Command::selectPerformance, { 130 }); }, 0x28000 + 130 * 512,
          0x18000 + 130 * 256 },
        { "the sound taken from the first copy", [] (Pair& p) { p.poke (0x105200 + 130, 1); }, 0x28000 + 130 * 512,
          0x8000 + 130 * 256 },
        { "an edit slot holding the sound",
          [] (Pair& p) {
              // Slot numbers are words from 0x105186. Slots 2 and 6 both name sound 130, and the
              // expected record is that of slot 6, at 0x5800 + 0x600 = 0x5E00: the later match
              // wins, and a slot goes before both bank copies.
              p.pokeWord (0x105186 + 2 * 2, 130);
              p.pokeWord (0x105186 + 2 * 6, 130);
          },
          0x28000 + 130 * 512, 0x5800 + 6 * 0x100 },
        { "the performance in the edit copy",
          [] (Pair& p) {
              // This word names the performance held in the edit copy at 0x5600. It matches the
              // current one, 130, so the copy replaces the bank record. The copy needs its own
              // 0x55 mark to be valid, and its sound 7 leads to 0x18000 + 0x700 = 0x18700.
              p.pokeWord (0x105184, 130);
              p.poke (0x105600 + 48, 0x55);
              p.poke (0x105600 + 64, 7);
          },
          0x5600, 0x18000 + 7 * 256 },
        { "an empty bank sound: the sound edit record",
          [] (Pair& p) {
              // 0xFFFF matches no performance number, which undoes the previous step and makes the
              // bank record count again.
              p.pokeWord (0x105184, 0xFFFF);
              p.command (Command::selectPerformance, { 9 });
              p.poke (0x128000 + 9 * 512 + 64, 0x7F); // sound 255, which the bank leaves empty
              // The bank bit adds 128 to the 127 in byte 64, giving sound 255, the record that
              // wrapped to zeros in soundBank().
              p.poke (0x128000 + 9 * 512 + 65, 1);
          },
          0x28000 + 9 * 512, 0x5300 },
        { "an invalid performance record: the edit record", [] (Pair& p) { p.poke (0x128000 + 9 * 512 + 48, 0); },
          0x5400, 0x18000 },
    };
    // The host's answers are compared with the table first and the stub's pointers with the host's
    // afterwards, so an error shared by both is caught too.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.setUp (pair);
        // The stub refreshes its pointers as it runs. Without this stretch they would still
        // describe the previous step.
        pair.runSamples (64);
        EXPECT_EQ (pair.board().currentPerformanceRecordOffset(), c.performance);
        EXPECT_EQ (pair.board().currentSoundRecordOffset(), c.sound);
        expectStubFindsTheHostsRecords();
    }
}

TEST_F (FirmwarePair, MidiLogStampsEveryByteWithItsArrivalTime)
{
    // A 256-sample block with events at 0, 0 and 100, cut into stretches as the timeline cuts it.
    // The block starts just after a timer tick, so no tick falls between a push and the pass that
    // takes the bytes: each stamp is the time of the push.
    constexpr double rate = 48000.0;
    pair.board().runCycles (pair.board().viaDevice().cpuCyclesUntilTimerEvent() + 50);
    const auto start = pair.board().cyclesSinceLoad();
    pair.pushMidi ({ 0x90, 60, 100 });
    pair.pushMidi ({ 0xB0, 7, 90 });
    pair.runSamples (100, rate);
    const auto at100 = pair.board().cyclesSinceLoad();
    pair.pushMidi ({ 0x80, 60, 0 });
    pair.runSamples (156, rate);

    const auto log = pair.midiLog();
    ASSERT_EQ (log.size(), 9u);
    const std::vector<std::uint8_t> bytes { 0x90, 60, 100, 0xB0, 7, 90, 0x80, 60, 0 };
    for (std::size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ (log[i].byte, bytes[i]) << i;
    // Entries 1 to 5 belong to the first two pushes. The machine did not run between those, so
    // they share the stamp of entry 0.
    for (std::size_t i = 1; i < 6; ++i)
        EXPECT_EQ (log[i].stamp, log[0].stamp) << "bytes that arrived together carry one stamp";
    EXPECT_EQ (log[6].stamp, log[8].stamp);
    const auto gap = (std::int64_t) (log[6].stamp - log[0].stamp);
    EXPECT_NEAR ((double) gap, (double) (at100 - start), 9.0) << "the stamps measure machine time";

    // A long stretch: stamps keep increasing across timer periods, and a burst arrives whole.
    std::vector<std::uint8_t> burst (1500);
    // The mask keeps the data bytes below 0x80. With 0xF0 in front and 0xF7 at the end, the 1500
    // bytes form one SysEx message with no status byte inside.
    for (std::size_t i = 0; i < burst.size(); ++i)
        burst[i] = (std::uint8_t) (i & 0x7F);
    burst.front() = 0xF0;
    burst.back() = 0xF7;
    for (int block = 0; block < 20; ++block)
    {
        pair.pushMidi ({ 0xFE });
        pair.runSamples (300);
    }
    pair.pushMidi (burst);
    pair.settle();
    const auto later = pair.midiLog();
    ASSERT_EQ (later.size(), 9u + 20u + burst.size());
    // Entry 9 is the first of the twenty single bytes, so the differences start at entry 10. 300
    // samples at 48 kHz last 6.25 ms, and 100000 stamp units for that are about 333 per sample.
    for (std::size_t i = 10; i < 29; ++i) // 300 samples apart, each within one service pass
        EXPECT_NEAR ((double) (std::int32_t) (later[i].stamp - later[i - 1].stamp), 100000.0, 5000.0) << i;
    for (std::size_t i = 0; i < burst.size(); ++i)
        ASSERT_EQ (later[29 + i].byte, burst[i]) << i;
}

TEST_F (FirmwarePair, HostSelectionCompletesThroughTheProgramChangeHandler)
{
    installBanks();
    const auto redraws = pair.longAt (at::redraws);
    ASSERT_TRUE (pair.board().requestPerformanceSelection (130));
    // The request merely starts the selection. The stub has to run before it completes, so the
    // results are read once nothing is pending.
    ASSERT_TRUE (pair.runUntil ([&] { return ! pair.board().performanceSelectionPending(); }));

    EXPECT_EQ (pair.board().currentPerformanceId(), 130);
    // Exactly one program change: the selection went through at the first attempt, without a
    // repeat.
    EXPECT_EQ (pair.longAt (at::programChanges), 1u);
    EXPECT_EQ (pair.longAt (at::selectionReads), 0x000000FFu)
        << "the three state bytes read 0 during the selection, the current performance 0xFF";
    EXPECT_GT (pair.longAt (at::redraws), redraws);
    pair.runSamples (64);
    expectStubFindsTheHostsRecords();
    EXPECT_EQ (pair.board().currentSoundRecordByte (0), 131) << "sound 130 of the bank";
}

TEST_F (FirmwarePair, RecordCommandsActOnTheCurrentRecords)
{
    installBanks();
    ASSERT_EQ (pair.command (Command::selectPerformance, { 200 }), commandDone);
    EXPECT_EQ (pair.board().currentPerformanceId(), 200);

    // The arguments are the byte offset in the record and the new value.
    ASSERT_EQ (pair.command (Command::pokeSound, { 79, 72 }), commandDone);
    EXPECT_EQ (pair.board().currentSoundRecordByte (79), 72);

    // Instrument blocks are 32 bytes long from byte 64, so this is byte 99: byte 3 of instrument
    // 1, the counterpart of byte 67 for instrument 0.
    ASSERT_EQ (pair.command (Command::pokePerformance, { 64 + 32 + 3, 2 }), commandDone);
    EXPECT_EQ (pair.board().sharedProgramByte (*pair.board().currentPerformanceRecordOffset() + 99), 2);

    ASSERT_EQ (pair.command (Command::toggleGlide), commandDone);
    EXPECT_EQ (pair.board().currentSoundRecordByte (238), 1);
    ASSERT_EQ (pair.command (Command::toggleGlide), commandDone);
    EXPECT_EQ (pair.board().currentSoundRecordByte (238), 0);

    ASSERT_EQ (pair.command (Command::selectInstrument, { 1 }), commandDone);
    EXPECT_EQ (pair.board().currentPerformanceInstrument(), 1);

    ASSERT_EQ (pair.command (Command::writeCalibration, { 0x7F0, 2 }), commandDone);
    EXPECT_EQ (pair.board().filterCalibrationCode (0), 0x7F0);
    // The arguments are a first code and a step, so code 47 is 0x7F0 + 47 x 2 = 0x7F0 + 94.
    EXPECT_EQ (pair.board().filterCalibrationCode (47), 0x7F0 + 94);

    // The first six are one past the end of their range: 256 performances, 256 and 512 record
    // bytes, 8 instruments, 7 screens and 128 LEDs. The last two are codes that the stub does not
    // take as commands.
    for (const auto& refused : std::vector<std::pair<Command, std::vector<int>>> {
             { Command::selectPerformance, { 256 } }, { Command::pokeSound, { 256, 0 } },
             { Command::pokePerformance, { 512, 0 } }, { Command::selectInstrument, { 8 } },
             { Command::showScreen, { 7 } }, { Command::setLed, { 128, 1 } }, { (Command) 14, { 0 } },
             { (Command) 0x7F, { 0 } } })
    {
        const auto& args = refused.second;
        EXPECT_EQ (pair.command (refused.first, { args[0], args.size() > 1 ? args[1] : 0 }), commandRefused)
            << (int) refused.first;
    }
    // Performance 200 is still current, so the refused selection of 256 changed nothing, not even
    // to 0 by wrapping.
    EXPECT_EQ (pair.board().currentPerformanceId(), 200);
}

TEST_F (FirmwarePair, SysExCommandsArriveThroughTheMidiInput)
{
    installBanks();
    pair.pushMidi (sysex (Command::selectPerformance, { 77 }));
    pair.settle();
    EXPECT_EQ (pair.board().currentPerformanceId(), 77);
    EXPECT_EQ (pair.byteAt (at::sysexStatus), commandDone);

    // MIDI data bytes carry 7 bits, so 0x81 read back unchanged shows that the eighth bit survives
    // the encoding and the stub's decoding.
    pair.pushMidi (sysex (Command::pokeSound, { 200, 0x81 })); // a whole byte, beyond 7 bits
    pair.pushMidi ({ 0xF0, 0x43, 0x10, 4, 0xF7 });             // another maker's SysEx: ignored
    pair.settle();
    EXPECT_EQ (pair.board().currentSoundRecordByte (200), 0x81);
    // The count covers the selection and the poke; the foreign message adds nothing.
    EXPECT_EQ (pair.longAt (at::sysexCommandsDone), 2u);
}

TEST_F (FirmwarePair, ReadSectorsDeliversTheDiskThroughTheController)
{
    wave::test::ScratchFolder folder ("firmware-pair-disk");
    std::vector<std::uint8_t> disk (737280);
    // i * 7 alone repeats every 256 bytes and would make the sectors identical. Adding the sector
    // number i / 512 makes a read from a neighbouring sector visible.
    for (std::size_t i = 64; i < disk.size(); ++i) // a zero boot sector: the size gives 720 KB
        disk[i] = (std::uint8_t) (i * 7 + i / 512);
    ASSERT_TRUE (pair.board().mountDiskImage (folder.write ("disk.img", disk)).wasOk());

    // A cylinder holds 2 x 9 = 18 sectors. Sector 20 is therefore the third of cylinder 1, and
    // sectors count from 1. Six sectors from there end at sector 8, within the track.
    const auto chs = chsOf720KbSector (20); // cylinder 1, head 0, sector 3
    ASSERT_EQ (pair.command (Command::readSectors, { chs[0], chs[1], chs[2], 6 }), commandDone);
    // commandDone says that the read was accepted, not that it has finished, so the state is
    // watched until it leaves "reading".
    ASSERT_TRUE (pair.runUntil ([&] { return pair.byteAt (at::diskState) != (std::uint8_t) DiskState::reading; }));

    EXPECT_EQ (pair.byteAt (at::diskState), (std::uint8_t) DiskState::done);
    EXPECT_EQ (pair.board().diskController().mediaBytesRead(), 6u * 512u);
    EXPECT_EQ (pair.longAt (at::diskBytesRead), 6u * 512u);
    const auto first = disk.begin() + 20 * 512;
    // The initial value 0u makes the sum unsigned, like the long it is compared with.
    EXPECT_EQ (pair.longAt (at::diskByteSum), std::accumulate (first, first + 6 * 512, 0u));
    // A step of 509 gives seven samples, from 0 to 3054, which touch each of the six sectors at a
    // shifting position. The sum above covers the bytes between them.
    for (std::uint32_t i = 0; i < 6 * 512; i += 509)
        EXPECT_EQ (pair.byteAt (at::diskBuffer + i), first[i]) << i;
    EXPECT_EQ (pair.byteAt (at::diskResult), 0) << "ST0 of a normal end";

    // Sector 0 does not exist: the controller refuses at once and the stub says so.
    ASSERT_EQ (pair.command (Command::readSectors, { 0, 0, 0, 1 }), commandDone);
    ASSERT_TRUE (pair.runUntil ([&] { return pair.byteAt (at::diskState) != (std::uint8_t) DiskState::reading; }));
    EXPECT_EQ (pair.byteAt (at::diskState), (std::uint8_t) DiskState::failed);
    // The second result byte is ST1, and 0x04 is its "no data" bit. The medium's byte count below
    // is still that of the first read.
    EXPECT_EQ (pair.byteAt (at::diskResult + 1), 0x04);
    EXPECT_EQ (pair.board().diskController().mediaBytesRead(), 6u * 512u);
}

TEST_F (FirmwarePair, ScreensSetTheWordsTheHostReads)
{
    // Descriptors are 16 bytes apart and hold longs: descriptor (7, 1) reads at 7 x 16 + 4 = 116
    // bytes from the start of the table.
    const auto descriptor = [&] (int k, int which) { return pair.longAt (at::descriptors + 16u * (std::uint32_t) k + 4u * (std::uint32_t) which); };

    ASSERT_EQ (pair.command (Command::showScreen, { (int) Screen::instrument, 2, 5 }), commandDone);
    EXPECT_EQ (pair.board().currentInstrumentEditPage(), 2);
    EXPECT_EQ (pair.board().currentInstrumentEditTarget(), 5);
    EXPECT_EQ (descriptor (8, 0), 0x13C1Cu);
    EXPECT_EQ (descriptor (9, 0), 0x13C34u);
    // 0x1CE84 in descriptor 0 belongs to the keys screen, shown next, so this screen must hold
    // something else there.
    EXPECT_NE (descriptor (0, 0), 0x1CE84u);
    const auto afterCalls = pair.longAt (at::afterCallbackCalls);
    EXPECT_TRUE (pair.board().navigatePageWithFirmware (true));
    EXPECT_EQ (pair.board().currentInstrumentEditPage(), 3);
    EXPECT_EQ (pair.longAt (at::afterCallbackCalls), afterCalls + 2);
    EXPECT_FALSE (pair.board().stepDiskMenuWithFirmware (true)) << "not on the disk menu";

    ASSERT_EQ (pair.command (Command::showScreen, { (int) Screen::instrumentKeys, 0, 1 }), commandDone);
    EXPECT_EQ (descriptor (0, 0), 0x1CE84u);
    EXPECT_EQ (descriptor (0, 1), 0x15014u);
    EXPECT_EQ (descriptor (7, 1), 0x165F2u);

    ASSERT_EQ (pair.command (Command::showScreen, { (int) Screen::subScreen }), commandDone);
    EXPECT_NE (descriptor (17, 0), descriptor (18, 0));
    EXPECT_FALSE (pair.board().currentInstrumentEditPage().has_value());

    ASSERT_EQ (pair.command (Command::showScreen, { (int) Screen::bankInstall }), commandDone);
    EXPECT_EQ (descriptor (17, 0), 0x1F494u);
    EXPECT_EQ (descriptor (18, 0), 0x1F488u);

    ASSERT_EQ (pair.command (Command::showScreen, { (int) Screen::disk }), commandDone);
    EXPECT_TRUE (pair.board().stepDiskMenuWithFirmware (true));
    EXPECT_TRUE (pair.board().stepDiskMenuWithFirmware (true));
    EXPECT_TRUE (pair.board().stepDiskMenuWithFirmware (false));
    // Two steps forward and one back leave the cursor at 1, which checks both directions.
    EXPECT_EQ (pair.wordAt (at::diskCursor), 1);

    // The LCD counter runs from the load, so the check below uses the increase over this reading.
    const auto writes = pair.board().lcdWritesSinceLoad();
    ASSERT_EQ (pair.command (Command::showScreen, { (int) Screen::play }), commandDone);
    EXPECT_EQ (pair.longAt (at::screenRoutine), 0x0189C4u);
    EXPECT_EQ (descriptor (17, 0), descriptor (18, 0));
    EXPECT_GT (pair.board().lcdWritesSinceLoad() - writes, 511u) << "a screen change draws enough to settle";
}

TEST_F (FirmwarePair, HostRoutineCallsRunOnTheStub)
{
    EXPECT_TRUE (pair.board().redrawCurrentScreenWithFirmware());

    const auto faders = pair.longAt (at::faderRedraws);
    pair.board().setPerformanceFaderValue (3, 99);
    EXPECT_EQ (pair.longAt (at::faderRedraws), faders + 1);

    EXPECT_TRUE (pair.board().stepStoreDestinationWithFirmware (true));
    EXPECT_EQ (pair.wordAt (at::storeDestination), 1);

    pair.board().setPanelAnalog (16, 1.0f);
    pair.board().rebaseRelativePanelPot (5, 16);
    EXPECT_EQ (pair.byteAt (at::slotValues + 5), 127) << "slot 5 takes the pot's position in its 0..127 range";
}

TEST_F (FirmwarePair, PanelEventsAndSwitchesAct)
{
    installBanks();
    ASSERT_EQ (pair.command (Command::selectPerformance, { 5 }), commandDone);
    // Byte 7 makes button 1 toggle while button 0 keeps following its switch, so the same press
    // and release end differently for switches 3 and 4.
    ASSERT_EQ (pair.command (Command::pokePerformance, { 7, 1 }), commandDone); // keyboard button 1 toggles
    auto& board = pair.board();

    pushPanelEvent (0x80, 3, 1);
    EXPECT_EQ (pair.byteAt (at::keyboardButtons), 1);
    EXPECT_TRUE (board.panelLed (16));
    pushPanelEvent (0x80, 3, 0);
    EXPECT_EQ (pair.byteAt (at::keyboardButtons), 0);
    EXPECT_FALSE (board.panelLed (16));
    pushPanelEvent (0x80, 4, 1);
    pushPanelEvent (0x80, 4, 0);
    EXPECT_EQ (pair.byteAt (at::keyboardButtons + 1), 1) << "a toggling button stays on when released";
    EXPECT_TRUE (board.panelLed (35));
    pushPanelEvent (0x80, 4, 1);
    EXPECT_EQ (pair.byteAt (at::keyboardButtons + 1), 0) << "... and turns off on its next press";
    EXPECT_FALSE (board.panelLed (35));

    pushPanelEvent (0x80, 6, 1);
    EXPECT_EQ (board.currentSoundRecordByte (238), 1) << "switch 6 toggles glide";
    pushPanelEvent (0x80, 83, 1);
    EXPECT_NE (pair.byteAt (at::shiftState), 0);
    pushPanelEvent (0x80, 83, 0);
    EXPECT_EQ (pair.byteAt (at::shiftState), 0);
    pushPanelEvent (0x80, 71, 1);
    EXPECT_EQ (pair.byteAt (at::switches70And71), 2);

    pushPanelEvent (0x80, 25, 1); // instrument 1's button
    EXPECT_EQ (board.currentPerformanceInstrument(), 1);
    EXPECT_TRUE (board.panelActionBitActive (25));
    pushPanelEvent (0x80, 72, 1);
    EXPECT_TRUE (board.releasePanelEventLatch (72)) << "the latch holds the step switch's code";
    EXPECT_EQ ((std::int16_t) pair.wordAt (at::stepCount), 1);

    // The values are steps around a centre of 64: 63 + 63 + 24 = 150. They are pushed together, so
    // the stub must add up several waiting events, and the sum does not fit a signed byte.
    for (const std::uint8_t value : { 127, 127, 88 })
        board.pushPanelEvent (0x90, 12, value);
    pair.settle();
    EXPECT_EQ ((std::int16_t) pair.wordAt (at::encoderSums + 2 * 12), 150);

    pushPanelEvent (0x80, 36, 1); // the instrument mode
    EXPECT_EQ (board.currentInstrumentEditPage(), 0);
    // The target is instrument 1 because switch 25 selected it above.
    EXPECT_EQ (board.currentInstrumentEditTarget(), 1);
    EXPECT_TRUE (board.panelLed (22));
    pushPanelEvent (0x80, 11, 1); // the glide page's edit switch
    EXPECT_TRUE (board.panelLed (75));

    // Switch-matrix presses act too: switch 12 raises the keyboard by an octave (LED 58).
    board.setPanelButton (12, true);
    pair.settle();
    board.setPanelButton (12, false);
    pair.runUntil ([&] { return ! board.panelButtonPressed (12); });
    pair.settle();
    EXPECT_TRUE (board.panelLed (58));
    EXPECT_FALSE (board.panelLed (27));
    // The log is a ring of 4-byte entries whose last byte gives the source. The count is one ahead
    // of the newest entry, hence the - 1; at panelLogCapacity + 1 events the newest is entry 0
    // again.
    EXPECT_EQ (pair.byteAt (at::panelLog + 4 * ((pair.longAt (at::panelEventCount) - 1) % panelLogCapacity) + 3), 1)
        << "the last event came from the matrix";
}

TEST_F (FirmwarePair, PanelEventsCanBeIgnoredOrLeftPending)
{
    installBanks();
    ASSERT_EQ (pair.command (Command::ignoreSwitch, { 6, 1 }), commandDone);
    pushPanelEvent (0x80, 6, 1);
    // Both checks are needed: an event left waiting in the ring would also leave glide at 0.
    EXPECT_FALSE (pair.board().panelEventPending (0x80, 6, 1)) << "taken from the ring ...";
    EXPECT_EQ (pair.board().currentSoundRecordByte (238), 0) << "... and dropped";

    ASSERT_EQ (pair.command (Command::freezePanel, { 1 }), commandDone);
    pushPanelEvent (0x80, 3, 1);
    EXPECT_TRUE (pair.board().panelEventPending (0x80, 3, 1));
    ASSERT_EQ (pair.command (Command::freezePanel, { 0 }), commandDone);
    // Nothing is pushed again after the thaw. The event that was held back is taken from the ring
    // and takes effect late, as the button state below shows.
    EXPECT_FALSE (pair.board().panelEventPending (0x80, 3, 1));
    EXPECT_EQ (pair.byteAt (at::keyboardButtons), 1);

    ASSERT_EQ (pair.command (Command::setLed, { 100, 1 }), commandDone);
    EXPECT_TRUE (pair.board().panelLed (100));
    EXPECT_FALSE (pair.board().panelLed (101));
}

TEST_F (FirmwarePair, LinkLedShowsTheCurrentSound)
{
    installBanks();
    ASSERT_EQ (pair.command (Command::pokeSound, { 23, 1 }), commandDone);
    pair.runSamples (64);
    EXPECT_TRUE (pair.board().panelLed (63));
    // This time the host writes the record itself, without a stub command, so the LED must follow
    // the record's content and not the poke command.
    ASSERT_TRUE (pair.board().writeCurrentSoundRecordByte (23, 0));
    pair.runSamples (64);
    EXPECT_FALSE (pair.board().panelLed (63));
}
