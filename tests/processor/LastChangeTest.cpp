// The host's parameters and the firmware's current sound record settle on the last change, whichever
// side made it. Each row of a table says who changes what and when (the host through its
// parameter, the firmware through its own edit of the record, a program choice, a firmware busy
// with something else); a second instance, run block by block beside the first, gets only the
// outcome the row expects, written into its firmware's record. One second after the row's last
// change the first instance must show that outcome: the firmware's byte, the host's value, and the
// same sound as the second instance when both play the same notes.

#include "ProcessorHarness.h"
#include "SetImages.h"
#include "ThreadAllocations.h"
#include "plugin/processor/SoundRecord.h"

#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <vector>

using wave::test::ProcessorTest;
using wave::test::parameterValue;
using wave::test::setParameter;
namespace pair = wave::test::pair;
using P = VantrelProcessorProbe;

namespace
{
constexpr int blockSize = 256;
constexpr int oneSecond = 48000 / blockSize + 1; // blocks

float cutoffOfStep (int step)
{
    return wave::parameters::cutoffFrequencyForStep ((float) step);
}

// What the processor tells its host about its parameters.
struct HostEar final : juce::AudioProcessorListener
{
    std::function<void (int, float)> heard;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (heard)
            heard (index, value);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

enum class Who
{
    host,     // the host sets parameter `id` to `value`
    firmware, // the firmware's own edit: record byte `byte` := `value`
    program,  // the host chooses program `value`
    machine,  // the machine chooses program `value` itself (both instances)
    busy,     // the firmware works for about `value` x 1,000 cycles without looking at its input
    sound,    // the machine plays sound `value` on the instrument (both instances): its own choice
    late,     // the message thread is late: it does not run after this block
    midWrite, // the host sets `id` to `value` while the message thread gives `id` the value the last
              // block posted for it: after its check, before its write, with this block between
    wait,     // nothing: the row's outcome is looked at one second after this block
};

struct Change
{
    int block;
    Who who;
    const char* id; // host: the parameter
    int byte;       // firmware: the record byte
    float value;
};

Change host (int block, const char* id, float value) { return { block, Who::host, id, -1, value }; }
Change firmware (int block, int byte, int value) { return { block, Who::firmware, nullptr, byte, (float) value }; }
Change program (int block, int number) { return { block, Who::program, nullptr, -1, (float) number }; }
Change machine (int block, int number) { return { block, Who::machine, nullptr, -1, (float) number }; }
Change busy (int block, int thousandsOfCycles) { return { block, Who::busy, nullptr, -1, (float) thousandsOfCycles }; }
Change sound (int block, int number) { return { block, Who::sound, nullptr, -1, (float) number }; }
Change late (int block) { return { block, Who::late, nullptr, -1, 0.0f }; }
Change midWrite (int block, const char* id, float value) { return { block, Who::midWrite, id, -1, value }; }
Change wait (int block) { return { block, Who::wait, nullptr, -1, 0.0f }; }

// The outcome for one parameter: the record byte, and the host's value: `hostValue`, or where that
// is NaN, the value the parameter holds for `value` (the byte's value as the parameter reads it).
struct Outcome
{
    const char* id;
    int byte;
    int mask;     // the bits of the byte the parameter reads
    float value;  // the byte's value as the host reads it
    float hostValue = std::numeric_limits<float>::quiet_NaN(); // the host's own value, when it set one
};

struct Row
{
    std::string what;
    std::vector<Change> changes;
    std::vector<Outcome> outcome;
};

// A set whose programs 3 and 10 play a held tone each (sounds 20 and 21), every key at every
// velocity, full volume, centred: their sounds differ in the bytes the rows look at.
wave::test::SetImage twoPlayingPrograms()
{
    wave::test::SetImage image;
    for (const auto [program, sound] : { std::pair { 3, 20 }, std::pair { 10, 21 } })
    {
        image.setProgramToPlay (program, sound, 0x70);
        auto* r = image.sound (sound);
        for (int i = 0; i < 239; ++i)
            r[i] = 64;
        r[0] = r[12] = 0x20;
        r[23] = 0;
        r[25] = (std::uint8_t) (sound == 20 ? 0 : 6);
        r[26] = r[42] = 18;
        r[59] = 112;
        r[60] = (std::uint8_t) (sound == 20 ? 112 : 100);
        r[61] = r[93] = r[106] = r[157] = r[238] = 0;
        r[78] = (std::uint8_t) (sound == 20 ? 0 : 1);
        r[79] = (std::uint8_t) (sound == 20 ? 100 : 80);
        r[80] = (std::uint8_t) (sound == 20 ? 20 : 90);
        r[84] = 60;
        r[108] = 127;
        r[172] = (std::uint8_t) (sound == 20 ? 10 : 40);
        r[233] = 1;
        r[234] = 20;
        r[235] = 0;
        image.playEveryKeyInFull (program);
    }
    return image;
}
} // namespace

class LastChangeTest : public ProcessorTest
{
public:
    std::unique_ptr<VantrelAudioProcessor> showing (const wave::test::SetImage& image, int number)
    {
        // The set is active when the firmware boots, which puts its banks into the machine's memory.
        auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3, true);
        p->setActivePerformanceSet (image.set());
        EXPECT_EQ (p->loadFirmware (firmwareFolder(), false).status, 2);
        p->prepareToPlay (48000.0, blockSize);
        p->setCurrentProgram (number);
        EXPECT_TRUE (runUntil (*p, [&] { return P::master (*p).currentPerformanceId() == std::optional<std::uint16_t> ((std::uint16_t) number); }));
        return p;
    }

