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
// Two mutexes: the controller mutex guards every register and all controller state; the save
// mutex serialises write-backs. The save mutex is always taken first, and the image file is
// written with only the save mutex held, so the 68000's thread never waits for disk I/O.

#include <juce_core/juce_core.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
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

    Dp8473();
    ~Dp8473();

    Dp8473 (const Dp8473&) = delete;
    Dp8473& operator= (const Dp8473&) = delete;

    // Bus side: register accesses from the 68000's thread. The register is the address's low six
    // bits.
    std::uint8_t read (std::uint32_t address);
    void write (std::uint32_t address, std::uint8_t value);
    bool drqAsserted() const;
    bool interruptPending() const;

    // Host side.
    juce::Result mount (const juce::File& file);
    juce::Result eject();
    juce::Result flush();

    bool isMounted() const;
    bool isWritable() const;
    std::uint64_t mediaBytesRead() const;
    juce::File mountedFile() const;
    juce::MemoryBlock mountedImageSnapshot() const;
    juce::String mountedDescription() const;

    // The geometry of a raw image: a usable FAT boot sector decides, else the image's size.
    // False when neither gives one; `geometry` is then left as it was.
    static bool geometryForImage (const std::vector<std::uint8_t>& image, Geometry& geometry);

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

    // Helpers; the caller holds controllerMutex.
    bool hasMedium() const noexcept { return ! image.empty(); }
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

    juce::File mediumFile;
    std::vector<std::uint8_t> image;
    Geometry geometry;

    int phase = 0;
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
    bool interruptFlag = false;
    bool diskChanged = true;
    bool writable = false;
    bool dirty = false;
    std::uint64_t bytesReadSinceMount = 0;
    std::uint64_t generation = 0;
};
} // namespace wave::firmware
