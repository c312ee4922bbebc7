// The host parameters and the firmware's current sound record kept in step, block by block: the
// panel pots, the modulation routes, the glide settings and the oscillator link both ways; the
// firmware's program changes reported to the host; the edit buffers a restored state left for the
// firmware; and the message thread's side of it all (parameter writes, published records).
//
// The audio thread never publishes a record (that allocates and frees): it fills a slot of a
// mailbox and asks the message thread, which publishes it and applies what follows from it.

#include "plugin/processor/PanelTables.h"
#include "plugin/processor/PluginProcessor.h"
#include "plugin/processor/SoundRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
using wave::plugin::modulationRecordLayouts;
using wave::plugin::panelPotRecordBindings;

constexpr float noValue = std::numeric_limits<float>::quiet_NaN();
constexpr float tolerance = 1.0e-5f;
constexpr int noRouteAmount = -128;
constexpr int noGlideByte = -1000;

constexpr const char* glideParameterIds[] { "glideType", "glideRate", "glideTimeMode",
                                            "glideRateModSource", "glideRateModAmount", "glideActive" };

// What `parameter` holds once it is set to `value` (clamped to its range, on its steps); the value
// itself without a parameter.
float heldValue (const juce::RangedAudioParameter* parameter, float value)
{
    if (parameter == nullptr)
        return value;
    const auto& range = parameter->getNormalisableRange();
    return parameter->convertFrom0to1 (parameter->convertTo0to1 (std::clamp (value, range.start, range.end)));
}
} // namespace

//==================================================================================================
// Set-up (message thread, construction) and the cold start's reset (machine held)

void VantrelAudioProcessor::buildPotSnapTables()
{
    for (int i = 0; i < potCount; ++i)
    {
        const auto* id = wave::panel::visiblePots[(std::size_t) i].parameterId;
        auto* parameter = parameters.getParameter (id);
        potParameters[(std::size_t) i] = parameter;
        potParameterValues[(std::size_t) i] = parameters.getRawParameterValue (id);

        const auto conversion = panelPotRecordBindings[(std::size_t) i].conversion;
        for (int b = 0; b < 128; ++b)
            potSnappedValues[(std::size_t) i][(std::size_t) b] = heldValue (parameter, wave::plugin::potValueForByte (conversion, (std::uint8_t) b));
    }
    for (int r = 0; r < routeCount; ++r)
    {
        routeAmountParameters[(std::size_t) r] = parameters.getParameter (wave::parameters::modulationAmount[r]);
        routeAmountValues[(std::size_t) r] = parameters.getRawParameterValue (wave::parameters::modulationAmount[r]);
    }
    for (auto& v : programSetPotValues)
        v.store (noValue, std::memory_order_relaxed);

    for (int i = 0; i < recordParameterCount; ++i)
    {
        const auto& binding = wave::plugin::recordParameterBindings[(std::size_t) i];
        const auto* parameter = parameters.getParameter (binding.parameterId);
        recordParameterValues[(std::size_t) i] = parameters.getRawParameterValue (binding.parameterId);
        for (int b = 0; b < 256; ++b)
            recordSnappedValues[(std::size_t) i][(std::size_t) b] = heldValue (parameter, wave::plugin::recordParameterValue (binding, (std::uint8_t) b));
    }
    for (auto* values : { &programSetRecordValues, &pendingRecordValues })
        for (auto& v : *values)
            v.store (noValue, std::memory_order_relaxed);

    wavetableRecordMask = recordParameterMask ("wavetable");
    for (int i = 0; i < 8; ++i)
        envelopeRecordMask |= recordParameterMask (wave::parameters::waveEnvelopeTime[i])
                              | recordParameterMask (wave::parameters::waveEnvelopeLevel[i]);
    for (int i = 0; i < 4; ++i)
        envelopeRecordMask |= recordParameterMask (wave::parameters::freeEnvelopeTime[i])
                              | recordParameterMask (wave::parameters::freeEnvelopeLevel[i]);
}

std::uint64_t VantrelAudioProcessor::recordParameterMask (const char* parameterId) const noexcept
{
    static_assert (recordParameterCount <= 64);
    for (int i = 0; i < recordParameterCount; ++i)
        if (std::strcmp (wave::plugin::recordParameterBindings[(std::size_t) i].parameterId, parameterId) == 0)
            return std::uint64_t { 1 } << i;
    return 0;
}

void VantrelAudioProcessor::resetSyncStateForColdStart() noexcept
{
    for (auto& edit : glideFaderEdits)
        edit.store (-1, std::memory_order_release);
    suspendFirmwareSoundFeedback();
    programChangeCountdown.store (0, std::memory_order_release);
    for (auto& v : programSetPotValues)
        v.store (noValue, std::memory_order_relaxed);
    for (auto& v : programSetRecordValues)
        v.store (noValue, std::memory_order_relaxed);
    rebaseRelativePotsPending.store (false, std::memory_order_release);
    pendingHostMachineInstalled.store (false, std::memory_order_release);
    hostMachineMailbox.clear();
    firmwareSoundMailbox.clear();

    const auto generation = pendingHostMachineGeneration.load (std::memory_order_acquire);
    const auto seedGeneration = soundSeedGeneration.load (std::memory_order_acquire);
    sync = SyncState {};
    sync.lastHostPotValues.fill (noValue);
    sync.lastSeenPotRecordBytes.fill (-1);
    sync.lastHostRecordValues.fill (noValue);
    sync.lastSeenRecordBytes.fill (-1);
    panelMirroredRecordParameters.store (0, std::memory_order_release);
    for (auto* a : { &sync.lastFirmwareRouteSource, &sync.lastHostRouteSource, &sync.effectiveRouteSource,
                     &sync.lastFirmwareRouteControl, &sync.lastHostRouteControl, &sync.effectiveRouteControl,
                     &sync.lastFirmwareRouteAmountByte })
        a->fill (-1);
    sync.lastHostRouteAmount.fill (noValue);
    sync.lastGlideBytes.fill (-1);
    sync.installedPendingGeneration = generation;
    sync.seenSeedGeneration = seedGeneration - 1; // the current seed is taken again
    sync.seenAbandonedSelections = master.abandonedPerformanceSelections();
}

