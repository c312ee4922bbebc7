#pragma once

// Holds a floppy controller's write-backs back while it is closed, so that a test can look at a
// changed medium before the save thread (100 ms after the change) writes it to its file,
// however the machine schedules the threads. A write-back that reaches the gate waits there,
// with the image already copied, until the gate opens.
//
// A waiting write-back holds the controller's save mutex: open the gate before calling flush,
// mount or eject, and before destroying the controller.

#include "firmware/Dp8473.h"

#include <condition_variable>
#include <mutex>

namespace wave::test
{
class DiskWriteBackGate
{
public:
    explicit DiskWriteBackGate (firmware::Dp8473& controller) : fdc (controller)
    {
        fdc.setWriteBackHook ([this] { arrive(); });
    }

    ~DiskWriteBackGate()
    {
        open();
        fdc.setWriteBackHook ({});
    }

    DiskWriteBackGate (const DiskWriteBackGate&) = delete;
    DiskWriteBackGate& operator= (const DiskWriteBackGate&) = delete;

    void open()
    {
        {
            const std::lock_guard lock (mutex);
            isOpen = true;
        }
        changed.notify_all();
    }

    // Write-backs that have reached the gate.
    int arrivals() const
    {
        const std::lock_guard lock (mutex);
        return arrived;
    }

private:
    void arrive()
    {
        std::unique_lock lock (mutex);
        ++arrived;
        changed.wait (lock, [this] { return isOpen; });
    }

    firmware::Dp8473& fdc;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool isOpen = false;
    int arrived = 0;
};
} // namespace wave::test
