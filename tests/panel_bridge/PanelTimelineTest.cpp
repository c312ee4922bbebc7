// The panel's firmware automations against the test firmware: what each one presses and how it
// finds out that the firmware did what was asked, and the give-up path of every retry (the test
// firmware can be told to take a switch's events and drop them, or to leave the event ring alone).

#include "PanelProbe.h"

using wave::test::PanelProbe;
using wave::test::performanceWith;
using wave::test::ProcessorTest;
using Probe = VantrelProcessorProbe;
namespace pair = wave::test::pair;

namespace
{
struct PanelEvent
{
    std::uint8_t type, id, value;
};

class PanelTimelineTest : public ProcessorTest
{
public:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        p = bootedProcessor();
        runBlocks (*p, 4);
    }

    wave::firmware::MasterFirmwareRuntime& master() { return Probe::master (*p); }

    // A host command for the test firmware, carried out before this returns.
    void command (pair::Command c, std::initializer_list<int> arguments = {})
    {
        const auto done = wave::test::ramLong (master(), pair::at::sysexCommandsDone);
        runBlock (*p, 256, midiOf ({ { 0, pair::sysex (c, arguments) } }));
        ASSERT_TRUE (runUntil (*p, [&] { return wave::test::ramLong (master(), pair::at::sysexCommandsDone) != done; }));
    }

    int ignoredPresses (int id) { return wave::test::ramByte (master(), pair::at::ignoredPresses + (std::uint32_t) id); }

    std::vector<PanelEvent> panelEventsSince (std::uint32_t count)
    {
        std::vector<PanelEvent> events;
        const auto now = wave::test::ramLong (master(), pair::at::panelEventCount);
        for (auto i = count; i < now; ++i)
        {
            const auto a = pair::at::panelLog + (i % (std::uint32_t) pair::panelLogCapacity) * 4;
            events.push_back ({ wave::test::ramByte (master(), a), wave::test::ramByte (master(), a + 1),
                                wave::test::ramByte (master(), a + 2) });
        }
        return events;
    }

    std::uint32_t panelEventCount() { return wave::test::ramLong (master(), pair::at::panelEventCount); }

    std::int16_t encoderSum (int id)
    {
        return (std::int16_t) wave::test::ramWord (master(), pair::at::encoderSums + 2 * (std::uint32_t) id);
    }

    std::unique_ptr<VantrelAudioProcessor> p;
};
} // namespace

TEST_F (PanelTimelineTest, KeyboardButtonsArePressedUntilTheFirmwareShowsThemAndGivenUpAfterEightPushes)
{
    EXPECT_TRUE (p->setPanelButton (3, true));
    ASSERT_TRUE (runUntil (*p, [&] { return wave::test::ramByte (master(), pair::at::keyboardButtons) == 1; }));
    EXPECT_TRUE (runUntil (*p, [&] { return master().panelLed (16); }));
    EXPECT_TRUE (p->setPanelButton (3, false));
    EXPECT_TRUE (runUntil (*p, [&] { return wave::test::ramByte (master(), pair::at::keyboardButtons) == 0; }));

    // A firmware that drops every press of switch 4: eight pushes, then the code is given up and
    // the queue moves on to switch 3.
    command (pair::Command::ignoreSwitch, { 4, 1 });
    p->setPanelButton (4, true);
    p->setPanelButton (3, true);
    ASSERT_TRUE (runUntil (*p, [&] { return wave::test::ramByte (master(), pair::at::keyboardButtons) == 1; }, 600));
    EXPECT_EQ (ignoredPresses (4), 8);
    runBlocks (*p, 100);
    EXPECT_EQ (ignoredPresses (4), 8);
}

