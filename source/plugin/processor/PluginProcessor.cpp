#include "plugin/processor/PluginProcessor.h"

#include "dsp/WaveControlMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace
{
// Sixteen random bytes as 32 lower-case hexadecimal digits, shaped like a version-4 UUID: the
// 13th digit is 4 and the 17th one of 8, 9, a and b.
juce::String makeInstanceId()
{
    std::random_device device;
    std::array<std::uint8_t, 16> bytes {};
    for (std::size_t i = 0; i < bytes.size(); i += 4)
    {
        const auto word = device();
        for (std::size_t j = 0; j < 4; ++j)
            bytes[i + j] = static_cast<std::uint8_t> (word >> (8 * j));
    }
    bytes[6] = static_cast<std::uint8_t> ((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t> ((bytes[8] & 0x3F) | 0x80);
    return juce::String::toHexString (bytes.data(), (int) bytes.size(), 0).toLowerCase();
}

constexpr const char* firmwareFolderFileName = "firmware-folder.txt";

juce::File firmwareFolderFileLocation()
{
    return wave::plugin::rememberedFilesFolder().getChildFile (firmwareFolderFileName);
}

juce::File hostStateDirectoryFor (const juce::String& id)
{
    return wave::plugin::instanceFoldersParent().getChildFile (id);
}

// The firmware's performance edit buffer lies at this shared address.
constexpr std::uint32_t performanceEditBuffer = 0x5400;

float clampedUnit (float value) noexcept
{
    // NaN and negative values count as 0.
    return value > 0.0f ? std::min (value, 1.0f) : 0.0f;
}

int roundedToInt (float value) noexcept
{
    return static_cast<int> (std::lround (value));
}
} // namespace

//==================================================================================================
// Construction and destruction

VantrelAudioProcessor::VantrelAudioProcessor() : VantrelAudioProcessor (FirmwareDigests {})
{
}

VantrelAudioProcessor::VantrelAudioProcessor (FirmwareDigests verifiedPair)
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "WaveState", wave::parameters::createLayout()),
      firmwareFolderFile (firmwareFolderFileLocation()),
      verifiedDigests (std::move (verifiedPair)),
      bundle (verifiedDigests.master, verifiedDigests.voice),
      instanceId (makeInstanceId()),
      hostStateDirectory (hostStateDirectoryFor (instanceId))
{
    std::copy (std::begin (wave::dsp::WaveEngine::installedFilterCalibrationCodes),
               std::end (wave::dsp::WaveEngine::installedFilterCalibrationCodes), vcfCalibrationCodes.begin());
    for (auto& value : pendingPerformanceFaderValues)
        value.store (-1, std::memory_order_relaxed);
    for (auto& value : pendingInstrumentFaderValues)
        value.store (-1, std::memory_order_relaxed);
    for (int i = 0; i < 8; ++i)
        performanceFaderValues[(std::size_t) i] = parameters.getRawParameterValue (wave::parameters::performanceFader[i]);

    for (auto& channel : noteRemapTable)
        channel.fill (-1);
    master.setSharedRam (&sharedRam);
    for (auto& board : voiceBoards)
        board.setSharedRam (&sharedRam);

    for (int b = 0; b < 3; ++b)
        voiceBoards[(std::size_t) b].setBoardIndex (b);

    buildSyncedParameterTables();
    resetSyncStateForColdStart();

    // The remembered firmware folder and panel skin of a build that kept them elsewhere.
    wave::plugin::adoptEarlierRememberedFile (firmwareFolderFileName);
    wave::plugin::adoptEarlierRememberedFile (getPanelSkinFile().getFileName());
    loadRememberedFirmware();
    resetToColdStart();

    // Folders of instances that ended without removing theirs (a crash, a killed host) go first.
    wave::plugin::removeStaleInstanceFolders (hostStateDirectory.getParentDirectory());
    // And the skin painter's, with a picture a painter drew for a process that had gone.
    wave::plugin::removeAbandonedWorkFolders (hostStateDirectory.getParentDirectory(), wave::plugin::PainterWorkFolder::prefix,
                                              { wave::plugin::PainterWorkFolder::pictureName });
    if (createHostStateDirectory())
        createBlankDiskImage (restoredHostStateDirectory.getChildFile (blankDiskName));

    keepStandaloneMidiLocal();
    poller.startTimer (10);
}

VantrelAudioProcessor::~VantrelAudioProcessor()
{
    poller.stopTimer();
    cancelPendingUpdate();
    master.flushDiskImage();
    removeRestoredHostStateDisk();
    // The members go in reverse order: the boards (the floppy drive writes back once more and
    // stops its save thread), the firmware pair, the engine (its workers stop), the parameters.
}

//==================================================================================================
// Framework overrides

void VantrelAudioProcessor::prepareToPlay (double rate, int maximumBlockSize)
{
    // A host may prepare on one thread while it restores a state on another: the restore boots,
    // installs calibration codes and loads the engine's tables under the state lock.
    const juce::ScopedLock state (stateLock);
    // A host rate of 0 (or no number at all) would reach divisions in the engine and the boards.
    sampleRate = wave::dsp::validSampleRate (rate);

    engine.prepare (sampleRate, maximumBlockSize);

    if (master.isLoaded())
        handCalibrationCodesToMachine();

    outputPeak.store (0.0f, std::memory_order_relaxed);
    for (auto& channel : noteRemapTable)
        channel.fill (-1);

    for (auto* buffer : { &localKeys, &firmwareMidi, &transposedKeys })
    {
        buffer->clear();
        buffer->ensureSize (midiBufferBytes);
    }
    prepared = true;
}

void VantrelAudioProcessor::releaseResources()
{
    const juce::ScopedLock state (stateLock); // as prepareToPlay
    engine.reset();
    for (auto& mask : heldNoteChannelMasks)
        mask.store (0, std::memory_order_relaxed);
    for (auto& channel : noteRemapTable)
        channel.fill (-1);
}

bool VantrelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

#if JUCE_VERSION >= 0x070006
void VantrelAudioProcessor::audioWorkgroupContextChanged (const juce::AudioWorkgroup& workgroup)
{
    // Never in the middle of a render.
    const juce::ScopedLock lock (getCallbackLock());
    engine.audioWorkgroup = workgroup;
}
#endif

void VantrelAudioProcessor::handleAsyncUpdate()
{
    // What the audio thread left: its records to publish, a disk's set it installed with the
    // program change made in the firmware, and the parameter writes of the sound-record
    // synchronisation.
    const juce::ScopedLock state (stateLock);
    publishAudioThreadRecords();
    applyFirmwareProgramChange();
    applyPendingSoundParameters();
}

void VantrelAudioProcessor::pollAudioThreadRequests()
{
    carryOutPanelRequests();
    if (asyncUpdateRequested.exchange (false, std::memory_order_acq_rel))
        handleAsyncUpdate();
    returnParametersToWhatPlays();
}

void VantrelAudioProcessor::requestAsyncUpdateFromAudioThread() noexcept
{
    // The message thread's poller picks this up: triggerAsyncUpdate would take the message
    // queue's lock and may grow its array on the audio thread.
    asyncUpdateRequested.store (true, std::memory_order_release);
}

//==================================================================================================
// The standalone program's keyboard

void VantrelAudioProcessor::keepStandaloneMidiLocal() noexcept
{
    if (wrapperType == wrapperType_Standalone)
        setMidiIsLocalKeyboard (true);
}

//==================================================================================================
// UI MIDI

bool VantrelAudioProcessor::queueUiMidi (std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept
{
    // Channel messages only; their data bytes are seven bits.
    if (status < 0x80 || status >= 0xF0)
        return false;
    const juce::ScopedLock producer (uiMidiProducerLock);
    uiMidiQueue.push ({ { status, static_cast<std::uint8_t> (data1 & 0x7F), static_cast<std::uint8_t> (data2 & 0x7F) } });
    return true;
}

void VantrelAudioProcessor::noteOnFromUi (int note) noexcept
{
    queueUiMidi (0x90, static_cast<std::uint8_t> (std::clamp (note, 0, 127)), 102);
}

void VantrelAudioProcessor::noteOffFromUi (int note) noexcept
{
    queueUiMidi (0x80, static_cast<std::uint8_t> (std::clamp (note, 0, 127)), 0);
}

std::uint16_t VantrelAudioProcessor::getHeldNoteChannelMask (int note) const noexcept
{
    if (note < 0 || note > 127)
        return 0;
    return heldNoteChannelMasks[(std::size_t) note].load (std::memory_order_relaxed);
}

//==================================================================================================
// The audio block

void VantrelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& hostMidi)
{
    // Flush-to-zero and denormals-are-zero for the block; the previous mode comes back at the end.
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();

    // A boot or cold start on another thread owns the machine; hosts that call anyway get silence.
    if (! prepared || machineHeld.load (std::memory_order_acquire))
    {
        buffer.clear();
        hostMidi.clear();
        outputPeak.store (0.0f, std::memory_order_relaxed);
        return;
    }

    // The block steps the machine: the editor's keyboard and record bytes act at once or wait
    // for the master's next run. Records read here stay alive until this thread reads them again.
    const wave::firmware::MasterFirmwareRuntime::SteppingScope stepping (master);
    blockSet = activePerformanceSet.acquire();

    // Panel notes and wheels, then the host's MIDI split between the local keyboard and the firmware.
    localKeys.clear();
    firmwareMidi.clear();
    uiMidiQueue.drain ([this] (const std::uint8_t* bytes, int length) { localKeys.addEvent (bytes, length, 0); });

    const bool splitNotes = (wrapperType != wrapperType_Undefined && wrapperType != wrapperType_Standalone)
                            || midiIsLocalKeyboard.load (std::memory_order_acquire);
    const juce::MidiBuffer* toFirmware = &hostMidi;
    if (splitNotes)
    {
        for (const auto event : hostMidi)
        {
            const bool isNote = event.numBytes > 0 && event.data[0] >= 0x80 && event.data[0] <= 0x9F;
            (isNote ? localKeys : firmwareMidi).addEvent (event.data, event.numBytes, event.samplePosition);
        }
        toFirmware = &firmwareMidi;
    }

    updateIndications (hostMidi);
    updateIndications (localKeys);
    followHostFaderMoves();

    runFirmwareTimeline (*toFirmware, numSamples);

    stepKeyboardOctave();
    transposeLocalKeys();

    engine.setKeyboardButtons (master.panelLed (16), master.panelLed (35));
    if (const auto record = master.currentPerformanceRecordOffset())
        engine.setKeyboardButtonControllers (master.sharedProgramByte (*record + 4) & 0x7F,
                                             master.sharedProgramByte (*record + 5) & 0x7F);

    // The host sound, read stably: an instrument switch on the message thread bumps the sequence
    // before and after its parameter writes. The fence keeps the readings above from being done
    // after the second load of the sequence (an acquire load orders only what follows it): a value
    // written inside a switch is then never read with an even sequence that did not change.
    const auto sequenceBefore = instrumentSwitchSequence.load (std::memory_order_acquire);
    auto sound = snapshotReader.read();
    readSyncedHostValues();
    const auto* published = performanceSnapshot.acquire();
    std::atomic_thread_fence (std::memory_order_acquire);
    const auto sequenceAfter = instrumentSwitchSequence.load (std::memory_order_relaxed);
    const bool stable = sequenceBefore == sequenceAfter && (sequenceAfter & 1) == 0;

    // Every parameter the firmware's current sound record holds follows the side that changed it
    // last; the selected layer then plays the firmware's sound.
    wave::parameters::Snapshot firmwareSound;
    const bool synchronised = synchroniseSoundRecord (firmwareSound, published, stable);

    if (const auto rate = glideRateOverride.load (std::memory_order_acquire); rate >= 0)
        sound.glideRate = (float) rate;
    if (const auto active = glideActiveOverride.load (std::memory_order_acquire); active >= 0)
        sound.glideActive = active != 0;
    sound.oscillator1Octave = oscillatorOctave1.load (std::memory_order_relaxed);
    sound.oscillator2Octave = oscillatorOctave2.load (std::memory_order_relaxed);

    // Until a bank set or the firmware gives a performance with an instrument in it, the host
    // parameters play as one sound ("Initial Wave"), from both inputs on every channel.
    if (published == nullptr || ! hasActiveLayer (*published))
    {
        wave::parameters::applyQuickEdit (sound);
        engine.render (buffer, *toFirmware, localKeys, sound);
    }
    else
    {
        auto performance = *published;
        const int selected = performance.selectedInstrument;
        // The output level and the circuits' age are the plug-in's own, as the quick edits and
        // the drive are: the host's values play for the whole performance.
        performance.outputDb = sound.output;
        performance.circuitAge = sound.circuitAge;
        for (auto& layer : performance.layers)
            layer.sound.circuitAge = sound.circuitAge;

        if (synchronised && selected >= 0 && selected <= 7)
        {
            auto& layer = performance.layers[(std::size_t) selected];
            const auto pan = layer.sound.pan;
            const auto panMode = layer.sound.panMode;
            auto played = firmwareSound;
            takeQuickEditFields (played, sound);
            played.oscillator1Octave = sound.oscillator1Octave;
            played.oscillator2Octave = sound.oscillator2Octave;
            played.pan = pan;
            played.panMode = panMode;
            wave::parameters::applyQuickEdit (played);
            layer.sound = played;
        }
        else if (stable && selected >= 0 && selected <= 7)
        {
            // While the firmware does not play this sound (there is none, or it shows another
            // performance or instrument) the selected layer plays the host parameters, keeping
            // the layer's own fields that have no host parameter.
            auto& layer = performance.layers[(std::size_t) selected];
            keepFieldsWithoutHostParameter (sound, layer.sound);
            wave::parameters::applyQuickEdit (sound);
            layer.sound = sound;
        }
        applyPerformanceFaders (performance, blockSet);
        engine.render (buffer, *toFirmware, localKeys, performance);
    }
    selectedLayerPlaysFirmwareSound.store (synchronised && published != nullptr && hasActiveLayer (*published),
                                           std::memory_order_release);

    float peak = 0.0f;
    if (! buffer.hasBeenCleared())
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            peak = std::max (peak, buffer.getMagnitude (channel, 0, numSamples));
    outputPeak.store (peak, std::memory_order_relaxed);

    blockSet = nullptr;
    hostMidi.clear();
}

bool VantrelAudioProcessor::hasActiveLayer (const PerformanceSnapshot& performance) noexcept
{
    return std::any_of (std::begin (performance.layers), std::end (performance.layers),
                        [] (const auto& layer) { return layer.active != 0; });
}

void VantrelAudioProcessor::followHostFaderMoves() noexcept
{
    // A performance fader that the host moved (automation, a generic editor) counts as moved on
    // the panel: from then on it acts, it is newer than the last modulation-wheel message, and the
    // firmware gets its value (and its controller) as it gets the panel fader's.
    const bool rebase = hostFaderRebase.exchange (false, std::memory_order_acq_rel);
    for (int i = 0; i < 8; ++i)
    {
        const auto* parameter = performanceFaderValues[(std::size_t) i];
        if (parameter == nullptr)
            continue;
        const float value = parameter->load (std::memory_order_relaxed);
        auto& last = lastHostFaderValues[(std::size_t) i];
        // Bit-wise, so that a NaN from outside is one value like any other and never a move per block.
        const bool moved = std::memcmp (&value, &last, sizeof (float)) != 0;
        last = value;
        if (! moved || rebase)
            continue;
        performanceFadersTouched.fetch_or (static_cast<std::uint8_t> (1u << i), std::memory_order_acq_rel);
        faderStamps[(std::size_t) i].store (modWheelEventCount.fetch_add (1, std::memory_order_acq_rel) + 1, std::memory_order_release);
        pendingPerformanceFaderValues[(std::size_t) i].store (static_cast<int> (std::lround (127.0f * clampedUnit (value))),
                                                              std::memory_order_release);
    }
}

void VantrelAudioProcessor::keepFieldsWithoutHostParameter (wave::parameters::Snapshot& sound,
                                                             const wave::parameters::Snapshot& own) noexcept
{
    sound.sampleAndHoldSource = own.sampleAndHoldSource;
    sound.sampleAndHoldRate = own.sampleAndHoldRate;
    sound.sampleAndHoldRateModSource = own.sampleAndHoldRateModSource;
    sound.sampleAndHoldRateModAmount = own.sampleAndHoldRateModAmount;
    sound.modSwitchSource = own.modSwitchSource;
    sound.modSwitchThreshold = own.modSwitchThreshold;
    sound.pan = own.pan;
    sound.panMode = own.panMode;
}

void VantrelAudioProcessor::takeQuickEditFields (wave::parameters::Snapshot& sound, const wave::parameters::Snapshot& from) noexcept
{
    using S = wave::parameters::Snapshot;
    for (auto field : { &S::quickAttack, &S::quickDecay, &S::quickSustain, &S::quickRelease, &S::quickPitchMod,
                        &S::quickTimbre, &S::quickTimbreMod, &S::quickWavescan, &S::drive })
        sound.*field = from.*field;
}

void VantrelAudioProcessor::updateIndications (const juce::MidiBuffer& midi) noexcept
{
    for (const auto event : midi)
    {
        if (event.numBytes < 1)
            continue;
        const auto* d = event.data;
        const auto status = d[0];
        const auto channelBit = static_cast<std::uint16_t> (status >= 0xF0 ? 1 : 1 << (status & 0x0F));

        // Every data byte is read only when the message holds it, and only its seven bits.
        switch (status & 0xF0)
        {
            case 0x90:
            case 0x80:
            {
                if (event.numBytes < 3)
                    break;
                auto& mask = heldNoteChannelMasks[d[1] & 0x7F];
                if ((status & 0xF0) == 0x90 && (d[2] & 0x7F) > 0)
                    mask.fetch_or (channelBit, std::memory_order_relaxed);
                else
                    mask.fetch_and (static_cast<std::uint16_t> (~channelBit), std::memory_order_relaxed);
                break;
            }
            case 0xB0:
            {
                if (event.numBytes < 3)
                    break;
                const int controller = d[1] & 0x7F;
                const int value = d[2] & 0x7F;
                if (controller == 123 || controller == 120)
                    for (auto& mask : heldNoteChannelMasks)
                        mask.fetch_and (static_cast<std::uint16_t> (~channelBit), std::memory_order_relaxed);
                else if (controller == 1)
                {
                    modWheelValue.store (value, std::memory_order_relaxed);
                    modWheelStamp.store (modWheelEventCount.fetch_add (1, std::memory_order_acq_rel) + 1, std::memory_order_release);
                }
                else if (controller == 16)
                    freeWheelValue.store (value, std::memory_order_relaxed);
                break;
            }
            case 0xE0:
                if (event.numBytes >= 3)
                    pitchBendValue.store ((d[2] & 0x7F) << 7 | (d[1] & 0x7F), std::memory_order_relaxed);
                break;
            default:
                break;
        }
    }
}

void VantrelAudioProcessor::stepKeyboardOctave() noexcept
{
    const bool up = master.panelLed (58);
    const bool down = master.panelLed (27);
    const int shift = up && ! down ? 1 : (down && ! up ? -1 : 0);
    keyboardOctaveShift.store (shift, std::memory_order_relaxed);

    const int request = requestedKeyboardOctaveShift.load (std::memory_order_acquire);
    if (request != keyboardOctaveRequestSeen)
    {
        keyboardOctaveRequestSeen = request; // a new request gets presses of its own
        keyboardOctavePulses = 0;
    }
    if (request < -1 || request > 1)
        return;

    const auto clearRequest = [this, request]
    {
        auto expected = request;
        requestedKeyboardOctaveShift.compare_exchange_strong (expected, 2, std::memory_order_acq_rel);
        keyboardOctaveShiftHoldoff.store (0, std::memory_order_relaxed);
        keyboardOctavePulses = 0;
    };

    if (request == shift)
    {
        clearRequest();
        return;
    }

    const int holdoff = keyboardOctaveShiftHoldoff.load (std::memory_order_relaxed);
    if (holdoff >= 1)
    {
        keyboardOctaveShiftHoldoff.store (holdoff - 1, std::memory_order_relaxed);
        return;
    }

    // A firmware that never lights the octave LEDs would otherwise get presses for ever.
    if (keyboardOctavePulses >= maximumKeyboardOctavePulses)
    {
        clearRequest();
        return;
    }

    const int id = shift < request ? 12 : 73;
    master.setPanelButton (id, true);
    master.setPanelButton (id, false);
    keyboardOctaveShiftHoldoff.store (16, std::memory_order_relaxed);
    ++keyboardOctavePulses;
}

void VantrelAudioProcessor::transposeLocalKeys() noexcept
{
    transposedKeys.clear();
    const int shift = keyboardOctaveShift.load (std::memory_order_relaxed);

    for (const auto event : localKeys)
    {
        std::uint8_t bytes[3] {};
        const bool threeBytes = event.numBytes == 3;
        if (threeBytes)
            std::memcpy (bytes, event.data, 3);

        const auto kind = bytes[0] & 0xF0;
        const bool noteOn = threeBytes && kind == 0x90 && (bytes[2] & 0x7F) > 0;
        const bool noteOff = threeBytes && (kind == 0x80 || (kind == 0x90 && (bytes[2] & 0x7F) == 0));

        if (noteOn || noteOff)
        {
            const int key = std::min<int> (bytes[1], 127);
            auto& remembered = noteRemapTable[bytes[0] & 0x0F][(std::size_t) key];
            int sounding = std::clamp (key + 12 * shift, 0, 127);
            if (noteOn)
                remembered = static_cast<std::int8_t> (sounding);
            else
            {
                if (remembered >= 0)
                    sounding = remembered;
                remembered = -1;
            }
            bytes[1] = static_cast<std::uint8_t> (sounding);
            transposedKeys.addEvent (bytes, 3, event.samplePosition);
            continue;
        }

        if (threeBytes && kind == 0xB0 && ((bytes[1] & 0x7F) == 123 || (bytes[1] & 0x7F) == 120))
            for (auto& channel : noteRemapTable)
                channel.fill (-1);

        transposedKeys.addEvent (event.data, event.numBytes, event.samplePosition);
    }

    localKeys.swapWith (transposedKeys);
}

void VantrelAudioProcessor::applyPerformanceFaders (PerformanceSnapshot& performance, const WaveFactorySet* set) const noexcept
{
    const auto touched = performanceFadersTouched.load (std::memory_order_acquire);
    if (! isUsableSet (set) || touched == 0)
        return;

    const int program = std::clamp (factoryProgram.load (std::memory_order_acquire), 0, 255);
    const auto* record = set->performance (program / 128, program % 128);
    // Another operating system's RAM holds no performance edit buffer there.
    const bool running = master.isLoaded() && master.hasOs1700Layout();
    const auto byte = [&] (int index)
    {
        return static_cast<int> (running ? master.sharedProgramByte (performanceEditBuffer + (std::uint32_t) index) : record[index]);
    };

    const int controlA = std::min (byte (28) & 0x7F, 120);
    const int controlB = std::min (byte (29) & 0x7F, 120);
    const auto modWheelAt = modWheelStamp.load (std::memory_order_acquire);

    for (int i = 0; i < 8; ++i)
    {
        const auto* parameter = performanceFaderValues[(std::size_t) i];
        if ((touched & (1 << i)) == 0 || parameter == nullptr)
            continue;

        const float v = clampedUnit (parameter->load (std::memory_order_relaxed));
        const int layerIndex = byte (8 + 2 * i) & 0x7F;
        const int destination = byte (9 + 2 * i) & 0x7F;
        if (layerIndex > 7 || ! performance.layers[(std::size_t) layerIndex].active)
            continue;
        auto& layer = performance.layers[(std::size_t) layerIndex];

        if (destination < 117)
        {
            // A fader on the modulation wheel counts only once it moved after the wheel did.
            if (destination == 0)
            {
                if (faderStamps[(std::size_t) i].load (std::memory_order_acquire) <= modWheelAt)
                    continue;
                layer.modWheelOverride = v;
            }
            if (controlA == destination + 1)
                layer.controlAOverride = v;
            if (controlB == destination + 1)
                layer.controlBOverride = v;
            continue;
        }

        switch (destination)
        {
            case 117: layer.pitchBendOverride = 2.0f * v; break;
            case 118: layer.pitchBendOverride = 2.0f * (v - 1.0f); break;
            case 119: layer.pitchBendOverride = 2.0f * (2.0f * v - 1.0f); break;
            case 120: layer.pressureOverride = v; break;
            case 121: layer.controlAOverride = v; break;
            case 122: layer.controlBOverride = v; break;
            case 123: layer.detuneCents = (float) (roundedToInt (127.0f * v) - 64); break;
            case 124: layer.volume = v; break;
            case 125: layer.sound.pan = std::clamp (2.0f * v - 1.0f, -1.0f, 1.0f); break;
            default: break;
        }
    }
}

//==================================================================================================
// The firmware timeline

void VantrelAudioProcessor::runFirmwareTimeline (const juce::MidiBuffer& midi, int numSamples)
{
    runPanelRequestsBeforeProgram();
    takePendingProgramSelection();
    runPanelRequestsAfterProgram();

    // The block is cut at the events' positions: the boards run up to an event, its bytes go into
    // the firmware's MIDI input, and so on to the end of the block.
    int last = 0;
    for (const auto event : midi)
    {
        const int position = std::clamp (event.samplePosition, last, std::max (numSamples, 0));
        advanceFirmware (position - last);
        for (int i = 0; i < event.numBytes; ++i)
            feedFirmwareMidi (event.data[i]);
        last = position;
    }
    advanceFirmware (numSamples - last);

    writePendingInstrumentFaders();
    writeGlideFaderEdits();
    runPanelRequestsAfterFirmware (numSamples);
}

void VantrelAudioProcessor::takePendingProgramSelection()
{
    // One selection at a time: the next waits until the firmware has carried out (or the master
    // has given up) the last one, whose program change may still wait for room in the ring, and
    // until the backlog has room for its own.
    if (master.performanceSelectionPending() || firmwareMidiBacklog.markWaiting() || firmwareMidiBacklog.room() < 2)
        return;

    const int program = pendingProgramSelection.exchange (-1, std::memory_order_acq_rel);
    if (program < 0)
        return;

    resetPanelAutomations();

    // Another operating system keeps its edit buffers and program-change handling elsewhere:
    // nothing of the selection is written to it. Without a usable bank set the request is used
    // up as well; either way the block's firmware run and MIDI go on.
    if (! master.hasOs1700Layout() || ! isUsableSet (blockSet) || ! installFactoryEditRecords (program, blockSet))
        return;
    // The processor replaced the firmware's edit records: the host's moves since the choice go
    // into them again.
    suspendFirmwareSoundFeedback();
    if (! master.beginPerformanceSelection (program))
        return;

    // The program change takes the same path as every other MIDI byte, behind the bytes that
    // still wait for room in the firmware's ring: put in ahead of them, its number would be read
    // as running status of whatever came before, and the selection would never complete.
    feedFirmwareMidi (0xC0);
    firmwareMidiBacklog.feedMarked (static_cast<std::uint8_t> (program & 0x7F),
                                    [this] (std::uint8_t b) { return master.pushPerformanceSelectionNumber (b); });
}

void VantrelAudioProcessor::resetPanelAutomations() noexcept
{
    glideTogglePressCount.store (0, std::memory_order_relaxed);
    master.discardPendingPanelButtonEvents (6);
    master.releasePanelEventLatch (6);
    heldEditTarget.store (-1, std::memory_order_relaxed);
    pageStepRequest.store (-1, std::memory_order_relaxed);
    pendingPageSwitch.store (-1, std::memory_order_relaxed);
    pageRequestActive.store (false, std::memory_order_relaxed);
    pageRequestQueued.store (false, std::memory_order_relaxed);
    resetPanelAutomationState();
}

void VantrelAudioProcessor::feedFirmwareMidi (std::uint8_t byte) noexcept
{
    if (! master.isLoaded())
        return;
    firmwareMidiBacklog.feed (byte, [this] (std::uint8_t b) { return master.pushMidiByte (0, b); });
}

void VantrelAudioProcessor::drainFirmwareMidi() noexcept
{
    firmwareMidiBacklog.drain ([this] (std::uint8_t b) { return master.pushMidiByte (0, b); },
                               [this] (std::uint8_t b) { return master.pushPerformanceSelectionNumber (b); });
}

void VantrelAudioProcessor::advanceFirmware (int numSamples)
{
    if (numSamples < 1)
        return;

    if (master.isLoaded())
    {
        // Bytes that waited for room go in first, as far as the ring now takes them.
        drainFirmwareMidi();

        if (calibrationPushRequested.exchange (false, std::memory_order_acq_rel))
            for (int i = 0; i < 48; ++i)
                master.setFilterCalibrationCode (i, vcfCalibrationCodes[(std::size_t) i]);

        if (glideWatchRestart.exchange (false, std::memory_order_acq_rel))
        {
            glideWatchExpectedBit = master.currentSoundRecordByte (238) & 1;
            glideWatchCountdown = 96;
        }

        master.runForAudioSamples (numSamples, sampleRate);
        followGlideAfterRun();
        int changedProgram = -1;
        bool programChanged = detectFirmwareProgramChange (changedProgram);

        // The firmware's own calibration run: all 48 codes it leaves are taken while a capture is
        // armed, or none when one of them lies outside the range a calibration can give.
        std::array<std::uint16_t, 48> codes {};
        bool allValid = true;
        for (int i = 0; i < 48; ++i)
        {
            codes[(std::size_t) i] = master.filterCalibrationCode (i);
            allValid = allValid && codes[(std::size_t) i] >= 0x600 && codes[(std::size_t) i] <= 0xA00;
        }
        if (bankInstallPending.load (std::memory_order_acquire) != 0)
            handCalibrationCodesToMachine();
        else if (calibrationCaptureArmed.load (std::memory_order_acquire) && allValid)
        {
            vcfCalibrationCodes = codes;
            for (int i = 0; i < 48; ++i)
                engine.setFilterCalibrationCode (i, vcfCalibrationCodes[(std::size_t) i]);
        }
        if (calibrationCaptureEnding.load (std::memory_order_acquire) && ! master.panelButtonPressed (70)
            && ! master.panelButtonPressed (71))
        {
            calibrationCaptureArmed.store (false, std::memory_order_release);
            calibrationCaptureEnding.store (false, std::memory_order_release);
        }

        // The disk's bank set goes into the firmware's RAM once the firmware has read the file (the
        // machine's own load of the bank), once per mount; the message thread then makes it the
        // active set and applies the program the firmware shows.
        if (const auto armed = dueBankInstall(); armed != 0 && installArmedBankSet (armed, changedProgram))
            programChanged = true;

        finishFirmwareStretch (programChanged, changedProgram);
    }

    for (auto& board : voiceBoards)
        if (board.isLoaded())
            board.runForAudioSamples (numSamples, sampleRate);
}

std::uint64_t VantrelAudioProcessor::dueBankInstall() noexcept
{
    // The count and the file's size are those of the armed mount, or of a later one, which has
    // disarmed this arming before it changed either.
    const auto armed = bankInstallPending.load (std::memory_order_acquire);
    if (armed != 0 && master.diskController().mediaBytesRead() >= bankInstallDueTime.load (std::memory_order_acquire)
        && ! firmwareSubScreenActive.load (std::memory_order_acquire) && ! master.panelButtonPressed (70))
        return armed;
    return 0;
}

bool VantrelAudioProcessor::installArmedBankSet (std::uint64_t armed, int& changedProgram) noexcept
{
    // The set is taken first, and the arming after, only while it is still the one found due: a
    // mount since (at this very moment) disarmed it before it put its own set in place, so the set
    // taken is then a set no arming installs now, and the later mount's arming stays for the
    // firmware's read of its own disk.
    const auto* set = armedPerformanceSet.acquire();
    if (auto expected = armed; ! bankInstallPending.compare_exchange_strong (expected, 0, std::memory_order_acq_rel))
        return false;

    const auto current = master.currentPerformanceId();
    int program = current.has_value() ? (int) *current : -1;

    if (bankInstallReturnsToPlay.exchange (false, std::memory_order_acq_rel)
        && page58Active.exchange (false, std::memory_order_acq_rel))
    {
        selectedMode.store (39, std::memory_order_release);
        selectedEdit.store (-1, std::memory_order_release);
        pageRequestActive.store (true, std::memory_order_release);
        pageRequestQueued.store (true, std::memory_order_release);
        deferredProgramSelection.store (0, std::memory_order_release);
        page71Restart.store (true, std::memory_order_release);
        program = 0;
    }
    if (isUsableSet (set))
    {
        master.installSoundBank (set->sounds);
        master.installPerformanceBank (set->performances);
        installSet = set;
        installedArmedSetGeneration.store (armed, std::memory_order_release);
        firmwareReplacedSound();
    }
    noteMachineProgramChoice();
    asyncProgram.store (program, std::memory_order_release);
    requestAsyncUpdateFromAudioThread();
    changedProgram = program;
    return true;
}

void VantrelAudioProcessor::handCalibrationCodesToMachine()
{
    for (int i = 0; i < 48; ++i)
    {
        master.setFilterCalibrationCode (i, vcfCalibrationCodes[(std::size_t) i]);
        engine.setFilterCalibrationCode (i, vcfCalibrationCodes[(std::size_t) i]);
    }
}

bool VantrelAudioProcessor::installFactoryEditRecords (int program)
{
    const auto set = currentPerformanceSet();
    return installFactoryEditRecords (program, set.get());
}

//==================================================================================================
// Machine holds

VantrelAudioProcessor::MachineHold::MachineHold (VantrelAudioProcessor& owner)
    : processor (owner), stepping (owner.master)
{
    if (processor.machineHoldDepth++ == 0)
    {
        // Waits for the block that is running, if one is, and keeps the host from starting another.
        processor.suspendProcessing (true);
        processor.machineHeld.store (true, std::memory_order_release);
        startTicks = juce::Time::getHighResolutionTicks();
    }
}

VantrelAudioProcessor::MachineHold::~MachineHold()
{
    if (--processor.machineHoldDepth == 0)
    {
        const auto held = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
        processor.machineHoldSeconds.store (processor.machineHoldSeconds.load (std::memory_order_relaxed) + held, std::memory_order_relaxed);
        processor.machineHeld.store (false, std::memory_order_release);
        processor.suspendProcessing (false);
    }
}

//==================================================================================================
// The format wrappers make the processor through this.

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VantrelAudioProcessor();
}
