#pragma once

// A fixed ring of plain values between exactly two threads: one producer pushes, one consumer
// pops. Nothing allocates, nothing locks and nothing waits, so the audio thread can sit at either
// end. One slot always stays free, so at most Capacity - 1 values wait.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace wave::plugin
{
template <typename T, std::size_t Capacity>
class SpscQueue
{
    static_assert (Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "the capacity is a power of two");
    static_assert (std::is_trivially_copyable_v<T>);

public:
    static constexpr std::size_t capacity = Capacity;

    // Producer: false when the ring is full (the value is not queued).
    bool push (const T& value) noexcept
    {
        const auto write = writeIndex.load (std::memory_order_relaxed);
        const auto next = (write + 1) & mask;
        if (next == readIndex.load (std::memory_order_acquire))
            return false;
        slots[write] = value;
        writeIndex.store (next, std::memory_order_release);
        return true;
    }

    // Consumer: the oldest value, or none when the ring is empty.
    std::optional<T> pop() noexcept
    {
        const auto read = readIndex.load (std::memory_order_relaxed);
        if (read == writeIndex.load (std::memory_order_acquire))
            return std::nullopt;
        const T value = slots[read];
        readIndex.store ((read + 1) & mask, std::memory_order_release);
        return value;
    }

    // Either side: a snapshot, exact only while the other side is idle.
    bool empty() const noexcept
    {
        return readIndex.load (std::memory_order_acquire) == writeIndex.load (std::memory_order_acquire);
    }

    std::size_t size() const noexcept
    {
        return (writeIndex.load (std::memory_order_acquire) - readIndex.load (std::memory_order_acquire)) & mask;
    }

    // Consumer: drops everything that waits.
    void clear() noexcept
    {
        readIndex.store (writeIndex.load (std::memory_order_acquire), std::memory_order_release);
    }

private:
    static constexpr std::size_t mask = Capacity - 1;

    std::array<T, Capacity> slots {};
    alignas (64) std::atomic<std::size_t> readIndex { 0 };
    alignas (64) std::atomic<std::size_t> writeIndex { 0 };
};
} // namespace wave::plugin
