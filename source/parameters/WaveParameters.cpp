/*
 * One constant table drives the host's parameter layout, the transfer of values between the
 * parameter tree and the Snapshot record, and the texts shown for float values. createLayout walks
 * the table in host order, while readSnapshot, SnapshotReader and writeSnapshot walk it through
 * readOrder, a permutation computed at compile time. Fields are reached by byte offset, so the
 * field kind in a table row must agree with the type of the record member at that offset.
 * applyQuickEdit then works on a finished record, folding the eight quick-edit values into the
 * envelopes, timbre settings and modulation amounts.
 */
#include "parameters/WaveParameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace wave::parameters
{
namespace
{

//==============================================================================================
// The parameter table: one entry per host parameter, in the host's order. The layout, the
// reading and writing of records and the value texts are all derived from it.

enum class Kind : std::uint8_t { integer, flag, real, cutoff };

// How a float parameter's value is written for the host.
enum class Text : std::uint8_t
{
    none,           // integer and on/off parameters: the framework's own text
    whole,          // the filter cutoff: whole Hz
    time,           // envelope times: 3 decimals below 0.1 s, else 2
    twoDecimals,
    threeDecimals,
};

// How a parameter's value lands in the record.
enum class Field : std::uint8_t
{
    none,      // no field (the performance faders act on layers, not on a sound)
    real,      // the raw value
    rounded,   // the raw value rounded to the nearest integer, halves to even
    fromOne,   // a value counted from 1 by the firmware, held from 0
    flag,      // true from a raw value of 0.5
};

// One row of the table. The member defaults describe a plain parameter from 0 to 0 without text or
// field, so each builder below sets just what differs. The strings are held by pointer and must
// live as long as the program.
struct ParameterInfo
{
    const char* id = nullptr;
    const char* name = nullptr;     // the whole name, or the part before the loop number
    int number = 0;                 // the loop number in the name; 0 when there is none
    const char* nameSuffix = "";
    Kind kind = Kind::integer;
    float minimum = 0.0f;
    float maximum = 0.0f;
    // Zero leaves a float parameter continuous; the range then does no snapping.
    float interval = 0.0f;
    float skew = 1.0f;
    float defaultValue = 0.0f;
    const char* label = "";
    Text text = Text::none;
    Field field = Field::none;
    std::size_t offset = 0;         // of the field in the record
    std::size_t readKey = 0;        // where the record reads it: see readOrder below
};

// All bits set, which cannot be the offset of a real member. The real() builder turns it into
// Field::none, and such a row is left out of the read order.
constexpr std::size_t noField = ~std::size_t {};

// While the table is built, count is the write position; afterwards it is compared with the array
// size. One row too many indexes past the array and fails constant evaluation, one too few fails
// the static_assert.
struct ParameterTable
{
    std::array<ParameterInfo, parameterCount> entries {};
    int count = 0;
};

// Offset of one member inside the given element of the routes array, counted from the start of the
// record. The member argument is an offset within ModulationRoute, so route 2 adds two whole
// elements plus that offset.
constexpr std::size_t routeOffset (int route, std::size_t member)
{
    return offsetof (Snapshot, routes) + (std::size_t) route * sizeof (ModulationRoute) + member;
}

// Bounds and default are kept as floats so that all kinds share one row type; whole numbers this
// small convert back exactly in createLayout. The field argument says how the record holds the
// value, which can be a float even though the host sees an integer.
constexpr ParameterInfo integer (const char* id, const char* name, int minimum, int maximum, int def,
                                 Field field, std::size_t offset)
{
    ParameterInfo p;
    p.id = id;
    p.name = name;
    p.kind = Kind::integer;
    p.minimum = (float) minimum;
    p.maximum = (float) maximum;
    p.interval = 1.0f;
    p.defaultValue = (float) def;
    p.field = field;
    p.offset = offset;
    return p;
}

// Minimum and default stay at the row's 0, so a flag starts switched off.
constexpr ParameterInfo flag (const char* id, const char* name, std::size_t offset)
{
    ParameterInfo p;
    p.id = id;
    p.name = name;
    p.kind = Kind::flag;
    p.maximum = 1.0f;
    p.interval = 1.0f;
    p.field = Field::flag;
    p.offset = offset;
    return p;
}

constexpr ParameterInfo real (const char* id, const char* name, float minimum, float maximum, float interval,
                              float def, const char* label, Text text, std::size_t offset, float skew = 1.0f)
{
    ParameterInfo p;
    p.id = id;
    p.name = name;
    p.kind = Kind::real;
    p.minimum = minimum;
    p.maximum = maximum;
    p.interval = interval;
    p.skew = skew;
    p.defaultValue = def;
    p.label = label;
    p.text = text;
    p.field = offset == noField ? Field::none : Field::real;
    p.offset = offset;
    return p;
}

// Splits the displayed name around a number, which displayName joins again: "Oscillator ", 1 and "
// Detune" become "Oscillator 1 Detune". The copy is changed and returned, so it can wrap any
// builder.
constexpr ParameterInfo numbered (ParameterInfo p, int number, const char* suffix = "")
{
    p.number = number;
    p.nameSuffix = suffix;
    return p;
}

// 20 Hz times 2^(127/12): the top of the firmware's 128 cutoff steps.
constexpr float cutoffMaximum = 30685.322265625f;

// The order of the calls is the order in which the host receives the parameters, so moving a line
// changes the host's list. The read key alone decides the separate order in which the record is
// filled.
constexpr ParameterTable buildParameterTable()
{
    ParameterTable t;
    auto add = [&t] (ParameterInfo p, std::size_t readKey)
    {
        p.readKey = readKey;
        t.entries[(std::size_t) t.count++] = p;
    };
    // Singles are read in the order of their fields; a looped family is read as a block, in its
    // own interleaved order, where its first field lies.
    auto single = [&add] (ParameterInfo p) { add (p, p.offset); };

    // Host values 1 to 128 become 0 to 127 in the record through Field::fromOne.
    single (integer ("wavetable", "Wavetable", 1, 128, 1, Field::fromOne, offsetof (Snapshot, wavetable)));
    single (flag ("oscillatorLink", "Oscillator 2 Link", offsetof (Snapshot, oscillatorLink)));
    single (real ("position", "Wave Position", 0, 63, 0.01f, 18, "", Text::twoDecimals, offsetof (Snapshot, position)));
    single (real ("scan", "Wave Envelope", -63, 63, 0.01f, 18, "", Text::twoDecimals, offsetof (Snapshot, scan)));
    single (real ("position2", "Wave 2 Position", 0, 63, 0.01f, 18, "", Text::threeDecimals, offsetof (Snapshot, position2)));
    single (real ("scan2", "Wave 2 Envelope", -63, 63, 0.01f, 18, "", Text::threeDecimals, offsetof (Snapshot, scan2)));

    // The two oscillators; the record keeps each pair side by side (oscillator 1, oscillator 2).
    for (int i = 0; i < 2; ++i)
    {
        const auto n = i + 1;
        const auto pair = (std::size_t) i * sizeof (float);
        // All twelve rows of this loop share one key, the offset of the family's first field. The
        // stable sort in buildReadOrder therefore keeps them together in the order they are added
        // here, although their fields lie at other offsets.
        const auto key = offsetof (Snapshot, oscillator1Detune);
        add (numbered (real (oscillatorDetune[i], "Oscillator ", -64, 63, 0.01f, 0, "ct", Text::threeDecimals,
                             offsetof (Snapshot, oscillator1Detune) + pair), n, " Detune"), key);
        // The host moves in whole semitones, but the record field is a float, hence an integer row
        // with Field::real.
        add (numbered (integer (oscillatorSemitone[i], "Oscillator ", -12, 12, 0, Field::real,
                                offsetof (Snapshot, oscillator1Semitone) + pair), n, " Semitone"), key);
        add (numbered (integer (wavePhase[i], "Wave ", 0, 127, 0, Field::real,
                                offsetof (Snapshot, wave1Phase) + pair), n, " Start Phase"), key);
        add (numbered (real (waveEnvelopeVelocity[i], "Wave ", -64, 63, 0.01f, 0, "", Text::threeDecimals,
                             offsetof (Snapshot, wave1EnvelopeVelocity) + pair), n, " Envelope Velocity"), key);
        add (numbered (real (waveKeytrack[i], "Wave ", -64, 63, 0.01f, 0, "", Text::threeDecimals,
                             offsetof (Snapshot, wave1Keytrack) + pair), n, " Keytrack"), key);
        add (numbered (real (waveLevel[i], "Wave ", 0, 1.125f, 0.001f, 0.5f, "", Text::threeDecimals,
                             offsetof (Snapshot, wave1Level) + pair), n, " Level"), key);
    }

    for (int i = 0; i < 8; ++i)
    {
        const auto key = offsetof (Snapshot, waveEnvTime1);
        // Relies on the eight times, and likewise the eight levels, being consecutive floats in
        // the record. Stage 3 is i = 2, two floats past the first.
        const auto stage = (std::size_t) i * sizeof (float);
        add (numbered (integer (waveEnvelopeTime[i], "Wave Envelope Time ", 0, 127, 0, Field::real,
                                offsetof (Snapshot, waveEnvTime1) + stage), i + 1), key);
        add (numbered (integer (waveEnvelopeLevel[i], "Wave Envelope Level ", 0, 127, 0, Field::real,
                                offsetof (Snapshot, waveEnvLevel1) + stage), i + 1), key);
    }

    // The record holds the key-off point as 0 to 7; applyQuickEdit uses that zero-based form as an
    // index.
    single (integer ("waveEnvKeyOff", "Wave Envelope Key Off Point", 1, 8, 1, Field::fromOne, offsetof (Snapshot, waveEnvKeyOff)));
    single (integer ("waveEnvLoopStart", "Wave Envelope Loop Start", 1, 8, 1, Field::fromOne, offsetof (Snapshot, waveEnvLoopStart)));
    single (flag ("waveEnvLoopEnabled", "Wave Envelope Loop", offsetof (Snapshot, waveEnvLoopEnabled)));

    for (int i = 0; i < 8; ++i)
        add (numbered (real (performanceFader[i], "Performance Fader ", 0, 1, 0.001f, 0, "", Text::threeDecimals, noField),
                       i + 1), noField);

    for (int i = 0; i < 2; ++i)
    {
        // The distance between the two rate fields is applied to every LFO field, so both LFO
        // groups in the record must have the same members in the same order.
        const auto lfo = (std::size_t) i * (offsetof (Snapshot, lfo2Rate) - offsetof (Snapshot, lfo1Rate));
        const auto key = offsetof (Snapshot, lfo1Rate);
        add (numbered (integer (lfoRate[i], "LFO ", 0, 127, 0, Field::real, offsetof (Snapshot, lfo1Rate) + lfo), i + 1, " Rate"), key);
        add (numbered (integer (lfoShape[i], "LFO ", 0, 5, 0, Field::rounded, offsetof (Snapshot, lfo1Shape) + lfo), i + 1, " Shape"), key);
        add (numbered (integer (lfoSymmetry[i], "LFO ", -64, 63, 0, Field::real, offsetof (Snapshot, lfo1Symmetry) + lfo), i + 1, " Symmetry"), key);
        add (numbered (integer (lfoHumanize[i], "LFO ", 0, 7, 0, Field::rounded, offsetof (Snapshot, lfo1Humanize) + lfo), i + 1, " Humanize"), key);
        add (numbered (integer (lfoSync[i], "LFO ", 0, 2, 0, Field::rounded, offsetof (Snapshot, lfo1Sync) + lfo), i + 1, " Sync"), key);
        add (numbered (integer (lfoPhase[i], "LFO ", 0, 360, 0, Field::real, offsetof (Snapshot, lfo1Phase) + lfo), i + 1, " Phase"), key);
    }

    single (flag ("glideActive", "Glide Active", offsetof (Snapshot, glideActive)));
    single (integer ("glideType", "Glide Type", 1, 6, 1, Field::rounded, offsetof (Snapshot, glideType)));
    single (integer ("glideRate", "Glide Rate", 0, 127, 0, Field::real, offsetof (Snapshot, glideRate)));
    single (integer ("glideTimeMode", "Glide Time/Distance", 0, 1, 0, Field::rounded, offsetof (Snapshot, glideTimeMode)));
    single (integer ("glideRateModSource", "Glide Rate Mod Source", 0, 39, 38, Field::rounded, offsetof (Snapshot, glideRateModSource)));
    single (integer ("glideRateModAmount", "Glide Rate Mod Amount", -64, 63, 0, Field::real, offsetof (Snapshot, glideRateModAmount)));

    for (int r = 0; r < modulationRouteCount; ++r)
    {
        const auto key = offsetof (Snapshot, routes);
        add (numbered (integer (modulationSource[r], "Modulation ", 0, 39, 37, Field::rounded,
                                routeOffset (r, offsetof (ModulationRoute, source))), r + 1, " Source"), key);
        add (numbered (integer (modulationControl[r], "Modulation ", 0, 39, 38, Field::rounded,
                                routeOffset (r, offsetof (ModulationRoute, control))), r + 1, " Control"), key);
        add (numbered (integer (modulationAmount[r], "Modulation ", -64, 63, 0, Field::real,
                                routeOffset (r, offsetof (ModulationRoute, amount))), r + 1, " Amount"), key);
    }

    single (real ("balance", "Oscillator Balance", 0, 1, 0.001f, 0.5f, "", Text::threeDecimals, offsetof (Snapshot, balance)));
    single (real ("detune", "Oscillator Detune", -50, 50, 0.01f, 7, "ct", Text::twoDecimals, offsetof (Snapshot, detune)));
    single (real ("noise", "Noise", 0, 1, 0.001f, 0, "", Text::threeDecimals, offsetof (Snapshot, noise)));

    {
        // Built as an ordinary float row and then switched to the cutoff kind. makeFloatParameter
        // then uses the semitone conversions in place of interval and skew, which is why the
        // interval is 0 here.
        auto cutoff = real ("cutoff", "Cutoff", 20, cutoffMaximum, 0, 8200, "Hz", Text::whole, offsetof (Snapshot, cutoff));
        cutoff.kind = Kind::cutoff;
        single (cutoff);
    }

    single (integer ("filterMode", "Filter Mode", 0, 3, 0, Field::rounded, offsetof (Snapshot, filterMode)));
    single (real ("resonance", "Resonance", 0, 1, 0.001f, 0.18f, "", Text::threeDecimals, offsetof (Snapshot, resonance)));
    single (real ("filterEnv", "Filter Envelope", -64, 63, 0.01f, 28, "", Text::twoDecimals, offsetof (Snapshot, filterEnv)));
    single (real ("filterVelocity", "Filter Velocity", -64, 63, 0.01f, 0, "", Text::threeDecimals, offsetof (Snapshot, filterVelocity)));
    single (real ("filterKeytrack", "Filter Keytrack", -64, 63, 0.01f, 0, "", Text::threeDecimals, offsetof (Snapshot, filterKeytrack)));
    single (integer ("filterKeyCenter", "Filter Key Center", 0, 127, 60, Field::rounded, offsetof (Snapshot, filterKeyCenter)));
    single (real ("drive", "Circuit Drive", 0, 18, 0.01f, 2, "dB", Text::twoDecimals, offsetof (Snapshot, drive)));

    // Envelope times run on a strongly skewed range so that short times get most of the travel.
    constexpr float timeSkew = 0.2f;
    // With a skew of 0.2 the value grows with the fifth power of the knob travel: halfway gives
    // 0.5^5 = 1/32 of the range, about 4.06 s out of 130 s.
    single (real ("attack", "Attack", 0.001f, 130, 0, 0.008f, "s", Text::time, offsetof (Snapshot, attack), timeSkew));
    single (real ("decay", "Decay", 0.001f, 130, 0, 0.45f, "s", Text::time, offsetof (Snapshot, decay), timeSkew));
    single (real ("sustain", "Sustain", 0, 1, 0.001f, 0.72f, "", Text::threeDecimals, offsetof (Snapshot, sustain)));
    single (real ("release", "Release", 0.001f, 130, 0, 0.65f, "s", Text::time, offsetof (Snapshot, release), timeSkew));
    single (real ("filterDelay", "Filter Envelope Delay", 0, 130, 0, 0, "s", Text::time, offsetof (Snapshot, filterDelay), timeSkew));
    single (real ("filterAttack", "Filter Envelope Attack", 0.001f, 130, 0, 0.008f, "s", Text::time, offsetof (Snapshot, filterAttack), timeSkew));
    single (real ("filterDecay", "Filter Envelope Decay", 0.001f, 130, 0, 0.45f, "s", Text::time, offsetof (Snapshot, filterDecay), timeSkew));
    single (real ("filterSustain", "Filter Envelope Sustain", 0, 1, 0.001f, 0.72f, "", Text::threeDecimals, offsetof (Snapshot, filterSustain)));
    single (real ("filterRelease", "Filter Envelope Release", 0.001f, 130, 0, 0.65f, "s", Text::time, offsetof (Snapshot, filterRelease), timeSkew));

    for (int i = 0; i < 4; ++i)
    {
        const auto key = offsetof (Snapshot, filterEnvAttackModSource);
        // The same stride serves the sources, stored as 32-bit integers, and the amounts, stored
        // as floats, because both are four bytes wide.
        const auto stage = (std::size_t) i * sizeof (float);
        add (numbered (integer (filterEnvelopeModSource[i], "Filter Envelope Stage ", 0, 39, 37, Field::rounded,
                                offsetof (Snapshot, filterEnvAttackModSource) + stage), i + 1, " Mod Source"), key);
        add (numbered (integer (filterEnvelopeModAmount[i], "Filter Envelope Stage ", -64, 63, 0, Field::real,
                                offsetof (Snapshot, filterEnvAttackModAmount) + stage), i + 1, " Mod Amount"), key);
    }

    {
        auto highpass = real ("highpassCutoff", "High-pass Cutoff", 20, cutoffMaximum, 0, 20, "Hz", Text::threeDecimals,
                              offsetof (Snapshot, highpassCutoff));
        highpass.kind = Kind::cutoff;
        single (highpass);
    }

    single (integer ("highpassEnvelopeSelect", "High-pass Envelope", 0, 3, 1, Field::rounded, offsetof (Snapshot, highpassEnvelopeSelect)));
    single (real ("highpassEnvelopeAmount", "High-pass Envelope Amount", -64, 63, 0.01f, 0, "", Text::threeDecimals, offsetof (Snapshot, highpassEnvelopeAmount)));
    single (real ("highpassVelocity", "High-pass Velocity", -64, 63, 0.01f, 0, "", Text::threeDecimals, offsetof (Snapshot, highpassVelocity)));
    single (real ("highpassKeytrack", "High-pass Keytrack", -64, 63, 0.01f, 0, "", Text::threeDecimals, offsetof (Snapshot, highpassKeytrack)));
    single (integer ("highpassKeyCenter", "High-pass Key Center", 0, 127, 60, Field::rounded, offsetof (Snapshot, highpassKeyCenter)));
    single (real ("bandpassBandwidth", "Band-pass Bandwidth", 0, 127, 0.01f, 0, "", Text::threeDecimals, offsetof (Snapshot, bandpassBandwidth)));

    for (int i = 0; i < 4; ++i)
    {
        const auto key = offsetof (Snapshot, freeEnvTime1);
        const auto stage = (std::size_t) i * sizeof (float);
        add (numbered (integer (freeEnvelopeTime[i], "Free Envelope Time ", 0, 127, 0, Field::real,
                                offsetof (Snapshot, freeEnvTime1) + stage), i + 1), key);
        add (numbered (integer (freeEnvelopeLevel[i], "Free Envelope Level ", -64, 63, 0, Field::real,
                                offsetof (Snapshot, freeEnvLevel1) + stage), i + 1), key);
    }

    single (integer ("freeEnvZeroAxis", "Free Envelope Zero Axis", -64, 63, 0, Field::real, offsetof (Snapshot, freeEnvZeroAxis)));

    // These names come complete from quickEditNames, so the rows are not numbered. The eight
    // fields must be consecutive floats starting at quickAttack.
    for (int i = 0; i < 8; ++i)
        add (real (quickEdit[i], quickEditNames[i], -1, 1, 0.001f, 0, "", Text::threeDecimals,
                   offsetof (Snapshot, quickAttack) + (std::size_t) i * sizeof (float)),
             offsetof (Snapshot, quickAttack));

    single (real ("pan", "Pan", -1, 1, 0.001f, 0, "", Text::threeDecimals, offsetof (Snapshot, pan)));
    single (integer ("panMode", "Pan Modulation Mode", 0, 2, 1, Field::rounded, offsetof (Snapshot, panMode)));
    single (real ("output", "Output", -30, 6, 0.01f, -7, "dB", Text::twoDecimals, offsetof (Snapshot, output)));
    single (real ("circuitAge", "Circuit Age", 0, 1, 0.001f, 0.18f, "", Text::threeDecimals, offsetof (Snapshot, circuitAge)));

    return t;
}

// Evaluated entirely at compile time, so the checks below stop the build when the table and the
// record disagree, and nothing has to be initialised at start-up.
constexpr ParameterTable parameterTable = buildParameterTable();
static_assert (parameterTable.count == parameterCount);

constexpr int countOf (Kind kind)
{
    int n = 0;
    for (const auto& p : parameterTable.entries)
        n += p.kind == kind ? 1 : 0;
    return n;
}

// The three totals below add up to 140 + 3 + 54 = 197 parameters. Taking away the eight
// performance faders, which have no field, leaves the 189 that are read into the record. Adding a
// parameter means updating these numbers.
static_assert (countOf (Kind::integer) == 140);
static_assert (countOf (Kind::flag) == 3);
static_assert (countOf (Kind::real) + countOf (Kind::cutoff) == 54);

constexpr int fieldCount()
{
    int n = 0;
    for (const auto& p : parameterTable.entries)
        n += p.field != Field::none ? 1 : 0;
    return n;
}

constexpr int snapshotParameterCount = fieldCount();
static_assert (snapshotParameterCount == 189);

// Every field that a parameter fills lies inside the record and is filled by one parameter only.
constexpr bool fieldsAreDistinctAndInside()
{
    for (int a = 0; a < parameterCount; ++a)
    {
        const auto& p = parameterTable.entries[(std::size_t) a];
        if (p.field == Field::none)
            continue;
        // Rounded and counted-from-one fields are 32-bit integers, the same size as a float, so
        // two sizes cover all field kinds.
        const auto size = p.field == Field::flag ? sizeof (bool) : sizeof (float);
        if (p.offset + size > sizeof (Snapshot))
            return false;
        // Starting at a + 1 compares each pair of rows once. Two rows clash when their fields
        // start at the same offset, as happens when a line is copied without changing its member.
        for (int b = a + 1; b < parameterCount; ++b)
            if (parameterTable.entries[(std::size_t) b].field != Field::none
                && parameterTable.entries[(std::size_t) b].offset == p.offset)
                return false;
    }
    return true;
}

static_assert (fieldsAreDistinctAndInside());

// The order in which the record is read from and written to the tree: by field, with each
// looped family kept together in its interleaved host order (oscillator 1 before oscillator 2,
// time 1 and level 1 before time 2 ...). A stable insertion sort of the host order by key.
constexpr std::array<std::uint8_t, snapshotParameterCount> buildReadOrder()
{
    // Holds table indices in a byte, which is enough for 197 rows.
    std::array<std::uint8_t, snapshotParameterCount> order {};
    int n = 0;
    for (int i = 0; i < parameterCount; ++i)
    {
        // Rows without a field are skipped before their key is looked at, which leaves exactly as
        // many indices as the array has places.
        if (parameterTable.entries[(std::size_t) i].field == Field::none)
            continue;
        const auto key = parameterTable.entries[(std::size_t) i].readKey;
        int j = n++;
        // The strict comparison makes the sort stable: a row moves past larger keys but stops at
        // an equal one. Keys 10, 4, 10 in host order give the indices 1, 0, 2, with the two tens
        // still in host order.
        while (j > 0 && parameterTable.entries[order[(std::size_t) j - 1]].readKey > key)
        {
            order[(std::size_t) j] = order[(std::size_t) j - 1];
            --j;
        }
        order[(std::size_t) j] = (std::uint8_t) i;
    }
    return order;
}

constexpr auto readOrder = buildReadOrder();

//==============================================================================================

// Round to the nearest integer with halves going to the even neighbour, whatever the FPU's
// rounding mode; out-of-range and NaN values are pinned so the conversion is always defined.
std::int32_t roundHalfEven (float value) noexcept
{
    // NaN is the one value that differs from itself. It becomes 0 here, because converting it to
    // an integer would be undefined.
    if (! (value == value))
        return 0;

    const double v = value;
    // Working from floor makes negative values follow the same rule. 2.5 has the even floor 2 and
    // stays there, 3.5 goes up to 4, and -2.5 has the odd floor -3 and goes up to -2. For an
    // infinity the fraction is NaN, both comparisons fail, and the clamp below takes over.
    double r = std::floor (v);
    const double fraction = v - r;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod (r, 2.0) != 0.0))
        r += 1.0;

    // A double holds both 32-bit limits exactly. As a float the upper limit would round up to
    // 2147483648, and the conversion after the clamp could overflow.
    constexpr double lowest = (double) std::numeric_limits<std::int32_t>::min();
    constexpr double highest = (double) std::numeric_limits<std::int32_t>::max();
    return (std::int32_t) std::clamp (r, lowest, highest);
}

