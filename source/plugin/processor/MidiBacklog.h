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
// One waiting byte at a time may carry a mark: when its turn comes it is handed to a receiver of
// its own (the processor marks the program number of a performance selection, whose position in
// the firmware's ring the master board must know).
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

    // Hands a marked byte on through `deliverMarked`, or keeps it behind the waiting ones. False,
    // and nothing kept, when the backlog is full or already holds a marked byte.
    template <typename DeliverMarked>
    bool feedMarked (std::uint8_t byte, DeliverMarked&& deliverMarked) noexcept
    {
        if (markedAt != noMark || count == Capacity)
            return false;
        if (count == 0 && deliverMarked (byte))
            return true;
        markedAt = count;
        bytes[(head + count) & mask] = byte;
        ++count;
        return true;
    }

    // Delivers waiting bytes, oldest first, until the receiver refuses one or none is left; the
    // marked byte goes to `deliverMarked`.
    template <typename Deliver, typename DeliverMarked>
    void drain (Deliver&& deliver, DeliverMarked&& deliverMarked) noexcept
    {
        while (count > 0)
        {
            const bool marked = markedAt == 0;
            if (! (marked ? deliverMarked (bytes[head]) : deliver (bytes[head])))
                break;
            head = (head + 1) & mask;
            --count;
            if (markedAt != noMark)
                markedAt = marked ? noMark : markedAt - 1;
        }
    }

    template <typename Deliver>
    void drain (Deliver&& deliver) noexcept
    {
        drain (deliver, deliver);
    }

    void clear() noexcept
    {
        head = 0;
        count = 0;
        markedAt = noMark;
    }

    std::size_t waiting() const noexcept { return count; }
    std::size_t room() const noexcept { return Capacity - count; }
    bool markWaiting() const noexcept { return markedAt != noMark; }
    std::uint64_t droppedBytes() const noexcept { return dropped; }

private:
    static constexpr std::size_t mask = Capacity - 1;
    static constexpr std::size_t noMark = Capacity; // never an index into the waiting bytes

    std::array<std::uint8_t, Capacity> bytes {};
    std::size_t head = 0;
    std::size_t count = 0;
    std::size_t markedAt = noMark; // how many waiting bytes come before the marked one
    std::uint64_t dropped = 0;
};
} // namespace wave::plugin
