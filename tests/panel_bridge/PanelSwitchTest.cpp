// setPanelButton by mode, page flags and switch id, and getPanelLed's overrides: what the
// processor keeps, what it asks of the firmware, and what reaches the firmware's switch matrix.

#include "PanelProbe.h"

#include "plugin/processor/PanelTables.h"

#include <functional>

using wave::test::PanelProbe;
using wave::test::ProcessorTest;
using P = VantrelAudioProcessor;

namespace
{
// Says how the firmware's switch matrix must look after the call. It is kept apart from the return
// value, because the processor can take a press and still show the firmware a switch that is up,
// as it does for 35 or 6.
enum class Reaches
{
    press,   // the firmware sees the switch down
    release, // ... up (refused, or taken over by the processor)
    nothing, // 69 and 72: the firmware gets nothing from the switch itself
    ignored  // not looked at (an id outside the panel; a release, which the master holds back
             // until the press has lasted 30 ms of machine time)
};

// One row of the table: setup prepares a booted processor, then a single setPanelButton (id, down)
// must return taken, and check looks at what the processor kept. Checks may press further
// switches, since the row's own expectations have been tested by then.
struct SwitchCase
{
    const char* name;
    std::function<void (P&)> setup;
    int id;
    bool down;
    bool taken;
    Reaches reaches;
    std::function<void (P&)> check;
};

// Takes the value in the parameter's own units. The function returns void because ASSERT_NE needs
// it; a failure leaves only this helper, and the calling test carries on.
void setParameter (P& p, const char* id, float value)
{
    auto* parameter = p.getParameterTree().getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Gives the value in the parameter's own units, not normalised. The id must exist, as the pointer
// is used without a check.
float parameterValue (P& p, const char* id) { return p.getParameterTree().getRawParameterValue (id)->load(); }

// Activates a set, which the program bank and mute-mode switches depend on. The image goes out of
// scope on return, so the processor must not need it afterwards.
void withSet (P& p)
{
    wave::test::SetImage image;
    p.setActivePerformanceSet (image.set());
}

void inMode (P& p, int mode) { PanelProbe::selectedMode (p) = mode; }

// The mode and the page flag are separate members and both are set. Unlike a press of 57, this
// records no mode to go back to.
void onPage57 (P& p)
{
    PanelProbe::selectedMode (p) = 57;
    PanelProbe::page57Active (p) = true;
}
} // namespace

// Table test of single switch changes, each on a newly booted processor. Unless a setup changes
// it, a case starts in mode 39 with no edit page (-1) and program 0.
TEST_F (ProcessorTest, SetPanelButtonActsByModePageFlagsAndId)
{
    const auto none = [] (P&) {};
    const std::vector<SwitchCase> cases {
        { "ids outside the panel are refused", none, -1, true, false, Reaches::ignored, none },
        { "id 128 is refused", none, 128, true, false, Reaches::ignored, none },
        { "id 1000 is refused", none, 1000, false, false, Reaches::ignored, none },
        { "mode 32 refuses another mode", [] (P& p) { inMode (p, 32); }, 33, true, false, Reaches::release,
          [] (P& p) { EXPECT_EQ (PanelProbe::selectedMode (p).load(), 32); } },
        { "mode 32 takes its own switch as a page request", [] (P& p) { inMode (p, 32); }, 32, true, true, Reaches::release,
          [] (P& p)
          {
              EXPECT_EQ (PanelProbe::pageRequestSwitch (p).load(), 32);
              EXPECT_TRUE (PanelProbe::pageRequestActive (p).load());
              EXPECT_TRUE (PanelProbe::pageRequestQueued (p).load());
          } },
        { "35 posts a page request and leaves the mode", none, 35, true, true, Reaches::release,
          [] (P& p)
          {
              // 39 is the mode the case started in: 35 only posts the request and does not change
              // the mode itself.
              EXPECT_EQ (PanelProbe::selectedMode (p).load(), 39);
              EXPECT_EQ (PanelProbe::pageRequestSwitch (p).load(), 35);
          } },
        { "a sub-screen refuses an edit switch", [] (P& p) { PanelProbe::firmwareSubScreenActive (p) = true; }, 8, true,
          false, Reaches::release, [] (P& p) { EXPECT_EQ (PanelProbe::selectedEdit (p).load(), -1); } },
        { "a sub-screen takes 70 and is left", [] (P& p) { PanelProbe::firmwareSubScreenActive (p) = true; }, 70, true,
          true, Reaches::press, [] (P& p) { EXPECT_FALSE (PanelProbe::firmwareSubScreenActive (p).load()); } },
        { "page 57 defers a mode until page 71 is left", onPage57, 33, true, true, Reaches::release,
          [] (P& p)
          {
              // 33 is set aside in the deferred members, not posted. The request counts as active
              // already, but its switch stays -1, so no page request names 33 yet.
              EXPECT_EQ (PanelProbe::deferredModeSwitch (p).load(), 33);
              EXPECT_TRUE (PanelProbe::deferredModeSwitchPending (p).load());
              EXPECT_TRUE (PanelProbe::page71Restart (p).load());
              EXPECT_EQ (PanelProbe::pageRequestSwitch (p).load(), -1);
              EXPECT_TRUE (PanelProbe::pageRequestActive (p).load());
          } },
        { "page 57 refuses 35", onPage57, 35, true, false, Reaches::release, none },
        { "57 opens page 57", none, 57, true, true, Reaches::press,
          [] (P& p)
          {
              // The mode left behind, 39, is recorded, while -1 in modeShownOnPage57 means there
              // is no mode to show yet.
              EXPECT_TRUE (PanelProbe::page57Active (p).load());
              EXPECT_EQ (PanelProbe::selectedMode (p).load(), 57);
              EXPECT_EQ (PanelProbe::modeBeforePage57 (p).load(), 39);
              EXPECT_EQ (PanelProbe::modeShownOnPage57 (p).load(), -1);
          } },
        { "58 opens page 58", none, 58, true, true, Reaches::press,
          [] (P& p)
          {
              EXPECT_TRUE (PanelProbe::page58Active (p).load());
              EXPECT_EQ (PanelProbe::selectedMode (p).load(), 58);
          } },
        { "Shift + 29 on page 57 arms the calibration capture",
          [] (P& p)
          {
              onPage57 (p);
              PanelProbe::shiftHeld (p) = true;
          },
          29, true, true, Reaches::release,
          [] (P& p)
          {
              EXPECT_TRUE (PanelProbe::calibrationCaptureArmed (p).load());
              EXPECT_TRUE (PanelProbe::calibrationPushRequested (p).load());
              EXPECT_FALSE (PanelProbe::page57Active (p).load());
          } },
        { "6 counts a glide press and the firmware sees none", none, 6, true, true, Reaches::release,
          [] (P& p) { EXPECT_EQ (PanelProbe::glideTogglePressCount (p).load(), 1); } },
        { "0 steps oscillator 1's octave from +2 round to -2", [] (P& p) { PanelProbe::oscillatorOctave1 (p) = 2; }, 0,
          true, true, Reaches::press, [] (P& p) { EXPECT_EQ (PanelProbe::oscillatorOctave1 (p).load(), -2); } },
        { "1 steps oscillator 2's octave up", none, 1, true, true, Reaches::press,
          [] (P& p) { EXPECT_EQ (PanelProbe::oscillatorOctave2 (p).load(), 1); } },
        { "2 switches the LFO", none, 2, true, true, Reaches::press,
          [] (P& p) { EXPECT_EQ (PanelProbe::selectedLfo (p).load(), 1); } },
        { "14 steps the wave-envelope page round", [] (P& p) { PanelProbe::waveEnvelopePage (p) = 2; }, 14, true, true,
          Reaches::press, [] (P& p) { EXPECT_EQ (PanelProbe::waveEnvelopePage (p).load(), 0); } },
        { "5 steps the selected LFO's shape, wrapping",
          [] (P& p)
          {
              // Selected first, because switch 5 steps the shape of whichever LFO is selected.
              // Index 1 is LFO 2, and its shape goes from 5 round to 0.
              PanelProbe::selectedLfo (p) = 1;
              setParameter (p, "lfo2Shape", 5.0f);
          },
          5, true, true, Reaches::press, [] (P& p) { EXPECT_EQ (parameterValue (p, "lfo2Shape"), 0.0f); } },
        { "43 steps the filter mode, wrapping", [] (P& p) { setParameter (p, "filterMode", 3.0f); }, 43, true, true,
          Reaches::press, [] (P& p) { EXPECT_EQ (parameterValue (p, "filterMode"), 0.0f); } },
        { "69 on the play page steps the program down, wrapping", withSet, 69, true, true, Reaches::nothing,
          [] (P& p) { EXPECT_EQ (p.getFactoryProgram(), 255); } },
        { "72 with an edit page selected is a firmware step",
          [] (P& p)
          {
              // With a set active, a step switch can change the program, as 69 does in the case
              // above. The selected edit page turns the press into a firmware step instead: the
              // step count becomes 1 and the program stays 0.
              withSet (p);
              PanelProbe::selectedEdit (p) = 8;
          },
          72, true, true, Reaches::nothing,
          [] (P& p)
          {
              EXPECT_EQ (PanelProbe::stepButtonCount (p).load(), 1);
              EXPECT_EQ (p.getFactoryProgram(), 0);
          } },
        { "69 in wavetable step mode lowers the wavetable, not below 1",
          [] (P& p)
          {
              PanelProbe::selectedEdit (p) = 8;
              PanelProbe::wavetableStepMode (p) = true;
              setParameter (p, "wavetable", 1.0f);
          },
          69, true, true, Reaches::nothing,
          [] (P& p)
          {
              // 1 is the floor, so the value stays and does not wrap. The press is still counted,
              // and as 69 counts down the step count becomes -1.
              EXPECT_EQ (parameterValue (p, "wavetable"), 1.0f);
              EXPECT_EQ (PanelProbe::stepButtonCount (p).load(), -1);
              EXPECT_TRUE (PanelProbe::wavetableStepMode (p).load());
          } },
        { "72 in wavetable step mode raises the wavetable",
          [] (P& p)
          {
              PanelProbe::selectedEdit (p) = 8;
              PanelProbe::wavetableStepMode (p) = true;
              setParameter (p, "wavetable", 40.0f);
          },
          72, true, true, Reaches::nothing, [] (P& p) { EXPECT_EQ (parameterValue (p, "wavetable"), 41.0f); } },
        { "44 with a set switches the program bank and reaches the firmware",
          [] (P& p)
          {
              withSet (p);
              p.setCurrentProgram (5);
          },
          44, true, true, Reaches::press,
          [] (P& p)
          {
              // A bank holds 128 programs, so 5 becomes 5 + 128 = 133 and a second press brings it
              // back to 5. The firmware is expected to arrive at the same number.
              EXPECT_EQ (p.getFactoryProgram(), 133);
              EXPECT_EQ (PanelProbe::expectedFirmwareProgram (p).load(), 133);
              p.setPanelButton (44, false);
              p.setPanelButton (44, true);
              EXPECT_EQ (p.getFactoryProgram(), 5);
          } },
        { "24 without a set reaches the firmware and keeps the button mode", none, 24, true, true, Reaches::press,
          [] (P& p) { EXPECT_EQ (p.getInstrumentButtonMode(), 0); } },
        { "24 with a set on the play page toggles mute mode", withSet, 24, true, true, Reaches::press,
          [] (P& p) { EXPECT_EQ (p.getInstrumentButtonMode(), 1); } },
        { "an instrument button outside mode 36 and the play page presses a page switch",
          [] (P& p) { inMode (p, 33); }, 25, true, true, Reaches::release,
          [] (P& p) { EXPECT_EQ (PanelProbe::pendingPageSwitch (p).load(), 25); } },
        { "an active instrument in mode 36 becomes the edit target",
          [] (P& p)
          {
              // The performance is published last, so that layers 0 and 2 are the active ones
              // whatever activating the set did before. Switch 26 then stands for layer 2.
              withSet (p);
              inMode (p, 36);
              VantrelProcessorProbe::publish (p, wave::test::performanceWith ({ 0, 2 }));
          },
          26, true, true, Reaches::release,
          [] (P& p) { EXPECT_EQ (PanelProbe::pendingInstrumentEditTarget (p).load(), 2); } },
        { "36 makes the selected instrument the edit target",
          [] (P& p) { VantrelProcessorProbe::publish (p, wave::test::performanceWith ({ 1, 3 }, 3)); }, 36, true, true,
          Reaches::release,
          [] (P& p)
          {
              EXPECT_EQ (PanelProbe::selectedMode (p).load(), 36);
              EXPECT_EQ (PanelProbe::pendingInstrumentEditTarget (p).load(), 3);
          } },
        { "39 asks for the play-page reset", [] (P& p) { inMode (p, 33); }, 39, true, true, Reaches::release,
          [] (P& p)
          {
              EXPECT_TRUE (PanelProbe::playPageReset (p).load());
              EXPECT_EQ (PanelProbe::selectedMode (p).load(), 39);
          } },
        { "an edit switch pressed again deselects its page", [] (P& p) { PanelProbe::selectedEdit (p) = 8; }, 8, true,
          true, Reaches::release, [] (P& p) { EXPECT_EQ (PanelProbe::selectedEdit (p).load(), -1); } },
        { "21 asks the firmware for the previous page", none, 21, true, true, Reaches::release,
          [] (P& p) { EXPECT_EQ (PanelProbe::pageStepRequest (p).load(), 21); } },
        { "12 cancels an automatic octave shift", [] (P& p) { PanelProbe::requestedKeyboardOctaveShift (p) = 1; }, 12,
          true, true, Reaches::press, [] (P& p) { EXPECT_EQ (PanelProbe::requestedKeyboardOctaveShift (p).load(), 2); } },
        { "70 with a bank install waiting in mode 32 returns to play on its release",
          [] (P& p)
          {
              inMode (p, 32);
              PanelProbe::bankInstallReturnsToPlay (p) = true;
          },
          70, true, true, Reaches::press,
          [] (P& p)
          {
              // The mode is back at 39 on the press already, but the request for page 39 goes with
              // the release of 70, which the check sends itself.
              EXPECT_EQ (PanelProbe::selectedMode (p).load(), 39);
              EXPECT_TRUE (PanelProbe::returnToPlayOnRelease70 (p).load());
              EXPECT_TRUE (p.setPanelButton (70, false));
              EXPECT_EQ (PanelProbe::pageRequestSwitch (p).load(), 39);
              EXPECT_FALSE (PanelProbe::returnToPlayOnRelease70 (p).load());
          } },
        { "71 on page 57 defers the play page", onPage57, 71, true, true, Reaches::release,
          [] (P& p)
          {
              EXPECT_EQ (PanelProbe::deferredModeSwitch (p).load(), 39);
              EXPECT_TRUE (PanelProbe::deferredModeSwitchPending (p).load());
              EXPECT_FALSE (PanelProbe::page57Active (p).load());
              EXPECT_EQ (PanelProbe::selectedMode (p).load(), 39);
          } },
        { "a release is always taken and clears the held flag", [] (P& p) { p.setPanelButton (16, true); }, 16, false,
          true, Reaches::ignored, [] (P& p) { EXPECT_FALSE (p.isPanelSwitchHeld (16)); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The test firmware runs, so that its switch matrix shows what reached it.
        auto p = bootedProcessor();
        // Runs after the boot, so that starting up cannot overwrite the state a case prepares.
        c.setup (*p);
        auto& master = VantrelProcessorProbe::master (*p);

        // No block runs between this call and the matrix checks, so they see what the call itself
        // did.
        EXPECT_EQ (p->setPanelButton (c.id, c.down), c.taken);

        switch (c.reaches)
        {
            case Reaches::press: EXPECT_TRUE (master.panelButtonPressed (c.id)); break;
            case Reaches::release:
            case Reaches::nothing: EXPECT_FALSE (master.panelButtonPressed (c.id)); break;
            case Reaches::ignored: break;
        }
        // A refused press must not count as held: 33 in mode 32 returns false and leaves the flag
        // clear. Ids outside the panel are not asked about.
        if (c.id >= 0 && c.id < 128)
            EXPECT_EQ (p->isPanelSwitchHeld (c.id), c.taken && c.down);
        c.check (*p);
    }
}

// Switches 3 and 4 go through a queue of codes. No block runs here, so nothing but the test
// empties it.
TEST_F (ProcessorTest, KeyboardButtonsQueueOneCodePerChangeAndRefuseWhenFull)
{
    auto p = makeProcessor();
    auto& queue = PanelProbe::keyboardButtonQueue (*p);

    EXPECT_TRUE (p->setPanelButton (3, true));
    EXPECT_TRUE (p->setPanelButton (3, true));
    // The second press changed nothing, so it was taken without queuing another code.
    EXPECT_EQ (queue.size(), 1u);
    EXPECT_EQ (*queue.pop(), 1); // switch 3 pressed

    // 63 codes fill the ring; the next change is refused and the held state stays.
    for (int i = 0; i < 63; ++i)
        ASSERT_TRUE (p->setPanelButton (4, i % 2 == 0)) << i;
    EXPECT_TRUE (p->isPanelSwitchHeld (4));
    // A refused change must not touch the held flag. Otherwise the flag would say up while no
    // release had been queued.
    EXPECT_FALSE (p->setPanelButton (4, false));
    EXPECT_TRUE (p->isPanelSwitchHeld (4));
    queue.pop();
    EXPECT_TRUE (p->setPanelButton (4, false));
    EXPECT_FALSE (p->isPanelSwitchHeld (4));
}

//==================================================================================================
// LEDs

namespace
{
// Kept at file level, because the clock is handed over as a plain function, which cannot capture a
// test's local variable.
std::uint32_t testClock = 0;
std::uint32_t readTestClock() noexcept { return testClock; }

// lit and dark name just the LEDs a case is about; an LED in neither list is not judged by it.
struct LedCase
{
    const char* name;
    std::function<void (P&)> setup;
    std::vector<int> lit, dark;
};
} // namespace

// These processors are not booted, so the LEDs come from the processor's own state. Each case
// checks single LEDs first and then that the combined read agrees for all 128.
TEST_F (ProcessorTest, GetPanelLedShowsTheProcessorsPageState)
{
    const auto none = [] (P&) {};
    const std::vector<LedCase> cases {
        { "defaults: play mode, octaves 0, LFO 1, envelope page 0, filter 0, bank A, without a firmware mixer 1", none,
          { 51, 25, 76, 8, 39, 41, 84, 0, 67, 6 }, { 64, 22, 24, 23, 40, 34, 53, 85, 59, 43, 52, 87, 15, 70, 71, 7 } },
        { "mute mode", [] (P& p)
          {
              withSet (p);
              p.setPanelButton (24, true);
          },
          { 43 }, { 59 } },
        { "mode 38 lights only LED 34 of the envelope LEDs", [] (P& p) { PanelProbe::selectedMode (p) = 38; },
          { 34, 64 }, { 39, 23, 40, 51 } },
        { "mode 35 lights LED 21 alone", [] (P& p) { PanelProbe::selectedMode (p) = 35; }, { 21 }, { 51, 64 } },
        { "envelope page 2", [] (P& p) { PanelProbe::waveEnvelopePage (p) = 2; }, { 40 }, { 39, 23, 34 } },
        { "page 57 shows the mode it came from once the firmware is back",
          [] (P& p)
          {
              // Setting the members directly gives page 57 a mode to show, 33, and lights LED 69
              // for it. The next case presses 57 instead, which leaves no mode to show and lights
              // LED 87.
              PanelProbe::page57Active (p) = true;
              PanelProbe::selectedMode (p) = 57;
              PanelProbe::modeShownOnPage57 (p) = 33;
          },
          { 69 }, { 51, 87 } },
        { "page 57 without a mode lights LED 87", [] (P& p) { p.setPanelButton (57, true); }, { 87 }, { 51 } },
        { "page 58", [] (P& p) { p.setPanelButton (58, true); }, { 52 }, { 51 } },
        { "octaves -2 and +2",
          [] (P& p)
          {
              PanelProbe::oscillatorOctave1 (p) = -2;
              PanelProbe::oscillatorOctave2 (p) = 2;
          },
          { 65, 12 }, { 25, 76 } },
        { "edit page 11 lights LED 75", [] (P& p) { PanelProbe::selectedEdit (p) = 11; }, { 75 }, { 15 } },
        { "LFO 2 with shape 4 and sync 2",
          [] (P& p)
          {
              // The shape and sync LEDs follow the selected LFO, so LFO 2 has to be chosen for its
              // two parameters to show.
              PanelProbe::selectedLfo (p) = 1;
              setParameter (p, "lfo2Shape", 4.0f);
              setParameter (p, "lfo2Sync", 2.0f);
          },
          { 24, 2, 56 }, { 8, 67, 17 } },
        { "filter mode 3 and the second filter", [] (P& p)
          {
              setParameter (p, "filterMode", 3.0f);
              PanelProbe::filterSelection (p) = 1;
          },
          { 45, 53 }, { 0, 41 } },
        { "bank B", [] (P& p) { PanelProbe::factoryProgram (p) = 200; }, { 85 }, { 84 } },
        { "held switches 16, 71, 70, 42, 41, 40 and 47",
          [] (P& p)
          {
              for (const int id : { 16, 42, 41, 40, 47 })
                  p.setPanelButton (id, true);
              PanelProbe::firmwareSubScreenActive (p) = false;
              p.setPanelButton (70, true);
              p.setPanelButton (71, true);
          },
          { 33, 3, 82, 83, 62, 46, 88 }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeProcessor();
        c.setup (*p);
        for (const int led : c.lit)
            EXPECT_TRUE (p->getPanelLed (led)) << led;
        for (const int led : c.dark)
            EXPECT_FALSE (p->getPanelLed (led)) << led;
        // The editor's frame reads all of them at once, the same.
        const auto all = p->getPanelLeds();
        for (int led = 0; led < 128; ++led)
            EXPECT_EQ (all[(std::size_t) led], p->getPanelLed (led)) << led;
    }
}

TEST_F (ProcessorTest, TheMixerSelectorShowsTheFirmwaresSelectionOnceOneRuns)
{
    // Without a firmware the first selection plays and its LED is lit; a running firmware keeps
    // the selection and lights the LEDs itself.
    auto p = bootedProcessor();
    const auto& master = p->getMasterRuntime();
    ASSERT_TRUE (master.isLoaded());
    // Without a firmware this LED would be lit. Finding it dark here shows that the loop below
    // compares against the firmware and not against the processor's own default.
    ASSERT_FALSE (master.panelLed (wave::panel::mixerSelectLeds[0])); // the test pair lights none of them
    const auto all = p->getPanelLeds();
    for (const int led : wave::panel::mixerSelectLeds)
    {
        EXPECT_EQ (p->getPanelLed (led), master.panelLed (led)) << led;
        EXPECT_EQ (all[(std::size_t) led], master.panelLed (led)) << led;
    }
}

TEST_F (ProcessorTest, InstrumentLedsShowSelectionMutesAndSolosAndTheSelectedOneBlinks)
{
    auto p = makeProcessor();
    // The test moves this clock by hand, so the blink phase does not depend on how fast it runs.
    p->setLedBlinkClock (readTestClock);
    auto performance = wave::test::performanceWith ({ 0, 2, 5 }, 2);
    VantrelProcessorProbe::publish (*p, performance);

    // Instrument k owns the two LEDs 96 + 2k and 97 + 2k, so instrument 2 has 100 and 101.
    const auto leds = [&] (int k) { return std::pair { p->getPanelLed (96 + 2 * k), p->getPanelLed (97 + 2 * k) }; };
    using Pair = std::pair<bool, bool>;

    // Select mode: active instruments light their even LED; the selected one blinks both, 700 ms a period.
    testClock = 349;
    // 349 ms is the last moment of the dark half of the period, 350 starts the lit half and 700
    // begins the next dark one. An active instrument that is not selected, like 0, does not blink.
    EXPECT_EQ (leds (0), Pair (true, false));
    EXPECT_EQ (leds (1), Pair (false, false)); // not active
    EXPECT_EQ (leds (2), Pair (false, false));
    testClock = 350;
    EXPECT_EQ (leds (2), Pair (true, true));
    testClock = 700;
    EXPECT_EQ (leds (2), Pair (false, false));
    // Bit 0 is LED 96, so instrument k uses bits 2k and 2k + 1. Instruments 0 and 5 set bits 0 and
    // 10; the selected 2 is in its dark half at 700, so bits 4 and 5 are clear.
    EXPECT_EQ (p->getInstrumentLeds(), (1u << 0) | (1u << 10));
    EXPECT_TRUE (p->getPanelLeds()[96]);
    EXPECT_FALSE (p->getPanelLeds()[100]);

    // Mute mode: even = sounds, odd = silent.
    p->togglePerformanceMuteMode();
    p->pressPerformanceInstrumentButton (5);
    EXPECT_EQ (leds (0), Pair (true, false));
    EXPECT_EQ (leds (5), Pair (false, true));

    // Solo mode clears the mutes; a solo silences the others.
    p->togglePerformanceSoloMode();
    p->pressPerformanceInstrumentButton (0);
    EXPECT_EQ (leds (0), Pair (true, false));
    // The clock still stands at 700, so instrument 2 would be wholly dark here if it went on
    // blinking as in select mode.
    EXPECT_EQ (leds (2), Pair (false, true));
    // 5 lost its mute with the change of mode; it shows as silent now because 0 is soloed.
    EXPECT_EQ (leds (5), Pair (false, true));
    EXPECT_TRUE (p->getPanelLed (59));

    // Without a performance every instrument LED is dark.
    VantrelProcessorProbe::publish (*p, nullptr);
    EXPECT_EQ (p->getInstrumentLeds(), 0);
    p->setLedBlinkClock (nullptr);
}

// Moves the panel away from its defaults through switch presses, then expects the reset to bring
// the checked members back at once, with no block run in between.
TEST_F (ProcessorTest, AColdStartReturnsThePanelToThePlayPage)
{
    auto p = bootedProcessor();
    wave::test::SetImage image;
    p->setActivePerformanceSet (image.set());
    // The order counts: 24 changes the button mode on the play page, so it comes before 33, which
    // leaves that page. 16 just stays held.
    for (const int id : { 24, 0, 2, 14, 75, 33, 8, 16 })
        p->setPanelButton (id, true);
    p->addEncoderSteps (3, 40);
    // Gives the audio side a block to start on what was pressed, so that the reset can meet work
    // under way and not just waiting requests.
    runBlock (*p);
    // Confirms that the mode really moved; otherwise finding 39 after the reset would show
    // nothing.
    ASSERT_EQ (PanelProbe::selectedMode (*p).load(), 33);

    p->resetToColdStart();
    EXPECT_EQ (PanelProbe::selectedMode (*p).load(), 39);
    EXPECT_EQ (PanelProbe::selectedEdit (*p).load(), -1);
    EXPECT_EQ (p->getInstrumentButtonMode(), 0);
    EXPECT_EQ (PanelProbe::oscillatorOctave1 (*p).load(), 0);
    EXPECT_EQ (PanelProbe::selectedLfo (*p).load(), 0);
    EXPECT_EQ (PanelProbe::waveEnvelopePage (*p).load(), 0);
    EXPECT_EQ (PanelProbe::filterSelection (*p).load(), 0);
    EXPECT_EQ (PanelProbe::encoderDelta (*p, 3).load(), 0);
    EXPECT_FALSE (p->isPanelSwitchHeld (16));
    // -1 means that no page request is running, so one begun before the reset cannot carry on
    // after it.
    EXPECT_EQ (PanelProbe::panelTimeline (*p).requestSwitch, -1);
    EXPECT_TRUE (p->getPanelLed (51));
}
