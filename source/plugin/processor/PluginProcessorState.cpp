// The plug-in state: the parameter tree "WaveState" with the whole machine as properties of its
// root (disk bytes, the active bank set with the banks as the firmware holds them, the
// performance description, the firmware's edit buffers, calibration, panel, keyboard and pots).
//
// Saving copies what it needs and holds the audio callback only while it copies the firmware's
// banks and the machine's small state (a few hundred microseconds); the XML and its base64 are
// built afterwards. Restoring reads and checks every field of the blob first, as outside input,
// and holds the audio callback off only while it boots the firmware and installs records.
// Both take stateLock, so a host may call them from a thread of its own.

#include "firmware/Dp8473.h"
#include "plugin/processor/CheckedXml.h"
#include "plugin/processor/HostFiles.h"
#include "plugin/processor/PanelTables.h"
#include "plugin/processor/PluginProcessor.h"
#include "plugin/processor/SoundRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr std::size_t soundBankBytes = 65536;
constexpr std::size_t performanceBankBytes = 131072;

constexpr std::size_t editBufferRecordBytes = 2584;
constexpr std::uint8_t editBufferMagic[4] { 0x45, 0x56, 0x41, 0x57 }; // "EVAW"
constexpr int editBufferVersion = 2;

constexpr const char* sessionDiskName = "Session Disk.img";

// The parameter tree's type, the root tag of every state (the tree is made with it in
// PluginProcessor.cpp). Named here so that a restore on a host thread need not read the live
// tree, which another thread's restore may be replacing, to learn it.
constexpr const char* stateTreeType = "WaveState";

// The properties a save writes on the tree's root, in the order it writes them. A save removes
// them all from its copy of the tree first, so that they always come in this order, whatever
// order the tree had them in.
constexpr const char* savedMachineKeys[] {
    "machineStateSchema", "factoryProgram", "factoryStateSchema", "performanceFadersTouched", "firmwareDirectory",
    "mountedDiskImage", "machineDiskImageName", "machineDiskImageData", "machineDiskImageWritten", "machineHasActiveSet", "machineActiveSetData",
    "machinePerformanceSnapshot", "machineFirmwareEditBuffers", "machineVcfCalibration", "machineSelectedLfo",
    "machineWaveEnvelopePage", "machineFilterSelection", "machineSelectedMode", "machineSelectedEdit",
    "machineInstrumentEditPage", "machineInstrumentButtonMode", "machineOscillatorOctave1", "machineOscillatorOctave2",
    "machineMidiIsLocalKeyboard", "machineKeyboardOctaveShift", "machineKeyboardModWheel", "machineKeyboardFreeWheel",
    "machinePanelPotAdcValues",
};

// Properties the tree keeps between saves, which travel with it as they are.
constexpr const char* keptTreeKeys[] { "wavetableRomFile", "diskImageChooserDirectory" };

// The machine's bytes: a restore reads them and never keeps them in the live tree (a save writes
// them afresh).
constexpr const char* machineByteKeys[] { "machineActiveSetData", "machineDiskImageData", "machinePerformanceSnapshot",
                                         "machineFirmwareEditBuffers" };

bool isOneOf (const juce::Identifier& key, const auto& names)
{
    for (const char* name : names)
        if (key.toString() == name)
            return true;
    return false;
}

void putInt32 (std::uint8_t* at, std::int32_t v)
{
    const auto u = (std::uint32_t) v;
    for (int i = 0; i < 4; ++i)
        at[i] = (std::uint8_t) (u >> (8 * i));
}

std::int32_t getInt32 (const std::uint8_t* at)
{
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= (std::uint32_t) at[i] << (8 * i);
    return (std::int32_t) u;
}

// Binary properties: anything but bytes (a text under a bytes key) counts as absent.
const juce::MemoryBlock* bytesOf (const juce::ValueTree& tree, const char* key)
{
    const auto& v = tree.getProperty (key);
    return v.isBinaryData() ? v.getBinaryData() : nullptr;
}

