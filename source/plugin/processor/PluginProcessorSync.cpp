// The host parameters and the firmware's current sound record kept in step, block by block: every
// parameter a byte of the record holds (the panel pots, the other sound parameters, the
// modulation routes, the glide settings and the oscillators' link) both ways; the firmware's
// program changes reported to the host; the edit buffers a restored state left for the firmware;
// and the message thread's side of it all (parameter writes, published records).
//
// One record per parameter says what each side last showed: the host's value as the block last
// read it, the record byte as the firmware last showed it or the sync last wrote it, and whether
// the host's own move is the last change. Each block compares both sides with it once: a side
// that changed is the newer one and the other takes its value (the firmware's change wins when
// both changed in one block: it was made while the block ran, after the host's). Neither a byte
// the sync wrote nor a value the message thread gave the host counts as a change of that side, so
// nothing the sync does comes back to it as a move.
//
// The audio thread never publishes a record (that allocates and frees) and never writes a host
// parameter: it fills a slot of a mailbox or posts a value, and asks the message thread, which
// publishes it and gives the host the value.

#include "plugin/processor/PanelTables.h"
#include "plugin/processor/PluginProcessor.h"
#include "plugin/processor/SoundRecord.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
using wave::plugin::modulationRecordLayouts;
using wave::plugin::syncedParameters;

constexpr float noValue = std::numeric_limits<float>::quiet_NaN();

// Host values compared as the parameter holds them: equal within a few units of the float's last
// place (a value the host sets again through its normalised form comes back that close). A value
// that is no number (a host can leave one in a parameter) is one value like any other: it equals
// itself, so that it is not a move in every block.
bool near (float a, float b) noexcept
{
    if (std::isnan (a) || std::isnan (b))
        return std::isnan (a) && std::isnan (b);
    return std::abs (a - b) <= 1.0e-5f * std::max (1.0f, std::max (std::abs (a), std::abs (b)));
}

// What `parameter` holds once it is set to `value` (clamped to its range, on its steps); the value
// itself without a parameter.
float heldValue (const juce::RangedAudioParameter* parameter, float value)
{
    if (parameter == nullptr)
        return value;
    const auto& range = parameter->getNormalisableRange();
    return parameter->convertFrom0to1 (parameter->convertTo0to1 (std::clamp (value, range.start, range.end)));
}

// A post: the value for the host in the high half, the host value the block saw in the low half,
// in one word that the audio thread stores without a lock.
static_assert (std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<float>::is_always_lock_free);
std::uint64_t packPost (float value, float hostValue) noexcept
{
    return (std::uint64_t) std::bit_cast<std::uint32_t> (value) << 32 | std::bit_cast<std::uint32_t> (hostValue);
}

float postedValue (std::uint64_t post) noexcept { return std::bit_cast<float> ((std::uint32_t) (post >> 32)); }
float postedHostValue (std::uint64_t post) noexcept { return std::bit_cast<float> ((std::uint32_t) post); }

// A value the message thread gave the host, with the block's count of host moves it had read.
std::uint64_t packGiven (float value, std::uint32_t hostMoves) noexcept
{
    return (std::uint64_t) std::bit_cast<std::uint32_t> (value) << 32 | hostMoves;
}

float givenValue (std::uint64_t given) noexcept { return postedValue (given); }
std::uint32_t givenHostMoves (std::uint64_t given) noexcept { return (std::uint32_t) given; }
} // namespace

//==================================================================================================
// Set-up (message thread, construction) and the cold start's reset (machine held)

