// The lane kernel of Cem3387Lanes: the filter's audio step (Cem3387::audioStepWith and
// fastTanh) written once for any vector type V.
//
// No include guard: Cem3387Lanes.cpp includes this file once for each instruction set, inside a
// namespace of its own and, for AVX2, inside a region compiled for that instruction set, so that
// every function here carries the right target. It uses nothing but V, the block layout and the
// tanh table, which the includer has declared. (LanePair is here for the same reason: its
// functions must carry the target of the vectors they pair.)
//
// V provides, for a vector F of V::width floats (masks are F with all bits set in true lanes):
//   load, store, set, add, sub, mul, div, min, max, abs, lessThan, greaterThan, equal, unordered,
//   bitAnd, bitOr, andNot (~a & b), allSet (), select (mask, whenTrue, whenFalse), laneBits (mask
//   -> int, allLanes when every lane is set),
//   mulAdd<fused> (a b + c), negMulAdd<fused> (c - a b), mulSub<fused> (a b - c) and
//   tanhRows (biased) -> the four table columns of each lane's row.
// Every expression below mirrors one in Cem3387.cpp or FastTanh.h operation for operation.

// A vector of two vectors: two independent chains interleaved, so that one runs while the other
// waits. Every operation applies to both halves.
template <typename V>
struct LanePair
{
    struct F
    {
        typename V::F a, b;
    };
    struct Rows
    {
        F c0, c1, c2, c3;
    };
    using Half = V;
    static constexpr int width = 2 * V::width;
    static constexpr int allLanes = (V::allLanes << V::width) | V::allLanes;

#define VANTREL_PAIR_UNARY(name) \
    static VANTREL_ALWAYS_INLINE F name (F x) noexcept { return { V::name (x.a), V::name (x.b) }; }
#define VANTREL_PAIR_BINARY(name) \
    static VANTREL_ALWAYS_INLINE F name (F x, F y) noexcept { return { V::name (x.a, y.a), V::name (x.b, y.b) }; }
#define VANTREL_PAIR_TERNARY(name) \
    template <bool fused> \
    static VANTREL_ALWAYS_INLINE F name (F x, F y, F z) noexcept \
    { \
        return { V::template name<fused> (x.a, y.a, z.a), V::template name<fused> (x.b, y.b, z.b) }; \
    }

    static VANTREL_ALWAYS_INLINE F load (const float* p) noexcept { return { V::load (p), V::load (p + V::width) }; }
    static VANTREL_ALWAYS_INLINE void store (float* p, F x) noexcept
    {
        V::store (p, x.a);
        V::store (p + V::width, x.b);
    }
    static VANTREL_ALWAYS_INLINE F set (float v) noexcept { return { V::set (v), V::set (v) }; }
    static VANTREL_ALWAYS_INLINE F allSet() noexcept { return { V::allSet(), V::allSet() }; }
    VANTREL_PAIR_BINARY (add)
    VANTREL_PAIR_BINARY (sub)
    VANTREL_PAIR_BINARY (mul)
    VANTREL_PAIR_BINARY (div)
    VANTREL_PAIR_BINARY (min)
    VANTREL_PAIR_BINARY (max)
    VANTREL_PAIR_UNARY (abs)
    VANTREL_PAIR_BINARY (lessThan)
    VANTREL_PAIR_BINARY (greaterThan)
    VANTREL_PAIR_BINARY (equal)
    VANTREL_PAIR_BINARY (unordered)
    VANTREL_PAIR_BINARY (bitAnd)
    VANTREL_PAIR_BINARY (bitOr)
    VANTREL_PAIR_BINARY (andNot)
    VANTREL_PAIR_TERNARY (mulAdd)
    VANTREL_PAIR_TERNARY (negMulAdd)
    VANTREL_PAIR_TERNARY (mulSub)
    static VANTREL_ALWAYS_INLINE F select (F m, F t, F f) noexcept { return { V::select (m.a, t.a, f.a), V::select (m.b, t.b, f.b) }; }
    static VANTREL_ALWAYS_INLINE int laneBits (F m) noexcept { return V::laneBits (m.a) | (V::laneBits (m.b) << V::width); }
    static VANTREL_ALWAYS_INLINE Rows tanhRows (F biased) noexcept
    {
        const auto a = V::tanhRows (biased.a);
        const auto b = V::tanhRows (biased.b);
        return { { a.c0, b.c0 }, { a.c1, b.c1 }, { a.c2, b.c2 }, { a.c3, b.c3 } };
    }

#undef VANTREL_PAIR_UNARY
#undef VANTREL_PAIR_BINARY
#undef VANTREL_PAIR_TERNARY
};

