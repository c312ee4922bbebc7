// The sound record's conversions: every byte through each of the nine pot conversions and back,
// with the bytes that do not come back listed; the whole-record decoding at its edges.

#include "parameters/ParameterTestHost.h"
#include "plugin/processor/SoundRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
using wave::plugin::PotConversion;

// A byte b that does not come back comes back as the lowest byte of the same value: the rate
// scales hold equal time constants for neighbouring rates.
struct ConversionCase
{
    PotConversion conversion;
    std::map<int, int> lossy; // byte -> the byte it comes back as
};

std::map<int, int> lossyBytes (PotConversion c)
{
    std::map<int, int> lossy;
    for (int b = 0; b < 128; ++b)
    {
        const float value = wave::plugin::potValueForByte (c, (std::uint8_t) b);
        EXPECT_TRUE (std::isfinite (value)) << (int) c << " " << b;
        const int back = wave::plugin::potByteForValue (c, value);
        if (back != b)
            lossy[b] = back;
    }
    return lossy;
}

TEST (SoundRecordTest, EveryByteGoesThroughEachConversionAndBackExceptTheListedTies)
{
    const std::vector<ConversionCase> cases {
        { PotConversion::plain, {} },
        { PotConversion::centred, {} },
        { PotConversion::quarterSteps, {} },
        { PotConversion::level112, {} },
        { PotConversion::unit127, {} },
        { PotConversion::cutoff, {} },
        // The rate scales repeat a time constant at the bottom and near the top.
        { PotConversion::envelopeRate, { { 1, 0 }, { 118, 117 }, { 120, 119 }, { 123, 122 }, { 125, 124 }, { 126, 124 } } },
        { PotConversion::attackRate, { { 118, 117 }, { 120, 119 }, { 123, 122 }, { 125, 124 }, { 126, 124 } } },
        // Rate 1 has rate 0's time constant, and rate 0 is "no delay" here.
        { PotConversion::delayRate, { { 1, 0 }, { 118, 117 }, { 120, 119 }, { 123, 122 }, { 125, 124 }, { 126, 124 } } },
    };
    ASSERT_EQ (cases.size(), (std::size_t) wave::plugin::potConversionCount);
    for (const auto& c : cases)
        EXPECT_EQ (lossyBytes (c.conversion), c.lossy) << "conversion " << (int) c.conversion;
}

TEST (SoundRecordTest, BitSevenIsClearedAndHostileValuesGiveBytesInRange)
{
    for (int c = 0; c < wave::plugin::potConversionCount; ++c)
    {
        const auto conversion = (PotConversion) c;
        for (int b = 0; b < 128; ++b)
            EXPECT_EQ (wave::plugin::potValueForByte (conversion, (std::uint8_t) (b | 0x80)),
                       wave::plugin::potValueForByte (conversion, (std::uint8_t) b));
        for (float x : { std::nanf (""), INFINITY, -INFINITY, 1.0e30f, -1.0e30f })
            EXPECT_LE (wave::plugin::potByteForValue (conversion, x), 127) << c << " " << x;
        EXPECT_EQ (wave::plugin::potByteForValue (conversion, std::nanf ("")), 0) << c;
    }
    // Values between two steps: half to even, and the nearest rate, lower on a tie.
    EXPECT_EQ (wave::plugin::potByteForValue (PotConversion::centred, 0.5f), 64);
    EXPECT_EQ (wave::plugin::potByteForValue (PotConversion::centred, 1.5f), 66);
    EXPECT_EQ (wave::plugin::potByteForValue (PotConversion::delayRate, 0.0f), 0);
    EXPECT_EQ (wave::plugin::encodeRouteAmount (3.0f, true), 88);
    EXPECT_EQ (wave::plugin::encodeRouteAmount (-64.0f, false), 0);
    EXPECT_EQ (wave::plugin::encodeRouteAmount (std::nanf (""), false), 64);
    EXPECT_EQ (wave::plugin::decodeRouteAmount (88, true), 3.0f);
    EXPECT_EQ (wave::plugin::decodeRouteAmount (95, true), 3.0f); // the low three bits are not heard
}

// The other record parameters: every whole byte's value goes back to a byte that plays the same
// value, each parameter reads the field the decoding fills from its byte, and values from outside
// give bytes the field can hold.
TEST (SoundRecordTest, RecordParametersGoThroughTheirBytesAndBack)
{
    using wave::plugin::recordParameterBindings;
    std::set<int> bytes;
    for (const auto& binding : recordParameterBindings)
    {
        SCOPED_TRACE (binding.parameterId);
        EXPECT_TRUE (bytes.insert (binding.recordByte).second) << "one byte, one parameter";
        for (int b = 0; b < 256; ++b)
        {
            const float value = wave::plugin::recordParameterValue (binding, (std::uint8_t) b);
            const auto back = wave::plugin::recordByteForParameter (binding, value, (std::uint8_t) b);
            ASSERT_EQ (wave::plugin::recordParameterValue (binding, back), value) << b;
        }

        // The decoding of a record holding byte b there gives the parameter's value, as
        // writeSnapshot would hand it to the host.
        for (int b : { 0, 1, 7, 64, 90, 127, 200 })
        {
            std::array<std::uint8_t, 256> record {};
            record[(std::size_t) binding.recordByte] = (std::uint8_t) b;
            wave::test::ParameterTestHost host;
            wave::parameters::writeSnapshot (host.tree, wave::plugin::decodeFactorySound (record), false);
            const auto expected = wave::plugin::recordParameterValue (binding, (std::uint8_t) b);
            EXPECT_NEAR (host.raw (binding.parameterId), expected, 2.0e-3f * std::max (1.0f, std::abs (expected))) << b;
        }
        for (float x : { std::nanf (""), INFINITY, -INFINITY, 1.0e30f, -1.0e30f })
        {
            const int written = wave::plugin::recordByteForParameter (binding, x, 0);
            EXPECT_LE (written, binding.field == wave::plugin::RecordField::centred || binding.field == wave::plugin::RecordField::cutoff
                                    ? 127 : std::min (binding.largest, 127)) << x;
        }
    }
    EXPECT_EQ (bytes.size(), wave::plugin::recordParameterCount);
}

