// The lane kernel of VoiceControlLanes: the quiet samples of the voices' control steps, written
// once for any vector type V.
//
// No include guard: VoiceControlLanes.cpp includes this file once for each instruction set, inside
// a namespace of its own and, for AVX2, inside a region compiled for that instruction set, so that
// every function here carries the right target.
//
// V provides a vector F of V::width floats (masks are F with all bits set in true lanes), a vector
// I of as many 32-bit integers and a vector D of V::doubleWidth doubles (masks likewise), with
//   F: load, store, set, add, sub, mul, bitAnd, bitOr, select (mask, whenTrue, whenFalse),
//      notEqual (true where unordered too, as != is), laneBits (mask -> int), maskOf (lane bits);
//   I: loadInt, storeInt, setInt, addInt, xorInt, shiftLeft<n>, shiftRight<n> (logical),
//      lessThanInt (a < b as an F mask), toFloat, asInt (F -> I, the same bits), selectInt;
//   D: loadD, storeD, setD, addD, subD, atMostD, atLeastD, bitAndD, bitOrD, selectD, laneBitsD,
//      maskOfD (lane bits), truncate (D -> the lanes' 32-bit integers, towards zero), toDouble
//      (those integers -> D) and storeTruncated (the integers into V::doubleWidth ints).
// Every expression below mirrors one in the voice's own steps (WaveVoice.cpp, WaveEnvelope.cpp,
// WaveLfo.h, WaveModulation.h, Cem3387.cpp) operation for operation; nothing is fused.

// One sample of the lanes in the rows. First the lanes whose next sample a counter or phase ends
// in (a control tick, an envelope's tick, the end of an envelope segment, the cycle of an LFO or
// of the sample-and-hold clock): those are due, and run the sample through their voice's own
// steps. The others are quiet: their counters, phases, ramps and the base cutoff's glide move on
// here, with the chip request into the chip lanes' rows (all lanes; only the quiet lanes' entries
// count). Both look at the same counters and phases, so each is loaded and each phase's sum is
// taken once. Returns the due lanes; `beforeTick` gets the quiet lanes whose next sample is a
// control tick: they read their LFOs' outputs now.
template <typename V>
std::uint32_t stepCounters (VoiceControlLanes::Rows& r, const VoiceControlLanes::LaneBits& b, int lanes,
                            std::int32_t* chipSamples, double* readFractions, std::uint32_t& beforeTick) noexcept
{
    using D = typename V::D;
    using F = typename V::F;
    const D zero = V::setD (0.0);
    const D one = V::setD (1.0);

    // The envelopes' segments end where their last sample is counted off.
    std::uint32_t due = 0;
    const auto two = V::setInt (2);
    for (int l = 0; l < lanes; l += V::width)
    {
        F f = V::bitAnd (V::maskOf (b.waveRamp >> l), V::lessThanInt (V::loadInt (&r.waveLeft[l]), two));
        f = V::bitOr (f, V::bitAnd (V::maskOf (b.freeRamp >> l), V::lessThanInt (V::loadInt (&r.freeLeft[l]), two)));
        due |= std::uint32_t (V::laneBits (f)) << l;
    }

    beforeTick = 0;
    for (int l = 0; l < lanes; l += V::doubleWidth)
    {
        const D a = V::loadD (&r.amplifierCountdown[l]);
        const D c = V::loadD (&r.controlCountdown[l]);
        const D f = V::loadD (&r.filterCountdown[l]);
        const D filterCounting = V::maskOfD (b.filterCounting >> l);
        const D lfoPhases[2] { V::loadD (&r.lfoPhase[0][l]), V::loadD (&r.lfoPhase[1][l]) };
        const D lfoNext[2] { V::addD (lfoPhases[0], V::loadD (&r.lfoIncrement[0][l])), V::addD (lfoPhases[1], V::loadD (&r.lfoIncrement[1][l])) };
        const D holdClock = V::maskOfD (b.holdClock >> l);
        const D h = V::loadD (&r.holdPhase[l]);
        const D holdNext = V::addD (h, V::loadD (&r.holdIncrement[l]));

        // WdvEnvelope::getNextSample: tickCountdown <= 0 ticks; Voice::processControls likewise.
        D d = V::bitOrD (V::atMostD (a, zero), V::atMostD (c, zero));
        d = V::bitOrD (d, V::bitAndD (filterCounting, V::atMostD (f, zero)));
        // WaveLfo::step: a phase that reaches 1 completes a cycle.
        d = V::bitOrD (d, V::atLeastD (lfoNext[0], one));
        d = V::bitOrD (d, V::atLeastD (lfoNext[1], one));
        // advanceSampleAndHoldClock: the primed clock samples once its phase reaches 1.
        d = V::bitOrD (d, V::bitAndD (holdClock, V::atLeastD (holdNext, one)));
        due |= std::uint32_t (V::laneBitsD (d)) << l;

        const std::uint32_t quiet = b.inRows & ~due;
        const D m = V::maskOfD (quiet >> l);
        V::storeD (&r.amplifierCountdown[l], V::selectD (m, V::subD (a, one), a));
        const D counted = V::subD (c, one);
        V::storeD (&r.controlCountdown[l], V::selectD (m, counted, c));
        beforeTick |= std::uint32_t (V::laneBitsD (V::bitAndD (m, V::atMostD (counted, zero)))) << l;
        V::storeD (&r.filterCountdown[l], V::selectD (V::bitAndD (m, filterCounting), V::subD (f, one), f));
        for (int k = 0; k < 2; ++k)
            V::storeD (&r.lfoPhase[k][l], V::selectD (m, lfoNext[k], lfoPhases[k]));
        V::storeD (&r.holdPhase[l], V::selectD (V::bitAndD (m, holdClock), holdNext, h));

        // The chip samples of this host sample: the phase's whole part, taken away in one step.
        const D before = V::loadD (&r.chipPhase[l]);
        const D phase = V::addD (before, V::loadD (&r.chipStep[l]));
        const auto whole = V::truncate (phase);
        const D after = V::subD (phase, V::toDouble (whole));
        V::storeD (&r.chipPhase[l], V::selectD (m, after, before));
        V::storeTruncated (chipSamples + l, whole);
        V::storeD (readFractions + l, after);
    }
    due &= b.inRows;
    const std::uint32_t quiet = b.inRows & ~due;

    for (int l = 0; l < lanes; l += V::width)
    {
        const F m = V::maskOf (quiet >> l);

        const F c = V::load (&r.cutoff[l]);
        V::store (&r.cutoff[l], V::select (m, V::add (c, V::mul (V::sub (V::load (&r.cutoffTarget[l]), c), V::load (&r.cutoffSmoothing[l]))), c));

        const F waveRamps = V::bitAnd (m, V::maskOf (b.waveRamp >> l));
        const F w = V::load (&r.waveValue[l]);
        V::store (&r.waveValue[l], V::select (waveRamps, V::add (w, V::load (&r.waveStep[l])), w));
        V::storeInt (&r.waveLeft[l], V::addInt (V::loadInt (&r.waveLeft[l]), V::asInt (waveRamps))); // -1 where it ramps

        const F freeRamps = V::bitAnd (m, V::maskOf (b.freeRamp >> l));
        const F e = V::load (&r.freeValue[l]);
        V::store (&r.freeValue[l], V::select (freeRamps, V::add (e, V::load (&r.freeStep[l])), e));
        V::storeInt (&r.freeLeft[l], V::addInt (V::loadInt (&r.freeLeft[l]), V::asInt (freeRamps)));
    }
    return due;
}

