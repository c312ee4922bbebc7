#pragma once

// A master board loaded with the stand-in firmware of firmware.s, and helpers to look into its
// RAM the way the host does.

#include "MasterRamAccess.h"
#include "TestBlobs.h"
#include "firmware/MasterFirmwareRuntime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wave::test
{
// Where firmware.s keeps things.
namespace fw
{
// Address just past the last logged file-call result, four bytes each: the six calls of a normal
// boot leave it at resultLog + 24.
inline constexpr std::uint32_t resultLogPointer = 0x600F0;
inline constexpr std::uint32_t resultLog = 0x60100;
inline constexpr std::uint32_t readArea[4] { 0x61000, 0x62000, 0x63000, 0x64000 };
// Four bytes a step: operation, name index and a 16-bit count; a zero operation ends the list.
inline constexpr std::uint32_t script = 0x70000;
inline constexpr std::uint32_t command = 0x70200;
inline constexpr std::uint32_t commandArgument = 0x70202;
// Each count costs about ten cycles, so 4000 holds the program-change handler for 40,000.
inline constexpr std::uint32_t programChangeDelay = 0x70204;
inline constexpr std::uint32_t idleLoopResult = 0x70210;
inline constexpr std::uint32_t redrawCount = 0x70220;
// Four bytes the program-change handler saw: 0x148806, 0x14880D, 0x148824 and the current
// performance number.
inline constexpr std::uint32_t selectionReads = 0x70230;
inline constexpr std::uint32_t callbackLogPointer = 0x7023C;
inline constexpr std::uint32_t callbackLog = 0x70240;
inline constexpr std::uint32_t keysTaken = 0x70300;
inline constexpr std::uint32_t midiLogPointer = 0x70310;
inline constexpr std::uint32_t storeCalls = 0x70320;
inline constexpr std::uint32_t keyLog = 0x72000;
inline constexpr std::uint32_t soundLog = 0x74000;
inline constexpr std::uint32_t midiLog = 0x76000;

inline constexpr std::uint32_t callbackA = 0x030010;
inline constexpr std::uint32_t callbackB = 0x030018;
inline constexpr std::uint32_t pageBack = 0x030020;
inline constexpr std::uint32_t pageNext = 0x030028;
inline constexpr std::uint32_t storeDestination = 0x030030;
inline constexpr std::uint32_t storeElsewhere = 0x03003E;
inline constexpr std::uint32_t neverReturns = 0x030046;
inline constexpr std::uint32_t slowCallback = 0x030048;
inline constexpr std::uint32_t fillWindow = 0x031000;

// Offsets into the image, not RAM addresses. The 512-byte performance record ends where the sound
// record begins: 41518 + 512 = 42030.
inline constexpr std::size_t soundRecordInImage = 42030;
inline constexpr std::size_t performanceRecordInImage = 41518;
} // namespace fw

class Board : public ::testing::Test
{
protected:
    using Runtime = wave::firmware::MasterFirmwareRuntime;

    void SetUp() override
    {
        image = loadBlob ("firmware");
        ASSERT_GT (image.size(), 0x2F000u); // reaches past the routines at 0x030000
        ASSERT_TRUE (board->loadAndStart (juce::MemoryBlock (image.data(), image.size())));
    }

    // Runs the stand-in through its boot into its service loop.
    void boot()
    {
        board->runCycles (100000);
        // The pointer equals the log's start only once set up and before any callback has logged.
        ASSERT_EQ (longAt (fw::callbackLogPointer), fw::callbackLog) << "the firmware did not set itself up";
    }

    std::uint8_t byteAt (std::uint32_t address) const { return ramByte (*board, address); }
    std::uint16_t wordAt (std::uint32_t address) const { return ramWord (*board, address); }
    std::uint32_t longAt (std::uint32_t address) const { return ramLong (*board, address); }
    // Goes through the board's bus, so it reaches hardware registers such as 0xBE0001 as well as
    // RAM.
    void poke (std::uint32_t address, std::uint8_t value) { board->write8 (address, value); }
    void pokeWord (std::uint32_t address, std::uint16_t value) { wave::test::pokeWord (*board, address, value); }
    void pokeLong (std::uint32_t address, std::uint32_t value) { wave::test::pokeLong (*board, address, value); }

    std::vector<std::uint8_t> bytesAt (std::uint32_t address, std::size_t count) const
    {
        std::vector<std::uint8_t> bytes (count);
        for (std::size_t i = 0; i < count; ++i)
            bytes[i] = byteAt (static_cast<std::uint32_t> (address + i));
        return bytes;
    }

    // The range must lie within the image; it is not checked here.
    std::vector<std::uint8_t> imageBytes (std::size_t offset, std::size_t count) const
    {
        return { image.begin() + static_cast<std::ptrdiff_t> (offset),
                 image.begin() + static_cast<std::ptrdiff_t> (offset + count) };
    }

    std::string callbackLogText() const
    {
        std::string text;
        // The pointer stands one past the last character: 0x70244 yields four, such as "AXBX", and
        // a pointer reset to callbackLog yields an empty string.
        for (auto a = fw::callbackLog; a < longAt (fw::callbackLogPointer); ++a)
            text += static_cast<char> (byteAt (a));
        return text;
    }

    std::vector<std::uint8_t> image;
    // Held on the heap because the runtime takes several MiB.
    std::unique_ptr<Runtime> board = std::make_unique<Runtime>();
};
} // namespace wave::test
