/*
 * Opens a disk image file read-only, reads it whole, identifies it and holds an exclusive lock on
 * it, with one implementation for Windows and one for POSIX systems behind the same class. The
 * object owns a single system handle, and a null handle or a descriptor of -1 means closed. The
 * lock lives on that handle, so it must be taken after open() and is given up when close(), the
 * destructor, a move assignment or another open() closes the file. readAll() is shared by both
 * platforms and builds on their size() and readAt().
 */
#include "firmware/DiskImageFile.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wave::firmware
{
#if defined(_WIN32)
namespace
{
HANDLE openShared (const std::filesystem::path& path, DWORD access, DWORD flags)
{
    const auto h = CreateFileW (path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null; mapping it to null
    // leaves the class one closed value to test for.
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

std::optional<FileIdentity> identityOfHandle (HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (h == nullptr || ! GetFileInformationByHandle (h, &info))
        return std::nullopt;
    return FileIdentity { info.dwVolumeSerialNumber,
                          (static_cast<std::uint64_t> (info.nFileIndexHigh) << 32) | info.nFileIndexLow };
}
} // namespace

std::optional<FileIdentity> identityOfFile (const std::filesystem::path& path)
{
    // Access 0 is enough to query the file's attributes, and the backup flag lets the call open a
    // directory as well.
    const auto h = openShared (path, 0, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == nullptr)
        return std::nullopt;
    const auto identity = identityOfHandle (h);
    CloseHandle (h);
    return identity;
}

DiskImageFile::~DiskImageFile() { close(); }

DiskImageFile::DiskImageFile (DiskImageFile&& other) noexcept : handle (std::exchange (other.handle, nullptr)) {}

DiskImageFile& DiskImageFile::operator= (DiskImageFile&& other) noexcept
{
    // Without this test a self-assignment would close the very file it is meant to keep.
    if (this != &other)
    {
        close();
        handle = std::exchange (other.handle, nullptr);
    }
    return *this;
}

bool DiskImageFile::open (const std::filesystem::path& path)
{
    close();
    handle = openShared (path, GENERIC_READ, FILE_ATTRIBUTE_NORMAL);
    return handle != nullptr;
}

bool DiskImageFile::isOpen() const noexcept { return handle != nullptr; }

void DiskImageFile::close() noexcept
{
    // The member is cleared as the handle is handed over, so a second close() does nothing.
    if (handle != nullptr)
        CloseHandle (std::exchange (handle, nullptr));
}

std::optional<std::uint64_t> DiskImageFile::size() const
{
    LARGE_INTEGER length {};
    if (handle == nullptr || ! GetFileSizeEx (handle, &length) || length.QuadPart < 0)
        return std::nullopt;
    return static_cast<std::uint64_t> (length.QuadPart);
}

std::optional<FileIdentity> DiskImageFile::identity() const { return identityOfHandle (handle); }

std::size_t DiskImageFile::readAt (std::uint8_t* into, std::size_t count, std::uint64_t offset) const
{
    // The position travels with each call, split into two 32-bit halves: offset 0x100000200 gives
    // Offset 0x200 and OffsetHigh 1.
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD> (offset);
    at.OffsetHigh = static_cast<DWORD> (offset >> 32);
    DWORD got = 0;
    // One call asks for at most 1 MiB, which always fits a DWORD; a larger request comes back
    // short and the caller must continue from there.
    if (! ReadFile (handle, into, static_cast<DWORD> (std::min<std::size_t> (count, 1u << 20)), &got, &at))
        return 0;
    return got;
}

// Windows locks are byte ranges that other handles cannot read or write. The drive locks one
// byte far beyond any image's end, so that the lock stands for the whole file while the image's
// bytes stay readable by others.
DiskImageFile::Lock DiskImageFile::lockExclusive()
{
    if (handle == nullptr)
        return Lock::unsupported;

    OVERLAPPED at {};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    if (LockFileEx (handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return Lock::held;
    // Only a lock violation shows that another handle has the byte; other errors count as no lock
    // support.
    return GetLastError() == ERROR_LOCK_VIOLATION ? Lock::heldElsewhere : Lock::unsupported;
}

#else

namespace
{
FileIdentity identityOfStatus (const struct stat& status)
{
    return { static_cast<std::uint64_t> (status.st_dev), static_cast<std::uint64_t> (status.st_ino) };
}
} // namespace

std::optional<FileIdentity> identityOfFile (const std::filesystem::path& path)
{
    struct stat status {};
    if (::stat (path.c_str(), &status) != 0)
        return std::nullopt;
    return identityOfStatus (status);
}

DiskImageFile::~DiskImageFile() { close(); }

DiskImageFile::DiskImageFile (DiskImageFile&& other) noexcept : descriptor (std::exchange (other.descriptor, -1)) {}

DiskImageFile& DiskImageFile::operator= (DiskImageFile&& other) noexcept
{
    if (this != &other)
    {
        close();
        descriptor = std::exchange (other.descriptor, -1);
    }
    return *this;
}

bool DiskImageFile::open (const std::filesystem::path& path)
{
    close();
    // Without waiting: a named pipe chosen as an image would otherwise block here until someone
    // writes to it. Reads of a regular file are not affected (and size() refuses anything else).
    do
        descriptor = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (descriptor < 0 && errno == EINTR);
    return descriptor >= 0;
}

bool DiskImageFile::isOpen() const noexcept { return descriptor >= 0; }

void DiskImageFile::close() noexcept
{
    // 0 is a valid descriptor, hence the test against -1 rather than against zero.
    if (descriptor >= 0)
        ::close (std::exchange (descriptor, -1));
}

std::optional<std::uint64_t> DiskImageFile::size() const
{
    struct stat status {};
    // Only a regular file has a size that readAll() can rely on, so a pipe, device or directory
    // gives no size here although open() may have accepted it.
    if (descriptor < 0 || ::fstat (descriptor, &status) != 0 || ! S_ISREG (status.st_mode) || status.st_size < 0)
        return std::nullopt;
    return static_cast<std::uint64_t> (status.st_size);
}

std::optional<FileIdentity> DiskImageFile::identity() const
{
    struct stat status {};
    if (descriptor < 0 || ::fstat (descriptor, &status) != 0)
        return std::nullopt;
    return identityOfStatus (status);
}

std::size_t DiskImageFile::readAt (std::uint8_t* into, std::size_t count, std::uint64_t offset) const
{
    // A larger offset would not survive the cast to the signed off_t below.
    if (offset > static_cast<std::uint64_t> (std::numeric_limits<off_t>::max()))
        return 0;
    for (;;)
    {
        const auto got = ::pread (descriptor, into, std::min<std::size_t> (count, 1u << 20), static_cast<off_t> (offset));
        if (got < 0 && errno == EINTR)
            continue;
        return got > 0 ? static_cast<std::size_t> (got) : 0;
    }
}

// A BSD lock belongs to the open file, not to the process: two drives of one process that open
// the same file exclude each other, as two processes do.
DiskImageFile::Lock DiskImageFile::lockExclusive()
{
    if (descriptor < 0)
        return Lock::unsupported;

    int result = 0;
    do
        result = ::flock (descriptor, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);

    if (result == 0)
        return Lock::held;
    // EWOULDBLOCK is how flock reports, under LOCK_NB, that another open file holds the lock.
    return errno == EWOULDBLOCK ? Lock::heldElsewhere : Lock::unsupported;
}
#endif

bool DiskImageFile::readAll (std::vector<std::uint8_t>& bytes) const
{
    const auto length = size();
    if (! length.has_value() || *length > bytes.max_size())
        return false;

    // An enormous size can make resize() throw; that becomes an ordinary failure.
    try
    {
        bytes.resize (static_cast<std::size_t> (*length));
    }
    catch (const std::exception&)
    {
        return false;
    }

    // A file of 2.5 MiB takes at least three reads, at offsets 0, 1 MiB and 2 MiB. An empty file
    // skips the loop and succeeds with no bytes.
    for (std::size_t done = 0; done < bytes.size();)
    {
        const auto got = readAt (bytes.data() + done, bytes.size() - done, done);
        // The file ended early or a read failed. The vector keeps its full size but is only partly
        // filled, so its contents must not be used after false.
        if (got == 0)
            return false;
        done += got;
    }
    return true;
}
} // namespace wave::firmware