// The cutoff arithmetic is done in single precision, as the instrument's tables were made: the
// top step then lands exactly on the range's end, 30685.322265625 Hz.
constexpr float cutoffBase = 20.0f;
constexpr float maximumCutoffStep = 127.0f;

float stepForFrequency (float hz) noexcept
{
    // Twelve steps per octave above 20 Hz: 40 Hz is step 12 and 8200 Hz about step 104.15. Raising
    // the input to 20 Hz first keeps the logarithm away from zero and negative frequencies, so the
    // lowest result is 0.
    return 12.0f * std::log2 (std::max (hz, cutoffBase) / cutoffBase);
}

float frequencyForStep (float step) noexcept
{
    // Limits the top but not the bottom, so callers have to deal with negative steps. With the
    // constant as the first argument of std::min, a NaN step fails the comparison and gives step
    // 127 instead of spreading.
    return cutoffBase * std::exp2 (std::min (maximumCutoffStep, step) / 12.0f);
}

// The host's cutoff knobs move in the firmware's semitone steps; the range's conversions work
// on the value alone (the start and end are fixed at 20 Hz and step 127).
float cutoffFromNormalised (float, float, float normalised)
{
    // The knob is linear in steps, not in Hz: halfway is step 63.5, about 783 Hz.
    const float x = maximumCutoffStep * normalised;
    return x < 0.0f ? cutoffBase : frequencyForStep (x);
}