// The filter's control step of the quiet lanes for one sample (Cem3387::beginControlStep): the
// control voltages slew, the noise moves, and the amplifier and the noise go into the filter
// lanes' rows. The lanes whose smoothed cutoff, resonance or pan moved are returned in `moved`:
// their terms are worked out lane by lane before storeFilterTerms.
template <typename V>
void stepFilterControls (VoiceControlLanes::Rows& r, std::uint32_t quiet, int lanes, float* const* rows, std::uint32_t (&moved)[3]) noexcept
{
    using F = typename V::F;
    using L = Cem3387Lanes;
    for (int l = 0; l < lanes; l += V::width)
    {
        const F m = V::maskOf (quiet >> l);
        const F slew = V::load (&r.slew[l]);
        F smoothed[4];
        for (int c = 0; c < 4; ++c)
        {
            const F s = V::load (&r.smoothed[c][l]);
            smoothed[c] = V::select (m, V::add (s, V::mul (slew, V::sub (V::load (&r.codes[c][l]), s))), s);
            V::store (&r.smoothed[c][l], smoothed[c]);
        }
        moved[0] |= std::uint32_t (V::laneBits (V::bitAnd (m, V::notEqual (smoothed[0], V::load (&r.rememberedCutoff[l]))))) << l;
        moved[1] |= std::uint32_t (V::laneBits (V::bitAnd (m, V::notEqual (smoothed[1], V::load (&r.rememberedResonance[l]))))) << l;
        moved[2] |= std::uint32_t (V::laneBits (V::bitAnd (m, V::notEqual (smoothed[2], V::load (&r.rememberedPan[l]))))) << l;

        // xorshift32, read as a signed value times 2^-31.
        const auto state = V::loadInt (&r.noise[l]);
        auto x = V::xorInt (state, V::template shiftLeft<13> (state));
        x = V::xorInt (x, V::template shiftRight<17> (x));
        x = V::xorInt (x, V::template shiftLeft<5> (x));
        V::storeInt (&r.noise[l], V::selectInt (m, x, state));
        const F e = V::mul (V::toFloat (x), V::set (4.656612873077392578125e-10f));

        const F v = smoothed[3];
        const F amplifier = V::add (V::mul (V::mul (v, v), V::sub (V::set (3.0f), V::mul (V::set (2.0f), v))), V::load (&r.amplifierLeak[l]));
        V::store (rows[L::amplifierField] + l, amplifier);
        V::store (rows[L::inputNoiseField] + l, V::mul (V::load (&r.inputNoiseScale[l]), e));
        V::store (rows[L::outputNoiseField] + l, V::mul (V::load (&r.outputNoiseScale[l]), e));
        V::store (rows[L::saturationScaleField] + l, V::load (&r.saturationScale[l]));
        V::store (rows[L::driveGainField] + l, V::load (&r.driveGain[l]));
    }
}

// The rest of the filter's control step into the filter lanes' rows: the stage coefficient, the
// feedback K = 4.15 k, the input gain and the pan gains.
template <typename V>
void storeFilterTerms (const VoiceControlLanes::Rows& r, int lanes, float* const* rows) noexcept
{
    using L = Cem3387Lanes;
    for (int l = 0; l < lanes; l += V::width)
    {
        V::store (rows[L::stageCoefficientField] + l, V::load (&r.stageCoefficient[l]));
        V::store (rows[L::feedbackField] + l, V::mul (V::set (4.15f), V::load (&r.resonance[l])));
        V::store (rows[L::resonanceGainField] + l, V::load (&r.resonanceGain[l]));
        V::store (rows[L::leftGainField] + l, V::load (&r.leftGain[l]));
        V::store (rows[L::rightGainField] + l, V::load (&r.rightGain[l]));
    }
}
