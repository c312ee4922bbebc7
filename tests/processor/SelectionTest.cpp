// Program selections in the firmware: the selection's program change in turn behind MIDI that
// waits for room in the firmware's ring, a selection the firmware never completes given up after
// its bound, and nothing of a selection, an edit record or a bank for a firmware that does not
// keep its variables where OS 1.700 does.

#include "ProcessorHarness.h"
#include "SetImages.h"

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
