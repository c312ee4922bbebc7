// Firmware loading, the boot of the master and voice boards, the wavetable ROM search and the
// cold start.

#include "plugin/processor/HostFiles.h"
#include "plugin/processor/PluginProcessor.h"

#include <algorithm>

namespace
{
using Report = wave::firmware::Bundle::Report;

constexpr const char* rememberFailureSentence = " The firmware loaded, but its folder could not be remembered for new instances.";
} // namespace

void VantrelAudioProcessor::loadRememberedFirmware()
{
    juce::MemoryBlock text;
    // The file holds one path; anything larger is not one of ours.
    if (! wave::plugin::readRegularFile (firmwareFolderFile, 65536, text))
        return;

    const auto path = text.toString().trim();
    if (! juce::File::isAbsolutePath (path))
        return;

    const juce::File folder (path);
    if (folder.isDirectory())
        loadFirmware (folder, false);
}

Report VantrelAudioProcessor::loadFirmware (const juce::File& folder, bool remember)
{
    const juce::ScopedLock state (stateLock); // what a state save reads
    // The images are read and classed before anything of the running machine is touched.
    wave::firmware::Bundle loaded (verifiedDigests.master, verifiedDigests.voice);
    auto report = loaded.load (folder);
    {
        const juce::SpinLock::ScopedLockType refused (refusedFirmwareLock);
        refusedFirmwareHeadline = report.status == 0 ? report.headline : juce::String();
    }
    if (report.status == 0)
        return report;

    bundle = std::move (loaded);
    report = startLoadedFirmware (report, true);

    if (remember)
    {
        const auto where = firmwareFolderFile.getParentDirectory();
        const bool remembered = where.createDirectory().wasOk()
                                && firmwareFolderFile.replaceWithText (bundle.folder.getFullPathName(), false, false, "\n");
        if (! remembered)
            report.detail += rememberFailureSentence;
    }
    return report;
}

juce::String VantrelAudioProcessor::firmwareAbsenceHeadline() const
{
    static const juce::String missing ("FIRMWARE MISSING"); // what a load without both images says
    if (master.isLoaded())
        return {};
    const juce::SpinLock::ScopedLockType refused (refusedFirmwareLock);
    return refusedFirmwareHeadline.isNotEmpty() ? refusedFirmwareHeadline : missing;
}

Report VantrelAudioProcessor::startLoadedFirmware (const Report& report, bool rememberInTree)
{
    if (report.status == 0)
        return report;

    decodeFactoryTablesForBoot();
    {
        const MachineHold hold (*this);
        bootMachine (report, rememberInTree);
    }
    findWavetableRomAfterBoot();
    return report;
}

void VantrelAudioProcessor::decodeFactoryTablesForBoot()
{
    // The engine keeps its bank unless this is the genuine 1.700 master image. Its loaders publish
    // atomically, so the decode needs no hold on the audio callback.
    engine.loadWaveFactoryRom (bundle.master);
}

