// Host programs: the 256 performances of the active bank set, applied as a performance
// description for the engine, the selected instrument's sound in the host parameters and the
// firmware's edit buffers; and the refresh of the description's layers from the firmware's
// performance record.

#include "plugin/processor/PanelTables.h"
#include "plugin/processor/PluginProcessor.h"
#include "plugin/processor/SoundRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using Layer = wave::dsp::WaveEngine::PerformanceLayer;

constexpr int entryOffset (int n) { return 64 + 32 * n; }
constexpr int seven (std::uint8_t b) { return b & 0x7F; }

using wave::plugin::chooseInstrument;

bool instrumentActive (const std::uint8_t* performance, int n) noexcept
{
    return wave::plugin::instrumentTakesPart (performance, n);
}

// The sound an instrument entry names: number 0..127 in bank 0 or 1.
int soundNumberOf (const std::uint8_t* entry) noexcept
{
    return seven (entry[0]) + (seven (entry[1]) != 0 ? 128 : 0);
}

float panOf (const std::uint8_t* entry) noexcept
{
    return std::clamp ((float) (seven (entry[5]) - 64) / 64.0f, -1.0f, 1.0f);
}

// The layer settings of one instrument entry: the one reading of an entry for a program change
// and for the firmware's performance record alike (seven bits of every byte).
void readLayerSettings (const std::uint8_t* e, Layer& layer) noexcept
{
    const auto b = [e] (int i) { return seven (e[i]); };
    layer.active = (b (3) != 0 && b (13) == 0) ? 1 : 0;
    layer.inputMask = std::min (b (3), 3);
    layer.midiChannel = std::min (b (2), 16);
    layer.volume = (float) b (4) / 127.0f;
    layer.spareLevel = (float) b (7) / 127.0f;
    layer.muteCode = std::min (b (8), 3);
    layer.transpose = b (9) - 64;
    layer.detuneCents = (float) (b (10) - 64);
    layer.keyLow = b (17);
    layer.keyHigh = b (18);
    layer.velocityLow = std::max (b (19), 1);
    layer.velocityHigh = std::max (b (20), 1);
    layer.velocityCurve = std::min (b (21), 11);
    layer.tuning = std::min (b (22), 12);
    layer.voiceMode = std::min (b (15), 22);
    layer.sound.pan = panOf (e);
    layer.sound.panMode = std::min (b (6), 2);
}

bool sameLayerSettings (const Layer& a, const Layer& b) noexcept
{
    const auto near = [] (float x, float y) { return std::abs (x - y) <= 1.0e-6f; };
    return a.active == b.active && a.inputMask == b.inputMask && a.midiChannel == b.midiChannel && near (a.volume, b.volume)
           && near (a.spareLevel, b.spareLevel) && a.muteCode == b.muteCode && a.transpose == b.transpose
           && near (a.detuneCents, b.detuneCents) && a.keyLow == b.keyLow && a.keyHigh == b.keyHigh
           && a.velocityLow == b.velocityLow && a.velocityHigh == b.velocityHigh && a.velocityCurve == b.velocityCurve
           && a.tuning == b.tuning && a.voiceMode == b.voiceMode && near (a.sound.pan, b.sound.pan)
           && a.sound.panMode == b.sound.panMode;
}

// The performance volume as the output level: -3 dB at full volume, -30 dB at the bottom.
float outputDbForVolume (std::uint8_t volume) noexcept
{
    const float linear = std::max ((float) seven (volume) / 127.0f, 0.001f);
    const float db = std::max (20.0f * std::log10 (linear), -100.0f) - 3.0f;
    return std::clamp (db, -30.0f, 6.0f);
}
} // namespace

//==================================================================================================
// Where program records come from

bool VantrelAudioProcessor::firmwareBanksReadable() const noexcept
{
    // The firmware's banks hold the active set from the moment it became active (a boot and a
    // restore put it there; a disk's set becomes active once the firmware has loaded it), and
    // what the user stored on the machine since.
    return runningFirmwareIs1700() && master.isLoaded();
}