float cutoffToNormalised (float, float, float hz)
{
    // The inverse of cutoffFromNormalised between 20 Hz and the top step; frequencies outside that
    // range land on 0 or 1.
    const float s = stepForFrequency (hz);
    return s < 0.0f ? 0.0f : std::min (maximumCutoffStep, s) / maximumCutoffStep;
}

float snapCutoff (float, float, float hz)
{
    const float unclamped = stepForFrequency (hz);
    // Snapping goes to the nearest whole step, not the nearest Hz: 8200 Hz is step 104.15, which
    // becomes step 104, about 8127.5 Hz.
    const float s = unclamped < 0.0f ? 0.0f : std::round (std::min (maximumCutoffStep, unclamped));
    return frequencyForStep (s);
}

juce::String formatParameterValue (Text text, float value)
{
    switch (text)
    {
        case Text::whole:         return juce::String (roundHalfEven (value));
        // The extra decimal keeps short times distinguishable: 0.008 s shows as 0.008, while 0.45
        // s needs two decimals.
        case Text::time:          return juce::String (value, value < 0.1f ? 3 : 2);
        case Text::twoDecimals:   return juce::String (value, 2);
        case Text::threeDecimals:
        case Text::none:          break;
    }
    return juce::String (value, 3);
}

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const ParameterInfo& p, const juce::String& name)
{
    // The two forms of range differ in how they map: the cutoff form hands conversion and snapping
    // to the three functions above, the other uses interval and skew from the row. The final false
    // keeps the skew one-sided, starting from the minimum.
    auto range = p.kind == Kind::cutoff
                   ? juce::NormalisableRange<float> (p.minimum, p.maximum, cutoffFromNormalised, cutoffToNormalised, snapCutoff)
                   : juce::NormalisableRange<float> (p.minimum, p.maximum, p.interval, p.skew, false);

    // Copied so that the lambda captures a value of its own; the parameter keeps the lambda long
    // after this function has returned.
    const auto text = p.text;
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel (p.label)
                          .withStringFromValueFunction ([text] (float value, int) { return formatParameterValue (text, value); });

    // The 1 is the parameter's version hint, the same one createLayout gives to integer and on/off
    // parameters.
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { p.id, 1 }, name, range, p.defaultValue, attributes);
}

