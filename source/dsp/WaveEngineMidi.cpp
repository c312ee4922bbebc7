#include "dsp/WaveEngine.h"

#include "dsp/WaveControlMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

// MIDI into voice starts and releases: the held keys of each layer, which layers a note reaches,
// which voice plays it (and which one is taken from another note when all 48 sound), mono and
// legato play with glides, velocity curves, and the sustain pedal.
//
// MIDI bytes come from outside: a note or controller number read from a message can be anything
// up to 255, so every number that becomes an index is held to 0..127 here.
namespace wave::dsp
{
namespace
{
int dataByte (int value) noexcept
{
    return std::clamp (value, 0, 127);
}

bool layerListensTo (const WaveEngine::PerformanceLayer& layer, bool fromLocalKeys) noexcept
{
    return fromLocalKeys ? (layer.inputMask == 1 || layer.inputMask == 3)
                         : (layer.inputMask == 2 || layer.inputMask == 3);
}

float curvedVelocity (float velocity, int curve) noexcept
{
    const float v = clampFinite (velocity, 0.0f, 1.0f, 0.0f);
    constexpr float quarterTurn = std::numbers::pi_v<float> / 2.0f;
    switch (std::clamp (curve, 0, 11))
    {
        case 2: return 1.0f - v;
        case 3: return v * v;
        case 4: return (1.0f - v) * (1.0f - v);
        case 5: return std::sin (v * quarterTurn);
        case 6: return std::cos (v * quarterTurn);
        case 7: return 1.0f;
        default: return v;
    }
}
} // namespace

bool WaveEngine::onlyMovesControls (const juce::MidiMessage& message, bool sustainPedalDown) noexcept
{
    // Notes start and release voices; all sound off and all notes off silence or release them,
    // and so does the sustain pedal when it comes up. Everything else only stores a value that
    // the voices take at the start of a span (or is ignored).
    if (message.isNoteOnOrOff())
        return false;
    if (message.isController())
    {
        const int number = message.getControllerNumber();
        if (number == 120 || number == 123)
            return false;
        if (number == 64 && sustainPedalDown && message.getControllerValue() < 64)
            return false;
    }
    return true;
}

void WaveEngine::handleMidi (const juce::MidiMessage& message, const PerformanceSnapshot& performance, bool fromLocalKeys,
                                bool pitchAtNextSpan)
{
    const int channel = message.getChannel(); // 1..16 for channel messages

    if (message.isNoteOn()) // velocity above 0
    {
        const int key = dataByte (message.getNoteNumber());
        const float velocity = float (dataByte (message.getVelocity())) / 127.0f;
        const int v = std::clamp (roundedSampleCount (double (velocity) * 127.0), 1, 127);
        const std::uint64_t serial = ++noteSerialCounter;

        std::array<std::uint64_t, layerCount> dropped {};
        for (std::size_t n = 0; n < layerCount; ++n)
        {
            const auto& layer = performance.layers[n];
            if (! layerListensTo (layer, fromLocalKeys) || layer.active == 0 || key < layer.keyLow || key > layer.keyHigh
                || v < layer.velocityLow || v > layer.velocityHigh
                || (! fromLocalKeys && layer.midiChannel != 0 && layer.midiChannel != channel))
                continue;

            const HeldNote note { key, fromLocalKeys ? 0 : channel, velocity, serial };
            pushHeldNote (n, note, dropped[n]);
            if (layer.voiceMode < 17)
                startLayerNote (note, n, performance, true);
            else
                startLayerNote (priorityNote (n, layer.voiceMode), n, performance, true);
        }

        // A key pushed out of every full stack can no longer be released by its note-off: its
        // voices are released now. A voice that a mono layer has already moved to another key
        // carries that key's serial and stays.
        for (const auto serial : dropped)
            if (serial != 0 && ! anyStackHolds (serial))
                for (auto& voice : voices)
                    if (voice.active && voice.gate && voice.heldNoteSerial == serial)
                        releaseVoice (voice);
        return;
    }

    if (message.isNoteOff()) // also a note-on with velocity 0
    {
        const int key = dataByte (message.getNoteNumber());
        const int noteChannel = fromLocalKeys ? 0 : channel;

        // The earliest press of this key on this channel that any layer still holds.
        std::uint64_t s = 0;
        bool found = false;
        for (const auto& stack : heldNotes)
            for (std::size_t i = 0; i < stack.count; ++i)
                if (stack.entries[i].note == key && stack.entries[i].channel == noteChannel && (! found || stack.entries[i].serial < s))
                {
                    s = stack.entries[i].serial;
                    found = true;
                }
        if (! found)
            return;

        for (std::size_t n = 0; n < layerCount; ++n)
        {
            auto& stack = heldNotes[n];
            const auto kept = std::remove_if (stack.entries.begin(), stack.entries.begin() + std::ptrdiff_t (stack.count),
                                              [s] (const HeldNote& entry) { return entry.serial == s; });
            const auto count = std::size_t (kept - stack.entries.begin());
            std::fill (kept, stack.entries.begin() + std::ptrdiff_t (stack.count), HeldNote {});
            stack.count = count;

            const auto& layer = performance.layers[n];
            if (layer.voiceMode < 17)
            {
                for (auto& voice : voices)
                    if (voice.active && voice.gate && voice.layerIndex == int (n) && voice.heldNoteSerial == s)
                        releaseVoice (voice);
            }
            else if (stack.count > 0)
            {
                startLayerNote (priorityNote (n, layer.voiceMode), n, performance, false);
            }
            else
            {
                for (auto& voice : voices)
                    if (voice.active && voice.gate && voice.layerIndex == int (n))
                        releaseVoice (voice);
            }
        }
        return;
    }

    if (message.isPitchWheel())
    {
        pitchBend = float (std::clamp (message.getPitchWheelValue(), 0, 16383) - 8192) / 4096.0f;
        if (pitchAtNextSpan)
            return;
        for (auto& voice : voices)
            if (voice.active)
                voice.updatePitch (performance.layers[std::size_t (std::clamp (voice.layerIndex, 0, layerCount - 1))].sound, pitchBend);
        return;
    }

    if (message.isController())
    {
        const int number = message.getControllerNumber();
        const int value = dataByte (message.getControllerValue());

        if (number == 120) // all sound off
        {
            for (auto& voice : voices)
                voice.reset();
            lastLayerNote.fill (-1);
            layerGlides.fill ({});
            for (auto& stack : heldNotes)
                stack = {};
            sustainPedal = false;
            return;
        }

        if (number == 123) // all notes off
        {
            for (auto& stack : heldNotes)
                stack = {};
            for (auto& voice : voices)
            {
                if (voice.active)
                    releaseVoice (voice);
                voice.gate = false;
            }
            return;
        }

        const float x = float (value) / 127.0f;
        if (! fromLocalKeys)
        {
            // Layers that play from the MIDI input take their keyboard-button values from two
            // controllers.
            for (std::size_t n = 0; n < layerCount; ++n)
            {
                const auto& layer = performance.layers[n];
                if (layer.active == 0 || (layer.inputMask != 2 && layer.inputMask != 3)
                    || (layer.midiChannel != 0 && layer.midiChannel != channel))
                    continue;
                if (number == keyboardButtonControllers[0])
                    layerButtonValues[n][0] = x;
                if (number == keyboardButtonControllers[1])
                    layerButtonValues[n][1] = x;
            }
        }

        controllers[std::size_t (dataByte (number))] = x;
        if (number == 1)
            modWheel = x;

        if (number == 64)
        {
            const bool wasDown = sustainPedal;
            sustainPedal = value >= 64;
            if (wasDown && ! sustainPedal)
                for (auto& voice : voices)
                    if (voice.active && ! voice.gate)
                        releaseVoice (voice);
        }
        return;
    }

    if (message.isChannelPressure())
        channelPressure = float (dataByte (message.getChannelPressureValue())) / 127.0f;
}

void WaveEngine::releaseVoice (Voice& voice) noexcept
{
    if (sustainPedal)
        voice.gate = false; // it sounds on until the pedal comes up
    else
        voice.release();
}

void WaveEngine::pushHeldNote (std::size_t layer, const HeldNote& note, std::uint64_t& droppedSerial)
{
    auto& stack = heldNotes[layer];
    if (stack.count >= heldNoteCapacity)
    {
        droppedSerial = stack.entries[0].serial;
        std::move (stack.entries.begin() + 1, stack.entries.end(), stack.entries.begin());
        stack.count = heldNoteCapacity - 1;
    }
    stack.entries[std::size_t (stack.count)] = note;
    ++stack.count;
}

bool WaveEngine::anyStackHolds (std::uint64_t serial) const noexcept
{
    for (const auto& stack : heldNotes)
        for (std::size_t i = 0; i < stack.count; ++i)
            if (stack.entries[i].serial == serial)
                return true;
    return false;
}

const WaveEngine::HeldNote& WaveEngine::priorityNote (std::size_t layer, std::int32_t voiceMode) const noexcept
{
    // Only called for a stack that holds at least one key.
    const auto& stack = heldNotes[layer];
    const auto count = std::size_t (std::clamp<std::uint64_t> (stack.count, 1, heldNoteCapacity));
    const auto& newest = stack.entries[count - 1];
    const auto priority = (std::uint32_t (voiceMode) - 17u) % 3u;
    if (priority == 0)
        return newest;

    // Lowest (1) or highest (2) key: the newest entry when it holds it, else the oldest that does.
    const bool lowest = priority == 1;
    int extreme = newest.note;
    for (std::size_t i = 0; i < count; ++i)
        extreme = lowest ? std::min (extreme, stack.entries[i].note) : std::max (extreme, stack.entries[i].note);
    if (newest.note == extreme)
        return newest;
    for (std::size_t i = 0; i < count; ++i)
        if (stack.entries[i].note == extreme)
            return stack.entries[i];
    return newest;
}

WaveEngine::Voice* WaveEngine::chooseVoice (int layer, const PerformanceSnapshot& performance)
{
    const int m = performance.layers[std::size_t (std::clamp (layer, 0, layerCount - 1))].voiceMode;

    // The layer's own voices, and the one it would give up: for a mono layer its newest, else a
    // released one before a held one, the oldest first.
    Voice* own = nullptr;
    int ownCount = 0;
    for (auto& voice : voices)
    {
        if (! voice.active || voice.layerIndex != layer)
            continue;
        ++ownCount;
        if (own == nullptr)
            own = &voice;
        else if (m > 16)
        {
            if (voice.startSerial > own->startSerial)
                own = &voice;
        }
        else if ((own->gate && ! voice.gate) || (own->gate == voice.gate && voice.startSerial < own->startSerial))
            own = &voice;
    }

    if (m > 16 && own != nullptr)
        return own;

    for (auto& voice : voices)
        if (! voice.active)
            return &voice;

    // All 48 sound. A layer that holds its reserved voices (any number, without a reservation)
    // takes one of its own.
    if (m <= 16 && ownCount >= m)
        return own;

    // Otherwise take one from a layer that is not mono: from an unreserved layer first, then a
    // released voice, then the oldest.
    Voice* best = nullptr;
    const auto rank = [&] (const Voice& voice) {
        const int mode = performance.layers[std::size_t (std::clamp (voice.layerIndex, 0, layerCount - 1))].voiceMode;
        return std::tuple (mode == 0 ? 0 : 1, voice.gate ? 1 : 0, voice.startSerial);
    };
    for (auto& voice : voices)
    {
        if (voice.layerIndex == layer)
            continue;
        if (performance.layers[std::size_t (std::clamp (voice.layerIndex, 0, layerCount - 1))].voiceMode > 16)
            continue;
        if (best == nullptr || rank (voice) < rank (*best))
            best = &voice;
    }
    return best != nullptr ? best : own;
}

void WaveEngine::startLayerNote (const HeldNote& note, std::size_t layer, const PerformanceSnapshot& performance, bool retrigger)
{
    const std::size_t n = std::min (layer, std::size_t (layerCount - 1));
    const int layerIndex = int (n);
    const auto& L = performance.layers[n];
    const auto& s = L.sound;

    Voice* const voice = chooseVoice (layerIndex, performance);
    if (voice == nullptr)
        return; // no voice: the key stays held and may start later

    const bool wasGated = voice->active && voice->gate;
    bool retriggerVoice = true;

    if (L.voiceMode >= 17)
    {
        for (auto& other : voices)
            if (&other != voice && other.active && other.layerIndex == layerIndex)
                other.reset();
        if (wasGated)
        {
            if (voice->heldNoteSerial == note.serial)
                return; // it already plays this key
            retriggerVoice = retrigger && L.voiceMode < 20;
        }
    }

    const int key = int (std::clamp<std::int64_t> (std::int64_t (note.note) + L.transpose, 0, 127));
    const float tuned = tunedNoteForLayer (L, key, note.serial, layerIndex);

    const int last = lastLayerNote[n];
    bool layerGated = false;
    for (const auto& other : voices)
        layerGated = layerGated || (other.active && other.gate && other.layerIndex == layerIndex);

    // Glide types 3 and 4 glide only while the portamento switch is on; 5 and 6 only from a key
    // that is still held.
    const int type = std::clamp (s.glideType, 1, 6);
    const bool glide = last >= 0 && s.glideActive && (controllers[65] >= 0.5f || (type != 3 && type != 4))
                    && (layerGated || s.glideType < 5);
    const float rate = (type == 3 || type == 4) ? controllers[5] * 127.0f : s.glideRate;

    auto& g = layerGlides[n];
    float start = tuned;
    float step = 0.0f;
    int remaining = 0;
    if (glide)
    {
        start = g.valid ? g.target : tunedNoteForLayer (L, last, note.serial - 1, layerIndex);
        if (g.valid && g.remainingSamples > 0)
        {
            start = g.current;
            if (std::abs (g.target - tuned) <= 1.0e-5f)
            {
                step = g.step;
                remaining = g.remainingSamples;
            }
        }
    }

    const float velocity = curvedVelocity (note.velocity, L.velocityCurve);
    const std::uint64_t stamp = ++voiceStartCounter;
    const bool stepped = type == 2 || type == 4 || type == 6;

    voice->start (note.note, note.channel, velocity, stamp, note.serial, layerIndex, L, tuned, start, rate,
                  s.glideTimeMode != 0, stepped, step, remaining, modWheel, channelPressure, pitchBend, retriggerVoice);

    // A new glide target: voices of the layer that are still sounding out after their release
    // follow the new glide.
    if (glide && g.valid && g.remainingSamples > 0 && std::abs (g.target - tuned) > 1.0e-5f)
    {
        for (auto& other : voices)
        {
            if (&other == voice || ! other.active || other.gate || other.layerIndex != layerIndex)
                continue;
            other.glideNote = voice->glideNote;
            other.glideTarget = voice->glideTarget;
            other.glideStep = voice->glideStep;
            other.glideStepsLeft = voice->glideStepsLeft;
            other.glideStepped = voice->glideStepped;
            other.updatePitch (s, pitchBend);
        }
    }

    g.current = voice->glideNote;
    g.target = voice->glideTarget;
    g.step = voice->glideStep;
    g.remainingSamples = voice->glideStepsLeft;
    g.noteSerial = note.serial;
    g.valid = true;
    lastLayerNote[n] = key;
    voice->updatePitch (s, pitchBend);
}
} // namespace wave::dsp
