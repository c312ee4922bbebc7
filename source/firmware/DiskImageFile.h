#pragma once

// An open disk image file as the floppy drive holds it: read once at mount, then kept open for
// the advisory lock that tells other drives (other plug-in instances in this or another
// process) that this one writes to the file. Also the file's identity (device and file number),
// which names the file whatever path reaches it, so that a write-back can see that the file
// at its path is no longer the one that was mounted.
//
// The lock is advisory: it keeps other instances of this program from writing the same image,
// not other programs.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace wave::firmware
{
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t file = 0;

    bool operator== (const FileIdentity&) const = default;
};

// The identity of the file at `path` now (links followed); empty when there is none.
std::optional<FileIdentity> identityOfFile (const std::filesystem::path& path);

class DiskImageFile
{
public:
    enum class Lock
    {
        held,          // this handle holds the lock
        heldElsewhere, // another handle (in this process or another) holds it
        unsupported,   // the file system keeps no such locks
    };

    DiskImageFile() noexcept = default;
    ~DiskImageFile();

    DiskImageFile (DiskImageFile&& other) noexcept;
    DiskImageFile& operator= (DiskImageFile&& other) noexcept;
    DiskImageFile (const DiskImageFile&) = delete;
    DiskImageFile& operator= (const DiskImageFile&) = delete;

    // Opens the file for reading; others may still read, write, rename and delete it.
    bool open (const std::filesystem::path& path);
    bool isOpen() const noexcept;

    // Closes the file, which gives up the lock.
    void close() noexcept;

    std::optional<std::uint64_t> size() const;
    std::optional<FileIdentity> identity() const;

    // Reads the whole file from its start; false when it cannot, or delivers fewer bytes than
    // its size promised.
    bool readAll (std::vector<std::uint8_t>& bytes) const;

    // Takes the exclusive advisory lock without waiting. It lasts until the file is closed.
    Lock lockExclusive();

private:
    // Up to `count` bytes at `offset`; how many were read, 0 at the end or on an error.
    std::size_t readAt (std::uint8_t* into, std::size_t count, std::uint64_t offset) const;

#if defined(_WIN32)
    void* handle = nullptr;
#else
    int descriptor = -1;
#endif
};
} // namespace wave::firmware
