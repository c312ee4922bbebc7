// The panel's knobs: pot knobs move the master board's analog inputs, encoder knobs change their
// parameter and count encoder steps for the firmware, and every drag is one balanced host gesture
// whatever happens in the middle of it.

#include "EditorTestSupport.h"

#include "parameters/WaveParameters.h"
#include "plugin/processor/PanelTables.h"
#include "processor/SetImages.h"

#include <cmath>
#include <string>
#include <vector>

namespace wave::test
{
namespace
{
using Probe = VantrelProcessorProbe;
using EditorProbe = VantrelEditorProbe;
using Knob = VantrelAudioProcessorEditor::ParameterKnob;

// Each test works on the fixture's processor, sets up state, opens an editor with makeEditor and
// then drags knobs found by their current parameter id. Results are read back at both ends: host
// parameters and gestures on one side, analog bytes and encoder counts on the other. State the
// editor reads when it is constructed, such as the page or the selected LFO, has to be set before
// makeEditor.
class KnobTest : public EditorFixture
{
protected:
    // The pots as the firmware reads them: with the test pair running.
    void bootFirmware()
    {
        // This replaces the processor, so an editor built on the previous one must be gone first,
        // and references into the old one are invalid afterwards.
        processor = bootedProcessor();
        // ASSERT_TRUE can only stand in a function returning void, which is why the helper hands
        // the processor over through the fixture and not as a result.
        ASSERT_TRUE (Probe::master (*processor).isLoaded());
    }

    VantrelAudioProcessorEditor& makeEditor()
    {
        // On a second call the new editor is constructed before the assignment destroys the old
        // one. References to the old editor or its knobs must not be used after that.
        editor = std::make_unique<VantrelAudioProcessorEditor> (*processor);
        return *editor;
    }

    // Looks the knob up by what it is bound to now, so the result depends on the mode, page and
    // selected LFO in force at the time of the call.
    Knob& knobFor (const juce::String& id)
    {
        for (std::size_t i = 0; i < EditorProbe::knobCount (*editor); ++i)
            if (EditorProbe::knob (*editor, (int) i).getParameterId() == id)
                return EditorProbe::knob (*editor, (int) i);
        // The failure is recorded without stopping the test, and knob 0 stands in so that there is
        // a valid reference to return.
        ADD_FAILURE() << "no knob bound to " << id;
        return EditorProbe::knob (*editor, 0);
    }

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* p = processor->getParameterTree().getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    // The parameter's value in its own units.
    float valueOf (const juce::String& id)
    {
        auto& p = parameter (id);
        return p.convertFrom0to1 (p.getValue());
    }

    // Takes the value in the parameter's own units and passes it on normalised, as the host would.
    // It opens no gesture, so a running GestureLog sees nothing of it.
    void setValue (const juce::String& id, float plain)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (plain));
    }

    // The count adds up over drag events until a test clears it. Indices 0 to 7 belong to the wave
    // envelope knobs and 8 to the Data knob.
    int encoder (int i) { return Probe::encoderDelta (*processor, i).load(); }
    std::uint8_t analog (int channel) { return Probe::master (*processor).panelAnalogByte (channel); }

    // A snapshot of all channels lets a test show with one comparison that no channel moved,
    // including those that belong to other knobs.
    std::array<std::uint8_t, 128> allAnalogBytes()
    {
        std::array<std::uint8_t, 128> bytes {};
        for (int c = 0; c < 128; ++c)
            bytes[(std::size_t) c] = analog (c);
        return bytes;
    }
};

//==================================================================================================
// Pot knobs

TEST_F (KnobTest, APotKnobDragsOverItsRangeAndSetsTheInvertedAnalogInput)
{
    // The firmware has to be loaded before the editor is used here, because without it a pot knob
    // moves its parameter and leaves the analog input alone.
    bootFirmware();
    struct Case
    {
        const char* what;
        float start;
        std::vector<float> drags; // pixels up per event
        bool shift;
        float position;
        // The byte is 255 times (1 - position), rounded to the nearest: 0.5 gives 127.5 and so
        // 128, 0.25 gives 191.25 and so 191.
        int analogByte;
    };
    // The full range is 180 px, and Shift makes a pixel count a quarter: 360 px with Shift move as
    // far as 90 px without, which is 0.5. The last case goes from 0.75 down by 90 / 180 to 0.25.
    const Case cases[] {
        { "180 px up from 0", 0.0f, { 180.0f }, false, 1.0f, 0 },
        { "180 px up in small steps", 0.0f, std::vector<float> (36, 5.0f), false, 1.0f, 0 },
        { "720 px up with Shift", 0.0f, { 720.0f }, true, 1.0f, 0 },
        { "360 px up with Shift is half", 0.0f, { 360.0f }, true, 0.5f, 128 },
        { "at 1, further up stays at 1", 1.0f, { 50.0f }, false, 1.0f, 0 },
        { "180 px down from 1", 1.0f, { -180.0f }, false, 0.0f, 255 },
        { "90 px down from 0.75", 0.75f, { -90.0f }, false, 0.25f, 191 },
    };

    makeEditor();
    auto& knob = knobFor ("cutoff");
    const int channel = wave::panel::findVisiblePot ("cutoff")->adcChannel;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        knob.showPosition (c.start);
        // Parks the input at mid-range, byte 128, so that an expected 0, 191 or 255 can only come
        // from this drag and not from the case before. This matters most for the case that starts
        // at 1 and stays there: the byte must be written although the position does not change.
        Probe::master (*processor).setPanelAnalog (channel, 0.5f);
        MouseOn mouse (knob);
        mouse.down();
        for (float d : c.drags)
            mouse.dragBy (d, c.shift ? MouseOn::shift : juce::ModifierKeys {});
        mouse.up();

        EXPECT_FLOAT_EQ (knob.getDisplayValue(), c.position);
        EXPECT_EQ (analog (channel), c.analogByte);
        // The pointer sweeps 270 degrees (4.712389 rad) and starts 135 degrees left of the top, so
        // position 0.5 draws at angle 0.
        EXPECT_NEAR (knob.getDrawnAngle(), c.position * 4.712389f - 2.3561945f, 1.0e-6f);
    }
    EXPECT_FALSE (Probe::wavetableStepMode (*processor).load());
}

