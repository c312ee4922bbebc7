#pragma once

// Counts every heap allocation and every release that a thread makes: operator new and delete in
// all their forms and, where no sanitizer brings its own allocator, the C allocation functions and
// free too (the framework's heap blocks use those). The counting allocation functions are in ThreadAllocations.cpp, which a
// test executable that uses this header compiles once.
//
// The emulated boards and the sound engine run on the host's audio thread, which must never
// allocate or free: the tests run them on a thread of their own and compare its counts before and
// after.

#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

namespace wave::test
{
namespace detail
{
// Plain zero-initialised data: reading it needs no thread-local set-up and cannot allocate.
inline thread_local std::size_t allocationsOnThisThread = 0;
inline thread_local std::size_t freesOnThisThread = 0;
} // namespace detail

inline std::size_t allocationsOnThisThread() noexcept
{
    return detail::allocationsOnThisThread;
}

// Releases of non-null blocks.
inline std::size_t freesOnThisThread() noexcept
{
    return detail::freesOnThisThread;
}

struct HeapCounts
{
    std::size_t allocations = 0;
    std::size_t frees = 0;
};

// A thread that stands in for the host's audio thread: it lives as long as the object and runs
// one job at a time, returning how many allocations the job made on it. Waiting for and handing
// over jobs happens outside the counted stretch.
class CountingThread
{
public:
    CountingThread() : thread ([this] { serve(); }) {}

    ~CountingThread()
    {
        {
            const std::lock_guard lock (mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    CountingThread (const CountingThread&) = delete;
    CountingThread& operator= (const CountingThread&) = delete;

    // Runs the job on the thread and returns the allocations it made there.
    std::size_t run (const std::function<void()>& job) { return runCounting (job).allocations; }

    // Runs the job on the thread and returns its allocations and frees there.
    HeapCounts runCounting (const std::function<void()>& job)
    {
        std::unique_lock lock (mutex);
        pending = &job;
        wake.notify_all();
        wake.wait (lock, [this] { return pending == nullptr; });
        return lastCounts;
    }

private:
    void serve()
    {
        std::unique_lock lock (mutex);
        for (;;)
        {
            wake.wait (lock, [this] { return stopping || pending != nullptr; });
            if (stopping)
                return;

            const auto* job = pending;
            lock.unlock();
            const auto allocationsBefore = allocationsOnThisThread();
            const auto freesBefore = freesOnThisThread();
            (*job)();
            const HeapCounts made { allocationsOnThisThread() - allocationsBefore, freesOnThisThread() - freesBefore };
            lock.lock();

            lastCounts = made;
            pending = nullptr;
            wake.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    const std::function<void()>* pending = nullptr;
    HeapCounts lastCounts;
    bool stopping = false;
    std::thread thread;
};
} // namespace wave::test