// Every host parameter whose field the decoding fills from a byte of the record is synchronised,
// once: each byte reads as the value the decoding hands the host, and goes back to a byte that
// reads the same.
TEST (SoundRecordTest, EveryParameterWithARecordByteIsSynchronisedOnce)
{
    const auto& synced = wave::plugin::syncedParameters();
    std::set<std::string> ids;
    std::set<int> bytes;
    for (const auto& s : synced)
    {
        ASSERT_NE (s.parameterId, nullptr);
        EXPECT_TRUE (ids.insert (s.parameterId).second) << s.parameterId;
        bytes.insert (s.recordByte);
    }
    EXPECT_EQ (ids.size(), wave::plugin::syncedParameterCount);
    EXPECT_EQ (bytes.size(), wave::plugin::syncedParameterCount) << "one byte, one parameter";
    for (const char* id : { "glideType", "glideRate", "glideTimeMode", "glideRateModSource", "glideRateModAmount", "glideActive",
                            "oscillatorLink", "cutoff", "wavetable", "wave1VolumeModAmount", "amplifierMod1Control" })
        EXPECT_EQ (ids.count (id), 1u) << id;
    for (int b = 233; b <= 238; ++b)
        EXPECT_EQ (bytes.count (b), 1u) << b;

    for (const auto& s : synced)
    {
        SCOPED_TRACE (s.parameterId);
        for (int b = 0; b < 256; ++b)
        {
            const auto whole = (std::uint8_t) b;
            // The delay's rate 1 has rate 0's time constant, and rate 0 is no delay.
            if (s.field == wave::plugin::RecordField::pot && s.pot == PotConversion::delayRate && (b & 0x7F) == 1)
                continue;
            const float value = wave::plugin::syncedParameterValue (s, whole);
            const auto back = wave::plugin::syncedParameterByte (s, value, whole);
            ASSERT_EQ (wave::plugin::syncedParameterValue (s, back), value) << b;
        }
        // Values from outside give a byte the field can hold.
        for (float x : { std::nanf (""), INFINITY, -INFINITY, 1.0e30f, -1.0e30f })
            EXPECT_LE (wave::plugin::syncedParameterByte (s, x, 0), 127) << x;

        // The decoding of a record holding byte b there, as writeSnapshot hands it to the host.
        for (int b : { 0, 1, 7, 12, 64, 90, 127 })
        {
            // The link is bit 0 of its byte, where the decoding reads the whole byte.
            if (s.field == wave::plugin::RecordField::bit0 && b > 1)
                continue;
            std::array<std::uint8_t, 256> record {};
            record[(std::size_t) s.recordByte] = (std::uint8_t) b;
            wave::test::ParameterTestHost host;
            wave::parameters::writeSnapshot (host.tree, wave::plugin::decodeFactorySound (record), false);
            const auto* parameter = host.tree.getParameter (s.parameterId);
            ASSERT_NE (parameter, nullptr);
            const float expected = wave::plugin::syncedParameterValue (s, (std::uint8_t) b);
            const float held = parameter->convertFrom0to1 (parameter->convertTo0to1 (
                std::clamp (expected, parameter->getNormalisableRange().start, parameter->getNormalisableRange().end)));
            EXPECT_NEAR (host.raw (s.parameterId), held, 2.0e-3f * std::max (1.0f, std::abs (held))) << b;
        }
    }
}

TEST (SoundRecordTest, DecodingReadsTheTableFieldsAndSaturatesAtTheEdges)
{
    std::array<std::uint8_t, 256> record {};
    record[3] = 12;
    record[15] = 68;
    record[59] = 112;
    record[60] = 0;
    record[61] = 127;
    record[79] = 0xFF; // the whole byte: beyond the top step
    record[119] = 0x80; // bit 7 only: no delay
    record[155] = 9;
    record[225] = 127;
    record[233] = 0;
    const auto s = wave::plugin::decodeFactorySound (record);
    EXPECT_EQ (s.oscillator1BendScale, 2.0f);
    EXPECT_EQ (s.oscillator2BendScale, 1.0f);
    EXPECT_EQ (s.wave1Level, 1.0f);
    EXPECT_EQ (s.balance, 0.0f);
    EXPECT_EQ (s.noise, 1.0f);
    EXPECT_FLOAT_EQ (s.cutoff, wave::parameters::cutoffFrequencyForStep (127.0f));
    EXPECT_EQ (s.filterDelay, 0.0f);
    EXPECT_EQ (s.waveEnvKeyOff, 7);
    EXPECT_EQ (s.lfo1Phase, 360.0f);
    EXPECT_EQ (s.glideType, 1);
    EXPECT_EQ (s.routes[0].control, 0); // route 0's control byte (6) holds 0
    EXPECT_EQ (s.routes[1].control, wave::plugin::routeControlNone);

    record[3] = 72;
    EXPECT_EQ (wave::plugin::decodeFactorySound (record).oscillator1BendScale, 2.0f);
}
} // namespace
