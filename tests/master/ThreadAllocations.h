#pragma once

// Counts every heap allocation that a thread makes: operator new in all its forms and, where no
// sanitizer brings its own allocator, the C allocation functions too (the framework's heap
// blocks use those). Defines the program's allocation functions, so exactly one source file of
// a test executable includes this header.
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTREL_COUNT_C_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTREL_COUNT_C_ALLOCATIONS 0
#endif
#endif
#if ! defined(VANTREL_COUNT_C_ALLOCATIONS) && defined(__GLIBC__)
#define VANTREL_COUNT_C_ALLOCATIONS 1
#endif
#if ! defined(VANTREL_COUNT_C_ALLOCATIONS)
#define VANTREL_COUNT_C_ALLOCATIONS 0
#endif

#if VANTREL_COUNT_C_ALLOCATIONS
// The C library's own allocator behind the interposed entry points.
extern "C" {
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    ++wave::test::detail::allocationsOnThisThread;
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    ++wave::test::detail::allocationsOnThisThread;
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    ++wave::test::detail::allocationsOnThisThread;
    return __libc_realloc (p, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    ++wave::test::detail::allocationsOnThisThread;
    return __libc_memalign (alignment, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    ++wave::test::detail::allocationsOnThisThread;
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    ++wave::test::detail::allocationsOnThisThread;
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr && size != 0)
        return 12; // ENOMEM
    *result = p;
    return 0;
}

void free (void* p)
{
    __libc_free (p);
}
}

// operator new goes through malloc above, which counts it.
#define VANTREL_COUNT_NEW()
#else
#define VANTREL_COUNT_NEW() ++wave::test::detail::allocationsOnThisThread
#endif

void* operator new (std::size_t size)
{
    VANTREL_COUNT_NEW();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return ::operator new (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    VANTREL_COUNT_NEW();
    return std::malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept
{
    return ::operator new (size, tag);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    VANTREL_COUNT_NEW();
    const auto a = static_cast<std::size_t> (alignment);
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return ::operator new (size, alignment);
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