// Integer properties: a missing, non-numeric or non-finite value gives the default; anything else
// is held to the range before it becomes an int.
int intOf (const juce::ValueTree& tree, const char* key, int fallback, int low, int high)
{
    const auto& v = tree.getProperty (key);
    if (v.isVoid() || v.isUndefined() || v.isBinaryData() || v.isObject() || v.isArray() || v.isMethod())
        return fallback;
    double d = fallback;
    if (v.isString())
    {
        const auto text = v.toString().trim();
        if (! text.containsOnly ("-+0123456789.eE") || text.isEmpty())
            return fallback;
        d = text.getDoubleValue();
    }
    else
        d = (double) v;
    if (! std::isfinite (d))
        return fallback;
    return (int) std::clamp (d, (double) low, (double) high);
}

bool boolOf (const juce::ValueTree& tree, const char* key, bool fallback)
{
    const auto& v = tree.getProperty (key);
    if (v.isBool() || v.isInt() || v.isInt64() || v.isDouble())
    {
        const double d = (double) v;
        return std::isfinite (d) ? d != 0.0 : fallback;
    }
    if (v.isString())
    {
        const auto text = v.toString().trim();
        if (text.equalsIgnoreCase ("true") || text == "1")
            return true;
        if (text.equalsIgnoreCase ("false") || text == "0")
            return false;
    }
    return fallback;
}

// An absolute path named by the state, or none.
juce::File fileOf (const juce::ValueTree& tree, const char* key)
{
    const auto text = tree.getProperty (key).toString();
    if (text.isEmpty() || text.length() > 4096 || ! juce::File::isAbsolutePath (text) || text.containsChar (0))
        return {};
    return juce::File (text);
}

// Whether a folder named by a state holds a firmware pair, in itself or in one of its own
// folders. The pair loader's own search is bounded too, but a saved project is not the user's
// choice of the moment: a state naming "/" or a home folder is turned away here at once, before
// the loader reads thousands of entries looking for a pair.
bool holdsFirmwarePair (const juce::File& folder)
{
    const auto holdsBoth = [] (const juce::File& f)
    {
        bool masterImage = false, voiceImage = false;
        int seen = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (f, false, "*", juce::File::findFiles))
        {
            const auto name = entry.getFile().getFileName();
            masterImage = masterImage || name.equalsIgnoreCase ("w2sys.bin");
            voiceImage = voiceImage || name.equalsIgnoreCase ("wdv.sys");
            if ((masterImage && voiceImage) || ++seen > 4096)
                break;
        }
        return masterImage && voiceImage;
    };
    if (! folder.isDirectory())
        return false;
    if (holdsBoth (folder))
        return true;
    int folders = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findDirectories))
        if (++folders > 64 || holdsBoth (entry.getFile()))
            return folders <= 64;
    return false;
}

// The name a restored disk image gets in the per-instance folder: a legal file name without a
// leading dot or control characters, with a floppy extension; else "Session Disk.img".
juce::String restoredDiskName (const juce::String& saved)
{
    auto name = juce::File::createLegalFileName (saved.substring (0, 200)).removeCharacters ("\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f").trim();
    while (name.startsWithChar ('.'))
        name = name.substring (1).trim();
    if (name.isEmpty())
        return sessionDiskName;
    const auto extension = juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (name)).getFileExtension().toLowerCase();
    if (extension != ".img" && extension != ".ima" && extension != ".dsk" && extension != ".st")
        name << ".img";
    return name;
}

// The tree a restore gives the parameters: the root's properties the state defines (without the
// machine's bytes) and one child for each host parameter the blob names, holding its id and, when
// it is a finite number, its value (a parameter without one takes its default; the framework
// would store NaN). Everything else is left out.
juce::ValueTree liveTreeOf (const juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    juce::ValueTree live (stateTreeType);
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto key = tree.getPropertyName (i);
        if ((isOneOf (key, savedMachineKeys) || isOneOf (key, keptTreeKeys)) && ! isOneOf (key, machineByteKeys) && ! live.hasProperty (key))
            live.setProperty (key, tree.getProperty (key), nullptr);
    }

    static const juce::Identifier parameterType ("PARAM"), idKey ("id"), valueKey ("value");
    for (const auto& child : tree)
    {
        if (! child.hasType (parameterType))
            continue;
        const auto id = child.getProperty (idKey).toString();
        if (id.isEmpty() || parameters.getParameter (id) == nullptr || live.getChildWithProperty (idKey, id).isValid())
            continue;

        juce::ValueTree kept (parameterType);
        kept.setProperty (idKey, id, nullptr);
        const auto& v = child.getProperty (valueKey);
        const auto text = v.toString().trim();
        const bool number = v.isInt() || v.isInt64() || v.isDouble() || v.isBool()
                            || (v.isString() && text.isNotEmpty() && text.containsOnly ("-+0123456789.eE"));
        if (number && std::isfinite ((double) (v.isString() ? text.getDoubleValue() : (double) v)))
            kept.setProperty (valueKey, v, nullptr);
        live.appendChild (kept, nullptr);
    }
    return live;
}
} // namespace