    // What the parameter holds once set to `value`.
    static float held (VantrelAudioProcessor& p, const char* id, float value)
    {
        auto* parameter = p.getParameterTree().getParameter (id);
        return parameter->convertFrom0to1 (parameter->convertTo0to1 (value));
    }

    // One block of both instances, each with its own MIDI, and the message thread after each.
    static void step (VantrelAudioProcessor& p, juce::MidiBuffer midi, juce::AudioBuffer<float>* out = nullptr, bool update = true)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        runBlock (p, buffer, midi);
        if (update)
            P::poll (p);
        if (out != nullptr)
            *out = buffer;
    }

    // Both instances play the same notes (a held key, then a second one a fifth above while it
    // still sounds, where a glide is heard): the RMS of the difference of their output against the
    // second's, and the second's RMS.
    struct Heard
    {
        double difference = 0.0, level = 0.0;
    };

    static Heard soundDifference (VantrelAudioProcessor& a, VantrelAudioProcessor& b)
    {
        double difference = 0.0, level = 0.0;
        for (int block = 0; block < 60; ++block)
        {
            juce::MidiBuffer midi;
            if (block == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48, (std::uint8_t) 100), 0);
            if (block == 12)
                midi.addEvent (juce::MidiMessage::noteOn (1, 55, (std::uint8_t) 100), 0);
            if (block == 50)
            {
                midi.addEvent (juce::MidiMessage::noteOff (1, 48), 0);
                midi.addEvent (juce::MidiMessage::noteOff (1, 55), 0);
            }
            juce::AudioBuffer<float> x, y;
            step (a, midi, &x);
            step (b, midi, &y);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    const double d = (double) x.getSample (c, i) - y.getSample (c, i);
                    difference += d * d;
                    level += (double) y.getSample (c, i) * y.getSample (c, i);
                }
        }
        const double samples = 2.0 * 60.0 * blockSize;
        return { level > 0.0 ? std::sqrt (difference / level) : (difference > 0.0 ? 1.0 : 0.0), std::sqrt (level / samples) };
    }

    // Plays the row on a fresh instance beside a second that is given only the outcome, and checks
    // the outcome one second after the row's last change.
    void play (const wave::test::SetImage& image, const Row& row)
    {
        SCOPED_TRACE (row.what);
        auto moved = showing (image, 3);
        auto given = showing (image, 3);
        settle (*moved, 8);
        settle (*given, 8);

        int last = 0;
        for (const auto& c : row.changes)
            last = std::max (last, c.block);
        const int end = last + oneSecond;

        // The host is never told a value it set itself.
        std::map<juce::String, std::vector<float>> hostSet;
        bool ownWrite = false;
        int echoes = 0;
        HostEar ear;
        ear.heard = [&] (int index, float normalised)
        {
            const auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (moved->getParameters()[index]);
            if (ownWrite || parameter == nullptr)
                return;
            const float value = parameter->convertFrom0to1 (normalised);
            for (const float v : hostSet[parameter->getParameterID()])
                if (std::abs (v - value) <= 1.0e-5f * std::max (1.0f, std::abs (v)))
                {
                    ++echoes;
                    ADD_FAILURE() << "the host was told " << value << " for " << parameter->getParameterID() << ", a value it set";
                    break;
                }
        };
        moved->addListener (&ear);

        for (int block = 0; block <= end; ++block)
        {
            juce::MidiBuffer toMoved, toGiven;
            bool update = true;
            std::vector<std::pair<const char*, P::HostValueWrite>> writes;
            for (const auto& c : row.changes)
            {
                if (c.block != block)
                    continue;
                switch (c.who)
                {
                    case Who::midWrite:
                        writes.push_back ({ c.id, P::takeHostValueWrite (*moved, c.id) });
                        EXPECT_TRUE (writes.back().second.due) << "the message thread has nothing to write";
                        [[fallthrough]];
                    case Who::host:
                        ownWrite = true;
                        setParameter (*moved, c.id, c.value);
                        ownWrite = false;
                        hostSet[c.id].push_back (parameterValue (*moved, c.id));
                        break;
                    case Who::firmware:
                    {
                        const auto bytes = pair::sysex (pair::Command::pokeSound, { c.byte, (int) c.value });
                        toMoved.addEvent (bytes.data(), (int) bytes.size(), 0);
                        break;
                    }
                    case Who::program:
                        ownWrite = true; // the program's values, which the host chose
                        moved->setCurrentProgram ((int) c.value);
                        ownWrite = false;
                        given->setCurrentProgram ((int) c.value);
                        break;
                    case Who::machine:
                    {
                        const auto bytes = pair::sysex (pair::Command::selectPerformance, { (int) c.value });
                        toMoved.addEvent (bytes.data(), (int) bytes.size(), 0);
                        toGiven.addEvent (bytes.data(), (int) bytes.size(), 0);
                        break;
                    }
                    case Who::busy:
                    {
                        const auto bytes = pair::sysex (pair::Command::busy, { (int) c.value });
                        toMoved.addEvent (bytes.data(), (int) bytes.size(), 0);
                        break;
                    }
                    case Who::sound:
                    {
                        // Instrument 0's sound number in the performance the firmware plays.
                        const auto bytes = pair::sysex (pair::Command::pokePerformance, { 64, (int) c.value });
                        toMoved.addEvent (bytes.data(), (int) bytes.size(), 0);
                        toGiven.addEvent (bytes.data(), (int) bytes.size(), 0);
                        break;
                    }
                    case Who::late:
                        update = false;
                        break;
                    case Who::wait:
                        break;
                }
            }
            // The second instance's firmware gets the outcome half a second before the end, once
            // any program it chose has long arrived.
            if (block == end - oneSecond / 2)
                for (const auto& o : row.outcome)
                {
                    const auto bytes = pair::sysex (pair::Command::pokeSound,
                                                    { syncedByte (o), (o.byte & o.mask) | (P::master (*given).currentSoundRecordByte ((std::uint32_t) syncedByte (o)) & ~o.mask) });
                    toGiven.addEvent (bytes.data(), (int) bytes.size(), 0);
                }
            if (writes.empty())
                step (*moved, toMoved, nullptr, update);
            else
            {
                step (*moved, toMoved, nullptr, false);
                for (const auto& [id, write] : writes)
                    P::writeHostValue (*moved, id, write);
                if (update)
                    P::poll (*moved);
            }
            step (*given, toGiven);
        }
        moved->removeListener (&ear);
        EXPECT_EQ (echoes, 0);

        auto& master = P::master (*moved);
        for (const auto& o : row.outcome)
        {
            SCOPED_TRACE (o.id);
            EXPECT_EQ (master.currentSoundRecordByte ((std::uint32_t) syncedByte (o)) & o.mask, o.byte & o.mask);
            const float expected = std::isnan (o.hostValue) ? held (*moved, o.id, o.value) : held (*moved, o.id, o.hostValue);
            EXPECT_NEAR (parameterValue (*moved, o.id), expected, 1.0e-3f * std::max (1.0f, std::abs (expected)));
            EXPECT_EQ (master.currentSoundRecordByte ((std::uint32_t) syncedByte (o)) & o.mask,
                       P::master (*given).currentSoundRecordByte ((std::uint32_t) syncedByte (o)) & o.mask);
        }
        const auto heard = soundDifference (*moved, *given);
        EXPECT_GT (heard.level, 1.0e-3);
        EXPECT_LT (heard.difference, 1.0e-4);
    }

    // The record byte of an outcome: given by the row as `byte`'s position in the table below.
    static int syncedByte (const Outcome& o);
};