void VantrelAudioProcessor::buildSyncedParameterTables()
{
    for (int i = 0; i < syncedCount; ++i)
    {
        const auto& synced = syncedParameters()[(std::size_t) i];
        auto& host = syncedHost[(std::size_t) i];
        host.parameter = parameters.getParameter (synced.parameterId);
        host.value = parameters.getRawParameterValue (synced.parameterId);
        host.fallback = host.parameter != nullptr ? host.parameter->convertFrom0to1 (host.parameter->getDefaultValue()) : 0.0f;
        host.lowest = std::numeric_limits<float>::max();
        host.highest = std::numeric_limits<float>::lowest();
        for (int b = 0; b < 256; ++b)
        {
            const float held = heldValue (host.parameter, wave::plugin::syncedParameterValue (synced, (std::uint8_t) b));
            host.held[(std::size_t) b] = held;
            host.lowest = std::min (host.lowest, held);
            host.highest = std::max (host.highest, held);
        }
    }
    lastGiven.fill (noValue);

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
    rebaseRelativePotsPending.store (false, std::memory_order_release);
    pendingHostMachineInstalled.store (false, std::memory_order_release);
    hostMachineMailbox.clear();
    firmwareSoundMailbox.clear();

    const auto generation = pendingHostMachineGeneration.load (std::memory_order_acquire);
    const auto seedGeneration = soundSeedGeneration.load (std::memory_order_acquire);
    sync = SyncState {};
    sync.installedPendingGeneration = generation;
    sync.seenSeedGeneration = seedGeneration - 1; // the current seed is taken again
    sync.seenAbandonedSelections = master.abandonedPerformanceSelections();

    // Nothing of either side is known: the first synchronised block takes the firmware's values.
    parameterSync = ParameterSync {};
    parameterSync.seenBaselineGeneration = parameterSync.readBaselineGeneration
        = syncBaselineGeneration.load (std::memory_order_acquire);
    for (auto& mail : syncedMail)
    {
        mail.given.store (noPost, std::memory_order_release);
        mail.movedSinceMachineChoice.store (false, std::memory_order_release);
    }
    lastGiven.fill (noValue);
    panelMirroredRecordParameters.store (0, std::memory_order_release);
}

void VantrelAudioProcessor::suspendFirmwareSoundFeedback() noexcept
{
    parameterSyncRestart.store (true, std::memory_order_release);
    for (auto& mail : syncedMail)
        mail.post.store (noPost, std::memory_order_release);
    glideRateOverride.store (-1, std::memory_order_release);
    glideActiveOverride.store (-1, std::memory_order_release);
}

void VantrelAudioProcessor::captureSyncBaseline (bool keepsHostMoves) noexcept
{
    // Called between the two steps of instrumentSwitchSequence: a block reads these with the host
    // values only when no such write was under way.
    for (int i = 0; i < syncedCount; ++i)
    {
        const auto* value = syncedHost[(std::size_t) i].value;
        auto& mail = syncedMail[(std::size_t) i];
        mail.baseline.store (value != nullptr ? value->load (std::memory_order_relaxed) : noValue, std::memory_order_relaxed);
        mail.given.store (noPost, std::memory_order_relaxed);
        mail.post.store (noPost, std::memory_order_relaxed);
    }
    lastGiven.fill (noValue);
    syncBaselineKeepsHostMoves.store (keepsHostMoves, std::memory_order_relaxed);
    syncBaselineGeneration.fetch_add (1, std::memory_order_acq_rel);
}

//==================================================================================================
// The block synchronisation (audio thread)

void VantrelAudioProcessor::readSyncedHostValues() noexcept
{
    // Inside the block's stable reading of the host parameters (processBlock): a baseline and the
    // values it belongs to are read together.
    auto& ps = parameterSync;
    ps.readBaselineGeneration = syncBaselineGeneration.load (std::memory_order_acquire);
    const bool fresh = ps.readBaselineGeneration != ps.seenBaselineGeneration;
    if (fresh)
        ps.baselineKeepsHostMoves = syncBaselineKeepsHostMoves.load (std::memory_order_relaxed);
    for (int i = 0; i < syncedCount; ++i)
    {
        const auto* value = syncedHost[(std::size_t) i].value;
        ps.hostValues[(std::size_t) i] = value != nullptr ? value->load (std::memory_order_relaxed) : noValue;
        if (fresh)
            ps.baselineValues[(std::size_t) i] = syncedMail[(std::size_t) i].baseline.load (std::memory_order_relaxed);
    }
}

