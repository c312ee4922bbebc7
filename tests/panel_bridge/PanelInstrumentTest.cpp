// The eight performance instruments: selection (the host parameters follow and the old layer
// keeps the live sound), mute and solo, and the host side of the panel faders and notes.

#include "PanelProbe.h"

using wave::test::PanelProbe;
using wave::test::performanceWith;
using wave::test::ProcessorTest;
using Probe = VantrelProcessorProbe;

// Switches once from layer 3 to layer 5 and compares both sides of the change. What the live
// parameters and the panel supply must end up in layer 3, while the values given to the layer
// itself, such as pan and sample-and-hold, must still be there afterwards.
TEST_F (ProcessorTest, SelectingAnInstrumentStoresTheLiveSoundIntoTheOldLayerAndLoadsTheNewOne)
{
    auto p = makeProcessor();
    auto& tree = p->getParameterTree();

    auto performance = performanceWith ({ 3, 5 }, 3);
    auto& three = performance->layers[3].sound;
    three.pan = 0.3f;
    three.panMode = 2;
    three.output = -3.0f;
    three.circuitAge = 0.5f;
    three.sampleAndHoldSource = 4;
    three.sampleAndHoldRate = 0.7f;
    three.modSwitchSource = 5;
    three.modSwitchThreshold = 0.25f;
    auto& five = performance->layers[5].sound;
    five.oscillator1Octave = -1;
    five.oscillator2Octave = 1;
    five.wavetable = 40;
    five.output = -20.0f;
    Probe::publish (*p, performance);

    // The live sound: a host parameter moved, the panel's octaves, a quick-edit value too small
    // to hear.
    auto* wavetable = tree.getParameter ("wavetable");
    wavetable->setValueNotifyingHost (wavetable->convertTo0to1 (77.0f));
    PanelProbe::oscillatorOctave1 (*p) = 2;
    // Stored straight into the raw values, so no range conversion changes them. The first must
    // come out as exactly 0 in the stored layer, the second unchanged.
    tree.getRawParameterValue ("quickAttack")->store (5.0e-7f);
    tree.getRawParameterValue ("quickDecay")->store (0.25f);
    // Taken before the switch, because selecting overwrites these same parameters with layer 5's
    // sound.
    const auto live = wave::parameters::readSnapshot (tree);
    const auto outputBefore = tree.getRawParameterValue ("output")->load();
    const auto sequence = PanelProbe::instrumentSwitchSequence (*p).load();

    ASSERT_TRUE (p->selectPerformanceInstrument (5));

    const auto now = Probe::performance (*p);
    EXPECT_EQ (now->selectedInstrument, 5);
    const auto& stored = now->layers[3].sound;
    EXPECT_EQ (stored.wavetable, live.wavetable);
    EXPECT_EQ (stored.oscillator1Octave, 2);
    EXPECT_EQ (stored.quickAttack, 0.0f);
    EXPECT_EQ (stored.quickDecay, 0.25f);
    EXPECT_EQ (stored.pan, 0.3f);
    EXPECT_EQ (stored.panMode, 2);
    EXPECT_EQ (stored.output, -3.0f);
    EXPECT_EQ (stored.circuitAge, 0.5f);
    EXPECT_EQ (stored.sampleAndHoldSource, 4);
    EXPECT_EQ (stored.sampleAndHoldRate, 0.7f);
    EXPECT_EQ (stored.modSwitchSource, 5);
    EXPECT_EQ (stored.modSwitchThreshold, 0.25f);

    // The host parameters and the panel octaves took instrument 5's sound, all but the output.
    EXPECT_EQ (wave::parameters::readSnapshot (tree).wavetable, 40);
    EXPECT_EQ (tree.getRawParameterValue ("output")->load(), outputBefore);
    EXPECT_EQ (PanelProbe::oscillatorOctave1 (*p).load(), -1);
    EXPECT_EQ (PanelProbe::oscillatorOctave2 (*p).load(), 1);
    // A switch moves the counter on by two: odd while the sound is being exchanged, even again
    // when it is complete.
    EXPECT_EQ (PanelProbe::instrumentSwitchSequence (*p).load(), sequence + 2);

    // Selecting it again publishes nothing.
    EXPECT_TRUE (p->selectPerformanceInstrument (5));
    EXPECT_EQ (Probe::performance (*p), now);
}

