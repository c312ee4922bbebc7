// Host programs and the sound-record synchronisation against the test firmware: the program
// table, program changes both ways, the firmware's banks as the truth under 1.700, and host
// parameters and the firmware's current sound following each other without echoes.

#include "ProcessorHarness.h"
#include "SetImages.h"
#include "plugin/processor/PanelTables.h"
#include "plugin/processor/SoundRecord.h"

#include <cmath>

using wave::test::ProcessorTest;
using wave::test::imageWithProgram;
using wave::test::parameterValue;
using wave::test::setParameter;
namespace pair = wave::test::pair;
using P = VantrelProcessorProbe;

namespace
{
// Counts the program changes the processor reports to its host.
struct HostDisplay final : juce::AudioProcessorListener
{
    int programChanges = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.programChanged)
            ++programChanges;
    }
};

} // namespace

class ProgramSyncTest : public ProcessorTest
{
public:
    // A booted processor showing `program` of the set in the firmware, synchronised.
    std::unique_ptr<VantrelAudioProcessor> showing (const wave::test::SetImage& image, int program)
    {
        auto p = bootedProcessor();
        p->setActivePerformanceSet (image.set());
        p->setCurrentProgram (program);
        EXPECT_TRUE (runUntil (*p, [&] { return P::master (*p).currentPerformanceId() == std::optional<std::uint16_t> ((std::uint16_t) program); }));
        settle (*p, 8);
        return p;
    }

    void sendToFirmware (VantrelAudioProcessor& p, pair::Command c, std::initializer_list<int> arguments)
    {
        runBlock (p, 256, midiOf ({ { 0, pair::sysex (c, arguments) } }));
        settle (p, 8);
    }

    // The output's peak over the next 24 blocks.
    float peakOf (VantrelAudioProcessor& p)
    {
        float peak = 0.0f;
        for (int i = 0; i < 24; ++i)
        {
            runBlock (p);
            P::poll (p);
            peak = std::max (peak, p.getOutputPeak());
        }
        return peak;
    }
};

TEST_F (ProgramSyncTest, WithoutASetThereAre256ProgramsThatSaySoAndSelectNothing)
{
    auto p = makeProcessor();
    HostDisplay display;
    p->addListener (&display);
    EXPECT_EQ (p->getNumPrograms(), 256);
    EXPECT_EQ (p->getProgramName (0), "Initial Wave");
    EXPECT_EQ (p->getProgramName (17), "No bank set loaded");
    const auto before = P::performance (*p);
    p->setCurrentProgram (17);
    p->stepFactoryPerformance (1);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_EQ (P::performance (*p), before);
    EXPECT_EQ (display.programChanges, 0);
    p->removeListener (&display);
}

TEST_F (ProgramSyncTest, ProgramTableOfASet)
{
    auto p = makeProcessor();
    HostDisplay display;
    p->addListener (&display);
    wave::test::SetImage image;
    auto* r = image.performance (5);
    r[24] = 9; // above 7 counts as 7
    r[64 + 7 * 32 + 3] = 1;
    r[0] = 127;
    auto* s = image.performance (6);
    s[24] = 2;
    s[64 + 2 * 32 + 3] = 1;
    s[64 + 2 * 32 + 13] = 1; // the selected one is off: the first active one is chosen
    s[64 + 4 * 32 + 3] = 2;
    s[64 + 4 * 32 + 0] = 10;
    s[0] = 0;
    image.sound (10)[155] = 9;

    p->setActivePerformanceSet (image.set());
    EXPECT_EQ (display.programChanges, 1); // the program list changed
    EXPECT_EQ (p->getProgramName (200), "PERF 200");
    EXPECT_EQ (p->getProgramName (-3), "PERF 0");

    p->setCurrentProgram (5);
    EXPECT_EQ (P::performance (*p)->selectedInstrument, 7);
    EXPECT_NEAR (parameterValue (*p, "output"), -3.0f, 0.01f);

    p->setCurrentProgram (6);
    EXPECT_EQ (P::performance (*p)->selectedInstrument, 4);
    EXPECT_TRUE (P::performance (*p)->layers[4].active);
    EXPECT_FALSE (P::performance (*p)->layers[2].active);
    EXPECT_NEAR (parameterValue (*p, "output"), -30.0f, 0.01f);
    EXPECT_EQ (parameterValue (*p, "waveEnvKeyOff"), 8.0f);
    EXPECT_EQ (P::seed (*p)->performanceId, 6);
    EXPECT_TRUE (P::seed (*p)->soundRecordPresent[4]);

    p->setCurrentProgram (-3);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    p->setCurrentProgram (255);
    p->stepFactoryPerformance (1);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_EQ (display.programChanges, 1 + 5);
    p->removeListener (&display);
}

