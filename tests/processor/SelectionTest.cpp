// Program selections in the firmware: the selection's program change in turn behind MIDI that
// waits for room in the firmware's ring, a selection the firmware never completes given up after
// its bound, and nothing of a selection, an edit record or a bank for a firmware that does not
// keep its variables where OS 1.700 does.

#include "ProcessorHarness.h"
#include "SetImages.h"

#include <algorithm>
#include <cmath>

using wave::test::ProcessorTest;
using Probe = VantrelProcessorProbe;
using Bytes = std::vector<std::uint8_t>;
namespace pair = wave::test::pair;

namespace
{
using Master = wave::firmware::MasterFirmwareRuntime;

// The LCD view shows what the firmware draws now, not an image frozen by a selection: a byte drawn
// into the LCD RAM is shown at once.
bool lcdFollowsFirmware (VantrelAudioProcessor& p)
{
    static std::uint8_t mark = 0;
    mark = static_cast<std::uint8_t> ((mark + 37) | 1);
    auto& m = Probe::master (p);
    m.write8 (0xA03FFF, mark);
    return m.lcdVideoSnapshot()[0x3FFF] == mark;
}

std::uint32_t programChangesHandled (VantrelAudioProcessor& p)
{
    return wave::test::ramLong (Probe::master (p), pair::at::programChanges);
}

bool showsProgram (VantrelAudioProcessor& p, int program)
{
    auto& m = Probe::master (p);
    return ! m.performanceSelectionPending() && m.currentPerformanceId() == std::optional<std::uint16_t> ((std::uint16_t) program);
}

// What waits in the backlog when the selection is taken: the bytes and the block that carries them.
struct Burst
{
    const char* what;
    bool sysex; // a 4 KiB SysEx message, else 1,200 controller messages
};

void PrintTo (const Burst& b, std::ostream* os) { *os << b.what; }

Bytes burstBytes (const Burst& b)
{
    Bytes bytes;
    if (b.sysex)
    {
        bytes = { 0xF0, 0x7D, 0x00 };
        while (bytes.size() < 4095)
            bytes.push_back ((std::uint8_t) (bytes.size() * 37 % 128));
        bytes.push_back (0xF7);
        return bytes;
    }
    for (int i = 0; i < 1200; ++i)
        bytes.insert (bytes.end(), { 0xB0, 7, (std::uint8_t) (i % 128) });
    return bytes;
}

juce::MidiBuffer burstMidi (const Burst& b)
{
    const auto bytes = burstBytes (b);
    juce::MidiBuffer midi;
    if (b.sysex)
        midi.addEvent (bytes.data(), (int) bytes.size(), 10);
    else
        for (std::size_t i = 0; i < bytes.size(); i += 3)
            midi.addEvent (bytes.data() + i, 3, 255);
    return midi;
}
} // namespace

class SelectionBehindBacklog : public ProcessorTest, public ::testing::WithParamInterface<Burst> {};

TEST_P (SelectionBehindBacklog, SelectsExactlyThatProgramAndLaterProgramChangesStillWork)
{
    auto p = bootedProcessor();
    wave::test::SetImage image;
    p->setActivePerformanceSet (image.set());
    p->setCurrentProgram (3);
    ASSERT_TRUE (runUntil (*p, [&] { return showsProgram (*p, 3); }));
    settle (*p, 4);
    auto& master = Probe::master (*p);
    const auto handled = programChangesHandled (*p);
    const auto logged = midiLog (*p).size();

    // More than the firmware's ring holds, then a program change while the rest still waits.
    runBlock (*p, 256, burstMidi (GetParam()));
    ASSERT_GT (Probe::midiBacklog (*p), 0u);
    p->setCurrentProgram (77);
    runBlock (*p);
    EXPECT_GT (Probe::midiBacklog (*p), 0u);
    EXPECT_TRUE (master.performanceSelectionPending());

    ASSERT_TRUE (runUntil (*p, [&] { return showsProgram (*p, 77) && Probe::midiBacklog (*p) == 0; }, 2000));
    settle (*p, 4);
    EXPECT_EQ (programChangesHandled (*p) - handled, 1u);
    EXPECT_EQ (master.abandonedPerformanceSelections(), 0u);
    EXPECT_EQ (p->getCurrentProgram(), 77);
    EXPECT_TRUE (lcdFollowsFirmware (*p));

    // The firmware received the burst whole and in order, and the program change after it.
    auto expected = burstBytes (GetParam());
    expected.insert (expected.end(), { 0xC0, 77 });
    const auto taken = midiLogBytes (*p);
    EXPECT_TRUE (Bytes (taken.begin() + (std::ptrdiff_t) logged, taken.end()) == expected);

    // Later program changes are carried out as before.
    p->setCurrentProgram (200);
    ASSERT_TRUE (runUntil (*p, [&] { return showsProgram (*p, 200); }));
    EXPECT_EQ (programChangesHandled (*p) - handled, 2u);
    EXPECT_TRUE (lcdFollowsFirmware (*p));
    EXPECT_EQ (master.abandonedPerformanceSelections(), 0u);
}

