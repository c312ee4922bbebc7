/*
 * Finds, reads and sets up files and folders on the host's file system, checking what a path leads
 * to before relying on it. A work folder lives through three calls: makeWorkFolder creates it
 * privately and takes an InstanceFolderLock in it, removeWorkFolder empties and removes it, and
 * removeAbandonedWorkFolders does so for folders whose lock can be taken. That lock is the state
 * shared between processes: a lock file that exists but can be locked means the owner is gone, and
 * one that is missing means hands off. The ROM search collects candidates in a bounded recursive
 * walk, then sorts them. Failures come back as false, an empty value or a count, and the Windows
 * variants work without locks.
 */
#include "plugin/processor/HostFiles.h"

#include "firmware/FolderIdentity.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <set>
#include <system_error>
#include <utility>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <dirent.h>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace wave::plugin
{
namespace
{
fs::path pathOf (const juce::File& file)
{
    return fs::path (file.getFullPathName().toStdString());
}

// The reverse of pathOf. The path's bytes are taken as UTF-8, so names outside ASCII survive the
// round trip between the two libraries.
juce::File fileAt (const fs::path& path)
{
    return juce::File (juce::String (juce::CharPointer_UTF8 (path.string().c_str())));
}

// The length test demands something before the four-character extension: "a.bin" passes, while a
// file called just ".bin" does not.
bool matchesRomPattern (const juce::String& name)
{
    const auto caseSensitive = juce::File::areFileNamesCaseSensitive();
    for (const auto* extension : { ".bin", ".rom" })
        if (caseSensitive ? name.endsWith (extension) : name.endsWithIgnoreCase (extension))
            return name.length() > 4;
    return false;
}

using wave::firmware::FolderIdentity;
using wave::firmware::identityOfFolder;

// State of one search, shared by all levels of the recursion. The limits are held by reference and
// must outlive the search. Both size bounds default to 0, which would let only empty files
// through, so the caller has to set them.
struct RomSearch
{
    const RomSearchLimits& limits;
    std::set<FolderIdentity> visited;
    int entries = 0;
    std::vector<juce::File> found;

    // Depth counts from 0 at the starting folder. With a maximumDepth of 8, folders at depth 8 are
    // still read but their subfolders are not entered.
    void walk (const fs::path& folder, int depth)
    {
        // Links are followed, so a link back to an enclosing folder would otherwise be walked
        // again and again. Going by the folder's identity instead of its path catches this however
        // the path is spelled. A folder without an identity is skipped.
        const auto identity = identityOfFolder (folder);
        if (! identity.has_value() || ! visited.insert (*identity).second)
            return;

        std::error_code error;
        fs::directory_iterator it (folder, fs::directory_options::skip_permission_denied, error);
        for (; ! error && it != fs::directory_iterator(); it.increment (error))
        {
            // The count runs across all folders. Once it passes the limit it stays above it, so
            // each enclosing walk also stops at its next entry, and what was found until then is
            // kept.
            if (++entries > limits.maximumEntries)
                return;

            std::error_code statusError;
            const auto status = it->status (statusError); // links followed
            // An entry whose status cannot be had, such as a dangling link, is passed over without
            // ending the walk. It has its own error variable because the loop's condition tests
            // the iterator's.
            if (statusError)
                continue;

            if (fs::is_directory (status))
            {
                if (depth < limits.maximumDepth)
                    walk (it->path(), depth + 1);
                continue;
            }

            const auto file = fileAt (it->path());
            const auto name = file.getFileName();
            if (! fs::is_regular_file (status) || ! matchesRomPattern (name) || name == "w2sys.bin" || name == "wdv.sys")
                continue;

            std::error_code sizeError;
            const auto size = fs::file_size (it->path(), sizeError);
            if (! sizeError && size >= limits.smallestBytes && size <= limits.largestBytes)
                found.push_back (file);
        }
    }
};

// Only the file's own name counts, not its folders: "PPG_waves.bin" matches, "ppg/os.bin" does
// not.
bool namedLikeAWavetableRom (const juce::File& file)
{
    const auto stem = file.getFileNameWithoutExtension().toLowerCase();
    return stem.contains ("ppg") || stem.contains ("wavetable");
}
} // namespace

std::optional<std::uint64_t> regularFileSize (const juce::File& file)
{
    if (file == juce::File())
        return std::nullopt;
    std::error_code error;
    const auto path = pathOf (file);
    // The status is asked for before anything is opened, because merely opening a named pipe can
    // block. On an error the status is not that of a regular file, so both tests lead to the same
    // refusal.
    if (! fs::is_regular_file (fs::status (path, error)) || error)
        return std::nullopt;
    const auto size = fs::file_size (path, error);
    if (error)
        return std::nullopt;
    return static_cast<std::uint64_t> (size);
}

// The output is emptied first and again on each later failure, so a caller never sees part of a
// file. An empty file is a success with an empty block.
bool readRegularFile (const juce::File& file, std::uint64_t maxBytes, juce::MemoryBlock& out)
{
    out.reset();
    const auto size = regularFileSize (file);
    if (! size.has_value() || *size > maxBytes)
        return false;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;
    if (*size == 0)
        return true;

    // The size is known to be within the caller's limit, but that much memory may still not be
    // available. This is reported as a failed read instead of an exception passing into the host.
    try
    {
        out.setSize ((std::size_t) *size, false);
    }
    catch (const std::bad_alloc&)
    {
        out.reset();
        return false;
    }

    std::size_t got = 0;
    while (got < out.getSize())
    {
        // Each read asks for at most 1 MiB, which keeps the count within an int: a file of 2.5 MiB
        // takes at least three reads. A read may return less than asked, hence the running offset.
        const auto n = in.read (static_cast<char*> (out.getData()) + got, (int) std::min<std::size_t> (out.getSize() - got, 1 << 20));
        if (n <= 0)
            break;
        got += (std::size_t) n;
    }

    // A shortfall means that the file shrank or a read failed after its size was taken. If it grew
    // instead, only the first `size` bytes are read.
    if (got != out.getSize())
    {
        out.reset();
        return false;
    }
    return true;
}

bool isWithinFolder (const juce::File& file, const juce::File& folder)
{
    if (file == juce::File() || folder == juce::File())
        return false;
    return file == folder || file.isAChildOf (folder);
}

// The framework counts a path that starts with a tilde as absolute, so that case is excluded
// separately. "/cfg" is used as it is; "cfg", "~/cfg" and an empty value all give .config below
// `home`.
juce::File configurationFolder (const juce::File& home, const juce::String& xdgConfigHome)
{
    // The XDG rule: a relative value is invalid and is ignored.
    if (xdgConfigHome.isNotEmpty() && juce::File::isAbsolutePath (xdgConfigHome) && ! xdgConfigHome.startsWithChar ('~'))
        return juce::File (xdgConfigHome);
    return home.getChildFile (".config");
}

juce::File earlierRememberedFilesFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Qarvik").getChildFile ("Vantrel");
}

