#pragma once

// One standalone program per user at a time: a second launch finds the first one's lock and
// ends. The lock is an advisory lock on a file of the user's own, held for as long as the
// program runs and released by the system when the program ends, also when it crashes.
//
// (The framework's own lock lives in the machine-wide /var/tmp under the program's name, so one
// user's program would stop another user's, and a program started with another home directory,
// as the tests do, would still see it.)

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD

namespace wave::standalone
{
class SingleInstanceLock
{
public:
    // Takes the lock on `lockFile`, making the file and its folder when needed.
    explicit SingleInstanceLock (const juce::File& lockFile);
    ~SingleInstanceLock();

    SingleInstanceLock (const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator= (const SingleInstanceLock&) = delete;

    // True when another process holds the lock. A file that cannot be made or locked at all
    // (a read-only or odd file system) tells nothing, and the program runs.
    bool anotherInstanceRuns() const noexcept { return heldElsewhere; }

private:
    int descriptor = -1;
    bool heldElsewhere = false;
};

// The user's lock file: "Vantrel.lock" beside the settings file. What one program must keep
// from another is the settings file, so the lock goes where the file is: two launches that find
// the same settings file find the same lock, whatever else differs between their environments
// (a launch from a desktop session has $XDG_RUNTIME_DIR, one from a plain shell or a service
// often has not).
juce::File instanceLockFile();
} // namespace wave::standalone

#endif
