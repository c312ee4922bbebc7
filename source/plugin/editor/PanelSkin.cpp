#include "plugin/editor/PanelSkin.h"

#include "plugin/processor/HostFiles.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <cerrno>
 #include <csignal>
 #include <cstdlib>
 #include <dlfcn.h>
 #include <fcntl.h>
 #include <poll.h>
 #include <pthread.h>
 #include <spawn.h>
 #include <sys/stat.h>
 #include <sys/wait.h>
 #include <unistd.h>
 #if JUCE_LINUX
  #include <sys/sysmacros.h>
 #endif
 #define VANTREL_SKIN_POSIX 1
extern char** environ;
#else
 #define VANTREL_SKIN_POSIX 0
#endif
#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX // std::min and std::max stay functions
 #endif
 #include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#ifndef VANTREL_SKIN_PAINTER_NAME
 #error "the build names the skin painter's file (VANTREL_SKIN_PAINTER_NAME)"
#endif

namespace wave::panel
{
using wave::skin::Verdict;

juce::String invalidSkinMessageFor (const juce::String& reason)
{
    return "Choose a valid SVG panel skin: " + reason + ".";
}

juce::String refusedSkinMessageFor (const juce::String& reason)
{
    return "The SVG panel skin was refused: " + reason + ".";
}

juce::String processorTimeSkinReason (int cpuSeconds)
{
    return "the skin needs more than " + juce::String (std::max (cpuSeconds, 0)) + " s of processor time to draw";
}

juce::String busyMachineSkinReason (int seconds)
{
    return "the computer was too busy to draw the skin within " + juce::String (std::max (seconds, 0))
         + " s; it may be drawn another time";
}

namespace
{
const char* const notPlainXmlReason = "the file is not plain XML (a document type that declares entities, markup the "
                                      "parser would misread, or elements nested deeper than 64 levels)";
const char* const notStartedReason = "the program that draws them could not be started";

SkinPicture refused (const juce::String& message, bool keepsTheSkin = false)
{
    SkinPicture picture;
    picture.result = juce::Result::fail (message);
    picture.keepsTheSkin = keepsTheSkin;
    return picture;
}

SkinPicture unavailable (const juce::String& why)
{
    return refused (refusedSkinMessageFor ("custom skins cannot be drawn here, because " + why), true);
}

SkinPicture calledOff()
{
    return refused (refusedSkinMessageFor ("its drawing was called off"), true);
}

//==================================================================================================
// Where the painter is.

// Function statics: a test may set the painter while its own statics are made.
std::mutex& programLock()
{
    static std::mutex lock;
    return lock;
}

juce::File& chosenProgram()
{
    static juce::File program;
    return program;
}

#if JUCE_LINUX
// The file mapped at `address`, as the kernel lists it in /proc/self/maps: its path, absolute with
// every link resolved whatever the current folder is and however the program was started (a link
// on PATH, a relative path), and its device and node.
struct Mapping
{
    bool found = false;
    std::string path;
    unsigned major = 0, minor = 0;
    unsigned long long node = 0;
};

Mapping mappingAt (const void* address)
{
    const int fd = ::open ("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string maps;
    char chunk[65536];
    for (;;)
    {
        const auto n = ::read (fd, chunk, sizeof (chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || maps.size() > (std::size_t (64) << 20))
            break;
        maps.append (chunk, static_cast<std::size_t> (n));
    }
    ::close (fd);

    const auto at = reinterpret_cast<std::uintptr_t> (address);
    std::size_t lineStart = 0;
    while (lineStart < maps.size())
    {
        auto lineEnd = maps.find ('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = maps.size();
        const auto line = maps.substr (lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        // start-end perms offset major:minor node path
        unsigned long long from = 0, to = 0;
        Mapping mapping;
        int pathAt = 0;
        if (std::sscanf (line.c_str(), "%llx-%llx %*s %*s %x:%x %llu %n", &from, &to, &mapping.major, &mapping.minor, &mapping.node,
                         &pathAt)
                < 5
            || pathAt <= 0)
            continue;
        if (at < from || at >= to)
            continue;
        mapping.found = true;
        mapping.path = line.substr (static_cast<std::size_t> (pathAt));
        return mapping;
    }
    return {};
}

// The list's text of a name with its escapes read: it writes a line feed as \012 (a backslash and
// three octal digits).
std::string unescapedMapPath (const std::string& text)
{
    std::string path;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto isOctal = [&text] (std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '7'; };
        if (text[i] == '\\' && isOctal (i + 1) && isOctal (i + 2) && isOctal (i + 3) && text[i + 1] <= '3')
        {
            path += static_cast<char> (((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
            i += 3;
        }
        else
        {
            path += text[i];
        }
    }
    return path;
}

// True when `path` names the mapped file itself, by a path without links (as the kernel names it).
bool namesMappedFile (const std::string& path, const Mapping& mapping)
{
    struct stat info {};
    if (path.empty() || path.front() != '/' || ::stat (path.c_str(), &info) != 0 || ! S_ISREG (info.st_mode)
        || static_cast<unsigned long long> (info.st_ino) != mapping.node || major (info.st_dev) != mapping.major
        || minor (info.st_dev) != mapping.minor)
        return false;
    char* resolved = ::realpath (path.c_str(), nullptr);
    const bool withoutLinks = resolved != nullptr && path == resolved;
    std::free (resolved);
    return withoutLinks;
}
#endif

#if VANTREL_SKIN_POSIX
// An absolute path with its links resolved; nothing for a relative one, which would be read
// against the current folder.
juce::File resolvedAbsolute (const char* path)
{
    if (path == nullptr || path[0] != '/')
        return {};
    char* resolved = ::realpath (path, nullptr);
    if (resolved == nullptr)
        return {};
    const juce::File file { juce::String (juce::CharPointer_UTF8 (resolved)) };
    std::free (resolved);
    return file;
}
#endif

//==================================================================================================
// The painter's work folder: a private folder of its own, with an unpredictable name, below the
// user's private folder of all instances (see HostFiles.h). What a process that died while a
// painter ran left there goes at the next load or start; nothing in the shared temporary folder
// is ever removed.

const juce::StringArray& painterNames()
{
    static const juce::StringArray names { wave::plugin::PainterWorkFolder::pictureName };
    return names;
}

struct WorkFolder
{
    explicit WorkFolder (const juce::File& parent)
    {
        wave::plugin::removeAbandonedWorkFolders (parent, wave::plugin::PainterWorkFolder::prefix, painterNames());
        folder = wave::plugin::makeWorkFolder (parent, wave::plugin::PainterWorkFolder::prefix, lock);
    }
    ~WorkFolder() { wave::plugin::removeWorkFolder (folder, painterNames(), lock); }
    WorkFolder (const WorkFolder&) = delete;
    WorkFolder& operator= (const WorkFolder&) = delete;

    wave::plugin::InstanceFolderLock lock;
    juce::File folder;
};

#if VANTREL_SKIN_POSIX
// A pipe whose ends are closed on exec from the start: a child the host starts on another thread
// at the same moment gets neither (one that held the painter's report open would keep its end from
// coming).
bool openPipe (int (&fds)[2])
{
   #if JUCE_LINUX || JUCE_BSD
    return ::pipe2 (fds, O_CLOEXEC) == 0;
   #else
    if (::pipe (fds) != 0)
        return false;
    for (const int fd : fds)
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);
    return true;
   #endif
}
#endif

//==================================================================================================
// Calling a drawing off: a flag, and a pipe whose reading end a waiting thread watches.

class Cancel
{
public:
    Cancel()
    {
#if VANTREL_SKIN_POSIX
        int fds[2];
        if (openPipe (fds))
        {
            for (const int fd : fds)
                ::fcntl (fd, F_SETFL, O_NONBLOCK);
            wakeRead = fds[0];
            wakeWrite = fds[1];
        }
#endif
    }
    ~Cancel()
    {
#if VANTREL_SKIN_POSIX
        for (const int fd : { wakeRead, wakeWrite })
            if (fd >= 0)
                ::close (fd);
#endif
    }
    Cancel (const Cancel&) = delete;
    Cancel& operator= (const Cancel&) = delete;

    void callOff() noexcept
    {
        called.store (true);
#if VANTREL_SKIN_POSIX
        if (wakeWrite >= 0)
        {
            const char byte = 1;
            [[maybe_unused]] const auto n = ::write (wakeWrite, &byte, 1);
        }
#endif
    }
    bool isCalledOff() const noexcept { return called.load(); }
    int descriptor() const noexcept { return wakeRead; }

private:
    std::atomic<bool> called { false };
    int wakeRead = -1, wakeWrite = -1;
};

//==================================================================================================
// The picture the painter wrote, when it is whole and of the size asked.

#if VANTREL_SKIN_POSIX
struct PictureFile
{
    explicit PictureFile (const juce::File& file)
        : fd (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK))
    {
    }
    ~PictureFile()
    {
        if (fd >= 0)
            ::close (fd);
    }
    bool isRegularOfSize (std::uint64_t expected) const
    {
        struct stat info {};
        return fd >= 0 && ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && static_cast<std::uint64_t> (info.st_size) == expected;
    }
    bool read (void* to, std::size_t size)
    {
        auto* p = static_cast<char*> (to);
        while (size > 0)
        {
            const auto n = ::read (fd, p, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<std::size_t> (n);
        }
        return true;
    }
    int fd;
};
#else
struct PictureFile
{
    explicit PictureFile (const juce::File& f) : file (f), in (f) {}
    bool isRegularOfSize (std::uint64_t expected) const
    {
        return in.openedOk() && ! file.isSymbolicLink() && static_cast<std::uint64_t> (file.getSize()) == expected;
    }
    bool read (void* to, std::size_t size) { return in.read (to, static_cast<int> (size)) == static_cast<int> (size); }
    juce::File file;
    juce::FileInputStream in;
};
#endif

juce::Image readPicture (const juce::File& file, int width, SkinPicture& figures, const Cancel* cancel)
{
    PictureFile in (file);
    const int height = wave::skin::pictureHeightFor (width);
    wave::skin::PictureHeader expected;
    expected.width = static_cast<std::uint32_t> (width);
    expected.height = static_cast<std::uint32_t> (height);
    if (! in.isRegularOfSize (expected.fileBytes()))
        return {};
    std::uint8_t head[wave::skin::PictureHeader::bytes];
    if (! in.read (head, sizeof (head)))
        return {};
    const auto header = wave::skin::PictureHeader::read (head);
    if (! header.has_value() || header->width != expected.width || header->height != expected.height)
        return {};

    juce::Image image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        std::vector<std::uint8_t> row (static_cast<std::size_t> (width) * 3);
        for (int y = 0; y < height; ++y)
        {
            if ((y & 63) == 0 && cancel != nullptr && cancel->isCalledOff())
                return {};
            if (! in.read (row.data(), row.size()))
                return {};
            auto* p = pixels.getLinePointer (y);
            for (int x = 0; x < width; ++x, p += pixels.pixelStride)
                reinterpret_cast<juce::PixelRGB*> (p)->setARGB (255, row[std::size_t (x) * 3], row[std::size_t (x) * 3 + 1],
                                                                row[std::size_t (x) * 3 + 2]);
        }
    }
    figures.painterMs = static_cast<int> (header->drawingMs);
    figures.painterPeakBytes = static_cast<juce::int64> (header->peakKiB) * 1024;
    return image;
}

// The answer for a verdict other than drawn.
SkinPicture refusalFor (int verdict, const SkinRequest& request)
{
    switch (verdict)
    {
        case static_cast<int> (Verdict::unreadable):
            return refused (invalidSkinMessageFor ("the file cannot be read as a regular file of at most 8 MiB"));
        case static_cast<int> (Verdict::notPlainXml):
            return refused (invalidSkinMessageFor (notPlainXmlReason));
        case static_cast<int> (Verdict::notSvg):
            return refused (invalidSkinMessageFor ("its root element is not <svg>"));
        case static_cast<int> (Verdict::wrongSize):
            return refused (skinSizeMessage);
        case static_cast<int> (Verdict::nothingToDraw):
            return refused (unrenderableSkinMessage);
        case static_cast<int> (Verdict::tooMuchMemory):
            return refused (refusedSkinMessageFor (memorySkinReason));
        case static_cast<int> (Verdict::tooSlow):
            return refused (refusedSkinMessageFor (processorTimeSkinReason (request.cpuSeconds)));
        case static_cast<int> (Verdict::notWritten):
            return refused (refusedSkinMessageFor (fullTemporaryFolderReason), true);
        case static_cast<int> (Verdict::outOfTime):
            return refused (refusedSkinMessageFor (busyMachineSkinReason ((request.backstopMs + 999) / 1000)), true);
        case static_cast<int> (Verdict::usage):
            return unavailable (notStartedReason);
        default:
            return refused (refusedSkinMessageFor (brokenSkinReason));
    }
}

// The painter's arguments (after its own path).
juce::StringArray painterArguments (const juce::File& skin, const juce::File& picture, const SkinRequest& request)
{
    // The painter's own alarm only ends a painter whose editor is gone: it rings well after the
    // editor's backstop.
    const int backstopSeconds = (std::max (request.backstopMs, 0) + 999) / 1000;
    return { "--skin", skin.getFullPathName(),
             "--picture", picture.getFullPathName(),
             "--width", juce::String (request.width),
             "--memory-mb", juce::String (SkinLimits::painterMemoryMiB),
             "--cpu-seconds", juce::String (std::max (request.cpuSeconds, 1)),
             "--wall-seconds", juce::String (backstopSeconds + 30) };
}

//==================================================================================================
// Running the painter.

#if VANTREL_SKIN_POSIX
// A descriptor moved above the ones the painter is given, close-on-exec.
int movedHigh (int fd)
{
    if (fd < 0)
        return -1;
    const int moved = ::fcntl (fd, F_DUPFD_CLOEXEC, 10);
    ::close (fd);
    return moved;
}

void closeIfOpen (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

// The painter as a child process: started with posix_spawn (no code of this process runs in the
// child), standard input and output from /dev/null, its report pipe as descriptor 3 and the work
// folder's lock as 4, nothing else of this process's open files, no blocked signals, every
// signal's action at its default. Its end is told by its report pipe, which only the painter
// holds open: that does not rest on waitpid, whose answers a host that ignores or collects its
// children's ends takes away.
class PainterProcess
{
public:
    ~PainterProcess()
    {
        if (pid > 0 && ! ended)
            end();
        closeIfOpen (reportRead);
    }

    bool start (const juce::File& program, const juce::StringArray& arguments, int lockFd)
    {
        int fds[2];
        if (! openPipe (fds))
            return false;
        reportRead = movedHigh (fds[0]);
        int reportWrite = movedHigh (fds[1]);
        const int lockCopy = lockFd >= 0 ? ::fcntl (lockFd, F_DUPFD_CLOEXEC, 10) : -1;
        if (reportRead < 0 || reportWrite < 0)
        {
            closeIfOpen (reportWrite);
            int l = lockCopy;
            closeIfOpen (l);
            return false;
        }

        std::vector<std::string> texts { program.getFullPathName().toStdString() };
        for (const auto& a : arguments)
            texts.push_back (a.toStdString());
        texts.push_back (wave::skin::Report::argument);
        texts.push_back ("3");
        if (lockCopy >= 0)
        {
            texts.push_back ("--lock-fd");
            texts.push_back ("4");
        }
        std::vector<char*> argv;
        for (auto& t : texts)
            argv.push_back (t.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init (&actions);
        posix_spawnattr_init (&attributes);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, reportWrite, 3);
        if (lockCopy >= 0)
            posix_spawn_file_actions_adddup2 (&actions, lockCopy, 4);
 #if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        posix_spawn_file_actions_addclosefrom_np (&actions, 5);
 #endif
        sigset_t none, all;
        sigemptyset (&none);
        sigfillset (&all);
        sigdelset (&all, SIGKILL);
        sigdelset (&all, SIGSTOP);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setsigdefault (&attributes, &all);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        pid_t child = -1;
        const int failed = ::posix_spawn (&child, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        closeIfOpen (reportWrite); // the painter's end alone holds it now
        int l = lockCopy;
        closeIfOpen (l);
        if (failed != 0 || child <= 0)
        {
            closeIfOpen (reportRead);
            return false;
        }
        pid = child;
        return true;
    }

    enum class Wait
    {
        ended,      // the report pipe reached its end: the painter is gone
        backstop,   // the clock ran out
        calledOff,
    };

    // Reads the painter's report until its end, the backstop or the call-off.
    Wait wait (int backstopMs, const Cancel* cancel)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (backstopMs, 0));
        for (;;)
        {
            if (cancel != nullptr && cancel->isCalledOff())
                return Wait::calledOff;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return Wait::backstop;

            pollfd watched[2] {};
            watched[0] = { reportRead, POLLIN, 0 };
            watched[1] = { cancel != nullptr ? cancel->descriptor() : -1, POLLIN, 0 };
            const int ready = ::poll (watched, 2, static_cast<int> (std::min<long long> (left, 250)));
            if (ready < 0 && errno != EINTR)
                return Wait::backstop;
            if (ready > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                if (readReport())
                {
                    ended = true;
                    collect();
                    return Wait::ended;
                }
        }
    }

    // Ends the painter and waits for the end of its report (it holds nothing that could delay
    // that), then collects it.
    void end()
    {
        if (pid <= 0 || ended)
            return;
        // A painter that ended just now is not signalled: a host may have collected it already,
        // and its id may be another process's by now.
        for (pollfd ready { reportRead, POLLIN, 0 }; ::poll (&ready, 1, 0) > 0; ready.revents = 0)
            if (readReport())
            {
                ended = true;
                collect();
                return;
            }
        // Its report pipe is still open: it has not ended, unless another process holds the
        // pipe's writing end as well (a child the host forked while the painter was started). So
        // it is signalled only while waitpid still sees it running; one that has ended was
        // collected just now, or by the host, and its id may be another process's.
        int status = 0;
        pid_t got;
        do
            got = ::waitpid (pid, &status, WNOHANG);
        while (got < 0 && errno == EINTR);
        ended = true;
        if (got != 0)
        {
            pid = -1;
            return;
        }
        ::kill (pid, SIGKILL);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (std::chrono::steady_clock::now() < deadline)
        {
            pollfd watched { reportRead, POLLIN, 0 };
            if (::poll (&watched, 1, 100) > 0 && readReport())
                break;
        }
        collect();
    }

    const std::vector<std::uint8_t>& report() const noexcept { return bytes; }

private:
    // True at the pipe's end.
    bool readReport()
    {
        std::uint8_t chunk[64];
        const auto n = ::read (reportRead, chunk, sizeof (chunk));
        if (n < 0)
            return errno != EINTR && errno != EAGAIN;
        if (n == 0)
            return true;
        if (bytes.size() < 64)
            bytes.insert (bytes.end(), chunk, chunk + std::min<std::size_t> (static_cast<std::size_t> (n), 64 - bytes.size()));
        return false;
    }

    // Collects the ended painter so that no finished process is left behind. A host that ignores
    // its children's ends, or collects them itself, has done it already (ECHILD).
    // Its report pipe reached its end as it closed its files: what is left of its end is short,
    // but on a busy machine it may wait for the processor a while, so this waits up to half a
    // minute (never blocking in waitpid, which would wait for another child of the host's should
    // the host have collected this one and its id have gone to another).
    void collect()
    {
        if (pid <= 0)
            return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        for (int pause = 1; std::chrono::steady_clock::now() < until; pause = std::min (pause * 2, 50))
        {
            int status = 0;
            const auto got = ::waitpid (pid, &status, WNOHANG);
            if (got == pid || (got < 0 && errno == ECHILD))
                break;
            if (got < 0 && errno == EINTR)
                continue;
            std::this_thread::sleep_for (std::chrono::milliseconds (pause));
        }
        pid = -1;
    }

    pid_t pid = -1;
    int reportRead = -1;
    bool ended = false;
    std::vector<std::uint8_t> bytes;
};
#endif

// The checks before drawing, with the bytes they read.
juce::Result check (const juce::File& file)
{
    juce::String why;
    const auto bytes = wave::skin::readSkinFile (file, why);
    if (! bytes.has_value())
        return juce::Result::fail (invalidSkinMessageFor (why));
    if (! wave::skin::isPlainSkinXml (*bytes))
        return juce::Result::fail (invalidSkinMessageFor (notPlainXmlReason));
    return juce::Result::ok();
}

// Where the painter is and where its work folders go, found on the thread that asks for a
// drawing (they read the environment, which that thread may change).
struct Places
{
    juce::File program = skinPainterProgram();
    juce::File workParent = wave::plugin::instanceFoldersParent();
};

SkinPicture load (const juce::File& file, SkinRequest request, const Cancel* cancel, const Places& places)
{
    request.width = std::clamp (request.width, 1, wave::skin::largestCacheWidth);
    if (const auto checked = check (file); checked.failed())
        return refused (checked.getErrorMessage());
    if (cancel != nullptr && cancel->isCalledOff())
        return calledOff();

    const auto& program = places.program;
    if (program == juce::File() || ! program.existsAsFile())
        return unavailable ("the program that draws them (" + juce::String (VANTREL_SKIN_PAINTER_NAME) + ") is missing beside Vantrel");

    const WorkFolder work (places.workParent);
    if (work.folder == juce::File())
        return unavailable ("no private folder for the picture could be made in the temporary folder");
    const auto pictureFile = work.folder.getChildFile (wave::plugin::PainterWorkFolder::pictureName);
    const auto arguments = painterArguments (file, pictureFile, request);

#if VANTREL_SKIN_POSIX
    PainterProcess painter;
    if (! painter.start (program, arguments, work.lock.fileDescriptor()))
        return unavailable (notStartedReason);

    switch (painter.wait (request.backstopMs, cancel))
    {
        case PainterProcess::Wait::calledOff:
            painter.end();
            return calledOff();
        case PainterProcess::Wait::backstop:
            painter.end();
            return refused (refusedSkinMessageFor (busyMachineSkinReason ((request.backstopMs + 999) / 1000)), true);
        case PainterProcess::Wait::ended:
            break;
    }

    const auto& report = painter.report();
    if (report.empty() || report[0] != wave::skin::Report::started)
        return unavailable (notStartedReason); // it never ran as the painter
    if (report.size() < 2)
        return refused (refusedSkinMessageFor (brokenSkinReason)); // ended by a signal
    const int verdict = report[1];
#else
    juce::ChildProcess painter;
    juce::StringArray command { program.getFullPathName() };
    command.addArray (arguments);
    if (! painter.start (command, 0))
        return unavailable (notStartedReason);
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + std::max (request.backstopMs, 0);
    while (! painter.waitForProcessToFinish (50))
    {
        if ((cancel != nullptr && cancel->isCalledOff()) || juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            painter.kill();
            painter.waitForProcessToFinish (10000);
            if (cancel != nullptr && cancel->isCalledOff())
                return calledOff();
            return refused (refusedSkinMessageFor (busyMachineSkinReason ((request.backstopMs + 999) / 1000)), true);
        }
    }
    const int verdict = static_cast<int> (painter.getExitCode());
#endif

    if (verdict != static_cast<int> (Verdict::drawn))
        return refusalFor (verdict, request);

    SkinPicture picture;
    picture.image = readPicture (pictureFile, request.width, picture, cancel);
    if (cancel != nullptr && cancel->isCalledOff())
        return calledOff();
    if (! picture.image.isValid())
        return refused (refusedSkinMessageFor (brokenSkinReason));
    return picture;
}
} // namespace

namespace
{
juce::File findThisModuleBinary()
{
#if JUCE_WINDOWS
    HMODULE module = nullptr;
    if (! ::GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                reinterpret_cast<LPCWSTR> (&findThisModuleBinary), &module))
        return {};
    std::vector<wchar_t> path (32768);
    const auto length = ::GetModuleFileNameW (module, path.data(), static_cast<DWORD> (path.size()));
    if (length == 0 || length >= path.size())
        return {};
    return juce::File (juce::String (path.data(), static_cast<size_t> (length)));
#elif VANTREL_SKIN_POSIX
    const auto* address = reinterpret_cast<const void*> (&findThisModuleBinary);
    // The name the module was loaded by, when it is absolute (a program started by a relative
    // path or through PATH is named as it was typed, and that would be read against the current
    // folder).
    Dl_info info {};
    const auto loadedBy = ::dladdr (address, &info) != 0 ? resolvedAbsolute (info.dli_fname) : juce::File();
   #if JUCE_LINUX
    if (const auto mapping = mappingAt (address); mapping.found)
    {
        if (mapping.path.empty() || mapping.path.front() != '/')
            return {};
        // The kernel's name as it stands, unless the list wrote it in a way another name could
        // be written too: with an escape (a line feed in a folder's name is listed as \012, which
        // a folder of that name beside it would read the same), or ending in " (deleted)" (the
        // binary was removed, and its folder may be someone else's by now). Then the binary is
        // only a file that is the mapped one, by a path without links, or none.
        const bool plain = mapping.path.find ('\\') == std::string::npos
                        && ! juce::String (juce::CharPointer_UTF8 (mapping.path.c_str())).endsWith (" (deleted)");
        if (plain)
            return juce::File (juce::String (juce::CharPointer_UTF8 (mapping.path.c_str())));
        for (const auto& candidate : { unescapedMapPath (mapping.path), mapping.path, loadedBy.getFullPathName().toStdString() })
            if (namesMappedFile (candidate, mapping))
                return juce::File (juce::String (juce::CharPointer_UTF8 (candidate.c_str())));
        return {};
    }
   #endif
    // Where the system does not say.
    return loadedBy;
#else
    return {};
#endif
}
} // namespace

juce::File thisModuleBinary()
{
    // Found once: the module's file does not move while it is loaded.
    static const juce::File binary = findThisModuleBinary();
    return binary;
}

juce::File skinPainterProgram()
{
    {
        const std::lock_guard guard (programLock());
        if (chosenProgram() != juce::File())
            return chosenProgram();
    }
    const auto binary = thisModuleBinary();
    return binary == juce::File() ? juce::File() : binary.getSiblingFile (VANTREL_SKIN_PAINTER_NAME);
}

void setSkinPainterProgram (const juce::File& program)
{
    const std::lock_guard guard (programLock());
    chosenProgram() = program;
}

juce::Result checkSkinBeforeDrawing (const juce::File& file)
{
    return check (file);
}

SkinPicture loadSkinPicture (const juce::File& file, SkinRequest request)
{
    return load (file, request, nullptr, Places {});
}

//==================================================================================================

struct SkinDrawing::State
{
    Cancel cancel;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    bool done = false;
    SkinPicture picture;
};

SkinDrawing::SkinDrawing (const juce::File& skinFile, SkinRequest request, int smallestLevel)
    : file (skinFile), identity (skinFileIdentity (skinFile)), state (std::make_shared<State>())
{
    const auto finish = [] (State& s, SkinPicture picture)
    {
        const std::lock_guard guard (s.lock);
        s.picture = std::move (picture);
        s.done = true;
        s.changed.notify_all();
    };
    try
    {
        worker = std::thread ([s = state, skinFile, request, smallestLevel, finish, places = Places {}]
        {
            auto picture = load (skinFile, request, &s->cancel, places);
            if (picture.result.wasOk() && smallestLevel > 0)
            {
                picture.levels = pictureLevels (picture.image, smallestLevel);
                picture.image = {};
            }
            finish (*s, std::move (picture));
        });
       #if JUCE_LINUX
        // Named before this constructor returns, so that whoever looks finds it from the start.
        ::pthread_setname_np (worker.native_handle(), "Vantrel skin");
       #endif
    }
    catch (const std::exception&)
    {
        finish (*state, unavailable (notStartedReason));
    }
}

namespace
{
// How long destroying a drawing waits for its thread: enough for a painter to end when it is
// killed and to be collected, on a busy machine too.
constexpr int callingOffWaitMs = 1000;

// The threads of drawings destroyed while their painter had not ended: a painter held in the
// kernel (by a file system that does not answer) ends only when it is let go, and the thread that
// destroyed the drawing (the message thread, closing an editor) must not wait for that. They run
// this module's code, so they are waited for when it goes (the program ends, or the host unloads
// the plug-in), within the time they give a painter to end and be collected (see PainterProcess),
// and a thread still held after that is left to the system.
class LeftThreads
{
public:
    static LeftThreads& get()
    {
        static LeftThreads left;
        return left;
    }

    void keep (std::thread thread, std::function<bool (int)> waitUntilDone)
    {
        const std::lock_guard guard (lock);
        for (auto left = threads.begin(); left != threads.end();)
            if (left->waitUntilDone (0))
            {
                left->thread.join();
                left = threads.erase (left);
            }
            else
            {
                ++left;
            }
        threads.push_back ({ std::move (thread), std::move (waitUntilDone) });
    }

    ~LeftThreads()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        for (auto& left : threads)
        {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (until - std::chrono::steady_clock::now()).count();
            if (left.waitUntilDone (static_cast<int> (std::max<long long> (ms, 0))))
                left.thread.join();
            else
                left.thread.detach();
        }
    }

private:
    struct Left
    {
        std::thread thread;
        std::function<bool (int)> waitUntilDone;
    };
    std::mutex lock;
    std::vector<Left> threads;
};
} // namespace

SkinDrawing::~SkinDrawing()
{
    state->cancel.callOff();
    if (! worker.joinable())
        return;
    // The thread kills a painter that still runs at once, and ends when its end has come and it
    // has collected it; one that does not end keeps the thread, not this one.
    if (waitUntilDone (callingOffWaitMs))
    {
        worker.join();
        return;
    }
    LeftThreads::get().keep (std::move (worker), [s = state] (int timeoutMs)
    {
        std::unique_lock guard (s->lock);
        return s->changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&s] { return s->done; });
    });
}

bool SkinDrawing::isDone() const
{
    const std::lock_guard guard (state->lock);
    return state->done;
}

bool SkinDrawing::waitUntilDone (int timeoutMs) const
{
    std::unique_lock guard (state->lock);
    return state->changed.wait_for (guard, std::chrono::milliseconds (std::max (timeoutMs, 0)), [this] { return state->done; });
}

SkinPicture SkinDrawing::takePicture()
{
    const std::lock_guard guard (state->lock);
    if (! state->done)
        return refused (refusedSkinMessageFor ("it is still being drawn"), true);
    return std::move (state->picture);
}

//==================================================================================================

SkinFileIdentity skinFileIdentity (const juce::File& file)
{
    SkinFileIdentity identity;
   #if VANTREL_SKIN_POSIX
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return identity;
    #if JUCE_MAC || JUCE_BSD
    const auto& modified = info.st_mtimespec;
    const auto& changed = info.st_ctimespec;
    #else
    const auto& modified = info.st_mtim;
    const auto& changed = info.st_ctim;
    #endif
    identity.fields = { (juce::int64) info.st_dev, (juce::int64) info.st_ino, (juce::int64) info.st_size,
                        (juce::int64) modified.tv_sec, (juce::int64) modified.tv_nsec,
                        (juce::int64) changed.tv_sec, (juce::int64) changed.tv_nsec };
   #else
    if (! file.existsAsFile())
        return identity;
    identity.fields = { file.getSize(), file.getLastModificationTime().toMilliseconds(), file.getCreationTime().toMilliseconds(), 0, 0, 0, 0 };
   #endif
    identity.valid = true;
    return identity;
}

namespace
{
struct KeptSkin
{
    std::mutex lock;
    juce::File file;
    SkinFileIdentity identity;
    std::vector<juce::Image> levels;
};

KeptSkin& keptSkin()
{
    static KeptSkin kept;
    return kept;
}
} // namespace

void keepDrawnSkin (const juce::File& file, const SkinFileIdentity& identity, const std::vector<juce::Image>& levels)
{
    auto& kept = keptSkin();
    const std::lock_guard guard (kept.lock);
    kept.file = file;
    kept.identity = identity;
    kept.levels = identity.valid ? levels : std::vector<juce::Image> {};
}

std::vector<juce::Image> keptDrawnSkin (const juce::File& file)
{
    auto& kept = keptSkin();
    const std::lock_guard guard (kept.lock);
    if (kept.levels.empty() || kept.file != file || ! (kept.identity == skinFileIdentity (file)))
        return {};
    return kept.levels;
}

void forgetDrawnSkin()
{
    auto& kept = keptSkin();
    const std::lock_guard guard (kept.lock);
    kept.file = juce::File();
    kept.identity = {};
    kept.levels.clear();
}

std::vector<juce::Image> pictureLevels (const juce::Image& widest, int smallestWidth)
{
    std::vector<juce::Image> levels;
    if (! widest.isValid())
        return levels;
    levels.push_back (widest);
    while (levels.back().getWidth() > std::max (smallestWidth, 1))
    {
        const auto& from = levels.back();
        const int w = (from.getWidth() + 1) / 2, h = std::max (1, (from.getHeight() + 1) / 2);
        juce::Image to (juce::Image::RGB, w, h, false, juce::SoftwareImageType());
        {
            const juce::Image::BitmapData src (from, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData dst (to, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < h; ++y)
            {
                const int y0 = std::min (2 * y, from.getHeight() - 1), y1 = std::min (2 * y + 1, from.getHeight() - 1);
                for (int x = 0; x < w; ++x)
                {
                    const int x0 = std::min (2 * x, from.getWidth() - 1), x1 = std::min (2 * x + 1, from.getWidth() - 1);
                    const auto* a = reinterpret_cast<const juce::PixelRGB*> (src.getPixelPointer (x0, y0));
                    const auto* b = reinterpret_cast<const juce::PixelRGB*> (src.getPixelPointer (x1, y0));
                    const auto* c = reinterpret_cast<const juce::PixelRGB*> (src.getPixelPointer (x0, y1));
                    const auto* d = reinterpret_cast<const juce::PixelRGB*> (src.getPixelPointer (x1, y1));
                    const auto mean = [] (int p, int q, int r, int s) { return static_cast<juce::uint8> ((p + q + r + s + 2) / 4); };
                    reinterpret_cast<juce::PixelRGB*> (dst.getPixelPointer (x, y))
                        ->setARGB (255, mean (a->getRed(), b->getRed(), c->getRed(), d->getRed()),
                                   mean (a->getGreen(), b->getGreen(), c->getGreen(), d->getGreen()),
                                   mean (a->getBlue(), b->getBlue(), c->getBlue(), d->getBlue()));
                }
            }
        }
        levels.push_back (std::move (to));
    }
    return levels;
}

const juce::Image& pictureLevelFor (const std::vector<juce::Image>& levels, float width)
{
    for (auto level = levels.rbegin(); level != levels.rend(); ++level)
        if (static_cast<float> (level->getWidth()) >= width - 0.5f)
            return *level;
    return levels.front();
}

//==================================================================================================

juce::Rectangle<float> pictureArea (const juce::Drawable& drawable)
{
    if (const auto* composite = dynamic_cast<const juce::DrawableComposite*> (&drawable))
        if (const auto area = composite->getContentArea(); ! area.isEmpty())
            return area;
    return drawable.getDrawableBounds();
}

juce::AffineTransform pictureTransform (const juce::Drawable& drawable, juce::Rectangle<float> target)
{
    const auto area = pictureArea (drawable);
    if (area.isEmpty() || ! area.isFinite())
        return juce::AffineTransform::translation (target.getX(), target.getY());
    return juce::AffineTransform::fromTargetPoints (area.getTopLeft(), target.getTopLeft(), area.getTopRight(),
                                                    target.getTopRight(), area.getBottomLeft(), target.getBottomLeft());
}

void drawPictureInto (juce::Graphics& g, const juce::Drawable& drawable, juce::Rectangle<float> target, float opacity)
{
    drawable.draw (g, opacity, pictureTransform (drawable, target));
}

} // namespace wave::panel
