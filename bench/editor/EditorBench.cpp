// The editor's work on the message thread, which has 16 ms per refresh for everything it does.
// The LCD view: a poll that finds nothing new, a poll that copies and renders a changed frame, and
// painting the dots at the view's size (the resampled image is made again only after a change).
// The whole panel: one refresh with what it repaints, and the panel cache made after a resize.

#include "plugin/editor/PluginEditor.h"
#include "plugin/processor/PluginProcessor.h"
#include "plugin/editor/WaveLcdComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace
{
using wave::ui::LcdFramebuffer;
using wave::ui::WaveLcdComponent;

struct BenchLcd final : wave::ui::LcdSource
{
    std::uint64_t writes = 1;
    std::array<std::uint8_t, LcdFramebuffer::videoRamBytes> ram {};

    BenchLcd()
    {
        // A busy screen: about half the dots lit, in a pattern that is not uniform.
        for (std::size_t i = 0; i < ram.size(); ++i)
            ram[i] = static_cast<std::uint8_t> ((i * 2654435761u) >> 13);
    }

    std::uint64_t lcdWriteCount() const override { return writes; }
    std::uint64_t lcdGeneration() const override { return 0; }
    std::uint8_t lcdDisplayPage() const override { return 0; }
    void copyVideoRam (std::array<std::uint8_t, LcdFramebuffer::videoRamBytes>& d) const override { d = ram; }
    bool pageRequestActive() const override { return false; }
    int factoryProgram() const override { return 0; }
};

struct View
{
    juce::ScopedJuceInitialiser_GUI gui;
    BenchLcd* lcd = nullptr;
    std::unique_ptr<WaveLcdComponent> view;

    View()
    {
        auto source = std::make_unique<BenchLcd>();
        lcd = source.get();
        view = std::make_unique<WaveLcdComponent> (std::move (source), [] { return 0.0; });
        view->stopTimer();
    }
};

void pollWithoutChange (benchmark::State& state)
{
    View v;
    v.view->copyFirmwareDisplay();
    for (auto _ : state)
        benchmark::DoNotOptimize (v.view->copyFirmwareDisplay());
}
BENCHMARK (pollWithoutChange);

void pollCopyingAChangedFrame (benchmark::State& state)
{
    View v;
    for (auto _ : state)
    {
        ++v.lcd->writes;
        benchmark::DoNotOptimize (v.view->copyFirmwareDisplay());
    }
}
BENCHMARK (pollCopyingAChangedFrame)->Unit (benchmark::kMicrosecond);

// Arguments: the view's width in logical pixels, the display scale in percent, and whether every
// paint follows a new frame (1) or repaints an unchanged one (0).
void paintView (benchmark::State& state)
{
    View v;
    const int width = static_cast<int> (state.range (0));
    const float scale = static_cast<float> (state.range (1)) / 100.0f;
    const bool newFrame = state.range (2) != 0;
    v.view->setBounds (0, 0, width, width * 70 / 448);
    v.view->copyFirmwareDisplay();

    juce::Image target (juce::Image::ARGB, juce::roundToInt (width * scale), juce::roundToInt (v.view->getHeight() * scale), true);
    for (auto _ : state)
    {
        if (newFrame)
        {
            ++v.lcd->writes;
            v.view->copyFirmwareDisplay();
        }
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (scale));
        v.view->paint (g);
    }
}
BENCHMARK (paintView)
    ->Args ({ 448, 100, 0 })
    ->Args ({ 448, 100, 1 })
    ->Args ({ 448, 200, 1 })
    ->Args ({ 896, 200, 0 })
    ->Args ({ 896, 200, 1 })
    ->Unit (benchmark::kMicrosecond);
} // namespace

//==================================================================================================
// The whole editor's refresh: one 16 ms tick (reading the machine, finding what changed) and the
// repaint of what it invalidated, as the window would paint it, at display scale 1 and 2.

struct VantrelEditorProbe
{
    using E = VantrelAudioProcessorEditor;
    static juce::RectangleList<int> takeRefreshedArea (E& e) { return std::exchange (e.refreshedArea, {}); }
    static void setDisplayScale (E& e, float scale) { e.lastPaintScale = scale; }
    static const std::vector<E::PanelLed>& leds (const E& e) { return e.panelLeds; }
    static wave::ui::WaveLcdComponent& replaceLcd (E& e, std::unique_ptr<wave::ui::WaveLcdComponent> lcd)
    {
        const auto bounds = e.lcdView->getBounds();
        e.removeChildComponent (e.lcdView.get());
        e.lcdView = std::move (lcd);
        e.lcdView->setOpaque (true);
        e.addAndMakeVisible (*e.lcdView);
        e.lcdView->setBounds (bounds);
        return *e.lcdView;
    }
};