TEST_F (PanelTimelineTest, EncoderStepsBecomeAFewEventsPerBlockAndHugeDeltasStayBounded)
{
    // +150 becomes 127, 127 and 88 (64 + steps).
    const auto before = panelEventCount();
    p->addEncoderSteps (0, 150);
    runBlocks (*p, 3);
    const auto events = panelEventsSince (before);
    ASSERT_EQ (events.size(), 3u);
    const std::uint8_t values[] { 127, 127, 88 };
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (events[i].type, 0x90);
        EXPECT_EQ (events[i].id, 12);
        EXPECT_EQ (events[i].value, values[i]);
    }
    EXPECT_EQ (encoderSum (12), 150);

    // The data wheel's huge turn: four events of 63 steps a block, the rest waits.
    p->addEncoderSteps (8, 1000000);
    runBlock (*p);
    EXPECT_EQ (encoderSum (0), 4 * 63);
    EXPECT_EQ (PanelProbe::encoderDelta (*p, 8).load(), 1000000 - 4 * 63);
    p->addEncoderSteps (8, 1000000000);
    EXPECT_EQ (PanelProbe::encoderDelta (*p, 8).load(), 1 << 20);

    // A delta at the edge of int, as a careless writer could leave it, is clamped, not looped on.
    PanelProbe::encoderDelta (*p, 1) = std::numeric_limits<int>::min();
    runBlock (*p);
    EXPECT_EQ (encoderSum (13), -4 * 63);
    EXPECT_EQ (PanelProbe::encoderDelta (*p, 1).load(), -(1 << 20));

    // Steps added while saturated stay saturated; the wrong encoder index is ignored.
    p->addEncoderSteps (1, std::numeric_limits<int>::min());
    p->addEncoderSteps (9, 5);
    p->addEncoderSteps (-1, 5);
    EXPECT_GE (PanelProbe::encoderDelta (*p, 1).load(), -(1 << 20));
}

TEST_F (PanelTimelineTest, TheGlideSwitchIsPressedUntilGlideTogglesAndAbandonedAfterEightPresses)
{
    const auto glideBit = [&] { return master().currentSoundRecordByte (238) & 1; };
    const int before = glideBit();
    EXPECT_TRUE (p->setPanelButton (6, true));
    p->setPanelButton (6, false);
    ASSERT_TRUE (runUntil (*p, [&] { return glideBit() != before; }));
    EXPECT_TRUE (runUntil (*p, [&] { return ! PanelProbe::panelTimeline (*p).glideInProgress; }));

    // The firmware drops the presses: each is held for 16 blocks after the firmware took it,
    // eight rounds, then the press is abandoned and the count goes down by one.
    command (pair::Command::ignoreSwitch, { 6, 1 });
    p->setPanelButton (6, true);
    p->setPanelButton (6, true);
    int blocks = 0;
    ASSERT_TRUE (runUntil (*p, [&] { ++blocks; return ignoredPresses (6) == 8 && ! PanelProbe::panelTimeline (*p).glideInProgress; }, 400));
    EXPECT_GE (blocks, 8 * 16);
    EXPECT_EQ (PanelProbe::panelTimeline (*p).glidePresses, 1);
    EXPECT_TRUE (runUntil (*p, [&] { return PanelProbe::panelTimeline (*p).glidePresses == 0; }, 400));
    EXPECT_EQ (ignoredPresses (6), 16);
}

TEST_F (PanelTimelineTest, APageRequestIsConfirmedByTheScreenAndDroppedAfterSevenRetries)
{
    EXPECT_TRUE (p->setPanelButton (33, true));
    EXPECT_EQ (PanelProbe::selectedMode (*p).load(), 33);
    ASSERT_TRUE (runUntil (*p, [&] { return wave::test::ramByte (master(), pair::at::screen) == (std::uint8_t) pair::Screen::page; }));
    EXPECT_TRUE (runUntil (*p, [&] { return ! p->isPageRequestActive(); }));

    command (pair::Command::ignoreSwitch, { 37, 1 });
    EXPECT_TRUE (p->setPanelButton (37, true));
    EXPECT_TRUE (runUntil (*p, [&] { return ! p->isPageRequestActive(); }, 600));
    EXPECT_EQ (ignoredPresses (37), 8); // the first press and seven retries
    EXPECT_EQ (PanelProbe::panelTimeline (*p).requestSwitch, -1);
}

