// Disk images in the emulated drive, the active bank set, and the per-instance folder in the
// temporary directory that holds the processor's own disk images.

#include "firmware/Dp8473.h"
#include "firmware/DosFloppyImage.h"
#include "plugin/processor/HostFiles.h"
#include "plugin/processor/PluginProcessor.h"

namespace
{
// A disk image larger than this is no floppy the drive knows.
constexpr std::uint64_t largestDiskImageBytes = wave::firmware::Dp8473::largestImageBytes;

// An instance's folder is named by its identifier, 32 hexadecimal digits.
bool isInstanceFolderName (const juce::String& name)
{
    return name.length() == 32 && name.containsOnly ("0123456789abcdefABCDEF");
}

// The folder of all instances' folders that `file` lies in: this build's, or one of an earlier
// build, which kept the instances' folders in a parent of another name ending in " Host State" (a
// state saved by one of those names its temporary disk by such a path). None when there is none.
juce::File hostStateFolderAbove (const juce::File& file)
{
    if (file == juce::File())
        return {};
    for (auto f = file;; f = f.getParentDirectory())
    {
        const auto parent = f.getParentDirectory();
        if (f.getFileName() == VantrelAudioProcessor::hostStateFolderName)
            return f;
        if (isInstanceFolderName (f.getFileName()) && parent.getFileName().endsWith (" Host State"))
            return parent;
        if (parent == f)
            return {};
    }
}
} // namespace

bool VantrelAudioProcessor::isInsideAnyHostStateDirectory (const juce::File& file)
{
    return hostStateFolderAbove (file) != juce::File();
}

bool VantrelAudioProcessor::isInsideHostStateDirectory (const juce::File& file) const
{
    return wave::plugin::isWithinFolder (file, hostStateDirectory);
}

juce::File VantrelAudioProcessor::getRestoredHostStateDirectory() const
{
    return restoredHostStateDirectory;
}

juce::File VantrelAudioProcessor::mountedDiskCopiedFrom() const
{
    const juce::ScopedLock state (stateLock);
    if (restoredDiskCopy == juce::File() || master.diskController().mountedFile() != restoredDiskCopy)
        return {};
    return restoredDiskOrigin;
}

bool VantrelAudioProcessor::mountedDiskHoldsWrites() const
{
    const juce::ScopedLock state (stateLock);
    return mountedDiskHoldsWritesLocked();
}

bool VantrelAudioProcessor::mountedDiskHoldsWritesLocked() const
{
    const auto& drive = master.diskController();
    if (! drive.isMounted())
        return false;
    return drive.writtenSinceMount() || (restoredWrittenDisk != juce::File() && drive.mountedFile() == restoredWrittenDisk);
}

bool VantrelAudioProcessor::createHostStateDirectory()
{
    // The temporary directory may be shared by every user of the computer: the folder of all
    // instances and each instance's folder are this user's alone.
    if (! wave::plugin::createPrivateFolder (hostStateDirectory.getParentDirectory())
        || ! wave::plugin::createPrivateFolder (hostStateDirectory))
        return false;
    // The lock tells later starts that the folder is in use; a folder without it is left alone
    // all the same, so a lock that cannot be had costs nothing but the clean-up after a crash.
    hostStateFolderLock.take (hostStateDirectory);
    restoredHostStateDirectory = hostStateDirectory;
    return true;
}

void VantrelAudioProcessor::disarmBankInstall() noexcept
{
    bankInstallPending.store (0, std::memory_order_release);
    bankInstallDueTime.store (0, std::memory_order_release);
    bankInstallReturnsToPlay.store (false, std::memory_order_release);
    deferredProgramSelection.store (-1, std::memory_order_release);
    returnToPlayOnRelease70.store (false, std::memory_order_release);
    deferredModeSwitchPending.store (false, std::memory_order_release);
    modeRestorePending.store (false, std::memory_order_release);
}

juce::Result VantrelAudioProcessor::createBlankDiskImage (const juce::File& file)
{
    const juce::ScopedLock state (stateLock); // what a state save reads
    const auto image = file.getFileExtension().isEmpty() ? file.withFileExtension ("img") : file;
    if (const auto created = wave::firmware::DosFloppyImage::createEmpty (image); created.failed())
        return created;
    return mountDiskImage (image);
}

juce::Result VantrelAudioProcessor::mountDiskImage (const juce::File& chosen)
{
    return mountDiskImage (chosen, true);
}