bool VantrelAudioProcessor::hostAgrees (int index, float hostValue, std::uint8_t whole) const noexcept
{
    // The host shows what the byte plays, or a value between steps that asks for this very byte
    // (never a value that is no number).
    const auto& host = syncedHost[(std::size_t) index];
    if (std::isnan (hostValue))
        return false;
    return near (hostValue, host.held[whole])
           || wave::plugin::syncedParameterByte (syncedParameters()[(std::size_t) index], hostValue, whole) == whole;
}

void VantrelAudioProcessor::postToHost (int index, float value, float hostValue) noexcept
{
    syncedMail[(std::size_t) index].post.store (packPost (value, hostValue), std::memory_order_release);
}

void VantrelAudioProcessor::writeHostMove (int index, std::uint8_t current) noexcept
{
    const auto i = (std::size_t) index;
    const auto& synced = syncedParameters()[i];
    const auto& host = syncedHost[i];
    auto& state = parameterSync.parameters[i];
    const float x = parameterSync.hostValues[i];

    // No number at all plays as the parameter's default, as the sound engine reads it.
    const auto byte = wave::plugin::syncedParameterByte (synced, std::isnan (x) ? host.fallback : x, current);
    if (byte != current)
    {
        master.writeCurrentSoundRecordByte ((std::uint32_t) synced.recordByte, byte);
        sync.record[(std::size_t) synced.recordByte] = byte;
        if (synced.recordByte == 25)
            if (const auto n = master.currentPerformanceInstrument(); n.has_value() && *n >= 0 && *n < 8)
                sync.instrumentCacheDirty[(std::size_t) *n] = true; // an edit of the table, not a lag
    }
    state.firmwareSeen = byte;
    state.hostSeen = x;
    state.hostOwns = true;

    // A firmware value still on its way to the host is older than this move; one the message
    // thread gave before is no longer what the host shows, and one it is about to give was decided
    // before this move.
    syncedMail[i].post.store (noPost, std::memory_order_release);
    takeHostMove (index);

    // A value the instrument cannot hold at all (no number, or beyond the byte's range) is shown as
    // what plays.
    if (std::isnan (x) || (x < host.lowest && ! near (x, host.lowest)) || (x > host.highest && ! near (x, host.highest)))
        postToHost (index, host.held[byte], x);
}

void VantrelAudioProcessor::takeHostMove (int index) noexcept
{
    // Counted first: a value the message thread decides to give from here on carries this count,
    // one it decided before carries an older one, stored before or after the clearing below.
    auto& mail = syncedMail[(std::size_t) index];
    mail.hostMoves.store (mail.hostMoves.load (std::memory_order_relaxed) + 1, std::memory_order_release);
    mail.given.store (noPost, std::memory_order_release);
    mail.movedSinceMachineChoice.store (true, std::memory_order_release);
}

void VantrelAudioProcessor::noteMachineProgramChoice() noexcept
{
    // The machine chose a program itself (before it is reported to the message thread): its
    // records are newer than every host move so far, and the host's values of the next stable
    // reading are no moves. A move the host makes after that is newer than the program's values,
    // which the message thread then leaves it.
    for (auto& mail : syncedMail)
        mail.movedSinceMachineChoice.store (false, std::memory_order_relaxed);
    parameterSync.machineChoseProgram = true;
}

void VantrelAudioProcessor::firmwareReplacedSound() noexcept
{
    // The machine put records of its own in place (another sound chosen on it, a bank loaded from a
    // disk): that is its change, newer than every host move the records it replaced held. A host
    // move from here on is a move again.
    for (auto& state : parameterSync.parameters)
        state.hostOwns = false;
}

bool VantrelAudioProcessor::hostMovedSinceSeen (int index) noexcept
{
    const auto i = (std::size_t) index;
    auto& state = parameterSync.parameters[i];
    auto& mail = syncedMail[i];
    const float x = parameterSync.hostValues[i];

    // The value the message thread gave the host has arrived: that is no move of the host's. One it
    // decided to give before the block took a later host move is no arrival: its write landed over
    // that move, and is what the host shows last.
    if (const auto given = mail.given.load (std::memory_order_acquire); given != noPost)
    {
        const bool current = givenHostMoves (given) == mail.hostMoves.load (std::memory_order_relaxed);
        if (! current || near (x, givenValue (given)))
        {
            auto expected = given;
            mail.given.compare_exchange_strong (expected, noPost, std::memory_order_acq_rel);
            if (current)
                state.hostSeen = x;
        }
    }
    if (! state.hostKnown)
    {
        state.hostSeen = x; // nothing known yet: the firmware's value comes first
        state.hostKnown = true;
    }
    return ! near (x, state.hostSeen);
}

