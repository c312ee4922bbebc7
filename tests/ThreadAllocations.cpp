// The program's allocation functions, counting each allocation and each release on the thread that
// makes it.

#include "ThreadAllocations.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTREL_COUNT_C_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The inner test stands on its own line because a compiler without __has_feature could not parse
// the call. With the feature test present but no sanitizer, the macro stays undefined and the next
// block decides.
#define VANTREL_COUNT_C_ALLOCATIONS 0
#endif
#endif
#if ! defined(VANTREL_COUNT_C_ALLOCATIONS) && defined(__GLIBC__)
// The __libc_ functions used below belong to glibc, so the C functions are replaced only there.
#define VANTREL_COUNT_C_ALLOCATIONS 1
#endif
#if ! defined(VANTREL_COUNT_C_ALLOCATIONS)
#define VANTREL_COUNT_C_ALLOCATIONS 0
#endif

#if VANTREL_COUNT_C_ALLOCATIONS
// The C library's own allocator behind the interposed entry points.
extern "C" {
// Calling malloc or free by its ordinary name inside the replacements would lead back into them
// without end.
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
    // A resize counts as one allocation and no release, even if the block moves, so the two counts
    // need not balance.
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
    // The mask test accepts powers of two: 16 & 15 is 0, while 24 & 23 is 16 and is rejected. Zero
    // fails the size test first. The attempt is already counted by then, and on either error
    // *result keeps its old value.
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
    if (p != nullptr)
        ++wave::test::detail::freesOnThisThread;
    __libc_free (p);
}
}

// operator new and delete go through malloc and free above, which count them.
#define VANTREL_COUNT_NEW()
// Both macros are empty here, otherwise one new or delete would count twice.
#define VANTREL_COUNT_DELETE(p)
#else
#define VANTREL_COUNT_NEW() ++wave::test::detail::allocationsOnThisThread
#define VANTREL_COUNT_DELETE(p)                                                                    \
    do                                                                                             \
    {                                                                                              \
        if ((p) != nullptr)                                                                        \
            ++wave::test::detail::freesOnThisThread;                                               \
    } while (false)
#endif

namespace
{
// One function serves the delete forms below: blocks from malloc and from aligned_alloc both go
// back through free, which needs neither size nor alignment.
void release (void* p) noexcept
{
    VANTREL_COUNT_DELETE (p);
    std::free (p);
}
} // namespace

void* operator new (std::size_t size)
{
    VANTREL_COUNT_NEW();
    // malloc may return null for zero bytes, which would look like failure here, so an empty
    // request asks for one byte.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    // Forwarding leaves the counting to the single-object form, so an array counts once.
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
    // The size is rounded up to a multiple of the alignment, as C11 asked of aligned_alloc: 100
    // bytes at 64 gives 163 / 64 * 64 = 128.
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return ::operator new (size, alignment);
}

void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