void VantrelAudioProcessor::bootMachine (const Report& report, bool rememberInTree)
{
    jassert (machineHoldDepth > 0);

    for (auto& byte : sharedRam)
        byte.store (0, std::memory_order_relaxed);

    if (rememberInTree && bundle.folder.isDirectory())
        parameters.state.setProperty ("firmwareDirectory", bundle.folder.getFullPathName(), nullptr);

    const bool verified = report.status == 2;
    master.setOs1700Layout (report.version == "1.700");
    if (master.loadAndStart (bundle.master))
    {
        master.runCycles (2000000);
        if (verified)
            master.runOs1700InitialisationFileLoad();
    }

    // All three boards get the image, whatever the earlier ones said.
    bool voicesLoaded = true;
    for (auto& board : voiceBoards)
        voicesLoaded = board.loadAndReset (bundle.voice) && voicesLoaded;

    if (voicesLoaded)
    {
        // Each board runs until it waits for the master (the test comes before each run).
        for (auto& board : voiceBoards)
            for (int run = 0; run < 20 && ! board.waitingForMasterAcknowledgement(); ++run)
                board.runCycles (100000);

        const auto all = [this] (auto&& predicate)
        {
            return std::all_of (voiceBoards.begin(), voiceBoards.end(), predicate);
        };
        const auto waiting = [] (const auto& board) { return board.waitingForMasterAcknowledgement(); };
        const auto inService = [] (const auto& board) { return board.reachedServiceLoop(); };

        // Only the verified 1.700 pair goes on through the hand-overs.
        if (all (waiting) && verified && master.runOs1700VoiceBoardLoaderHandoff (3))
        {
            for (int round = 0; round < 20 && ! all (inService); ++round)
                for (auto& board : voiceBoards)
                    if (! board.reachedServiceLoop())
                        board.runCycles (500000);

            if (all (inService))
            {
                master.completeOs1700VoiceBoardServiceHandoff();
                for (int round = 0; round < 40; ++round)
                {
                    master.runCycles (50000);
                    for (auto& board : voiceBoards)
                        board.runCycles (100000);
                }
            }
        }
    }

    if (master.isLoaded())
        handCalibrationCodesToMachine();

    // The active bank set fills the firmware's banks and the engine's user tables. A disk's set
    // that became active at its mount, with no firmware to load it then, is installed by this:
    // once the firmware reads the disk it is not put there again over what was edited since.
    if (const auto set = currentPerformanceSet(); isUsableSet (set.get()))
    {
        engine.loadWaveSetUserTables (set->image);
        if (master.installSoundBank (set->sounds) && master.installPerformanceBank (set->performances)
            && armedPerformanceSet.current() == set)
        {
            bankInstallPending.store (0, std::memory_order_release);
            bankInstallDueTime.store (0, std::memory_order_release);
            bankInstallReturnsToPlay.store (false, std::memory_order_release);
        }
    }
}

void VantrelAudioProcessor::findWavetableRomAfterBoot()
{
    // With the factory tables decoded from the master image no ROM image is needed. The search
    // reads files only and publishes through the engine's loaders, so the audio callback runs on.
    if (! engine.wavetables.factoryTables() && bundle.folder.isDirectory())
        discoverWavetableRom();
}

void VantrelAudioProcessor::discoverWavetableRom()
{
    const auto remembered = parameters.state.getProperty ("wavetableRomFile").toString();
    if (remembered.isNotEmpty() && juce::File::isAbsolutePath (remembered) && loadWavetableRom (juce::File (remembered)))
        return;

    wave::plugin::RomSearchLimits limits;
    limits.smallestBytes = smallestWavetableRomBytes;
    limits.largestBytes = largestWavetableRomBytes;
    for (const auto& candidate : wave::plugin::wavetableRomCandidates (bundle.folder, limits))
        if (loadWavetableRom (candidate))
            return;
}

bool VantrelAudioProcessor::loadWavetableRom (const juce::File& file)
{
    const juce::ScopedLock state (stateLock); // what a state save reads
    juce::MemoryBlock image;
    if (! wave::plugin::readRegularFile (file, largestWavetableRomBytes, image) || image.isEmpty())
        return false;
    // Tables 65 to 128 stay the active set's: the set's user tables go over the image before the
    // bank is published, so that no chunk plays the image's own tables there in between.
    const auto set = currentPerformanceSet();
    const bool loaded = isUsableSet (set.get()) ? engine.loadWavetableRom (image, set->image)
                                                : engine.loadWavetableRom (image);
    if (! loaded)
        return false;

    parameters.state.setProperty ("wavetableRomFile", file.getFullPathName(), nullptr);
    return true;
}

