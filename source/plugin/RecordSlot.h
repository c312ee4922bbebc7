#pragma once

// Immutable records handed from the message thread to the audio thread without a lock, an
// allocation or a free on the audio thread.
//
// A shared pointer stored atomically would do the hand-over, but the standard library guards
// atomic shared pointers with a lock, and an audio block that drops the last reference to a record
// the message thread has just replaced would free it there. So the audio thread reads plain
// pointers instead, inside a read scope that spans its block, and the message thread keeps every
// replaced record alive until no block that could have read it is still running:
//
//   audio thread:   RecordReaders::Scope (counter odd) ... slot.read() ... end of scope (even)
//   message thread: slot.store (new) retires the old record together with the counter it saw;
//                   collect() frees a retired record once the counter was even then, or has moved.
//
// A block that starts after a store sees the new record: both the store and the counter step are
// sequentially consistent. Every other thread reads the owning pointers with load().

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace wave::plugin
{
class RecordReaders
{
public:
    RecordReaders() = default;
    RecordReaders (const RecordReaders&) = delete;
    RecordReaders& operator= (const RecordReaders&) = delete;

    // The audio thread's read scope: one at a time, not nested.
    class Scope
    {
    public:
        explicit Scope (RecordReaders& readers) noexcept : owner (readers)
        {
            owner.sequence.fetch_add (1, std::memory_order_seq_cst);
        }
        ~Scope() { owner.sequence.fetch_add (1, std::memory_order_release); }

        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        RecordReaders& owner;
    };

    // Frees the retired records that no reader can still hold. Any thread but the audio thread.
    void collect()
    {
        std::vector<std::shared_ptr<const void>> freed;
        {
            const std::lock_guard lock (mutex);
            const auto now = sequence.load (std::memory_order_seq_cst);
            for (auto it = retired.begin(); it != retired.end();)
            {
                if ((it->seenSequence & 1) == 0 || it->seenSequence != now)
                {
                    freed.push_back (std::move (it->record));
                    it = retired.erase (it);
                }
                else
                {
                    ++it;
                }
            }
        }
        // The records are released here, outside the lock.
    }

    std::size_t retiredCount() const
    {
        const std::lock_guard lock (mutex);
        return retired.size();
    }

private:
    template <typename T>
    friend class RecordSlot;

    void retire (std::shared_ptr<const void> record)
    {
        if (record == nullptr)
            return;
        const auto seen = sequence.load (std::memory_order_seq_cst);
        {
            const std::lock_guard lock (mutex);
            retired.push_back ({ std::move (record), seen });
        }
        collect();
    }

    struct Retired
    {
        std::shared_ptr<const void> record;
        std::uint64_t seenSequence = 0;
    };

    std::atomic<std::uint64_t> sequence { 0 };
    mutable std::mutex mutex;
    std::vector<Retired> retired;
};

template <typename T>
class RecordSlot
{
public:
    explicit RecordSlot (RecordReaders& readersToUse) noexcept : readers (readersToUse) {}

    RecordSlot (const RecordSlot&) = delete;
    RecordSlot& operator= (const RecordSlot&) = delete;

    // Publishes a record (or none). Any thread but the audio thread; the record is never
    // changed afterwards.
    void store (std::shared_ptr<const T> record)
    {
        std::shared_ptr<const T> previous;
        {
            const std::lock_guard lock (ownerMutex);
            previous = std::exchange (owner, std::move (record));
            current.store (owner.get(), std::memory_order_seq_cst);
        }
        readers.retire (std::move (previous));
    }

    // The published record with shared ownership. Any thread but the audio thread.
    std::shared_ptr<const T> load() const
    {
        const std::lock_guard lock (ownerMutex);
        return owner;
    }

    // The published record, valid until the reader's scope ends. Audio thread, inside a scope.
    const T* read (const RecordReaders::Scope&) const noexcept { return current.load (std::memory_order_seq_cst); }

private:
    RecordReaders& readers;
    mutable std::mutex ownerMutex;
    std::shared_ptr<const T> owner;
    std::atomic<const T*> current { nullptr };
};
} // namespace wave::plugin