INSTANTIATE_TEST_SUITE_P (Bursts, SelectionBehindBacklog,
                          ::testing::Values (Burst { "a 4 KiB SysEx", true }, Burst { "1,200 controllers", false }),
                          [] (const auto& info) { return info.param.sysex ? std::string ("SysEx") : std::string ("Controllers"); });

// A firmware whose program-change handling the master cannot follow (the test master with its
// handler away from where OS 1.700 has it) never completes a selection: the master gives it up
// after its bound, the LCD follows the firmware again and the next program change is taken.
TEST_F (ProcessorTest, ASelectionTheFirmwareNeverCompletesIsGivenUpAfterItsBound)
{
    auto p = makeProcessor();
    const auto folder = root->dir.getChildFile ("moved");
    ASSERT_TRUE (pair::writeFirmwareFolder (folder, pair::movedProgramChangeMasterImage()));
    ASSERT_EQ (p->loadFirmware (folder, false).status, 1);
    p->prepareToPlay (48000.0, 256);
    wave::test::SetImage image;
    p->setActivePerformanceSet (image.set());
    runBlocks (*p, 4);
    auto& master = Probe::master (*p);

    p->setCurrentProgram (12);
    runBlock (*p);
    ASSERT_TRUE (master.performanceSelectionPending());
    const auto start = master.cyclesSinceLoad(); // a block after the request
    while (master.cyclesSinceLoad() - start < Master::selectionTimeoutCycles - 200000)
    {
        ASSERT_TRUE (master.performanceSelectionPending()) << "given up before its bound";
        ASSERT_FALSE (lcdFollowsFirmware (*p));
        runBlock (*p);
    }
    ASSERT_TRUE (runUntil (*p, [&] { return ! master.performanceSelectionPending(); }, 4));
    EXPECT_EQ (master.abandonedPerformanceSelections(), 1u);
    EXPECT_TRUE (lcdFollowsFirmware (*p));
    EXPECT_EQ (master.currentPerformanceId(), std::optional<std::uint16_t> (12)); // the firmware took it all the same
    settle (*p, 4);
    EXPECT_EQ (p->getCurrentProgram(), 12);

    p->setCurrentProgram (13);
    runBlock (*p);
    EXPECT_TRUE (master.performanceSelectionPending());
    EXPECT_EQ (Probe::pendingProgramSelection (*p).load(), -1);
}

// A stand-in for another operating system: the test pair with the version text "1.680" and its
// program-change handler elsewhere. Program changes, edit records, bank installs and glide
// writes leave the addresses of OS 1.700 alone, no selection waits and the LCD keeps following.
TEST_F (ProcessorTest, AnotherOperatingSystemGetsNothingAtTheAddressesOf1700)
{
    auto p = makeProcessor();
    const auto folder = root->dir.getChildFile ("other");
    ASSERT_TRUE (pair::writeFirmwareFolder (folder, pair::otherOsMasterImage()));
    wave::test::SetImage image;
    image.performance (6)[8] = 0;   // program 6: performance fader 1 sets instrument 0's volume
    image.performance (6)[9] = 124;
    p->setActivePerformanceSet (image.set()); // the boot would put its banks into the firmware's RAM
    const auto report = p->loadFirmware (folder, false);
    ASSERT_EQ (report.status, 1);
    ASSERT_EQ (report.version, "1.680");
    p->prepareToPlay (48000.0, 256);
    runBlocks (*p, 4);
    auto& master = Probe::master (*p);

    // The banks of OS 1.700 (two sound copies and the performances) stayed empty.
    const auto nonZeroBankBytes = [&]
    {
        int n = 0;
        for (std::uint32_t offset = 0x8000; offset < 0x48000; ++offset)
            n += master.sharedProgramByte (offset) != 0 ? 1 : 0;
        return n;
    };
    EXPECT_EQ (nonZeroBankBytes(), 0);

    // The edit records' bytes hold a pattern that any write would disturb.
    const auto pattern = [] (std::uint32_t a) { return (std::uint8_t) (a * 13 + 5); };
    for (std::uint32_t a = 0x105300; a < 0x105600; ++a)
        master.write8 (a, pattern (a));

    Probe::pendingGlideRate (*p) = 99;
    for (const int program : { 5, 130, 6 })
    {
        p->setCurrentProgram (program);
        for (int block = 0; block < 48; ++block)
        {
            runBlock (*p);
            ASSERT_FALSE (master.performanceSelectionPending()) << program << ", block " << block;
            ASSERT_TRUE (lcdFollowsFirmware (*p)) << program << ", block " << block;
        }
        EXPECT_EQ (Probe::pendingProgramSelection (*p).load(), -1);
    }

    int disturbed = 0;
    for (std::uint32_t a = 0x105300; a < 0x105600; ++a)
        disturbed += wave::test::ramByte (master, a) != pattern (a) ? 1 : 0;
    EXPECT_EQ (disturbed, 0);
    EXPECT_EQ (nonZeroBankBytes(), 0);
    EXPECT_EQ (master.abandonedPerformanceSelections(), 0u);
    EXPECT_EQ (programChangesHandled (*p), 0u);

    // The performance faders act as the program's record says, not as the bytes of that RAM
    // (where OS 1.700 would keep the edit buffer's fader 1 on the pan).
    master.write8 (0x105408, 0);
    master.write8 (0x105409, 125);
    Probe::performanceFadersTouched (*p) = 1;
    auto* fader = p->getParameterTree().getParameter ("performanceFader1");
    ASSERT_NE (fader, nullptr);
    fader->setValueNotifyingHost (0.25f);
    VantrelAudioProcessor::PerformanceSnapshot performance;
    performance.layers[0].active = 1;
    const auto set = image.set();
    const auto faded = Probe::withFaders (*p, performance, set.get());
    EXPECT_NEAR (faded.layers[0].volume, 0.25f, 1.0e-3f);
    EXPECT_EQ (faded.layers[0].sound.pan, performance.layers[0].sound.pan);
}