namespace
{
// The record bytes of the parameters the rows use.
struct Where
{
    const char* id;
    int byte;
};
constexpr Where recordBytes[] {
    { "cutoff", 79 }, { "resonance", 80 }, { "wavetable", 25 }, { "filterMode", 78 }, { "filterKeyCenter", 84 },
    { "lfo1Rate", 172 }, { "attack", 106 }, { "wave1VolumeModSource", 62 }, { "wave1VolumeModAmount", 63 },
    { "glideType", 233 }, { "glideRate", 234 }, { "glideTimeMode", 235 }, { "glideRateModSource", 236 },
    { "glideRateModAmount", 237 }, { "glideActive", 238 }, { "oscillatorLink", 23 }, { "wave2Level", 60 },
};
} // namespace

int LastChangeTest::syncedByte (const Outcome& o)
{
    for (const auto& w : recordBytes)
        if (std::string (w.id) == o.id)
            return w.byte;
    ADD_FAILURE() << "no record byte for " << o.id;
    return 0;
}

// Changes that follow each other block by block, from the host, from the firmware and from both:
// the last one stays on both sides and plays.
TEST_F (LastChangeTest, EveryChangeOfEitherSideSettlesOnTheLastOne)
{
    const auto image = twoPlayingPrograms();
    std::vector<Row> rows;

    rows.push_back ({ "a host knob drag: the cutoff in two blocks in a row",
                      { host (0, "cutoff", cutoffOfStep (60)), host (1, "cutoff", cutoffOfStep (62)) },
                      { { "cutoff", 62, 0x7F, cutoffOfStep (62) } } });

    {
        Row ramp { "a host automation ramp: the resonance every block for 40 blocks", {}, { { "resonance", 59, 0x7F, 59.0f / 127.0f } } };
        for (int k = 0; k < 40; ++k)
            ramp.changes.push_back (host (k, "resonance", (float) (20 + k) / 127.0f));
        rows.push_back (ramp);
    }

    rows.push_back ({ "a panel pot turned on the machine: the wavetable's byte in three blocks in a row",
                      { firmware (0, 25, 10), firmware (1, 25, 11), firmware (2, 25, 12) },
                      { { "wavetable", 12, 0x7F, 13.0f } } });

    rows.push_back ({ "one of each in one block: the firmware's edit, made while the block runs, is the later",
                      { host (0, "filterMode", 3.0f), firmware (0, 78, 2) },
                      { { "filterMode", 2, 0x7F, 2.0f } } });

    rows.push_back ({ "host, firmware, host, a block apart",
                      { host (0, "cutoff", cutoffOfStep (50)), firmware (1, 79, 55), host (2, "cutoff", cutoffOfStep (58)) },
                      { { "cutoff", 58, 0x7F, cutoffOfStep (58) } } });

    rows.push_back ({ "the firmware, then the host in the next block",
                      { firmware (0, 80, 30), host (1, "resonance", 70.0f / 127.0f) },
                      { { "resonance", 70, 0x7F, 70.0f / 127.0f } } });

    // The message thread writes the firmware's value into the host parameter after the host's own
    // move, made while it was about to: that write is what the host shows last, and the firmware
    // takes it too (not the host's move, which the block between had already sent to it).
    rows.push_back ({ "the firmware's edit, and a host move while the message thread gives the host the edit",
                      { firmware (0, 80, 30), late (0), midWrite (1, "resonance", 70.0f / 127.0f) },
                      { { "resonance", 30, 0x7F, 30.0f / 127.0f } } });

    rows.push_back ({ "two firmware edits 5.3 ms apart, the message thread's update between them",
                      { firmware (0, 84, 30), firmware (1, 84, 31) },
                      { { "filterKeyCenter", 31, 0x7F, 31.0f } } });

    {
        Row route { "a route's source and amount ramped by the host", {},
                    { { "wave1VolumeModSource", 5, 0x7F, 5.0f }, { "wave1VolumeModAmount", 3 * 8 + 64, 0x7F, 3.0f } } };
        for (int k = 0; k <= 5; ++k)
        {
            route.changes.push_back (host (k, "wave1VolumeModSource", (float) k));
            route.changes.push_back (host (k, "wave1VolumeModAmount", (float) (k - 2)));
        }
        rows.push_back (route);
    }

    rows.push_back ({ "the host between two steps of a byte: it keeps its value, the byte plays the nearest",
                      { host (0, "cutoff", 0.5f * (cutoffOfStep (66) + cutoffOfStep (67)) + 1.0f), host (1, "cutoff", 0.3f * cutoffOfStep (66) + 0.7f * cutoffOfStep (67)) },
                      { { "cutoff", 67, 0x7F, cutoffOfStep (67), 0.3f * cutoffOfStep (66) + 0.7f * cutoffOfStep (67) } } });

    rows.push_back ({ "the host's cutoff, then another sound chosen for the instrument on the machine: that sound as stored",
                      { host (0, "cutoff", cutoffOfStep (44)), sound (4, 21) },
                      { { "cutoff", 80, 0x7F, cutoffOfStep (80) }, { "resonance", 90, 0x7F, 90.0f / 127.0f } } });

    rows.push_back ({ "another sound chosen on the machine, then the host's cutoff",
                      { sound (0, 21), host (3, "cutoff", cutoffOfStep (44)) },
                      { { "cutoff", 44, 0x7F, cutoffOfStep (44) }, { "resonance", 90, 0x7F, 90.0f / 127.0f } } });

    // A host that sends no number: the parameter reads as its default, as the sound engine reads it,
    // and the host is shown that; the machine's own edits still come through.
    constexpr float noNumber = std::numeric_limits<float>::quiet_NaN();
    rows.push_back ({ "the host sets no number: the default plays and the host is shown it",
                      { host (0, "resonance", noNumber) },
                      { { "resonance", 23, 0x7F, 23.0f / 127.0f } } });

    rows.push_back ({ "the host sets no number, then the firmware's pot",
                      { host (0, "resonance", noNumber), firmware (2, 80, 70) },
                      { { "resonance", 70, 0x7F, 70.0f / 127.0f } } });

    rows.push_back ({ "the host sets no number, then a value in the next block, before the message thread has run",
                      { host (0, "resonance", noNumber), late (0), host (1, "resonance", 50.0f / 127.0f) },
                      { { "resonance", 50, 0x7F, 50.0f / 127.0f } } });

    for (const auto& row : rows)
        play (image, row);
}

