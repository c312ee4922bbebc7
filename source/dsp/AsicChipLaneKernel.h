// The lane kernel of AsicChipLanes: AsicHighpassFilter::step and ReconstructionStage::step of a
// stretch of chip samples, written once for any vector type V.
//
// No include guard: AsicChipLanes.cpp includes this file once for each instruction set, inside a
// namespace of its own and, for AVX2, inside a region compiled for that instruction set, so that
// every function here carries the right target.
//
// V provides, for a vector F of V::width floats and a vector I of V::width 32-bit integers (masks
// are F with all bits set in true lanes):
//   load, store, set, add, sub, mul, min, max, lessThan, atLeast, atMost, select (mask, whenTrue,
//   whenFalse), bitAnd, loadInt, storeInt, setInt, addInt, subInt, greaterInt (a > b as a mask),
//   truncate (F -> I, towards zero), toFloat (I -> F), maskBits (F mask -> I), lookup (base, I: the
//   floats at base[i] for non-negative indices i).
// Every expression below mirrors one in WaveAsic.h operation for operation; no multiply and
// add are fused.

// A vector of two vectors: two independent chains interleaved, so that one runs while the other
// waits on its recurrence.
template <typename V>
struct ChipLanePair
{
    struct F
    {
        typename V::F a, b;
    };
    struct I
    {
        typename V::I a, b;
    };
    static constexpr int width = 2 * V::width;

#define VANTREL_CHIP_PAIR(R, name, T) \
    static VANTREL_ALWAYS_INLINE R name (T x, T y) noexcept { return { V::name (x.a, y.a), V::name (x.b, y.b) }; }

    static VANTREL_ALWAYS_INLINE F load (const float* p) noexcept { return { V::load (p), V::load (p + V::width) }; }
    static VANTREL_ALWAYS_INLINE void store (float* p, F x) noexcept
    {
        V::store (p, x.a);
        V::store (p + V::width, x.b);
    }
    static VANTREL_ALWAYS_INLINE F set (float v) noexcept { return { V::set (v), V::set (v) }; }
    VANTREL_CHIP_PAIR (F, add, F)
    VANTREL_CHIP_PAIR (F, sub, F)
    VANTREL_CHIP_PAIR (F, mul, F)
    VANTREL_CHIP_PAIR (F, min, F)
    VANTREL_CHIP_PAIR (F, max, F)
    VANTREL_CHIP_PAIR (F, lessThan, F)
    VANTREL_CHIP_PAIR (F, atLeast, F)
    VANTREL_CHIP_PAIR (F, atMost, F)
    VANTREL_CHIP_PAIR (F, bitAnd, F)
    static VANTREL_ALWAYS_INLINE F select (F m, F t, F f) noexcept { return { V::select (m.a, t.a, f.a), V::select (m.b, t.b, f.b) }; }

    static VANTREL_ALWAYS_INLINE I loadInt (const std::int32_t* p) noexcept { return { V::loadInt (p), V::loadInt (p + V::width) }; }
    static VANTREL_ALWAYS_INLINE void storeInt (std::int32_t* p, I x) noexcept
    {
        V::storeInt (p, x.a);
        V::storeInt (p + V::width, x.b);
    }
    static VANTREL_ALWAYS_INLINE I setInt (std::int32_t v) noexcept { return { V::setInt (v), V::setInt (v) }; }
    VANTREL_CHIP_PAIR (I, addInt, I)
    VANTREL_CHIP_PAIR (I, subInt, I)
    static VANTREL_ALWAYS_INLINE F greaterInt (I x, I y) noexcept { return { V::greaterInt (x.a, y.a), V::greaterInt (x.b, y.b) }; }
    static VANTREL_ALWAYS_INLINE I truncate (F x) noexcept { return { V::truncate (x.a), V::truncate (x.b) }; }
    static VANTREL_ALWAYS_INLINE F toFloat (I x) noexcept { return { V::toFloat (x.a), V::toFloat (x.b) }; }
    static VANTREL_ALWAYS_INLINE I maskBits (F m) noexcept { return { V::maskBits (m.a), V::maskBits (m.b) }; }
    static VANTREL_ALWAYS_INLINE F lookup (const float* base, I at) noexcept { return { V::lookup (base, at.a), V::lookup (base, at.b) }; }

#undef VANTREL_CHIP_PAIR
};

// Rounds to the nearest integer with halves away from zero, for |x| < 2^22, as
// asic::roundHalfAwayFromZero does: the truncated value, moved one away from zero where the
// fraction (which x - trunc(x) gives exactly) is half or more.
template <typename V>
VANTREL_ALWAYS_INLINE typename V::I roundHalfAwayLanes (typename V::F x) noexcept
{
    const auto t = V::truncate (x);
    const auto fraction = V::sub (x, V::toFloat (t));
    const auto up = V::maskBits (V::atLeast (fraction, V::set (0.5f)));    // -1 where it rounds up
    const auto down = V::maskBits (V::atMost (fraction, V::set (-0.5f)));  // -1 where it rounds down
    return V::addInt (V::subInt (t, up), down);
}

