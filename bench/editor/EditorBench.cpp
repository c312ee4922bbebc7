// The LCD view's work on the message thread, which has 16 ms per refresh for everything the
// editor does: a poll that finds nothing new, a poll that copies and renders a changed frame, and
// painting the dots at the view's size (the resampled image is made again only after a change).

#include "plugin/WaveLcdComponent.h"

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