// An integer parameter that tells the host it moves in whole steps. The framework counts an
// integer parameter's steps but reports them only for a parameter marked discrete; a host would
// otherwise show and automate a wavetable number or a semitone as a continuous value.
class SteppedIntParameter final : public juce::AudioParameterInt
{
public:
    using juce::AudioParameterInt::AudioParameterInt;

    bool isDiscrete() const override { return true; }
};

juce::String displayName (const ParameterInfo& p)
{
    juce::String name (p.name);
    // A number of 0 means that p.name is already the whole name.
    if (p.number != 0)
        name << p.number;
    return name + p.nameSuffix;
}

//==============================================================================================
// Access to the record's fields by byte offset (the record is standard-layout plain data).

float loadFloat (const Snapshot& s, std::size_t offset) noexcept
{
    // Copying bytes avoids reading the record through a pointer of the wrong type. The offset must
    // belong to a float field, that is a row with Field::real; loadInt and loadFlag have the same
    // condition for their types.
    float v;
    std::memcpy (&v, reinterpret_cast<const char*> (&s) + offset, sizeof v);
    return v;
}

std::int32_t loadInt (const Snapshot& s, std::size_t offset) noexcept
{
    std::int32_t v;
    std::memcpy (&v, reinterpret_cast<const char*> (&s) + offset, sizeof v);
    return v;
}