// A host move made after a program choice, before or while the firmware takes it, is applied once
// the firmware shows the program; the program's own values arrive for what the host left alone.
TEST_F (LastChangeTest, HostMovesAroundAProgramChoiceWin)
{
    auto image = twoPlayingPrograms();
    const std::uint8_t* sound10 = image.sound (21);
    std::vector<Row> rows;

    rows.push_back ({ "program 10 chosen and six parameters moved in the same block",
                      { program (0, 10), host (0, "cutoff", cutoffOfStep (44)), host (0, "resonance", 33.0f / 127.0f),
                        host (0, "filterMode", 3.0f), host (0, "wavetable", 40.0f), host (0, "lfo1Rate", 99.0f),
                        host (0, "filterKeyCenter", 72.0f) },
                      { { "cutoff", 44, 0x7F, cutoffOfStep (44) }, { "resonance", 33, 0x7F, 33.0f / 127.0f },
                        { "filterMode", 3, 0x7F, 3.0f }, { "wavetable", 39, 0x7F, 40.0f }, { "lfo1Rate", 99, 0x7F, 99.0f },
                        { "filterKeyCenter", 72, 0x7F, 72.0f },
                        // What the host left alone is the program's.
                        { "wave2Level", sound10[60], 0x7F, (float) sound10[60] / 112.0f } } });

    rows.push_back ({ "program 10 chosen, a knob moved while the selection is on its way",
                      { program (0, 10), host (2, "cutoff", cutoffOfStep (47)) },
                      { { "cutoff", 47, 0x7F, cutoffOfStep (47) }, { "resonance", sound10[80], 0x7F, (float) sound10[80] / 127.0f } } });

    rows.push_back ({ "program 10 chosen while the firmware is busy for 1.5 s, the cutoff moved at 0.5 s",
                      { busy (0, 16000), busy (0, 8000), program (1, 10), host (oneSecond / 2, "cutoff", 500.0f), wait (2 * oneSecond) },
                      { { "cutoff", (int) std::lround (wave::parameters::cutoffStepForFrequency (500.0f)), 0x7F,
                          cutoffOfStep ((int) std::lround (wave::parameters::cutoffStepForFrequency (500.0f))), 500.0f },
                        { "filterMode", sound10[78], 0x7F, (float) sound10[78] } } });

    // The machine's own choice of a program: a host move made after it, before the message thread
    // gives the host the program's values, is the later change; one made before it is older.
    rows.push_back ({ "the machine chooses program 10, the cutoff moved before the message thread applies it",
                      { machine (0, 10), late (0), host (1, "cutoff", cutoffOfStep (47)) },
                      { { "cutoff", 47, 0x7F, cutoffOfStep (47) }, { "resonance", sound10[80], 0x7F, (float) sound10[80] / 127.0f },
                        { "wave2Level", sound10[60], 0x7F, (float) sound10[60] / 112.0f } } });

    rows.push_back ({ "the cutoff moved, and the machine chooses program 10 while that block runs: the program's values",
                      { host (0, "cutoff", cutoffOfStep (47)), machine (0, 10), late (0) },
                      { { "cutoff", sound10[79], 0x7F, cutoffOfStep (sound10[79]) },
                        { "resonance", sound10[80], 0x7F, (float) sound10[80] / 127.0f } } });

    rows.push_back ({ "program 10 chosen, nothing moved: the program's values",
                      { program (0, 10) },
                      { { "cutoff", sound10[79], 0x7F, cutoffOfStep (sound10[79]) }, { "lfo1Rate", sound10[172], 0x7F, (float) sound10[172] } } });

    for (const auto& row : rows)
        play (image, row);
}