bool VantrelAudioProcessor::synchroniseParameter (int index, bool restart, std::uint64_t now) noexcept
{
    const auto i = (std::size_t) index;
    if (syncedHost[i].value == nullptr)
        return false;

    auto& state = parameterSync.parameters[i];
    const float x = parameterSync.hostValues[i];
    const auto at = (std::size_t) syncedParameters()[i].recordByte;
    const auto whole = sync.record[at];
    const bool hostMoved = hostMovedSinceSeen (index);

    const auto takeFirmware = [&]
    {
        state.firmwareSeen = whole;
        state.hostSeen = x;
        state.hostOwns = false;
        state.stepDeadline = 0;
        if (hostAgrees (index, x, whole))
            return false;
        postToHost (index, syncedHost[i].held[whole], x);
        return true;
    };

    if (restart)
    {
        // The record was replaced, or the firmware plays this sound again: the host's own move wins
        // where it is the last change, the firmware's value everywhere else.
        state.stepDeadline = 0;
        state.hostOwns = state.hostOwns || hostMoved;
        if (state.hostOwns)
        {
            writeHostMove (index, whole);
            return false;
        }
        return takeFirmware();
    }

    if (whole != state.firmwareSeen)
        return takeFirmware();

    if (state.stepDeadline != 0)
    {
        // A panel step the firmware gets too: its own step is awaited before the host's is written.
        if (now < state.stepDeadline)
            return false;
        state.stepDeadline = 0;
    }
    if (hostMoved)
        writeHostMove (index, whole);
    return false;
}

void VantrelAudioProcessor::trackHostMovesUnsynchronised (bool stable) noexcept
{
    // While the firmware does not play this sound the host's moves are only noted: the host's value
    // goes into the record once the firmware plays it again.
    if (! stable)
        return;
    for (int i = 0; i < syncedCount; ++i)
    {
        if (syncedHost[(std::size_t) i].value == nullptr || ! hostMovedSinceSeen (i))
            continue;
        auto& state = parameterSync.parameters[(std::size_t) i];
        state.hostSeen = parameterSync.hostValues[(std::size_t) i];
        state.hostOwns = true;
        takeHostMove (i);
    }
}