juce::File rememberedFilesFolder()
{
#if JUCE_LINUX || JUCE_BSD
    // The framework's application-data folder reads XDG_CONFIG_HOME only from the desktop's
    // user-dirs file; the settings file's folder follows the variable itself.
    const char* xdg = std::getenv ("XDG_CONFIG_HOME");
    return configurationFolder (juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                xdg != nullptr ? juce::String (juce::CharPointer_UTF8 (xdg)) : juce::String())
        .getChildFile ("Vantrel");
#else
    return earlierRememberedFilesFolder();
#endif
}

bool adoptEarlierRememberedFile (const juce::String& name)
{
    const auto file = rememberedFilesFolder().getChildFile (name);
    const auto earlier = earlierRememberedFilesFolder().getChildFile (name);
    // Anything already at the new place wins, so a later choice of the user's is not overwritten
    // by the earlier file.
    if (file == earlier || file.exists())
        return true;
    juce::MemoryBlock text;
    if (! readRegularFile (earlier, 65536, text))
        return true; // nothing to adopt
    return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithData (text.getData(), text.getSize());
}

bool createPrivateFolder (const juce::File& folder)
{
    if (folder == juce::File())
        return false;

#if JUCE_WINDOWS
    // Each user has a temporary folder of their own.
    return folder.createDirectory().wasOk() && folder.isDirectory();
#else
    // Only the last folder of the path is made; its parent must exist. Trying mkdir first leaves
    // no gap between a check and the creation, and a failure, usually because the name exists,
    // leads to the inspection below.
    const auto path = folder.getFullPathName().toStdString();
    if (::mkdir (path.c_str(), 0700) == 0)
        return true;

    struct stat info {};
    // lstat looks at the name itself, so a link to a folder fails the folder test even when its
    // target belongs to this user. Ownership is tested before chmod; an own folder with 0755, for
    // example, is then narrowed to 0700.
    if (::lstat (path.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 0777) != 0700 && ::chmod (path.c_str(), 0700) != 0)
        return false;
    return true;
#endif
}

