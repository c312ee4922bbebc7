#include "firmware/Dp8473.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>

namespace wave::firmware
{
namespace
{
// Register numbers: the low six bits of the access address.
constexpr std::uint32_t registerDigitalOutput = 5;
constexpr std::uint32_t registerMainStatus = 9;
constexpr std::uint32_t registerData = 11;
constexpr std::uint32_t registerDataMirror = 27;
constexpr std::uint32_t registerDigitalInput = 15; // configuration control when written
constexpr std::uint32_t registerTerminalCount = 43;
constexpr std::uint32_t registerClearInterrupt = 49;

// Main status bits.
constexpr std::uint8_t statusRequestForMaster = 0x80;
constexpr std::uint8_t statusDataToCpu = 0x40;
constexpr std::uint8_t statusBusy = 0x10;

// Phases of the controller.
constexpr int phaseIdle = 0;
constexpr int phaseCommand = 1;
constexpr int phaseReadData = 2;
constexpr int phaseWriteData = 3;
constexpr int phaseFormatData = 4;
constexpr int phaseResult = 5;

constexpr const char* messageMissing = "The selected disk image does not exist.";
constexpr const char* messageUnreadable = "The selected disk image could not be read.";
constexpr const char* messageUnsupported = "This is not a supported raw MS-DOS floppy image (720 KB, 800 KB, "
                                           "1.44 MB, or a valid FAT BPB geometry).";
constexpr const char* messageReadOnly = "The mounted disk image is read-only.";
constexpr const char* messageNotSaved = "The mounted disk image could not be saved.";
constexpr const char* messageTooLarge = "The selected disk image is larger than any floppy disk (2.88 MB at most).";

constexpr auto saveDelay = std::chrono::milliseconds (100);
constexpr auto retryDelay = std::chrono::seconds (1);

constexpr int saveStreamBufferSize = 16384;

namespace fs = std::filesystem;

fs::path pathOf (const juce::File& file)
{
#if JUCE_WINDOWS
    return fs::path (file.getFullPathName().toWideCharPointer());
#else
    return fs::path (file.getFullPathName().toStdString());
#endif
}

juce::File fileAt (const fs::path& path)
{
#if JUCE_WINDOWS
    return juce::File (juce::String (path.c_str()));
#else
    return juce::File (juce::String::fromUTF8 (path.c_str()));
#endif
}

// Whether a write-back could put its temporary file beside `target`: tried with a file of the
// same kind of name, which is removed again. A folder that cannot be written, or a name too long
// to add the temporary part to, fail here rather than at every save.
bool temporaryFileFitsBeside (const juce::File& target)
{
    const juce::TemporaryFile probe (target, juce::TemporaryFile::useHiddenFile);
    bool created = false;
    {
        juce::FileOutputStream out (probe.getFile());
        created = out.openedOk();
    }
    return created;
}

std::uint32_t littleEndian16 (const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    return static_cast<std::uint32_t> (bytes[offset]) | (static_cast<std::uint32_t> (bytes[offset + 1]) << 8);
}

std::uint32_t littleEndian32 (const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    return littleEndian16 (bytes, offset) | (littleEndian16 (bytes, offset + 2) << 16);
}
} // namespace

Dp8473::Dp8473()
{
    // Commands and results are at most nine and seven bytes: with room reserved here, register
    // accesses on the 68000's thread do not allocate for them.
    commandBytes.reserve (16);
    resultBytes.reserve (16);
}

Dp8473::~Dp8473()
{
    {
        const std::lock_guard lock (controllerMutex);
        stopRequested = true;
    }
    saveWake.notify_all();
    if (saveThread.joinable())
        saveThread.join();

    // Whatever the save thread had not written yet goes out now; there is nobody left to tell
    // about a failure.
    const std::lock_guard saveLock (saveMutex);
    flushWithSaveLock();
}

//==============================================================================================
// Bus side

std::uint8_t Dp8473::mainStatus() const noexcept
{
    switch (currentPhase())
    {
        case phaseCommand:
        case phaseWriteData:
        case phaseFormatData: return statusRequestForMaster | statusBusy;
        case phaseReadData:
        case phaseResult: return statusRequestForMaster | statusDataToCpu | statusBusy;
        default: return statusRequestForMaster;
    }
}

std::uint8_t Dp8473::read (std::uint32_t address)
{
    const std::lock_guard lock (controllerMutex);

    switch (address & 0x3F)
    {
        case registerMainStatus:
            return mainStatus();

        case registerData:
        case registerDataMirror:
            if (currentPhase() == phaseResult)
            {
                std::uint8_t value = 0xFF;
                if (resultIndex < resultBytes.size())
                    value = resultBytes[resultIndex++];

                if (resultIndex >= resultBytes.size())
                {
                    setPhase (phaseIdle);
                    resultBytes.clear();
                    resultIndex = 0;
                    setInterrupt (false);
                }
                return value;
            }
            if (currentPhase() == phaseReadData)
            {
                // Past the end of the buffer the phase goes on, reading zeros, until the CPU
                // signals terminal count.
                if (dataIndex < dataBuffer.size())
                {
                    ++bytesReadSinceMount;
                    return dataBuffer[dataIndex++];
                }
                return 0x00;
            }
            return 0xFF;

        case registerDigitalInput:
            // Bit 7: disk changed, which the drive also reports with no medium in it.
            return (! hasMedium() || diskChanged) ? 0x80 : 0x00;

        case registerTerminalCount:
            finishTransfer();
            return 0x00;

        case registerClearInterrupt:
            setInterrupt (false);
            return 0x00;

        default:
            return 0xFF;
    }
}

void Dp8473::write (std::uint32_t address, std::uint8_t value)
{
    const std::lock_guard lock (controllerMutex);

    switch (address & 0x3F)
    {
        case registerDigitalOutput:
        {
            const auto previous = digitalOutput;
            digitalOutput = value;
            if ((value & 0x04) == 0)
            {
                // Reset asserted: everything in flight is dropped.
                resetControllerState();
            }
            else if ((previous & 0x04) == 0)
            {
                // Leaving reset the controller reports a "seek end" for the selected drive,
                // which the firmware acknowledges with Sense Interrupt Status.
                seekEndPending = true;
                setInterrupt (true);
                interruptDrive = static_cast<std::uint8_t> (value & 3);
            }
            break;
        }

        case registerData:
        case registerDataMirror:
            if (currentPhase() == phaseWriteData || currentPhase() == phaseFormatData)
            {
                if (dataIndex < dataBuffer.size())
                    dataBuffer[dataIndex++] = value;
                break;
            }
            if (currentPhase() == phaseResult)
            {
                // A new command abandons a result the CPU has not read out.
                setPhase (phaseIdle);
                resultBytes.clear();
                resultIndex = 0;
            }
            acceptCommandByte (value);
            break;

        case registerDigitalInput:
            dataRate = static_cast<std::uint8_t> (value & 3);
            break;

        case registerTerminalCount:
            finishTransfer();
            break;

        default:
            break;
    }
}

// The 68000's thread polls these (the data request through the VIA on every read of its port A,
// the interrupt after every controller access): they never wait for the controller mutex, which
// the host holds while it copies the image.
bool Dp8473::drqAsserted() const noexcept
{
    const auto now = phase.load (std::memory_order_acquire);
    return now == phaseReadData || now == phaseWriteData || now == phaseFormatData;
}

bool Dp8473::interruptPending() const noexcept
{
    return interruptFlag.load (std::memory_order_acquire);
}

//==============================================================================================
// Commands

void Dp8473::acceptCommandByte (std::uint8_t value)
{
    if (currentPhase() == phaseIdle)
    {
        commandBytes.clear();
        setPhase (phaseCommand);
    }
    commandBytes.push_back (value);

    if (commandBytes.size() >= commandLengths[commandBytes.front() & 0x1F])
        executeCommand();
}

void Dp8473::executeCommand()
{
    const auto code = commandBytes.front() & 0x1F;
    const std::uint8_t unitByte = commandBytes.size() > 1 ? commandBytes[1] : 0;
    const int drive = unitByte & 3;
    const int headBit = (unitByte >> 2) & 1;

    switch (code)
    {
        case 2:  // read track
        case 6:  // read data
        case 12: // read deleted data
        case 17: // scan equal
        case 25: // scan low or equal
        case 29: // scan high or equal
            beginReadOrWrite (false);
            break;

        case 5: // write data
        case 9: // write deleted data
            beginReadOrWrite (true);
            break;

        case 3: // specify: step rate, head load and unload times mean nothing to an image
            setPhase (phaseIdle);
            commandBytes.clear();
            break;

        case 4: // sense drive status
        {
            std::uint8_t st3 = static_cast<std::uint8_t> (drive);
            if (headBit != 0)
                st3 |= 0x04;
            if (presentCylinder[static_cast<std::size_t> (drive)] == 0)
                st3 |= 0x10; // track 0
            if (hasMedium())
                st3 |= 0x20; // ready
            if (! writable)
                st3 |= 0x40; // write protected
            enterResult ({ st3 }, false);
            break;
        }

        case 7: // recalibrate
            presentCylinder[static_cast<std::size_t> (drive)] = 0;
            seekEnd (drive);
            break;

        case 15: // seek
            presentCylinder[static_cast<std::size_t> (drive)] = commandBytes[2];
            seekEnd (drive);
            break;

        case 8: // sense interrupt status
        {
            const bool pending = seekEndPending;
            seekEndPending = false;
            setInterrupt (false);
            const auto st0 = pending ? static_cast<std::uint8_t> (interruptDrive | 0x20) : std::uint8_t { 0x80 };
            enterResult ({ st0, presentCylinder[interruptDrive] }, false);
            break;
        }

        case 10: // read ID: an image has no real ID fields, so sector 1 of the present cylinder
        {
            const bool medium = hasMedium();
            enterResult ({ static_cast<std::uint8_t> ((unitByte & 7) | (medium ? 0x00 : 0x40)),
                           static_cast<std::uint8_t> (medium ? 0x00 : 0x04),
                           0x00,
                           presentCylinder[static_cast<std::size_t> (drive)],
                           static_cast<std::uint8_t> (headBit),
                           1,
                           2 },
                         true);
            break;
        }

        case 13: // format track
            beginFormat();
            break;

        default: // invalid command
            enterResult ({ 0x80 }, false);
            break;
    }
}

void Dp8473::seekEnd (int drive)
{
    // The head arrives at once; the firmware learns of it through Sense Interrupt Status.
    seekEndPending = true;
    interruptDrive = static_cast<std::uint8_t> (drive);
    setInterrupt (true);
    diskChanged = false;
    setPhase (phaseIdle);
    commandBytes.clear();
}

bool Dp8473::sectorIsAddressable (std::uint64_t c, std::uint64_t h, std::uint64_t r, std::uint64_t n) const noexcept
{
    if (! hasMedium())
        return false;
    if (c >= geometry.tracks || h >= geometry.heads)
        return false;
    if (r < 1 || r > geometry.sectorsPerTrack)
        return false;
    if (n >= 7 || (128u << n) != geometry.bytesPerSector)
        return false;

    const auto first = (c * geometry.heads + h) * geometry.sectorsPerTrack;
    return (first + r) * geometry.bytesPerSector <= image.size();
}

void Dp8473::beginReadOrWrite (bool isWrite)
{
    const int drive = commandBytes[1] & 3;
    const std::uint8_t c = commandBytes[2];
    const std::uint8_t h = commandBytes[3];
    const std::uint8_t r = commandBytes[4];
    const std::uint8_t n = commandBytes[5];
    const std::uint8_t endOfTrack = commandBytes[6];

    cylinder = c;
    head = h;
    sector = r;
    sizeCode = n;

    const bool valid = sectorIsAddressable (c, h, r, n);
    if (! valid || (isWrite && ! writable))
    {
        // Not ready / no data (0x04), or write protected (0x02).
        enterResult ({ static_cast<std::uint8_t> (0x40 | (h << 2) | drive),
                       static_cast<std::uint8_t> (valid ? 0x02 : 0x04),
                       0x00, c, h, r, n },
                     true);
        return;
    }

    const std::uint64_t bytesPerSector = geometry.bytesPerSector;
    const auto first = (static_cast<std::uint64_t> (c) * geometry.heads + h) * geometry.sectorsPerTrack;
    transferOffset = (first + r - 1) * bytesPerSector;

    // The end-of-track byte is not checked against the track: a multi-sector transfer runs on
    // into the following sectors of the image, and past its end reads zeros.
    const std::uint64_t sectorCount = static_cast<std::uint64_t> (std::max (r, endOfTrack)) - r + 1;
    dataBuffer.assign (static_cast<std::size_t> (sectorCount * bytesPerSector), 0);

    if (! isWrite)
    {
        const auto available = std::min<std::uint64_t> (image.size() - transferOffset, dataBuffer.size());
        std::memcpy (dataBuffer.data(), image.data() + transferOffset, static_cast<std::size_t> (available));
    }

    dataIndex = 0;
    commandBytes.clear();
    setPhase (isWrite ? phaseWriteData : phaseReadData);
}

void Dp8473::beginFormat()
{
    const std::uint8_t unitByte = commandBytes[1];
    const int drive = unitByte & 3;

    cylinder = presentCylinder[static_cast<std::size_t> (drive)];
    head = (unitByte >> 2) & 1;
    sizeCode = commandBytes[2];
    formatSectorCount = commandBytes[3];
    formatFill = commandBytes[5];

    if (hasMedium() && writable && formatSectorCount != 0)
    {
        // The CPU now sends C, H, R, N for each sector of the track.
        dataBuffer.assign (static_cast<std::size_t> (4 * formatSectorCount), 0);
        dataIndex = 0;
        commandBytes.clear();
        setPhase (phaseFormatData);
        return;
    }

    enterResult ({ static_cast<std::uint8_t> ((unitByte & 7) | 0x40),
                   static_cast<std::uint8_t> (writable ? 0x04 : 0x02),
                   0x00,
                   static_cast<std::uint8_t> (cylinder),
                   static_cast<std::uint8_t> (head),
                   1,
                   static_cast<std::uint8_t> (sizeCode) },
                 true);
}

void Dp8473::markChanged()
{
    dirty = true;
    written = true;
    ++generation;
    saveWake.notify_one();
}

void Dp8473::finishTransfer()
{
    if (currentPhase() != phaseReadData && currentPhase() != phaseWriteData && currentPhase() != phaseFormatData)
        return;

    if (currentPhase() == phaseWriteData)
    {
        // Only the bytes the CPU actually sent reach the medium.
        if (transferOffset < image.size())
        {
            const auto count = std::min<std::uint64_t> (dataIndex, image.size() - transferOffset);
            if (count > 0)
            {
                std::memcpy (image.data() + transferOffset, dataBuffer.data(), static_cast<std::size_t> (count));
                markChanged();
            }
        }
    }
    else if (currentPhase() == phaseFormatData)
    {
        for (int k = 0; k < formatSectorCount; ++k)
        {
            const auto base = static_cast<std::uint64_t> (4 * k);
            if (base + 3 >= dataIndex)
                break;

            const std::uint8_t c = dataBuffer[base];
            const std::uint8_t h = dataBuffer[base + 1];
            const std::uint8_t r = dataBuffer[base + 2];
            const std::uint8_t n = dataBuffer[base + 3];
            if (! sectorIsAddressable (c, h, r, n))
                continue;

            const std::uint64_t bytesPerSector = geometry.bytesPerSector;
            const auto first = (static_cast<std::uint64_t> (c) * geometry.heads + h) * geometry.sectorsPerTrack;
            std::fill_n (image.begin() + static_cast<std::ptrdiff_t> ((first + r - 1) * bytesPerSector),
                         static_cast<std::ptrdiff_t> (bytesPerSector),
                         formatFill);
            cylinder = c;
            head = h;
            sector = r;
            sizeCode = n;
            markChanged();
        }
    }

    // The result names the last sector the CPU got to.
    const auto sectorsDone = static_cast<std::int64_t> (dataIndex / geometry.bytesPerSector);
    const auto lastSector = std::clamp<std::int64_t> (sector + std::max<std::int64_t> (sectorsDone - 1, 0),
                                                      1,
                                                      std::max<std::int64_t> (geometry.sectorsPerTrack, 1));
    enterResult ({ static_cast<std::uint8_t> ((head << 2) | (digitalOutput & 3)),
                   0x00,
                   0x00,
                   static_cast<std::uint8_t> (cylinder),
                   static_cast<std::uint8_t> (head),
                   static_cast<std::uint8_t> (lastSector),
                   static_cast<std::uint8_t> (sizeCode) },
                 true);
}

void Dp8473::enterResult (std::initializer_list<std::uint8_t> bytes, bool raiseInterrupt)
{
    resultBytes.assign (bytes);
    dataBuffer.clear();
    dataIndex = 0;
    resultIndex = 0;
    commandBytes.clear();
    setPhase (phaseResult);
    if (raiseInterrupt)
        setInterrupt (true);
}

void Dp8473::resetControllerState()
{
    setPhase (phaseIdle);
    commandBytes.clear();
    dataBuffer.clear();
    resultBytes.clear();
    dataIndex = 0;
    resultIndex = 0;
    seekEndPending = false;
    setInterrupt (false);
}

//==============================================================================================
// Geometry

bool Dp8473::geometryForImage (const std::vector<std::uint8_t>& image, Geometry& result)
{
    // A FAT boot sector describes its medium; it is believed only when it describes exactly
    // this image.
    if (image.size() >= 36)
    {
        const auto bytesPerSector = littleEndian16 (image, 11);
        auto totalSectors = static_cast<std::uint64_t> (littleEndian16 (image, 19));
        if (totalSectors == 0)
            totalSectors = littleEndian32 (image, 32);
        const auto sectorsPerTrack = littleEndian16 (image, 24);
        const auto heads = littleEndian16 (image, 26);

        const bool sectorSizeOk = bytesPerSector >= 128 && bytesPerSector <= 8192
                                  && (bytesPerSector & (bytesPerSector - 1)) == 0;

        if (sectorSizeOk && sectorsPerTrack != 0 && heads != 0 && totalSectors != 0)
        {
            const auto sectorsPerCylinder = static_cast<std::uint64_t> (sectorsPerTrack) * heads;
            if (totalSectors % sectorsPerCylinder == 0)
            {
                const auto tracks = totalSectors / sectorsPerCylinder;
                if (tracks >= 1 && tracks * sectorsPerCylinder * bytesPerSector == image.size())
                {
                    result = { bytesPerSector, sectorsPerTrack, heads, static_cast<std::uint32_t> (tracks) };
                    return true;
                }
            }
        }
    }

    switch (image.size())
    {
        case 737280: result = { 512, 9, 2, 80 }; return true;
        case 819200: result = { 512, 10, 2, 80 }; return true;
        case 1474560: result = { 512, 18, 2, 80 }; return true;
        default: return false;
    }
}

//==============================================================================================
// Host side

juce::Result Dp8473::mount (const juce::File& file)
{
    if (! file.existsAsFile())
        return juce::Result::fail (messageMissing);

    // The medium is saved to the file the path names now, with every link and every ".." taken
    // as the file system takes them; a link that is pointed elsewhere later does not move it.
    std::error_code error;
    const auto target = fs::canonical (pathOf (file), error);
    if (error)
        return juce::Result::fail (messageUnreadable);
    const auto targetFile = fileAt (target);

    const std::lock_guard saveLock (saveMutex);

    for (;;)
    {
        // The medium in the drive goes out only once its changes are safely in its file.
        if (auto saved = flushWithSaveLock(); saved.failed())
            return saved;

        DiskImageFile opened;
        if (! opened.open (target))
            return juce::Result::fail (messageUnreadable);

        // Checked before reading: an image of hundreds of megabytes would be read, and copied
        // whole at every write-back, for nothing.
        const auto size = opened.size();
        if (! size.has_value())
            return juce::Result::fail (messageUnreadable);
        if (*size > largestImageBytes)
            return juce::Result::fail (messageTooLarge);

        std::vector<std::uint8_t> bytes;
        if (! opened.readAll (bytes))
            return juce::Result::fail (messageUnreadable);

        Geometry newGeometry;
        if (! geometryForImage (bytes, newGeometry))
            return juce::Result::fail (messageUnsupported);

        const auto identity = opened.identity();

        // The drive is writable only when its saves can succeed and no other drive saves to
        // the same file. Mounting the medium that is already in the drive keeps its lock.
        auto newProtection = WriteProtection::none;
        bool keepLock = false;
        if (! targetFile.hasWriteAccess())
            newProtection = WriteProtection::file;
        else if (! temporaryFileFitsBeside (targetFile))
            newProtection = WriteProtection::folder;
        else if (lockedFile.isOpen() && identity.has_value() && identity == savedIdentity)
            keepLock = true;
        else if (opened.lockExclusive() == DiskImageFile::Lock::heldElsewhere)
            newProtection = WriteProtection::inUse;

        std::vector<std::uint8_t> previous; // freed after the controller is released

        // Room for the longest transfer a command can ask for (sector 1 up to end-of-track 255,
        // running on past the track), so that no read or write of the firmware allocates on the
        // 68000's thread.
        std::vector<std::uint8_t> transferBuffer;
        try
        {
            transferBuffer.reserve (std::size_t { 255 } * newGeometry.bytesPerSector);
        }
        catch (const std::exception&)
        {
        }

        // The save thread is started here rather than under the controller mutex, which the
        // 68000's thread takes for every register access: creating a thread allocates.
        if (! saveThread.joinable())
        {
            try
            {
                saveThread = std::thread ([this] { saveLoop(); });
            }
            catch (const std::exception&)
            {
                // Without the thread, changes are still written back by flush, mount, eject
                // and at destruction; the next mount tries to start it again.
            }
        }

        {
            const std::lock_guard lock (controllerMutex);

            // Changed while we were saving and reading: save again (and read again, in case
            // this is the same file).
            if (dirty)
                continue;

            mediumFile = file;
            previous.swap (image);
            image.swap (bytes);
            geometry = newGeometry;
            writable = newProtection == WriteProtection::none;
            protection = newProtection;
            dirty = false;
            written = false;
            lastSaveError.clear();
            bytesReadSinceMount = 0;
            ++generation;
            diskChanged = false;
            resetControllerState();
            if (transferBuffer.capacity() > dataBuffer.capacity())
                dataBuffer.swap (transferBuffer);
        }

        // The file stays open for its lock only while the drive may write to it.
        if (newProtection != WriteProtection::none)
            lockedFile.close();
        else if (! keepLock)
            lockedFile = std::move (opened);
        saveTarget = target;
        savedIdentity = identity;
        return juce::Result::ok();
    }
}

juce::Result Dp8473::eject()
{
    const std::lock_guard saveLock (saveMutex);

    for (;;)
    {
        if (auto saved = flushWithSaveLock(); saved.failed())
            return saved;

        std::vector<std::uint8_t> previous;

        {
            const std::lock_guard lock (controllerMutex);
            if (dirty)
                continue;

            mediumFile = juce::File();
            previous.swap (image);
            geometry = Geometry();
            writable = false;
            protection = WriteProtection::none;
            dirty = false;
            written = false;
            lastSaveError.clear();
            bytesReadSinceMount = 0;
            diskChanged = true;
            ++generation;
            resetControllerState();
        }

        lockedFile.close();
        saveTarget.clear();
        savedIdentity.reset();
        return juce::Result::ok();
    }
}

juce::Result Dp8473::flush()
{
    const std::lock_guard saveLock (saveMutex);
    return flushWithSaveLock();
}

void Dp8473::setWriteBackHook (std::function<void()> hook)
{
    const std::lock_guard saveLock (saveMutex);
    writeBackHook = std::move (hook);
}

juce::Result Dp8473::flushWithSaveLock()
{
    // Nothing is allocated while the controller mutex is held: the 68000's thread waits for it
    // at every register access. The image's size and file cannot change meanwhile, because
    // only mount and eject change them and they hold the save mutex, as the caller does.
    const juce::String notSaved (messageNotSaved);
    std::size_t size = 0;
    bool readOnly = false;
    {
        const std::lock_guard lock (controllerMutex);
        if (! dirty)
            return juce::Result::ok();
        readOnly = ! writable || mediumFile == juce::File();
        size = image.size();
    }
    if (readOnly)
        return juce::Result::fail (messageReadOnly);

    std::vector<std::uint8_t> copy;
    try
    {
        // Written now, so that its pages are in memory before the copy under the mutex.
        copy.assign (size, 0);
    }
    catch (const std::exception&)
    {
        const std::lock_guard lock (controllerMutex);
        lastSaveError = notSaved;
        return juce::Result::fail (notSaved);
    }

    std::uint64_t copiedGeneration = 0;
    {
        const std::lock_guard lock (controllerMutex);
        if (image.size() != size)
        {
            lastSaveError = notSaved;
            return juce::Result::fail (notSaved);
        }
        if (size > 0)
            std::memcpy (copy.data(), image.data(), size);
        copiedGeneration = generation;
    }

    if (writeBackHook)
        writeBackHook();

    // The image is written beside its file and then renamed over it, so that the file is
    // replaced whole or not at all. The temporary file goes away with `temporary` in every case.
    const auto target = fileAt (saveTarget);
    bool saved = false;
    DiskImageFile replacement;
    {
        juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
        bool written = false;
        {
            juce::FileOutputStream out (temporary.getFile(), saveStreamBufferSize);
            if (out.openedOk())
            {
                written = out.write (copy.data(), copy.size());
                out.flush();
                written = written && out.getStatus().wasOk();
            }
        }

        if (written)
        {
            // The replaced file keeps the access permissions the user gave the image.
            std::error_code error;
            const auto permissions = fs::status (saveTarget, error).permissions();
            if (! error)
                fs::permissions (pathOf (temporary.getFile()), permissions, error);

            // The new file takes over the drive's lock before it replaces the old one, so that
            // the file at the image's path is locked all the time.
            if (replacement.open (pathOf (temporary.getFile())))
                replacement.lockExclusive();

            // A file that took the mounted one's place (a copy over it, a link re-pointed) is
            // someone else's: it is not replaced. A file that has gone is simply written anew.
            const auto present = identityOfFile (saveTarget);
            const bool sameFile = ! present.has_value() || ! savedIdentity.has_value() || present == savedIdentity;
            saved = sameFile && temporary.overwriteTargetFileWithTemporary();
        }
    }

    if (saved)
    {
        savedIdentity = replacement.isOpen() ? replacement.identity() : identityOfFile (saveTarget);
        lockedFile = std::move (replacement);
    }

    const std::lock_guard lock (controllerMutex);
    if (! saved)
    {
        lastSaveError = notSaved;
        return juce::Result::fail (notSaved);
    }

    lastSaveError.clear();
    // Changes made while the file was being written are not in it: the image stays dirty.
    if (generation == copiedGeneration)
        dirty = false;
    return juce::Result::ok();
}

void Dp8473::saveLoop()
{
    std::unique_lock lock (controllerMutex);

    for (;;)
    {
        if (stopRequested)
            return;

        while (! dirty)
        {
            saveWake.wait (lock);
            if (stopRequested)
                return;
        }

        // A burst of sector writes is saved once: the delay runs from the first change and is
        // not pushed back by the ones that follow.
        const auto deadline = std::chrono::steady_clock::now() + saveDelay;
        while (! stopRequested && std::chrono::steady_clock::now() < deadline)
            saveWake.wait_until (lock, deadline);
        if (stopRequested)
            return;

        lock.unlock();
        bool saved = false;
        {
            const std::lock_guard saveLock (saveMutex);
            saved = flushWithSaveLock().wasOk();
        }
        lock.lock();

        if (! saved)
        {
            const auto retryAt = std::chrono::steady_clock::now() + retryDelay;
            while (! stopRequested && std::chrono::steady_clock::now() < retryAt)
                saveWake.wait_until (lock, retryAt);
        }

        if (stopRequested)
            return;
    }
}

bool Dp8473::isMounted() const
{
    const std::lock_guard lock (controllerMutex);
    return hasMedium();
}

bool Dp8473::isWritable() const
{
    const std::lock_guard lock (controllerMutex);
    return writable;
}

std::uint64_t Dp8473::mediaBytesRead() const
{
    const std::lock_guard lock (controllerMutex);
    return bytesReadSinceMount;
}

bool Dp8473::writtenSinceMount() const
{
    const std::lock_guard lock (controllerMutex);
    return written;
}

juce::File Dp8473::mountedFile() const
{
    const std::lock_guard lock (controllerMutex);
    return mediumFile;
}

juce::MemoryBlock Dp8473::mountedImageSnapshot() const
{
    // The block is allocated (and its pages touched) before the controller mutex is taken, so
    // that the 68000's thread waits at most for the copy. A mount or eject in between changes
    // the size; then the block is made again.
    juce::MemoryBlock copy;
    for (;;)
    {
        std::size_t size = 0;
        {
            const std::lock_guard lock (controllerMutex);
            size = image.size();
        }
        if (size == 0)
            return {};

        try
        {
            copy.setSize (size, false);
        }
        catch (const std::exception&)
        {
            return {};
        }
        if (copy.getData() == nullptr || copy.getSize() != size)
            return {};
        copy.fillWith (0); // brings the pages in now rather than during the copy

        const std::lock_guard lock (controllerMutex);
        if (image.size() == size)
        {
            std::memcpy (copy.getData(), image.data(), size);
            return copy;
        }
    }
}

juce::String Dp8473::mountedDescription() const
{
    // What the text needs is taken under the mutex; the text is put together without it.
    juce::File file;
    Geometry shown;
    bool medium = false, changed = false, saveFailed = false;
    auto why = WriteProtection::none;
    {
        const std::lock_guard lock (controllerMutex);
        medium = hasMedium();
        file = mediumFile;
        shown = geometry;
        why = protection;
        changed = dirty;
        saveFailed = lastSaveError.isNotEmpty();
    }

    if (! medium)
        return "No disk mounted";

    auto text = file.getFileName()
                + " " + juce::String::charToString (static_cast<juce::juce_wchar> (0x2014)) + " "
                + juce::String (shown.tracks) + " tracks, "
                + juce::String (shown.heads) + " sides, "
                + juce::String (shown.sectorsPerTrack) + " sectors";
    switch (why)
    {
        case WriteProtection::none: break;
        case WriteProtection::file: text << " (read-only)"; break;
        case WriteProtection::folder: text << " (read-only: cannot save in its folder)"; break;
        case WriteProtection::inUse: text << " (read-only: in use elsewhere)"; break;
    }
    if (changed)
        text << " *";
    if (saveFailed)
        text << " (save failed; retrying)";
    return text;
}
} // namespace wave::firmware
