// The floppy controller's registers are read and written by the 68000 on the audio thread under
// the controller's mutex, so whatever else holds that mutex holds up the audio thread. Mounting,
// ejecting, saving and the host's queries must therefore never allocate while they hold it:
// allocating a copy of a 1.44 MB image there kept the audio thread waiting for milliseconds.
// And the lines the firmware polls all the time (the data request through the VIA's port A) do
// not take it at all.
//
// This executable wraps the C library's mutex functions to see which mutex the audio thread
// takes, and counts the allocations any thread makes while it holds that one.

#include "DiskWriteBackGate.h"
#include "ThreadAllocations.h"
#include "firmware/MasterFirmwareRuntime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <memory>
#include <pthread.h>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define VANTREL_WRAP_MUTEXES 0 // the sanitizer wraps them itself
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTREL_WRAP_MUTEXES 0
#endif
#endif
#if ! defined(VANTREL_WRAP_MUTEXES) && defined(__GLIBC__)
#define VANTREL_WRAP_MUTEXES 1
#endif
#if ! defined(VANTREL_WRAP_MUTEXES)
#define VANTREL_WRAP_MUTEXES 0
#endif

namespace
{
std::atomic<const void*> watchedMutex { nullptr };
std::atomic<int> allocationsUnderWatchedMutex { 0 };
thread_local bool learningMutex = false;
thread_local std::size_t allocationsAtWatchedLock = 0;
thread_local int watchedLocksOnThisThread = 0;
} // namespace

#if VANTREL_WRAP_MUTEXES
namespace
{
using MutexFunction = int (*) (pthread_mutex_t*);

MutexFunction next (std::atomic<MutexFunction>& slot, const char* name)
{
    auto f = slot.load (std::memory_order_acquire);
    if (f == nullptr)
    {
        f = reinterpret_cast<MutexFunction> (dlsym (RTLD_NEXT, name));
        slot.store (f, std::memory_order_release);
    }
    return f;
}

std::atomic<MutexFunction> nextLock { nullptr };
std::atomic<MutexFunction> nextTryLock { nullptr };
std::atomic<MutexFunction> nextUnlock { nullptr };

void locked (pthread_mutex_t* m)
{
    if (learningMutex)
        watchedMutex.store (m);
    if (m == watchedMutex.load (std::memory_order_relaxed))
    {
        allocationsAtWatchedLock = wave::test::allocationsOnThisThread();
        ++watchedLocksOnThisThread;
    }
}
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* m)
{
    const int result = next (nextLock, "pthread_mutex_lock") (m);
    if (result == 0)
        locked (m);
    return result;
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* m)
{
    const int result = next (nextTryLock, "pthread_mutex_trylock") (m);
    if (result == 0)
        locked (m);
    return result;
}

extern "C" int pthread_mutex_unlock (pthread_mutex_t* m)
{
    if (m == watchedMutex.load (std::memory_order_relaxed)
        && wave::test::allocationsOnThisThread() != allocationsAtWatchedLock)
        allocationsUnderWatchedMutex.fetch_add (1);
    return next (nextUnlock, "pthread_mutex_unlock") (m);
}
#endif

namespace
{
using wave::firmware::MasterFirmwareRuntime;

juce::File writeImage (const juce::File& folder, const char* name)
{
    const auto file = folder.getChildFile (name);
    juce::MemoryBlock image (1474560, true);
    return file.replaceWithData (image.getData(), image.getSize()) ? file : juce::File();
}

TEST (DiskControllerLock, NothingAllocatesWhileHoldingTheMutexTheAudioThreadWaitsFor)
{
    if (! VANTREL_WRAP_MUTEXES)
        GTEST_SKIP() << "the mutex functions cannot be wrapped in this build";

    const auto folder = juce::File::createTempFile ("disks");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto first = writeImage (folder, "first.img");
    const auto second = writeImage (folder, "second.img");
    ASSERT_NE (first, juce::File());
    ASSERT_NE (second, juce::File());

    {
        const auto board = std::make_unique<MasterFirmwareRuntime>();
        auto& fdc = board->diskController();
        wave::test::CountingThread audio;

        // A register access takes the mutex.
        audio.run ([&]
        {
            learningMutex = true;
            (void) board->read8 (0xA80009); // main status
            learningMutex = false;
        });
        ASSERT_NE (watchedMutex.load(), nullptr);

        // The VIA's port A carries the controller's data request, which the firmware polls:
        // reading it waits for nobody.
        int locksForTheRequestLine = -1;
        audio.run ([&]
        {
            const auto before = watchedLocksOnThisThread;
            for (int i = 0; i < 10; ++i)
                (void) board->read8 (0xBE0003);
            locksForTheRequestLine = watchedLocksOnThisThread - before;
        });
        EXPECT_EQ (locksForTheRequestLine, 0);

        // The firmware writes sector 1 through the data register.
        const auto writeSector = [&]
        {
            audio.run ([&]
            {
                for (const std::uint8_t byte : { 0x45, 0x00, 0x00, 0x00, 0x01, 0x02, 0x01, 0x1B, 0xFF })
                    board->write8 (0xA8000B, byte);
                for (int i = 0; i < 512 && (board->read8 (0xBE0003) & 0x80) != 0; ++i)
                    board->write8 (0xA8000B, 0x5A);
                (void) board->read8 (0xA8002B); // terminal count
                for (int i = 0; i < 7; ++i)
                    (void) board->read8 (0xA8000B);
            });
        };

        ASSERT_TRUE (board->mountDiskImage (first).wasOk()); // starts the save thread
        {
            wave::test::DiskWriteBackGate held (fdc);
            writeSector();
            EXPECT_TRUE (fdc.mountedDescription().endsWith (" *"));
            EXPECT_EQ (fdc.mountedImageSnapshot().getSize(), 1474560u);
            EXPECT_EQ (fdc.mountedFile(), first);
        }
        EXPECT_TRUE (board->flushDiskImage().wasOk());

        // The save thread writes the next change back by itself.
        writeSector();
        for (int i = 0; i < 500 && fdc.mountedDescription().endsWith (" *"); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        EXPECT_FALSE (fdc.mountedDescription().endsWith (" *"));

        writeSector();
        ASSERT_TRUE (board->mountDiskImage (second).wasOk());
        writeSector();
        ASSERT_TRUE (board->ejectDiskImage().wasOk());
    }

    EXPECT_EQ (allocationsUnderWatchedMutex.load(), 0);
    watchedMutex.store (nullptr);
    folder.deleteRecursively();
}
} // namespace
