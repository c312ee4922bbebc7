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

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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

    mutable std::mutex loaderMutex;
    std::shared_ptr<const Record> owner;
    std::vector<std::shared_ptr<const Record>> retired;
    std::atomic<const Record*> view { nullptr };
    mutable std::atomic<std::uintptr_t> hold { 0 };
};
} // namespace wave::dsp