// The glide settings (record bytes 233..238) and the oscillators' link (bit 0 of byte 23) go to
// the firmware and come back like every other parameter with a byte, and are heard.
TEST_F (LastChangeTest, GlideAndTheOscillatorLinkGoBothWays)
{
    const auto image = twoPlayingPrograms();
    std::vector<Row> rows;

    rows.push_back ({ "the host switches the glide on, slow",
                      { host (0, "glideActive", 1.0f), host (0, "glideRate", 90.0f) },
                      { { "glideActive", 1, 0x7F, 1.0f }, { "glideRate", 90, 0x7F, 90.0f } } });

    rows.push_back ({ "the host sets the glide's type, time mode and modulation",
                      { host (0, "glideActive", 1.0f), host (0, "glideType", 4.0f), host (0, "glideTimeMode", 1.0f),
                        host (0, "glideRateModSource", 7.0f), host (1, "glideRateModAmount", -20.0f) },
                      { { "glideActive", 1, 0x7F, 1.0f }, { "glideType", 4, 0x7F, 4.0f }, { "glideTimeMode", 1, 0x7F, 1.0f },
                        { "glideRateModSource", 7, 0x7F, 7.0f }, { "glideRateModAmount", 44, 0x7F, -20.0f } } });

    rows.push_back ({ "the host links the oscillators",
                      { host (0, "oscillatorLink", 1.0f) },
                      { { "oscillatorLink", 1, 0x01, 1.0f } } });

    rows.push_back ({ "the firmware's glide edits reach the host",
                      { firmware (0, 238, 1), firmware (0, 234, 70), firmware (1, 234, 75) },
                      { { "glideActive", 1, 0x7F, 1.0f }, { "glideRate", 75, 0x7F, 75.0f } } });

    for (const auto& row : rows)
        play (image, row);
}