void VantrelAudioProcessor::readSharedBytes (std::uint32_t offset, std::uint8_t* out, std::size_t count) const noexcept
{
    constexpr std::size_t sharedStart = 0x100000, sharedBytes = 0x80000;
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto at = (std::size_t) offset + i;
        out[i] = at < sharedBytes ? sharedRam[sharedStart + at].load (std::memory_order_relaxed) : 0xFF;
    }
}

bool VantrelAudioProcessor::readProgramPerformance (int program, const WaveFactorySet* set, PerformanceRecordBytes& out) const noexcept
{
    if (! isUsableSet (set))
        return false;
    const int p = std::clamp (program, 0, 255);
    std::memcpy (out.data(), set->performance (p / 128, p % 128), out.size());

    // What the user stored on the machine is the performance now; a blank slot there keeps the set's.
    if (firmwareBanksReadable())
    {
        const auto base = firmwarePerformanceBank + 512u * (std::uint32_t) p;
        if (master.sharedProgramByte (base + (std::uint32_t) WaveFactorySet::performanceMarkerOffset) == WaveFactorySet::usedRecordMarker)
            readSharedBytes (base, out.data(), out.size());
    }
    return true;
}

void VantrelAudioProcessor::readProgramSound (int number, const WaveFactorySet* set, SoundRecordBytes& out) const noexcept
{
    out.fill (0);
    const int n = std::clamp (number, 0, 255);
    if (isUsableSet (set))
        std::memcpy (out.data(), set->sound (n / 128, n % 128), out.size());

    if (firmwareBanksReadable())
    {
        SoundRecordBytes stored {};
        readSharedBytes (firmwareSoundBank + 256u * (std::uint32_t) n, stored.data(), stored.size());
        if (std::any_of (stored.begin(), stored.end(), [] (auto b) { return b != 0; }))
            out = stored;
    }
}

//==================================================================================================
// Host programs

int VantrelAudioProcessor::getNumPrograms()
{
    // Always 256: the VST3 wrapper makes its program parameter only for a processor that reports
    // more than one program when the wrapper is built, and a new processor has no bank set yet.
    return 256;
}

int VantrelAudioProcessor::getCurrentProgram()
{
    return factoryProgram.load (std::memory_order_acquire);
}

const juce::String VantrelAudioProcessor::getProgramName (int index)
{
    const auto set = currentPerformanceSet();
    if (! isUsableSet (set.get()))
        return index <= 0 ? initialProgramName : noSetProgramName;

    const int program = std::clamp (index, 0, 255);
    auto name = set->performanceName (program >= 128 ? 1 : 0, program % 128);
    // The name bytes come from a bank file: anything but printable ASCII is shown as '?', so that
    // no byte is read as part of a UTF-8 sequence.
    for (auto& c : name)
        if (static_cast<unsigned char> (c) < 32 || static_cast<unsigned char> (c) > 126)
            c = '?';
    return juce::String (name);
}