TEST_F (ProgramSyncTest, ProgramChangesTravelBothWays)
{
    auto image = imageWithProgram (3, 20);
    auto q = imageWithProgram (140, 21);
    std::memcpy (image.performance (140), q.performance (140), 512);
    auto p = showing (image, 3);
    auto& master = P::master (*p);
    // Host to firmware: the firmware shows the program with the set's edit records.
    EXPECT_EQ (master.currentPerformanceId(), std::optional<std::uint16_t> (3));
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (master.sharedProgramByte (0x5300 + (std::uint32_t) i), image.sound (20)[i]) << i;

    // Firmware to host: the host's program and parameters follow, once.
    HostDisplay display;
    p->addListener (&display);
    sendToFirmware (*p, pair::Command::selectPerformance, { 140 });
    EXPECT_EQ (p->getCurrentProgram(), 140);
    EXPECT_EQ (display.programChanges, 1);
    const auto expected = wave::plugin::decodeFactorySound (std::span<const std::uint8_t, 256> (image.sound (21), 256));
    EXPECT_NEAR (parameterValue (*p, "resonance"), expected.resonance, 1.0e-3f);
    settle (*p, 16);
    EXPECT_EQ (display.programChanges, 1);
    p->removeListener (&display);
}

TEST_F (ProgramSyncTest, TheFirmwaresStoredPerformanceIsTheProgramUnder1700Only)
{
    auto image = imageWithProgram (3, 20);
    auto other = imageWithProgram (9, 20, 0); // the set's program 9: volume 0
    std::memcpy (image.performance (9), other.performance (9), 512);
    auto p = showing (image, 3);

    // The user stores program 9 on the machine with full volume.
    auto& master = P::master (*p);
    const auto* stored = image.performance (9);
    for (std::uint32_t i = 0; i < 512; ++i)
        master.write8 (0x100000 + 0x28000 + 512 * 9 + i, i == 0 ? 0x7F : stored[i]);
    p->setCurrentProgram (9);
    EXPECT_NEAR (parameterValue (*p, "output"), -3.0f, 0.01f);
    ASSERT_TRUE (runUntil (*p, [&] { return master.currentPerformanceId() == std::optional<std::uint16_t> (9); }));
    EXPECT_EQ (master.sharedProgramByte (0x5400), 0x7F);
    EXPECT_EQ (master.sharedProgramByte (0x5400 + 48), 'U');

    // Another firmware's RAM is never read as banks.
    P::setFirmwareIs1700 (*p, false);
    p->setCurrentProgram (9);
    EXPECT_NEAR (parameterValue (*p, "output"), -30.0f, 0.01f);
}

TEST_F (ProgramSyncTest, FirmwareEditsReachTheHostParameters)
{
    auto image = imageWithProgram (3, 20);
    image.sound (20)[79] = 60;
    auto p = showing (image, 3);

    sendToFirmware (*p, pair::Command::pokeSound, { 79, 72 });
    EXPECT_NEAR (parameterValue (*p, "cutoff"), wave::parameters::cutoffFrequencyForStep (72.0f), 0.5f);

    sendToFirmware (*p, pair::Command::pokeSound, { 62, 5 }); // route 10's source
    EXPECT_EQ (parameterValue (*p, "wave1VolumeModSource"), 5.0f);
}

