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
// push, read and reset touch only the resampler itself: no lock, no allocation. The history is a
// ring of `taps` + historySlack samples that holds every sample twice, a ring's length apart, so
// the newest `taps` samples are always contiguous and each dot product runs straight through
// memory without wrap handling. The slack lets up to historySlack samples be pushed after a read
// position before that read's samples are overwritten: a voice card's chip clocks run ahead of
// their reads by a block. The dot products run on the
// widest vector unit the processor offers, chosen at prepare by a CPU check (SSE2 on every x86-64
// processor, AVX2 with FMA where present, plain C++ elsewhere).

#include "dsp/AsicSignal.h"

#if defined(_MSC_VER) && defined(_M_X64) && ! defined(__clang__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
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

    // Samples the history's ring holds beyond the taps (a block of 32 host samples at 48 kHz
    // brings at most 192 chip samples).
    static constexpr int historySlack = 256;

    // Storage whose first value sits on a cache line.
    template <typename T>
    struct CacheLineAllocator
    {
        using value_type = T;
        static constexpr std::align_val_t alignment { 64 };

        CacheLineAllocator() = default;
        template <typename U>
        CacheLineAllocator (const CacheLineAllocator<U>&) noexcept {}

        T* allocate (std::size_t n) { return static_cast<T*> (::operator new (n * sizeof (T), alignment)); }
        void deallocate (T* p, std::size_t) noexcept { ::operator delete (p, alignment); }

        template <typename U>
        bool operator== (const CacheLineAllocator<U>&) const noexcept { return true; }
    };

    // Immutable once built; shared by every resampler prepared for the same pair of rates.
    struct Kernel
    {
        int taps = 0;   // taps per sub-phase, a multiple of 4
        int stride = 0; // floats from one row to the next: taps rounded up to whole cache lines

        // rowCount rows of `taps` values, each starting on a cache line (the padding after a
        // row's taps is zero and never read); row r is sub-phase r / 64 and sums to 1. Aligned
        // rows keep the vector loads of a read from straddling cache lines.
        std::vector<float, CacheLineAllocator<float>> coefficients;

        // subPhases rows in the same layout: row r holds row (r + 1) - row (r), so that a read
        // blends the two rows of its sub-phases with one multiply-add per tap.
        std::vector<float, CacheLineAllocator<float>> differences;

        const float* row (int r) const noexcept { return coefficients.data() + std::size_t (r) * std::size_t (stride); }
        const float* difference (int r) const noexcept { return differences.data() + std::size_t (r) * std::size_t (stride); }
    };

    // The code that runs the two dot products of a read.
    enum class SimdPath
    {
        portable, // plain C++, four lanes at a time (the compiler's vector unit, any processor)
        sse2,     // the x86-64 baseline
        avx2Fma,  // eight lanes with fused multiply-add, where the processor has AVX2 and FMA
        avx512    // avx2Fma with its eight reads at one blend in sixteen lanes, where the processor
                  // also has AVX-512 (the same bits as avx2Fma)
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
            store (history.data(), ringLength, writeIndex, asic::saneSignal (value, maximumSample));
    }

    // push on a bare history of 2 x ring values (ring >= 1), for a value already known to be
    // finite and within maximumSample.
    static void store (float* h, int ring, int& writeIndex, float value) noexcept
    {
        writeIndex = (writeIndex == 0 ? ring : writeIndex) - 1;
        h[writeIndex] = value;
        h[writeIndex + ring] = value;
    }

    // The output at `fraction` (0..1; outside or not a number it is clamped, NaN counts as 0) of
    // a chip sample after the newest pushed sample.
    //
    // The two sub-phase rows around the fraction are blended tap by tap (row r plus weight times
    // the difference to row r + 1) and the blend is taken as one dot product with the history:
    // the same value as blending the two rows' dot products, in one pass over the taps. Voices
    // that read at the same fraction share the blended row (AsicChipLanes), and a read against a
    // blended row gives exactly what read gives.
    float read (double fraction) const noexcept
    {
        if (tapCount < 1)
            return 0.0f;
        const auto b = blendFor (fraction);
        return blendDot (history.data() + writeIndex, b.row, b.difference, b.weight, tapCount);
    }

    // Where a read at `fraction` blends: row, the difference to the next row, and the weight.
    // At the end of the range (fraction 1) the last row alone.
    struct Blend
    {
        const float* row = nullptr;
        const float* difference = nullptr;
        float weight = 0.0f;

        bool operator== (const Blend& o) const noexcept { return row == o.row && difference == o.difference && weight == o.weight; }
    };
    Blend blendFor (double fraction) const noexcept
    {
        const double p = position (fraction);
        const int r = std::min (static_cast<int> (p), subPhases - 1);
        const float weight = static_cast<float> (p - r);
        const float* row0 = coefficients + std::size_t (r) * std::size_t (rowStride);
        const float* difference = differences + std::size_t (r) * std::size_t (rowStride);
        if (weight == 1.0f) // row 64 itself, unblended
            return { row0 + rowStride, difference, 0.0f };
        return { row0, difference, weight };
    }

    // The blended row of `blend` into `out` (room for `taps` values), and a read against such a
    // row: readBlended (blendRow (b)) is exactly read at b's fraction, on the same path.
    void blendRow (const Blend& blend, float* out) const noexcept
    {
        if (tapCount >= 1)
            blendInto (out, blend.row, blend.difference, blend.weight, tapCount);
    }
    float readBlended (const float* blendedRow) const noexcept
    {
        return tapCount >= 1 ? rowDot (history.data() + writeIndex, blendedRow, tapCount) : 0.0f;
    }

    // readBlended of up to `readGroup` resamplers on the same path with the same taps against one
    // blended row, exactly: each load of the row serves them all. out[i] is resamplers[i]'s read.
    static constexpr int readGroup = 4;
    static void readBlendedGroup (const AsicResampler* const* resamplers, int count, const float* blendedRow, float* out) noexcept
    {
        const AsicResampler& first = *resamplers[0];
        const float* histories[readGroup];
        bool alike = first.tapCount >= 1 && count <= readGroup;
        for (int i = 0; alike && i < count; ++i)
        {
            const AsicResampler& r = *resamplers[i];
            alike = r.tapCount == first.tapCount && r.rowDotGroup == first.rowDotGroup;
            histories[i] = r.history.data() + r.writeIndex;
        }
        if (alike)
        {
            first.rowDotGroup (histories, count, blendedRow, first.tapCount, out);
            return;
        }
        for (int i = 0; i < count; ++i)
            out[i] = resamplers[i]->readBlended (blendedRow);
    }

    // The reads of eight resamplers at one fraction, exactly their own reads: on the same path
    // with the same kernel, the row is blended once (into the first one's scratch row, where a
    // path keeps it) and serves all eight. out[i] is resamplers[i]'s read.
    static void readEight (AsicResampler* const* resamplers, double fraction, float* out) noexcept
    {
        AsicResampler& first = *resamplers[0];
        const float* histories[2 * readGroup];
        bool alike = first.tapCount >= 1;
        for (int i = 0; alike && i < 2 * readGroup; ++i)
        {
            const AsicResampler& r = *resamplers[i];
            alike = r.tapCount == first.tapCount && r.coefficients == first.coefficients && r.blendRowDotEight == first.blendRowDotEight;
            histories[i] = r.history.data() + r.writeIndex;
        }
        if (! alike)
        {
            for (int i = 0; i < 2 * readGroup; ++i)
                out[i] = resamplers[i]->read (fraction);
            return;
        }
        const auto b = first.blendFor (fraction);
        first.blendRowDotEight (histories, b.row, b.difference, b.weight, first.tapCount, first.blendScratch(), out);
    }

    // Room for one blended row, which the resampler keeps for whoever blends a row for it.
    float* blendScratch() noexcept { return scratch.data(); }

    // Starts loading the two kernel rows that read(fraction) will use (a row and its difference
    // row) into the processor's nearest cache. The kernel is far larger than that cache, so a read
    // whose rows have to come from the next level waits for them; a voice that knows its next read
    // position early calls this first and does other work (its chip clock) while the rows arrive.
    void prefetch (double fraction) const noexcept
    {
        if (tapCount < 1)
            return;
        const auto b = blendFor (fraction);
        const std::size_t bytes = std::size_t (tapCount) * sizeof (float);
        for (const float* row : { b.row, b.difference })
            for (std::size_t offset = 0; offset < bytes; offset += 64)
                prefetchLine (reinterpret_cast<const char*> (row) + offset);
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

    // The arithmetic of a read, one set per path: history . (row + weight x difference), the
    // blended row alone, and history . blended row. All three blend each tap alike and the two
    // dot products sum alike, so a read through a blended row gives exactly the direct read.
    using BlendDot = float (*) (const float* history, const float* row, const float* difference, float weight, int taps) noexcept;
    using BlendInto = void (*) (float* out, const float* row, const float* difference, float weight, int taps) noexcept;
    using RowDot = float (*) (const float* history, const float* blendedRow, int taps) noexcept;
    // rowDot of `count` (1..readGroup) histories against one row, into out[0 .. count-1].
    using RowDotGroup = void (*) (const float* const* histories, int count, const float* blendedRow, int taps, float* out) noexcept;
    // blendInto (blendedOut, ...) and then rowDotGroup against it, in one pass over the taps.
    using BlendRowDotGroup = void (*) (const float* const* histories, int count, const float* row, const float* difference, float weight,
                                       int taps, float* blendedOut, float* out) noexcept;
    // The reads of eight histories at one blend, out[0..7]: exactly blendRowDotGroup of the first
    // four (into `scratch`, room for `taps` values, which a path may also leave untouched) and
    // rowDotGroup of the other four against that row.
    using BlendRowDotEight = void (*) (const float* const* histories, const float* row, const float* difference, float weight, int taps,
                                       float* scratch, float* out) noexcept;

private:
    friend class AsicChipClock;
    friend class AsicChipLanes;

    // fraction held to 0..1 (NaN counts as 0) in sub-phases, and the first of its two rows.
    static double position (double fraction) noexcept { return (fraction > 0.0 ? std::min (fraction, 1.0) : 0.0) * subPhases; }
    static int rowFor (double fraction) noexcept { return std::min (static_cast<int> (position (fraction)), subPhases - 1); }

    static void prefetchLine (const char* p) noexcept
    {
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch (p);
#elif defined(_M_X64)
        _mm_prefetch (p, _MM_HINT_T0);
#else
        (void) p;
#endif
    }

    std::shared_ptr<const Kernel> kernel;
    const float* coefficients = nullptr; // the kernel's coefficients, for read
    const float* differences = nullptr;  // and its difference rows
    std::vector<float> history;           // 2 x ringLength
    std::vector<float, CacheLineAllocator<float>> scratch; // one blended row
    int tapCount = 0;
    int ringLength = 0; // tapCount + historySlack, 0 without taps
    int rowStride = 0;
    int writeIndex = 0;
    SimdPath path = SimdPath::portable;
    BlendDot blendDot = nullptr;
    BlendInto blendInto = nullptr;
    RowDot rowDot = nullptr;
    RowDotGroup rowDotGroup = nullptr;
    BlendRowDotGroup blendRowDotGroup = nullptr;
    BlendRowDotEight blendRowDotEight = nullptr;
};
} // namespace wave::dsp