TEST_F (PanelTimelineTest, AnInstrumentButtonIsPressedUntilTheFirmwareSelectsItAndGivenUpAfterEightPresses)
{
    wave::test::SetImage image;
    p->setActivePerformanceSet (image.set());
    Probe::publish (*p, performanceWith ({ 0, 2, 3 }));

    EXPECT_TRUE (p->setPanelButton (26, true)); // instrument 2 on the play page
    EXPECT_EQ (p->getSelectedPerformanceInstrument(), 2);
    ASSERT_TRUE (runUntil (*p, [&] { return master().currentPerformanceInstrument() == std::optional<int> (2); }));
    EXPECT_TRUE (runUntil (*p, [&] { return PanelProbe::panelTimeline (*p).selectionSwitch < 0; }));

    command (pair::Command::ignoreSwitch, { 27, 1 });
    p->setPanelButton (26, false);
    EXPECT_TRUE (p->setPanelButton (27, true));
    ASSERT_TRUE (runUntil (*p, [&] { return ignoredPresses (27) == 8 && PanelProbe::panelTimeline (*p).selectionSwitch < 0; }, 600));
    runBlocks (*p, 50);
    EXPECT_EQ (ignoredPresses (27), 8);
    EXPECT_EQ (master().currentPerformanceInstrument(), std::optional<int> (2));
}

TEST_F (PanelTimelineTest, APageSwitchTheFirmwareNeverTakesIsDropped)
{
    // Mode 33: an instrument button is a page switch of the firmware's.
    p->setPanelButton (33, true);
    runBlocks (*p, 30);
    EXPECT_TRUE (p->setPanelButton (25, true));
    ASSERT_TRUE (runUntil (*p, [&] { return master().currentPerformanceInstrument() == std::optional<int> (1); }));
    EXPECT_TRUE (runUntil (*p, [&] { return PanelProbe::panelTimeline (*p).switchId < 0; }));

    // A frozen event ring: the press stays pending, is pushed again every 8 blocks, and after
    // seven restarts the switch is dropped with nothing left in the ring.
    command (pair::Command::freezePanel, { 1 });
    p->setPanelButton (25, false);
    EXPECT_TRUE (p->setPanelButton (27, true));
    int blocks = 0;
    ASSERT_TRUE (runUntil (*p, [&] { ++blocks; return PanelProbe::panelTimeline (*p).switchId < 0 && blocks > 2; }, 200));
    EXPECT_LE (blocks, 8 * 8 + 4);
    EXPECT_FALSE (master().panelEventPending (0x80, 27, 1));
    command (pair::Command::freezePanel, { 0 });
}

TEST_F (PanelTimelineTest, StepSwitchesArePressedUntilTheFirmwareLatchesThemAndRepeatedAtMostEightTimes)
{
    const auto steps = [&] { return (std::int16_t) wave::test::ramWord (master(), pair::at::stepCount); };
    PanelProbe::selectedEdit (*p) = 8; // not the play page: the firmware steps
    EXPECT_TRUE (p->setPanelButton (72, true));
    EXPECT_TRUE (p->setPanelButton (72, false));
    EXPECT_TRUE (p->setPanelButton (69, true));
    ASSERT_TRUE (runUntil (*p, [&] { return PanelProbe::panelTimeline (*p).stepSwitch < 0 && PanelProbe::panelTimeline (*p).stepCount == 0; }));
    runBlocks (*p, 4);
    EXPECT_EQ (steps(), 0); // +1 - 1

    command (pair::Command::ignoreSwitch, { 72, 1 });
    p->setPanelButton (72, false);
    p->setPanelButton (72, true);
    ASSERT_TRUE (runUntil (*p, [&] { return ignoredPresses (72) == 9 && PanelProbe::panelTimeline (*p).stepSwitch < 0; }, 600));
    runBlocks (*p, 40);
    EXPECT_EQ (ignoredPresses (72), 9); // the press and eight repeats
}