TEST_F (ProcessorTest, OnlyActiveInstrumentsCanBeSelectedExceptTheFirmwaresEditTargetInMode36)
{
    auto p = bootedProcessor();
    Probe::publish (*p, performanceWith ({ 0, 2 }));

    // -1 and 8 lie just outside the eight layers and 1000 far outside; 1 and 4 are in range but
    // not active in this performance.
    for (const int refused : { -1, 1, 4, 8, 1000 })
        EXPECT_FALSE (p->selectPerformanceInstrument (refused)) << refused;
    EXPECT_EQ (p->getSelectedPerformanceInstrument(), 0);

    // The firmware edits instrument 4 on its instrument page.
    runBlock (*p, 256, midiOf ({ { 0, wave::test::pair::sysex (wave::test::pair::Command::showScreen, { 1, 0, 4 }) } }));
    // The firmware needs some blocks to act on the message. The checks that follow only mean
    // something once it reports 4 as its edit target, hence the assertion.
    ASSERT_TRUE (runUntil (*p, [&] { return Probe::master (*p).currentInstrumentEditTarget() == std::optional<int> (4); }));
    // The same request is made twice and only the mode differs, so the edit target alone is not
    // enough to select an inactive layer.
    EXPECT_FALSE (p->selectPerformanceInstrument (4));
    PanelProbe::selectedMode (*p) = 36;
    EXPECT_TRUE (p->selectPerformanceInstrument (4));
    EXPECT_EQ (p->getSelectedPerformanceInstrument(), 4);
    // The firmware already shows it: nothing to press.
    EXPECT_EQ (PanelProbe::pendingInstrumentSelection (*p).load(), -1);

    // Back to instrument 2: the firmware is asked to select it, unless the player holds an
    // instrument button.
    EXPECT_TRUE (p->selectPerformanceInstrument (2));
    EXPECT_EQ (PanelProbe::pendingInstrumentSelection (*p).load(), 2);
    // Clears the request for 2, since the check below must find that no new one was posted.
    PanelProbe::pendingInstrumentSelection (*p) = -1;
    // Leaves mode 36, then holds switch 22 down through the next selection, which must succeed
    // without asking the firmware.
    PanelProbe::selectedMode (*p) = 33;
    p->setPanelButton (22, true);
    EXPECT_TRUE (p->selectPerformanceInstrument (0));
    EXPECT_EQ (PanelProbe::pendingInstrumentSelection (*p).load(), -1);
}

// Walks through the button modes 0 (select), 1 (mute) and 2 (solo). Leaving mute or solo mode
// clears the flags set in it, so a flag is set before either mode is left.
TEST_F (ProcessorTest, MuteAndSoloModesChangeOnlyTheirFlags)
{
    auto p = makeProcessor();

    // Without a performance nothing changes, the modes included.
    Probe::publish (*p, nullptr);
    p->togglePerformanceMuteMode();
    EXPECT_EQ (p->getInstrumentButtonMode(), 0);
    EXPECT_FALSE (p->pressPerformanceInstrumentButton (0));
    EXPECT_EQ (p->getSelectedPerformanceInstrument(), -1);
    EXPECT_FALSE (p->isPerformanceInstrumentActive (0));

    Probe::publish (*p, performanceWith ({ 0, 2, 4 }));
    // Looks the performance up on each call, because a press can publish a new one and saved
    // layers would go stale.
    const auto layers = [&] { return Probe::performance (*p)->layers; };

    p->togglePerformanceMuteMode();
    EXPECT_EQ (p->getInstrumentButtonMode(), 1);
    EXPECT_TRUE (p->pressPerformanceInstrumentButton (2));
    EXPECT_EQ (layers()[2].muted, 1);
    EXPECT_TRUE (p->pressPerformanceInstrumentButton (2));
    EXPECT_EQ (layers()[2].muted, 0);
    EXPECT_TRUE (p->pressPerformanceInstrumentButton (4));
    const auto before = Probe::performance (*p);
    EXPECT_FALSE (p->pressPerformanceInstrumentButton (3)); // not active
    EXPECT_FALSE (p->pressPerformanceInstrumentButton (9));
    EXPECT_EQ (Probe::performance (*p), before);

    // Solo from mute mode: every mute and solo cleared.
    p->togglePerformanceSoloMode();
    EXPECT_EQ (p->getInstrumentButtonMode(), 2);
    EXPECT_EQ (layers()[4].muted, 0);
    EXPECT_TRUE (p->pressPerformanceInstrumentButton (2));
    EXPECT_TRUE (p->pressPerformanceInstrumentButton (4));
    // Only one solo holds at a time: pressing 4 takes it away from 2.
    EXPECT_EQ (layers()[2].solo, 0);
    EXPECT_EQ (layers()[4].solo, 1);
    EXPECT_EQ (Probe::performance (*p)->selectedInstrument, 0); // the selection stays

    // Mute from solo mode: the solos cleared. Mute mode again: back to select mode, mutes cleared.
    p->togglePerformanceMuteMode();
    EXPECT_EQ (p->getInstrumentButtonMode(), 1);
    EXPECT_EQ (layers()[4].solo, 0);
    EXPECT_TRUE (p->pressPerformanceInstrumentButton (0));
    p->togglePerformanceMuteMode();
    EXPECT_EQ (p->getInstrumentButtonMode(), 0);
    EXPECT_EQ (layers()[0].muted, 0);
}