// `length` chip samples (1..AsicChipLanes::stretch) of lanes firstLane .. firstLane + V::width - 1:
// each lane runs its first chipSamplesLeft of them and keeps its states from there. Two cases
// leave work out without changing a bit: without `highpass` no lane's high-pass runs (its states
// stay as they are and the mix goes straight into the DAC's range), and with `allRun` every lane
// runs all `length` samples (no state is held).
// With nearCurves the curves are looked up from b.curveBase at b.curveAt.
template <typename V, bool highpass = true, bool allRun = false, bool nearCurves = false>
void runChipFilters (AsicChipLanes::Filters& b, int firstLane, int length) noexcept
{
    using F = typename V::F;
    const int l = firstLane;

    F s1 = V::load (&b.highpassS1[l]), s2 = V::load (&b.highpassS2[l]);
    F y = V::load (&b.smoothing[l]), ic1 = V::load (&b.ic1[l]), ic2 = V::load (&b.ic2[l]), d = V::load (&b.dcState[l]);
    const F highpassOn = V::load (&b.highpassOn[l]);
    const F ha1 = V::load (&b.highpassA1[l]), ha2 = V::load (&b.highpassA2[l]), ha3 = V::load (&b.highpassA3[l]);
    const F c1 = V::load (&b.c1[l]), a1 = V::load (&b.a1[l]), a2 = V::load (&b.a2[l]), a3 = V::load (&b.a3[l]);
    const F dc = V::load (&b.dc[l]);
    const auto left = V::loadInt (&b.chipSamplesLeft[l]);

    const F two = V::set (2.0f);
    const F sqrt2 = V::set (1.41421356237f);
    const F one = V::set (1.0f);
    const F minusOne = V::set (-1.0f);

    for (int k = 0; k < length; ++k)
    {
        const F x = V::load (&b.mixed[k][l]);

        // AsicHighpassFilter::step
        F dacIn = x;
        if constexpr (highpass)
        {
            const F m3 = V::sub (x, s2);
            const F m1 = V::add (V::mul (ha1, s1), V::mul (ha2, m3));
            const F m2 = V::add (V::add (s2, V::mul (ha2, s1)), V::mul (ha3, m3));
            const F steps = allRun ? highpassOn : V::bitAnd (V::greaterInt (left, V::setInt (k)), highpassOn);
            s1 = V::select (steps, V::sub (V::mul (two, m1), s1), s1);
            s2 = V::select (steps, V::sub (V::mul (two, m2), s2), s2);
            const F hp = V::sub (V::sub (x, V::mul (sqrt2, m1)), m2);
            const F held = V::mul (V::toFloat (roundHalfAwayLanes<V> (V::mul (V::min (hp, one), V::set (32767.0f)))),
                                   V::set (1.0f / 32768.0f));
            const F quantised = V::select (V::lessThan (hp, minusOne), V::set (-32767.0f / 32768.0f), held);
            dacIn = V::select (highpassOn, quantised, x);
        }

        // Into the DAC's range, then ReconstructionStage::step.
        const F in = V::min (V::max (dacIn, minusOne), one);
        F t;
        if constexpr (nearCurves)
        {
            // The distances are below 2^29 floats: as signed indices they stay positive.
            t = V::lookup (b.curveBase, V::addInt (roundHalfAwayLanes<V> (V::mul (in, V::set (127.0f))),
                                                   V::loadInt (reinterpret_cast<const std::int32_t*> (&b.curveAt[l]))));
        }
        else
        {
            alignas (64) std::int32_t codes[V::width];
            alignas (64) float curve[V::width];
            V::storeInt (codes, V::addInt (roundHalfAwayLanes<V> (V::mul (in, V::set (127.0f))), V::setInt (127)));
            for (int lane = 0; lane < V::width; ++lane)
                curve[lane] = b.curves[l + lane][codes[lane]];
            t = V::load (curve);
        }

        const F ny = V::add (y, V::mul (V::sub (t, y), c1));
        const F r3 = V::sub (ny, ic2);
        const F r1 = V::add (V::mul (a1, ic1), V::mul (a2, r3));
        const F r2 = V::add (V::add (ic2, V::mul (a2, ic1)), V::mul (a3, r3));
        const F nd = V::add (r2, V::mul (V::sub (d, r2), dc));
        V::store (&b.reconstructed[k][l], V::sub (r2, nd));

        if constexpr (allRun)
        {
            y = ny;
            ic1 = V::sub (V::mul (two, r1), ic1);
            ic2 = V::sub (V::mul (two, r2), ic2);
            d = nd;
        }
        else
        {
            const F running = V::greaterInt (left, V::setInt (k));
            y = V::select (running, ny, y);
            ic1 = V::select (running, V::sub (V::mul (two, r1), ic1), ic1);
            ic2 = V::select (running, V::sub (V::mul (two, r2), ic2), ic2);
            d = V::select (running, nd, d);
        }
    }

    if constexpr (highpass)
    {
        V::store (&b.highpassS1[l], s1);
        V::store (&b.highpassS2[l], s2);
    }
    V::store (&b.smoothing[l], y);
    V::store (&b.ic1[l], ic1);
    V::store (&b.ic2[l], ic2);
    V::store (&b.dcState[l], d);
}
