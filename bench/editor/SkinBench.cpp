// Panel skins, drawn by the skin painter in a process of its own: how long a chosen skin takes
// from the request to the picture in hand (the painter started, the file read, checked, built
// and drawn at twice the panel's size, the pixels read back), for the built-in panel exported as
// a skin and for a skin of 7,000 elements; how long a skin that draws for half a minute takes to
// be refused (its processor time); what opening an editor costs the message thread with a
// remembered skin against the built-in panel; and what the panel cache costs at each size with a
// skin's picture, against the built-in drawing (editor_bench's editorCacheRebuild).
//
// Counters: the painter's own time and largest resident size, and how much more this process
// holds for a skin: its largest resident size while loading one, and what it keeps afterwards,
// above what it held with the built-in panel (the panel cache included in both).

#include "plugin/editor/PanelSkin.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/processor/PluginProcessor.h"

#include "editor/SkinSamples.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <fstream>
#include <string>

struct VantrelEditorProbe
{
    using E = VantrelAudioProcessorEditor;
    static void setDisplayScale (E& e, float scale) { e.lastPaintScale = scale; }
    // Waits for the skin being drawn (the painter's thread) without taking it.
    static bool waitForSkin (E& e) { return e.skinDrawing == nullptr || e.skinDrawing->waitUntilDone (600000); }
    // What the editor's timer does on the message thread when the painter's answer is there.
    static juce::Result takeSkin (E& e)
    {
        e.takeDrawnSkin();
        return e.lastSkinOutcome;
    }
    static bool isDrawingSkin (const E& e) { return e.skinDrawing != nullptr; }
};

namespace
{
// This process's resident size now, and its largest since the last reset, in bytes.
juce::int64 statusBytes (const char* field)
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind (field, 0) == 0)
            return std::stoll (line.substr (std::string (field).size())) * 1024;
    return 0;
}
// Freed memory is handed back first, so that what is resident is what is held.
juce::int64 residentBytes()
{
    ::malloc_trim (0);
    return statusBytes ("VmRSS:");
}
juce::int64 peakResidentBytes() { return statusBytes ("VmHWM:"); }
void resetPeakResident() { std::ofstream ("/proc/self/clear_refs") << "5"; }

struct Painter
{
    Painter() { wave::panel::setSkinPainterProgram (juce::File (VANTREL_SKIN_PAINTER)); }
};

juce::File skinFile (int which)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("vantrel-skin-bench-" + juce::String (which) + "-" + juce::String (juce::Time::currentTimeMillis()) + ".svg");
    switch (which)
    {
        case 0: file.replaceWithText (wave::test::builtInPanelSkin()); break;
        case 1: file.replaceWithText (wave::test::largeLegalSkin (50, 140)); break; // 7,000 elements
        default: file.replaceWithText (wave::test::slowSkins().back().text); break; // half a minute of drawing
    }
    return file;
}

// Arguments: 0 the built-in panel exported as a skin, 1 a skin of 7,000 elements, 2 a skin that
// draws for half a minute (refused for its processor time).
void skinLoad (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const Painter painter;
    const auto file = skinFile (static_cast<int> (state.range (0)));
    double painterMs = 0.0, painterPeak = 0.0, refused = 0.0;
    for (auto _ : state)
    {
        const auto picture = wave::panel::loadSkinPicture (file, { wave::panel::SkinLimits::pictureWidth, wave::panel::SkinLimits::painterCpuSeconds, 600000 });
        painterMs += picture.painterMs;
        painterPeak = std::max (painterPeak, static_cast<double> (picture.painterPeakBytes) / (1 << 20));
        refused += picture.result.failed() ? 1.0 : 0.0;
        benchmark::DoNotOptimize (picture.image);
    }
    file.deleteFile();
    state.counters["painter_ms"] = benchmark::Counter (painterMs, benchmark::Counter::kAvgIterations);
    state.counters["painter_peak_MiB"] = painterPeak;
    state.counters["refused"] = benchmark::Counter (refused, benchmark::Counter::kAvgIterations);
}
BENCHMARK (skinLoad)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (skinLoad)->Arg (2)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

struct BenchPanel final : wave::ui::PanelModel
{
    bool setPanelButton (int, bool) override { return true; }
    std::bitset<ledCount> readPanelLeds() override { return {}; }
    float getPanelFaderValue (int) const override { return 0.5f; }
    void beginPanelFaderGesture (int, bool) override {}
    void endPanelFaderGesture (int, bool) override {}
    int getSelectedPerformanceInstrument() const override { return 0; }
};