TEST_F (KnobTest, APotKnobNeverWritesItsParameterButHoldsAGestureOnIt)
{
    bootFirmware();
    makeEditor();
    // The log starts after the editor is built, so it holds nothing but what the drag causes.
    GestureLog log (*processor);
    const float before = valueOf ("resonance");

    MouseOn mouse (knobFor ("resonance"));
    mouse.down();
    mouse.dragBy (40.0f);
    mouse.up();

    // Exact equality is right here: with the firmware running the drag goes to the analog input,
    // and the parameter is not even rewritten with a rounded value.
    EXPECT_EQ (valueOf ("resonance"), before);
    // The host still gets a begin and an end for the parameter, once each and in this order,
    // although no value changes between them.
    EXPECT_EQ (log.events, (std::vector<GestureLog::Event> { { "resonance", true }, { "resonance", false } }));
}

// The knob shows the pot's analog byte inverted, and a click sends its position back: the
// runtime rounds to the nearest byte, so a click never moves a pot.
TEST_F (KnobTest, AClickOnAPotKnobLeavesItsAnalogInputAsItWas)
{
    bootFirmware();
    auto& master = Probe::master (*processor);
    // 37 is odd, so the 128 channels get 128 different bytes: channel 0 gets 11, channel 1 gets
    // 48, channel 7 gets 270 - 256 = 14. A click that wrote to a wrong channel or sent a
    // neighbour's value would therefore show.
    for (int c = 0; c < 128; ++c)
        master.setPanelAnalog (c, (float) ((37 * c + 11) % 256) / 255.0f);
    const auto before = allAnalogBytes();
    // Switched on beforehand so that the check at the end proves that the clicks switched it off.
    Probe::wavetableStepMode (*processor) = true;

    // The editor is made after the inputs are set and no refresh follows, so the positions checked
    // below are those the knobs take on construction.
    makeEditor();
    int pots = 0;
    for (std::size_t i = 0; i < EditorProbe::knobCount (*editor); ++i)
    {
        auto& knob = EditorProbe::knob (*editor, (int) i);
        // The lookup gives null for a knob without an analog channel, such as glide rate and
        // system volume, and those are passed over.
        const auto* pot = wave::panel::findVisiblePot (knob.getParameterId().toStdString());
        if (pot == nullptr)
            continue;
        ++pots;
        SCOPED_TRACE (knob.getParameterId());
        EXPECT_FLOAT_EQ (knob.getDisplayValue(), 1.0f - (float) before[(std::size_t) pot->adcChannel] / 255.0f);

        MouseOn mouse (knob);
        mouse.down();
        mouse.up();
        // All channels are compared after each click, so a stray write is reported under the knob
        // that caused it.
        EXPECT_EQ (allAnalogBytes(), before);
    }
    EXPECT_EQ (pots, 52); // 54 pot knobs less glide rate and system volume
    EXPECT_FALSE (Probe::wavetableStepMode (*processor).load()) << "a pot move leaves wavetable step mode";
}

// Without a firmware nothing reads the analog inputs (they all stand at 0, which is fully
// clockwise): the pots show the host parameters that play, and move them.
TEST_F (KnobTest, WithoutFirmwareThePotsShowAndMoveTheirParameters)
{
    // The fixture's own processor has no firmware. The assertion guards the premise of the whole
    // first part of this test.
    ASSERT_FALSE (Probe::master (*processor).isLoaded());
    parameter ("cutoff").setValueNotifyingHost (0.25f);
    parameter ("resonance").setValueNotifyingHost (0.0f);
    parameter ("lfo1Rate").setValueNotifyingHost (0.6f);
    parameter ("wave2Level").setValueNotifyingHost (1.0f);

    makeEditor();
    int pots = 0;
    for (std::size_t i = 0; i < EditorProbe::knobCount (*editor); ++i)
    {
        auto& knob = EditorProbe::knob (*editor, (int) i);
        if (knob.isRelative() || wave::panel::findVisiblePot (knob.getParameterId().toStdString()) == nullptr)
            continue;
        ++pots;
        // Compared with what the parameter holds and not with the number set above, because the
        // parameter may have moved that number to its nearest step.
        EXPECT_FLOAT_EQ (knob.getDisplayValue(), parameter (knob.getParameterId()).getValue()) << knob.getParameterId();
    }
    EXPECT_EQ (pots, 52);
    // Most pots' parameters have 128 steps: a value lands on the nearest.
    constexpr float step = 1.0f / 127.0f;
    // 0.25 * 127 is 31.75, which lands on step 32, or 0.25197. Half a step is the furthest such
    // rounding can go.
    EXPECT_NEAR (knobFor ("cutoff").getDisplayValue(), 0.25f, step / 2);
    EXPECT_FLOAT_EQ (knobFor ("resonance").getDisplayValue(), 0.0f);

    // The refresh follows the host.
    parameter ("resonance").setValueNotifyingHost (0.4f);
    // An open editor takes up a host change at its refresh, so the knob is read only after one.
    EditorProbe::refresh (*editor);
    EXPECT_FLOAT_EQ (knobFor ("resonance").getDisplayValue(), parameter ("resonance").getValue());
    EXPECT_NEAR (knobFor ("resonance").getDisplayValue(), 0.4f, step / 2);

    // A drag moves the parameter inside one gesture; 90 px up is half the range.
    {
        GestureLog log (*processor);
        MouseOn mouse (knobFor ("cutoff"));
        mouse.down();
        mouse.dragBy (90.0f);
        mouse.up();
        // The tolerance is a whole step here because two roundings meet. The drag starts at step
        // 32 and adds 63.5 steps, giving 95.5, which may land on 95 or 96. Step 96 is 0.7559,
        // already more than half a step from 0.75.
        EXPECT_NEAR (parameter ("cutoff").getValue(), 0.75f, step);
        EXPECT_EQ (log.events, (std::vector<GestureLog::Event> { { "cutoff", true }, { "cutoff", false } }));
        // The refresh reads the parameter back, so the knob would jump here if the drag had left
        // the two apart.
        EditorProbe::refresh (*editor);
        EXPECT_FLOAT_EQ (knobFor ("cutoff").getDisplayValue(), parameter ("cutoff").getValue()) << "the knob stays where it was left";
    }

    // A click after the host moved the parameter (before any refresh) changes nothing.
    parameter ("cutoff").setValueNotifyingHost (0.1f);
    // Read back after the parameter's own rounding, so the checks below can demand exact equality.
    const float moved = parameter ("cutoff").getValue();
    {
        MouseOn mouse (knobFor ("cutoff"));
        // The knob still shows about 0.75 at this moment while the parameter is near 0.1. The
        // press has to take up the parameter's present value; if it wrote back the position shown,
        // the click would undo the host's move.
        mouse.down();
        mouse.up();
    }
    EXPECT_EQ (parameter ("cutoff").getValue(), moved);
    EXPECT_EQ (knobFor ("cutoff").getDisplayValue(), moved);

    // Once a firmware runs, the pots show their analog inputs again.
    auto& master = Probe::master (*processor);
    // The firmware arrives while the editor is open, so a knob has to choose between parameter and
    // analog input as it goes and not once at construction.
    ASSERT_EQ (processor->loadFirmware (firmwareFolder(), false).status, 1);
    master.setPanelAnalog (wave::panel::findVisiblePot ("cutoff")->adcChannel, 0.2f); // 51: shown as 0.8
    EditorProbe::refresh (*editor);
    EXPECT_FLOAT_EQ (knobFor ("cutoff").getDisplayValue(), 1.0f - 51.0f / 255.0f);
}