bool loadFlag (const Snapshot& s, std::size_t offset) noexcept
{
    bool v;
    std::memcpy (&v, reinterpret_cast<const char*> (&s) + offset, sizeof v);
    return v;
}

// The type of v decides how many bytes are written, so it must match the field exactly: a double
// in place of a float would overwrite the neighbouring field.
template <typename T>
void store (Snapshot& s, std::size_t offset, T v) noexcept
{
    std::memcpy (reinterpret_cast<char*> (&s) + offset, &v, sizeof v);
}

//==============================================================================================
// Quick-edit factor shapes.

// Times: -1 divides by 16, +1 multiplies by 16.
float timeFactor (float q) noexcept
{
    // Two to the power of 4q: 0 gives 1, 0.5 gives 4 and -0.25 gives one half. Values beyond
    // either end stay at 1/16 or 16, and a NaN fails the comparison and gives 1/16.
    return q >= -1.0f ? std::exp2 (4.0f * std::min (q, 1.0f)) : 0.0625f;
}

// Modulation amounts: -1 removes, +1 doubles.
float amountFactor (float q) noexcept
{
    // A straight line from 0 through 1 to 2, so an amount keeps its sign. A NaN fails the
    // comparison and gives 0.
    return q >= -1.0f ? std::min (q, 1.0f) + 1.0f : 0.0f;
}