// Ten seconds of a host automating every parameter with a record byte, every block, while the
// panel's pots move on the machine every block and programs change (chosen by the host, and once
// by the firmware). One second after the last change the host's value, the firmware's byte and
// the sound agree on it, the host was never told a value it had set itself, and the audio thread
// allocated nothing once warm.
TEST_F (LastChangeTest, TenSecondsOfEverythingMovingSettleWithoutAnEcho)
{
    const auto image = twoPlayingPrograms();
    auto moved = showing (image, 3);
    auto given = showing (image, 3);
    settle (*moved, 8);
    settle (*given, 8);

    // Each parameter's values, one per record byte that reads as another value. The host moves a
    // pot's parameter through every other of its values, the machine's pot through the rest; the
    // parameters without a pot go through all of theirs.
    const auto& synced = wave::plugin::syncedParameters();
    struct Track
    {
        juce::RangedAudioParameter* parameter = nullptr;
        bool pot = false;
        std::vector<float> hostValues;
        std::vector<int> potBytes;
        float lastHost = 0.0f;
        int lastPot = -1;
    };
    std::vector<Track> tracks (synced.size());
    std::map<int, std::size_t> trackOfIndex;
    int pots = 0;
    for (std::size_t i = 0; i < synced.size(); ++i)
    {
        auto& t = tracks[i];
        t.parameter = moved->getParameterTree().getParameter (synced[i].parameterId);
        ASSERT_NE (t.parameter, nullptr) << synced[i].parameterId;
        trackOfIndex[t.parameter->getParameterIndex()] = i;
        t.pot = synced[i].field == wave::plugin::RecordField::pot;
        pots += t.pot ? 1 : 0;
        std::map<float, int> byValue;
        for (int b = synced[i].field == wave::plugin::RecordField::bit0 ? 1 : 127; b >= 0; --b)
            byValue[held (*moved, synced[i].parameterId, wave::plugin::syncedParameterValue (synced[i], (std::uint8_t) b))] = b;
        int k = 0;
        for (const auto& [value, byte] : byValue)
        {
            if (! t.pot || k % 2 == 0)
                t.hostValues.push_back (value);
            else
                t.potBytes.push_back (byte);
            ++k;
        }
        ASSERT_FALSE (t.hostValues.empty()) << synced[i].parameterId;
        ASSERT_TRUE (! t.pot || ! t.potBytes.empty()) << synced[i].parameterId;
    }
    EXPECT_EQ (pots, 55);

    // Every word to the host about a parameter with a byte, outside the host's own writes and the
    // processor's application of a program.
    bool ownWrite = false, programApplied = false;
    int words = 0, echoes = 0;
    HostEar ear;
    ear.heard = [&] (int index, float normalised)
    {
        const auto found = trackOfIndex.find (index);
        if (ownWrite || programApplied || found == trackOfIndex.end())
            return;
        ++words;
        const auto& t = tracks[found->second];
        const float value = t.parameter->convertFrom0to1 (normalised);
        for (const float v : t.hostValues)
            if (std::abs (v - value) <= 1.0e-5f * std::max (1.0f, std::abs (v)))
            {
                if (++echoes <= 10)
                    ADD_FAILURE() << "the host was told " << value << " for " << synced[found->second].parameterId << ", a value it set";
                break;
            }
    };
    moved->addListener (&ear);

    wave::test::CountingThread audio;
    std::size_t allocations = 0;
    const int soak = 10 * oneSecond;
    for (int block = 0; block <= soak + oneSecond; ++block)
    {
        juce::MidiBuffer toMoved, toGiven;
        if (block == 0)
            for (auto* midi : { &toMoved, &toGiven })
                midi->addEvent (juce::MidiMessage::noteOn (1, 48, (std::uint8_t) 100), 0);
        if (block <= soak)
        {
            ownWrite = true;
            for (std::size_t i = 0; i < tracks.size(); ++i)
            {
                auto& t = tracks[i];
                t.lastHost = t.hostValues[(std::size_t) (block + (int) i) % t.hostValues.size()];
                t.parameter->setValueNotifyingHost (t.parameter->convertTo0to1 (t.lastHost));
                if (t.pot)
                {
                    t.lastPot = t.potBytes[(std::size_t) (block + 3 * (int) i) % t.potBytes.size()];
                    P::master (*moved).writeCurrentSoundRecordByte ((std::uint32_t) synced[i].recordByte, (std::uint8_t) t.lastPot);
                }
            }
            ownWrite = false;

            // Programs: chosen by the host every second, by the firmware once.
            if (block > 0 && block % oneSecond == 0 && block < soak)
            {
                const int next = (block / oneSecond) % 2 == 1 ? 10 : 3;
                if (block / oneSecond == 5)
                {
                    const auto bytes = pair::sysex (pair::Command::selectPerformance, { next });
                    toMoved.addEvent (bytes.data(), (int) bytes.size(), 0);
                    toGiven.addEvent (bytes.data(), (int) bytes.size(), 0);
                }
                else
                {
                    programApplied = true;
                    moved->setCurrentProgram (next);
                    given->setCurrentProgram (next);
                    programApplied = false;
                }
            }
        }

        // The second instance is given the first's record half a second before the end.
        if (block == soak + oneSecond / 2)
            for (std::uint32_t b = 0; b < 256; ++b)
                P::master (*given).writeCurrentSoundRecordByte (b, P::master (*moved).currentSoundRecordByte (b));

        juce::AudioBuffer<float> buffer (2, blockSize);
        const auto counts = audio.runCounting ([&] { runBlock (*moved, buffer, toMoved); });
        if (block >= oneSecond)
            allocations += counts.allocations + counts.frees;
        // A program change of the firmware's, applied by this poll, gives the host its values.
        programApplied = P::asyncProgram (*moved).load() >= 0;
        P::poll (*moved);
        programApplied = false;
        step (*given, toGiven);
    }
    moved->removeListener (&ear);

    EXPECT_EQ (echoes, 0);
    EXPECT_GT (words, 100); // the pots' moves came through
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (moved->getCurrentProgram(), given->getCurrentProgram());

    auto& master = P::master (*moved);
    for (std::size_t i = 0; i < tracks.size(); ++i)
    {
        const auto& t = tracks[i];
        const auto& s = synced[i];
        SCOPED_TRACE (s.parameterId);
        const auto byte = master.currentSoundRecordByte ((std::uint32_t) s.recordByte);
        const float shown = parameterValue (*moved, s.parameterId);
        const float ofByte = held (*moved, s.parameterId, wave::plugin::syncedParameterValue (s, byte));
        if (t.pot)
        {
            // The machine's pot moved last (in the block of the host's last move: while it ran).
            EXPECT_EQ (byte, t.lastPot);
            EXPECT_NEAR (shown, ofByte, 1.0e-5f * std::max (1.0f, std::abs (ofByte)));
        }
        else
        {
            EXPECT_NEAR (shown, t.lastHost, 1.0e-5f * std::max (1.0f, std::abs (t.lastHost)));
            EXPECT_NEAR (ofByte, t.lastHost, 1.0e-5f * std::max (1.0f, std::abs (t.lastHost)));
        }
    }
    for (std::uint32_t b = 0; b < 256; ++b)
        ASSERT_EQ (master.currentSoundRecordByte (b), P::master (*given).currentSoundRecordByte (b)) << b;

    // The voices of ten seconds of changing sounds differ: both engines start afresh, and then play
    // the same notes from the same sound.
    for (auto* p : { moved.get(), given.get() })
    {
        p->releaseResources();
        p->prepareToPlay (48000.0, blockSize);
        settle (*p, 2);
    }
    const auto heard = soundDifference (*moved, *given);
    EXPECT_LT (heard.difference, 1.0e-4) << "at a level of " << heard.level;
    std::cout << "the sound after the soak: RMS " << heard.level << ", difference " << heard.difference << "\n";
}