void VantrelAudioProcessor::setCurrentProgram (int index)
{
    const juce::ScopedLock state (stateLock);
    const auto set = currentPerformanceSet();
    if (! isUsableSet (set.get()))
    {
        factoryProgram.store (0, std::memory_order_release);
        parameters.state.setProperty ("factoryProgram", 0, nullptr);
        return;
    }

    const int program = std::clamp (index, 0, 255);
    const int deferredBefore = deferredProgramSelection.load (std::memory_order_acquire);
    const bool deferred = deferredBefore >= 0
                          || (page57Active.load (std::memory_order_acquire) && modeShownOnPage57.load (std::memory_order_acquire) >= 0);

    instrumentButtonMode = 0;
    pendingInstrumentSelection.store (-1, std::memory_order_release);
    pendingInstrumentEditTarget.store (-1, std::memory_order_release);
    followFirmwareEditTarget.store (false, std::memory_order_release);
    editTargetDelayRequest.store (false, std::memory_order_release);
    if (deferredBefore < 0)
    {
        pendingPageSwitch.store (-1, std::memory_order_release);
        page71Restart.store (false, std::memory_order_release);
    }
    pageStepRequest.store (-1, std::memory_order_release);
    pageRequestSwitch.store (-1, std::memory_order_release);
    pageRequestActive.store (false, std::memory_order_release);
    pageRequestQueued.store (false, std::memory_order_release);
    expectedFirmwareProgram.store (-1, std::memory_order_release);
    for (auto* flag : { &page58Active, &page57Active, &modeRestorePending, &deferredModeSwitchPending })
        flag->store (false, std::memory_order_release);
    selectedMode.store (39, std::memory_order_release);
    selectedEdit.store (-1, std::memory_order_release);
    playPageReset.store (true, std::memory_order_release);

    factoryProgram.store (program, std::memory_order_release);
    parameters.state.setProperty ("factoryProgram", program, nullptr);

    applyFactoryProgram (program, ! deferred);

    if (deferred)
    {
        deferredProgramSelection.store (program, std::memory_order_release);
        if (deferredBefore < 0)
            page71Restart.store (true, std::memory_order_release);
    }
    notifyHostOfProgramChange();
}

void VantrelAudioProcessor::stepFactoryPerformance (int delta)
{
    if (delta == 0 || ! isUsableSet (currentPerformanceSet().get()))
        return;
    setCurrentProgram ((factoryProgram.load (std::memory_order_acquire) + delta) & 255);
}

void VantrelAudioProcessor::notifyHostOfProgramChange()
{
    updateHostDisplay (ChangeDetails().withProgramChanged (true).withNonParameterStateChanged (true));
}

void VantrelAudioProcessor::applyProgramOfNewSet()
{
    // A bank set that has just become active sounds at once: the program shown is applied from it
    // (and selected in the firmware) as if the host had chosen it, because a host does not pass
    // on a choice of the program it already shows.
    if (! isUsableSet (currentPerformanceSet().get()))
        return;
    applyFactoryProgram (std::clamp (factoryProgram.load (std::memory_order_acquire), 0, 255), true);
}

void VantrelAudioProcessor::setParameterValue (const char* id, float value)
{
    auto* parameter = parameters.getParameter (id);
    if (parameter == nullptr || std::isnan (value))
        return;
    const auto& range = parameter->getNormalisableRange();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (std::clamp (value, range.start, range.end)));
}