namespace
{
// A set whose programs 5, 9 and 20 play one instrument each, sounds 30, 40 and 50, whose
// wavetables differ.
wave::test::SetImage imageWithThreePrograms()
{
    wave::test::SetImage image;
    for (const auto& [program, sound] : { std::pair { 5, 30 }, std::pair { 9, 40 }, std::pair { 20, 50 } })
        image.setProgramToPlay (program, sound);
    return image;
}

// Busy SysEx commands that keep the test firmware from looking at any input for about `seconds`
// (its busy loop takes about 1,022 cycles per unit of its argument, which is 14 bits wide).
juce::MidiBuffer busyFor (double seconds)
{
    int rounds = (int) std::ceil (seconds * (double) Master::cpuClockHz / 1022.0);
    juce::MidiBuffer midi;
    while (rounds > 0)
    {
        const int n = std::min (rounds, 16000);
        const auto bytes = pair::sysex (pair::Command::busy, { n });
        midi.addEvent (bytes.data(), (int) bytes.size(), 0);
        rounds -= n;
    }
    return midi;
}

// What the host shows and the engine plays of the current program: its number, the "wavetable"
// parameter and the selected layer's wavetable.
struct Shown
{
    int program;
    float wavetable;
    int layerWavetable;

    bool operator== (const Shown&) const = default;
};

void PrintTo (const Shown& s, std::ostream* os)
{
    *os << "program " << s.program << ", wavetable " << s.wavetable << ", layer's table " << s.layerWavetable;
}

Shown shown (VantrelAudioProcessor& p)
{
    const auto performance = Probe::performance (p);
    const int selected = performance != nullptr ? performance->selectedInstrument : -1;
    return { p.getCurrentProgram(), wave::test::parameterValue (p, "wavetable"),
             selected >= 0 && selected <= 7 ? performance->layers[(std::size_t) selected].sound.wavetable : -1 };
}
} // namespace

struct BusyFirmware
{
    const char* what;
    double seconds;
};

void PrintTo (const BusyFirmware& b, std::ostream* os) { *os << b.what; }

class GivenUpSelection : public ProcessorTest, public ::testing::WithParamInterface<BusyFirmware> {};

// The firmware is busy longer than the master waits for a selection: the master gives it up while
// the firmware still shows the old program, and takes the new one when it is free again. The host
// stays on its choice all the while: the old program the firmware showed at the give-up is not a
// choice of the firmware's.
TEST_P (GivenUpSelection, LeavesTheHostOnItsChoiceWhileTheFirmwareCatchesUp)
{
    auto p = bootedProcessor();
    const auto image = imageWithThreePrograms();
    p->setActivePerformanceSet (image.set());
    p->loadFirmware (firmwareFolder(), false); // the boot fills the firmware's banks from the set
    p->setCurrentProgram (5);
    ASSERT_TRUE (runUntil (*p, [&] { return showsProgram (*p, 5); }));
    settle (*p, 8);
    auto& master = Probe::master (*p);
    const auto before = shown (*p);

    runBlock (*p, 256, busyFor (GetParam().seconds));
    p->setCurrentProgram (9);
    const auto chosen = shown (*p);
    ASSERT_EQ (chosen.program, 9);
    ASSERT_NE (chosen.wavetable, before.wavetable);
    ASSERT_EQ (chosen.layerWavetable, (int) chosen.wavetable - 1);

    bool gaveUpWhileBusy = false;
    const int blocks = (int) ((GetParam().seconds + 0.5) * 48000.0 / 256.0);
    for (int block = 0; block < blocks; ++block)
    {
        const auto abandoned = master.abandonedPerformanceSelections();
        runBlock (*p);
        Probe::poll (*p);
        if (master.abandonedPerformanceSelections() != abandoned)
            gaveUpWhileBusy = master.currentPerformanceId() == std::optional<std::uint16_t> (5);
        ASSERT_EQ (shown (*p), chosen) << "block " << block;
    }
    EXPECT_TRUE (gaveUpWhileBusy);
    EXPECT_EQ (master.abandonedPerformanceSelections(), 1u);
    EXPECT_TRUE (showsProgram (*p, 9)); // the firmware took it once it was free
    settle (*p, 8);
    EXPECT_EQ (shown (*p), chosen);
    EXPECT_TRUE (lcdFollowsFirmware (*p));
}

