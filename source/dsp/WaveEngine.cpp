#include "dsp/WaveEngine.h"

#include "dsp/WaveControlMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The engine's frame: construction, preparation and reset, the performance record made safe, and
// the host block cut into chunks at the MIDI events of its two inputs.
//
// MIDI handling and voice allocation are in WaveEngineMidi.cpp, tuning in WaveTuning.cpp,
// the chunks, voice cards and their worker threads in WaveEngineRender.cpp.
namespace wave::dsp
{
namespace
{
using wave::parameters::Snapshot;

// The flag fields of a sound record. A stored record may hold any byte there; reading such a
// byte as a flag is undefined, so the bytes are made 0 or 1 as bytes before anything reads them.
constexpr std::size_t soundFlagOffsets[] {
    offsetof (Snapshot, oscillatorLink),
    offsetof (Snapshot, waveEnvLoopEnabled),
    offsetof (Snapshot, glideActive),
};

void normaliseFlagByte (void* record, std::size_t offset) noexcept
{
    auto* byte = static_cast<unsigned char*> (record) + offset;
    *byte = *byte != 0 ? 1 : 0;
}

// An override is either "use the live value" (its default) or a value within lo..hi.
float overrideValue (float v, float liveBelow, float lo, float hi, float off) noexcept
{
    if (! std::isfinite (v) || v < liveBelow)
        return off;
    return std::clamp (v, lo, hi);
}

float finiteClamp (float v, float lo, float hi, float fallback) noexcept
{
    return std::isfinite (v) ? std::clamp (v, lo, hi) : fallback;
}
} // namespace

WaveEngine::WaveEngine()
    : userTuningTables (std::make_shared<const UserTuningTables>())
{
    controllers[16] = 64.0f / 127.0f;
}

WaveEngine::~WaveEngine()
{
    stopVoiceCardWorkers();
}

void WaveEngine::sanitisePerformance (PerformanceSnapshot& performance) noexcept
{
    const PerformanceSnapshot defaults;
    const PerformanceLayer layerDefaults;

    for (auto& layer : performance.layers)
    {
        for (const auto offset : soundFlagOffsets)
            normaliseFlagByte (&layer.sound, offset);

        // Keys are 0..127, so a transposition beyond +-127 acts as +-127.
        layer.transpose = std::clamp (layer.transpose, -127, 127);
        layer.detuneCents = finiteClamp (layer.detuneCents, -12800.0f, 12800.0f, layerDefaults.detuneCents);
        layer.volume = finiteClamp (layer.volume, 0.0f, 1.0f, layerDefaults.volume);
        layer.spareLevel = finiteClamp (layer.spareLevel, 0.0f, 1.0f, layerDefaults.spareLevel);
        layer.keyLow = std::clamp (layer.keyLow, 0, 127);
        layer.keyHigh = std::clamp (layer.keyHigh, 0, 127);
        layer.velocityLow = std::clamp (layer.velocityLow, 1, 127);
        layer.velocityHigh = std::clamp (layer.velocityHigh, 1, 127);
        layer.velocityCurve = std::clamp (layer.velocityCurve, 0, 11);
        layer.tuning = std::clamp (layer.tuning, 0, 12);  // below 1 acts as 0, above 12 as 12
        // 0 free, 1..16 reserved voices, 17 and above mono with the key priority of
        // (mode - 17) mod 3 and legato from 20. A value above 22 plays as the one of 20..22 with
        // its priority (23 and 26 take the newest key, as 20 does).
        if (layer.voiceMode < 0)
            layer.voiceMode = 0;
        else if (layer.voiceMode > 22)
            layer.voiceMode = 20 + (layer.voiceMode - 20) % 3;
        layer.modWheelOverride = overrideValue (layer.modWheelOverride, 0.0f, 0.0f, 1.0f, layerDefaults.modWheelOverride);
        layer.pressureOverride = overrideValue (layer.pressureOverride, 0.0f, 0.0f, 1.0f, layerDefaults.pressureOverride);
        layer.controlAOverride = overrideValue (layer.controlAOverride, 0.0f, 0.0f, 1.0f, layerDefaults.controlAOverride);
        layer.controlBOverride = overrideValue (layer.controlBOverride, 0.0f, 0.0f, 1.0f, layerDefaults.controlBOverride);
        // Above -99 the bend override replaces the wheel's -2..+2 semitones.
        layer.pitchBendOverride = std::isfinite (layer.pitchBendOverride) && layer.pitchBendOverride > -99.0f
                                    ? std::clamp (layer.pitchBendOverride, -2.0f, 2.0f)
                                    : layerDefaults.pitchBendOverride;
    }

    performance.controlANumber = std::clamp (performance.controlANumber, 0, 127);
    performance.controlBNumber = std::clamp (performance.controlBNumber, 0, 127);
    // -100 dB and below is silence; the output control reaches +6 dB.
    performance.outputDb = finiteClamp (performance.outputDb, -100.0f, 6.0f, defaults.outputDb);
    performance.circuitAge = finiteClamp (performance.circuitAge, 0.0f, 1.0f, defaults.circuitAge);
}

void WaveEngine::prepare (double sampleRate, int blockSize)
{
    stopVoiceCardWorkers();

    const double rate = validSampleRate (sampleRate);
    maxChunkSamples = std::clamp (blockSize, 1, maximumChunkSamples);
    const auto scratch = std::size_t (voiceCount) * std::size_t (maxChunkSamples);
    voiceLeft.assign (scratch, 0.0f);
    voiceRight.assign (scratch, 0.0f);
    mixLeft.assign (std::size_t (maxChunkSamples), 0.0f);
    mixRight.assign (std::size_t (maxChunkSamples), 0.0f);
    controlSpans.assign (std::size_t (maxChunkSamples), ControlSpan {});
    controlSpanCount = 0;

    for (int v = 0; v < voiceCount; ++v)
        voices[std::size_t (v)].prepare (rate, v);
    outputStage.prepare (rate);

    voiceStartCounter = 0;
    noteSerialCounter = 0;
    lastLayerNote.fill (-1);
    layerGlides.fill ({});
    for (auto& stack : heldNotes)
        stack = {};
    lastLayerVoiceMode.fill (0);

    startVoiceCardWorkers (rate, maxChunkSamples);
}

void WaveEngine::reset()
{
    outputStage.reset();
    for (auto& voice : voices)
        voice.reset();

    voiceStartCounter = 0;
    noteSerialCounter = 0;
    pitchBend = 0.0f;
    modWheel = 0.0f;
    channelPressure = 0.0f;
    controllers.fill (0.0f);
    controllers[16] = 64.0f / 127.0f;
    for (auto& values : layerButtonValues)
        values = {};
    lastLayerInputMask.fill (0);
    lastKeyboardButtons.fill (-1);
    lastLayerNote.fill (-1);
    layerGlides.fill ({});
    for (auto& stack : heldNotes)
        stack = {};
    lastLayerVoiceMode.fill (0);
    sustainPedal = false;
}

void WaveEngine::render (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midiInput,
                            const juce::MidiBuffer& localKeys, const Snapshot& sound)
{
    // Layer 0 plays the sound from both inputs on every channel, with the sound's own output
    // level and circuit age.
    renderPerformance = PerformanceSnapshot {};
    auto& layer = renderPerformance.layers[0];
    std::memcpy (static_cast<void*> (&layer.sound), static_cast<const void*> (&sound), sizeof (Snapshot));
    layer.active = 1;
    layer.inputMask = 3;
    renderPerformance.outputDb = sound.output;
    renderPerformance.circuitAge = sound.circuitAge;
    sanitisePerformance (renderPerformance);
    renderBlock (buffer, midiInput, localKeys);
}

void WaveEngine::render (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midiInput,
                            const juce::MidiBuffer& localKeys, const PerformanceSnapshot& performance)
{
    // Copied as bytes: the record's flag bytes are made valid before they are read as flags.
    std::memcpy (static_cast<void*> (&renderPerformance), static_cast<const void*> (&performance), sizeof (PerformanceSnapshot));
    sanitisePerformance (renderPerformance);
    renderBlock (buffer, midiInput, localKeys);
}

void WaveEngine::renderBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midiInput,
                                 const juce::MidiBuffer& localKeys)
{
    const juce::ScopedNoDenormals noDenormals;
    buffer.clear();

    // Before prepare there are no scratch buffers and the voices have no rate: silence.
    if (voiceLeft.size() < std::size_t (voiceCount) * std::size_t (maxChunkSamples))
        return;

    const auto& performance = renderPerformance;
    synchroniseActiveVoiceTuning (performance);

    // The keyboard buttons set the button values of layers that play from the local keyboard,
    // when a button changes or the layer has just started to listen to the keyboard.
    for (std::size_t n = 0; n < layerCount; ++n)
    {
        const auto mask = performance.layers[n].inputMask;
        if (mask != 1 && mask != 3)
            continue;
        for (std::size_t i = 0; i < 2; ++i)
            if ((keyboardButtons[i] ? 1 : 0) != lastKeyboardButtons[i] || lastLayerInputMask[n] != mask)
                layerButtonValues[n][i] = keyboardButtons[i] ? 1.0f : 0.0f;
    }
    for (std::size_t n = 0; n < layerCount; ++n)
        lastLayerInputMask[n] = performance.layers[n].inputMask;
    for (std::size_t i = 0; i < 2; ++i)
        lastKeyboardButtons[i] = keyboardButtons[i] ? 1 : 0;

    // A layer that has just become mono plays its priority key at once.
    for (std::size_t n = 0; n < layerCount; ++n)
    {
        const auto& layer = performance.layers[n];
        if (layer.voiceMode == lastLayerVoiceMode[n])
            continue;
        lastLayerVoiceMode[n] = layer.voiceMode;
        if (layer.voiceMode >= 17 && layer.active != 0 && heldNotes[n].count > 0)
            startLayerNote (priorityNote (n, layer.voiceMode), n, performance, false);
    }

    // The two inputs merged by sample position; on equal positions the local keyboard first.
    const int numSamples = buffer.getNumSamples();
    auto midi = midiInput.cbegin();
    const auto midiEnd = midiInput.cend();
    auto local = localKeys.cbegin();
    const auto localEnd = localKeys.cend();
    int position = 0;

    controlSpanCount = 0;

    while (midi != midiEnd || local != localEnd)
    {
        const bool fromLocal = midi == midiEnd || (local != localEnd && (*local).samplePosition <= (*midi).samplePosition);
        const auto event = fromLocal ? *local++ : *midi++;
        const int time = std::clamp (event.samplePosition, 0, numSamples);

        renderRange (buffer, position, time);
        position = std::max (position, time);

        // Only whole channel messages are read (the longest has three bytes, which the message
        // holds in place); everything else, such as system exclusive data, the engine ignores.
        const auto* bytes = event.data;
        if (event.numBytes < 1 || event.numBytes > 3 || bytes[0] < 0x80 || bytes[0] >= 0xF0
            || event.numBytes < juce::MidiMessage::getMessageLengthFromFirstByte (bytes[0]))
            continue;

        // What starts, releases or silences voices needs the voices as they are at its sample:
        // everything before it is rendered first. A message that only moves a controller value
        // starts a new span of the gathered chunk (renderRange above did that), unless nothing of
        // the block follows it.
        const juce::MidiMessage message (bytes, event.numBytes, double (time));
        const bool withinChunk = time < numSamples && onlyMovesControls (message, sustainPedal);
        if (! withinChunk)
            flushChunk (buffer);
        if (observer != nullptr)
            observer->event (message, time, fromLocal);
        handleMidi (message, performance, fromLocal, withinChunk);
    }

    renderRange (buffer, position, numSamples);
    flushChunk (buffer);
}

