#pragma once

// An immutable record that loader threads replace as a whole while one reader thread, the audio
// thread, reads it, without the reader ever allocating, freeing, locking or waiting.
//
// A loader hands over a complete new record; the holder publishes its address with one atomic
// store and keeps the record it replaced among its retired records. The reader takes the current
// address with `acquire` and announces which record it holds, so that a later publication frees
// every retired record except the one the reader may still be reading. Only loaders (under a
// mutex the reader never takes) and the destructor free records.
//
// Rules: one reader thread at a time; the record that `acquire` returns stays valid until that
// thread's next `acquire` or until the holder is destroyed.
//
// Writers. A loader that changes part of a record (a mute toggled, a layer rebuilt) must not copy
// the current record, change the copy and publish it on its own: a second writer doing the same
// at the same time would publish a copy without the first one's change. `modify` is the one way
// to do that: it copies the current record, applies the change to the copy outside any lock and
// publishes the copy only if the record it started from is still the current one; otherwise it
// starts again from the newer record (a compare-and-swap loop). A change may therefore run more
// than once and must be computed from the record it is handed alone. The reader's thread never
// writes: it asks a loader thread to make its changes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace wave::dsp
{
template <typename Record>
class PublishedRecord
{
public:
    explicit PublishedRecord (std::shared_ptr<const Record> initial)
        : owner (std::move (initial)), view (owner.get())
    {
    }

    PublishedRecord (const PublishedRecord&) = delete;
    PublishedRecord& operator= (const PublishedRecord&) = delete;

    // The reader: the current record (null when a null record was published). Wait-free: two
    // stores and a load, no allocation.
    const Record* acquire() const noexcept
    {
        hold.store (readerBusy, std::memory_order_seq_cst);
        const Record* current = view.load (std::memory_order_seq_cst);
        hold.store (reinterpret_cast<std::uintptr_t> (current), std::memory_order_release);
        return current;
    }

    // A loader: replaces the record. May allocate and free; never blocks the reader.
    void publish (std::shared_ptr<const Record> fresh)
    {
        const std::lock_guard lock (loaderMutex);
        publishLocked (std::move (fresh));
    }

    // A loader: changes the current record (a default-made one when none is published) with
    // `change (Record&)`, which returns void or bool (false: leave the record as it is, publish
    // nothing). Returns true when a changed record was published. Never from the reader's thread
    // (it allocates); `change` may run more than once and must not call back into this holder.
    template <typename Change>
    bool modify (Change&& change)
    {
        static_assert (std::is_copy_constructible_v<Record> && std::is_default_constructible_v<Record>);
        for (;;)
        {
            const auto base = current();
            auto fresh = base != nullptr ? std::make_shared<Record> (*base) : std::make_shared<Record>();

            if constexpr (std::is_same_v<std::invoke_result_t<Change&, Record&>, bool>)
            {
                if (! change (*fresh))
                    return false;
            }
            else
            {
                change (*fresh);
            }

            const std::lock_guard lock (loaderMutex);
            // `base` keeps the record it names alive, so a different record cannot have taken
            // its address since: equal pointers mean nobody published in between.
            if (owner != base)
            {
                modifyRetries.fetch_add (1, std::memory_order_relaxed);
                continue;
            }
            publishLocked (std::move (fresh));
            return true;
        }
    }

    // How often `modify` started again because another writer published first (tests).
    std::uint64_t modifyRetryCount() const noexcept { return modifyRetries.load (std::memory_order_relaxed); }

    // A loader's or a test's view of the current record (shares ownership).
    std::shared_ptr<const Record> current() const
    {
        const std::lock_guard lock (loaderMutex);
        return owner;
    }

    // How many replaced records are still kept (tests).
    std::size_t retiredCount() const
    {
        const std::lock_guard lock (loaderMutex);
        return retired.size();
    }

private:
    static constexpr std::uintptr_t readerBusy = 1;

    void publishLocked (std::shared_ptr<const Record> fresh)
    {
        if (owner != nullptr)
            retired.push_back (std::move (owner));
        owner = std::move (fresh);
        view.store (owner.get(), std::memory_order_seq_cst);

        // A reader that announced nothing yet, or is between taking an address and announcing
        // it, may hold any retired record: keep them all for a later publication. Otherwise it
        // holds the announced one (or the new one, which is not retired).
        const auto held = hold.load (std::memory_order_seq_cst);
        if (held == readerBusy)
            return;
        std::erase_if (retired, [held] (const auto& record) {
            return reinterpret_cast<std::uintptr_t> (record.get()) != held;
        });
    }

    mutable std::mutex loaderMutex;
    std::shared_ptr<const Record> owner;
    std::vector<std::shared_ptr<const Record>> retired;
    std::atomic<const Record*> view { nullptr };
    mutable std::atomic<std::uintptr_t> hold { 0 };
    std::atomic<std::uint64_t> modifyRetries { 0 };
};
} // namespace wave::dsp