// The position is posted as a number from 0 to 127, rounded to the nearest: 0.5 gives 63.5 and so
// 64, 0.25 gives 31.75 and so 32. Unlike the pots, it takes no analog channel and needs no
// firmware.
TEST_F (KnobTest, TheGlideRateKnobPostsItsPositionAsARecordByte)
{
    makeEditor();
    const auto before = allAnalogBytes();
    auto& knob = knobFor ("glideRate");

    struct Case
    {
        float position;
        int posted;
    };
    for (const auto& c : { Case { 0.5f, 64 }, Case { 0.0f, 0 }, Case { 1.0f, 127 }, Case { 0.25f, 32 } })
    {
        // -1 stands for nothing posted. Without this reset a missing post could pass on the value
        // of the case before, and position 0 could not be told from no post at all.
        Probe::pendingGlideRate (*processor) = -1;
        knob.showPosition (c.position);
        MouseOn mouse (knob);
        // Press and release without movement are enough to post the position.
        mouse.down();
        mouse.up();
        EXPECT_EQ (Probe::pendingGlideRate (*processor).load(), c.posted) << c.position;
    }

    MouseOn mouse (knob);
    mouse.down();
    // The knob stands at 0.25 from the last case, so 500 px would carry it far past the end. The
    // position stops at 1 and 127 is posted.
    mouse.dragBy (500.0f);
    mouse.up();
    EXPECT_EQ (Probe::pendingGlideRate (*processor).load(), 127);
    EXPECT_EQ (allAnalogBytes(), before);
}

// "System Volume" is the output level's knob: the instrument's panel has no pot for it and the
// firmware does not carry it, so its drags set "output" inside one host gesture, and it shows the
// parameter wherever the host, the standalone's state or a program's performance volume put it.
TEST_F (KnobTest, SystemVolumeIsTheOutputParametersKnob)
{
    for (const bool firmware : { false, true })
    {
        SCOPED_TRACE (firmware ? "with the firmware" : "without a firmware");
        // The editor of the first pass refers to the processor that bootFirmware is about to
        // replace, so it has to go first.
        editor.reset();
        if (firmware)
            bootFirmware();
        makeEditor();
        // Knob and parameter are looked up anew in each pass, because both the editor and the
        // processor may have been replaced.
        auto& knob = knobFor ("output");
        auto& output = parameter ("output");

        // The host's value is shown, also after a later host move.
        output.setValueNotifyingHost (0.25f);
        EditorProbe::refresh (*editor);
        EXPECT_FLOAT_EQ (knob.getDisplayValue(), 0.25f);

        const auto before = allAnalogBytes();
        // Opened after the host's move, so the list checked below covers the drag alone.
        GestureLog log (*processor);
        MouseOn mouse (knob);
        mouse.down();
        EXPECT_FLOAT_EQ (output.getValue(), 0.25f); // a press alone changes nothing
        mouse.dragBy (90.0f);                       // half the range up
        EXPECT_NEAR (output.getValue(), 0.75f, 1.0e-4f);
        EditorProbe::refresh (*editor);             // a refresh during the drag leaves it where it is dragged
        EXPECT_NEAR (knob.getDisplayValue(), 0.75f, 1.0e-4f);
        mouse.up();

        EXPECT_NEAR (knob.getDisplayValue(), 0.75f, 1.0e-4f);
        EXPECT_EQ (log.events, (std::vector<GestureLog::Event> { { "output", true }, { "output", false } }));
        EXPECT_EQ (allAnalogBytes(), before);
        // Still -1: neither the glide rate's path nor, as checked above, an analog input is used
        // for the output level.
        EXPECT_EQ (Probe::pendingGlideRate (*processor).load(), -1);

        setValue ("output", -20.0f);
        EditorProbe::refresh (*editor);
        EXPECT_NEAR (knob.getDisplayValue(), output.convertTo0to1 (-20.0f), 1.0e-4f);
    }
}