//==================================================================================================
// What a save copies, under stateLock (and the short callback hold for the machine's part).

struct VantrelAudioProcessor::SavedMachine
{
    juce::ValueTree tree;
    int program = 0;
    int fadersTouched = 0;
    juce::File firmwareFolder;
    juce::File mountedFile, diskOrigin;
    bool diskWritten = false;
    juce::MemoryBlock diskBytes;
    std::shared_ptr<const WaveFactorySet> set;
    bool banksCopied = false;
    std::vector<std::uint8_t> soundBanks, performanceBanks;
    std::shared_ptr<const PerformanceSnapshot> performance;
    std::shared_ptr<const FirmwareSelectedSoundState> firmwareSound;
    std::shared_ptr<const HostMachineSnapshot> hostMachine;
    std::shared_ptr<const PerformanceInstrumentSoundSeed> seed;
    std::array<std::uint16_t, 48> calibration {};
    int selectedLfo = 0, waveEnvelopePage = 0, filterSelection = 0, selectedMode = 39, selectedEdit = -1;
    int instrumentEditPage = 0, instrumentButtonMode = 0, octave1 = 0, octave2 = 0;
    bool midiIsLocal = false;
    int keyboardOctaveShift = 0, modWheel = 0, freeWheel = 64;
    std::array<std::uint8_t, 55> pots {};
};

void VantrelAudioProcessor::captureMachineForSave (SavedMachine& saved)
{
    saved.tree = parameters.copyState();
    saved.program = factoryProgram.load (std::memory_order_acquire);
    saved.fadersTouched = performanceFadersTouched.load (std::memory_order_acquire);
    saved.firmwareFolder = bundle.folder;
    if (master.diskController().isMounted())
    {
        saved.mountedFile = master.diskController().mountedFile();
        saved.diskBytes = master.diskController().mountedImageSnapshot(); // under the drive's own lock
        if (restoredDiskCopy != juce::File() && saved.mountedFile == restoredDiskCopy)
            saved.diskOrigin = restoredDiskOrigin;
        // The user's own file has the instrument's writes written back to it; a temporary disk
        // holds the only copy of them.
        saved.diskWritten = isInsideAnyHostStateDirectory (saved.mountedFile) && mountedDiskHoldsWritesLocked();
    }
    saved.set = currentPerformanceSet();
    saved.performance = performanceSnapshot.current();
    saved.firmwareSound = firmwareSelectedSound.current();
    saved.hostMachine = hostMachineSnapshot.current();
    saved.seed = instrumentSoundSeed.current();
    saved.soundBanks.resize (soundBankBytes);
    saved.performanceBanks.resize (performanceBankBytes);

    // The short hold: the firmware does not run while its banks and the calibration codes it may
    // be writing are copied.
    {
        const juce::ScopedLock audio (getCallbackLock());
        const auto start = juce::Time::getHighResolutionTicks(); // held from here
        saved.banksCopied = isUsableSet (saved.set.get()) && firmwareBanksReadable();
        if (saved.banksCopied)
        {
            readSharedBytes (firmwareSoundBank, saved.soundBanks.data(), soundBankBytes);
            readSharedBytes (firmwarePerformanceBank, saved.performanceBanks.data(), performanceBankBytes);
        }
        saved.calibration = vcfCalibrationCodes;
        for (std::size_t i = 0; i < saved.pots.size(); ++i)
            saved.pots[i] = master.panelAnalogByte (wave::panel::visiblePots[i].adcChannel);
        saveHoldSeconds.store (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start), std::memory_order_relaxed);
    }

    saved.selectedLfo = selectedLfo.load();
    saved.waveEnvelopePage = waveEnvelopePage.load();
    saved.filterSelection = filterSelection.load();
    saved.selectedMode = selectedMode.load();
    saved.selectedEdit = selectedEdit.load();
    saved.instrumentEditPage = lastInstrumentEditPage.load();
    saved.instrumentButtonMode = instrumentButtonMode.load();
    saved.octave1 = oscillatorOctave1.load();
    saved.octave2 = oscillatorOctave2.load();
    saved.midiIsLocal = getMidiIsLocalKeyboard();
    saved.keyboardOctaveShift = keyboardOctaveShift.load();
    saved.modWheel = modWheelValue.load();
    saved.freeWheel = freeWheelValue.load();
}

void VantrelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    SavedMachine saved;
    {
        const juce::ScopedLock state (stateLock);
        captureMachineForSave (saved);
    }

    auto& tree = saved.tree;
    tree.removeProperty ("ecoMode", nullptr);
    for (const auto* key : savedMachineKeys)
        tree.removeProperty (key, nullptr);

    tree.setProperty ("machineStateSchema", 2, nullptr);
    tree.setProperty ("factoryProgram", saved.program, nullptr);
    tree.setProperty ("factoryStateSchema", 1, nullptr);
    tree.setProperty ("performanceFadersTouched", saved.fadersTouched, nullptr);
    if (saved.firmwareFolder.isDirectory())
        tree.setProperty ("firmwareDirectory", saved.firmwareFolder.getFullPathName(), nullptr);

    if (saved.mountedFile != juce::File())
    {
        // A disk in a per-instance folder is known by its name alone: the folder's path is new
        // in every instance (two saves of the same machine would differ), and its bytes travel
        // with the state anyway. A copy that a restore made of the user's own image names that.
        if (! isInsideAnyHostStateDirectory (saved.mountedFile))
            tree.setProperty ("mountedDiskImage", saved.mountedFile.getFullPathName(), nullptr);
        else if (saved.diskOrigin != juce::File() && ! isInsideAnyHostStateDirectory (saved.diskOrigin))
            tree.setProperty ("mountedDiskImage", saved.diskOrigin.getFullPathName(), nullptr);
        tree.setProperty ("machineDiskImageName", saved.mountedFile.getFileName(), nullptr);
        if (! saved.diskBytes.isEmpty())
            tree.setProperty ("machineDiskImageData", std::move (saved.diskBytes), nullptr);
        // Whether the bytes hold the only copy of what the instrument wrote (now or in an earlier
        // session): a temporary disk that comes back with them is asked about before it leaves
        // the drive.
        tree.setProperty ("machineDiskImageWritten", saved.diskWritten, nullptr);
    }

    const bool setValid = isUsableSet (saved.set.get());
    tree.setProperty ("machineHasActiveSet", setValid, nullptr);
    if (setValid && ! saved.set->image.isEmpty())
    {
        auto image = saved.banksCopied ? saved.set->imageWithStoredBanks (saved.soundBanks, saved.performanceBanks)
                                       : saved.set->image;
        tree.setProperty ("machineActiveSetData", std::move (image), nullptr);
    }

    if (saved.performance != nullptr)
    {
        auto performance = *saved.performance;
        const int s = performance.selectedInstrument;
        const auto& fs = saved.firmwareSound;
        if (s >= 0 && s <= 7 && fs != nullptr && fs->performanceId == saved.program && fs->instrument == s)
        {
            // The selected layer as the firmware plays it; the layer's own fields stay (those no
            // host parameter holds, the quick edits and drive, its place in the mix), and the
            // octaves are the panel's.
            auto& layer = performance.layers[(std::size_t) s].sound;
            auto played = fs->sound;
            keepFieldsWithoutHostParameter (played, layer);
            takeQuickEditFields (played, layer);
            played.output = layer.output;
            played.circuitAge = layer.circuitAge;
            played.oscillator1Octave = saved.octave1;
            played.oscillator2Octave = saved.octave2;
            layer = played;
        }
        tree.setProperty ("machinePerformanceSnapshot", juce::MemoryBlock (&performance, sizeof (performance)), nullptr);
    }

    if (setValid)
    {
        HostMachineSnapshot machine;
        if (saved.hostMachine != nullptr && saved.hostMachine->performanceId == saved.program)
            machine = *saved.hostMachine;
        else
        {
            machine.performanceId = saved.program;
            const int p = std::clamp (saved.program, 0, 255);
            std::memcpy (machine.performanceRecord, saved.set->performance (p / 128, p % 128), 512);
            if (saved.seed != nullptr && saved.seed->performanceId == saved.program)
            {
                std::memcpy (machine.soundRecords, saved.seed->soundRecords, sizeof (machine.soundRecords));
                std::memcpy (machine.soundRecordPresent, saved.seed->soundRecordPresent, sizeof (machine.soundRecordPresent));
            }
            const int published = saved.performance != nullptr ? saved.performance->selectedInstrument : -1;
            machine.instrument = published >= 0 && published <= 7 ? published : wave::plugin::chooseInstrument (machine.performanceRecord);
        }

        juce::MemoryBlock record (editBufferRecordBytes, true);
        auto* r = static_cast<std::uint8_t*> (record.getData());
        std::memcpy (r, editBufferMagic, 4);
        putInt32 (r + 4, editBufferVersion);
        putInt32 (r + 8, machine.performanceId);
        putInt32 (r + 12, machine.instrument);
        std::memcpy (r + 16, machine.performanceRecord, 512);
        for (int i = 0; i < 8; ++i)
        {
            r[528 + 257 * i] = machine.soundRecordPresent[i] ? 1 : 0;
            std::memcpy (r + 529 + 257 * i, machine.soundRecords[i], 256);
        }
        tree.setProperty ("machineFirmwareEditBuffers", std::move (record), nullptr);
    }

    juce::MemoryBlock calibration (96, true);
    for (int i = 0; i < 48; ++i)
    {
        static_cast<std::uint8_t*> (calibration.getData())[2 * i] = (std::uint8_t) (saved.calibration[(std::size_t) i] >> 8);
        static_cast<std::uint8_t*> (calibration.getData())[2 * i + 1] = (std::uint8_t) saved.calibration[(std::size_t) i];
    }
    tree.setProperty ("machineVcfCalibration", std::move (calibration), nullptr);
    tree.setProperty ("machineSelectedLfo", saved.selectedLfo, nullptr);
    tree.setProperty ("machineWaveEnvelopePage", saved.waveEnvelopePage, nullptr);
    tree.setProperty ("machineFilterSelection", saved.filterSelection, nullptr);
    tree.setProperty ("machineSelectedMode", saved.selectedMode, nullptr);
    tree.setProperty ("machineSelectedEdit", saved.selectedEdit, nullptr);
    tree.setProperty ("machineInstrumentEditPage", saved.instrumentEditPage, nullptr);
    tree.setProperty ("machineInstrumentButtonMode", saved.instrumentButtonMode, nullptr);
    tree.setProperty ("machineOscillatorOctave1", saved.octave1, nullptr);
    tree.setProperty ("machineOscillatorOctave2", saved.octave2, nullptr);
    tree.setProperty ("machineMidiIsLocalKeyboard", saved.midiIsLocal, nullptr);
    tree.setProperty ("machineKeyboardOctaveShift", saved.keyboardOctaveShift, nullptr);
    tree.setProperty ("machineKeyboardModWheel", saved.modWheel, nullptr);
    tree.setProperty ("machineKeyboardFreeWheel", saved.freeWheel, nullptr);
    tree.setProperty ("machinePanelPotAdcValues", juce::MemoryBlock (saved.pots.data(), saved.pots.size()), nullptr);

    if (const auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);
}

