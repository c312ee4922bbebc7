#pragma once

// The panel's notes, wheels and controllers on their way to the audio block.
//
// The editor (and a state restore on a host thread of its own, taking turns with it) pushes
// channel messages into a fixed ring that the audio block empties at its start. While no block
// runs (the processor not yet prepared, the machine held by a boot, the standalone program
// without an audio device) nothing empties the ring; a user who keeps playing would fill it, and
// a message that found it full would be lost: a note-off (the key then stays held), an All Notes
// Off, the pitch wheel's spring-back to the centre.
//
// So a push that finds the ring full collapses what waits into a summary of what it leaves
// behind, then adds itself to it: per channel the last value of each controller, of the pitch
// wheel, of the pressures and the program, the channel-mode messages (All Sound Off, All Notes
// Off, Reset All Controllers, ...), and per key whether a note-off is due and whether the key
// is pressed again after it. The next block delivers the summary before anything pushed after
// it, in an order that gives the receiver the state the full sequence would have left it in:
// mode messages first, then program, controllers, pitch wheel and channel pressure, then the
// note-offs, then the note-ons, then polyphonic pressure. A key pressed and released while no
// block ran plays nothing; the last key still held plays.
//
// Who may touch the ring's consumer end and the summary is decided by a flag taken by exchange:
// the audio block only tries it (when the producer is collapsing, the block leaves everything
// for the next block), and the producer waits for it only for as long as a block's delivery
// lasts. Nothing allocates; the audio side neither locks nor waits.

#include "plugin/processor/SpscQueue.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>

namespace wave::plugin
{
class PanelMidiQueue
{
public:
    struct Message
    {
        std::uint8_t bytes[3];
    };

    static constexpr std::size_t ringCapacity = 1024; // at most 1023 messages wait in the ring

    // At most this many summary messages are delivered per block (the rest follow in the next
    // blocks, and the ring waits behind them), so that a block's MIDI buffer stays within its
    // reserved size.
    static constexpr int summaryMessagesPerBlock = 1024;

    // Producer (one thread at a time): a channel message, status 0x80..0xEF, data bytes of seven
    // bits. It is never lost.
    void push (const Message& message) noexcept
    {
        if (ring.push (message))
            return;

        // Full: the block that would empty the ring is not running. Wait for a delivery under
        // way to finish, then summarise.
        while (consumerBusy.exchange (true, std::memory_order_acquire))
            std::this_thread::yield();
        while (const auto waiting = ring.pop())
            summary.add (*waiting);
        summary.add (message);
        ++collapses;
        consumerBusy.store (false, std::memory_order_release);
    }

    // Consumer (the audio block): hands every waiting message, oldest first, to
    // `take (const std::uint8_t* bytes, int length)`. Does nothing when the producer is
    // summarising just now; what waits then comes with the next call.
    template <typename Take>
    void drain (Take&& take) noexcept
    {
        if (consumerBusy.exchange (true, std::memory_order_acquire))
            return;

        if (! summary.deliver (take, summaryMessagesPerBlock))
        {
            for (std::size_t n = 0; n < ringCapacity; ++n)
            {
                const auto message = ring.pop();
                if (! message.has_value())
                    break;
                take (message->bytes, lengthOf (message->bytes[0]));
            }
        }
        consumerBusy.store (false, std::memory_order_release);
    }

    // How often a full ring was summarised (read while the producer is idle; for tests).
    std::uint64_t summaries() const noexcept { return collapses; }

