// The chip-to-host resampler: kernel sizes and shapes, the shared kernel cache, the sub-phase
// interpolation, the vector paths against a plain double sum, and what a DSP engineer checks of
// a sample-rate converter: unity gain and correct timing in the passband, and how far tones above
// the host's Nyquist frequency are kept out.

#include "dsp/AsicResampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace
{
using wave::dsp::AsicResampler;
using SimdPath = AsicResampler::SimdPath;

constexpr double chipRate = 250000.0;

AsicResampler prepared (double hostRate)
{
    AsicResampler r;
    r.prepare (hostRate, chipRate);
    return r;
}

std::vector<SimdPath> availablePaths()
{
    std::vector<SimdPath> paths;
    for (const auto p : { SimdPath::portable, SimdPath::sse2, SimdPath::avx2Fma, SimdPath::avx512 })
        if (AsicResampler::simdPathAvailable (p))
            paths.push_back (p);
    return paths;
}

const char* pathName (SimdPath p)
{
    switch (p)
    {
        case SimdPath::portable: return "portable";
        case SimdPath::sse2: return "SSE2";
        case SimdPath::avx2Fma: return "AVX2/FMA";
        case SimdPath::avx512: return "AVX-512";
    }
    return "?";
}

TEST (AsicResampler, TapsGrowWithTheRateRatio)
{
    const std::pair<double, int> cases[] = {
        { 44100.0, 548 }, { 48000.0, 500 }, { 88200.0, 276 }, { 96000.0, 252 },
        { 250000.0, 96 }, { 500000.0, 96 }, // a host at or above the chip rate: e = 1
        { 22050.0, 1092 },
        { 1.0, 32768 },                     // the ratio is capped at 8192 / 24
    };
    for (const auto& [host, taps] : cases)
        EXPECT_EQ (AsicResampler::tapsFor (host, chipRate), taps) << host << " Hz";

    for (const double host : { 44100.0, 48000.0 })
    {
        const auto r = prepared (host);
        EXPECT_EQ (r.taps(), AsicResampler::tapsFor (host, chipRate));
        const auto& kernel = *r.sharedKernel();
        EXPECT_GE (kernel.stride, kernel.taps);
        EXPECT_EQ (kernel.coefficients.size(), std::size_t (65 * kernel.stride));
        for (int row = 0; row <= 64; ++row)
            EXPECT_EQ (reinterpret_cast<std::uintptr_t> (kernel.row (row)) % 64, 0u) << "row " << row << " starts on a cache line";
    }
}

TEST (AsicResampler, EveryRowSumsToOneAndMirrorsItsPartner)
{
    for (const double host : { 44100.0, 48000.0, 96000.0, 250000.0 })
    {
        const auto kernel = AsicResampler::buildKernel (host, chipRate);
        const int taps = kernel->taps;
        for (int r = 0; r <= 64; ++r)
        {
            double sum = 0.0;
            for (int j = 0; j < taps; ++j)
                sum += kernel->row (r)[j];
            EXPECT_NEAR (sum, 1.0, 1.0e-6) << host << " Hz, row " << r;

            // Sub-phase r / 64 and (64 - r) / 64 sit mirrored about the kernel's centre.
            for (int j = 0; j < taps; ++j)
                ASSERT_NEAR (kernel->row (r)[j], kernel->row (64 - r)[taps - 1 - j], 1.0e-7) << host << " Hz, row " << r;
        }
        // Row 64 is row 0 one tap later.
        for (int j = 0; j + 1 < taps; ++j)
            ASSERT_NEAR (kernel->row (64)[j], kernel->row (0)[j + 1], 1.0e-6);
    }
}

TEST (AsicResampler, ResamplersOfOneRatePairShareOneKernelWhileItIsHeld)
{
    // A pair that no other test uses.
    constexpr double host = 47123.0;
    std::weak_ptr<const AsicResampler::Kernel> first;
    {
        auto a = std::make_unique<AsicResampler>();
        auto b = std::make_unique<AsicResampler>();
        a->prepare (host, chipRate);
        b->prepare (host, chipRate);
        EXPECT_EQ (a->sharedKernel().get(), b->sharedKernel().get());

        AsicResampler other;
        other.prepare (host + 1.0, chipRate);
        EXPECT_NE (other.sharedKernel().get(), a->sharedKernel().get());

        first = a->sharedKernel();
        a.reset();
        EXPECT_FALSE (first.expired()) << "b still holds it";
    }
    EXPECT_TRUE (first.expired()) << "the cache must not keep a kernel alive";

    AsicResampler again;
    again.prepare (host, chipRate);
    ASSERT_NE (again.sharedKernel(), nullptr);
    EXPECT_EQ (again.taps(), AsicResampler::tapsFor (host, chipRate));

    // Odd rates are made sane before the cache is asked: NaN and 0 are both 1 Hz.
    AsicResampler x, y;
    x.prepare (250000.0, std::numeric_limits<double>::quiet_NaN());
    y.prepare (250000.0, 0.0);
    EXPECT_EQ (x.sharedKernel().get(), y.sharedKernel().get());
}

TEST (AsicResampler, ThreadsPreparingAtOnceGetOneKernel)
{
    constexpr double host = 45999.0;
    std::vector<AsicResampler> resamplers (6);
    std::vector<std::thread> threads;
    for (auto& r : resamplers)
        threads.emplace_back ([&r] { r.prepare (host, chipRate); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : resamplers)
        EXPECT_EQ (r.sharedKernel().get(), resamplers.front().sharedKernel().get());
}

TEST (AsicResampler, FractionPicksAndBlendsSubPhases)
{
    auto r = prepared (48000.0);
    const auto& kernel = *r.sharedKernel();
    const int taps = kernel.taps;

    // A single 1 pushed `age` samples before the newest lands on tap `age` of every row.
    for (const int age : { taps / 2, taps / 2 - 3, 17 })
    {
        r.reset();
        r.push (1.0f);
        for (int n = 0; n < age; ++n)
            r.push (0.0f);

        const auto tap = [&] (int row) { return kernel.row (row)[age]; };
        EXPECT_EQ (r.read (0.0), tap (0));
        EXPECT_EQ (r.read (1.0), tap (64));
        EXPECT_EQ (r.read (0.5), tap (32));
        EXPECT_FLOAT_EQ (r.read (0.5 + 1.0 / 128.0), 0.5f * (tap (32) + tap (33)));
        EXPECT_FLOAT_EQ (r.read (0.25 + 0.25 / 64.0), 0.75f * tap (16) + 0.25f * tap (17));

        // Fractions outside 0..1 are held at the ends; NaN counts as 0.
        EXPECT_EQ (r.read (-0.5), tap (0));
        EXPECT_EQ (r.read (-std::numeric_limits<double>::infinity()), tap (0));
        EXPECT_EQ (r.read (std::numeric_limits<double>::quiet_NaN()), tap (0));
        EXPECT_EQ (r.read (7.0), tap (64));
        EXPECT_EQ (r.read (std::numeric_limits<double>::infinity()), tap (64));
    }
}

TEST (AsicResampler, ReadsSilenceUntilSamplesArrive)
{
    AsicResampler unprepared;
    unprepared.push (1.0f);
    EXPECT_EQ (unprepared.read (0.3), 0.0f);
    unprepared.reset();

    auto r = prepared (44100.0);
    for (const double f : { 0.0, 0.4, 1.0 })
        EXPECT_EQ (r.read (f), 0.0f);
    for (int n = 0; n < 1000; ++n)
        r.push (0.7f);
    EXPECT_NEAR (r.read (0.4), 0.7f, 1.0e-5f);
    r.reset();
    for (const double f : { 0.0, 0.4, 1.0 })
        EXPECT_EQ (r.read (f), 0.0f);
    EXPECT_NE (r.sharedKernel(), nullptr) << "reset keeps the kernel";

    for (int n = 0; n < 1000; ++n)
        r.push (0.7f);
    r.prepare (44100.0, chipRate);
    EXPECT_EQ (r.read (0.9), 0.0f);
}

TEST (AsicResampler, EveryVectorPathMatchesAPlainSum)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<float> signal (-1.5f, 1.5f);
    std::uniform_real_distribution<double> fraction (0.0, 1.0);
    for (const double host : { 44100.0, 48000.0, 250000.0 })
    {
        auto r = prepared (host);
        const auto& kernel = *r.sharedKernel();
        std::vector<float> pushed;
        for (int n = 0; n < 3 * kernel.taps + 5; ++n)
        {
            pushed.push_back (signal (random));
            r.push (pushed.back());
        }
        for (int trial = 0; trial < 200; ++trial)
        {
            const double f = trial == 0 ? 1.0 : fraction (random);
            const double p = f * 64.0;
            const int row = std::min (static_cast<int> (p), 63);
            double d0 = 0.0, d1 = 0.0;
            for (int j = 0; j < kernel.taps; ++j)
            {
                const double x = pushed[pushed.size() - 1 - std::size_t (j)];
                d0 += x * kernel.row (row)[j];
                d1 += x * kernel.row (row + 1)[j];
            }
            const double expected = d0 + (d1 - d0) * (p - row);
            for (const auto path : availablePaths())
            {
                ASSERT_TRUE (r.useSimdPath (path));
                ASSERT_NEAR (r.read (f), expected, 2.0e-5) << pathName (path) << " at " << host << " Hz";
            }
        }
    }
}

TEST (AsicResampler, PreparePicksTheBestPathOfThisProcessor)
{
    const auto r = prepared (48000.0);
    EXPECT_EQ (r.simdPath(), AsicResampler::bestSimdPath());
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_TRUE (AsicResampler::simdPathAvailable (SimdPath::sse2));
#endif
}

// Runs the resampler the way a voice does: chip samples of `signal` pushed as the chip clock
// passes, one read per host sample. Calls `sink` with each output and the chip-sample time
// (counted from the first pushed sample) that it stands for after the resampler's delay.
template <typename Signal, typename Sink>
void runAtHostRate (AsicResampler& r, double host, int hostSamples, Signal signal, Sink sink)
{
    const double half = r.taps() / 2;
    double chipPhase = 1.0;
    long pushed = 0;
    for (int n = 0; n < hostSamples; ++n)
    {
        chipPhase += chipRate / host;
        while (chipPhase >= 1.0)
        {
            chipPhase -= 1.0;
            r.push (signal (pushed++));
        }
        sink (r.read (chipPhase), double (pushed - 1) + chipPhase - half);
    }
}

TEST (AsicResampler, PassesAOneKilohertzToneAtUnityGainAndOnTime)
{
    for (const double host : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto path : availablePaths())
        {
            auto r = prepared (host);
            ASSERT_TRUE (r.useSimdPath (path));
            const double w = 2.0 * std::numbers::pi * 1000.0 / chipRate;
            double crossed = 0.0, energy = 0.0, worstError = 0.0;
            int n = 0;
            runAtHostRate (r, host, int (host * 0.2), [&] (long k) { return static_cast<float> (std::sin (w * k)); },
                           [&] (float out, double time)
                           {
                               if (n++ < int (host * 0.01))
                                   return; // the kernel is still filling
                               const double ideal = std::sin (w * time);
                               crossed += out * ideal;
                               energy += ideal * ideal;
                               worstError = std::max (worstError, std::abs (out - ideal));
                           });
            const double gainDb = 20.0 * std::log10 (crossed / energy);
            std::printf ("[ figures  ] 1 kHz passband at %.0f Hz (%s): gain %+.7f dB, worst deviation from the delayed sine %.2e\n",
                         host, pathName (path), gainDb, worstError);
            EXPECT_LT (std::abs (gainDb), 0.01) << host << " Hz, " << pathName (path);
            // On time: the output is the input sine taps / 2 - fraction chip samples late.
            EXPECT_LT (worstError, 1.0e-5) << host << " Hz, " << pathName (path);
        }
    }
}