TEST_F (ProgramSyncTest, HostMovesReachTheFirmwaresRecord)
{
    auto image = imageWithProgram (3, 20);
    image.sound (20)[63] = 64; // route 10's amount 0, in the high bits
    auto p = showing (image, 3);
    auto& master = P::master (*p);

    using wave::dsp::WdvEnvelope;
    const float between = 0.3f * WdvEnvelope::amplifierAttackTimeConstantForRate (40) + 0.7f * WdvEnvelope::amplifierAttackTimeConstantForRate (41);
    setParameter (*p, "attack", between);
    setParameter (*p, "filterDelay", 0.0f);
    setParameter (*p, "wave1VolumeModAmount", 3.0f);
    settle (*p, 4);

    const auto attack = wave::plugin::potByteForValue (wave::plugin::PotConversion::attackRate, parameterValue (*p, "attack"));
    EXPECT_EQ (master.currentSoundRecordByte (106), attack);
    EXPECT_NEAR (attack, 41, 1);
    EXPECT_EQ (master.currentSoundRecordByte (119), 0);
    EXPECT_EQ (master.currentSoundRecordByte (63), 88);
}

TEST_F (ProgramSyncTest, FirmwareBytesTheParametersCannotHoldAreNeverWrittenBack)
{
    auto image = imageWithProgram (3, 20);
    auto p = showing (image, 3);
    auto& master = P::master (*p);

    // Noise above 112, wave level 127, a route amount with low bits, an envelope-rate tie.
    sendToFirmware (*p, pair::Command::pokeSound, { 61, 120 });
    sendToFirmware (*p, pair::Command::pokeSound, { 59, 127 });
    sendToFirmware (*p, pair::Command::pokeSound, { 63, 95 });
    sendToFirmware (*p, pair::Command::pokeSound, { 107, 1 });
    settle (*p, 32);

    EXPECT_EQ (parameterValue (*p, "noise"), 1.0f);
    EXPECT_EQ (master.currentSoundRecordByte (61), 120);
    EXPECT_EQ (master.currentSoundRecordByte (59), 127);
    EXPECT_EQ (master.currentSoundRecordByte (63), 95);
    EXPECT_EQ (master.currentSoundRecordByte (107), 1);
}

TEST_F (ProgramSyncTest, InstrumentFaderValuesGoIntoTheFirmwaresPerformanceRecordAndRetire)
{
    auto image = imageWithProgram (3, 20);
    image.performance (3)[64 + 32 + 3] = 3; // instrument 1 takes part too
    auto p = showing (image, 3);
    auto& master = P::master (*p);
    P::selectedMode (*p) = 36;
    sendToFirmware (*p, pair::Command::showScreen, { 1, 0, 0 }); // instrument page 0 of instrument 0
    ASSERT_EQ (master.currentInstrumentEditPage(), std::optional<int> (0));

    const auto pack = [] (int value, int instrument, int program, int page)
    { return value | instrument << 8 | program << 11 | page << 19; };
    P::instrumentFaderValue (*p, 0) = pack (100, 0, 3, 0); // volume
    P::instrumentFaderValue (*p, 4) = pack (127, 0, 3, 0); // transpose, held to 124
    P::instrumentFaderValue (*p, 5) = pack (50, 1, 3, 0);  // another instrument: waits
    P::instrumentFaderValue (*p, 6) = pack (50, 0, 3, 1);  // another page: dropped
    P::instrumentFaderValue (*p, 7) = pack (50, 0, 9, 0);  // another program: dropped
    settle (*p, 4);

    const auto record = *master.currentPerformanceRecordOffset();
    EXPECT_EQ (master.sharedProgramByte (record + 64 + 4), 100);
    EXPECT_EQ (master.sharedProgramByte (record + 64 + 9), 124);
    EXPECT_EQ (P::instrumentFaderValue (*p, 0).load(), -1);
    EXPECT_EQ (P::instrumentFaderValue (*p, 4).load(), -1);
    EXPECT_EQ (P::instrumentFaderValue (*p, 5).load(), pack (50, 1, 3, 0));
    EXPECT_EQ (P::instrumentFaderValue (*p, 6).load(), -1);
    EXPECT_EQ (P::instrumentFaderValue (*p, 7).load(), -1);

    // The published layers follow the firmware's record.
    const auto performance = P::performance (*p);
    EXPECT_NEAR (performance->layers[0].volume, 100.0f / 127.0f, 1.0e-6f);
    EXPECT_EQ (performance->layers[0].transpose, 124 - 64);
}

