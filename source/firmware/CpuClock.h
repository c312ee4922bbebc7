#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace wave::firmware
{
// Every 68000 of the machine, master and voice boards alike, runs at 16 MHz.
inline constexpr int boardCpuClockHz = 16000000;

// The whole CPU cycles that `samples` audio samples at `sampleRate` last, carrying the fraction
// left over in `fraction` into the next call so that a board keeps exact time across blocks.
// 0 when there is nothing to run or the rate is not a positive number. A request beyond what one
// call can run (an absurdly low rate) is cut to the largest int rather than overflowing.
inline int cpuCyclesForAudioSamples (int samples, double sampleRate, double& fraction) noexcept
{
    if (samples < 1 || ! (sampleRate > 0.0))
        return 0;

    const double cycles = double (samples) * double (boardCpuClockHz) / sampleRate + fraction;
    const double whole = std::trunc (cycles);
    fraction = cycles - whole;

    if (! (whole <= double (std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    return int (whole);
}
} // namespace wave::firmware