// A program change has to reach the knob through the output parameter, so the test checks that the
// knob agrees with the parameter and that it differs between two programs of different volume.
TEST_F (KnobTest, SystemVolumeShowsThePerformanceVolumeOfTheProgram)
{
    makeEditor();
    auto& knob = knobFor ("output");
    auto& output = parameter ("output");

    // Programs 3 (quiet) and 4 (loud) play instrument 0 with sound 5.
    SetImage image;
    // Both programs get the same entry and differ only in the volume byte, so a difference on the
    // knob can only come from the volume.
    for (const auto& [program, volume] : { std::pair { 3, 20 }, std::pair { 4, 127 } })
    {
        auto* r = image.performance (program);
        r[0] = static_cast<std::uint8_t> (volume);
        r[24] = 0;
        auto* e = r + 64;
        const std::uint8_t entry[] { 5, 0, 0, 3, 127, 64, 0, 0, 0, 64, 64, 0, 0, 0, 0, 0, 0, 0, 127, 1, 127 };
        std::copy (std::begin (entry), std::end (entry), e);
    }
    // The set has to be active before the programs are selected, since the selection takes the
    // volume from it.
    processor->setActivePerformanceSet (image.set());

    // No knob position is negative, so the first program passes the comparison with the previous
    // value and only the second is really tested by it.
    float previous = -1.0f;
    for (const int program : { 3, 4 })
    {
        processor->setCurrentProgram (program);
        EditorProbe::refresh (*editor);
        EXPECT_NEAR (knob.getDisplayValue(), output.getValue(), 1.0e-6f) << program;
        EXPECT_NE (knob.getDisplayValue(), previous) << program;
        previous = knob.getDisplayValue();
    }
}

//==================================================================================================
// Encoder knobs

TEST_F (KnobTest, TheDataKnobStepsTheWavetableOneStepPerSixPixels)
{
    struct Case
    {
        const char* what;
        std::vector<float> drags;
        bool shift;
        int steps;       // encoder steps sent
        float pending;   // fraction of a step kept
    };
    // Pixels add up as sixths of a step, and whole steps are sent as they fill: 5 px leave 5/6,
    // and one more pixel completes the step. With Shift a pixel counts a quarter, so 24 px make
    // one step and -17 px make -4.25 / 6, about -0.71.
    const Case cases[] {
        { "5 px: nothing yet", { 5.0f }, false, 0, 5.0f / 6.0f },
        { "6 px in one event: one step", { 6.0f }, false, 1, 0.0f },
        { "12 px in one event: two steps", { 12.0f }, false, 2, 0.0f },
        { "5 px then 1 px", { 5.0f, 1.0f }, false, 1, 0.0f },
        { "6 px down", { -6.0f }, false, -1, 0.0f },
        { "17 px down with Shift keeps -0.71", { -17.0f }, true, 0, -17.0f * 0.25f / 6.0f },
        { "24 px with Shift", { 24.0f }, true, 1, 0.0f },
    };

    makeEditor();
    auto& knob = knobFor ("wavetable");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Starting at 64 leaves room both ways, so no step is lost at an end of the parameter's
        // range.
        setValue ("wavetable", 64.0f);
        Probe::encoderDelta (*processor, 8) = 0;
        Probe::wavetableStepMode (*processor) = false;

        MouseOn mouse (knob);
        mouse.down();
        for (float d : c.drags)
            mouse.dragBy (d, c.shift ? MouseOn::shift : juce::ModifierKeys {});
        // The same knob serves all cases, so this also shows that a fraction does not outlive its
        // drag: the 5/6 from the first case would otherwise turn the second case's 0 into 0.83.
        EXPECT_NEAR (knob.getStepAccumulator(), c.pending, 1.0e-5f);
        mouse.up();

        EXPECT_EQ (encoder (8), c.steps);
        EXPECT_EQ (valueOf ("wavetable"), 64.0f + (float) c.steps) << "one parameter step per encoder step";
        // Wavetable step mode comes on only when a whole step is sent. Moving the pointer by less
        // leaves it off.
        EXPECT_EQ (Probe::wavetableStepMode (*processor).load(), c.steps != 0);
        for (int e = 0; e < 8; ++e)
            EXPECT_EQ (encoder (e), 0);
    }
}