//==================================================================================================
// Restoring

void VantrelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0 || sizeInBytes > largestStateBytes)
        return;
    // Checked before it is parsed: deep nesting would overflow the host thread's stack in the
    // parser, and a document type would define entities. A refused blob changes nothing.
    const auto xml = wave::plugin::xmlFromCheckedBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateTreeType))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;
    tree.removeProperty ("ecoMode", nullptr);

    // Everything the blob says is read and checked before the machine is touched.
    const int schema = intOf (tree, "machineStateSchema", 0, -1, 1000);
    const int factorySchema = intOf (tree, "factoryStateSchema", 0, -1, 1000);
    const int touched = intOf (tree, "performanceFadersTouched", 0, 0, 255);
    const bool hasSet = boolOf (tree, "machineHasActiveSet", true);
    const bool full = schema == 2;

    std::shared_ptr<WaveFactorySet> restoredSet;
    if (full && hasSet)
        if (const auto* bytes = bytesOf (tree, "machineActiveSetData"); bytes != nullptr && bytes->getSize() <= largestStateSetBytes)
        {
            auto set = std::make_shared<WaveFactorySet>();
            if (set->loadStateSnapshot (*bytes).valid)
                restoredSet = std::move (set);
        }

    juce::MemoryBlock diskBytes;
    if (full)
        if (const auto* bytes = bytesOf (tree, "machineDiskImageData"); bytes != nullptr && ! bytes->isEmpty())
        {
            // A floppy the drive knows, or nothing.
            wave::firmware::Dp8473::Geometry geometry;
            const auto* b = static_cast<const std::uint8_t*> (bytes->getData());
            if (bytes->getSize() <= wave::firmware::Dp8473::largestImageBytes
                && wave::firmware::Dp8473::geometryForImage (std::vector<std::uint8_t> (b, b + bytes->getSize()), geometry))
                diskBytes = *bytes;
        }
    const auto diskName = restoredDiskName (tree.getProperty ("machineDiskImageName").toString());
    const bool diskWrittenBefore = boolOf (tree, "machineDiskImageWritten", true);

    std::unique_ptr<PerformanceSnapshot> restoredPerformance;
    if (full)
        if (const auto* bytes = bytesOf (tree, "machinePerformanceSnapshot"); bytes != nullptr && bytes->getSize() == sizeof (PerformanceSnapshot))
        {
            restoredPerformance = std::make_unique<PerformanceSnapshot>();
            std::memcpy (static_cast<void*> (restoredPerformance.get()), bytes->getData(), sizeof (PerformanceSnapshot));
            const auto selected = restoredPerformance->selectedInstrument;
            wave::dsp::WaveEngine::sanitisePerformance (*restoredPerformance);
            restoredPerformance->selectedInstrument = selected < 0 ? -1 : std::min (selected, 7);
        }

    std::unique_ptr<HostMachineSnapshot> restoredMachine;
    if (full)
        if (const auto* bytes = bytesOf (tree, "machineFirmwareEditBuffers"); bytes != nullptr && bytes->getSize() >= editBufferRecordBytes)
        {
            const auto* r = static_cast<const std::uint8_t*> (bytes->getData());
            if (std::memcmp (r, editBufferMagic, 4) == 0 && getInt32 (r + 4) == editBufferVersion)
            {
                restoredMachine = std::make_unique<HostMachineSnapshot>();
                restoredMachine->performanceId = getInt32 (r + 8);
                restoredMachine->instrument = getInt32 (r + 12);
                std::memcpy (restoredMachine->performanceRecord, r + 16, 512);
                for (int i = 0; i < 8; ++i)
                {
                    restoredMachine->soundRecordPresent[i] = r[528 + 257 * i] != 0;
                    std::memcpy (restoredMachine->soundRecords[i], r + 529 + 257 * i, 256);
                }
            }
        }

    const auto* calibrationBytes = full ? bytesOf (tree, "machineVcfCalibration") : nullptr;
    const auto* potBytes = bytesOf (tree, "machinePanelPotAdcValues");

    // What the live tree keeps: the properties the state defines and the host parameters, each
    // once, with their id and value alone. Anything else a blob brings is dropped here, so that it
    // never reaches a save (where the framework writes each attribute after looking through those
    // already written).
    const auto parameterState = liveTreeOf (tree, parameters);

    // The saved firmware folder and disk path, if they still name what they should. A disk named
    // outside the per-instance folders is the user's own file: it is mounted itself when it holds
    // the saved bytes, and otherwise the copy of them is, as a copy of that file.
    const auto firmwareFolder = fileOf (tree, "firmwareDirectory");
    const auto namedDisk = fileOf (tree, "mountedDiskImage");
    const bool namedDiskIsUsers = namedDisk != juce::File() && ! isInsideAnyHostStateDirectory (namedDisk);
    auto savedDisk = namedDisk;
    if (savedDisk != juce::File())
        if (const auto size = wave::plugin::regularFileSize (savedDisk); ! size.has_value() || *size > wave::firmware::Dp8473::largestImageBytes)
            savedDisk = juce::File();

    const juce::ScopedLock state (stateLock);

    firmwareSelectedSound.publish (nullptr);
    hostMachineSnapshot.publish (nullptr);
    pendingHostMachineSnapshot.publish (nullptr);

    // 5. The bank set.
    if (full && ! hasSet)
        resetToColdStart();
    else if (restoredSet != nullptr)
        setActivePerformanceSet (restoredSet);

    // 6-7. Parameters and the program.
    jassert (parameters.state.hasType (stateTreeType));
    parameters.replaceState (parameterState.createCopy());
    const bool setValid = isUsableSet (currentPerformanceSet().get());
    const int program = setValid ? intOf (tree, "factoryProgram", 0, 0, 255) : 0;
    factoryProgram.store (program, std::memory_order_release);
    parameters.state.setProperty ("factoryProgram", program, nullptr);
    performanceFadersTouched.store (0, std::memory_order_release);

    // 8. Firmware (each load boots with the audio callback held off).
    if (firmwareFolder != juce::File())
        if (! holdsFirmwarePair (firmwareFolder) || loadFirmware (firmwareFolder, false).status == 0)
            loadRememberedFirmware();

    // 9-10. The disk: the user's own file when it still holds the saved bytes, else the saved
    // bytes in this instance's folder, else the saved path. The drive is emptied first, so that a
    // file it held has its last changes written back before it is compared.
    removeRestoredHostStateDisk();
    master.ejectDiskImage();
    parameters.state.removeProperty ("mountedDiskImage", nullptr);
    bool restoredDisk = false;
    if (! diskBytes.isEmpty() && namedDiskIsUsers && savedDisk != juce::File())
    {
        juce::MemoryBlock onDisk;
        if (wave::plugin::readRegularFile (savedDisk, wave::firmware::Dp8473::largestImageBytes, onDisk) && onDisk == diskBytes)
            restoredDisk = mountDiskImage (savedDisk, false).wasOk();
        // A file the drive can only read (another instance holds it, as when a second instance
        // restores the same project) comes back as a copy of it that this instance can write to.
        if (restoredDisk && ! master.diskController().isWritable())
        {
            master.ejectDiskImage();
            parameters.state.removeProperty ("mountedDiskImage", nullptr);
            restoredDisk = false;
        }
    }
    if (! restoredDisk && ! diskBytes.isEmpty() && createHostStateDirectory())
    {
        const auto file = restoredHostStateDirectory.getChildFile (diskName);
        if (file.replaceWithData (diskBytes.getData(), diskBytes.getSize()) && master.mountDiskImage (file).wasOk())
        {
            parameters.state.setProperty ("mountedDiskImage", file.getFullPathName(), nullptr);
            restoredDisk = true;
            if (namedDiskIsUsers)
            {
                restoredDiskCopy = file;
                restoredDiskOrigin = namedDisk;
            }
            // The state of an earlier build does not say; its disk may hold the only copy of
            // what the instrument wrote, so it counts as written.
            if (diskWrittenBefore)
                restoredWrittenDisk = file;
        }
        else
            removeRestoredHostStateDisk();
    }
    if (! restoredDisk && savedDisk != juce::File())
        mountDiskImage (savedDisk, false);

    // 11. The saved set wins over a set found on the disk.
    if (restoredSet != nullptr)
        setActivePerformanceSet (restoredSet);
    disarmBankInstall();

    // 12-16 with the machine held: banks, program, records, panel, pots and calibration.
    const auto set = currentPerformanceSet();
    {
        const MachineHold hold (*this);
        if (isUsableSet (set.get()))
        {
            if (master.isLoaded())
            {
                master.installSoundBank (set->sounds);
                master.installPerformanceBank (set->performances);
            }
            applyFactoryProgram (program, false);
            if (factorySchema == 1)
                parameters.replaceState (parameterState.createCopy());
            else
                parameters.state.setProperty ("factoryStateSchema", 1, nullptr);
            parameters.state.setProperty ("factoryProgram", program, nullptr);

            // A saved description without an instrument (saved before its set's program was
            // applied) would take the place of the program just applied and leave the host
            // parameters playing alone.
            if (restoredPerformance != nullptr && hasActiveLayer (*restoredPerformance))
                performanceSnapshot.publish (std::shared_ptr<const PerformanceSnapshot> (std::move (restoredPerformance)));

            if (restoredMachine != nullptr && restoredMachine->performanceId == program && restoredMachine->instrument >= 0
                && restoredMachine->instrument <= 7)
            {
                auto seed = std::make_shared<PerformanceInstrumentSoundSeed>();
                seed->performanceId = program;
                std::memcpy (seed->soundRecords, restoredMachine->soundRecords, sizeof (seed->soundRecords));
                std::memcpy (seed->soundRecordPresent, restoredMachine->soundRecordPresent, sizeof (seed->soundRecordPresent));
                instrumentSoundSeed.publish (std::move (seed));
                soundSeedGeneration.fetch_add (1, std::memory_order_acq_rel);
                std::shared_ptr<const HostMachineSnapshot> machine (std::move (restoredMachine));
                hostMachineSnapshot.publish (machine);
                pendingHostMachineSnapshot.publish (machine);
                pendingHostMachineGeneration.fetch_add (1, std::memory_order_acq_rel);
            }
            pendingProgramSelection.store (program, std::memory_order_release);
        }

        if (full)
        {
            if (calibrationBytes != nullptr && calibrationBytes->getSize() == 96)
            {
                const auto* c = static_cast<const std::uint8_t*> (calibrationBytes->getData());
                for (int i = 0; i < 48; ++i)
                    vcfCalibrationCodes[(std::size_t) i] = (std::uint16_t) (((c[2 * i] << 8) | c[2 * i + 1]) & 0x0FFF);
            }
            selectedLfo.store (intOf (tree, "machineSelectedLfo", 0, -1, 1) > 0 ? 1 : 0);
            waveEnvelopePage.store (intOf (tree, "machineWaveEnvelopePage", 0, 0, 2));
            filterSelection.store (intOf (tree, "machineFilterSelection", 0, -1, 1) > 0 ? 1 : 0);
            selectedMode.store (39);
            selectedEdit.store (-1);
            playPageReset.store (true);
            lastInstrumentEditPage.store (intOf (tree, "machineInstrumentEditPage", 0, 0, 3));
            instrumentButtonMode.store (intOf (tree, "machineInstrumentButtonMode", 0, 0, 2));
            oscillatorOctave1.store (intOf (tree, "machineOscillatorOctave1", 0, -2, 2));
            oscillatorOctave2.store (intOf (tree, "machineOscillatorOctave2", 0, -2, 2));
            setMidiIsLocalKeyboard (boolOf (tree, "machineMidiIsLocalKeyboard", false));
            const int shift = intOf (tree, "machineKeyboardOctaveShift", 0, -1, 1);
            keyboardOctaveShift.store (shift);
            requestedKeyboardOctaveShift.store (shift);
            keyboardOctaveShiftHoldoff.store (0);

            // The wheels go to the engine through the panel's own queue, which prepareToPlay keeps.
            const int mod = intOf (tree, "machineKeyboardModWheel", 0, 0, 127);
            const int free = intOf (tree, "machineKeyboardFreeWheel", 64, 0, 127);
            modWheelValue.store (mod);
            freeWheelValue.store (free);
            pitchBendValue.store (8192);
            queueUiMidi (0xB0, 1, (std::uint8_t) mod);
            queueUiMidi (0xB0, 16, (std::uint8_t) free);
            queueUiMidi (0xE0, 0x00, 0x40);
        }

        performanceFadersTouched.store ((std::uint8_t) touched, std::memory_order_release);
        hostFaderRebase.store (true, std::memory_order_release); // the restored values are no moves

        if (potBytes != nullptr && potBytes->getSize() == wave::panel::visiblePots.size())
        {
            const auto* b = static_cast<const std::uint8_t*> (potBytes->getData());
            for (std::size_t i = 0; i < wave::panel::visiblePots.size(); ++i)
                master.setPanelAnalog (wave::panel::visiblePots[i].adcChannel, (float) b[i] / 255.0f);
            rebaseRelativePotsPending.store (true, std::memory_order_release);
        }
        else
        {
            // The two LFOs share three pots: the one the panel does not show keeps its hands off.
            const bool lfo2Shown = selectedLfo.load() == 1;
            for (const auto& pot : wave::panel::visiblePots)
            {
                const juce::String id (pot.parameterId);
                if (id.startsWith (lfo2Shown ? "lfo1" : "lfo2"))
                    continue;
                if (auto* parameter = parameters.getParameter (pot.parameterId))
                    master.setPanelAnalog (pot.adcChannel, 1.0f - parameter->getValue());
            }
        }

        if (master.isLoaded())
            handCalibrationCodesToMachine();
    }

    keepStandaloneMidiLocal();
}
