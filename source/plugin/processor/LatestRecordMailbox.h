#pragma once

// Hands the newest of a stream of records from one producer thread (the audio thread) to one
// consumer thread (the message thread) without either of them allocating, locking or waiting: three
// slots of which the producer fills one, the consumer reads one and the third waits in between.
// A record posted before the consumer took the previous one replaces it: only the newest counts.

#include <array>
#include <atomic>
#include <cstdint>

namespace wave::plugin
{
template <typename Record>
class LatestRecordMailbox
{
public:
    // The producer: the slot to fill, then post it.
    Record& slotToFill() noexcept { return slots[back]; }

    void post() noexcept
    {
        const auto previous = waiting.exchange (static_cast<std::uint8_t> (back | fresh), std::memory_order_acq_rel);
        back = previous & indexMask;
    }

    // The consumer: the newest posted record, or null when nothing new was posted since the last
    // take. The record stays valid until the next take.
    const Record* take() noexcept
    {
        if ((waiting.load (std::memory_order_acquire) & fresh) == 0)
            return nullptr;
        const auto previous = waiting.exchange (front, std::memory_order_acq_rel);
        front = previous & indexMask;
        return &slots[front];
    }

    // Either thread, when the other one is known not to run (a machine hold): nothing waits.
    void clear() noexcept { waiting.store (static_cast<std::uint8_t> (waiting.load() & indexMask), std::memory_order_release); }

private:
    static constexpr std::uint8_t indexMask = 3, fresh = 4;

    std::array<Record, 3> slots {};
    std::uint8_t back = 0;  // producer's
    std::uint8_t front = 2; // consumer's
    std::atomic<std::uint8_t> waiting { 1 };
};
} // namespace wave::plugin