TEST (AsicResampler, KeepsTonesAboveTheHostNyquistOut)
{
    for (const double host : { 44100.0, 48000.0 })
    {
        double worstDb = -1000.0, worstHz = 0.0;
        auto r = prepared (host);
        for (double hz = host / 2; hz < chipRate / 2; hz += 250.0)
        {
            r.reset();
            const double w = 2.0 * std::numbers::pi * hz / chipRate;
            double sumSquares = 0.0;
            int n = 0, counted = 0;
            runAtHostRate (r, host, 4000, [&] (long k) { return static_cast<float> (std::sin (w * k)); },
                           [&] (float out, double)
                           {
                               if (n++ < 150)
                                   return;
                               sumSquares += double (out) * out;
                               ++counted;
                           });
            // Whatever comes out is an alias of the tone; its level against the tone's:
            const double db = 10.0 * std::log10 (2.0 * sumSquares / counted + 1.0e-30);
            if (db > worstDb)
            {
                worstDb = db;
                worstHz = hz;
            }
        }
        std::printf ("[ figures  ] host %.0f Hz: worst alias of a unit tone between %.0f and 125000 Hz: %.1f dB (at %.0f Hz)\n",
                     host, host / 2, worstDb, worstHz);
        EXPECT_LT (worstDb, -75.0) << host << " Hz, worst at " << worstHz << " Hz";
    }
}
} // namespace