template <typename V, bool fused>
VANTREL_ALWAYS_INLINE typename V::F tanhLanes (typename V::F x) noexcept
{
    using F = typename V::F;

    F c = V::min (x, V::set (fastmath::tanhLimit)); // x < limit ? x : limit, NaN takes the limit
    c = V::max (c, V::set (-fastmath::tanhLimit));
    const F biased = V::template mulAdd<fused> (c, V::set (float (fastmath::tanhRowsPerUnit)), V::set (fastmath::tanhRoundingBias));
    const auto rows = V::tanhRows (biased);
    const F gridPoint = V::sub (biased, V::set (fastmath::tanhRoundingBias));
    const F b = V::template mulAdd<fused> (gridPoint, V::set (-1.0f / fastmath::tanhRowsPerUnit), c);

    const F b2 = V::mul (b, b);
    const F low = V::template mulAdd<fused> (rows.c1, b, rows.c0);
    const F high = V::template mulAdd<fused> (rows.c3, b, rows.c2);
    const F result = V::template mulAdd<fused> (high, b2, low);
    return V::select (V::unordered (x, x), V::add (x, x), result);
}

// One pass through the four stages for ladder input y: x = G in + (1 - G) s with h = (1 - G) s.
template <typename V, bool fused>
VANTREL_ALWAYS_INLINE void stagePassLanes (typename V::F y, typename V::F g, const typename V::F (&h)[4],
                                           typename V::F (&x)[4], typename V::F (&t)[3]) noexcept
{
    x[0] = V::template mulAdd<fused> (g, y, h[0]);
    t[0] = tanhLanes<V, fused> (x[0]);
    x[1] = V::template mulAdd<fused> (g, t[0], h[1]);
    t[1] = tanhLanes<V, fused> (x[1]);
    x[2] = V::template mulAdd<fused> (g, t[1], h[2]);
    t[2] = tanhLanes<V, fused> (x[2]);
    x[3] = V::template mulAdd<fused> (g, t[2], h[3]);
}

// The iteration of a ladder step (below), for one vector of lanes or a pair.
template <typename V>
struct LadderIteration
{
    using F = typename V::F;
    F u, g, k, loopGain;
    F h[4];
    F x[4], t[3];
    F y, lo, hi, stopped;
};

template <typename V>
struct IsLanePair : std::false_type {};
template <typename V>
struct IsLanePair<LanePair<V>> : std::true_type {};

// One half of a pair's iteration: the lanes of `half` (0 or 1) alone.
template <typename V>
VANTREL_ALWAYS_INLINE LadderIteration<typename V::Half> halfOf (const LadderIteration<V>& it, int half) noexcept
{
    LadderIteration<typename V::Half> h;
    const auto pick = [half] (const typename V::F& f) { return half == 0 ? f.a : f.b; };
    h.u = pick (it.u), h.g = pick (it.g), h.k = pick (it.k), h.loopGain = pick (it.loopGain);
    for (int i = 0; i < 4; ++i)
        h.h[i] = pick (it.h[i]), h.x[i] = pick (it.x[i]);
    for (int i = 0; i < 3; ++i)
        h.t[i] = pick (it.t[i]);
    h.y = pick (it.y), h.lo = pick (it.lo), h.hi = pick (it.hi), h.stopped = pick (it.stopped);
    return h;
}