void VantrelAudioProcessor::resetToColdStart()
{
    const juce::ScopedLock state (stateLock); // what a state save reads
    // What touches files or decodes is done before the audio callback is held off: the disk's
    // changes are written back now, so that the eject below has nothing left to write.
    if (bundle.status != 0)
        decodeFactoryTablesForBoot();
    master.flushDiskImage();
    {
        const MachineHold hold (*this);

        cancelPendingUpdate();
        asyncUpdateRequested.store (false, std::memory_order_release);

        glideRateOverride.store (-1, std::memory_order_release);
        glideActiveOverride.store (-1, std::memory_order_release);

        for (auto* request : { &pendingProgramSelection, &pendingInstrumentSelection, &pendingInstrumentEditTarget,
                               &pendingPageSwitch, &pageRequestSwitch, &pageStepRequest, &asyncProgram,
                               &expectedFirmwareProgram, &deferredProgramSelection, &heldEditTarget })
            request->store (-1, std::memory_order_release);
        for (auto& value : pendingPerformanceFaderValues)
            value.store (-1, std::memory_order_release);
        for (auto& value : pendingInstrumentFaderValues)
            value.store (-1, std::memory_order_release);

        for (auto* flag : { &followFirmwareEditTarget, &editTargetDelayRequest, &page71Restart, &pageRequestActive,
                            &pageRequestQueued, &bankInstallReturnsToPlay, &returnToPlayOnRelease70,
                            &modeRestorePending, &deferredModeSwitchPending, &page57Active, &page58Active,
                            &calibrationCaptureArmed, &calibrationCaptureEnding, &calibrationPushRequested,
                            &glideWatchRestart })
            flag->store (false, std::memory_order_release);
        for (auto* counter : { &lastInstrumentEditPage, &glideTogglePressCount, &stepButtonCount, &keyboardOctaveShift,
                               &keyboardOctaveShiftHoldoff })
            counter->store (0, std::memory_order_release);
        bankInstallPending.store (0, std::memory_order_release);
        bankInstallDueTime.store (0, std::memory_order_release);
        playPageReset.store (true, std::memory_order_release);
        requestedKeyboardOctaveShift.store (2, std::memory_order_release);
        for (auto& channel : noteRemapTable)
            channel.fill (-1);

        // The audio thread's own timeline and synchronisation state.
        resetSyncStateForColdStart();
        firmwareMidiBacklog.clear();
        keyboardOctavePulses = 0;
        keyboardOctaveRequestSeen = 2;
        glideWatchExpectedBit = -1;
        glideWatchCountdown = 0;

        ejectDiskImage();
        setActivePerformanceSet (nullptr);

        factoryProgram.store (0, std::memory_order_release);
        performanceFadersTouched.store (0, std::memory_order_release);
        instrumentButtonMode = 0;
        resetPanelForColdStart();
        parameters.state.setProperty ("factoryProgram", 0, nullptr);

        publishColdStartRecords();
        engine.reset();

        if (bundle.status != 0)
            bootMachine (bundle.report(), false);
    }
    if (bundle.status != 0)
        findWavetableRomAfterBoot();
}

void VantrelAudioProcessor::publishColdStartRecords()
{
    auto empty = std::make_shared<PerformanceSnapshot>();
    empty->selectedInstrument = -1;
    performanceSnapshot.publish (std::move (empty));
    instrumentSoundSeed.publish (std::make_shared<PerformanceInstrumentSoundSeed>());
}

juce::File VantrelAudioProcessor::getPanelSkinFile() const
{
    return firmwareFolderFile.getSiblingFile (firmwareFolderFile.getFileNameWithoutExtension() + "-panel-skin.txt");
}

juce::Result VantrelAudioProcessor::rememberPanelSkin (const juce::File& skin)
{
    const auto file = getPanelSkinFile();
    if (const auto created = file.getParentDirectory().createDirectory(); created.failed())
        return created;

    // The built-in panel is an empty file (replaceWithText would delete the file instead).
    const auto text = skin == juce::File() ? juce::String() : skin.getFullPathName();
    juce::FileOutputStream out (file);
    const bool written = out.openedOk() && out.setPosition (0) && out.truncate().wasOk()
                         && out.writeText (text, false, false, nullptr);
    out.flush();
    if (! written || out.getStatus().failed())
        return juce::Result::fail ("Could not save the panel skin preference.");
    return juce::Result::ok();
}
