/*
 * Decides which lane path can run: the build target settles sse2, AsicResampler's check settles
 * avx2, and bestLanePath falls back to oneByOne.
 */
#include "dsp/LanePath.h"

#include "dsp/AsicResampler.h"

namespace wave::dsp
{
bool lanePathAvailable (LanePath path) noexcept
{
    switch (path)
    {
        case LanePath::oneByOne:
            return true;
#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
        case LanePath::sse2:
            return true;
        case LanePath::avx2:
            return AsicResampler::simdPathAvailable (AsicResampler::SimdPath::avx2Fma);
#else
        case LanePath::sse2:
        case LanePath::avx2:
            return false;
#endif
    }
    // Reached only by a value outside the enumerators.
    return false;
}

LanePath bestLanePath() noexcept
{
    // Must come before sse2, which an x86-64 build always accepts.
    if (lanePathAvailable (LanePath::avx2))
        return LanePath::avx2;
    if (lanePathAvailable (LanePath::sse2))
        return LanePath::sse2;
    return LanePath::oneByOne;
}
} // namespace wave::dsp
