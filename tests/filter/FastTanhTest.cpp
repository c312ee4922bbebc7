// The audio path's tanh against the C library's, for every float.

#include "dsp/FastTanh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace
{
using wave::dsp::fastTanh;

// Distance in representable floats; +0 and -0 are the same point.
std::int64_t ulpDistance (float a, float b)
{
    auto ordered = [] (float x)
    {
        const auto bits = std::bit_cast<std::int32_t> (x);
        return bits < 0 ? static_cast<std::int64_t> (std::numeric_limits<std::int32_t>::min()) - bits
                        : static_cast<std::int64_t> (bits);
    };
    return std::abs (ordered (a) - ordered (b));
}

[[gnu::noinline]] float plainTanh (float x)
{
    return fastTanh<false> (x);
}

#if VANTREL_FUSED_DISPATCH
[[gnu::noinline]] VANTREL_FUSED_TARGET float fusedTanh (float x)
{
    return fastTanh<true> (x);
}
#endif

struct Worst
{
    std::int64_t ulp = 0;
    float at = 0.0f;

    void take (std::int64_t d, float x)
    {
        if (d > ulp)
            *this = { d, x };
    }
};

TEST (FastTanh, WithinFourUlpOfTheLibraryForEveryFloat)
{
    // Every non-negative float up to and including +inf (tanh is odd; the negative half is
    // checked for symmetry below), split over three threads, each keeping its own worst cases.
    // Both variants are checked against the same library value.
#if VANTREL_FUSED_DISPATCH
    const bool checkFused = wave::dsp::cpuHasFusedMultiplyAdd();
#else
    const bool checkFused = false;
#endif
    constexpr std::uint32_t end = 0x7F800001u; // one past +inf
    constexpr int threads = 3;
    std::vector<Worst> plain (threads), fused (threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
    {
        workers.emplace_back ([&, t]
        {
            auto& p = plain[static_cast<std::size_t> (t)];
            auto& f = fused[static_cast<std::size_t> (t)];
            for (std::uint32_t bits = static_cast<std::uint32_t> (t); bits < end; bits += threads)
            {
                const float x = std::bit_cast<float> (bits);
                const float reference = std::tanh (x);
                p.take (ulpDistance (plainTanh (x), reference), x);
#if VANTREL_FUSED_DISPATCH
                if (checkFused)
                    f.take (ulpDistance (fusedTanh (x), reference), x);
#endif
            }
        });
    }
    for (auto& w : workers)
        w.join();

    auto worstOf = [] (const std::vector<Worst>& all)
    {
        return *std::max_element (all.begin(), all.end(), [] (const Worst& a, const Worst& b) { return a.ulp < b.ulp; });
    };
    const auto p = worstOf (plain);
    EXPECT_LE (p.ulp, 4) << "plain, at " << p.at;
    RecordProperty ("worst_ulp_plain", static_cast<int> (p.ulp));
    if (checkFused)
    {
        const auto f = worstOf (fused);
        EXPECT_LE (f.ulp, 4) << "fused, at " << f.at;
        RecordProperty ("worst_ulp_fused", static_cast<int> (f.ulp));
    }
}

TEST (FastTanh, IsOdd)
{
    // Every 61st float of the negative half mirrors the positive half exactly.
    for (std::uint32_t bits = 0; bits < 0x7F800001u; bits += 61)
    {
        const float x = std::bit_cast<float> (bits);
        ASSERT_EQ (plainTanh (-x), -plainTanh (x)) << x;
    }
}

TEST (FastTanh, SpecialValues)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float denormal = std::numeric_limits<float>::denorm_min() * 1000.0f;

    EXPECT_TRUE (std::isnan (plainTanh (nan)));
    EXPECT_TRUE (std::isnan (plainTanh (-nan)));
    EXPECT_EQ (plainTanh (inf), 1.0f);
    EXPECT_EQ (plainTanh (-inf), -1.0f);
    EXPECT_EQ (plainTanh (std::numeric_limits<float>::max()), 1.0f);
    EXPECT_EQ (plainTanh (-std::numeric_limits<float>::max()), -1.0f);
    EXPECT_EQ (plainTanh (0.0f), 0.0f);
    EXPECT_EQ (plainTanh (denormal), denormal);
    EXPECT_EQ (plainTanh (9.5f), 1.0f);
    EXPECT_EQ (plainTanh (10.0f), 1.0f);
}
} // namespace
