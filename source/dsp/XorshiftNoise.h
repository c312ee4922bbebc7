#pragma once

// The sound engine's noise: 32-bit xorshift generators, each with a fixed seed of its own, read
// as signed 32-bit values times 2^-31 (so -1 <= value < 1). A generator state must never be 0.

#include <cstdint>

namespace wave::dsp
{
constexpr std::uint32_t xorshift32 (std::uint32_t state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

constexpr float xorshiftToSignedUnit (std::uint32_t state) noexcept
{
    return static_cast<float> (static_cast<std::int32_t> (state)) * 4.656612873077392578125e-10f; // 2^-31
}
} // namespace wave::dsp