void VantrelAudioProcessor::suspendFirmwareSoundFeedback() noexcept
{
    firmwareSoundFeedbackSuspended.store (true, std::memory_order_release);
    feedbackRestartRequested.store (true, std::memory_order_release);
    forceHostResync.store (true, std::memory_order_release);
    for (auto& v : pendingPotValues)
        v.store (noValue, std::memory_order_release);
    for (auto& v : pendingRecordValues)
        v.store (noValue, std::memory_order_release);
    for (int r = 0; r < routeCount; ++r)
    {
        pendingRouteSource[(std::size_t) r].store (-1, std::memory_order_release);
        pendingRouteControl[(std::size_t) r].store (-1, std::memory_order_release);
        pendingRouteAmount[(std::size_t) r].store (noRouteAmount, std::memory_order_release);
    }
    for (auto& v : pendingGlideBytes)
        v.store (noGlideByte, std::memory_order_release);
    pendingOscillatorLink.store (-1, std::memory_order_release);
    glideRateOverride.store (-1, std::memory_order_release);
    glideActiveOverride.store (-1, std::memory_order_release);
}

//==================================================================================================
// The block synchronisation (audio thread)

bool VantrelAudioProcessor::synchroniseSoundRecord (wave::parameters::Snapshot& sound, wave::parameters::Snapshot& firmwareSound,
                                                    const PerformanceSnapshot* published, bool stable) noexcept
{
    const auto performanceId = master.currentPerformanceId();
    const auto instrument = master.currentPerformanceInstrument();
    const bool applies = runningFirmwareIs1700() && performanceId.has_value()
                         && instrument.has_value() && stable && published != nullptr
                         && factoryProgram.load (std::memory_order_acquire) == (int) *performanceId
                         && published->selectedInstrument == *instrument && master.currentSoundRecordOffset().has_value();
    if (! applies)
    {
        if (master.isLoaded())
            resyncFromFirmware.store (true, std::memory_order_release);
        return false;
    }

    const bool force = forceHostResync.exchange (false, std::memory_order_acq_rel);
    if (force)
    {
        sync.lastOscillatorLinkBit = -1;
        sync.lastLinkLed = -1;
    }

    auto& rec = sync.record;
    readSharedBytes (*master.currentSoundRecordOffset(), rec.data(), rec.size());

    bool changed = false;
    const int countdown = programChangeCountdown.load (std::memory_order_acquire);

    // Pots.
    for (int i = 0; i < potCount; ++i)
    {
        const auto* value = potParameterValues[(std::size_t) i];
        if (value == nullptr)
            continue;
        const float x = value->load (std::memory_order_relaxed);
        const auto& binding = panelPotRecordBindings[(std::size_t) i];
        const auto whole = rec[(std::size_t) binding.recordByte];
        const float programValue = programSetPotValues[(std::size_t) i].load (std::memory_order_relaxed);
        const float firmwareValue = potSnappedValues[(std::size_t) i][whole & 0x7F];

        if (countdown > 0 && ! std::isnan (programValue) && std::abs (x - programValue) <= tolerance)
        {
            // The host still holds what the program change gave it: the knob follows the firmware.
            if (std::abs (x - firmwareValue) > tolerance)
            {
                pendingPotValues[(std::size_t) i].store (wave::plugin::potValueForByte (binding.conversion, whole), std::memory_order_release);
                changed = true;
            }
        }
        else if (! force && ! std::isnan (sync.lastHostPotValues[(std::size_t) i])
                 && std::abs (x - sync.lastHostPotValues[(std::size_t) i]) > tolerance
                 && std::abs (x - firmwareValue) > tolerance) // an echo of the firmware's own byte never writes
        {
            const auto byte = wave::plugin::potByteForValue (binding.conversion, x);
            if (byte != whole)
            {
                master.writeCurrentSoundRecordByte ((std::uint32_t) binding.recordByte, byte);
                rec[(std::size_t) binding.recordByte] = byte;
            }
        }
        sync.lastHostPotValues[(std::size_t) i] = x;
    }

    // The other parameters the record holds, the same way: a host move is written into the
    // record, and while a program change's countdown runs a value the host did not touch follows
    // the record. A move that gives the byte the record holds already goes back to the byte's
    // value: the host shows what plays. A step the panel made on both sides waits for the
    // firmware's own; only when that does not come is the host's value written.
    const auto now = master.cyclesSinceLoad();
    const auto mirrored = panelMirroredRecordParameters.exchange (0, std::memory_order_acq_rel) | sync.encoderMirrored;
    sync.encoderMirrored = 0;
    for (int i = 0; i < recordParameterCount; ++i)
    {
        auto& deadline = sync.mirroredStepDeadline[(std::size_t) i];
        if ((mirrored >> i) & 1)
        {
            deadline = now + mirroredStepWaitCycles;
            sync.movedWhileMirrored[(std::size_t) i] = false;
        }
        const auto* value = recordParameterValues[(std::size_t) i];
        if (value == nullptr)
            continue;
        const float x = value->load (std::memory_order_relaxed);
        const auto& binding = wave::plugin::recordParameterBindings[(std::size_t) i];
        const auto at = (std::size_t) binding.recordByte;
        const auto whole = rec[at];
        const float programValue = programSetRecordValues[(std::size_t) i].load (std::memory_order_relaxed);
        const float firmwareValue = recordSnappedValues[(std::size_t) i][whole];
        const float last = sync.lastHostRecordValues[(std::size_t) i];
        sync.lastHostRecordValues[(std::size_t) i] = x;
        const bool moved = ! force && ! std::isnan (last) && std::abs (x - last) > tolerance;
        if (std::abs (x - firmwareValue) <= tolerance)
        {
            deadline = 0; // the firmware has stepped along
            continue;
        }

        bool write = false;
        if (deadline != 0)
        {
            sync.movedWhileMirrored[(std::size_t) i] = sync.movedWhileMirrored[(std::size_t) i] || moved;
            if (now < deadline)
                continue;
            deadline = 0;
            write = sync.movedWhileMirrored[(std::size_t) i];
        }

        if (! write && countdown > 0 && ! std::isnan (programValue) && std::abs (x - programValue) <= tolerance)
        {
            pendingRecordValues[(std::size_t) i].store (wave::plugin::recordParameterValue (binding, whole), std::memory_order_release);
            changed = true;
        }
        else if (write || moved)
        {
            const auto byte = wave::plugin::recordByteForParameter (binding, x, whole);
            if (byte != whole)
            {
                master.writeCurrentSoundRecordByte ((std::uint32_t) binding.recordByte, byte);
                rec[at] = byte;
                if (binding.recordByte == 25 && *instrument >= 0 && *instrument < 8)
                    sync.instrumentCacheDirty[(std::size_t) *instrument] = true; // an edit of the table, not a lag
            }
            else
            {
                pendingRecordValues[(std::size_t) i].store (wave::plugin::recordParameterValue (binding, whole), std::memory_order_release);
                changed = true;
            }
        }
    }

    if (countdown > 0)
    {
        auto expected = countdown;
        programChangeCountdown.compare_exchange_strong (expected, countdown - 1, std::memory_order_acq_rel);
    }
    const bool resync = resyncFromFirmware.exchange (false, std::memory_order_acq_rel);

    synchroniseRoutes (sound, resync, changed);

    // Glide bytes 233..238: the firmware's values play, and changed ones go to the host.
    for (int k = 0; k < glideByteCount; ++k)
    {
        const int b = rec[(std::size_t) (233 + k)] & 0x7F;
        if (b != sync.lastGlideBytes[(std::size_t) k])
        {
            sync.lastGlideBytes[(std::size_t) k] = b;
            pendingGlideBytes[(std::size_t) k].store (k == 4 ? b - 64 : b, std::memory_order_release);
            changed = true;
        }
    }
    const auto g = [&rec] (int i) { return rec[(std::size_t) i] & 0x7F; };
    sound.glideType = std::clamp (g (233), 1, 6);
    sound.glideRate = (float) g (234);
    sound.glideTimeMode = g (235) != 0 ? 1 : 0;
    sound.glideRateModSource = std::min (g (236), 39);
    sound.glideRateModAmount = (float) (g (237) - 64);
    sound.glideActive = g (238) != 0;

    // Oscillator link: the panel's LED wins when it changed.
    int bit = rec[23] & 1;
    const int led = master.panelLed (63) ? 1 : 0;
    if (sync.lastLinkLed >= 0 && led != sync.lastLinkLed)
    {
        const auto byte = static_cast<std::uint8_t> ((rec[23] & 0xFE) | led);
        master.writeCurrentSoundRecordByte (23, byte);
        rec[23] = byte;
        bit = led;
    }
    sync.lastLinkLed = led;
    if (bit != sync.lastOscillatorLinkBit)
    {
        sync.lastOscillatorLinkBit = bit;
        pendingOscillatorLink.store (bit, std::memory_order_release);
        changed = true;
    }
    sound.oscillatorLink = bit != 0;

    // The wavetable byte: an instrument whose record the firmware shows one table lower than the
    // cached one (a selection that has not caught up) gets the cached table back.
    const int n = *instrument;
    const int program = (int) *performanceId;
    const bool inCache = n >= 0 && n < 8 && sync.instrumentCachePerformanceId == program;
    if (inCache && ! sync.instrumentCacheDirty[(std::size_t) n] && sync.instrumentCachePresent[(std::size_t) n])
    {
        const int cached = sync.instrumentCache[(std::size_t) n][25];
        if (rec[25] < 127 && rec[25] + 1 == cached)
        {
            master.writeCurrentSoundRecordByte (25, (std::uint8_t) cached);
            rec[25] = (std::uint8_t) cached;
            sync.instrumentCacheDirty[(std::size_t) n] = true;
        }
        else if (rec[25] != cached)
            sync.instrumentCacheDirty[(std::size_t) n] = true;
    }

    synchroniseInstrumentSoundSeed();

    // The machine's edit buffers for the message thread, when they changed.
    if (n >= 0 && n < 8 && program <= 255 && sync.instrumentCachePerformanceId == program)
    {
        sync.instrumentCache[(std::size_t) n] = rec;
        sync.instrumentCachePresent[(std::size_t) n] = true;
    }
    if (const auto offset = master.currentPerformanceRecordOffset())
    {
        auto& machine = hostMachineMailbox.slotToFill();
        machine.performanceId = program;
        machine.instrument = n;
        readSharedBytes (*offset, machine.performanceRecord, 512);
        std::uint64_t hash = wave::plugin::hashBytes (wave::plugin::recordHashStart, machine.performanceRecord, 512);
        for (int k = 0; k < 8; ++k)
        {
            const bool present = sync.instrumentCachePerformanceId == program && sync.instrumentCachePresent[(std::size_t) k];
            machine.soundRecordPresent[k] = present;
            const std::uint8_t flag = present ? 1 : 0;
            hash = wave::plugin::hashBytes (hash, &flag, 1);
            if (present)
            {
                std::memcpy (machine.soundRecords[k], sync.instrumentCache[(std::size_t) k].data(), 256);
                hash = wave::plugin::hashBytes (hash, machine.soundRecords[k], 256);
            }
            else
                std::memset (machine.soundRecords[k], 0, 256);
        }
        const auto low = static_cast<std::uint8_t> (n & 7);
        hash = wave::plugin::hashBytes (hash, &low, 1);
        if (hash != sync.lastHostMachineHash)
        {
            sync.lastHostMachineHash = hash;
            hostMachineMailbox.post();
            requestAsyncUpdateFromAudioThread();
        }
    }

    // The firmware's sound, which the selected layer plays.
    firmwareSound = wave::plugin::decodeFactorySound (rec);
    oscillatorOctave1.store (firmwareSound.oscillator1Octave, std::memory_order_relaxed);
    oscillatorOctave2.store (firmwareSound.oscillator2Octave, std::memory_order_relaxed);
    const auto soundHash = wave::plugin::hashBytes (wave::plugin::recordHashStart, rec.data(), rec.size());
    if (soundHash != sync.lastFirmwareSoundHash || program != sync.lastFirmwareSoundProgram || n != sync.lastFirmwareSoundInstrument)
    {
        sync.lastFirmwareSoundHash = soundHash;
        sync.lastFirmwareSoundProgram = program;
        sync.lastFirmwareSoundInstrument = n;
        auto& state = firmwareSoundMailbox.slotToFill();
        state.performanceId = program;
        state.instrument = n;
        state.sound = firmwareSound;
        firmwareSoundMailbox.post();
        requestAsyncUpdateFromAudioThread();
    }

    // What the host changed this block plays at once: the routes, glide and link as synchronised.
    firmwareSound.routes = sound.routes;
    firmwareSound.glideType = sound.glideType;
    firmwareSound.glideRate = sound.glideRate;
    firmwareSound.glideTimeMode = sound.glideTimeMode;
    firmwareSound.glideRateModSource = sound.glideRateModSource;
    firmwareSound.glideRateModAmount = sound.glideRateModAmount;
    firmwareSound.glideActive = sound.glideActive;
    firmwareSound.oscillatorLink = sound.oscillatorLink;

    if (changed)
        requestAsyncUpdateFromAudioThread();
    return true;
}