// The clamp applies even when delta is 0, so a stored value outside the limits is pulled in by an
// edit that changes nothing else. The same holds for scaleClamped with a factor of 1.
void addClamped (float& value, float delta, float low, float high) noexcept
{
    value = std::clamp (value + delta, low, high);
}

void scaleClamped (float& value, float factor, float low, float high) noexcept
{
    value = std::clamp (value * factor, low, high);
}

} // namespace

//==============================================================================================

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& p : parameterTable.entries)
    {
        const auto name = displayName (p);
        const juce::ParameterID id { p.id, 1 };

        switch (p.kind)
        {
            case Kind::integer:
                // Created directly from the bounds, so interval, skew, label and text of an
                // integer row are not used.
                layout.add (std::make_unique<SteppedIntParameter> (id, name, (int) p.minimum, (int) p.maximum, (int) p.defaultValue));
                break;
            case Kind::flag:
                layout.add (std::make_unique<juce::AudioParameterBool> (id, name, p.defaultValue >= 0.5f));
                break;
            case Kind::real:
            case Kind::cutoff:
                layout.add (makeFloatParameter (p, name));
                break;
        }
    }

    return layout;
}

namespace
{
// One parameter's tree value into its field of the record.
void readField (Snapshot& s, const ParameterInfo& p, const std::atomic<float>* value) noexcept
{
    // A parameter the tree does not know has a null pointer and reads as 0. Relaxed loading makes
    // each value whole by itself but does not order values among each other, so a record read
    // during a change can mix old and new settings.
    const float raw = value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f;

    switch (p.field)
    {
        // A restored host state can leave a parameter holding no number at all; the sound
        // engine would carry it into its filters for good, so it reads as the default.
        case Field::real:    store (s, p.offset, raw == raw ? raw : p.defaultValue); break;
        // roundHalfEven has already turned a NaN into 0, so the integer fields need no test of
        // their own, and a NaN compares false for a flag.
        case Field::rounded: store (s, p.offset, roundHalfEven (raw)); break;
        case Field::fromOne: store (s, p.offset, (std::int32_t) (roundHalfEven (raw) - 1)); break;
        case Field::flag:    store (s, p.offset, raw >= 0.5f); break;
        case Field::none:    break;
    }
}
} // namespace