bool VantrelAudioProcessor::synchroniseSoundRecord (wave::parameters::Snapshot& firmwareSound, const PerformanceSnapshot* published,
                                                    bool stable) noexcept
{
    auto& ps = parameterSync;

    // The machine chose a program itself while the block ran: what the host showed then is older.
    if (stable && ps.machineChoseProgram)
    {
        for (int i = 0; i < syncedCount; ++i)
        {
            auto& state = ps.parameters[(std::size_t) i];
            state.hostSeen = ps.hostValues[(std::size_t) i];
            state.hostKnown = true;
            state.hostOwns = false;
        }
        ps.machineChoseProgram = false;
    }

    // The processor wrote the host parameters itself (a program, an instrument): those values are
    // no moves, and the firmware's record is about to be replaced. Over a program the machine chose,
    // the host's moves since that choice stay the last change (they were left in place).
    if (stable && ps.readBaselineGeneration != ps.seenBaselineGeneration)
    {
        for (int i = 0; i < syncedCount; ++i)
        {
            auto& state = ps.parameters[(std::size_t) i];
            state.hostSeen = ps.baselineValues[(std::size_t) i];
            state.hostKnown = true;
            state.hostOwns = state.hostOwns && ps.baselineKeepsHostMoves;
        }
        ps.seenBaselineGeneration = ps.readBaselineGeneration;
        ps.restart = true;
    }

    const auto performanceId = master.currentPerformanceId();
    const auto instrument = master.currentPerformanceInstrument();
    const auto offset = master.currentSoundRecordOffset();
    const bool applies = runningFirmwareIs1700() && performanceId.has_value() && instrument.has_value() && offset.has_value()
                         && stable && published != nullptr && (instrumentSwitchSequence.load (std::memory_order_acquire) & 1) == 0
                         && factoryProgram.load (std::memory_order_acquire) == (int) *performanceId
                         && published->selectedInstrument == *instrument;
    if (! applies)
    {
        trackHostMovesUnsynchronised (stable);
        ps.restart = true;
        return false;
    }

    if (parameterSyncRestart.exchange (false, std::memory_order_acq_rel))
        ps.restart = true;
    if ((std::int64_t) *offset != ps.recordOffset)
    {
        // The firmware put another record in place while it went on playing this instrument (a
        // sound chosen for it on the machine). Host moves not written yet (made while the sync did
        // not follow, or for a record the processor replaced itself) still win: those restart
        // already.
        if (! ps.restart && ps.recordOffset >= 0)
            firmwareReplacedSound();
        ps.recordOffset = (std::int64_t) *offset;
        ps.restart = true;
    }
    const bool restart = ps.restart;
    ps.restart = false;

    auto& rec = sync.record;
    readSharedBytes (*offset, rec.data(), rec.size());
    const int n = *instrument;
    const int program = (int) *performanceId;

    // The oscillators' link: the panel's LED is the firmware's own say, and wins when it changed.
    const int led = master.panelLed (63) ? 1 : 0;
    if (! restart && ps.lastLinkLed >= 0 && led != ps.lastLinkLed && (rec[23] & 1) != led)
    {
        const auto byte = static_cast<std::uint8_t> ((rec[23] & 0xFE) | led);
        master.writeCurrentSoundRecordByte (23, byte);
        rec[23] = byte;
    }
    ps.lastLinkLed = led;

    // The wavetable byte: an instrument whose record the firmware shows one table lower than the
    // cached one (a selection that has not caught up) gets the cached table back.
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

    // Steps the panel made on both sides: the host's waits for the firmware's own for a while.
    const auto now = master.cyclesSinceLoad();
    if (const auto mirrored = panelMirroredRecordParameters.exchange (0, std::memory_order_acq_rel) | ps.encoderMirrored; mirrored != 0)
        for (int i = 0; i < syncedCount; ++i)
            if (const int r = syncedParameters()[(std::size_t) i].recordParameterIndex; r >= 0 && ((mirrored >> r) & 1) != 0)
                ps.parameters[(std::size_t) i].stepDeadline = now + mirroredStepWaitCycles;
    ps.encoderMirrored = 0;

    // Every parameter once.
    bool posted = false;
    for (int i = 0; i < syncedCount; ++i)
        posted = synchroniseParameter (i, restart, now) || posted;

    // The record plays now: no override of the glide settings from before is left.
    glideRateOverride.store (-1, std::memory_order_release);
    glideActiveOverride.store (-1, std::memory_order_release);

    synchroniseInstrumentSoundSeed();
    publishFirmwareRecords (program, n);

    // The firmware's sound, as the sync left it, is what the selected layer plays; the link is
    // bit 0 of its byte.
    firmwareSound = wave::plugin::decodeFactorySound (rec);
    firmwareSound.oscillatorLink = (rec[23] & 1) != 0;
    oscillatorOctave1.store (firmwareSound.oscillator1Octave, std::memory_order_relaxed);
    oscillatorOctave2.store (firmwareSound.oscillator2Octave, std::memory_order_relaxed);

    if (posted)
        requestAsyncUpdateFromAudioThread();
    return true;
}