TEST_F (ProgramSyncTest, GlideFaderEditsReachTheSoundOnlyOnTheGlidePage)
{
    auto image = imageWithProgram (3, 20);
    auto p = showing (image, 3);
    auto& master = P::master (*p);
    const auto edit = [] (int value, int program) { return value | 0 << 8 | program << 11; };

    P::glideFaderEdit (*p, 5) = edit (90, 3);
    settle (*p, 2);
    EXPECT_EQ (P::glideFaderEdit (*p, 5).load(), -1); // not on the glide page: dropped
    EXPECT_NE (master.currentSoundRecordByte (237), 90);

    P::selectedEdit (*p) = 11;
    sendToFirmware (*p, pair::Command::setLed, { 75, 1 });
    P::glideFaderEdit (*p, 5) = edit (90, 3);
    P::glideFaderEdit (*p, 0) = edit (127, 3);
    P::glideFaderEdit (*p, 2) = edit (10, 3); // never written
    settle (*p, 4);
    EXPECT_EQ (master.currentSoundRecordByte (237), 90);
    EXPECT_EQ (master.currentSoundRecordByte (233), ((127 * 6) >> 7) + 1);
    EXPECT_EQ (P::glideFaderEdit (*p, 2).load(), edit (10, 3));
}

// The firmware's change is made while the block runs, after the host's move before it: it is the
// later one and both sides keep it at once (they used to swap values first).
TEST_F (ProgramSyncTest, HostAndFirmwareChangingOneRouteInTheSameBlockSettleOnTheFirmwares)
{
    auto image = imageWithProgram (3, 20);
    image.sound (20)[62] = 1; // route 10's source
    auto p = showing (image, 3);
    auto& master = P::master (*p);

    setParameter (*p, "wave1VolumeModSource", 7.0f);
    runBlock (*p, 256, midiOf ({ { 0, pair::sysex (pair::Command::pokeSound, { 62, 5 }) } }));
    for (int block = 0; block < 8; ++block)
    {
        runBlock (*p);
        P::poll (*p);
        ASSERT_EQ (master.currentSoundRecordByte (62), 5) << block;
        ASSERT_EQ (parameterValue (*p, "wave1VolumeModSource"), 5.0f) << block;
    }
}