TEST (AsicResampler, AReadThroughASharedBlendedRowIsTheDirectRead)
{
    std::mt19937 random (5);
    std::uniform_real_distribution<float> signal (-1.0f, 1.0f);
    std::uniform_real_distribution<double> fraction (0.0, 1.0);
    constexpr int voices = 2 * AsicResampler::readGroup;
    for (const double host : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto path : availablePaths())
        {
            std::vector<AsicResampler> resamplers;
            for (int v = 0; v < voices; ++v)
            {
                resamplers.push_back (prepared (host));
                ASSERT_TRUE (resamplers.back().useSimdPath (path));
            }
            auto& owner = resamplers.front();
            // Each voice's history at its own write position.
            for (int v = 0; v < voices; ++v)
                for (int n = 0; n < 2 * owner.taps() + 3 + 7 * v; ++n)
                    resamplers[std::size_t (v)].push (signal (random));
            for (int trial = 0; trial < 100; ++trial)
            {
                const double f = trial == 0 ? 1.0 : (trial == 1 ? 0.0 : fraction (random));
                const auto blend = owner.blendFor (f);
                owner.blendRow (blend, owner.blendScratch());
                float direct[voices] {};
                const AsicResampler* group[voices] {};
                for (int v = 0; v < voices; ++v)
                {
                    const auto& r = resamplers[std::size_t (v)];
                    ASSERT_EQ (blend, r.blendFor (f));
                    direct[v] = r.read (f);
                    const float shared = r.readBlended (owner.blendScratch());
                    ASSERT_EQ (std::memcmp (&direct[v], &shared, sizeof (float)), 0) << pathName (path) << " at " << f;
                    group[v] = &r;
                }

                // Several reads of the row at once, as voices in step take them.
                for (int count = 1; count <= AsicResampler::readGroup; ++count)
                {
                    float together[voices] {};
                    AsicResampler::readBlendedGroup (group, count, owner.blendScratch(), together);
                    ASSERT_EQ (std::memcmp (direct, together, sizeof (float) * std::size_t (count)), 0)
                        << pathName (path) << " at " << f << ", " << count << " at once";
                }
                AsicResampler* eight[voices] {};
                for (int v = 0; v < voices; ++v)
                    eight[v] = &resamplers[std::size_t (v)];
                float together[voices] {};
                AsicResampler::readEight (eight, f, together);
                ASSERT_EQ (std::memcmp (direct, together, sizeof (together)), 0) << pathName (path) << " at " << f << ", eight at once";
            }
        }
    }
}