juce::Result VantrelAudioProcessor::mountDiskImage (const juce::File& chosen, bool applyProgramOfItsSet)
{
    const juce::ScopedLock state (stateLock); // what a state save reads
    disarmBankInstall();

    // An image in another instance's folder goes when that instance goes: a copy of it in this
    // instance's folder is mounted instead. Those folders lie in the temporary folder, which other
    // users may share: the image is read only where it and its folders are this user's own and no
    // link leads elsewhere.
    auto file = chosen;
    if (const auto top = hostStateFolderAbove (chosen); top != juce::File() && ! isInsideHostStateDirectory (chosen))
    {
        if (! wave::plugin::isOwnRealFileWithin (chosen, top))
            return juce::Result::fail ("The selected disk image could not be read.");
        juce::MemoryBlock bytes;
        if (! wave::plugin::readRegularFile (chosen, largestDiskImageBytes, bytes))
            return master.mountDiskImage (chosen); // the drive says what is wrong with it
        if (restoredHostStateDirectory == juce::File() && ! createHostStateDirectory())
            return juce::Result::fail ("The selected disk image could not be read.");
        file = restoredHostStateDirectory.getNonexistentChildFile (chosen.getFileNameWithoutExtension(), chosen.getFileExtension(), false);
        if (! file.replaceWithData (bytes.getData(), bytes.getSize()))
            return juce::Result::fail ("The selected disk image could not be read.");
    }

    if (const auto mounted = master.mountDiskImage (file); mounted.failed())
        return mounted;

    const bool ours = isInsideHostStateDirectory (file);
    if (! ours)
        removeRestoredHostStateDisk();

    parameters.state.setProperty ("mountedDiskImage", file.getFullPathName(), nullptr);
    if (! ours)
        parameters.state.setProperty ("diskImageChooserDirectory", file.getParentDirectory().getFullPathName(), nullptr);

    // A bank file on the disk. While a firmware runs, mounting changes neither its memory nor what
    // the host shows: a user may mount a disk to save onto it what the machine holds. The set is
    // armed, and installed once, when the firmware has read the file from the drive (the machine's
    // own load of the bank); it becomes the active set then. Without a firmware it is the active
    // set at once and plays. The image is read again only while it is still a regular file of a
    // floppy's size.
    const auto size = wave::plugin::regularFileSize (file);
    wave::firmware::DosFloppyImage::SetupFile setup;
    if (size.has_value() && *size <= largestDiskImageBytes && wave::firmware::DosFloppyImage::readWaveSetup (file, setup).wasOk())
    {
        auto set = std::make_shared<WaveFactorySet>();
        set->load (setup.data.getData(), setup.data.getSize());
        if (set->report.valid)
        {
            const bool firmwareLoadsIt = runningFirmwareIs1700();
            // Disarmed above before the set is put in place, armed with this mount's count after.
            armedPerformanceSet.publish (set);
            const auto generation = armedSetGeneration.fetch_add (1, std::memory_order_acq_rel) + 1;
            bankInstallDueTime.store (setup.data.getSize(), std::memory_order_release);
            bankInstallReturnsToPlay.store (true, std::memory_order_release);
            bankInstallPending.store (generation, std::memory_order_release);
            if (! firmwareLoadsIt)
            {
                setActivePerformanceSet (set);
                if (applyProgramOfItsSet)
                    applyProgramOfNewSet();
            }
        }
    }
    return juce::Result::ok();
}

void VantrelAudioProcessor::activateInstalledSet()
{
    // The firmware has loaded the armed set into its banks (the audio block installed them): from
    // now on it is the active set, whose programs the host shows.
    // The set the block installed, unless another disk was mounted since.
    const auto installed = installedArmedSetGeneration.exchange (0, std::memory_order_acq_rel);
    if (installed == 0 || installed != armedSetGeneration.load (std::memory_order_acquire))
        return;
    auto set = armedPerformanceSet.current();
    if (isUsableSet (set.get()) && set != currentPerformanceSet())
        setActivePerformanceSet (std::move (set));
}

juce::Result VantrelAudioProcessor::ejectDiskImage()
{
    const juce::ScopedLock state (stateLock); // what a state save reads
    if (const auto ejected = master.ejectDiskImage(); ejected.failed())
        return ejected;

    disarmBankInstall();
    removeRestoredHostStateDisk();
    parameters.state.removeProperty ("mountedDiskImage", nullptr);
    return juce::Result::ok();
}

void VantrelAudioProcessor::removeRestoredHostStateDisk()
{
    if (restoredHostStateDirectory == juce::File())
        return;

    const auto inside = restoredHostStateDirectory.getFullPathName() + juce::File::getSeparatorString();
    if (master.diskController().mountedFile().getFullPathName().startsWith (inside))
        master.ejectDiskImage();

    if (restoredHostStateDirectory.exists())
        restoredHostStateDirectory.deleteRecursively();
    hostStateFolderLock.release();
    restoredHostStateDirectory = juce::File();
    restoredDiskCopy = juce::File();
    restoredDiskOrigin = juce::File();
    restoredWrittenDisk = juce::File();
}

void VantrelAudioProcessor::setActivePerformanceSet (std::shared_ptr<const WaveFactorySet> set)
{
    if (isUsableSet (set.get()))
        engine.loadWaveSetUserTables (set->image);
    activePerformanceSet.publish (std::move (set));
    // The program list and its names changed.
    notifyHostOfProgramChange();
}