// The passes of a ladder step from `pass` on, until every lane has stopped by the filter's rule
// (Cem3387::ladderStep). A lane that has stopped keeps its y, so the passes that the other lanes
// still need would recompute its stage values unchanged: where one half of a pair has stopped,
// the other half goes on alone.
template <typename V, bool fused>
VANTREL_ALWAYS_INLINE void ladderPasses (LadderIteration<V>& it, int pass) noexcept
{
    using F = typename V::F;
    const F one = V::set (1.0f);
    for (;; ++pass)
    {
        stagePassLanes<V, fused> (it.y, it.g, it.h, it.x, it.t);
        if (V::laneBits (it.stopped) == V::allLanes)
            return;

        const F f = tanhLanes<V, fused> (V::template negMulAdd<fused> (it.k, it.x[3], it.u));
        const F e = V::sub (it.y, f);
        if (pass == 8)
            return;

        const F tolerance = V::add (V::mul (V::set (Cem3387::newtonRelativeTolerance), V::abs (it.y)),
                                    V::set (Cem3387::newtonAbsoluteTolerance));
        it.stopped = V::bitOr (it.stopped, V::lessThan (V::abs (e), tolerance));
        if (V::laneBits (it.stopped) == V::allLanes)
            return;

        const F stageSlopes = V::mul (V::mul (V::mul (V::template negMulAdd<fused> (it.t[0], it.t[0], one),
                                                      V::template negMulAdd<fused> (it.t[1], it.t[1], one)),
                                              V::template negMulAdd<fused> (it.t[2], it.t[2], one)),
                                      it.loopGain);
        const F slope = V::template mulAdd<fused> (V::template negMulAdd<fused> (f, f, one), stageSlopes, one);
        F next = V::sub (it.y, V::div (e, slope));
        it.stopped = V::bitOr (it.stopped, V::equal (next, it.y));
        if (V::laneBits (it.stopped) == V::allLanes)
            return;

        const F going = V::andNot (it.stopped, V::allSet());
        const F below = V::lessThan (e, V::set (0.0f));
        it.lo = V::select (V::bitAnd (going, below), it.y, it.lo);
        it.hi = V::select (V::andNot (below, going), it.y, it.hi);
        const F inside = V::bitAnd (V::greaterThan (next, it.lo), V::lessThan (next, it.hi));
        next = V::select (inside, next, V::mul (V::set (0.5f), V::add (it.lo, it.hi)));
        it.y = V::select (going, next, it.y);

        if constexpr (IsLanePair<V>::value)
        {
            using Half = typename V::Half;
            const int stoppedBits = V::laneBits (it.stopped);
            for (int half = 0; half < 2; ++half)
            {
                if (((stoppedBits >> (half * Half::width)) & Half::allLanes) == Half::allLanes)
                {
                    // This half has stopped (its stage values are those of its last y): the other
                    // half runs its next passes alone.
                    auto rest = halfOf (it, 1 - half);
                    ladderPasses<Half, fused> (rest, pass + 1);
                    for (int i = 0; i < 4; ++i)
                        (half == 0 ? it.x[i].b : it.x[i].a) = rest.x[i];
                    return;
                }
            }
        }
    }
}

// One ladder step of every lane (Cem3387::ladderStep). Lanes whose feedback is 0 take one pass;
// the others iterate until each has stopped by the filter's rule.
template <typename V, bool fused>
VANTREL_ALWAYS_INLINE typename V::F ladderLanes (typename V::F u, typename V::F g, typename V::F k,
                                                 typename V::F (&s)[4]) noexcept
{
    using F = typename V::F;
    const F one = V::set (1.0f);

    LadderIteration<V> it;
    it.u = u;
    it.g = g;
    it.k = k;
    const F held = V::sub (one, g);
    for (int i = 0; i < 4; ++i)
        it.h[i] = V::mul (held, s[i]);

    const F withoutFeedback = V::equal (k, V::set (0.0f));
    const F g2 = V::mul (g, g);
    it.loopGain = V::mul (k, V::mul (g2, g2));

    it.y = tanhLanes<V, fused> (V::select (withoutFeedback, u, V::template negMulAdd<fused> (k, s[3], u)));
    it.lo = V::set (-1.0f);
    it.hi = one;
    it.stopped = withoutFeedback;
    ladderPasses<V, fused> (it, 1);

    // 2x is exact, so the fused form rounds exactly as 2x - s does.
    for (int i = 0; i < 4; ++i)
        s[i] = V::template mulSub<fused> (V::set (2.0f), it.x[i], s[i]);
    return it.x[3];
}