TEST_F (PanelTimelineTest, ShiftIsMirroredIntoTheFirmwareAndItsPushesAreBounded)
{
    PanelProbe::shiftHeld (*p) = true;
    ASSERT_TRUE (runUntil (*p, [&] { return wave::test::ramByte (master(), pair::at::shiftState) != 0; }));
    PanelProbe::shiftHeld (*p) = false;
    ASSERT_TRUE (runUntil (*p, [&] { return wave::test::ramByte (master(), pair::at::shiftState) == 0; }));

    command (pair::Command::ignoreSwitch, { 83, 1 });
    PanelProbe::shiftHeld (*p) = true;
    runBlocks (*p, 200);
    EXPECT_EQ (ignoredPresses (83), 8);
    PanelProbe::shiftHeld (*p) = false;
}

TEST_F (PanelTimelineTest, FollowingTheEditTargetIsDoneOnTheMessageThread)
{
    Probe::publish (*p, performanceWith ({ 0, 2, 4 }));
    PanelProbe::selectedMode (*p) = 36;
    PanelProbe::followFirmwareEditTarget (*p) = true;
    const auto sequence = PanelProbe::instrumentSwitchSequence (*p).load();

    command (pair::Command::showScreen, { 1, 0, 4 });
    ASSERT_TRUE (runUntil (*p, [&] { return PanelProbe::followEditTargetRequest (*p).load() == 4; }));
    // The audio thread wrote no parameter and published nothing.
    EXPECT_EQ (p->getSelectedPerformanceInstrument(), 0);
    EXPECT_EQ (PanelProbe::instrumentSwitchSequence (*p).load(), sequence);

    PanelProbe::poll (*p);
    EXPECT_EQ (p->getSelectedPerformanceInstrument(), 4);
    EXPECT_EQ (PanelProbe::followEditTargetRequest (*p).load(), -1);
    EXPECT_EQ (PanelProbe::instrumentSwitchSequence (*p).load(), sequence + 2);
}

TEST_F (PanelTimelineTest, AnEditTargetThatNeverGetsAnInstrumentPageAndAnUnconfirmedProgramExpire)
{
    // Mode 36 while the firmware shows no instrument page.
    PanelProbe::selectedMode (*p) = 36;
    PanelProbe::pendingInstrumentEditTarget (*p) = 3;
    runBlock (*p);
    EXPECT_EQ (PanelProbe::heldEditTarget (*p).load(), 3);
    EXPECT_TRUE (runUntil (*p, [&] { return PanelProbe::heldEditTarget (*p).load() < 0; }, 8 + 64 + 4));
    EXPECT_EQ (PanelProbe::pendingInstrumentSelection (*p).load(), -1);

    // The bank switch expects the firmware to show a program; it never does.
    PanelProbe::expectedFirmwareProgram (*p) = 77;
    runBlocks (*p, 60);
    EXPECT_EQ (PanelProbe::expectedFirmwareProgram (*p).load(), 77);
    EXPECT_TRUE (runUntil (*p, [&] { return PanelProbe::expectedFirmwareProgram (*p).load() < 0; }, 10));
}

TEST_F (PanelTimelineTest, PerformanceFadersSendControllersOnTheLayersChannel)
{
    struct Case
    {
        int layer, destination, channel, value;
        std::vector<std::uint8_t> expected;
    };
    const std::vector<Case> cases {
        { 1, 6, 5, 100, { 0xB4, 7, 100 } },
        { 1, 6, 0, 100, { 0xB0, 7, 100 } },   // channel bytes 0 and 1 give channel 1
        { 1, 6, 20, 300, { 0xBF, 7, 127 } },  // 20 gives 16; the value is at most 127
        { 2, 116, 3, 5, { 0xB2, 117, 5 } },
        { 1, 117, 5, 100, {} },               // 117 and above are no controllers
        { 9, 6, 5, 100, {} },                 // no such layer
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.destination * 1000 + c.layer);
        master().write8 (0x105408 + 2, (std::uint8_t) c.layer); // fader 1
        master().write8 (0x105409 + 2, (std::uint8_t) c.destination);
        master().write8 (0x105442 + 32 * (std::uint32_t) (c.layer & 7), (std::uint8_t) c.channel);
        const auto before = midiLog (*p).size();
        PanelProbe::performanceFaderValue (*p, 1) = c.value;
        runBlocks (*p, 3);
        const auto bytes = midiLogBytes (*p);
        EXPECT_EQ (std::vector<std::uint8_t> (bytes.begin() + (std::ptrdiff_t) before, bytes.end()), c.expected);
    }
}

