// Panel skins: how long a skin takes to be read, checked and built (what a chosen skin costs
// before it is shown, on the worker thread with its deadline), how long its first drawing at the
// panel's size takes, and how long the checks take to refuse the largest hostile file. The skins
// are the built-in panel and the largest skin the tests generate that the checks accept.

#include "plugin/editor/PanelSkin.h"

#include "editor/SkinSamples.h"

#include "WaveAssets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

namespace
{
juce::String skinText (int which)
{
    switch (which)
    {
        case 0: return juce::String::fromUTF8 (WaveAssets::VantrelPanel_svg, WaveAssets::VantrelPanel_svgSize);
        case 1: return wave::test::largeLegalSkin();
        default: return wave::test::skinSvg (wave::test::manyRects (139000)); // 8 MiB, refused
    }
}

// Argument: 0 the built-in panel, 1 the large legal skin, 2 the 139,000 rects (refused).
void skinBuild (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto text = skinText (static_cast<int> (state.range (0)));
    for (auto _ : state)
    {
        auto picture = wave::panel::skinPictureFromText (text);
        benchmark::DoNotOptimize (picture.drawable);
    }
}
BENCHMARK (skinBuild)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void skinFirstDrawing (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto picture = wave::panel::skinPictureFromText (skinText (static_cast<int> (state.range (0))));
    juce::Image image (juce::Image::RGB, 2338, 1042, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        wave::panel::drawPictureInto (g, *picture.drawable, image.getBounds().toFloat());
    }
}
BENCHMARK (skinFirstDrawing)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
} // namespace