INSTANTIATE_TEST_SUITE_P (Busy, GivenUpSelection,
                          ::testing::Values (BusyFirmware { "2.5 s", 2.5 }, BusyFirmware { "4 s", 4.0 }),
                          [] (const auto& info) { return info.param.seconds < 3.0 ? std::string ("TwoAndAHalfSeconds") : std::string ("FourSeconds"); });

// The test pair with its program-change call taken out (and its digests supplied, so that it
// counts as the verified pair): every selection is given up, the firmware stays on the program
// it shows, and the host stays on its choice. A program the firmware then chooses itself is
// taken as the firmware's choice.
TEST_F (ProcessorTest, AFirmwareThatIgnoresProgramChangesLeavesTheHostOnItsChoice)
{
    auto deaf = pair::masterImage();
    const std::uint8_t call[] { 0x4E, 0xB9, 0x00, 0x00, 0x8A, 0xC4 }; // jsr (0x8AC4).l
    const auto at = std::search (deaf.begin(), deaf.end(), std::begin (call), std::end (call));
    ASSERT_NE (at, deaf.end());
    ASSERT_EQ (std::search (at + 1, deaf.end(), std::begin (call), std::end (call)), deaf.end());
    for (std::size_t i = 0; i < sizeof (call); i += 2)
    {
        at[(std::ptrdiff_t) i] = 0x4E; // nop
        at[(std::ptrdiff_t) i + 1] = 0x71;
    }
    const auto folder = root->dir.getChildFile ("deaf");
    ASSERT_TRUE (pair::writeFirmwareFolder (folder, deaf));

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    auto p = std::make_unique<VantrelAudioProcessor> (
        VantrelAudioProcessor::FirmwareDigests { pair::sha256Of (deaf), pair::sha256Of (pair::voiceImage()) });
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    auto image = imageWithThreePrograms();
    p->setActivePerformanceSet (image.set());
    ASSERT_EQ (p->loadFirmware (folder, false).status, 2);
    p->prepareToPlay (48000.0, 256);
    auto& master = Probe::master (*p);
    const auto blocksOf = [] (double seconds) { return (int) (seconds * 48000.0 / 256.0); };
    ASSERT_TRUE (runUntil (*p, [&] { return ! master.performanceSelectionPending() && Probe::pendingProgramSelection (*p) < 0; },
                           blocksOf (3.0)));
    settle (*p, 8);
    const auto firmwareProgram = master.currentPerformanceId();
    ASSERT_TRUE (firmwareProgram.has_value());

    for (const int program : { 9, 5 })
    {
        SCOPED_TRACE (program);
        const auto abandoned = master.abandonedPerformanceSelections();
        p->setCurrentProgram (program);
        const auto chosen = shown (*p);
        for (int block = 0; block < blocksOf (3.0); ++block)
        {
            runBlock (*p);
            Probe::poll (*p);
            ASSERT_EQ (shown (*p), chosen) << "block " << block;
        }
        EXPECT_EQ (master.abandonedPerformanceSelections(), abandoned + 1);
        EXPECT_EQ (master.currentPerformanceId(), firmwareProgram); // the firmware never took one
        EXPECT_TRUE (lcdFollowsFirmware (*p));
    }

    // The firmware's own choice (as if made on its panel) is followed.
    wave::test::pokeWord (master, pair::at::commandArguments, 20);
    master.write8 (pair::at::command, static_cast<std::uint8_t> (pair::Command::selectPerformance));
    settle (*p, 16);
    EXPECT_EQ (p->getCurrentProgram(), 20);
    EXPECT_EQ (shown (*p).layerWavetable, (int) shown (*p).wavetable - 1);
    EXPECT_EQ (shown (*p).layerWavetable, image.sound (50)[25] & 0x7F);
}
