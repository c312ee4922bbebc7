#include "standalone/SingleInstanceLock.h"

#if JUCE_LINUX || JUCE_BSD

#include "standalone/StandaloneSettings.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace wave::standalone
{
SingleInstanceLock::SingleInstanceLock (const juce::File& lockFile)
{
    lockFile.getParentDirectory().createDirectory();

    // flock locks belong to the open file, not to the process, so a second lock taken in the same
    // process conflicts too; the descriptor is not handed to programs started from this one.
    do
        descriptor = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (descriptor < 0 && errno == EINTR);

    if (descriptor < 0)
        return;

    int result;
    do
        result = ::flock (descriptor, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);

    if (result != 0)
    {
        heldElsewhere = errno == EWOULDBLOCK;
        ::close (descriptor);
        descriptor = -1;
    }
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (descriptor >= 0)
        ::close (descriptor); // releases the lock; the file stays for the next launch
}

juce::File instanceLockFile()
{
    return userSettingsFile().getSiblingFile (juce::String (productName) + ".lock");
}
} // namespace wave::standalone

#endif