void VantrelAudioProcessor::synchroniseRoutes (wave::parameters::Snapshot& sound, bool resync, bool& changed) noexcept
{
    const auto& rec = sync.record;

    // A source or a control: the firmware's change wins the block and goes to the host; the host's
    // change goes into the firmware.
    const auto selector = [&] (int fs, int hs, int byteIndex, int& lastFirmware, int& lastHost, int& effective,
                               std::atomic<int>& pending)
    {
        if (! resync && lastFirmware >= 0)
        {
            const bool hostMoved = hs != lastHost;
            int written = -1;
            if (fs != lastFirmware)
            {
                effective = fs;
                pending.store (fs, std::memory_order_release);
                changed = true;
            }
            else if (hostMoved)
                effective = hs;
            if (hostMoved && hs != fs)
            {
                written = std::clamp (hs, 0, wave::plugin::largestModulationSource);
                master.writeCurrentSoundRecordByte ((std::uint32_t) byteIndex, (std::uint8_t) written);
            }
            lastFirmware = written >= 0 ? written : fs;
        }
        else
        {
            effective = fs;
            if (hs != fs)
            {
                pending.store (fs, std::memory_order_release);
                changed = true;
            }
            lastFirmware = fs;
        }
        lastHost = hs;
        return effective;
    };

    for (int r = 0; r < routeCount; ++r)
    {
        const auto& row = modulationRecordLayouts[(std::size_t) r];
        const auto index = (std::size_t) row.route;
        auto& route = sound.routes[index];

        route.source = selector (wave::plugin::decodeRouteSource (rec[(std::size_t) row.sourceByte]), route.source, row.sourceByte,
                                 sync.lastFirmwareRouteSource[index], sync.lastHostRouteSource[index],
                                 sync.effectiveRouteSource[index], pendingRouteSource[index]);

        // A route without a control byte has none in the firmware.
        if (row.controlByte >= 0)
            route.control = selector (wave::plugin::decodeRouteSource (rec[(std::size_t) row.controlByte]), route.control, row.controlByte,
                                      sync.lastFirmwareRouteControl[index], sync.lastHostRouteControl[index],
                                      sync.effectiveRouteControl[index], pendingRouteControl[index]);
        else
            route.control = wave::plugin::routeControlNone;

        const int fb = rec[(std::size_t) row.amountByte];
        const float fa = wave::plugin::decodeRouteAmount ((std::uint8_t) fb, row.amountInHighBits);
        const float ha = std::isfinite (route.amount) ? route.amount : 0.0f;
        float& effective = sync.effectiveRouteAmount[index];
        int& lastByte = sync.lastFirmwareRouteAmountByte[index];
        float& lastHost = sync.lastHostRouteAmount[index];

        if (! resync && lastByte >= 0)
        {
            // A host value that the firmware's byte already says (the parameter's echo of a byte
            // whose low bits it cannot hold) is no move.
            const bool hostMoved = ! std::isnan (lastHost) && std::abs (ha - lastHost) > tolerance
                                   && std::nearbyint (ha) != fa;
            int written = -1;
            if (fb != lastByte)
            {
                effective = fa;
                pendingRouteAmount[index].store ((int) fa, std::memory_order_release);
                changed = true;
            }
            else if (hostMoved)
                effective = ha;
            if (hostMoved)
            {
                written = wave::plugin::encodeRouteAmount (ha, row.amountInHighBits);
                master.writeCurrentSoundRecordByte ((std::uint32_t) row.amountByte, (std::uint8_t) written);
            }
            lastByte = written >= 0 ? written : fb;
        }
        else
        {
            effective = fa;
            if (std::abs (ha - fa) > tolerance)
            {
                pendingRouteAmount[index].store ((int) fa, std::memory_order_release);
                changed = true;
            }
            lastByte = fb;
        }
        lastHost = ha;
        route.amount = effective;
    }
}