// Parameter and encoder count the same drag separately. One pixel is 127 / 180 = 0.71 units: the
// parameter rounds at each event, so two pixels take it from 0 to 1 to 2, while the encoder adds
// up 1.41 and sends one step. The two totals may differ, and the table expects them to.
TEST_F (KnobTest, AWaveEnvelopeKnobFollowsThePointerAndSends127StepsPerRange)
{
    makeEditor();
    struct Case
    {
        const char* what;
        int knob;           // waveEnvelopeKnobs entry = encoder
        const char* id;
        float start;
        std::vector<float> drags;
        float pendingAfterFirst;
        int stepsAfterAll;
        float valueAfterAll;
    };
    // In the last case the parameter covers its whole range at once, while the encoder's 127 steps
    // are cut to the 32 that one event may send.
    const Case cases[] {
        // One pixel is 0.71 of a time unit: the integer parameter rounds it to a whole unit.
        { "upper knob, up 1 px then 1 px", 0, "waveEnvTime1", 0.0f, { 1.0f, 1.0f }, 127.0f / 180.0f, 1, 2.0f },
        { "lower knob, up 1 px then 1 px", 6, "waveEnvLevel3", 10.0f, { 1.0f, 1.0f }, 127.0f / 180.0f, 1, 12.0f },
        { "down 1 px keeps -0.71, the next sends -1", 3, "waveEnvTime4", 64.0f, { -1.0f, -1.0f }, -127.0f / 180.0f, -1, 62.0f },
        { "180 px up: the whole range", 1, "waveEnvTime2", 0.0f, { 180.0f }, 0.0f, 32, 127.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& knob = EditorProbe::waveEnvelopeKnob (*editor, c.knob);
        ASSERT_EQ (knob.getParameterId(), c.id);
        setValue (c.id, c.start);
        // The editor and its knobs are shared by the cases, so counts left by an earlier drag are
        // cleared first.
        for (int e = 0; e < 9; ++e)
            Probe::encoderDelta (*processor, e) = 0;
        // Switched on so that the drag has something to clear: a wave envelope knob ends wavetable
        // step mode, whereas a step of the Data knob starts it.
        Probe::wavetableStepMode (*processor) = true;

        MouseOn mouse (knob);
        mouse.down();
        mouse.dragBy (c.drags.front());
        // The kept fraction is checked only when a second drag follows. After the first pixel it
        // is 0.71, and no step may have been sent yet.
        if (c.drags.size() > 1)
        {
            EXPECT_NEAR (knob.getStepAccumulator(), c.pendingAfterFirst, 1.0e-5f);
            EXPECT_EQ (encoder (c.knob), 0);
        }
        for (std::size_t i = 1; i < c.drags.size(); ++i)
            mouse.dragBy (c.drags[i]);
        mouse.up();

        EXPECT_EQ (encoder (c.knob), c.stepsAfterAll);
        EXPECT_EQ (valueOf (c.id), c.valueAfterAll);
        EXPECT_FALSE (Probe::wavetableStepMode (*processor).load());
    }
}

TEST_F (KnobTest, AContinuousKnobMovesAFloatParameterByOne180thPerPixel)
{
    auto& e = makeEditor();
    EditorProbe::setMode (e, 38);
    // Applies the mode set above to the knobs. Mode 38 binds them to the quick edit parameters, of
    // which the first is a float parameter.
    e.updateWaveEnvelopeKnobBindings();
    auto& knob = EditorProbe::waveEnvelopeKnob (e, 0);
    ASSERT_EQ (knob.getParameterId(), "quickAttack");
    const float before = parameter ("quickAttack").getValue();

    MouseOn mouse (knob);
    mouse.down();
    mouse.dragBy (1.0f);
    mouse.up();

    // The parameter keeps a thousandth of its -1..1 range.
    EXPECT_NEAR (parameter ("quickAttack").getValue() - before, 1.0f / 180.0f, 0.0005f);
    // The encoder knob turns once round in 180 px, so one pixel is a 180th of a full turn. The
    // turning follows the pointer and not the parameter's rounded value.
    EXPECT_NEAR (knob.getRotationAngle(), 6.2831853f / 180.0f, 1.0e-6f);
    // One pixel is 0.71 of a step here too, so nothing is sent although the parameter has moved.
    EXPECT_EQ (encoder (0), 0);
}

// With unbounded mouse movement one event can carry a long way; the firmware gets a bounded burst.
TEST_F (KnobTest, OneDragEventSendsAtMost32EncoderSteps)
{
    makeEditor();
    struct Case
    {
        const char* id;
        int encoder;
        float drag;
        int steps;
    };
    // Uncapped, 1000 px would be 166 steps on the Data knob and 705 on an envelope knob. The last
    // case shows that an extreme distance still ends at the limit.
    for (const auto& c : { Case { "wavetable", 8, 1000.0f, 32 }, Case { "wavetable", 8, -1000.0f, -32 },
                           Case { "waveEnvTime1", 0, 1000.0f, 32 }, Case { "waveEnvLevel4", 7, -1.0e9f, -32 } })
    {
        SCOPED_TRACE (std::string (c.id) + " " + std::to_string (c.drag));
        // From 64 a burst of 32 steps ends at 96 or 32, inside the range, so the parameter check
        // below is not disturbed by an end stop.
        setValue ("wavetable", 64.0f);
        Probe::encoderDelta (*processor, c.encoder) = 0;
        MouseOn mouse (knobFor (c.id));
        mouse.down();
        mouse.dragBy (c.drag);
        EXPECT_EQ (encoder (c.encoder), c.steps);
        // Only the Data knob's parameter is tied to the steps sent. An envelope knob's parameter
        // follows the pointer over the whole distance, also when its steps are capped.
        if (c.encoder == 8)
            EXPECT_EQ (valueOf ("wavetable"), 64.0f + (float) c.steps) << "the Data knob's parameter moves with its steps";
        mouse.dragBy (c.drag > 0 ? 6.0f : -6.0f);
        // Steps above the cap are dropped. If they were carried over, this small movement would
        // send another full burst and reach 64. Six pixels are 1 step on the Data knob and 4.23 on
        // an envelope knob, which with a leftover fraction makes 5 at most.
        EXPECT_LE (std::abs (encoder (c.encoder)), 32 + 5) << "the next event counts from where the pointer is";
        mouse.up();
    }
}

TEST_F (KnobTest, DoubleClickingAnEncoderKnobResetsItsParameterWithoutSteps)
{
    makeEditor();
    GestureLog log (*processor);
    setValue ("waveEnvLevel2", 99.0f);
    auto& knob = knobFor ("waveEnvLevel2");

    const float defaultLevel = parameter ("waveEnvLevel2").convertFrom0to1 (parameter ("waveEnvLevel2").getDefaultValue());
    // If the default happened to be 99, the reset could not be seen.
    ASSERT_NE (defaultLevel, 99.0f);
    MouseOn (knob).doubleClick();

    EXPECT_EQ (valueOf ("waveEnvLevel2"), defaultLevel);
    for (int e = 0; e < 9; ++e)
        EXPECT_EQ (encoder (e), 0);
    EXPECT_TRUE (log.balanced()) << "the reset belongs to the second press's gesture";
    // A double-click contains two presses, and each opens a gesture of its own. The reset adds no
    // third one.
    EXPECT_EQ (log.count ("waveEnvLevel2", true), 2);

    // A double-click with no press around it still makes one whole gesture.
    log.events.clear();
    setValue ("waveEnvLevel2", 99.0f);
    // Calls the handler directly with a hand-made event of two clicks and no preceding press. No
    // gesture is open then, so the knob has to open and close one around the reset itself.
    knob.mouseDoubleClick (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0, 0, 0, 0, &knob,
                                             &knob, juce::Time(), {}, juce::Time(), 2, false));
    EXPECT_EQ (valueOf ("waveEnvLevel2"), defaultLevel);
    EXPECT_EQ (log.events, (std::vector<GestureLog::Event> { { "waveEnvLevel2", true }, { "waveEnvLevel2", false } }));

    // Pot knobs ignore it.
    setValue ("cutoff", 30.0f);
    // Read back, since the parameter may have rounded the 30 to a step of its own.
    const float cutoff = valueOf ("cutoff");
    MouseOn (knobFor ("cutoff")).doubleClick();
    EXPECT_EQ (valueOf ("cutoff"), cutoff);
}