// The second halves of the control steps of lanes firstLane .. firstLane + V::width - 1 for
// `samples` samples (Cem3387::finishControlStepWith and ladderDrive): the two drives of each
// sample from its input, the input before it and the input noise. The input memory runs on in
// the block's state row.
template <typename V, bool fused>
void finishDrivesLanes (Cem3387Lanes::Block& block, int firstLane, int samples) noexcept
{
    using F = typename V::F;
    using L = Cem3387Lanes;
    auto& c = block.controls;
    const F limit = V::set (1.0e6f), quarters = V::set (0.75f), half = V::set (0.5f);
    F previous = V::load (&block.state[L::previousInputState][firstLane]);
    for (int n = 0; n < samples; ++n)
    {
        const F raw = V::load (&c[L::inputField][n][firstLane]);
        // boundedSignal: NaN is silence, and the magnitude is held within 1e6.
        const F input = V::select (V::unordered (raw, raw), V::set (0.0f), V::min (V::max (raw, V::sub (V::set (0.0f), limit)), limit));
        const F noise = V::load (&c[L::inputNoiseField][n][firstLane]);
        const F gains[2] { V::load (&c[L::resonanceGainField][n][firstLane]), V::load (&c[L::driveGainField][n][firstLane]) };
        const auto drive = [&] (F x) VANTREL_INLINE_LAMBDA {
            return V::mul (V::mul (V::div (tanhLanes<V, fused> (V::mul (quarters, x)), quarters), gains[0]), gains[1]);
        };
        V::store (&c[L::drive1Field][n][firstLane], drive (V::add (V::mul (V::add (previous, input), half), noise)));
        V::store (&c[L::drive2Field][n][firstLane], drive (V::add (input, noise)));
        previous = input;
    }
}

// The audio steps of lanes firstLane .. firstLane + V::width - 1 for `samples` samples of the
// block (Cem3387::audioStepWith). Each lane's state is stored back after its last sample.
template <typename V, bool fused>
void runLaneGroup (Cem3387Lanes::Block& block, int firstLane, int samples) noexcept
{
    using F = typename V::F;
    using L = Cem3387Lanes;
    const auto& state = block.state;

    F s[4] { V::load (&state[L::stage1State][firstLane]), V::load (&state[L::stage2State][firstLane]),
             V::load (&state[L::stage3State][firstLane]), V::load (&state[L::stage4State][firstLane]) };
    F previousOutput = V::load (&state[L::previousOutputState][firstLane]);
    F dcState = V::load (&state[L::dcState][firstLane]);
    const F dcCoefficient = V::load (&state[L::dcCoefficientState][firstLane]);
    const std::uint32_t groupLanes = std::uint32_t (V::allLanes) << firstLane;

    for (int n = 0; n < samples; ++n)
    {
        const auto& c = block.controls;
        const F g = V::load (&c[L::stageCoefficientField][n][firstLane]);
        const F k = V::load (&c[L::feedbackField][n][firstLane]);
        const F y1 = ladderLanes<V, fused> (V::load (&c[L::drive1Field][n][firstLane]), g, k, s);
        const F y2 = ladderLanes<V, fused> (V::load (&c[L::drive2Field][n][firstLane]), g, k, s);
        const F y = V::mul (V::add (y1, y2), V::set (0.5f));

        const F saturated = tanhLanes<V, fused> (V::mul (y, V::load (&c[L::saturationScaleField][n][firstLane])));
        const F out = V::add (V::mul (V::load (&c[L::amplifierField][n][firstLane]), saturated),
                              V::load (&c[L::outputNoiseField][n][firstLane]));
        const F d = V::add (V::sub (out, previousOutput), V::mul (dcCoefficient, dcState));
        previousOutput = out;
        dcState = d;
        V::store (&block.outputs[0][n][firstLane], V::mul (d, V::load (&c[L::leftGainField][n][firstLane])));
        V::store (&block.outputs[1][n][firstLane], V::mul (d, V::load (&c[L::rightGainField][n][firstLane])));

        if ((block.lastSampleLanes[n] & groupLanes) != 0)
        {
            // Some lanes end here: keep their state (the rest of the block runs them idle).
            alignas (64) float kept[6][Cem3387Lanes::maximumLanes];
            V::store (kept[0], s[0]);
            V::store (kept[1], s[1]);
            V::store (kept[2], s[2]);
            V::store (kept[3], s[3]);
            V::store (kept[4], previousOutput);
            V::store (kept[5], dcState);
            for (int lane = 0; lane < V::width; ++lane)
                if ((block.lastSampleLanes[n] >> (firstLane + lane)) & 1u)
                    for (int f = 0; f < 6; ++f)
                        block.state[f][firstLane + lane] = kept[f][lane];
        }
    }
}