void VantrelAudioProcessor::synchroniseInstrumentSoundSeed() noexcept
{
    const auto generation = soundSeedGeneration.load (std::memory_order_acquire);
    if (generation == sync.seenSeedGeneration)
        return;
    sync.seenSeedGeneration = generation;

    const auto* seed = instrumentSoundSeed.acquire();
    if (seed == nullptr)
        return;

    sync.instrumentCachePerformanceId = seed->performanceId;
    for (int i = 0; i < 8; ++i)
    {
        std::memcpy (sync.instrumentCache[(std::size_t) i].data(), seed->soundRecords[i], 256);
        sync.instrumentCachePresent[(std::size_t) i] = seed->soundRecordPresent[i];
        sync.instrumentCacheDirty[(std::size_t) i] = false;
    }

    // The firmware's banks hold what the user stored on the machine.
    if (! firmwareBanksReadable() || seed->performanceId < 0 || seed->performanceId > 255)
        return;
    const auto base = firmwarePerformanceBank + 512u * (std::uint32_t) seed->performanceId;
    if (master.sharedProgramByte (base + (std::uint32_t) WaveFactorySet::performanceMarkerOffset) != WaveFactorySet::usedRecordMarker)
        return;
    for (int i = 0; i < 8; ++i)
    {
        const auto number = ((std::uint32_t) master.sharedProgramByte (base + 65 + 32u * (std::uint32_t) i) << 7
                             | master.sharedProgramByte (base + 64 + 32u * (std::uint32_t) i)) & 0xFF;
        SoundRecordBytes stored {};
        readSharedBytes (firmwareSoundBank + 256u * number, stored.data(), stored.size());
        if (std::any_of (stored.begin(), stored.end(), [] (auto b) { return b != 0; }))
            sync.instrumentCache[(std::size_t) i] = stored;
    }
}