// One encoder knob and one pot knob are bound to an unknown id. Such a binding is allowed: the
// knob has no parameter, keeps the position it showed and takes its tooltip from the label, while
// presses, drags and double-clicks pass without effect.
TEST_F (KnobTest, AKnobWhoseIdentifierIsNoParameterIgnoresTheMouse)
{
    makeEditor();
    for (auto* knob : { &knobFor ("waveEnvTime1"), &knobFor ("cutoff") })
    {
        knob->setBinding ("noSuchParameter", "Nothing");
        EXPECT_EQ (knob->getParameter(), nullptr);
        const float shown = knob->getDisplayValue();
        const auto analogBefore = allAnalogBytes();
        GestureLog log (*processor);

        MouseOn mouse (*knob);
        mouse.down();
        mouse.dragBy (60.0f);
        mouse.up();
        MouseOn (*knob).doubleClick();

        EXPECT_TRUE (log.events.empty());
        EXPECT_EQ (knob->getDisplayValue(), shown);
        // Even the turning of an encoder knob, which needs no parameter value, stays at zero.
        EXPECT_EQ (knob->getRotationAngle(), 0.0f);
        EXPECT_EQ (allAnalogBytes(), analogBefore);
        EXPECT_EQ (knob->getTooltip(), "Nothing\nDrag up/down to adjust. Hold Shift for fine adjustment.");
    }
    for (int e = 0; e < 9; ++e)
        EXPECT_EQ (encoder (e), 0);
}

//==================================================================================================
// Bindings

TEST_F (KnobTest, TheWaveEnvelopeKnobsAreBoundByModeAndPage)
{
    struct Case
    {
        int mode;
        int page;
        std::array<const char*, 8> ids;
        std::array<const char*, 8> labels;
    };
    // Mode 38 decides alone, whatever the page, as its two rows show. In the other modes listed
    // the page decides: 0 gives wave envelope stages 1 to 4, 1 gives stages 5 to 8 and 2 the free
    // envelope. In those pages knobs 0 to 3 are the times and 4 to 7 the levels.
    const Case cases[] {
        { 38, 0, { "quickAttack", "quickDecay", "quickSustain", "quickRelease", "quickPitchMod", "quickTimbre", "quickTimbreMod", "quickWavescan" },
          { "Quick Attack", "Quick Decay", "Quick Sustain", "Quick Release", "Quick Pitch Mod", "Quick Timbre", "Quick Timbre Mod", "Quick Wavescan" } },
        { 38, 2, { "quickAttack", "quickDecay", "quickSustain", "quickRelease", "quickPitchMod", "quickTimbre", "quickTimbreMod", "quickWavescan" },
          { "Quick Attack", "Quick Decay", "Quick Sustain", "Quick Release", "Quick Pitch Mod", "Quick Timbre", "Quick Timbre Mod", "Quick Wavescan" } },
        { 39, 2, { "freeEnvTime1", "freeEnvTime2", "freeEnvTime3", "freeEnvTime4", "freeEnvLevel1", "freeEnvLevel2", "freeEnvLevel3", "freeEnvLevel4" },
          { "Free Envelope Time 1", "Free Envelope Time 2", "Free Envelope Time 3", "Free Envelope Time 4", "Free Envelope Level 1",
            "Free Envelope Level 2", "Free Envelope Level 3", "Free Envelope Level 4" } },
        { 39, 0, { "waveEnvTime1", "waveEnvTime2", "waveEnvTime3", "waveEnvTime4", "waveEnvLevel1", "waveEnvLevel2", "waveEnvLevel3", "waveEnvLevel4" },
          { "Wave Envelope Time 1", "Wave Envelope Time 2", "Wave Envelope Time 3", "Wave Envelope Time 4", "Wave Envelope Level 1",
            "Wave Envelope Level 2", "Wave Envelope Level 3", "Wave Envelope Level 4" } },
        { 33, 1, { "waveEnvTime5", "waveEnvTime6", "waveEnvTime7", "waveEnvTime8", "waveEnvLevel5", "waveEnvLevel6", "waveEnvLevel7", "waveEnvLevel8" },
          { "Wave Envelope Time 5", "Wave Envelope Time 6", "Wave Envelope Time 7", "Wave Envelope Time 8", "Wave Envelope Level 5",
            "Wave Envelope Level 6", "Wave Envelope Level 7", "Wave Envelope Level 8" } },
    };

    auto& e = makeEditor();
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("mode " + std::to_string (c.mode) + ", page " + std::to_string (c.page));
        EditorProbe::setMode (e, c.mode);
        EditorProbe::setWaveEnvelopePage (e, c.page);
        e.updateWaveEnvelopeKnobBindings();
        for (int i = 0; i < 8; ++i)
        {
            auto& knob = EditorProbe::waveEnvelopeKnob (e, i);
            EXPECT_EQ (knob.getParameterId(), c.ids[(std::size_t) i]);
            EXPECT_NE (knob.getParameter(), nullptr);
            EXPECT_TRUE (knob.isRelative());
            EXPECT_EQ (knob.getTooltip(), juce::String (c.labels[(std::size_t) i]) + "\nDrag up/down to adjust. Hold Shift for fine adjustment.");
        }
    }

    // In every binding the knobs still count into their own encoders.
    for (int i = 0; i < 8; ++i)
    {
        MouseOn mouse (EditorProbe::waveEnvelopeKnob (e, i));
        mouse.down();
        mouse.dragBy (3.0f);
        mouse.up();
        // 3 px are 3 * 127 / 180 = 2.12 steps, so two are sent. The encoder goes by the knob's
        // place on the panel and not by the parameter bound to it.
        EXPECT_EQ (encoder (i), 2) << i;
    }
}