void VantrelAudioProcessor::publishFirmwareRecords (int program, int n) noexcept
{
    const auto& rec = sync.record;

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
    const auto soundHash = wave::plugin::hashBytes (wave::plugin::recordHashStart, rec.data(), rec.size());
    if (soundHash != sync.lastFirmwareSoundHash || program != sync.lastFirmwareSoundProgram || n != sync.lastFirmwareSoundInstrument)
    {
        sync.lastFirmwareSoundHash = soundHash;
        sync.lastFirmwareSoundProgram = program;
        sync.lastFirmwareSoundInstrument = n;
        auto& state = firmwareSoundMailbox.slotToFill();
        state.performanceId = program;
        state.instrument = n;
        state.sound = wave::plugin::decodeFactorySound (rec);
        state.sound.oscillatorLink = (rec[23] & 1) != 0;
        firmwareSoundMailbox.post();
        requestAsyncUpdateFromAudioThread();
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
        // Heard at once also while the host parameters play; the block's synchronisation takes
        // the byte to the host as the firmware's change.
        glideRateOverride.store (g, std::memory_order_release);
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
            glideWatchExpectedBit = bit;
            glideWatchCountdown = 0;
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
        // An armed disk install does not hold it back: until the firmware loads the disk's set its
        // banks hold the active set, whose program it moved to.
        if (! firmwareMidiBacklog.markWaiting()
            && program != sync.programLeftByAbandonedSelection
            && deferredProgramSelection.load (std::memory_order_acquire) == -1
            && pendingProgramSelection.load (std::memory_order_acquire) == -1 && program >= 0 && program <= 255 && program != shown
            && program != sync.lastReportedFirmwareProgram)
        {
            sync.lastReportedFirmwareProgram = program;
            noteMachineProgramChoice();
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
        if (installFactoryEditRecords (program, installSet != nullptr ? installSet : blockSet))
            suspendFirmwareSoundFeedback();
        if (runningFirmwareIs1700())
            master.redrawCurrentScreenWithFirmware();
    }
    installSet = nullptr;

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
    // A disk's set that the block installed before it reported this program is the set the
    // program comes from: the block makes its install known before the program, so a set it
    // installed since the follow-up began is found here, not one update late.
    activateInstalledSet();
    if (program < 0 || program > 255 || ! isUsableSet (currentPerformanceSet().get()))
        return;

    if (! page57Active.load (std::memory_order_acquire))
    {
        page58Active.store (false, std::memory_order_release);
        selectedMode.store (39, std::memory_order_release);
        selectedEdit.store (-1, std::memory_order_release);
    }
    factoryProgram.store (program, std::memory_order_release);
    parameters.state.setProperty ("factoryProgram", program, nullptr);
    applyFactoryProgram (program, false, true);
    notifyHostOfProgramChange();
}

void VantrelAudioProcessor::applyPendingSoundParameters()
{
    for (int i = 0; i < syncedCount; ++i)
        writeHostValue (i, takeHostValueWrite (i));
}

VantrelAudioProcessor::HostValueWrite VantrelAudioProcessor::takeHostValueWrite (int index)
{
    // The firmware's change, given to the host only while the host still holds the value the block
    // saw (or the one given to it last): a move the host made since is newer and wins.
    const auto i = (std::size_t) index;
    auto& mail = syncedMail[i];
    const auto post = mail.post.exchange (noPost, std::memory_order_acq_rel);
    const auto& host = syncedHost[i];
    if (post == noPost || host.parameter == nullptr || host.value == nullptr)
        return {};
    const float value = postedValue (post);
    // Counted before the host's value is read: a host move the block takes after this makes the
    // write older than that move.
    const auto moves = mail.hostMoves.load (std::memory_order_acquire);
    const float shown = host.value->load (std::memory_order_relaxed);
    const float givenLast = lastGiven[i]; // NaN: none
    if (! near (shown, postedHostValue (post)) && (std::isnan (givenLast) || ! near (shown, givenLast)))
        return {};
    if (near (shown, value))
        return {};
    return { value, moves, true };
}

void VantrelAudioProcessor::writeHostValue (int index, const HostValueWrite& write)
{
    if (! write.due)
        return;
    const auto i = (std::size_t) index;
    syncedMail[i].given.store (packGiven (write.value, write.hostMoves), std::memory_order_release);
    lastGiven[i] = write.value;
    auto* parameter = syncedHost[i].parameter;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (write.value));
}
