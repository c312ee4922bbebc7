#pragma once

// The instrument fills the positions of a wavetable between its stored key waves by halving: a gap
// between present positions f and g gets the average of the two at f + (g - f) / 2, and the next
// pass splits the two halves, until a pass fills nothing. Both the PPG tables and the user
// wavetables of a bank file are completed this way.

#include <array>
#include <cstddef>

namespace wave::dsp
{
// `present` marks the positions that hold a wave; `average` (f, g, middle) writes the wave at
// middle from those at f and g. Positions after the last present one stay empty.
template <std::size_t count, typename Average>
void fillGapsByHalving (std::array<bool, count>& present, Average&& average)
{
    for (bool filled = true; filled;)
    {
        filled = false;
        for (std::size_t f = 0; f + 1 < count;)
        {
            if (! present[f])
            {
                ++f;
                continue;
            }
            std::size_t g = f + 1;
            while (g < count && ! present[g])
                ++g;
            if (g == count)
                break;
            if (g - f >= 2)
            {
                const std::size_t middle = f + (g - f) / 2;
                average (f, g, middle);
                present[middle] = true;
                filled = true;
            }
            f = g;
        }
    }
}
} // namespace wave::dsp
