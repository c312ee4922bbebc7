#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace wave::firmware
{
// The machine RAM at 0x000000-0x1FFFFF. The lower half is the master's private RAM; the upper
// half is shared with the voice boards at the same addresses. The master board, the three voice
// boards and the host all read and write it byte by byte as relaxed atomics, so the message
// thread can look at it while a 68000 runs on the audio thread.
inline constexpr std::size_t machineRamSize = 2097152;
using MachineRam = std::array<std::atomic<std::uint8_t>, machineRamSize>;
} // namespace wave::firmware