void VantrelAudioProcessor::feedBackPotsFromFirmware() noexcept
{
    if (feedbackRestartRequested.exchange (false, std::memory_order_acq_rel) && sync.lastSoundRecordOffset >= 0)
        sync.lastSoundRecordOffset = -2;

    const auto offset = master.currentSoundRecordOffset();
    const auto performanceId = master.currentPerformanceId();
    const auto instrument = master.currentPerformanceInstrument();
    const auto* published = performanceSnapshot.acquire();
    const bool runs = runningFirmwareIs1700() && offset.has_value()
                      && performanceId.has_value() && instrument.has_value()
                      && (instrumentSwitchSequence.load (std::memory_order_acquire) & 1) == 0 && published != nullptr
                      && factoryProgram.load (std::memory_order_acquire) == (int) *performanceId
                      && published->selectedInstrument == *instrument;
    if (! runs)
    {
        firmwareSoundFeedbackSuspended.store (true, std::memory_order_release);
        return;
    }

    if ((std::int64_t) *offset != sync.lastSoundRecordOffset)
    {
        sync.lastSoundRecordOffset = (std::int64_t) *offset;
        sync.lastSeenPotRecordBytes.fill (-1);
        sync.lastSeenRecordBytes.fill (-1);
        suspendFirmwareSoundFeedback();
        feedbackRestartRequested.store (false, std::memory_order_release);
        return;
    }

    if (firmwareSoundFeedbackSuspended.exchange (false, std::memory_order_acq_rel))
    {
        sync.lastSeenPotRecordBytes.fill (-1);
        sync.lastSeenRecordBytes.fill (-1);
    }

    bool any = false;
    for (int i = 0; i < potCount; ++i)
    {
        const auto& binding = panelPotRecordBindings[(std::size_t) i];
        const int whole = master.sharedProgramByte (*offset + (std::uint32_t) binding.recordByte);
        if (whole != sync.lastSeenPotRecordBytes[(std::size_t) i])
        {
            sync.lastSeenPotRecordBytes[(std::size_t) i] = whole;
            pendingPotValues[(std::size_t) i].store (wave::plugin::potValueForByte (binding.conversion, (std::uint8_t) whole),
                                                     std::memory_order_release);
            any = true;
        }
    }
    for (int i = 0; i < recordParameterCount; ++i)
    {
        const auto& binding = wave::plugin::recordParameterBindings[(std::size_t) i];
        const int whole = master.sharedProgramByte (*offset + (std::uint32_t) binding.recordByte);
        if (whole != sync.lastSeenRecordBytes[(std::size_t) i])
        {
            sync.lastSeenRecordBytes[(std::size_t) i] = whole;
            pendingRecordValues[(std::size_t) i].store (wave::plugin::recordParameterValue (binding, (std::uint8_t) whole),
                                                        std::memory_order_release);
            any = true;
        }
    }
    if (any)
        requestAsyncUpdateFromAudioThread();
}

//==================================================================================================
// Fader edits from the panel into the firmware's records (audio thread, after the block's run)