    static int lengthOf (std::uint8_t status) noexcept
    {
        const auto kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
    }

private:
    // What a sequence of channel messages leaves behind.
    class Summary
    {
    public:
        void add (const Message& m) noexcept
        {
            const int kind = m.bytes[0] & 0xF0;
            auto& c = channels[(std::size_t) (m.bytes[0] & 0x0F)];
            const int d1 = m.bytes[1] & 0x7F;
            const int d2 = m.bytes[2] & 0x7F;
            pending = true;

            switch (kind)
            {
                case 0x80:
                    c.noteOff[(std::size_t) d1] = true;
                    c.noteOn[(std::size_t) d1] = 0;
                    break;
                case 0x90:
                    if (d2 == 0)
                    {
                        c.noteOff[(std::size_t) d1] = true;
                        c.noteOn[(std::size_t) d1] = 0;
                    }
                    else
                        c.noteOn[(std::size_t) d1] = static_cast<std::uint8_t> (d2);
                    break;
                case 0xA0: c.polyPressure[(std::size_t) d1] = static_cast<std::int8_t> (d2); break;
                case 0xB0:
                    if (d1 < firstModeController)
                    {
                        c.controllers[(std::size_t) d1] = static_cast<std::int8_t> (d2);
                        break;
                    }
                    c.modes[(std::size_t) (d1 - firstModeController)] = static_cast<std::int8_t> (d2);
                    if (d1 == resetAllControllers)
                    {
                        // What came before is reset: only what follows is delivered after it.
                        c.controllers.fill (-1);
                        c.pitchBend = -1;
                        c.channelPressure = -1;
                        c.polyPressure.fill (-1);
                    }
                    else if (d1 != localControl)
                        c.noteOn.fill (0); // the keys pressed before it are ended by it
                    break;
                case 0xC0: c.program = static_cast<std::int8_t> (d1); break;
                case 0xD0: c.channelPressure = static_cast<std::int8_t> (d1); break;
                case 0xE0: c.pitchBend = static_cast<std::int16_t> (d1 | d2 << 7); break;
                default: break;
            }
        }

        // Delivers up to `budget` messages, taking each out of the summary; true while anything
        // is left.
        template <typename Take>
        bool deliver (Take& take, int budget) noexcept
        {
            if (! pending)
                return false;

            for (std::size_t ch = 0; ch < channels.size(); ++ch)
            {
                auto& c = channels[ch];
                const auto status = [ch] (int kind) { return static_cast<std::uint8_t> (kind | (int) ch); };
                const auto send = [&] (std::uint8_t s, int d1, int d2)
                {
                    const std::uint8_t bytes[3] { s, static_cast<std::uint8_t> (d1), static_cast<std::uint8_t> (d2) };
                    take (bytes, lengthOf (s));
                    return --budget > 0;
                };

                for (std::size_t i = 0; i < c.modes.size(); ++i)
                    if (const auto v = std::exchange (c.modes[i], -1); v >= 0 && ! send (status (0xB0), firstModeController + (int) i, v))
                        return true;
                if (const auto v = std::exchange (c.program, -1); v >= 0 && ! send (status (0xC0), v, 0))
                    return true;
                for (std::size_t i = 0; i < c.controllers.size(); ++i)
                    if (const auto v = std::exchange (c.controllers[i], -1); v >= 0 && ! send (status (0xB0), (int) i, v))
                        return true;
                if (const auto v = std::exchange (c.pitchBend, -1); v >= 0 && ! send (status (0xE0), v & 0x7F, v >> 7))
                    return true;
                if (const auto v = std::exchange (c.channelPressure, -1); v >= 0 && ! send (status (0xD0), v, 0))
                    return true;
                for (std::size_t key = 0; key < 128; ++key)
                    if (std::exchange (c.noteOff[key], false) && ! send (status (0x80), (int) key, 0))
                        return true;
                for (std::size_t key = 0; key < 128; ++key)
                    if (const auto v = std::exchange (c.noteOn[key], 0); v > 0 && ! send (status (0x90), (int) key, v))
                        return true;
                for (std::size_t key = 0; key < 128; ++key)
                    if (const auto v = std::exchange (c.polyPressure[key], -1); v >= 0 && ! send (status (0xA0), (int) key, v))
                        return true;
            }
            pending = false;
            return false;
        }

    private:
        static constexpr int firstModeController = 120; // 120..127: the channel-mode messages
        static constexpr int resetAllControllers = 121;
        static constexpr int localControl = 122;

        struct Channel
        {
            Channel()
            {
                modes.fill (-1);
                controllers.fill (-1);
                polyPressure.fill (-1);
            }

            std::array<std::int8_t, 8> modes {};
            std::int8_t program = -1;
            std::array<std::int8_t, firstModeController> controllers {};
            std::int16_t pitchBend = -1;
            std::int8_t channelPressure = -1;
            std::array<bool, 128> noteOff {};
            std::array<std::uint8_t, 128> noteOn {}; // the velocity of a note-on after the last off; 0: none
            std::array<std::int8_t, 128> polyPressure {};
        };

        std::array<Channel, 16> channels;
        bool pending = false;
    };

    SpscQueue<Message, ringCapacity> ring;
    alignas (64) std::atomic<bool> consumerBusy { false };
    Summary summary;        // touched only by whoever holds consumerBusy
    std::uint64_t collapses = 0;
};
} // namespace wave::plugin