juce::File instanceFoldersParent()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Vantrel Host State");
}

bool isOwnRealFileWithin (const juce::File& file, const juce::File& top)
{
    if (top == juce::File() || ! file.isAChildOf (top))
        return false;
#if JUCE_WINDOWS
    return file.existsAsFile();
#else
    // Walks upward from the file to `top`, both included. The first step must be a regular file
    // and each later one a folder. The isAChildOf test above guarantees that the walk meets `top`
    // and ends.
    for (auto f = file;; f = f.getParentDirectory())
    {
        struct stat info {};
        const auto path = f.getFullPathName().toStdString();
        if (::lstat (path.c_str(), &info) != 0 || info.st_uid != ::geteuid())
            return false;
        if (! (f == file ? S_ISREG (info.st_mode) : S_ISDIR (info.st_mode)))
            return false; // a link, or not what it should be
        if (f == top)
            return true;
    }
#endif
}

#if ! JUCE_WINDOWS
namespace
{
int openNoInterrupt (const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open (path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// True when the lock was taken; false when another open file holds it, or on any error.
bool tryLock (int fd)
{
    int result;
    do
        result = ::flock (fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

bool isOwnRealFolder (const std::string& path)
{
    struct stat info {};
    return ::lstat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid();
}

// Examines the folder that is already open, so the answer still holds if its name is given to
// something else afterwards. The overload for a path can only speak for the moment of the call.
bool isOwnRealFolder (int fd)
{
    struct stat info {};
    return ::fstat (fd, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid();
}

// A folder opened without following a link in its last step.
int openFolder (const char* path)
{
    return openNoInterrupt (path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int openFolderAt (int parent, const char* name)
{
    int fd;
    do
        fd = ::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Removes `names` and the lock file from the opened folder, by name: unlinkat removes a link
// itself, never what it points to, and fails on a folder.
void unlinkNamesIn (int folder, const juce::StringArray& names)
{
    for (const auto& name : names)
        ::unlinkat (folder, name.toRawUTF8(), 0);
    ::unlinkat (folder, InstanceFolderLock::fileName, 0);
}

bool isInstanceName (const std::string& name)
{
    return name.size() == 32
        && std::all_of (name.begin(), name.end(), [] (char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
} // namespace

bool InstanceFolderLock::take (const juce::File& folder)
{
    release();
    if (folder == juce::File())
        return false;

    // Made and locked under a name of this process's own, then given its name: a start that
    // looks at the folder meanwhile finds no lock file, and leaves the folder alone.
    static std::atomic<unsigned> serial { 0 };
    // The process number separates processes and the serial number separates calls within one.
    // O_EXCL below then refuses a name that exists already.
    const auto staging = folder.getChildFile (juce::String (fileName) + "." + juce::String ((int) ::getpid()) + "."
                                              + juce::String (serial.fetch_add (1, std::memory_order_relaxed)));
    const auto stagingPath = staging.getFullPathName().toStdString();
    const int fd = openNoInterrupt (stagingPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;

    const auto finalPath = folder.getChildFile (fileName).getFullPathName().toStdString();
    // The lock is on the open file, so it survives the rename. Renaming before locking would show
    // other starts a lock file that they could take.
    if (! tryLock (fd) || ::rename (stagingPath.c_str(), finalPath.c_str()) != 0)
    {
        ::unlink (stagingPath.c_str());
        ::close (fd);
        return false;
    }
    descriptor = fd;
    return true;
}

void InstanceFolderLock::release() noexcept
{
    if (descriptor >= 0)
        ::close (descriptor); // the lock goes with the last descriptor of the open file
    descriptor = -1;
}

int removeStaleInstanceFolders (const juce::File& parent)
{
    if (parent == juce::File() || ! isOwnRealFolder (parent.getFullPathName().toStdString()))
        return 0;

    // The names first: the folder is not changed while it is being read.
    std::vector<fs::path> candidates;
    std::error_code error;
    for (fs::directory_iterator it (pathOf (parent), error); ! error && it != fs::directory_iterator(); it.increment (error))
        if (isInstanceName (it->path().filename().string()))
            candidates.push_back (it->path());

    int removed = 0;
    for (const auto& folder : candidates)
    {
        if (! isOwnRealFolder (folder.string()))
            continue;

        const auto lockPath = (folder / InstanceFolderLock::fileName).string();
        // O_NONBLOCK keeps the open from waiting if something other than a regular file has the
        // lock's name; fstat then rejects it. A missing lock file fails here, which leaves the
        // folder alone.
        const int fd = openNoInterrupt (lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;

        struct stat info {};
        const bool ownLockFile = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid();
        if (ownLockFile && tryLock (fd))
        {
            // Nobody holds it: the instance is gone. Links inside are removed, not followed.
            fileAt (folder).deleteRecursively (false);
            ++removed;
        }
        ::close (fd);
    }
    return removed;
}
juce::File makeWorkFolder (const juce::File& parent, const juce::String& prefix, InstanceFolderLock& lock)
{
    lock.release();
    if (! createPrivateFolder (parent))
        return {};

    // mkdtemp draws the name from the system's random source and makes the folder 0700.
    auto name = (parent.getFullPathName() + "/" + prefix + "XXXXXX").toStdString();
    if (::mkdtemp (name.data()) == nullptr)
        return {};
    const auto folder = juce::File (juce::String (juce::CharPointer_UTF8 (name.c_str())));
    // A failed take removes its staging file, so the folder is empty again and rmdir can remove
    // it.
    if (! lock.take (folder))
    {
        ::rmdir (name.c_str());
        return {};
    }
    return folder;
}

void removeWorkFolder (const juce::File& folder, const juce::StringArray& names, InstanceFolderLock& lock)
{
    if (folder == juce::File())
    {
        lock.release();
        return;
    }
    const int fd = openFolder (folder.getFullPathName().toRawUTF8());
    if (fd >= 0)
    {
        if (isOwnRealFolder (fd))
            unlinkNamesIn (fd, names);
        ::close (fd);
    }
    // The lock is held until the files and the lock file are gone. From then on
    // removeAbandonedWorkFolders finds no lock file and skips the folder, so letting go before the
    // folder itself is removed is harmless.
    lock.release();

    const int parent = openFolder (folder.getParentDirectory().getFullPathName().toRawUTF8());
    if (parent >= 0)
    {
        if (isOwnRealFolder (parent))
            ::unlinkat (parent, folder.getFileName().toRawUTF8(), AT_REMOVEDIR);
        ::close (parent);
    }
}

int removeAbandonedWorkFolders (const juce::File& parentFolder, const juce::String& prefix, const juce::StringArray& names)
{
    if (parentFolder == juce::File() || prefix.isEmpty())
        return 0;
    const int parent = openFolder (parentFolder.getFullPathName().toRawUTF8());
    if (parent < 0)
        return 0;
    // Closes the parent's descriptor on each way out of the function, early returns included.
    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } parentCloser { parent };
    if (! isOwnRealFolder (parent))
        return 0;

    // The names first: the folder is not changed while it is being read.
    std::vector<std::string> candidates;
    {
        // closedir also closes the descriptor that fdopendir was given. The duplicate takes that
        // role, so `parent` stays open for the openat and unlinkat calls below.
        const int listing = ::dup (parent);
        DIR* dir = listing >= 0 ? ::fdopendir (listing) : nullptr;
        if (dir == nullptr)
        {
            if (listing >= 0)
                ::close (listing);
            return 0;
        }
        const auto wanted = prefix.toStdString();
        // The name must be longer than the prefix: with "skin-", "skin-a1B2c3" is a candidate and
        // "skin-" alone is not.
        while (const auto* entry = ::readdir (dir))
            if (std::string name (entry->d_name); name.size() > wanted.size() && name.compare (0, wanted.size(), wanted) == 0)
                candidates.push_back (std::move (name));
        ::closedir (dir);
    }

    int removed = 0;
    for (const auto& name : candidates)
    {
        const int folder = openFolderAt (parent, name.c_str());
        if (folder < 0)
            continue; // gone, not a folder, or a link
        if (isOwnRealFolder (folder))
        {
            int lockFd;
            do
                lockFd = ::openat (folder, InstanceFolderLock::fileName, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            while (lockFd < 0 && errno == EINTR);
            if (lockFd >= 0)
            {
                struct stat info {};
                const bool ownLockFile = ::fstat (lockFd, &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid();
                if (ownLockFile && tryLock (lockFd))
                {
                    unlinkNamesIn (folder, names);
                    ::close (lockFd);
                    // Marks the descriptor as closed, so the check below does not close it twice;
                    // by then its number could belong to a file another thread has opened.
                    lockFd = -1;
                    if (::unlinkat (parent, name.c_str(), AT_REMOVEDIR) == 0)
                        ++removed;
                }
                if (lockFd >= 0)
                    ::close (lockFd);
            }
        }
        ::close (folder);
    }
    return removed;
}
#else
juce::File makeWorkFolder (const juce::File& parent, const juce::String& prefix, InstanceFolderLock&)
{
    // Each Windows user has a temporary folder of their own.
    if (! createPrivateFolder (parent))
        return {};
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        // Twelve characters of a random identifier make a clash unlikely, and a name already in
        // use just leads to another of the 16 attempts. The lock parameter is left untouched.
        const auto folder = parent.getChildFile (prefix + juce::Uuid().toString().substring (0, 12));
        if (! folder.exists() && folder.createDirectory().wasOk())
            return folder;
    }
    return {};
}

void removeWorkFolder (const juce::File& folder, const juce::StringArray& names, InstanceFolderLock&)
{
    for (const auto& name : names)
        folder.getChildFile (name).deleteFile();
    // The folder goes last because it can only be removed once empty; a file that is not among
    // `names` keeps it in place.
    folder.deleteFile();
}

int removeAbandonedWorkFolders (const juce::File&, const juce::String&, const juce::StringArray&)
{
    return 0;
}

bool InstanceFolderLock::take (const juce::File&)
{
    return false; // each Windows user has a temporary folder of their own; nothing is cleaned up
}

void InstanceFolderLock::release() noexcept
{
}

int removeStaleInstanceFolders (const juce::File&)
{
    return 0;
}
#endif

std::vector<juce::File> wavetableRomCandidates (const juce::File& folder, const RomSearchLimits& limits)
{
    if (! folder.isDirectory())
        return {};

    RomSearch search { limits, {}, 0, {} };
    search.walk (pathOf (folder), 0);

    auto files = std::move (search.found);
    // Rank comes before path: "/z/ppg.bin" is tried before "/a/other.bin". Directory order differs
    // between systems, so the comparison of full paths is what makes the result repeatable.
    std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        const auto rankA = namedLikeAWavetableRom (a) ? 0 : 1;
        const auto rankB = namedLikeAWavetableRom (b) ? 0 : 1;
        if (rankA != rankB)
            return rankA < rankB;
        return a.getFullPathName().compare (b.getFullPathName()) < 0;
    });
    return files;
}
} // namespace wave::plugin