void VantrelAudioProcessor::writePendingInstrumentFaders() noexcept
{
    if (! runningFirmwareIs1700())
        return;

    const auto page = master.currentInstrumentEditPage();
    const int mode = selectedMode.load (std::memory_order_acquire);
    const int edit = selectedEdit.load (std::memory_order_acquire);
    if (! page.has_value() && mode == 36 && edit == -1
        && (pageRequestActive.load (std::memory_order_acquire) || ! followFirmwareEditTarget.load (std::memory_order_acquire)))
        return; // the instrument page is on its way: the values wait

    const auto discard = [this] (int i, int value)
    {
        auto expected = value;
        pendingInstrumentFaderValues[(std::size_t) i].compare_exchange_strong (expected, -1, std::memory_order_acq_rel);
    };
    if (mode != 36 || ! page.has_value() || *page >= 2 || edit != -1)
    {
        for (int i = 0; i < 8; ++i)
            if (const int w = pendingInstrumentFaderValues[(std::size_t) i].load (std::memory_order_acquire); w >= 0)
                discard (i, w);
        return;
    }

    static constexpr int pageOneRecordOffsets[] { 4, 5, 7, 8, 9, 10, 2, 3 };
    static constexpr int pageTwoRecordOffsets[] { 4, 5, 7, 21, 22, 15, 16, 11 };
    static constexpr int thresholds[] { 21, 41, 61, 81, 101, 121, 139, 159, 179, 199, 219, 239 };

    const auto target = master.currentInstrumentEditTarget();
    const auto performance = master.currentPerformanceId();
    const auto record = master.currentPerformanceRecordOffset();
    const int program = factoryProgram.load (std::memory_order_acquire);

    for (int i = 0; i < 8; ++i)
    {
        const int w = pendingInstrumentFaderValues[(std::size_t) i].load (std::memory_order_acquire);
        if (w < 0)
            continue;
        const int v = w & 0x7F;
        const int instrument = (w >> 8) & 7;
        const int valueProgram = (w >> 11) & 0xFF;
        const int valuePage = (w >> 19) & 3;
        const int position = (w >> 21) & 0xFF;

        if (valueProgram != program)
        {
            discard (i, w);
            continue;
        }
        if (! target.has_value() || ! performance.has_value() || ! record.has_value() || instrument != *target
            || valueProgram != (int) *performance)
            continue; // another instrument or performance: waits
        if (valuePage != *page)
        {
            discard (i, w);
            continue;
        }

        int offset = 0, value = 0;
        if (valuePage == 0)
        {
            offset = pageOneRecordOffsets[i];
            switch (i)
            {
                case 3: value = (3 * v + 63) / 127; break;
                case 4: value = std::clamp (v, 4, 124); break;
                case 5: value = std::clamp (v, 14, 114); break;
                case 6: value = (16 * v + 63) / 127; break;
                case 7: value = (3 * v + 63) / 127; break;
                default: value = v; break;
            }
        }
        else
        {
            offset = pageTwoRecordOffsets[i];
            switch (i)
            {
                case 3: value = (11 * v + 63) / 127; break;
                case 4: value = (int) std::count_if (std::begin (thresholds), std::end (thresholds), [position] (int t) { return t <= position; }); break;
                case 5: value = (22 * v + 63) / 127; break;
                case 6: value = (4 * v + 63) / 127; break;
                case 7: value = (3 * v + 63) / 127; break;
                default: value = v; break;
            }
            value = std::clamp (value, 0, 127);
        }

        const auto at = *record + 64u + 32u * (std::uint32_t) instrument + (std::uint32_t) offset;
        if (master.sharedProgramByte (at) != value)
            master.writePerformanceInstrumentByte (instrument, (std::uint32_t) offset, (std::uint8_t) value);
        // Written values retire once the record holds them: a value that stayed pending would
        // revert every later edit of the same byte on the machine. The layers follow the record
        // through the refresh of the published description.
        if (master.sharedProgramByte (at) == value)
            discard (i, w);
    }
}

void VantrelAudioProcessor::writeGlideFaderEdits() noexcept
{
    if (selectedEdit.load (std::memory_order_acquire) != 11)
    {
        for (auto& edit : glideFaderEdits)
            edit.store (-1, std::memory_order_release);
        return;
    }
    if (! master.isLoaded() || pageRequestActive.load (std::memory_order_acquire) || ! master.panelLed (75))
        return;

    const auto performance = master.currentPerformanceId();
    const auto instrument = master.currentPerformanceInstrument();
    const int program = factoryProgram.load (std::memory_order_acquire);
    bool changed = false;
    for (const int fader : { 0, 1, 4, 5 })
    {
        auto& slot = glideFaderEdits[(std::size_t) fader];
        const int w = slot.load (std::memory_order_acquire);
        if (w < 0)
            continue;
        const int valueProgram = (w >> 11) & 0xFF;
        if (valueProgram != program)
        {
            auto expected = w;
            slot.compare_exchange_strong (expected, -1, std::memory_order_acq_rel);
            continue;
        }
        if (! performance.has_value() || ! instrument.has_value() || valueProgram != (int) *performance || ((w >> 8) & 7) != *instrument)
            continue;
        auto expected = w;
        if (! slot.compare_exchange_strong (expected, -1, std::memory_order_acq_rel))
            continue;

        const int v = w & 0x7F;
        int byte = 0, value = 0;
        switch (fader)
        {
            case 0: byte = 233; value = ((v * 6) >> 7) + 1; break;
            case 1: byte = 235; value = (v >> 6) & 1; break;
            case 4: byte = 236; value = (v * 39) >> 7; break;
            default: byte = 237; value = v; break;
        }
        if (master.currentSoundRecordByte ((std::uint32_t) byte) != value)
            changed = master.writeCurrentSoundRecordByte ((std::uint32_t) byte, (std::uint8_t) value) || changed;
    }
    if (changed && runningFirmwareIs1700())
        master.redrawCurrentScreenWithFirmware();
}

//==================================================================================================
// What advanceFirmware does around the master's run (audio thread)

void VantrelAudioProcessor::followGlideAfterRun() noexcept
{
    if (const int pending = pendingGlideRate.exchange (-1, std::memory_order_acq_rel); pending >= 0)
    {
        const int g = std::min (pending, 127);
        master.writeCurrentSoundRecordByte (234, (std::uint8_t) g);
        if (runningFirmwareIs1700())
            master.redrawCurrentScreenWithFirmware();
        glideRateOverride.store (g, std::memory_order_release);
        pendingGlideBytes[1].store (g, std::memory_order_release);
        requestAsyncUpdateFromAudioThread();
    }

    if (glideWatchCountdown > 0)
    {
        const int bit = master.currentSoundRecordByte (238) & 1;
        if (bit == glideWatchExpectedBit)
        {
            if (--glideWatchCountdown == 0)
                glideWatchExpectedBit = -1;
        }
        else
        {
            glideActiveOverride.store (bit, std::memory_order_release);
            pendingGlideBytes[5].store (bit, std::memory_order_release);
            glideWatchExpectedBit = bit;
            glideWatchCountdown = 0;
            requestAsyncUpdateFromAudioThread();
        }
    }
}

