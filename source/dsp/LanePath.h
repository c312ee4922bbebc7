#pragma once

// The instruction set a voice card's lanes run on (the filter lanes and the chip lanes, which a
// card always runs on the same one). It is chosen at run time, never at build time: SSE2 is the
// x86-64 baseline, AVX2 (with FMA) is taken where the processor has it, and other processors run
// the voices one by one. On SSE2, filters with fused arithmetic (a processor with FMA but without
// AVX2) run in four-lane vectors with FMA's multiply-adds.

namespace wave::dsp
{
enum class LanePath
{
    oneByOne, // one voice at a time; any processor
    sse2,     // 4 lanes per vector, the x86-64 baseline
    avx2      // 8 lanes per vector (needs AVX2 and FMA)
};

bool lanePathAvailable (LanePath path) noexcept;
LanePath bestLanePath() noexcept;

// Lanes a path runs at once for `lanes` voices: its vector width, doubled until it holds them or
// reaches `maximumLanes`. A block is filled with idle lanes up to a multiple of it.
constexpr int laneGroupWidth (int vectorWidth, int lanes, int maximumLanes) noexcept
{
    int width = vectorWidth;
    while (width < lanes && width < maximumLanes)
        width *= 2;
    return width;
}
} // namespace wave::dsp