void WaveEngine::renderRange (juce::AudioBuffer<float>& buffer, int start, int end)
{
    // The stretch is cut where a chunk of its own would be cut (every maxChunkSamples from its
    // start); each piece becomes a span of the gathered chunk, which is rendered first when the
    // piece would make it longer than the scratch buffers.
    while (start < end)
    {
        const int spanEnd = end - start > maxChunkSamples ? start + maxChunkSamples : end;
        if (controlSpanCount > 0 && spanEnd - pendingChunkStart > maxChunkSamples)
            flushChunk (buffer);
        if (controlSpanCount == 0)
            pendingChunkStart = start;

        auto& span = controlSpans[std::size_t (controlSpanCount++)];
        span = liveControls (renderPerformance);
        span.start = start - pendingChunkStart;
        span.length = spanEnd - start;
        pendingChunkEnd = spanEnd;
        start = spanEnd;
    }
}

void WaveEngine::flushChunk (juce::AudioBuffer<float>& buffer)
{
    if (controlSpanCount > 0)
        renderRangeChunk (buffer, pendingChunkStart, pendingChunkEnd, renderPerformance);
    controlSpanCount = 0;
}

void WaveEngine::setKeyboardButtons (bool first, bool second) noexcept
{
    keyboardButtons = { first, second };
}

void WaveEngine::setKeyboardButtonControllers (int first, int second) noexcept
{
    keyboardButtonControllers = { std::clamp (first, 1, 120), std::clamp (second, 1, 120) };
}

void WaveEngine::setFilterCalibrationCode (int voice, std::uint16_t code) noexcept
{
    if (voice >= 0 && voice < voiceCount)
        voices[std::size_t (voice)].filter.setCutoffCalibrationCode (code);
}

bool WaveEngine::loadWavetableRom (const juce::MemoryBlock& image)
{
    return wavetables.loadRomImage (image.getData(), image.getSize());
}

bool WaveEngine::loadWavetableRom (const juce::MemoryBlock& image, const juce::MemoryBlock& setImage)
{
    if (! wavetables.loadRomImage (image.getData(), image.getSize(), setImage.getData(), setImage.getSize()))
        return false;
    installUserTuningTables (setImage);
    return true;
}

bool WaveEngine::loadWaveFactoryRom (const juce::MemoryBlock& masterImage)
{
    return wavetables.loadWaveFactoryRom (masterImage.getData(), masterImage.getSize());
}
} // namespace wave::dsp