// A rebinding in the middle of drags ends each old gesture before the new one begins, knob by
// knob in the order 0, 4, 1, 5, 2, 6, 3, 7; the drags go on with the new parameters.
TEST_F (KnobTest, RebindingDuringDragsEndsEachOldGestureFirst)
{
    auto& e = makeEditor();
    // All eight presses are held at the same time, so each mouse has to live on past the loop that
    // makes it.
    std::vector<std::unique_ptr<MouseOn>> mice;
    for (int i = 0; i < 8; ++i)
    {
        mice.push_back (std::make_unique<MouseOn> (EditorProbe::waveEnvelopeKnob (e, i)));
        mice.back()->down();
        // 2 px are 1.41 steps: each encoder stands at 1 before the rebinding.
        mice.back()->dragBy (2.0f);
    }

    // Started after the presses, so the log holds only the ends and begins that the rebinding
    // causes. It opens with an end and is therefore compared event by event.
    GestureLog log (*processor);
    EditorProbe::setMode (e, 38);
    e.updateWaveEnvelopeKnobBindings();

    const char* oldIds[] { "waveEnvTime1", "waveEnvTime2", "waveEnvTime3", "waveEnvTime4",
                           "waveEnvLevel1", "waveEnvLevel2", "waveEnvLevel3", "waveEnvLevel4" };
    std::vector<GestureLog::Event> expected;
    for (int i : { 0, 4, 1, 5, 2, 6, 3, 7 })
    {
        expected.push_back ({ oldIds[i], false });
        expected.push_back ({ wave::parameters::quickEdit[i], true });
    }
    EXPECT_EQ (log.events, expected);

    // quickTimbre and waveEnvLevel2 are the new and the old binding of the same knob, number 5.
    const float quickBefore = parameter ("quickTimbre").getValue();
    const float levelBefore = valueOf ("waveEnvLevel2");
    for (auto& mouse : mice)
    {
        mouse->dragBy (10.0f);
        mouse->up();
    }
    EXPECT_GT (parameter ("quickTimbre").getValue(), quickBefore) << "the drag went on with the new parameter";
    EXPECT_EQ (valueOf ("waveEnvLevel2"), levelBefore) << "and left the old one alone";
    // The 10 px after the rebinding are 7.06 steps. Seven more are sent whether or not the earlier
    // fraction of 0.41 is kept, since 7.47 also gives 7.
    EXPECT_EQ (encoder (5), 1 + 7) << "into the same encoder";
    EXPECT_EQ (log.count ("quickTimbre", false), 1);
}

TEST_F (KnobTest, GesturesStayBalancedAcrossRebindingsReleasesAndTheEditorsEnd)
{
    // The log is made before the editor and lasts until after the editor is destroyed, so it sees
    // the gestures that the editor's end closes.
    GestureLog log (*processor);
    auto& e = makeEditor();

    // A rebinding to the same page and back again during one drag.
    {
        MouseOn mouse (EditorProbe::waveEnvelopeKnob (e, 0));
        mouse.down();
        mouse.dragBy (5.0f);
        EditorProbe::setWaveEnvelopePage (e, 2);
        e.updateWaveEnvelopeKnobBindings();
        mouse.dragBy (5.0f);
        EditorProbe::setWaveEnvelopePage (e, 0);
        e.updateWaveEnvelopeKnobBindings();
        mouse.dragBy (5.0f);
        mouse.up();
    }
    EXPECT_TRUE (log.balanced());
    // One begin comes from the press and one from the return to page 0. The page in between gives
    // freeEnvTime1 its single begin.
    EXPECT_EQ (log.count ("waveEnvTime1", true), 2);
    EXPECT_EQ (log.count ("freeEnvTime1", true), 1);

    // A press whose release was lost: the next press closes the old gesture.
    {
        MouseOn mouse (knobFor ("wavetable"));
        mouse.down();
        mouse.dragBy (12.0f);
        // No release comes before this second press. The gesture left open has to end before the
        // new one begins, or the host would see two begins in a row.
        mouse.down();
        mouse.dragBy (6.0f);
        mouse.up();
    }
    EXPECT_TRUE (log.balanced());

    // A rebinding of an LFO knob during a pot drag.
    {
        MouseOn mouse (EditorProbe::lfoKnob (e, 0));
        mouse.down();
        EditorProbe::setSelectedLfo (e, 1);
        e.updateLfoKnobBindings();
        mouse.dragBy (20.0f);
        mouse.up();
    }
    EXPECT_TRUE (log.balanced());
    // The new parameter's only begin comes from the rebinding, since the press itself still
    // belonged to the LFO bound before.
    EXPECT_EQ (log.count ("lfo2Rate", true), 1);

    // A rebinding to no parameter ends the drag.
    {
        auto& knob = EditorProbe::waveEnvelopeKnob (e, 5);
        MouseOn mouse (knob);
        mouse.down();
        knob.setBinding ("noSuchParameter", "Nothing");
        // With no parameter there is nothing to hold a gesture on, so the drag ends at once. The
        // movement and release that follow must not send a second end.
        EXPECT_FALSE (knob.isDragging());
        mouse.dragBy (20.0f);
        mouse.up();
    }
    EXPECT_TRUE (log.balanced());

    // The editor goes while an encoder and a pot are held.
    MouseOn (EditorProbe::waveEnvelopeKnob (e, 1)).down();
    // Both mice are temporaries that go at the end of their statement without a release, so the
    // gestures are still open at the next check.
    MouseOn (knobFor ("cutoff")).down();
    EXPECT_FALSE (log.balanced());
    // Destroying the editor has to close the gestures of knobs still held. From here on the
    // reference e is no longer valid.
    editor.reset();
    EXPECT_TRUE (log.balanced());
}