Snapshot readSnapshot (const juce::AudioProcessorValueTreeState& tree) noexcept
{
    // Looks every parameter up by its text id on each call. SnapshotReader gives the same record
    // without those lookups, for code that reads repeatedly.
    Snapshot s;
    for (const auto index : readOrder)
    {
        const auto& p = parameterTable.entries[index];
        readField (s, p, tree.getRawParameterValue (juce::StringRef (p.id)));
    }
    return s;
}

SnapshotReader::SnapshotReader (const juce::AudioProcessorValueTreeState& tree)
{
    // Ties the size of the pointer array to the table, since position i in values belongs to the
    // row at readOrder[i] both here and in read().
    static_assert (std::tuple_size_v<decltype (values)> == readOrder.size());
    // The pointers refer to values owned by the tree, so the tree must outlive the reader.
    for (std::size_t i = 0; i < readOrder.size(); ++i)
        values[i] = tree.getRawParameterValue (juce::StringRef (parameterTable.entries[readOrder[i]].id));
}

Snapshot SnapshotReader::read() const noexcept
{
    Snapshot s;
    for (std::size_t i = 0; i < readOrder.size(); ++i)
        readField (s, parameterTable.entries[readOrder[i]], values[i]);
    return s;
}

void writeSnapshot (juce::AudioProcessorValueTreeState& tree, const Snapshot& snapshot, bool includeOutputAndAge,
                    const std::function<bool (const juce::RangedAudioParameter&)>& leave)
{
    // Follows the same order as reading. The performance faders are not in it, so writing a sound
    // leaves them as they are.
    for (const auto index : readOrder)
    {
        const auto& p = parameterTable.entries[index];

        // Recognises the two parameters by their field, so the sound can be replaced while output
        // level and circuit age keep their current settings.
        if (! includeOutputAndAge
            && (p.offset == offsetof (Snapshot, output) || p.offset == offsetof (Snapshot, circuitAge)))
            continue;

        auto* parameter = tree.getParameter (juce::StringRef (p.id));
        // An empty leave function skips nothing. It is called with parameters that exist in the
        // tree, and returning true keeps the current value.
        if (parameter == nullptr || (leave && leave (*parameter)))
            continue;

        float v = 0.0f;
        switch (p.field)
        {
            case Field::real:    v = loadFloat (snapshot, p.offset); break;
            case Field::rounded: v = (float) loadInt (snapshot, p.offset); break;
            // The 1 is added after the conversion to float, so even the largest stored integer
            // cannot overflow. A record value of 200 for the wavetable becomes 201 and is then
            // held to 128.
            case Field::fromOne: v = (float) loadInt (snapshot, p.offset) + 1.0f; break;
            case Field::flag:    v = loadFlag (snapshot, p.offset) ? 1.0f : 0.0f; break;
            case Field::none:    continue;
        }

        // A stored record may hold any bit pattern. What is not a number carries no value, so the
        // parameter takes its default; anything else, infinities included, is held to the range.
        const auto& range = parameter->getNormalisableRange();
        // getDefaultValue is already normalised, so it skips the conversion; any other value is
        // limited in its own units first and then converted, because setValueNotifyingHost expects
        // 0 to 1.
        const auto normalised = std::isnan (v) ? parameter->getDefaultValue()
                                               : parameter->convertTo0to1 (std::clamp (v, range.start, range.end));
        parameter->setValueNotifyingHost (normalised);
    }
}

float cutoffFrequencyForStep (float step) noexcept
{
    // Negative steps give 20 Hz and steps above 127 the top frequency, so callers can add offsets
    // to a step without limiting it first.
    return step < 0.0f ? cutoffBase : frequencyForStep (step);
}

float cutoffStepForFrequency (float hz) noexcept
{
    const float s = stepForFrequency (hz);
    return s < 0.0f ? 0.0f : std::min (maximumCutoffStep, s);
}