namespace
{
struct BenchPanel final : wave::ui::PanelModel
{
    std::bitset<ledCount> leds;
    bool setPanelButton (int, bool) override { return true; }
    std::bitset<ledCount> readPanelLeds() override { return leds; }
    float getPanelFaderValue (int) const override { return 0.5f; }
    void beginPanelFaderGesture (int, bool) override {}
    void endPanelFaderGesture (int, bool) override {}
    int getSelectedPerformanceInstrument() const override { return 0; }
};

struct EditorRig
{
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<VantrelAudioProcessor> processor = std::make_unique<VantrelAudioProcessor>();
    BenchPanel* panel = nullptr;
    BenchLcd* lcd = nullptr;
    std::unique_ptr<VantrelAudioProcessorEditor> editor;
    wave::ui::WaveLcdComponent* lcdView = nullptr;
    juce::Image target;
    float scale = 1.0f;

    EditorRig (int width, float displayScale) : scale (displayScale)
    {
        auto model = std::make_unique<BenchPanel>();
        panel = model.get();
        editor = std::make_unique<VantrelAudioProcessorEditor> (*processor, std::move (model));
        editor->stopTimer();
        editor->setSize (width, juce::roundToInt (width * 1042.0 / 2338.0));

        auto source = std::make_unique<BenchLcd>();
        lcd = source.get();
        lcdView = &VantrelEditorProbe::replaceLcd (*editor, std::make_unique<wave::ui::WaveLcdComponent> (std::move (source), [] { return 0.0; }));
        lcdView->stopTimer();

        VantrelEditorProbe::setDisplayScale (*editor, scale);
        editor->rebuildPanelImage();
        target = juce::Image (juce::Image::RGB, juce::roundToInt (editor->getWidth() * scale),
                              juce::roundToInt (editor->getHeight() * scale), false);

        // The first refresh and a full paint, as when the window opens.
        frame (false);
        paint (editor->getLocalBounds());
    }

    void paint (const juce::RectangleList<int>& area)
    {
        if (area.isEmpty())
            return;
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.reduceClipRegion (area);
        editor->paintEntireComponent (g, true);
    }

    // One tick of both refreshes, and the repaint of what they invalidated.
    void frame (bool lcdChanged)
    {
        editor->timerCallback();
        auto area = VantrelEditorProbe::takeRefreshedArea (*editor);
        if (lcdChanged)
        {
            ++lcd->writes;
            if (lcdView->copyFirmwareDisplay())
                area.add (lcdView->getBounds());
        }
        paint (area);
    }
};

// Arguments: display scale in percent; what changes each frame (0 nothing, 1 one LED, 2 the
// whole LCD, 3 one LED and one knob, 4 everything: a full repaint for comparison).
void editorRefresh (benchmark::State& state)
{
    EditorRig rig (2338, static_cast<float> (state.range (0)) / 100.0f);
    const auto change = state.range (1);
    const auto& led = VantrelEditorProbe::leds (*rig.editor).front();
    auto& master = rig.processor->getMasterRuntime();
    bool toggle = false;

    for (auto _ : state)
    {
        toggle = ! toggle;
        if (change == 1 || change == 3)
            rig.panel->leds[static_cast<std::size_t> (led.redLedId)] = toggle;
        if (change == 3)
            master.setPanelAnalog (wave::panel::visiblePots[0].adcChannel, toggle ? 0.2f : 0.8f);
        if (change == 4)
        {
            rig.editor->timerCallback();
            rig.paint (rig.editor->getLocalBounds());
            continue;
        }
        rig.frame (change == 2);
    }
}
BENCHMARK (editorRefresh)
    ->ArgsProduct ({ { 100, 200 }, { 0, 1, 2, 3, 4 } })
    ->Unit (benchmark::kMillisecond);

// The panel cache made again after a resize, at the largest window, at display scale 1 and 2.
void editorCacheRebuild (benchmark::State& state)
{
    EditorRig rig (static_cast<int> (state.range (0)), static_cast<float> (state.range (1)) / 100.0f);
    for (auto _ : state)
        rig.editor->rebuildPanelImage();
}
BENCHMARK (editorCacheRebuild)
    ->Args ({ 2338, 100 })
    ->Args ({ 4676, 100 })
    ->Args ({ 2338, 200 })
    ->Args ({ 4676, 200 })
    ->Unit (benchmark::kMillisecond);
} // namespace