TEST_F (KnobTest, TheLfoKnobsFollowTheSelectedLfo)
{
    // Counted from 0, so 1 is the second LFO. Set before the editor exists, to show that the knobs
    // start on the processor's selection without a call to update them.
    Probe::selectedLfo (*processor) = 1;
    auto& e = makeEditor();

    const char* second[] { "lfo2Rate", "lfo2RateModAmount", "lfo2LevelModAmount" };
    // The label of lfo2Rate reads "LFO 2 Ratio", so the labels cannot be worked out from the
    // parameter ids.
    const char* secondLabels[] { "LFO 2 Ratio", "LFO 2 Rate Mod Amount", "LFO 2 Level Mod Amount" };
    const char* first[] { "lfo1Rate", "lfo1RateModAmount", "lfo1LevelModAmount" };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (EditorProbe::lfoKnob (e, i).getParameterId(), second[i]);
        // The line break is part of the comparison, so a longer label that merely begins with the
        // same words would fail.
        EXPECT_TRUE (EditorProbe::lfoKnob (e, i).getTooltip().startsWith (juce::String (secondLabels[i]) + "\n"));
        EXPECT_FALSE (EditorProbe::lfoKnob (e, i).isRelative());
    }

    EditorProbe::setSelectedLfo (e, 0);
    e.updateLfoKnobBindings();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (EditorProbe::lfoKnob (e, i).getParameterId(), first[i]);
}

TEST_F (KnobTest, TheWaveEnvelopeKnobsStartOnTheProcessorsPage)
{
    Probe::waveEnvelopePage (*processor) = 1;
    auto& e = makeEditor();
    EXPECT_EQ (EditorProbe::waveEnvelopeKnob (e, 0).getParameterId(), "waveEnvTime5");

    // Page 1 is still set, so the second editor also shows that mode 38 overrides the page at
    // construction.
    Probe::selectedMode (*processor) = 38;
    auto& quick = makeEditor();
    EXPECT_EQ (EditorProbe::waveEnvelopeKnob (quick, 7).getParameterId(), "quickWavescan");
}

//==================================================================================================
// The knob list and where the knobs and the LCD sit

TEST_F (KnobTest, TheEditorMakesThe63KnobsOfThePanelAndPlacesThem)
{
    auto& e = makeEditor();
    // Fatal on purpose: the loops below use one index for both the layout rows and the editor's
    // knobs, so the two counts must agree.
    ASSERT_EQ (EditorProbe::knobCount (e), wave::panel::knobLayout.size());

    int relative = 0;
    for (std::size_t i = 0; i < wave::panel::knobLayout.size(); ++i)
    {
        const auto& row = wave::panel::knobLayout[i];
        auto& knob = EditorProbe::knob (e, (int) i);
        SCOPED_TRACE (row.parameterId);
        EXPECT_EQ (knob.isRelative(), row.relative);
        EXPECT_NE (knob.getParameter(), nullptr);
        relative += row.relative ? 1 : 0;
    }
    // The eight wave envelope knobs and the Data knob.
    EXPECT_EQ (relative, 9);

    struct Case
    {
        int width;
        juce::Rectangle<int> lcd, knob0, dataKnob, volumeKnob;
    };
    // The panel is laid out at a width of 2338, and the second case doubles it, so each of its
    // numbers is exactly twice the one above: the LCD goes from 939 to 1878.
    for (const auto& c : { Case { 2338, { 939, 237, 448, 70 }, { 192, 51, 60, 60 }, { 405, 168, 104, 104 }, { 336, 897, 60, 60 } },
                           Case { 4676, { 1878, 474, 896, 140 }, { 384, 102, 120, 120 }, { 810, 336, 208, 208 }, { 672, 1794, 120, 120 } } })
    {
        // Multiplied before dividing, so the integer division loses nothing here: the heights are
        // 1042 and 2084, in the panel's proportions.
        e.setSize (c.width, c.width * 1042 / 2338);
        EXPECT_EQ (EditorProbe::lcd (e).getBounds(), c.lcd);
        EXPECT_EQ (EditorProbe::knob (e, 0).getBounds(), c.knob0);
        EXPECT_EQ (EditorProbe::knob (e, wave::panel::dataKnobRow).getBounds(), c.dataKnob);
        EXPECT_EQ (EditorProbe::knob (e, 27).getBounds(), c.volumeKnob);
    }

    // At half size every knob stays centred on its place within a pixel.
    e.setSize (1169, 521);
    for (std::size_t i = 0; i < wave::panel::knobLayout.size(); ++i)
    {
        const auto& row = wave::panel::knobLayout[i];
        const auto centre = EditorProbe::knob (e, (int) i).getBounds().toFloat().getCentre();
        // The layout's x values start 66 units to the right of the editor's left edge, while y
        // needs no offset. Bounds are whole pixels, so a halved centre can miss by a fraction:
        // knob 0 is centred at 222, 81 in full size, and half of 81 is 40.5.
        EXPECT_NEAR (centre.x, (row.x + 66.0f) * 0.5f, 1.0f) << row.parameterId;
        EXPECT_NEAR (centre.y, row.y * 0.5f, 1.0f) << row.parameterId;
    }
}

} // namespace
} // namespace wave::test
