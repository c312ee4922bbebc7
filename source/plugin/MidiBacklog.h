#pragma once

// MIDI bytes that wait for room in the master firmware's MIDI input.
//
// The firmware's MIDI ring holds 2 KiB, and the processor puts every byte of a MIDI event into it
// at the event's position with no firmware time in between; a long SysEx message or a dense burst
// would overflow it, and the ring drops what does not fit. The bytes that do not fit wait here, in
// order, and are fed to the ring as the firmware drains it: before every stretch of firmware
// time, over as many blocks as it takes. Once anything waits, later bytes queue behind it so that
// the firmware receives them in order.
//
// Owned by the audio thread alone; the storage is fixed, so nothing allocates.

#include <array>
#include <cstddef>
#include <cstdint>

namespace wave::plugin
{
template <std::size_t Capacity>
class MidiBacklog
{
    static_assert (Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "the capacity is a power of two");

public:
    static constexpr std::size_t capacity = Capacity;

    // Hands a byte on through `deliver` (a callable taking the byte and returning true when it was
    // taken), or keeps it when it, or anything before it, cannot be delivered. A byte that finds
    // the backlog full is dropped and counted.
    template <typename Deliver>
    void feed (std::uint8_t byte, Deliver&& deliver) noexcept
    {
        if (count == 0 && deliver (byte))
            return;
        if (count == Capacity)
        {
            ++dropped;
            return;
        }
        bytes[(head + count) & mask] = byte;
        ++count;
    }

    // Delivers waiting bytes, oldest first, until the receiver refuses one or none is left.
    template <typename Deliver>
    void drain (Deliver&& deliver) noexcept
    {
        while (count > 0 && deliver (bytes[head]))
        {
            head = (head + 1) & mask;
            --count;
        }
    }

    void clear() noexcept
    {
        head = 0;
        count = 0;
    }

    std::size_t waiting() const noexcept { return count; }
    std::uint64_t droppedBytes() const noexcept { return dropped; }

private:
    static constexpr std::size_t mask = Capacity - 1;

    std::array<std::uint8_t, Capacity> bytes {};
    std::size_t head = 0;
    std::size_t count = 0;
    std::uint64_t dropped = 0;
};
} // namespace wave::plugin
