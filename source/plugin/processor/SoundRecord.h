#pragma once

// The firmware's 256-byte sound record as the processor reads and writes it: the decoding of a
// whole record into the engine's flat sound record, where the 26 modulation routes and the 55
// panel pots keep their bytes, and the nine conversions between a pot's record byte and its host
// parameter value. Bytes are read with bit 7 cleared unless a field says otherwise.

#include "parameters/WaveParameters.h"

#include <array>
#include <cstdint>
#include <span>

namespace wave::plugin
{
inline constexpr std::size_t soundRecordBytes = 256;
inline constexpr std::size_t performanceRecordBytes = 512;

// The whole record as the engine's sound. Every byte value gives a sound within the engine's
// ranges (the cutoffs saturate at the top step, selectors at their last choice).
wave::parameters::Snapshot decodeFactorySound (std::span<const std::uint8_t, soundRecordBytes> record) noexcept;

// Where a route keeps its bytes: a route without a control byte has controlByte -1 and always
// the control "none" (38); three routes keep their amount in the high bits (-8..7).
struct ModulationRecordLayout
{
    wave::parameters::ModulationRouteIndex route;
    int sourceByte;
    int controlByte;
    int amountByte;
    bool amountInHighBits;
};

extern const std::array<ModulationRecordLayout, wave::parameters::modulationRouteCount> modulationRecordLayouts;

inline constexpr int routeControlNone = 38;
inline constexpr int largestModulationSource = 39;

int decodeRouteSource (std::uint8_t byte) noexcept;
float decodeRouteAmount (std::uint8_t byte, bool amountInHighBits) noexcept;
// The byte for a host amount (rounded, then clamped to the byte's range); NaN counts as 0.
std::uint8_t encodeRouteAmount (float amount, bool amountInHighBits) noexcept;

// The conversions between a pot's record byte (0..127, bit 7 cleared first) and its parameter.
enum class PotConversion : int
{
    plain = 0,          // b
    centred = 1,        // b - 64
    quarterSteps = 2,   // (b - 64) / 4
    level112 = 3,       // b / 112
    unit127 = 4,        // b / 127
    cutoff = 5,         // cutoffFrequencyForStep (b)
    envelopeRate = 6,   // the envelope's time constant of rate b
    attackRate = 7,     // the amplifier attack's time constant of rate b
    delayRate = 8,      // 0 for rate 0, else as envelopeRate
};

inline constexpr int potConversionCount = 9;

struct PotRecordBinding
{
    int recordByte;
    PotConversion conversion;
};

// One row per entry of the panel's pot table, in its order.
extern const std::array<PotRecordBinding, 55> panelPotRecordBindings;

float potValueForByte (PotConversion conversion, std::uint8_t byte) noexcept;

// The byte whose value is nearest to `value` (rounded half to even, clamped to 0..127; for the
// rate conversions the rate whose time constant is nearest, the lowest on a tie). NaN gives 0.
std::uint8_t potByteForValue (PotConversion conversion, float value) noexcept;

// The other host parameters that a byte of the record holds, besides the pots, the routes, the
// glide settings and the oscillator link: the wavetable, the wave envelope, the LFOs' shapes, the
// selectors and key centres of the filters, the band-pass, the filter envelope's modulation and
// the free envelope. Each is the record's field as decodeFactorySound reads it.
enum class RecordField : int
{
    plain = 0,      // b (at most `largest`)
    centred = 1,    // b - 64
    cutoff = 2,     // cutoffFrequencyForStep of the whole byte
    countedFromOne = 3, // min (b, largest) + 1: the parameter counts from 1
    choice = 4,     // min (b, largest)
    phase = 5,      // min (b, 90) x 4 degrees
    flag = 6,       // the whole byte is not 0

    // Only in the table of every synchronised parameter (syncedParameters):
    pot = 7,            // a panel pot's byte, read by its PotConversion
    amountHighBits = 8, // a route amount in the high bits: (b >> 3) - 8
    atLeastOne = 9,     // 1 when b is 0, else min (b, largest): the glide type
    flagSeven = 10,     // b is not 0 (the glide's time mode and its switch)
    bit0 = 11,          // bit 0 of the whole byte (the oscillators' link)
};

struct RecordParameterBinding
{
    const char* parameterId;
    int recordByte;
    RecordField field;
    int largest; // the largest byte value the field reads (plain, countedFromOne, choice)
};

inline constexpr std::size_t recordParameterCount = 53;
extern const std::array<RecordParameterBinding, recordParameterCount> recordParameterBindings;

// The parameter value of a whole record byte, and the byte for a parameter value (rounded half to
// even and held to the field's bytes; NaN counts as 0). A flag that is set keeps the byte that
// sets it (`current`) when that byte already does.
float recordParameterValue (const RecordParameterBinding& binding, std::uint8_t whole) noexcept;
std::uint8_t recordByteForParameter (const RecordParameterBinding& binding, float value, std::uint8_t current) noexcept;

// Every host parameter that a byte of the record holds, each once, and how that byte reads: the
// 55 panel pots, the other record parameters above, the routes' sources, controls (where a route
// has a control byte) and amounts, the six glide settings (bytes 233..238) and the oscillators'
// link (bit 0 of byte 23). This is what the host and the firmware keep in step, parameter by
// parameter, while the firmware plays the selected sound.
struct SyncedParameter
{
    const char* parameterId;
    int recordByte;
    RecordField field;
    int largest = 127;               // plain, countedFromOne, choice, atLeastOne
    PotConversion pot = PotConversion::plain; // RecordField::pot
    int recordParameterIndex = -1;   // its row in recordParameterBindings, -1 none
};

inline constexpr std::size_t syncedParameterCount = 159;
const std::array<SyncedParameter, syncedParameterCount>& syncedParameters();

// The parameter's value for a whole record byte, and the byte for a parameter value (NaN counts as
// 0; bits of the byte that the parameter does not hold are kept from `current` where the field
// says so: a set flag keeps the byte that sets it, the link keeps bits 1..7).
float syncedParameterValue (const SyncedParameter& parameter, std::uint8_t whole) noexcept;
std::uint8_t syncedParameterByte (const SyncedParameter& parameter, float value, std::uint8_t current) noexcept;

// Performance records: instrument n's 32-byte entry starts at byte 64 + 32n. An instrument takes
// part when its input byte is set and its off byte is clear (seven bits each).
bool instrumentTakesPart (const std::uint8_t* performance, int n) noexcept;

// The selected instrument (byte 24, above 7 counts as 7) when it takes part, else the first one
// that does, else -1.
int chooseInstrument (const std::uint8_t* performance) noexcept;

// 64-bit FNV-1a with its own starting value, for telling records apart between blocks.
inline constexpr std::uint64_t recordHashStart = 0x14650FB0739D0383ull;
inline constexpr std::uint64_t recordHashPrime = 0x100000001B3ull;

constexpr std::uint64_t hashBytes (std::uint64_t hash, const std::uint8_t* bytes, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        hash = (hash ^ bytes[i]) * recordHashPrime;
    return hash;
}
} // namespace wave::plugin
