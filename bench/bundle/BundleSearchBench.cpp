// The firmware folder search (Bundle::findImage and Bundle::load) where it has the most to read:
// - linkLoops: a tree whose links lead round in loops, searched with limits so wide that only the
//   link guard ends it;
// - entryCap: a folder of more entries than the default cap, searched with the default limits;
// - systemFolder: /dev/fd (whose entries name the folder being read, without end) and "/".
// Each reports its time against its target (search_vs_target at most 1 meets it): a folder the
// user picks is searched within 2 seconds, a whole system folder within 10.

#include "TestFolders.h"
#include "firmware/FirmwareBundle.h"

#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>

#include <chrono>

namespace
{
using wave::firmware::Bundle;
using wave::firmware::ImageSearchLimits;
using Clock = std::chrono::steady_clock;

constexpr double chosenFolderTargetMs = 2000.0;
constexpr double systemFolderTargetMs = 10000.0;

void link (const juce::File& target, const juce::File& at)
{
    at.getParentDirectory().createDirectory();
    target.createSymbolicLink (at, true);
}

struct Trees
{
    Trees() : scratch ("vantrel-bundle-search-bench")
    {
        // Links back up, across and to themselves.
        loops = scratch.dir.getChildFile ("loops");
        link (loops, loops.getChildFile ("a/up"));
        link (loops.getChildFile ("a"), loops.getChildFile ("b/toA"));
        link (loops.getChildFile ("b"), loops.getChildFile ("a/toB"));
        link (loops.getChildFile ("a"), loops.getChildFile ("a/self"));

        // More entries than the default cap, spread over folders four levels deep.
        wide = scratch.dir.getChildFile ("wide");
        for (int f = 0; f < 12000; ++f)
            wide.getChildFile ("d" + juce::String (f % 4) + "/e" + juce::String (f % 3) + "/f" + juce::String (f)).create();
    }

    wave::test::ScratchFolder scratch;
    juce::File loops, wide;
};

Trees& trees()
{
    static Trees t;
    return t;
}

template <typename Search>
void measure (benchmark::State& state, double targetMs, Search&& search)
{
    double longest = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        search();
        longest = std::max (longest, std::chrono::duration<double, std::milli> (Clock::now() - start).count());
    }
    state.counters["search_max_ms"] = longest;
    state.counters["search_target_ms"] = targetMs;
    state.counters["search_vs_target"] = longest / targetMs;
}

void linkLoops (benchmark::State& state)
{
    measure (state, chosenFolderTargetMs,
             [] { benchmark::DoNotOptimize (Bundle::findImage (trees().loops, "w2sys.bin", ImageSearchLimits { 1000, 1000000 })); });
}

void entryCap (benchmark::State& state)
{
    measure (state, chosenFolderTargetMs, [] { benchmark::DoNotOptimize (Bundle::findImage (trees().wide, "w2sys.bin")); });
}

void systemFolder (benchmark::State& state, const char* path)
{
    if (! juce::File (path).isDirectory())
    {
        state.SkipWithError ("no such folder here");
        return;
    }
    measure (state, systemFolderTargetMs, [path] { Bundle().load (juce::File (path)); });
}
} // namespace

BENCHMARK (linkLoops)->Unit (benchmark::kMillisecond);
BENCHMARK (entryCap)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (systemFolder, devFd, "/dev/fd")->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (systemFolder, root, "/")->Iterations (3)->Unit (benchmark::kMillisecond);