bool VantrelAudioProcessor::detectFirmwareProgramChange (int& program) noexcept
{
    const auto current = master.currentPerformanceId();
    program = current.has_value() ? (int) *current : -1;
    const int shown = factoryProgram.load (std::memory_order_acquire);
    if (program == shown)
        sync.lastReportedFirmwareProgram = -1; // the host has caught up

    // A selection the master gave up leaves the firmware on the program it showed before (busy,
    // or deaf to program changes): that is not the firmware's choice, and the host keeps its own.
    // Only a program the firmware moves to afterwards (the late selection itself, or one chosen
    // on the machine) counts again.
    if (const auto abandoned = master.abandonedPerformanceSelections(); abandoned != sync.seenAbandonedSelections)
    {
        sync.seenAbandonedSelections = abandoned;
        sync.programLeftByAbandonedSelection = program;
    }
    if (sync.programLeftByAbandonedSelection >= 0 && program != sync.programLeftByAbandonedSelection)
        sync.programLeftByAbandonedSelection = -1;

    const int expected = expectedFirmwareProgram.load (std::memory_order_acquire);
    if (expected == -1)
    {
        // Reported once per change: the host takes a few blocks to apply it. Not while the program
        // change of a selection still waits for room in the firmware's MIDI ring (the master may
        // have given the selection up meanwhile): the firmware shows the old program until then.
        // An armed disk install does not hold it back: the disk's set is in the firmware's banks
        // already, so the program the firmware moves to is the set's.
        if (! firmwareMidiBacklog.markWaiting()
            && program != sync.programLeftByAbandonedSelection
            && deferredProgramSelection.load (std::memory_order_acquire) == -1
            && pendingProgramSelection.load (std::memory_order_acquire) == -1 && program >= 0 && program <= 255 && program != shown
            && program != sync.lastReportedFirmwareProgram)
        {
            sync.lastReportedFirmwareProgram = program;
            asyncProgram.store (program, std::memory_order_release);
            requestAsyncUpdateFromAudioThread();
            return true;
        }
        return false;
    }
    if (expected >= 0 && expected == program)
    {
        expectedFirmwareProgram.store (-1, std::memory_order_release);
        return true;
    }
    return false;
}

void VantrelAudioProcessor::finishFirmwareStretch (bool programChanged, int program) noexcept
{
    if (programChanged && ! page57Active.load (std::memory_order_acquire))
    {
        installFactoryEditRecords (program, blockSet);
        if (runningFirmwareIs1700())
            master.redrawCurrentScreenWithFirmware();
    }

    installPendingEditBuffers();

    if (rebaseRelativePotsPending.load (std::memory_order_acquire) && pendingProgramSelection.load (std::memory_order_acquire) == -1
        && sync.installedPendingGeneration == pendingHostMachineGeneration.load (std::memory_order_acquire)
        && master.currentSoundRecordOffset().has_value())
    {
        for (const auto& pot : wave::panel::visiblePots)
            master.rebaseRelativePanelPot (pot.potIndex, pot.adcChannel);
        rebaseRelativePotsPending.store (false, std::memory_order_release);
    }
}

void VantrelAudioProcessor::installPendingEditBuffers() noexcept
{
    const auto generation = pendingHostMachineGeneration.load (std::memory_order_acquire);
    if (generation == sync.installedPendingGeneration)
        return;

    const auto* pending = pendingHostMachineSnapshot.acquire();
    if (pending == nullptr || ! firmwareBanksReadable())
    {
        sync.installedPendingGeneration = generation;
        return;
    }
    const auto current = master.currentPerformanceId();
    if (pendingProgramSelection.load (std::memory_order_acquire) != -1 || ! current.has_value() || (int) *current != pending->performanceId)
        return; // waits for the firmware to show that performance

    PerformanceRecordBytes record {};
    std::memcpy (record.data(), pending->performanceRecord, record.size());
    const int instrument = std::clamp (pending->instrument, 0, 7);
    record[24] = (std::uint8_t) instrument;
    if (! master.installCurrentPerformanceRecord (record))
        return;

    if (pending->soundRecordPresent[instrument])
        master.installPerformanceInstrumentSoundRecord (instrument, std::span<const std::uint8_t, 256> (pending->soundRecords[instrument], 256));
    sync.instrumentCachePerformanceId = pending->performanceId;
    for (int i = 0; i < 8; ++i)
    {
        std::memcpy (sync.instrumentCache[(std::size_t) i].data(), pending->soundRecords[i], 256);
        sync.instrumentCachePresent[(std::size_t) i] = pending->soundRecordPresent[i];
        sync.instrumentCacheDirty[(std::size_t) i] = false;
    }
    master.redrawCurrentScreenWithFirmware();
    suspendFirmwareSoundFeedback();
    resyncFromFirmware.store (true, std::memory_order_release);
    sync.installedPendingGeneration = generation;
    pendingHostMachineInstalled.store (true, std::memory_order_release);
    requestAsyncUpdateFromAudioThread();
}

//==================================================================================================
// The message thread's side

void VantrelAudioProcessor::publishAudioThreadRecords()
{
    if (pendingHostMachineInstalled.exchange (false, std::memory_order_acq_rel))
    {
        if (auto installed = pendingHostMachineSnapshot.current())
            hostMachineSnapshot.publish (std::move (installed));
        pendingHostMachineSnapshot.publish (nullptr);
    }
    if (const auto* machine = hostMachineMailbox.take())
    {
        hostMachineSnapshot.publish (std::make_shared<HostMachineSnapshot> (*machine));
        refreshLayersFromFirmware (*machine);
    }
    if (const auto* sound = firmwareSoundMailbox.take())
        firmwareSelectedSound.publish (std::make_shared<FirmwareSelectedSoundState> (*sound));
}

