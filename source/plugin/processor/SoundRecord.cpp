/*
 * Translates between the bytes of a 256-byte sound record and two other forms of the same sound:
 * the engine's Snapshot and the host's parameter values. Constant tables tie record bytes to
 * modulation routes, panel pots and other parameters, and makeSyncedParameters merges them, once
 * at load, into one list without repeated ids. Host values pass through fieldValue and fieldByte,
 * a pair of switches that undo each other up to rounding and clamping and hand pots and high-bit
 * amounts to their own converters. decodeFactorySound goes its own way and reads a whole record by
 * fixed byte positions, so a change to a byte's meaning has to be made there and in the tables.
 * Two small functions at the side pick an instrument from a performance record.
 */
#include "plugin/processor/SoundRecord.h"

#include "dsp/WaveEnvelope.h"
#include "plugin/processor/PanelTables.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace wave::plugin
{
namespace
{
using wave::parameters::ModulationRouteIndex;
using wave::parameters::Snapshot;
using wave::dsp::WdvEnvelope;

// Clears bit 7, so 0x85 reads as 5. The result is 0..127 and can index the 128-entry rate tables
// without a further check.
constexpr int seven (std::uint8_t b) noexcept { return b & 0x7F; }

// The time constants of the 128 rates, once: the inverse conversions search them.
struct RateTables
{
    // Indexed by rate; also serves the delay, whose rate 0 is handled by the callers.
    std::array<float, 128> envelope {};
    std::array<float, 128> attack {};

    // Asks WdvEnvelope for each rate once, so that a search costs 128 comparisons and no
    // recomputed curve.
    RateTables()
    {
        for (int r = 0; r < 128; ++r)
        {
            envelope[(std::size_t) r] = WdvEnvelope::timeConstantForRate ((std::uint8_t) r);
            attack[(std::size_t) r] = WdvEnvelope::amplifierAttackTimeConstantForRate ((std::uint8_t) r);
        }
    }
};

// The first call builds the tables, and the language makes that thread-safe; later calls only pay
// for the guard. Being local to the function, the tables are also ready for a caller that runs
// during static initialisation.
const RateTables& rateTables()
{
    static const RateTables tables;
    return tables;
}

// Linear search that assumes no ordering of the table. It returns a rate, not a time, so reading
// the byte back gives the nearest time constant the table holds rather than the value passed in.
std::uint8_t nearestRate (const std::array<float, 128>& table, float value) noexcept
{
    int best = 0;
    float bestDistance = std::abs (table[0] - value);
    for (int r = 1; r < 128; ++r)
    {
        const float d = std::abs (table[(std::size_t) r] - value);
        if (d < bestDistance) // strictly nearer: the lowest rate wins a tie
        {
            best = r;
            bestDistance = d;
        }
    }
    return (std::uint8_t) best;
}

// The last step of most value-to-byte conversions. Rounding comes first and the clamp second, so
// the cast to a byte sees only 0..127; casting a double outside the byte's range would be
// undefined.
std::uint8_t roundedByte (double value) noexcept
{
    // Positive infinity saturates at 127; negative infinity and NaN both fail the comparison and
    // give 0.
    if (! std::isfinite (value))
        return value > 0 ? 127 : 0;
    // Half to even: the default rounding mode.
    return (std::uint8_t) std::clamp (std::nearbyint (value), 0.0, 127.0);
}

// Bits 4 to 6 hold the octave, counted from -2, and values above 4 are held at 4, so the result is
// -2..2. For example 0x30 gives 3 - 2 = 1, and 0x70 gives 4 - 2 = 2.
float octaveOf (std::uint8_t whole) noexcept
{
    return (float) (std::min ((whole >> 4) & 7, 4) - 2);
}

// Quarter steps around 64, so 72 gives 2.0, except for byte 12: it also gives 2.0, where the
// formula would give -13.
float bendScaleOf (std::uint8_t b) noexcept
{
    const int v = seven (b);
    return v == 12 ? 2.0f : (float) (v - 64) / 4.0f;
}
} // namespace

// Columns: route, source byte, control byte (-1 for none), amount byte, amount in the high bits.
// decodeFactorySound finds the destination by the route in the row, so the row order does not
// matter to it, but it does set the order in which makeSyncedParameters adds the rows.
const std::array<ModulationRecordLayout, wave::parameters::modulationRouteCount> modulationRecordLayouts { {
    { ModulationRouteIndex::osc1PitchMod1, 5, 6, 7, false },
    { ModulationRouteIndex::osc1PitchMod2, 8, -1, 9, false },
    { ModulationRouteIndex::osc2PitchMod1, 17, 18, 19, false },
    { ModulationRouteIndex::osc2PitchMod2, 20, -1, 21, false },
    { ModulationRouteIndex::wave1StartMod, 28, -1, 29, false },
    { ModulationRouteIndex::wave1Mod1, 34, 35, 36, false },
    { ModulationRouteIndex::wave1Mod2, 37, -1, 38, false },
    { ModulationRouteIndex::wave2StartMod, 44, -1, 45, false },
    { ModulationRouteIndex::wave2Mod1, 50, 51, 52, false },
    { ModulationRouteIndex::wave2Mod2, 53, -1, 54, false },
    { ModulationRouteIndex::wave1VolumeMod, 62, -1, 63, true },
    { ModulationRouteIndex::wave2VolumeMod, 64, -1, 65, true },
    { ModulationRouteIndex::noiseVolumeMod, 66, -1, 67, true },
    { ModulationRouteIndex::amplifierMod1, 72, 73, 74, false },
    { ModulationRouteIndex::amplifierMod2, 75, -1, 76, false },
    { ModulationRouteIndex::filterMod1, 85, 86, 87, false },
    { ModulationRouteIndex::filterMod2, 88, -1, 89, false },
    { ModulationRouteIndex::resonanceMod, 90, 91, 92, false },
    { ModulationRouteIndex::highpassMod1, 99, 100, 101, false },
    { ModulationRouteIndex::highpassMod2, 102, -1, 103, false },
    { ModulationRouteIndex::panMod1, 194, 195, 196, false },
    { ModulationRouteIndex::panMod2, 197, -1, 198, false },
    { ModulationRouteIndex::lfo1RateMod, 176, -1, 177, false },
    { ModulationRouteIndex::lfo1LevelMod, 178, 179, 180, false },
    { ModulationRouteIndex::lfo2RateMod, 186, -1, 187, false },
    { ModulationRouteIndex::lfo2LevelMod, 188, 189, 190, false },
} };

// Holds no ids: row i belongs to wave::panel::visiblePots[i], and makeSyncedParameters joins the
// two by index. Moving a row here without moving the pot there would attach a parameter to another
// pot's byte.
const std::array<PotRecordBinding, 55> panelPotRecordBindings { {
    { 2, PotConversion::centred },      { 7, PotConversion::centred },    { 1, PotConversion::quarterSteps },
    { 9, PotConversion::centred },      { 27, PotConversion::plain },     { 31, PotConversion::centred },
    { 36, PotConversion::centred },     { 26, PotConversion::plain },     { 30, PotConversion::centred },
    { 32, PotConversion::centred },     { 38, PotConversion::centred },   { 59, PotConversion::level112 },
    { 14, PotConversion::centred },     { 19, PotConversion::centred },   { 13, PotConversion::quarterSteps },
    { 21, PotConversion::centred },     { 43, PotConversion::plain },     { 47, PotConversion::centred },
    { 52, PotConversion::centred },     { 42, PotConversion::plain },     { 46, PotConversion::centred },
    { 48, PotConversion::centred },     { 54, PotConversion::centred },   { 60, PotConversion::level112 },
    { 61, PotConversion::level112 },    { 172, PotConversion::plain },    { 177, PotConversion::centred },
    { 180, PotConversion::centred },    { 182, PotConversion::plain },    { 187, PotConversion::centred },
    { 190, PotConversion::centred },    { 80, PotConversion::unit127 },   { 82, PotConversion::centred },
    { 92, PotConversion::centred },     { 87, PotConversion::centred },   { 79, PotConversion::cutoff },
    { 81, PotConversion::centred },     { 83, PotConversion::centred },   { 89, PotConversion::centred },
    { 96, PotConversion::centred },     { 95, PotConversion::centred },   { 97, PotConversion::centred },
    { 101, PotConversion::centred },    { 103, PotConversion::centred },  { 119, PotConversion::delayRate },
    { 120, PotConversion::envelopeRate }, { 121, PotConversion::envelopeRate }, { 122, PotConversion::unit127 },
    { 123, PotConversion::envelopeRate }, { 106, PotConversion::attackRate }, { 107, PotConversion::envelopeRate },
    { 108, PotConversion::unit127 },    { 109, PotConversion::envelopeRate }, { 196, PotConversion::centred },
    { 198, PotConversion::centred },
} };

// The last column limits the byte, not the parameter: waveEnvKeyOff with 7 reads bytes 0..7 as
// 1..8. The centred, cutoff, flag and phase conversions do not consult it. A row's position is
// stored as recordParameterIndex in the synchronised table, so reordering rows changes those
// indices.
const std::array<RecordParameterBinding, recordParameterCount> recordParameterBindings { {
    { "wavetable", 25, RecordField::countedFromOne, 127 },
    { "filterMode", 78, RecordField::choice, 3 },
    { "filterKeyCenter", 84, RecordField::plain, 127 },
    { "highpassCutoff", 93, RecordField::cutoff, 127 },
    { "highpassEnvelopeSelect", 94, RecordField::choice, 3 },
    { "highpassKeyCenter", 98, RecordField::plain, 127 },
    { "bandpassBandwidth", 104, RecordField::plain, 127 },
    { "filterEnvAttackModSource", 126, RecordField::choice, 39 },
    { "filterEnvAttackModAmount", 127, RecordField::centred, 127 },
    { "filterEnvDecayModSource", 128, RecordField::choice, 39 },
    { "filterEnvDecayModAmount", 129, RecordField::centred, 127 },
    { "filterEnvSustainModSource", 130, RecordField::choice, 39 },
    { "filterEnvSustainModAmount", 131, RecordField::centred, 127 },
    { "filterEnvReleaseModSource", 132, RecordField::choice, 39 },
    { "filterEnvReleaseModAmount", 133, RecordField::centred, 127 },
    { "waveEnvTime1", 135, RecordField::plain, 127 },
    { "waveEnvLevel1", 136, RecordField::plain, 127 },
    { "waveEnvTime2", 137, RecordField::plain, 127 },
    { "waveEnvLevel2", 138, RecordField::plain, 127 },
    { "waveEnvTime3", 139, RecordField::plain, 127 },
    { "waveEnvLevel3", 140, RecordField::plain, 127 },
    { "waveEnvTime4", 141, RecordField::plain, 127 },
    { "waveEnvLevel4", 142, RecordField::plain, 127 },
    { "waveEnvTime5", 143, RecordField::plain, 127 },
    { "waveEnvLevel5", 144, RecordField::plain, 127 },
    { "waveEnvTime6", 145, RecordField::plain, 127 },
    { "waveEnvLevel6", 146, RecordField::plain, 127 },
    { "waveEnvTime7", 147, RecordField::plain, 127 },
    { "waveEnvLevel7", 148, RecordField::plain, 127 },
    { "waveEnvTime8", 149, RecordField::plain, 127 },
    { "waveEnvLevel8", 150, RecordField::plain, 127 },
    { "waveEnvKeyOff", 155, RecordField::countedFromOne, 7 },
    { "waveEnvLoopStart", 156, RecordField::countedFromOne, 7 },
    { "waveEnvLoopEnabled", 157, RecordField::flag, 1 },
    { "freeEnvTime1", 159, RecordField::plain, 127 },
    { "freeEnvLevel1", 160, RecordField::centred, 127 },
    { "freeEnvTime2", 161, RecordField::plain, 127 },
    { "freeEnvLevel2", 162, RecordField::centred, 127 },
    { "freeEnvTime3", 163, RecordField::plain, 127 },
    { "freeEnvLevel3", 164, RecordField::centred, 127 },
    { "freeEnvTime4", 165, RecordField::plain, 127 },
    { "freeEnvLevel4", 166, RecordField::centred, 127 },
    { "freeEnvZeroAxis", 171, RecordField::centred, 127 },
    { "lfo1Shape", 173, RecordField::choice, 5 },
    { "lfo1Symmetry", 174, RecordField::centred, 127 },
    { "lfo1Humanize", 175, RecordField::choice, 7 },
    { "lfo1Sync", 181, RecordField::choice, 2 },
    { "lfo2Shape", 183, RecordField::choice, 5 },
    { "lfo2Symmetry", 184, RecordField::centred, 127 },
    { "lfo2Humanize", 185, RecordField::choice, 7 },
    { "lfo2Sync", 191, RecordField::choice, 2 },
    { "lfo1Phase", 225, RecordField::phase, 90 },
    { "lfo2Phase", 232, RecordField::phase, 90 },
} };

namespace
{
// Byte to host value for each kind of field. It receives the whole byte because cutoff, flag and
// bit0 look at it unmasked, while the other cases work on seven bits, here or in the converter
// they call. `pot` matters only to the pot case.
float fieldValue (RecordField field, int largest, PotConversion pot, std::uint8_t whole) noexcept
{
    const int b = seven (whole);
    switch (field)
    {
        case RecordField::plain: return (float) std::min (b, largest);
        case RecordField::centred: return (float) (b - 64);
        case RecordField::cutoff: return wave::parameters::cutoffFrequencyForStep ((float) whole);
        case RecordField::countedFromOne: return (float) (std::min (b, largest) + 1);
        case RecordField::choice: return (float) std::min (b, largest);
        // Byte 45 gives 180 degrees, and bytes from 90 up all give 360.
        case RecordField::phase: return (float) (std::min (b, 90) * 4);
        case RecordField::flag: return whole != 0 ? 1.0f : 0.0f;
        case RecordField::pot: return potValueForByte (pot, whole);
        case RecordField::amountHighBits: return decodeRouteAmount (whole, true);
        case RecordField::atLeastOne: return (float) (b == 0 ? 1 : std::min (b, largest));
        case RecordField::flagSeven: return b != 0 ? 1.0f : 0.0f;
        case RecordField::bit0: return (float) (whole & 1);
    }
    return 0.0f;
}

// The inverse of fieldValue. `current` is the byte now in the record; only the flag, flagSeven and
// bit0 cases use it, the others build the byte from the value alone.
std::uint8_t fieldByte (RecordField field, int largest, PotConversion pot, float value, std::uint8_t current) noexcept
{
    // Replacing NaN first makes each field encode the value 0: a centred field gives 64 and
    // countedFromOne gives 0. This holds for pots too, so a centred pot gets 64 here, whereas
    // potByteForValue called directly with NaN returns 0.
    if (std::isnan (value))
        value = 0.0f;
    // Rounds, then caps at the field's largest byte. With largest 39, a value of 52.3 becomes 52
    // and then 39; negative values have already become 0 in roundedByte.
    const auto within = [] (double x, int largest)
    {
        return (std::uint8_t) std::min<int> (roundedByte (x), std::clamp (largest, 0, 127));
    };
    const double x = value;
    switch (field)
    {
        case RecordField::plain: return within (x, largest);
        case RecordField::centred: return roundedByte (x + 64.0);
        case RecordField::cutoff: return roundedByte (wave::parameters::cutoffStepForFrequency (value));
        case RecordField::countedFromOne: return within (x - 1.0, largest);
        case RecordField::choice: return within (x, largest);
        // Steps of four degrees with ties going to the even byte: 182 / 4 = 45.5 becomes 46, which
        // reads back as 184.
        case RecordField::phase: return within (x / 4.0, 90);
        // An already set flag keeps its byte: with current 0x40 and value 1 the result stays 0x40,
        // so a host value that changes nothing does not alter the record. Only a flag going from
        // clear to set is written as 1.
        case RecordField::flag: return value >= 0.5f ? (current != 0 ? current : (std::uint8_t) 1) : (std::uint8_t) 0;
        case RecordField::pot: return potByteForValue (pot, value);
        case RecordField::amountHighBits: return encodeRouteAmount (value, true);
        // The lower bound of 1 matches the reading side, where bytes 0 and 1 both mean 1, so 0 is
        // never written.
        case RecordField::atLeastOne: return (std::uint8_t) std::max<int> (within (x, largest), 1);
        // Tests seven bits, unlike the plain flag: a current byte of 0x80 reads as off, so
        // switching on must replace it with 1 instead of keeping it.
        case RecordField::flagSeven: return value >= 0.5f ? (seven (current) != 0 ? current : (std::uint8_t) 1) : (std::uint8_t) 0;
        // Only bit 0 belongs to the parameter: current 0x0A with value 1 gives 0x0B, and with
        // value 0 stays 0x0A.
        case RecordField::bit0: return (std::uint8_t) ((current & 0xFE) | (value >= 0.5f ? 1 : 0));
    }
    return 0;
}

// Offers 55 pots, 53 record parameters, 26 route sources, 11 controls, 26 amounts and 7 single
// rows, 178 in all. Nineteen of the amounts use bytes that are also pots, byte 7 for instance, and
// 178 - 19 gives the 159 of syncedParameterCount. Whoever adds or removes a parameter must adjust
// that constant: rows beyond it are dropped without notice, and too few rows leave empty entries
// at the end.
std::array<SyncedParameter, syncedParameterCount> makeSyncedParameters()
{
    std::array<SyncedParameter, syncedParameterCount> table {};
    std::size_t n = 0;
    // Searches only the n rows filled so far. The rest still have a null parameterId, from which a
    // string_view must not be made.
    const auto has = [&] (const char* id)
    {
        return std::any_of (table.begin(), table.begin() + (std::ptrdiff_t) n,
                            [id] (const SyncedParameter& p) { return std::string_view (p.parameterId) == id; });
    };
    // The first row with an id wins, so the order of the steps below decides which conversion a
    // repeated parameter keeps.
    const auto add = [&] (SyncedParameter p)
    {
        if (n < table.size() && ! has (p.parameterId))
            table[n++] = p;
    };

    // Pots go first, so a route amount that is also a pot keeps its pot row and its PotConversion.
    // Only the id pointers are copied; the text they point to has to live as long as the table.
    for (std::size_t i = 0; i < panelPotRecordBindings.size(); ++i)
        add ({ wave::panel::visiblePots[i].parameterId, panelPotRecordBindings[i].recordByte, RecordField::pot, 127,
               panelPotRecordBindings[i].conversion });
    for (std::size_t i = 0; i < recordParameterBindings.size(); ++i)
    {
        const auto& b = recordParameterBindings[i];
        // Keeps the row number, so that a synchronised parameter can be traced back to its
        // binding; rows from the other sources keep -1.
        add ({ b.parameterId, b.recordByte, b.field, b.largest, PotConversion::plain, (int) i });
    }
    for (const auto& row : modulationRecordLayouts)
    {
        const auto r = (int) row.route;
        // Source and control share one list of choices, 0..39. A route without a control byte gets
        // no control row, as there is no byte to keep in step.
        add ({ wave::parameters::modulationSource[r], row.sourceByte, RecordField::choice, largestModulationSource });
        if (row.controlByte >= 0)
            add ({ wave::parameters::modulationControl[r], row.controlByte, RecordField::choice, largestModulationSource });
        add ({ wave::parameters::modulationAmount[r], row.amountByte,
               row.amountInHighBits ? RecordField::amountHighBits : RecordField::centred });
    }
    // The glide settings and the link have no table of their own. Rows without a limit take the
    // default of 127, which flagSeven, centred and bit0 do not consult.
    add ({ "glideType", 233, RecordField::atLeastOne, 6 });
    add ({ "glideRate", 234, RecordField::plain, 127 });
    add ({ "glideTimeMode", 235, RecordField::flagSeven });
    add ({ "glideRateModSource", 236, RecordField::choice, largestModulationSource });
    add ({ "glideRateModAmount", 237, RecordField::centred });
    add ({ "glideActive", 238, RecordField::flagSeven });
    add ({ "oscillatorLink", 23, RecordField::bit0 });
    return table;
}
} // namespace

// No row of recordParameterBindings uses RecordField::pot, so the pot conversion passed here is
// only a filler.
float recordParameterValue (const RecordParameterBinding& binding, std::uint8_t whole) noexcept
{
    return fieldValue (binding.field, binding.largest, PotConversion::plain, whole);
}

// `current` must be the byte the record holds now, or a set flag loses the exact value that set
// it.
std::uint8_t recordByteForParameter (const RecordParameterBinding& binding, float value, std::uint8_t current) noexcept
{
    return fieldByte (binding.field, binding.largest, PotConversion::plain, value, current);
}

// Made when the library is loaded, from the tables above (defined earlier in this file, so
// made before it): the audio thread reads it without a first-use guard.
const std::array<SyncedParameter, syncedParameterCount> syncedParameterTable = makeSyncedParameters();

// Returns the table itself, without a copy or a lock. It is filled during static initialisation,
// so code that runs in another file's static initialisation cannot count on its contents.
const std::array<SyncedParameter, syncedParameterCount>& syncedParameters()
{
    return syncedParameterTable;
}

float syncedParameterValue (const SyncedParameter& parameter, std::uint8_t whole) noexcept
{
    return fieldValue (parameter.field, parameter.largest, parameter.pot, whole);
}

// The result replaces the whole record byte, so callers store it as it is and do not merge it with
// the old one.
std::uint8_t syncedParameterByte (const SyncedParameter& parameter, float value, std::uint8_t current) noexcept
{
    return fieldByte (parameter.field, parameter.largest, parameter.pot, value, current);
}

// n must be 0..7 and is not checked here. For n = 2 the entry starts at 64 + 64 = 128, so bytes
// 131 and 141 decide; for n = 7 the last byte read is 301.
bool instrumentTakesPart (const std::uint8_t* performance, int n) noexcept
{
    const auto* e = performance + 64 + 32 * n;
    return seven (e[3]) != 0 && seven (e[13]) == 0;
}

int chooseInstrument (const std::uint8_t* performance) noexcept
{
    // The byte is compared unmasked, so 200 selects instrument 7 and the index stays within the
    // eight entries.
    const int selected = std::min<int> (performance[24], 7);
    if (instrumentTakesPart (performance, selected))
        return selected;
    // Falls back to the lowest-numbered instrument that takes part, wherever the selected one
    // lies.
    for (int n = 0; n < 8; ++n)
        if (instrumentTakesPart (performance, n))
            return n;
    return -1;
}

// Bit 7 is dropped before the limit applies: 0x85 gives source 5, while 100 is held at 39.
int decodeRouteSource (std::uint8_t byte) noexcept
{
    return std::min (seven (byte), largestModulationSource);
}

// In the high-bits form the lower three bits are ignored: bytes 64 to 71 all give 0, 0 gives -8
// and 127 gives 7. The other form spans -64..63.
float decodeRouteAmount (std::uint8_t byte, bool amountInHighBits) noexcept
{
    const int v = seven (byte);
    return amountInHighBits ? (float) ((v >> 3) - 8) : (float) (v - 64);
}

std::uint8_t encodeRouteAmount (float amount, bool amountInHighBits) noexcept
{
    // NaN and both infinities become amount 0, which encodes as byte 64. The limit of 1000 lies
    // far outside what either form can hold, so it changes no amount that fits.
    const double a = std::isfinite (amount) ? std::clamp ((double) amount, -1000.0, 1000.0) : 0.0;
    // Rounds to whole steps before scaling by 8. An amount of 2.6 becomes 3 and byte 88, which
    // reads back as 3; scaled first it would give 85, and the dropped low bits would turn that
    // into 2. An amount of 8 reaches 128, is clamped to 127 and reads back as 7.
    const double steps = std::nearbyint (a);
    return roundedByte (amountInHighBits ? steps * 8.0 + 64.0 : steps + 64.0);
}

// Some results go past the round figures: level112 reaches 127 / 112, about 1.13, and quarterSteps
// covers -16 to 15.75.
float potValueForByte (PotConversion conversion, std::uint8_t byte) noexcept
{
    const int b = seven (byte);
    switch (conversion)
    {
        case PotConversion::plain: return (float) b;
        case PotConversion::centred: return (float) (b - 64);
        case PotConversion::quarterSteps: return (float) (b - 64) * 0.25f;
        case PotConversion::level112: return (float) b / 112.0f;
        case PotConversion::unit127: return (float) b / 127.0f;
        case PotConversion::cutoff: return wave::parameters::cutoffFrequencyForStep ((float) b);
        case PotConversion::envelopeRate: return rateTables().envelope[(std::size_t) b];
        case PotConversion::attackRate: return rateTables().attack[(std::size_t) b];
        // Rate 0 means no delay at all, so the time constant the table holds for rate 0 is
        // bypassed.
        case PotConversion::delayRate: return b == 0 ? 0.0f : rateTables().envelope[(std::size_t) b];
    }
    return 0.0f;
}

// Each case inverts the same case of potValueForByte. The linear ones work in double and round, so
// a value that came from a byte returns to that byte: 56 / 112 = 0.5 gives 56 again. Values in
// between snap to the nearest byte, as 1.1 in quarter steps gives 68.4, so 68, which reads as 1.0.
std::uint8_t potByteForValue (PotConversion conversion, float value) noexcept
{
    if (std::isnan (value))
        return 0;
    const double x = value;
    switch (conversion)
    {
        case PotConversion::plain: return roundedByte (x);
        case PotConversion::centred: return roundedByte (x + 64.0);
        case PotConversion::quarterSteps: return roundedByte (4.0 * x + 64.0);
        case PotConversion::level112: return roundedByte (112.0 * x);
        case PotConversion::unit127: return roundedByte (127.0 * x);
        case PotConversion::cutoff: return roundedByte (wave::parameters::cutoffStepForFrequency (value));
        case PotConversion::envelopeRate: return nearestRate (rateTables().envelope, value);
        case PotConversion::attackRate: return nearestRate (rateTables().attack, value);
        // Zero and negative values must skip the search: its nearest time constant could belong to
        // a rate other than 0, and the delay would then no longer read back as none.
        case PotConversion::delayRate: return value <= 0.0f ? 0 : nearestRate (rateTables().envelope, value);
    }
    return 0;
}

// The span's fixed extent of 256 keeps every constant index below within the record. Selectors are
// limited to their last choice, because any byte value may occur in a record.
Snapshot decodeFactorySound (std::span<const std::uint8_t, soundRecordBytes> r) noexcept
{
    Snapshot s;
    const auto b = [&r] (int i) { return seven (r[(std::size_t) i]); };
    const auto centred = [&b] (int i) { return (float) (b (i) - 64); };
    const auto rate = [&r] (int i) { return WdvEnvelope::timeConstantForRate (r[(std::size_t) i]); };

    // Octave and bend bytes are packed or special-cased, so they take the whole byte through their
    // own helpers instead of the local shorthands.
    s.oscillator1Octave = (int) octaveOf (r[0]);
    s.oscillator1Semitone = (float) (b (1) - 64) / 4.0f;
    s.oscillator1Detune = centred (2);
    s.oscillator1BendScale = bendScaleOf (r[3]);
    s.oscillator2Octave = (int) octaveOf (r[12]);
    s.oscillator2Semitone = (float) (b (13) - 64) / 4.0f;
    s.oscillator2Detune = centred (14);
    // Second oscillator minus first. The offset of 64 cancels, so raw bytes can be subtracted: 70
    // and 60 give 10. Only this combined value is held to -50..50; the two separate detunes keep
    // their full range.
    s.detune = (float) std::clamp (b (14) - b (2), -50, 50);
    s.oscillator2BendScale = bendScaleOf (r[15]);
    s.oscillatorLink = b (23) != 0;

    // Counted from 0 here, whereas the host's wavetable parameter is one higher for the same byte.
    s.wavetable = b (25);
    s.position = (float) b (26);
    s.wave1Phase = (float) b (27);
    s.scan = centred (30);
    s.wave1EnvelopeVelocity = centred (31);
    s.wave1Keytrack = centred (32);
    s.position2 = (float) b (42);
    s.wave2Phase = (float) b (43);
    s.scan2 = centred (46);
    s.wave2EnvelopeVelocity = centred (47);
    s.wave2Keytrack = centred (48);

    s.wave1Level = (float) b (59) / 112.0f;
    s.wave2Level = (float) b (60) / 112.0f;
    const float levels = s.wave1Level + s.wave2Level;
    // The second wave's share of the total: bytes 28 and 84 give 0.25 and 0.75, so 0.75. With both
    // levels at zero the division would be 0 / 0, and the middle is used instead.
    s.balance = levels > 0.0f ? s.wave2Level / levels : 0.5f;
    // Capped at 1, unlike the two wave levels, which can reach about 1.13.
    s.noise = std::min ((float) b (61) / 112.0f, 1.0f);

    // Reads each route through the same helpers that the host conversions use, so engine and host
    // agree on sources and amounts. A route without a control byte must skip the lookup, as -1
    // would index outside the record.
    for (const auto& row : modulationRecordLayouts)
    {
        auto& route = s.routes[(std::size_t) row.route];
        route.source = decodeRouteSource (r[(std::size_t) row.sourceByte]);
        route.control = row.controlByte >= 0 ? decodeRouteSource (r[(std::size_t) row.controlByte]) : routeControlNone;
        route.amount = decodeRouteAmount (r[(std::size_t) row.amountByte], row.amountInHighBits);
    }

    // One cutoff conversion for the whole record byte: the step saturates at the top of the scale.
    s.filterMode = std::min (b (78), 3);
    s.cutoff = wave::parameters::cutoffFrequencyForStep ((float) r[79]);
    s.resonance = (float) b (80) / 127.0f;
    s.filterEnv = centred (81);
    s.filterVelocity = centred (82);
    s.filterKeytrack = centred (83);
    s.filterKeyCenter = b (84);
    s.highpassCutoff = wave::parameters::cutoffFrequencyForStep ((float) r[93]);
    s.highpassEnvelopeSelect = std::min (b (94), 3);
    s.highpassEnvelopeAmount = centred (95);
    s.highpassVelocity = centred (96);
    s.highpassKeytrack = centred (97);
    s.highpassKeyCenter = b (98);
    s.bandpassBandwidth = (float) b (104);

    // The amplifier's attack has a curve of its own; its decay and release and the filter
    // envelope's times share the common one.
    s.attack = WdvEnvelope::amplifierAttackTimeConstantForRate (r[106]);
    s.decay = rate (107);
    s.sustain = (float) b (108) / 127.0f;
    s.release = rate (109);
    // The delay's zero test reads the same seven bits as its time constant.
    s.filterDelay = b (119) == 0 ? 0.0f : rate (119);
    s.filterAttack = rate (120);
    s.filterDecay = rate (121);
    s.filterSustain = (float) b (122) / 127.0f;
    s.filterRelease = rate (123);
    s.filterEnvAttackModSource = std::min (b (126), 39);
    s.filterEnvDecayModSource = std::min (b (128), 39);
    s.filterEnvSustainModSource = std::min (b (130), 39);
    s.filterEnvReleaseModSource = std::min (b (132), 39);
    s.filterEnvAttackModAmount = centred (127);
    s.filterEnvDecayModAmount = centred (129);
    s.filterEnvSustainModAmount = centred (131);
    s.filterEnvReleaseModAmount = centred (133);

    // Times and levels alternate from byte 135: i = 2 reads bytes 139 and 140 into the third
    // stage, and i = 7 ends at 150. The field tables hold pointers to members, because the stages
    // are separate members and not an array.
    for (int i = 0; i < 8; ++i)
    {
        s.*wave::parameters::waveEnvTimeFields[i] = (float) b (135 + 2 * i);
        s.*wave::parameters::waveEnvLevelFields[i] = (float) b (136 + 2 * i);
    }
    // Key-off and loop start count from 0 for the engine; the host's parameters for the same bytes
    // count from 1.
    s.waveEnvKeyOff = std::min (b (155), 7);
    s.waveEnvLoopStart = std::min (b (156), 7);
    // Tests the whole byte, so 0x80 alone also enables the loop.
    s.waveEnvLoopEnabled = r[157] != 0;

    // Local lists of addresses inside s, so that one loop can fill the separately named members.
    // They are used only before s is returned. The pairs run from bytes 159 and 160 to 165 and
    // 166.
    float* freeTimes[] { &s.freeEnvTime1, &s.freeEnvTime2, &s.freeEnvTime3, &s.freeEnvTime4 };
    float* freeLevels[] { &s.freeEnvLevel1, &s.freeEnvLevel2, &s.freeEnvLevel3, &s.freeEnvLevel4 };
    for (int i = 0; i < 4; ++i)
    {
        *freeTimes[i] = (float) b (159 + 2 * i);
        *freeLevels[i] = centred (160 + 2 * i);
    }
    s.freeEnvZeroAxis = centred (171);

    s.lfo1Rate = (float) b (172);
    s.lfo1Shape = std::min (b (173), 5);
    s.lfo1Symmetry = centred (174);
    s.lfo1Humanize = std::min (b (175), 7);
    s.lfo1Sync = std::min (b (181), 2);
    s.lfo2Rate = (float) b (182);
    s.lfo2Shape = std::min (b (183), 5);
    s.lfo2Symmetry = centred (184);
    s.lfo2Humanize = std::min (b (185), 7);
    s.lfo2Sync = std::min (b (191), 2);

    // The switch and sample-and-hold bytes, 199, 200 and 221 to 224, have no row in the tables
    // above: they reach the engine through this decoding, and the synchronised parameters do not
    // cover them.
    s.modSwitchSource = std::min (b (199), 39);
    s.modSwitchThreshold = centred (200);
    s.sampleAndHoldSource = std::min (b (221), 39);
    s.sampleAndHoldRate = (float) b (222);
    s.sampleAndHoldRateModSource = std::min (b (223), 39);
    s.sampleAndHoldRateModAmount = centred (224);
    s.lfo1Phase = (float) (std::min (b (225), 90) * 4);
    s.lfo2Phase = (float) (std::min (b (232), 90) * 4);

    // Byte 0 counts as type 1 and anything above 6 as 6, the same reading as
    // RecordField::atLeastOne.
    s.glideType = b (233) == 0 ? 1 : std::min (b (233), 6);
    s.glideRate = (float) b (234);
    // The time mode and the active switch below test seven bits, so a byte of 0x80 reads as off,
    // unlike the wave envelope's loop flag.
    s.glideTimeMode = b (235) != 0 ? 1 : 0;
    s.glideRateModSource = std::min (b (236), 39);
    s.glideRateModAmount = centred (237);
    s.glideActive = b (238) != 0;
    return s;
}
} // namespace wave::plugin
