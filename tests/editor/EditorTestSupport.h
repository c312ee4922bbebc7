#pragma once

// The editor under test: a probe into its knobs and page mirrors, mouse events made by hand (no
// window needed), and a log of the host gestures every parameter reports.

#include "plugin/editor/PluginEditor.h"
#include "processor/ProcessorHarness.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct VantrelEditorProbe
{
    using E = VantrelAudioProcessorEditor;
    using Knob = E::ParameterKnob;

    static std::size_t knobCount (const E& e) { return e.knobs.size(); }
    static Knob& knob (E& e, int i) { return *e.knobs[(std::size_t) i]; }
    static Knob& waveEnvelopeKnob (E& e, int i) { return *e.waveEnvelopeKnobs[(std::size_t) i]; }
    static Knob& lfoKnob (E& e, int i) { return *e.lfoKnobs[(std::size_t) i]; }
    static wave::ui::WaveLcdComponent& lcd (E& e) { return *e.lcdView; }

    static void setMode (E& e, int mode) { e.localSelectedMode = mode; }
    static int selectedEdit (const E& e) { return e.localSelectedEdit; }
    static int selectedMode (const E& e) { return e.localSelectedMode; }
    static bool playMode (const E& e) { return e.localPlayMode; }
    static void setSelectedEdit (E& e, int edit) { e.localSelectedEdit = edit; }

    static std::size_t editButtonCount (const E& e) { return e.editButtons.size(); }
    static E::ArtworkButton& editButton (E& e, int i) { return *e.editButtons[(std::size_t) i]; }
    static int editButtonSwitch (const E& e, int i) { return e.editButtonSwitchIds[(std::size_t) i]; }
    static const std::vector<E::PanelLed>& leds (const E& e) { return e.panelLeds; }
    static const std::vector<E::PanelRegion>& regions (const E& e) { return e.panelRegions; }
    static const juce::Drawable* panelPicture (const E& e) { return e.panelDrawable.get(); }
    static const std::vector<juce::Image>& skinPicture (const E& e) { return e.skinPicture; }
    static void setSkinLimits (E& e, wave::panel::SkinRequest request) { e.skinRequest = request; }
    // Draws the remembered skin again under these limits (the first drawing is called off).
    static void redrawRememberedSkin (E& e, wave::panel::SkinRequest request)
    {
        e.skinRequest = request;
        e.loadRememberedSkin (false);
    }
    static bool isDrawingSkin (const E& e) { return e.skinDrawing != nullptr; }
    static bool showsDrawingNotice (const E& e) { return e.skinDrawing != nullptr && e.skinDrawingOrigin == E::SkinOrigin::chosen; }
    // Waits for the skin being drawn (a hang guard of ten minutes, not a time limit) and hands its
    // answer to the editor as the editor's timer would; the outcome of the last drawing taken.
    static juce::Result finishSkin (E& e)
    {
        if (e.skinDrawing != nullptr)
        {
            if (! e.skinDrawing->waitUntilDone (600000))
                return juce::Result::fail ("the painter did not answer within ten minutes");
            e.takeDrawnSkin();
        }
        return e.lastSkinOutcome;
    }
    // What the editor showed of chosen skins' refusals.
    static void collectSkinRefusals (E& e, std::vector<juce::String>& shown)
    {
        e.showSkinRefusal = [&shown] (const juce::String& message) { shown.push_back (message); };
    }
    static const juce::Image& panelImage (const E& e) { return e.panelImage; }
    static int panelImageBuilds (const E& e) { return e.panelImageBuilds; }
    static void setClock (E& e, std::function<double()> clock) { e.clock = std::move (clock); }
    static void setDisplayScale (E& e, float scale) { e.lastPaintScale = scale; }
    static void refresh (E& e) { e.timerCallback(); }
    static float wheelPosition (const E& e, int wheel) { return e.wheelPositions[(std::size_t) wheel]; }
    static juce::Rectangle<float> wheelThumb (juce::Rectangle<float> slot, float position) { return E::wheelThumb (slot, position); }
    static void holdComputerKey (E& e, int key) { e.computerKeysHeld[(std::size_t) key] = true; }
    static void releaseWithGlow (E& e, int note, double until)
    {
        e.lastReleasedNote = note;
        e.releaseGlowUntil = until;
    }
    static int lastReleasedNote (const E& e) { return e.lastReleasedNote; }
    static bool keySounding (const E& e, int note) { return e.isKeySounding (note); }
    static void paintStaticLayers (const E& e, juce::Graphics& g, float s) { e.paintStaticLayers (g, s); }
    static juce::RectangleList<int> takeRefreshedArea (E& e) { return std::exchange (e.refreshedArea, {}); }
    static float analogDisplayValue (const E& e, int channel) { return e.analogDisplayValues[(std::size_t) channel]; }
    static void setWaveEnvelopePage (E& e, int page) { e.localWaveEnvelopePage = page; }
    static void setSelectedLfo (E& e, int lfo) { e.localSelectedLfo = lfo; }
};