// Parameters that neither the pots nor the routes, glide and link carry, but that a byte of the
// sound record holds: a host move goes into the firmware's record (and plays from there). The host
// keeps the value it set, which is never sent back to it: where that lies between two of the
// byte's values (a bandwidth of 99.4, a phase of 201 degrees) it is within a step of what plays.
TEST_F (ProgramSyncTest, HostMovesOfTheOtherRecordParametersReachTheFirmwaresRecord)
{
    auto image = imageWithProgram (3, 20);
    auto* sound = image.sound (20);
    sound[25] = 3;    // wavetable 4
    sound[78] = 0;    // filter mode 0
    sound[157] = 0;   // wave-envelope loop off
    auto p = showing (image, 3);
    auto& master = P::master (*p);
    ASSERT_EQ (parameterValue (*p, "wavetable"), 4.0f);

    struct Case
    {
        const char* id;
        float value;
        int byte;        // what the record then holds there
        int expectedByte;
        float shown;     // what the host shows afterwards
    };
    const Case cases[] {
        { "wavetable", 122.0f, 25, 121, 122.0f },
        { "filterMode", 2.0f, 78, 2, 2.0f },
        { "filterKeyCenter", 40.0f, 84, 40, 40.0f },
        { "highpassCutoff", 1000.0f, 93, 68, wave::parameters::cutoffFrequencyForStep (68.0f) },
        { "highpassEnvelopeSelect", 1.0f, 94, 1, 1.0f },
        { "bandpassBandwidth", 99.4f, 104, 99, 99.4f },
        { "filterEnvDecayModSource", 12.0f, 128, 12, 12.0f },
        { "filterEnvReleaseModAmount", -20.0f, 133, 44, -20.0f },
        { "waveEnvTime3", 100.0f, 139, 100, 100.0f },
        { "waveEnvLevel8", 7.0f, 150, 7, 7.0f },
        { "waveEnvKeyOff", 5.0f, 155, 4, 5.0f },
        { "waveEnvLoopStart", 3.0f, 156, 2, 3.0f },
        { "waveEnvLoopEnabled", 1.0f, 157, 1, 1.0f },
        { "freeEnvTime4", 3.0f, 165, 3, 3.0f },
        { "freeEnvLevel2", -20.0f, 162, 44, -20.0f },
        { "freeEnvZeroAxis", 10.0f, 171, 74, 10.0f },
        { "lfo1Shape", 4.0f, 173, 4, 4.0f },
        { "lfo2Symmetry", -30.0f, 184, 34, -30.0f },
        { "lfo1Humanize", 6.0f, 175, 6, 6.0f },
        { "lfo2Sync", 1.0f, 191, 1, 1.0f },
        { "lfo2Phase", 201.0f, 232, 50, 201.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        ASSERT_NE (master.currentSoundRecordByte ((std::uint32_t) c.byte), c.expectedByte);
        ASSERT_GT (std::abs (parameterValue (*p, c.id) - c.shown), 0.5f);
        setParameter (*p, c.id, c.value);
        settle (*p, 4);
        EXPECT_EQ (master.currentSoundRecordByte ((std::uint32_t) c.byte), c.expectedByte);
        EXPECT_NEAR (parameterValue (*p, c.id), c.shown, 1.0e-3f * std::max (1.0f, std::abs (c.shown)));
    }

    // The firmware's own edit of one comes back to the host.
    sendToFirmware (*p, pair::Command::pokeSound, { 78, 1 });
    EXPECT_EQ (parameterValue (*p, "filterMode"), 1.0f);
    sendToFirmware (*p, pair::Command::pokeSound, { 25, 9 });
    EXPECT_EQ (parameterValue (*p, "wavetable"), 10.0f);
}

// Parameters that no record byte holds and that play from elsewhere: a host move goes back to the
// value that plays (the layer's pan and pan mode, the balance and detune of the record's levels
// and detunes, the control "none" of a route without a control byte).
TEST_F (ProgramSyncTest, HostMovesOfParametersThatPlayFromElsewhereGoBack)
{
    auto image = imageWithProgram (3, 20);
    image.performance (3)[64 + 5] = 80; // instrument 0's pan
    image.performance (3)[64 + 6] = 2;  // ... and pan mode
    auto p = showing (image, 3);
    const auto playing = wave::plugin::decodeFactorySound (std::span<const std::uint8_t, 256> (image.sound (20), 256));
    ASSERT_NEAR (parameterValue (*p, "pan"), 0.25f, 1.0e-3f);

    struct Case
    {
        const char* id;
        float moved, shown;
    };
    const Case cases[] {
        { "pan", -0.75f, 0.25f },
        { "panMode", 0.0f, 2.0f },
        { "balance", 0.9f, playing.balance },
        { "detune", -33.0f, playing.detune },
        { wave::parameters::modulationControl[1], 5.0f, 38.0f }, // route 1 has no control byte
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        ASSERT_GT (std::abs (c.moved - c.shown), 0.01f);
        setParameter (*p, c.id, c.moved);
        settle (*p, 4);
        EXPECT_NEAR (parameterValue (*p, c.id), c.shown, 1.0e-3f);
    }
}

// Program 3 playing sound 20 as a plain held tone: every key at every velocity, full volume,
// centred, the filter open, a fast attack and full sustain.
wave::test::SetImage imageWithAPlayingProgram()
{
    auto image = imageWithProgram (3, 20);
    auto* r = image.sound (20);
    for (int i = 0; i < 239; ++i)
        r[i] = 64;
    r[0] = r[12] = 0x20;
    r[23] = r[25] = 0;
    r[26] = r[42] = 18;
    r[59] = r[60] = 112;
    r[61] = r[78] = r[80] = r[93] = r[106] = r[157] = r[238] = 0;
    r[79] = r[108] = 127;
    image.playEveryKeyInFull (3);
    return image;
}

// The output level and the circuits' age are the plug-in's own: the host's values play with a
// performance as they do without one.
TEST_F (ProgramSyncTest, TheHostsOutputLevelPlaysWithAPerformance)
{
    auto image = imageWithAPlayingProgram();
    auto p = showing (image, 3);
    const auto loud = parameterValue (*p, "output");
    runBlock (*p, 256, midiOf ({ { 0, { 0x90, 60, 100 } } }));
    const float before = peakOf (*p);
    ASSERT_GT (before, 0.01f);
    setParameter (*p, "output", loud - 20.0f);
    const float after = peakOf (*p);
    EXPECT_NEAR (after / before, 0.1f, 0.03f);
}

// A host move of a performance fader reaches the firmware as the panel's fader does: its value
// (which the firmware's screen shows) and, for a controller destination, the controller.
TEST_F (ProgramSyncTest, HostMovesOfPerformanceFadersReachTheFirmware)
{
    auto image = imageWithProgram (3, 20);
    image.performance (3)[8 + 2 * 2] = 0;  // fader 3: instrument 0
    image.performance (3)[9 + 2 * 2] = 6;  // ... controller 7
    image.performance (3)[64 + 2] = 5;     // instrument 0 on channel 5
    auto p = showing (image, 3);
    auto& master = P::master (*p);
    settle (*p, 2);
    const auto logged = midiLog (*p).size();

    setParameter (*p, "performanceFader3", 0.5f);
    settle (*p, 4);
    EXPECT_EQ (wave::test::ramByte (master, 0x057088 + 2), 64);
    const auto bytes = midiLogBytes (*p);
    EXPECT_EQ (std::vector<std::uint8_t> (bytes.begin() + (std::ptrdiff_t) logged, bytes.end()),
               (std::vector<std::uint8_t> { 0xB4, 7, 64 }));
}

// The panel's switches 5, 7 and 43 and the wavetable steps change the host's parameter at once and
// reach the firmware, which steps its own copy: that step is awaited rather than written as well.
// A firmware that does not step it (the test firmware) gets the host's value after a while.
TEST_F (ProgramSyncTest, APanelStepTheFirmwareTakesTooCountsOnce)
{
    auto image = imageWithProgram (3, 20);
    image.sound (20)[78] = 0;
    auto p = showing (image, 3);
    auto& master = P::master (*p);
    const int aQuarterSecond = 48000 / 4 / 256;

    // The firmware steps along (as the machine's own filter-mode switch does): once, not twice.
    p->setPanelButton (43, true);
    p->setPanelButton (43, false);
    EXPECT_EQ (parameterValue (*p, "filterMode"), 1.0f);
    settle (*p, 2);
    EXPECT_EQ (master.currentSoundRecordByte (78), 0);
    sendToFirmware (*p, pair::Command::pokeSound, { 78, 1 });
    settle (*p, 2 * aQuarterSecond);
    EXPECT_EQ (master.currentSoundRecordByte (78), 1);
    EXPECT_EQ (parameterValue (*p, "filterMode"), 1.0f);

    // The firmware does not: the host's value goes into the record.
    p->setPanelButton (43, true);
    p->setPanelButton (43, false);
    EXPECT_EQ (parameterValue (*p, "filterMode"), 2.0f);
    settle (*p, aQuarterSecond / 2);
    EXPECT_EQ (master.currentSoundRecordByte (78), 1);
    settle (*p, 2 * aQuarterSecond);
    EXPECT_EQ (master.currentSoundRecordByte (78), 2);
    EXPECT_EQ (parameterValue (*p, "filterMode"), 2.0f);
}

// While the firmware does not play the selected sound (here another operating system, whose
// records the processor does not read), the selected layer plays the host parameters: a host
// move is heard.
TEST_F (ProgramSyncTest, WithoutTheFirmwaresSoundTheHostParametersPlay)
{
    auto p = makeProcessor();
    const auto folder = root->dir.getChildFile ("other");
    ASSERT_TRUE (pair::writeFirmwareFolder (folder, pair::otherOsMasterImage()));
    ASSERT_EQ (p->loadFirmware (folder, false).status, 1);
    p->prepareToPlay (48000.0, 256);
    auto image = imageWithAPlayingProgram();
    p->setActivePerformanceSet (image.set());
    p->setCurrentProgram (3);
    settle (*p, 8);
    runBlock (*p, 256, midiOf ({ { 0, { 0x90, 60, 100 } } }));
    ASSERT_GT (peakOf (*p), 0.01f);
    for (const auto* id : { "wave1Level", "wave2Level", "noise" })
        setParameter (*p, id, 0.0f);
    peakOf (*p);
    EXPECT_LT (peakOf (*p), 1.0e-3f);
}
