#include "standalone/LaunchChannel.h"

#if JUCE_LINUX || JUCE_BSD

#include "standalone/SingleInstanceLock.h"
#include "standalone/StandaloneSettings.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wave::standalone
{
namespace
{
int openChannel (const juce::File& channel, int mode)
{
    int fd;
    do
        fd = ::open (channel.getFullPathName().toRawUTF8(), mode | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    while (fd < 0 && errno == EINTR);

    // Only a named pipe of this user's is a channel: anything else put in its place is left alone.
    struct stat status {};
    if (fd >= 0 && (::fstat (fd, &status) != 0 || ! S_ISFIFO (status.st_mode) || status.st_uid != ::geteuid()))
    {
        ::close (fd);
        fd = -1;
    }
    return fd;
}
} // namespace

LaunchListener::LaunchListener (const juce::File& channelFile, std::function<void (const juce::String&)> callback)
    : channel (channelFile), onLaunch (std::move (callback))
{
    // The program that holds the lock owns the channel: whatever a program before it left there
    // goes, and a new pipe is made that only this user may use.
    channel.getParentDirectory().createDirectory();
    const auto path = channel.getFullPathName().toRawUTF8();
    ::unlink (path);
    if (::mkfifo (path, 0600) != 0)
        return;

    readEnd = openChannel (channel, O_RDONLY);
    if (readEnd < 0)
        return;
    keepOpen = openChannel (channel, O_WRONLY);

    juce::LinuxEventLoop::registerFdCallback (readEnd, [this] (int) { readWaitingLaunches(); });
    registered = true;
}

LaunchListener::~LaunchListener()
{
    if (registered)
        juce::LinuxEventLoop::unregisterFdCallback (readEnd);
    if (keepOpen >= 0)
        ::close (keepOpen);
    if (readEnd >= 0)
    {
        ::close (readEnd);
        ::unlink (channel.getFullPathName().toRawUTF8());
    }
}

void LaunchListener::readWaitingLaunches()
{
    if (readEnd < 0)
        return;

    // Anything of this user's may write here, as much as it likes: one call reads a bounded
    // amount (the message loop calls again while more waits) and hands on a few launches.
    char bytes[1024];
    for (int chunk = 0; chunk < largestChunksPerRead; ++chunk)
    {
        const auto n = ::read (readEnd, bytes, sizeof (bytes));
        if (n > 0)
            pending.append (bytes, static_cast<std::size_t> (n));
        else if (n < 0 && errno == EINTR)
            --chunk;
        else
            break; // nothing more waits (EAGAIN), or no writer is left
    }

    // Whole lines go on; a line longer than any command line is cut, and what follows its end
    // is the next line. Launches beyond a few at once only ask for the front again: dropped.
    for (int handed = 0;;)
    {
        const auto* data = static_cast<const char*> (pending.getData());
        const auto size = pending.getSize();
        std::size_t end = 0;
        while (end < size && data[end] != '\n')
            ++end;
        if (end == size)
        {
            if (size > static_cast<std::size_t> (longestLine))
                pending.setSize (0); // no line end in sight: what came is dropped
            return;
        }

        // Anything of this user's may write here: a line that is not text is passed over.
        const auto length = static_cast<int> (std::min (end, static_cast<std::size_t> (longestLine)));
        const bool text = juce::CharPointer_UTF8::isValidString (data, length);
        const auto line = text ? juce::String::fromUTF8 (data, length) : juce::String();
        pending.removeSection (0, end + 1);
        if (text && onLaunch && handed < largestLaunchesPerRead)
        {
            ++handed;
            onLaunch (line);
        }
    }
}

bool tellRunningProgram (const juce::File& channel, const juce::String& commandLine)
{
    const int fd = openChannel (channel, O_WRONLY);
    if (fd < 0)
        return false; // nobody listens (ENXIO), or no channel

    // One line, short enough to be written at once (a pipe takes up to PIPE_BUF bytes whole).
    auto text = commandLine.replaceCharacters ("\r\n", "  ");
    while (text.getNumBytesAsUTF8() > 511)
        text = text.dropLastCharacters (1);
    const auto line = text.toStdString() + '\n';

    ssize_t written;
    do
        written = ::write (fd, line.data(), line.size());
    while (written < 0 && errno == EINTR);
    ::close (fd);
    return written == static_cast<ssize_t> (line.size());
}

juce::File launchChannelFile()
{
    return instanceLockFile().getSiblingFile (juce::String (productName) + ".launch");
}
} // namespace wave::standalone

#endif