namespace wave::test
{
// A panel that the test drives: LEDs it lights, presses it takes or refuses, fader values, and a
// log of what the editor asked.
struct FakePanel final : wave::ui::PanelModel
{
    std::bitset<ledCount> leds;
    bool acceptPresses = true;
    std::array<float, 8> faders {};
    int selectedInstrument = -1;

    int ledReads = 0;
    std::vector<std::pair<int, bool>> buttons;
    std::vector<std::pair<int, bool>>* outlivingLog = nullptr; // also kept here, if set

    bool setPanelButton (int id, bool down) override
    {
        buttons.emplace_back (id, down);
        if (outlivingLog != nullptr)
            outlivingLog->emplace_back (id, down);
        return ! down || acceptPresses;
    }
    std::bitset<ledCount> readPanelLeds() override
    {
        ++ledReads;
        return leds;
    }
    float getPanelFaderValue (int fader) const override { return fader >= 0 && fader < 8 ? faders[(std::size_t) fader] : 0.0f; }
    void beginPanelFaderGesture (int, bool) override {}
    void endPanelFaderGesture (int, bool) override {}
    int getSelectedPerformanceInstrument() const override { return selectedInstrument; }
};

// Presses, drags and releases a component with events made by hand, as the framework would send
// them: positions in the component's pixels, the drag measured from the press.
class MouseOn
{
public:
    explicit MouseOn (juce::Component& c) : component (c) {}

    void down (juce::ModifierKeys mods = {}, int clicks = 1)
    {
        pressedAt = component.getLocalBounds().getCentre().toFloat();
        component.mouseDown (event (pressedAt, mods.withFlags (juce::ModifierKeys::leftButtonModifier), clicks));
    }

    // To `up` pixels above the press (negative: below) in one event.
    void dragTo (float up, juce::ModifierKeys mods = {})
    {
        component.mouseDrag (event (pressedAt.translated (0.0f, -up), mods.withFlags (juce::ModifierKeys::leftButtonModifier), 1));
        lastUp = up;
    }

    // By `up` more pixels in one event.
    void dragBy (float up, juce::ModifierKeys mods = {}) { dragTo (lastUp + up, mods); }

    void up() { component.mouseUp (event (pressedAt.translated (0.0f, -lastUp), {}, 1)); lastUp = 0.0f; }

    void doubleClick()
    {
        down();
        up();
        down ({}, 2);
        component.mouseDoubleClick (event (pressedAt, juce::ModifierKeys::leftButtonModifier, 2));
        up();
    }

    static const juce::ModifierKeys shift;

private:
    juce::MouseEvent event (juce::Point<float> at, juce::ModifierKeys mods, int clicks)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &component, &component, juce::Time::getCurrentTime(), pressedAt, juce::Time::getCurrentTime(),
                                 clicks, at != pressedAt);
    }

    juce::Component& component;
    juce::Point<float> pressedAt;
    float lastUp = 0.0f;
};

inline const juce::ModifierKeys MouseOn::shift { juce::ModifierKeys::shiftModifier };

// Every begin and end of a host change gesture, by parameter id, in order.
class GestureLog final : private juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureLog (juce::AudioProcessor& p) : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~GestureLog() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    struct Event
    {
        std::string id;
        bool begins;
        bool operator== (const Event&) const = default;
    };

    std::vector<Event> events;

    // Every gesture ended, none ended before it began and none began inside another of the same
    // parameter.
    ::testing::AssertionResult balanced() const
    {
        std::map<std::string, int> open;
        for (std::size_t i = 0; i < events.size(); ++i)
        {
            auto& depth = open[events[i].id];
            depth += events[i].begins ? 1 : -1;
            if (depth < 0 || depth > 1)
                return ::testing::AssertionFailure() << "event " << i << " (" << events[i].id
                                                     << (events[i].begins ? " begins" : " ends") << ") leaves depth " << depth;
        }
        for (const auto& [id, depth] : open)
            if (depth != 0)
                return ::testing::AssertionFailure() << id << " is left open";
        return ::testing::AssertionSuccess();
    }

    int count (const std::string& id, bool begins) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.id == id && e.begins == begins ? 1 : 0;
        return n;
    }

private:
    void parameterValueChanged (int, float) override {}

    void parameterGestureChanged (int index, bool starting) override
    {
        auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]);
        events.push_back ({ parameter != nullptr ? parameter->paramID.toStdString() : std::to_string (index), starting });
    }

    juce::AudioProcessor& processor;
};

// A processor made for each test, and the editor a test makes on it; the editor goes first.
class EditorFixture : public ProcessorTest
{
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        processor = makeProcessor();
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
        ProcessorTest::TearDown();
    }

    std::unique_ptr<VantrelAudioProcessor> processor;
    std::unique_ptr<VantrelAudioProcessorEditor> editor;
};

// The same, for tests of the editor in a real window on a (virtual) display: skipped without one.
class WindowedEditorFixture : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        if (std::getenv ("DISPLAY") == nullptr || juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display";
    }

    // Puts the test's editor on the display in a window of its own.
    void showEditor()
    {
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        ASSERT_NE (editor->getPeer(), nullptr);
    }
};
} // namespace wave::test
