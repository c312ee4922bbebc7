#pragma once

// The machine RAM as the host reads and writes it through a master board: bytes below 0x100000
// from the master's private half, the rest from the shared half; 16- and 32-bit values
// big-endian, as the 68000 keeps them.

#include "firmware/MasterFirmwareRuntime.h"

#include <cstdint>

namespace wave::test
{
inline std::uint8_t ramByte (const wave::firmware::MasterFirmwareRuntime& board, std::uint32_t address)
{
    return address < 0x100000 ? board.localByte (address) : board.sharedProgramByte (address - 0x100000);
}

inline std::uint16_t ramWord (const wave::firmware::MasterFirmwareRuntime& board, std::uint32_t address)
{
    return static_cast<std::uint16_t> (ramByte (board, address) << 8 | ramByte (board, address + 1));
}

inline std::uint32_t ramLong (const wave::firmware::MasterFirmwareRuntime& board, std::uint32_t address)
{
    return static_cast<std::uint32_t> (ramWord (board, address)) << 16 | ramWord (board, address + 2);
}

// Writes go through the board's bus, so they act as the 68000's own writes would.
inline void pokeWord (wave::firmware::MasterFirmwareRuntime& board, std::uint32_t address, std::uint16_t value)
{
    board.write8 (address, static_cast<std::uint8_t> (value >> 8));
    board.write8 (address + 1, static_cast<std::uint8_t> (value));
}

inline void pokeLong (wave::firmware::MasterFirmwareRuntime& board, std::uint32_t address, std::uint32_t value)
{
    pokeWord (board, address, static_cast<std::uint16_t> (value >> 16));
    pokeWord (board, address + 2, static_cast<std::uint16_t> (value));
}
} // namespace wave::test