// Changes the record in place and leaves the quick-edit values standing, so a second call on the
// same record applies them again. It belongs on a freshly read record, once.
void applyQuickEdit (Snapshot& s) noexcept
{
    constexpr float envelopeStep = 48.0f;   // wave- and free-envelope time units per quick unit
    constexpr float levelStep = 64.0f;
    constexpr float longestTime = 130.0f;   // seconds

    // The raw key-off point decides which stages exist, while the clamped copy is used as an
    // index, so a record with a point outside 0 to 7 cannot reach past the field arrays.
    const int keyOff = s.waveEnvKeyOff;
    const int k = std::clamp (keyOff, 0, 7);

    // Attack.
    const float qA = s.quickAttack;
    // Wave and free envelope times are on a scale up to 127, so they are shifted, not multiplied:
    // a quick value of 0.5 adds 24, and a time of 110 ends at 127.
    addClamped (s.waveEnvTime1, envelopeStep * qA, 0.0f, 127.0f);
    addClamped (s.freeEnvTime1, envelopeStep * qA, 0.0f, 127.0f);
    // The times in seconds are multiplied. At -1 an attack of 0.008 s becomes 0.0005 s, below the
    // parameter's own minimum of 0.001 s, since the lower limit here is 0.
    scaleClamped (s.attack, timeFactor (qA), 0.0f, longestTime);
    scaleClamped (s.filterAttack, timeFactor (qA), 0.0f, longestTime);

    // Decay. The wave envelope has a decay stage only when the key-off point lies beyond stage 1.
    const float qD = s.quickDecay;
    scaleClamped (s.decay, timeFactor (qD), 0.0f, longestTime);
    scaleClamped (s.filterDecay, timeFactor (qD), 0.0f, longestTime);
    // With a key-off point of 0 the release loop below already starts at index 1; the test keeps
    // decay from changing a stage that belongs to release.
    if (keyOff > 0)
        addClamped (s.waveEnvTime2, envelopeStep * qD, 0.0f, 127.0f);
    addClamped (s.freeEnvTime2, envelopeStep * qD, 0.0f, 127.0f);

    // Sustain: the wave envelope holds at its key-off stage.
    const float qS = s.quickSustain;
    // The clamped index picks the level through a pointer to member, so the edit follows the
    // key-off point wherever it is set.
    addClamped (s.*waveEnvLevelFields[k], levelStep * qS, 0.0f, 127.0f);
    addClamped (s.freeEnvLevel3, levelStep * qS, -64.0f, 63.0f);
    addClamped (s.sustain, 0.5f * qS, 0.0f, 1.0f);
    addClamped (s.filterSustain, 0.5f * qS, 0.0f, 1.0f);

    // Release: every wave-envelope stage after the key-off point.
    const float qR = s.quickRelease;
    scaleClamped (s.release, timeFactor (qR), 0.0f, longestTime);
    scaleClamped (s.filterRelease, timeFactor (qR), 0.0f, longestTime);
    // With a key-off point of 3 this covers the stages at index 4 to 7. At 7 no stage is left
    // after it, and the quick release acts on the other envelopes alone.
    if (keyOff < 7)
        for (int stage = k + 1; stage < 8; ++stage)
            addClamped (s.*waveEnvTimeFields[stage], envelopeStep * qR, 0.0f, 127.0f);
    addClamped (s.freeEnvTime4, envelopeStep * qR, 0.0f, 127.0f);

    // Timbre: wave positions, resonance, and the cutoff by 24 semitone steps per unit.
    const float qT = s.quickTimbre;
    addClamped (s.position, 20.0f * qT, 0.0f, 63.0f);
    addClamped (s.position2, 20.0f * qT, 0.0f, 63.0f);
    addClamped (s.resonance, 0.35f * qT, 0.0f, 1.0f);
    // Adding steps shifts by musical interval: at 0.5 the cutoff rises 12 steps, from 8200 Hz to
    // 16400 Hz. At 1 it would reach step 128.15 and stops at 127. The result is not snapped to a
    // whole step.
    s.cutoff = cutoffFrequencyForStep (cutoffStepForFrequency (s.cutoff) + 24.0f * qT);

    auto scaleRoutes = [&s] (std::initializer_list<ModulationRouteIndex> routes, float factor)
    {
        // route() has to give access to the record's own element, since the amount is changed
        // through it. A doubled amount of 40 stops at 63, and one of -40 at -64.
        for (const auto r : routes)
            scaleClamped (s.route (r).amount, factor, -64.0f, 63.0f);
    };

    using R = ModulationRouteIndex;
    scaleRoutes ({ R::osc1PitchMod1, R::osc1PitchMod2, R::osc2PitchMod1, R::osc2PitchMod2 },
                 amountFactor (s.quickPitchMod));
    // Shares no route with the pitch list above, so each amount is scaled by one factor at most.
    scaleRoutes ({ R::wave1Mod1, R::wave1Mod2, R::wave2Mod1, R::wave2Mod2, R::filterMod1, R::filterMod2 },
                 amountFactor (s.quickTimbreMod));

    // Scales the wave envelope amounts of both waves around zero: -1 stops the scan, 0 leaves it
    // and 1 doubles it up to the limits.
    const float gW = amountFactor (s.quickWavescan);
    scaleClamped (s.scan, gW, -64.0f, 63.0f);
    scaleClamped (s.scan2, gW, -64.0f, 63.0f);
}

} // namespace wave::parameters
