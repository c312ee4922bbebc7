// The panel bridge's cost. On the audio thread: the panel's steps of one block (everything the
// firmware timeline does for the panel besides running the firmware) when nothing is pending,
// while a page request settles (the LCD is compared with its copy every block), and while an
// encoder is turned fast. On the message thread: a switch press and release, and the 128 LEDs the
// editor reads in a frame.

#include "processor/BenchEnvironment.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <cstdlib>

struct VantrelPanelProbe
{
    using P = VantrelAudioProcessor;
    static void panelSteps (P& p, int samples)
    {
        const wave::firmware::MasterFirmwareRuntime::SteppingScope stepping (p.master);
        p.runPanelRequestsBeforeProgram();
        p.runPanelRequestsAfterProgram();
        p.runPanelRequestsAfterFirmware (samples);
    }
    static void settling (P& p)
    {
        p.pageRequestActive = true;
        p.pageRequestQueued = false;
        p.panelTimeline.settleScreenChanged = false; // compared with the copy again
    }
    static std::atomic<int>& encoderDelta (P& p, int i) { return p.encoderDeltas[(std::size_t) i]; }
    static void publish (P& p, std::shared_ptr<const P::PerformanceSnapshot> s) { p.performanceSnapshot.publish (std::move (s)); }
};

namespace
{
namespace pair = wave::test::pair;
using Probe = VantrelPanelProbe;

struct Environment : wave::bench::ProcessorEnvironment
{
    Environment() : ProcessorEnvironment ("vantrel-panel-bench")
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<VantrelAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        processor->loadFirmware (firmware, false);
        processor->prepareToPlay (48000.0, 128);

        auto performance = std::make_shared<VantrelAudioProcessor::PerformanceSnapshot>();
        for (int n = 0; n < 4; ++n)
            performance->layers[(std::size_t) n].active = 1;
        Probe::publish (*processor, performance);
    }

    std::unique_ptr<VantrelAudioProcessor> processor;
};

Environment& environment()
{
    static Environment e;
    return e;
}

void panelStepsIdle (benchmark::State& state)
{
    auto& p = *environment().processor;
    for (auto _ : state)
        Probe::panelSteps (p, 128);
}
BENCHMARK (panelStepsIdle);

void panelStepsWhileAPageSettles (benchmark::State& state)
{
    auto& p = *environment().processor;
    for (auto _ : state)
    {
        Probe::settling (p);
        Probe::panelSteps (p, 0);
    }
}
BENCHMARK (panelStepsWhileAPageSettles);

void panelStepsWithAFastEncoder (benchmark::State& state)
{
    // Four events of the data wheel a block (the firmware, which would take them, does not run
    // here; the ring drops what does not fit).
    auto& p = *environment().processor;
    for (auto _ : state)
    {
        Probe::encoderDelta (p, 8) = 1000;
        Probe::panelSteps (p, 128);
    }
}
BENCHMARK (panelStepsWithAFastEncoder);

void setPanelButtonPressAndRelease (benchmark::State& state)
{
    auto& p = *environment().processor;
    for (auto _ : state)
    {
        p.setPanelButton (2, true); // the LFO switch: a processor action and a firmware press
        p.setPanelButton (2, false);
    }
}
BENCHMARK (setPanelButtonPressAndRelease);

void everyPanelLed (benchmark::State& state)
{
    auto& p = *environment().processor;
    for (auto _ : state)
    {
        int lit = 0;
        for (int id = 0; id < 128; ++id)
            lit += p.getPanelLed (id) ? 1 : 0;
        benchmark::DoNotOptimize (lit);
    }
}
BENCHMARK (everyPanelLed);

void everyPanelLedInOneCall (benchmark::State& state)
{
    auto& p = *environment().processor;
    for (auto _ : state)
        benchmark::DoNotOptimize (p.getPanelLeds());
}
BENCHMARK (everyPanelLedInOneCall);

void instrumentLedsInOneCall (benchmark::State& state)
{
    auto& p = *environment().processor;
    for (auto _ : state)
        benchmark::DoNotOptimize (p.getInstrumentLeds());
}
BENCHMARK (instrumentLedsInOneCall);
} // namespace