void VantrelAudioProcessor::applyFactoryProgram (int program, bool tellFirmware, bool keepHostMoves)
{
    const auto set = currentPerformanceSet();
    PerformanceRecordBytes performance {};
    if (! readProgramPerformance (program, set.get(), performance))
        return;
    program = std::clamp (program, 0, 255);

    suspendFirmwareSoundFeedback();

    auto snapshot = std::make_shared<PerformanceSnapshot>();
    auto seed = std::make_shared<PerformanceInstrumentSoundSeed>();
    seed->performanceId = program;
    const int chosen = chooseInstrument (performance.data());
    snapshot->selectedInstrument = chosen;

    if (chosen >= 0)
    {
        snapshot->controlANumber = std::min (seven (performance[28]), 120);
        snapshot->controlBNumber = std::min (seven (performance[29]), 120);
        for (int n = 0; n < 8; ++n)
        {
            if (! instrumentActive (performance.data(), n))
                continue;
            const auto* entry = performance.data() + entryOffset (n);
            auto& layer = snapshot->layers[(std::size_t) n];
            SoundRecordBytes sound {};
            readProgramSound (soundNumberOf (entry), set.get(), sound);
            layer.sound = wave::plugin::decodeFactorySound (sound);
            readLayerSettings (entry, layer);
            layer.active = 1;
            std::memcpy (seed->soundRecords[n], sound.data(), sound.size());
            seed->soundRecordPresent[n] = true;
        }

        // The chosen instrument's sound into the host parameters, read as a whole by the block only
        // once every write is done; over a program the machine chose, not into the parameters the
        // host moved since (the block has seen those moves).
        auto hostSound = snapshot->layers[(std::size_t) chosen].sound;
        std::vector<const juce::RangedAudioParameter*> moved;
        if (keepHostMoves)
            for (int i = 0; i < syncedCount; ++i)
                if (syncedMail[(std::size_t) i].movedSinceMachineChoice.load (std::memory_order_acquire))
                    moved.push_back (syncedHost[(std::size_t) i].parameter);
        instrumentSwitchSequence.fetch_add (1, std::memory_order_acq_rel);
        // The writes below (the baseline's among them, which are relaxed) are seen only with the
        // odd sequence: a block that reads one of them finds the sequence changed.
        std::atomic_thread_fence (std::memory_order_release);
        wave::parameters::writeSnapshot (parameters, hostSound, false, [&moved] (const juce::RangedAudioParameter& parameter)
                                         { return std::find (moved.begin(), moved.end(), &parameter) != moved.end(); });
        snapshot->outputDb = outputDbForVolume (performance[0]);
        setParameterValue ("output", snapshot->outputDb);
        // The program's values are no host moves: a move the host makes from here on is one, and
        // goes into the firmware's record once the firmware shows the program.
        captureSyncBaseline (keepHostMoves);
        instrumentSwitchSequence.fetch_add (1, std::memory_order_acq_rel);

        snapshot->circuitAge = wave::parameters::readSnapshot (parameters).circuitAge;
        oscillatorOctave1.store (hostSound.oscillator1Octave, std::memory_order_relaxed);
        oscillatorOctave2.store (hostSound.oscillator2Octave, std::memory_order_relaxed);
    }

    performanceSnapshot.publish (std::move (snapshot));
    instrumentSoundSeed.publish (std::move (seed));
    soundSeedGeneration.fetch_add (1, std::memory_order_acq_rel);
    if (tellFirmware && master.isLoaded())
        pendingProgramSelection.store (program, std::memory_order_release);
}

bool VantrelAudioProcessor::installFactoryEditRecords (int program, const WaveFactorySet* set)
{
    PerformanceRecordBytes performance {};
    if (program < 0 || program > 255 || ! readProgramPerformance (program, set, performance))
        return false;

    SoundRecordBytes sound {};
    if (const int chosen = chooseInstrument (performance.data()); chosen >= 0)
        readProgramSound (soundNumberOf (performance.data() + entryOffset (chosen)), set, sound);
    return master.installEditRecords (sound, performance);
}

//==================================================================================================
// The firmware's performance record back into the published description (message thread).

void VantrelAudioProcessor::refreshLayersFromFirmware (const HostMachineSnapshot& machine)
{
    if (! isUsableSet (currentPerformanceSet().get()) || machine.performanceId != factoryProgram.load (std::memory_order_acquire)
        || machine.instrument < 0 || machine.instrument > 7)
        return;

    modifyPerformanceSnapshot ([&machine] (PerformanceSnapshot& snapshot)
    {
        bool changed = false;
        for (int n = 0; n < 8; ++n)
        {
            auto& layer = snapshot.layers[(std::size_t) n];
            Layer fresh = layer;
            readLayerSettings (machine.performanceRecord + entryOffset (n), fresh);
            if (sameLayerSettings (fresh, layer))
                continue;
            if (fresh.active != 0 && layer.active == 0 && machine.soundRecordPresent[n])
            {
                const auto pan = fresh.sound.pan;
                const auto panMode = fresh.sound.panMode;
                fresh.sound = wave::plugin::decodeFactorySound (std::span<const std::uint8_t, 256> (machine.soundRecords[n], 256));
                fresh.sound.pan = pan;
                fresh.sound.panMode = panMode;
            }
            layer = fresh;
            changed = true;
        }
        return changed;
    });
}
