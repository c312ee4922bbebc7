#pragma once

// The master board's floppy-disk controller, a National DP8473 (a uPD765-compatible part), with
// one drive whose medium is a raw disk image held in memory.
//
// The firmware talks to it through a handful of registers in the master's I/O space. There is no
// DMA channel and the interrupt output is not wired to the 68000: the master board feeds the data
// request into the VIA and mirrors the interrupt into firmware RAM, and sector data moves byte by
// byte through the data register.
//
// Changes the firmware makes to the medium are written back to the image file by a save thread of
// the controller's own, 100 ms after the first change, through a hidden temporary file that then
// replaces the image whole. A write-back that fails keeps the image dirty and is tried again.
//
// The file written back is the one mounted: its real path (links resolved) and its identity are
// taken at mount, and a write-back never replaces a different file that has since taken its
// place. A writable medium holds an advisory lock on its file, so that a second drive (another
// plug-in instance) mounts the same file write-protected instead of undoing this one's saves. A
// file whose folder cannot take the temporary file is mounted write-protected too: its saves
// could never succeed.
//
// Two mutexes: the controller mutex guards every register and all controller state; the save
// mutex serialises write-backs and guards the file the medium is saved to. The save mutex is
// always taken first, and the image file is written with only the save mutex held, so the
// 68000's thread never waits for disk I/O. The lines the 68000's thread polls (data request and
// interrupt) are atomics that it reads without the controller mutex, so that it never waits
// behind a copy of the image either.

#include "firmware/DiskImageFile.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace wave::firmware
{
class Dp8473
{
public:
    struct Geometry
    {
        std::uint32_t bytesPerSector = 512;
        std::uint32_t sectorsPerTrack = 0;
        std::uint32_t heads = 0;
        std::uint32_t tracks = 0; // cylinders, that is tracks per side
    };

    // The largest medium the drive knows: an extra-density 3.5" disk of 80 tracks, 2 sides and
    // 36 sectors of 512 bytes. Larger images are refused at mount.
    static constexpr std::uint64_t largestImageBytes = 2949120;

    Dp8473();
    ~Dp8473();

    Dp8473 (const Dp8473&) = delete;
    Dp8473& operator= (const Dp8473&) = delete;

    // Bus side: register accesses from the 68000's thread. The register is the address's low six
    // bits. The two output lines are read without waiting for the controller mutex.
    std::uint8_t read (std::uint32_t address);
    void write (std::uint32_t address, std::uint8_t value);
    bool drqAsserted() const noexcept;
    bool interruptPending() const noexcept;

    // Host side.
    juce::Result mount (const juce::File& file);
    juce::Result eject();
    juce::Result flush();

    bool isMounted() const;
    bool isWritable() const;
    std::uint64_t mediaBytesRead() const;
    // Whether the firmware has written to (or formatted) the medium since it was mounted; written
    // back or not. False without a medium.
    bool writtenSinceMount() const;
    juce::File mountedFile() const;
    juce::MemoryBlock mountedImageSnapshot() const;
    juce::String mountedDescription() const;

    // The geometry of a raw image: a usable FAT boot sector decides, else the image's size.
    // False when neither gives one; `geometry` is then left as it was.
    static bool geometryForImage (const std::vector<std::uint8_t>& image, Geometry& geometry);

    // Called by every write-back once it has copied the image and before it writes the file, on
    // the thread doing the write-back, with only the save mutex held. Tests use it to hold a
    // write-back back, or to change the medium while one is under way. The hook may use the
    // registers and the queries, but not mount, eject or flush; an empty function removes it.
    // Not to be called from inside the hook.
    void setWriteBackHook (std::function<void()> hook);

private:
    // Command bytes including the command byte, by command code (first byte AND 0x1F).
    static constexpr std::array<std::uint8_t, 32> commandLengths {
        1, 1, 9, 3, 2, 9, 9, 2, 1, 9, 2, 1, 9, 6, 1, 3,
        1, 9, 1, 1, 1, 1, 1, 1, 1, 9, 1, 1, 1, 9, 1, 1,
    };

    void acceptCommandByte (std::uint8_t value);
    void executeCommand();
    void beginReadOrWrite (bool isWrite);
    void beginFormat();
    void finishTransfer();
    void enterResult (std::initializer_list<std::uint8_t> bytes, bool raiseInterrupt);
    juce::Result flushWithSaveLock();
    void saveLoop();

    // Why a mounted medium is write-protected.
    enum class WriteProtection : std::uint8_t
    {
        none,
        file,   // the image file itself is read-only
        folder, // its folder cannot take the temporary file a write-back needs
        inUse,  // another drive holds the file's lock
    };

    // Helpers; the caller holds controllerMutex.
    bool hasMedium() const noexcept { return ! image.empty(); }
    void setPhase (int newPhase) noexcept { phase.store (newPhase, std::memory_order_release); }
    int currentPhase() const noexcept { return phase.load (std::memory_order_relaxed); }
    void setInterrupt (bool raised) noexcept { interruptFlag.store (raised, std::memory_order_release); }
    bool sectorIsAddressable (std::uint64_t c, std::uint64_t h, std::uint64_t r, std::uint64_t n) const noexcept;
    void seekEnd (int drive);
    void markChanged();
    void resetControllerState();
    std::uint8_t mainStatus() const noexcept;

    mutable std::mutex controllerMutex;
    std::mutex saveMutex;
    std::condition_variable saveWake;
    std::thread saveThread;
    bool stopRequested = false;
    juce::String lastSaveError;

    // Under the save mutex: where the medium is saved, the file mounted there (held open for
    // its lock while the medium is writable) and that file's identity.
    std::filesystem::path saveTarget;
    DiskImageFile lockedFile;
    std::optional<FileIdentity> savedIdentity;
    std::function<void()> writeBackHook;

    juce::File mediumFile;
    std::vector<std::uint8_t> image;
    Geometry geometry;

    // Written under the controller mutex; read without it by the 68000's thread for the data
    // request line.
    std::atomic<int> phase { 0 };
    std::vector<std::uint8_t> commandBytes;
    std::vector<std::uint8_t> dataBuffer;
    std::vector<std::uint8_t> resultBytes;
    std::uint64_t dataIndex = 0;
    std::uint64_t resultIndex = 0;
    std::uint64_t transferOffset = 0;
    int cylinder = 0, head = 0, sector = 1, sizeCode = 2;
    int formatSectorCount = 0;
    std::uint8_t formatFill = 0;
    std::array<std::uint8_t, 4> presentCylinder {};
    std::uint8_t digitalOutput = 0;
    std::uint8_t dataRate = 2;
    std::uint8_t interruptDrive = 0;
    bool seekEndPending = false;
    std::atomic<bool> interruptFlag { false }; // written under the controller mutex, read without
    bool diskChanged = true;
    bool writable = false;
    WriteProtection protection = WriteProtection::none;
    bool dirty = false;
    bool written = false; // since the mount
    std::uint64_t bytesReadSinceMount = 0;
    std::uint64_t generation = 0;
};
} // namespace wave::firmware