// Uses the panel switches instead of the processor's methods. Switch 26 is instrument 2's button,
// and on the play page the button mode decides whether it mutes or selects.
TEST_F (ProcessorTest, MutingOnThePlayPageLeavesTheFirmwaresInstrumentAlone)
{
    auto p = bootedProcessor();
    wave::test::SetImage image;
    // Without an active set, switch 24 would leave the button mode alone.
    p->setActivePerformanceSet (image.set());
    Probe::publish (*p, performanceWith ({ 0, 2 }));

    EXPECT_TRUE (p->setPanelButton (24, true)); // mute mode
    EXPECT_TRUE (p->setPanelButton (26, true));
    EXPECT_EQ (Probe::performance (*p)->layers[2].muted, 1);
    EXPECT_EQ (PanelProbe::pendingInstrumentSelection (*p).load(), -1);

    // 24 has not been released since its first press, so a repeated press acts again, and the same
    // holds for 26 below.
    p->setPanelButton (24, true); // back to select mode
    EXPECT_TRUE (p->setPanelButton (26, true));
    EXPECT_EQ (p->getSelectedPerformanceInstrument(), 2);
    EXPECT_EQ (PanelProbe::pendingInstrumentSelection (*p).load(), 2);
}

namespace
{
// Counts the starts and ends of gestures. The base class declares both callbacks pure virtual, so
// the value callback needs its empty body.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
    int begins = 0, ends = 0;
};
} // namespace

// The second argument says whether the fader is bound; index 3 belongs to performanceFader4, as
// the indices start at 0.
TEST_F (ProcessorTest, PanelFadersReachTheirParametersOnlyWhenBound)
{
    auto p = makeProcessor();
    auto* fader = p->getParameterTree().getParameter ("performanceFader4");
    ASSERT_NE (fader, nullptr);
    GestureCounter counter;
    fader->addListener (&counter);

    p->beginPanelFaderGesture (3, false);
    p->beginPanelFaderGesture (8, true);
    p->beginPanelFaderGesture (-1, true);
    EXPECT_EQ (counter.begins, 0);
    p->beginPanelFaderGesture (3, true);
    p->endPanelFaderGesture (3, true);
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);
    // The counter is destroyed before the processor, so it has to be taken off the parameter
    // first.
    fader->removeListener (&counter);

    fader->setValueNotifyingHost (0.75f);
    EXPECT_FLOAT_EQ (p->getPanelFaderValue (3), 0.75f);
    EXPECT_EQ (p->getPanelFaderValue (8), 0.0f);
    EXPECT_EQ (p->getPanelFaderValue (-1), 0.0f);
}

// Notes played from the editor have to wait out a stretch in which no block is processed, then
// appear in order among the local keys.
TEST_F (ProcessorTest, PanelNotesArriveAfterASuspensionClampedWithVelocity102)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    runBlock (*p);

    // 130 and -5 lie outside the MIDI range 0 to 127 and must arrive as 127 and 0.
    p->noteOnFromUi (130);
    p->noteOffFromUi (-5);
    {
        // A cold start or a restore holds the machine; the host's blocks are skipped meanwhile.
        const auto hold = Probe::hold (*p);
        runBlocks (*p, 100);
        juce::Thread::sleep (50);
    }
    // The hold ended with the scope above, so this is the first block that can take the waiting
    // notes.
    runBlock (*p);

    std::vector<juce::MidiMessage> notes;
    for (const auto event : Probe::localKeys (*p))
        notes.push_back (event.getMessage());
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_TRUE (notes[0].isNoteOn());
    EXPECT_EQ (notes[0].getNoteNumber(), 127);
    EXPECT_EQ (notes[0].getVelocity(), 102);
    EXPECT_EQ (notes[0].getChannel(), 1);
    EXPECT_TRUE (notes[1].isNoteOff());
    EXPECT_EQ (notes[1].getNoteNumber(), 0);
}
