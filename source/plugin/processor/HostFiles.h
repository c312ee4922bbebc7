#pragma once

// The processor's file handling on the host's file system: files the user, the remembered
// folder or a saved project names are read only when they are regular files of a size the
// reader accepts (a named pipe or a device would block the read or never end it, and a huge file
// would fill the memory before it is refused), the per-instance folder in the shared temporary
// directory is private to this user, and the search for wavetable ROM images below the firmware
// folder ends whatever links the folder holds.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace wave::plugin
{
// The size of a regular file (links followed); none for a missing file, a folder, a pipe, a
// device or anything else.
std::optional<std::uint64_t> regularFileSize (const juce::File& file);

// Reads a regular file of at most `maxBytes` bytes whole. False (and `out` empty) for anything
// else, or when the file delivers fewer bytes than its size promised.
bool readRegularFile (const juce::File& file, std::uint64_t maxBytes, juce::MemoryBlock& out);

// True when `file` is `folder` or lies anywhere below it (by their full paths).
bool isWithinFolder (const juce::File& file, const juce::File& folder);

// The folder for configuration files by the XDG rule: `xdgConfigHome` when it is an absolute
// path, else `home`/.config.
juce::File configurationFolder (const juce::File& home, const juce::String& xdgConfigHome);

// Where the program keeps what it remembers for the user between runs (the firmware folder, the
// panel skin), beside the standalone program's settings file. On Linux that is the program's
// folder in $XDG_CONFIG_HOME (~/.config/Vantrel when the variable is unset or not an absolute
// path). Elsewhere it is the framework's application-data folder's Qarvik/Vantrel, as before.
juce::File rememberedFilesFolder();

// Where builds before this one kept those files: Qarvik/Vantrel in the framework's
// application-data folder, which on Linux does not follow $XDG_CONFIG_HOME.
juce::File earlierRememberedFilesFolder();

// Gives the remembered file `name` its place in rememberedFilesFolder(): when there is none
// there yet and the earlier folder holds one (a regular file of at most 64 KiB), its text is
// copied over, once. Nothing happens when both folders are the same. False when a file was to be
// copied and could not be.
bool adoptEarlierRememberedFile (const juce::String& name);

// Makes `folder` a folder that only this user can enter: created with the permissions 0700 when
// it is missing; an existing one must be a real folder (not a link) owned by this user, and its
// permissions are narrowed to 0700. False when that cannot be had.
bool createPrivateFolder (const juce::File& folder);

// True when `file` is a regular file inside `top`, and it and every folder from `top` down to it
// are this user's own and none of them is a link: what lies in a folder that other users can
// reach (the temporary folder) is read only then. Where each user has a temporary folder of their
// own (Windows), only the first condition holds.
bool isOwnRealFileWithin (const juce::File& file, const juce::File& top);

// A lock on a file inside a per-instance folder, held for as long as the instance keeps the
// folder. The system lets it go when the process ends, also when it crashes or is killed, so a
// later start can tell a folder that an instance left behind from one that is in use, in this
// process or in any other.
class InstanceFolderLock
{
public:
    static constexpr const char* fileName = ".instance.lock";

    InstanceFolderLock() = default;
    ~InstanceFolderLock() { release(); }

    InstanceFolderLock (const InstanceFolderLock&) = delete;
    InstanceFolderLock& operator= (const InstanceFolderLock&) = delete;

    // Takes the lock in `folder` (a private folder of this user's), letting go of any lock held
    // before. The lock file appears under its name only once it is locked, so no other start
    // ever finds it unlocked while the folder is being set up. False when it cannot be had; the
    // folder then has no lock file and counts as in use.
    bool take (const juce::File& folder);
    void release() noexcept;
    bool isHeld() const noexcept { return descriptor >= 0; }
    // The open lock file (-1 when none is held): a child process that is given a copy holds the
    // lock with this process, until both have let go.
    int fileDescriptor() const noexcept { return descriptor; }

private:
    int descriptor = -1;
};

// The folder of all instances' private folders: "Vantrel Host State" in the temporary directory
// (TMPDIR when it is set). The skin painter's work folders lie there too.
juce::File instanceFoldersParent();

// The skin painter's work folders below instanceFoldersParent(): each is made with an
// unpredictable name that begins with this prefix (see makeWorkFolder), holds a lock file while
// the process that made it (and the painter it started) runs, and only the files named here.
struct PainterWorkFolder
{
    static constexpr const char* prefix = "skin-";
    static constexpr const char* pictureName = "picture.rgb";
};

// Makes a private folder below `parent` (itself made private first: see createPrivateFolder)
// whose name is `prefix` followed by six characters the system draws at random, and takes `lock`
// in it. The folder, or nothing when it cannot be had.
juce::File makeWorkFolder (const juce::File& parent, const juce::String& prefix, InstanceFolderLock& lock);

// Removes what a work folder of `prefix` holds of `names` (and its lock file), then the folder,
// below `parent`, for every such folder whose lock nobody holds: the process that made it and
// the painter it started are gone. Everything goes through descriptors of opened folders, by
// name, and nothing is followed: `parent` and each folder must be real folders (not links) of
// this user's, the lock file a regular file of this user's; a link among the names is removed
// as a link. Other files keep the folder where it is. Returns how many folders went.
int removeAbandonedWorkFolders (const juce::File& parent, const juce::String& prefix, const juce::StringArray& names);

// Removes the work folder `folder` that this process made and still holds the lock of, in the
// same way: only `names` and the lock file, then the folder. The lock is let go.
void removeWorkFolder (const juce::File& folder, const juce::StringArray& names, InstanceFolderLock& lock);

// Removes the per-instance folders below `parent` (the folder of all instances) whose instance
// no longer runs, and returns how many went. A folder goes only when it is a real folder (not a
// link) of this user's, named like an instance (32 lower-case hexadecimal digits), and holds a
// lock file of this user's that no process holds; it is deleted while this call holds its lock.
// A folder without a lock file (one being set up, or one of a program that keeps no lock) stays.
// Nothing happens unless `parent` is a real folder of this user's.
int removeStaleInstanceFolders (const juce::File& parent);

// The limits of the wavetable ROM search below a firmware folder.
struct RomSearchLimits
{
    int maximumDepth = 8;        // folder levels below the firmware folder
    int maximumEntries = 10000;  // directory entries looked at, in all
    std::uint64_t smallestBytes = 0;
    std::uint64_t largestBytes = 0;
};

// The files below `folder` (recursively, links followed, each folder visited once) whose names
// match "*.bin" or "*.rom" with the platform's case rule and whose sizes lie within the limits, in
// the order they are tried: names (without extension, lower-cased) containing "ppg" or
// "wavetable" first, then the others; within each group by full path, code point by code point,
// a path before every longer path it begins. Files named exactly "w2sys.bin" or "wdv.sys" are left
// out.
std::vector<juce::File> wavetableRomCandidates (const juce::File& folder, const RomSearchLimits& limits);
} // namespace wave::plugin