// The panel cache made again after a resize with the built-in panel exported as a skin (its
// picture scaled, not drawn), at the largest window, at display scale 1 and 2; and the memory
// the editor holds for the skin above what it held with the built-in panel.
void skinCacheRebuild (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const Painter painter;
    auto processor = std::make_unique<VantrelAudioProcessor>();
    auto editor = std::make_unique<VantrelAudioProcessorEditor> (*processor, std::make_unique<BenchPanel>());
    editor->stopTimer();
    const int width = static_cast<int> (state.range (0));
    editor->setSize (width, juce::roundToInt (width * 1042.0 / 2338.0));
    VantrelEditorProbe::setDisplayScale (*editor, static_cast<float> (state.range (1)) / 100.0f);
    editor->rebuildPanelImage();

    const auto file = skinFile (0);
    editor->loadPanelSkin (file, false);
    VantrelEditorProbe::waitForSkin (*editor);
    if (VantrelEditorProbe::takeSkin (*editor).failed())
        state.SkipWithError ("the skin was refused");
    file.deleteFile();

    for (auto _ : state)
        editor->rebuildPanelImage();
}
// What the editor holds for a skin above what it holds with the built-in panel (its cache at the
// panel's own size included in both): the largest resident size while the skin is read, checked,
// drawn by the painter and read back, and what stays. Argument: which skin, as for skinLoad.
void skinMemory (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const Painter painter;
    const auto file = skinFile (static_cast<int> (state.range (0)));
    double peakExtra = 0.0, keptExtra = 0.0, backToBuiltIn = 0.0;
    for (auto _ : state)
    {
        auto processor = std::make_unique<VantrelAudioProcessor>();
        auto editor = std::make_unique<VantrelAudioProcessorEditor> (*processor, std::make_unique<BenchPanel>());
        editor->stopTimer();
        editor->rebuildPanelImage();

        const auto before = residentBytes();
        resetPeakResident();
        editor->loadPanelSkin (file, false);
        VantrelEditorProbe::waitForSkin (*editor);
        if (VantrelEditorProbe::takeSkin (*editor).failed())
            state.SkipWithError ("the skin was refused");
        peakExtra = static_cast<double> (peakResidentBytes() - before) / (1 << 20);
        keptExtra = static_cast<double> (residentBytes() - before) / (1 << 20);
        editor->useBuiltInPanel (false);
        backToBuiltIn = static_cast<double> (residentBytes() - before) / (1 << 20);
    }
    file.deleteFile();
    state.counters["parent_peak_extra_MiB"] = peakExtra;
    state.counters["parent_kept_extra_MiB"] = keptExtra;
    state.counters["after_built_in_again_MiB"] = backToBuiltIn;
}
BENCHMARK (skinMemory)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (1);

// What opening an editor costs the message thread: the editor made, sized to the panel and its
// cache made, with the built-in panel (argument 0) or with a remembered skin (the built-in panel
// exported as a skin): the first editor of the process (1), whose painter then draws on a thread
// of its own, or a window opened again (2), which shows the skin the last editor drew at once.
// Counter arrival_ms: the message thread's work when the skin's picture arrives (the cache made
// again from its pixels); painter_wait_ms: how long after the opening the picture was there.
void editorOpen (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const Painter painter;
    auto processor = std::make_unique<VantrelAudioProcessor>();
    const auto file = skinFile (0);
    const bool withSkin = state.range (0) != 0;
    const bool reopened = state.range (0) == 2;
    if (processor->rememberPanelSkin (withSkin ? file : juce::File()).failed())
        state.SkipWithError ("the skin could not be remembered");

    double arrivalMs = 0.0, waitMs = 0.0, refused = 0.0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        auto editor = std::make_unique<VantrelAudioProcessorEditor> (*processor, std::make_unique<BenchPanel>());
        editor->setSize (2338, 1042);
        editor->rebuildPanelImage();
        state.PauseTiming();
        editor->stopTimer();
        if (withSkin)
        {
            VantrelEditorProbe::waitForSkin (*editor);
            waitMs += juce::Time::getMillisecondCounterHiRes() - start;
            const auto arrival = juce::Time::getMillisecondCounterHiRes();
            refused += VantrelEditorProbe::takeSkin (*editor).failed() ? 1.0 : 0.0;
            arrivalMs += juce::Time::getMillisecondCounterHiRes() - arrival;
        }
        editor.reset();
        if (! reopened)
            wave::panel::forgetDrawnSkin(); // the next editor is the first to draw it
        state.ResumeTiming();
    }
    processor->rememberPanelSkin ({});
    file.deleteFile();
    state.counters["arrival_ms"] = benchmark::Counter (arrivalMs, benchmark::Counter::kAvgIterations);
    state.counters["painter_wait_ms"] = benchmark::Counter (waitMs, benchmark::Counter::kAvgIterations);
    state.counters["refused"] = benchmark::Counter (refused, benchmark::Counter::kAvgIterations);
}
BENCHMARK (editorOpen)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (20);

BENCHMARK (skinCacheRebuild)
    ->Args ({ 2338, 100 })
    ->Args ({ 4676, 100 })
    ->Args ({ 2338, 200 })
    ->Args ({ 4676, 200 })
    ->Unit (benchmark::kMillisecond);
} // namespace