TEST_F (ProcessorTest, UnderAnotherOperatingSystemTheSwitchesGoStraightToTheFirmware)
{
    // The test firmware calling itself 1.680: its RAM is not laid out as the bridge expects.
    auto image = pair::masterImage();
    const std::string from = "1.700", to = "1.680";
    for (auto at = std::search (image.begin(), image.end(), from.begin(), from.end()); at != image.end();
         at = std::search (at, image.end(), from.begin(), from.end()))
        at = std::copy (to.begin(), to.end(), at);
    const auto folder = root->dir.getChildFile ("older");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto voice = pair::voiceImage();
    ASSERT_TRUE (folder.getChildFile ("w2sys.bin").replaceWithData (image.data(), image.size()));
    ASSERT_TRUE (folder.getChildFile ("wdv.sys").replaceWithData (voice.data(), voice.size()));

    auto p = makeProcessor();
    ASSERT_EQ (p->loadFirmware (folder, false).version, "1.680");
    p->prepareToPlay (48000.0, 256);
    runBlocks (*p, 4);
    auto& master = Probe::master (*p);

    PanelProbe::selectedMode (*p) = 32;
    EXPECT_TRUE (p->setPanelButton (33, true)); // no mode lock, no page request: a plain switch
    EXPECT_TRUE (master.panelButtonPressed (33));
    EXPECT_EQ (PanelProbe::pageRequestSwitch (*p).load(), -1);
    EXPECT_TRUE (p->setPanelButton (3, true));
    EXPECT_TRUE (master.panelButtonPressed (3));
    EXPECT_EQ (PanelProbe::keyboardButtonQueue (*p).size(), 0u);

    // The LEDs are the firmware's own: LED 25 (octave 0) is lit only when the firmware lights it.
    EXPECT_FALSE (p->getPanelLed (25));
    runBlock (*p, 256, midiOf ({ { 0, pair::sysex (pair::Command::setLed, { 25, 1 }) } }));
    EXPECT_TRUE (runUntil (*p, [&] { return p->getPanelLed (25); }));
}

TEST_F (PanelTimelineTest, AQueuedPageRequestThatNothingWillPostIsLetGo)
{
    // What the disk bank install leaves: a page request queued without a switch.
    PanelProbe::pageRequestActive (*p) = true;
    PanelProbe::pageRequestQueued (*p) = true;
    runBlocks (*p, 60);
    EXPECT_TRUE (p->isPageRequestActive());
    EXPECT_TRUE (runUntil (*p, [&] { return ! p->isPageRequestActive(); }, 200));
    EXPECT_FALSE (PanelProbe::pageRequestQueued (*p).load());

    // One waiting for page 71 to be left stays.
    PanelProbe::pageRequestActive (*p) = true;
    PanelProbe::pageRequestQueued (*p) = true;
    PanelProbe::deferredModeSwitchPending (*p) = true;
    runBlocks (*p, 200);
    EXPECT_TRUE (p->isPageRequestActive());
}

