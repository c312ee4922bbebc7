#pragma once

// The step from the wave chip's clock (250 kHz) down to the host's sample rate.
//
// The voice pushes every chip sample it makes and, once per host sample, reads the band-limited
// value at the fractional chip position where that host sample falls. The filter is a polyphase
// windowed sinc (Blackman window) with 64 sub-phases plus one, interpolated linearly between
// neighbouring sub-phases; its cutoff sits at 0.45 of the lower of the two rates.
//
// Tap j of a row weighs the sample j steps older than the newest one, so read(f) returns the
// signal (taps / 2 - f) chip samples before the newest sample: the resampler delays by half its
// length (1 ms at a 48 kHz host rate).
//
// Kernels depend only on the pair of rates. They are built on prepare, never on the audio thread,
// and shared by every resampler of the process through a weak cache: all 48 voices read one
// kernel, and a rate pair that nobody uses any more is dropped and built again on its next use.
//
// push, read and reset touch only the resampler itself: no lock, no allocation. The history holds
// every sample twice, `taps` apart, so the newest `taps` samples are always contiguous and each
// dot product runs straight through memory without wrap handling. The dot products run on the
// widest vector unit the processor offers, chosen at prepare by a CPU check (SSE2 on every x86-64
// processor, AVX2 with FMA where present, plain C++ elsewhere).

#include "dsp/AsicSignal.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace wave::dsp
{
class AsicResampler
{
public:
    static constexpr int subPhases = 64;
    static constexpr int rowCount = subPhases + 1;

    // The largest magnitude a pushed sample keeps; beyond it a sample is clipped, and a sample
    // that is not a number counts as 0. The reconstruction stage never comes near it (its output
    // stays within a few units), but an infinity or a huge value in the history would turn every
    // read for the next `taps` samples into infinity or NaN; clipped, even the longest kernel's
    // dot product stays finite.
    static constexpr float maximumSample = 1.0e6f;

    // Immutable once built; shared by every resampler prepared for the same pair of rates.
    struct Kernel
    {
        int taps = 0;                    // taps per sub-phase, a multiple of 4
        std::vector<float> coefficients; // rowCount x taps; row r is sub-phase r / 64, each row sums to 1

        const float* row (int r) const noexcept { return coefficients.data() + std::size_t (r) * std::size_t (taps); }
    };

    // The code that runs the two dot products of a read.
    enum class SimdPath
    {
        portable, // plain C++, four lanes at a time (the compiler's vector unit, any processor)
        sse2,     // the x86-64 baseline
        avx2Fma   // eight lanes with fused multiply-add, where the processor has AVX2 and FMA
    };

    // The fastest path this processor runs; prepare selects it.
    static SimdPath bestSimdPath() noexcept;
    static bool simdPathAvailable (SimdPath path) noexcept;

    // Finds the shared kernel for the pair of rates, building it when no resampler holds one,
    // and clears the history. Allocates: call it where the audio thread does not run.
    void prepare (double hostRate, double chipRate);

    // Clears the history; the kernel stays.
    void reset() noexcept;

    // Stores one chip sample.
    void push (float value) noexcept
    {
        if (tapCount >= 1)
            store (history.data(), tapCount, writeIndex, asic::saneSignal (value, maximumSample));
    }

    // push on a bare history of 2 x taps values (taps >= 1), for a value already known to be
    // finite and within maximumSample.
    static void store (float* h, int taps, int& writeIndex, float value) noexcept
    {
        writeIndex = (writeIndex == 0 ? taps : writeIndex) - 1;
        h[writeIndex] = value;
        h[writeIndex + taps] = value;
    }

    // The output at `fraction` (0..1; outside or not a number it is clamped, NaN counts as 0) of
    // a chip sample after the newest pushed sample.
    float read (double fraction) const noexcept
    {
        if (tapCount < 1)
            return 0.0f;

        const double p = (fraction > 0.0 ? std::min (fraction, 1.0) : 0.0) * subPhases;
        const int r = std::min (static_cast<int> (p), subPhases - 1);
        const float* row0 = coefficients + std::size_t (r) * std::size_t (tapCount);
        const auto sums = dualDot (history.data() + writeIndex, row0, row0 + tapCount, tapCount);
        return sums.first + (sums.second - sums.first) * static_cast<float> (p - r);
    }

    // Makes read use the given path; returns false, changing nothing, when the processor lacks
    // it. For tests and benchmarks that compare the paths; prepare selects the best path again.
    bool useSimdPath (SimdPath path) noexcept;
    SimdPath simdPath() const noexcept { return path; }

    int taps() const noexcept { return tapCount; }
    const std::shared_ptr<const Kernel>& sharedKernel() const noexcept { return kernel; }

    // The number of taps per sub-phase for a pair of rates. Rates are first made sane
    // (asic::saneRate): the bound keeps the kernel's cutoff representable, so every row still
    // sums to a finite, positive number.
    static int tapsFor (double hostRate, double chipRate) noexcept;

    // Builds a kernel from scratch, outside the cache.
    static std::shared_ptr<const Kernel> buildKernel (double hostRate, double chipRate);

    // The two dot products of a read: row0 . history and row1 . history over `taps` values.
    struct Sums
    {
        float first = 0.0f;
        float second = 0.0f;
    };
    using DualDot = Sums (*) (const float* history, const float* row0, const float* row1, int taps) noexcept;

private:
    friend class AsicChipClock;

    static DualDot dualDotFor (SimdPath path) noexcept;

    std::shared_ptr<const Kernel> kernel;
    const float* coefficients = nullptr; // the kernel's coefficients, for read
    std::vector<float> history;           // 2 x taps
    int tapCount = 0;
    int writeIndex = 0;
    SimdPath path = SimdPath::portable;
    DualDot dualDot = nullptr;
};
} // namespace wave::dsp