void VantrelAudioProcessor::returnParametersToWhatPlays()
{
    // Parameters that no record byte holds and that the selected layer plays from elsewhere: its
    // pan and pan mode are the performance's, and while it plays the firmware's sound the balance
    // and the detune are those of the record's levels and detunes, and a route without a control
    // byte has none. A host move of one of them would show what is not heard: it goes back.
    const auto performance = performanceSnapshot.current();
    if (performance == nullptr || ! hasActiveLayer (*performance))
        return;
    const int selected = performance->selectedInstrument;
    if (selected < 0 || selected > 7)
        return;

    const auto returnParameter = [this] (const char* id, float playing)
    {
        auto* parameter = parameters.getParameter (id);
        if (parameter == nullptr || ! std::isfinite (playing))
            return;
        const auto& range = parameter->getNormalisableRange();
        const float target = parameter->convertTo0to1 (std::clamp (playing, range.start, range.end));
        const float want = parameter->convertFrom0to1 (target);
        const float shown = parameter->convertFrom0to1 (parameter->getValue());
        if (std::abs (shown - want) <= 1.0e-6f * std::max (1.0f, std::abs (want)))
            return;
        const juce::ScopedLock state (stateLock);
        parameter->setValueNotifyingHost (target);
    };

    const auto& layer = performance->layers[(std::size_t) selected].sound;
    returnParameter ("pan", layer.pan);
    returnParameter ("panMode", (float) layer.panMode);

    if (! selectedLayerPlaysFirmwareSound.load (std::memory_order_acquire))
        return;
    const auto firmware = firmwareSelectedSound.current();
    if (firmware == nullptr || firmware->performanceId != factoryProgram.load (std::memory_order_acquire)
        || firmware->instrument != selected)
        return;
    returnParameter ("balance", firmware->sound.balance);
    returnParameter ("detune", firmware->sound.detune);
    for (const auto& row : modulationRecordLayouts)
        if (row.controlByte < 0)
            returnParameter (wave::parameters::modulationControl[(int) row.route], (float) wave::plugin::routeControlNone);
}

void VantrelAudioProcessor::applyFirmwareProgramChange()
{
    const int program = asyncProgram.exchange (-1, std::memory_order_acq_rel);
    if (program < 0 || program > 255 || ! isUsableSet (currentPerformanceSet().get()))
        return;

    const bool changed = program != factoryProgram.load (std::memory_order_acquire);
    if (! page57Active.load (std::memory_order_acquire))
    {
        page58Active.store (false, std::memory_order_release);
        selectedMode.store (39, std::memory_order_release);
        selectedEdit.store (-1, std::memory_order_release);
    }
    factoryProgram.store (program, std::memory_order_release);
    parameters.state.setProperty ("factoryProgram", program, nullptr);
    applyFactoryProgram (program, false);
    if (changed)
        capturePotValuesForProgramChange();
    notifyHostOfProgramChange();
}

void VantrelAudioProcessor::applyPendingSoundParameters()
{
    const bool suspended = firmwareSoundFeedbackSuspended.load (std::memory_order_acquire);

    for (int r = 0; r < routeCount; ++r)
    {
        const int source = pendingRouteSource[(std::size_t) r].exchange (-1, std::memory_order_acq_rel);
        const int control = pendingRouteControl[(std::size_t) r].exchange (-1, std::memory_order_acq_rel);
        const int amount = pendingRouteAmount[(std::size_t) r].exchange (noRouteAmount, std::memory_order_acq_rel);
        if (suspended)
            continue;
        if (source >= 0)
            setParameterValue (wave::parameters::modulationSource[r], (float) source);
        if (control >= 0)
            setParameterValue (wave::parameters::modulationControl[r], (float) control);
        if (amount >= -64)
            setParameterValue (wave::parameters::modulationAmount[r], (float) amount);
    }

    if (suspended)
    {
        for (auto& v : pendingPotValues)
            v.store (noValue, std::memory_order_release);
        for (auto& v : pendingRecordValues)
            v.store (noValue, std::memory_order_release);
        for (auto& v : pendingGlideBytes)
            v.store (noGlideByte, std::memory_order_release);
        pendingOscillatorLink.store (-1, std::memory_order_release);
        return;
    }

    for (int i = 0; i < potCount; ++i)
    {
        const float value = pendingPotValues[(std::size_t) i].exchange (noValue, std::memory_order_acq_rel);
        if (! std::isnan (value))
            setParameterValue (wave::panel::visiblePots[(std::size_t) i].parameterId, value);
    }
    // These change the host's value only where it differs: most of them are the same after a
    // program change.
    const auto setChanged = [this] (const char* id, const std::atomic<float>* current, float value)
    {
        if (std::isnan (value) || (current != nullptr && current->load (std::memory_order_relaxed) == value))
            return;
        setParameterValue (id, value);
    };
    for (int i = 0; i < recordParameterCount; ++i)
        setChanged (wave::plugin::recordParameterBindings[(std::size_t) i].parameterId, recordParameterValues[(std::size_t) i],
                    pendingRecordValues[(std::size_t) i].exchange (noValue, std::memory_order_acq_rel));
    for (int k = 0; k < glideByteCount; ++k)
    {
        const int value = pendingGlideBytes[(std::size_t) k].exchange (noGlideByte, std::memory_order_acq_rel);
        if (value <= -65)
            continue;
        setParameterValue (glideParameterIds[k], (float) value);
        if (k == 1)
            glideRateOverride.store (-1, std::memory_order_release);
        if (k == 5)
            glideActiveOverride.store (-1, std::memory_order_release);
    }
    if (const int link = pendingOscillatorLink.exchange (-1, std::memory_order_acq_rel); link >= 0)
        setParameterValue ("oscillatorLink", (float) link);
}
