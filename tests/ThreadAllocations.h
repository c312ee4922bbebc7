#pragma once

// Counts every heap allocation that a thread makes: operator new in all its forms and, where no
// sanitizer brings its own allocator, the C allocation functions too (the framework's heap
// blocks use those). The counting allocation functions are in ThreadAllocations.cpp, which a
// test executable that uses this header compiles once.
//
// The emulated boards run on the host's audio thread, which must never allocate: the tests run
// the machine on a thread of their own and compare its count before and after.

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
} // namespace detail

inline std::size_t allocationsOnThisThread() noexcept
{
    return detail::allocationsOnThisThread;
}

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

    std::size_t run (const std::function<void()>& job)
    {
        std::unique_lock lock (mutex);
        pending = &job;
        wake.notify_all();
        wake.wait (lock, [this] { return pending == nullptr; });
        return lastCount;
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
            const auto before = allocationsOnThisThread();
            (*job)();
            const auto made = allocationsOnThisThread() - before;
            lock.lock();

            lastCount = made;
            pending = nullptr;
            wake.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    const std::function<void()>* pending = nullptr;
    std::size_t lastCount = 0;
    bool stopping = false;
    std::thread thread;
};
} // namespace wave::test
