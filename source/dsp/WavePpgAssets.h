#pragma once

// The PPG V6 tables built into the program: 30 tables (64 waves of 128 signed 8-bit samples) in
// the wavetable bank's layout, the output of the PPG V6 decoder for the program's own EPROM image.
// The build makes the data (assets/ppgv6); this header only declares it.

#include <cstdint>

namespace WavePpgAssets
{
inline constexpr int ppgv6wavetables_binSize = 245760;
extern const std::int8_t ppgv6wavetables_bin[ppgv6wavetables_binSize];
} // namespace WavePpgAssets