TEST_F (PanelTimelineTest, AtAHugeHostRateTheQuietHalfSecondIsTheLargestCountNotAWrappedOne)
{
    // Half a second of 1e300 Hz held in an int: the largest count, so a quiet screen does not let
    // the request go a few blocks after it was let go as an orphan (as at 48 kHz, see above).
    p->prepareToPlay (1.0e300, 256);
    PanelProbe::pageRequestActive (*p) = true;
    PanelProbe::pageRequestQueued (*p) = true;
    runBlocks (*p, 100);
    EXPECT_FALSE (PanelProbe::pageRequestQueued (*p).load());
    EXPECT_TRUE (p->isPageRequestActive());
}

TEST_F (PanelTimelineTest, AModeDeferredToPage71GoesAheadWhenTheFirmwareNeverTakesSwitch71)
{
    // On page 57 mode 33 is chosen: it waits until page 71 has been left. The firmware's ring is
    // frozen, so switch 71 is never taken; once it is dropped the mode's page request is posted.
    p->setPanelButton (57, true);
    runBlocks (*p, 4);
    command (pair::Command::freezePanel, { 1 });
    EXPECT_TRUE (p->setPanelButton (33, true));
    EXPECT_TRUE (PanelProbe::deferredModeSwitchPending (*p).load());
    ASSERT_TRUE (runUntil (*p, [&] { return ! PanelProbe::deferredModeSwitchPending (*p).load(); }, 200));
    command (pair::Command::freezePanel, { 0 });
    EXPECT_TRUE (runUntil (*p, [&] { return wave::test::ramByte (master(), pair::at::screen) == (std::uint8_t) pair::Screen::page; }));
    EXPECT_TRUE (runUntil (*p, [&] { return ! p->isPageRequestActive(); }, 600));
}

TEST_F (PanelTimelineTest, ThePlayPageEndsPendingStepsAndLetsTheStepSwitchesGo)
{
    PanelProbe::selectedEdit (*p) = 8;
    command (pair::Command::freezePanel, { 1 }); // the steps stay pending
    p->setPanelButton (72, true);
    p->setPanelButton (72, false);
    p->setPanelButton (69, true);
    runBlocks (*p, 2);
    EXPECT_TRUE (p->isPanelSwitchHeld (69));

    EXPECT_TRUE (p->setPanelButton (39, true));
    runBlock (*p);
    EXPECT_FALSE (p->isPanelSwitchHeld (69));
    EXPECT_EQ (PanelProbe::stepButtonCount (*p).load(), 0);
    EXPECT_EQ (PanelProbe::panelTimeline (*p).stepSwitch, -1);
    EXPECT_EQ (PanelProbe::panelTimeline (*p).stepCount, 0);
    EXPECT_FALSE (master().panelEventPending (0x80, 72, 1));
    command (pair::Command::freezePanel, { 0 });
}

TEST_F (PanelTimelineTest, SelectingAnInstrumentGivesTheFirmwareTheSoundTheProcessorKeepsForIt)
{
    wave::test::SetImage image;
    auto* record = image.performance (0);
    for (const int n : { 0, 2 })
    {
        record[64 + 32 * n + 0] = (std::uint8_t) (10 + n); // sounds 10 and 12 of bank 0
        record[64 + 32 * n + 3] = 3;
    }
    image.sound (12)[40] = 77;
    p->setActivePerformanceSet (image.set());
    p->setCurrentProgram (0);
    ASSERT_TRUE (runUntil (*p, [&] { return master().currentPerformanceId() == std::optional<std::uint16_t> (0)
                                            && ! master().performanceSelectionPending(); }));
    runBlocks (*p, 8);

    // The machine's copy of instrument 2's sound changes behind the processor's back.
    const auto offset = master().performanceInstrumentSoundRecordOffset (2);
    ASSERT_TRUE (offset.has_value());
    master().write8 (0x100000 + *offset + 40, 5);

    EXPECT_TRUE (p->setPanelButton (26, true));
    ASSERT_TRUE (runUntil (*p, [&] { return master().currentPerformanceInstrument() == std::optional<int> (2); }));
    const auto now = master().performanceInstrumentSoundRecordOffset (2);
    ASSERT_TRUE (now.has_value());
    EXPECT_EQ (master().sharedProgramByte (*now + 40), 77);
}
