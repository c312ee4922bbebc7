#include "plugin/editor/SystemMenu.h"

#include "firmware/DosFloppyImage.h"
#include "firmware/Dp8473.h"
#include "parameters/WaveFactorySet.h"
#include "plugin/processor/HostFiles.h"
#include "plugin/processor/PanelTables.h"
#include "plugin/processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace wave::ui
{
namespace
{
constexpr double panelWidth = wave::panel::pictureWidth;
constexpr double fullPanelHeight = wave::panel::pictureHeight;
constexpr double upperPanelHeight = wave::panel::upperPanelBottom;
constexpr double smallestScale = 0.5;
constexpr double smallestFittedScale = 0.25; // what a display too small for half the panel gets
constexpr double largestScale = 2.0;

const char* const diskImagePatterns = "*.img;*.ima;*.dsk;*.st";

const char* const temporaryFolderMessage =
    "This folder is the instance's temporary folder, which is deleted when the instance closes. "
    "Choose another folder for the disk image.";
const char* const ownSourceMessage = "Save the disk image to a different file from its source.";

MenuEntry item (int id, const juce::String& text, bool enabled = true, bool ticked = false)
{
    MenuEntry e;
    e.id = id;
    e.text = text;
    e.enabled = enabled;
    e.ticked = ticked;
    return e;
}

MenuEntry separator()
{
    MenuEntry e;
    e.kind = MenuEntry::Kind::separator;
    return e;
}

// A saved image's name: the chosen one, with ".img" when it has no extension.
juce::File withImageExtension (const juce::File& file)
{
    return file.getFileExtension().isEmpty() ? file.withFileExtension ("img") : file;
}
} // namespace

//==================================================================================================
// The menu model

std::vector<MenuEntry> systemMenuEntries (const DriveStatus& drive, bool keyboardAreaVisible, const juce::File& panelSkinFile)
{
    using namespace menuIds;
    const bool mounted = drive.mounted;
    const bool hasSkin = panelSkinFile.getFullPathName().isNotEmpty();

    std::vector<MenuEntry> menu {
        item (loadFirmwareFolder, "Load System Firmware Folder..."),
        separator(),
        item (newBlankDisk, "New Blank 720 KB DD Disk Image..."),
        item (createDiskFromSetup, "Create Disk Image from Setup (.SET)..."),
        item (createDiskFromWavetable, "Create Disk Image from WTB..."),
        separator(),
        item (mountDiskImage, mounted ? "Mount Another Disk Image..." : "Mount Disk Image..."),
        item (saveDiskImage, "Save Mounted Disk Image", mounted && drive.writable),
        item (saveDiskImageAs, "Save Mounted Disk Image As...", mounted),
        item (ejectDisk, "Eject Disk", mounted),
        item (reloadPerformanceBank, "Reload Performance Bank from Mounted Image", mounted),
        separator(),
        item (driveDescription, mounted ? drive.description : juce::String ("No disk mounted"), false),
        separator(),
        item (zoomIn, "Zoom In (Cmd/Ctrl + =)"),
        item (zoomOut, "Zoom Out (Cmd/Ctrl + -)"),
        item (actualSize, "Actual Size (Cmd/Ctrl + 0)"),
        item (toggleKeyboardArea, keyboardAreaVisible ? "Hide Lower Keyboard Area (Cmd/Ctrl + K)"
                                                      : "Show Lower Keyboard Area (Cmd/Ctrl + K)"),
        separator(),
    };

    MenuEntry skins;
    skins.kind = MenuEntry::Kind::submenu;
    skins.text = "Panel Skin";
    skins.children.push_back (item (originalPanelSkin, "Original", true, ! hasSkin));
    skins.children.push_back (item (loadPanelSkin, "Load Alternative SVG Skin..."));
    if (hasSkin)
        skins.children.push_back (item (currentPanelSkin, "Current: " + panelSkinFile.getFileName(), false));
    menu.push_back (std::move (skins));
    return menu;
}

juce::PopupMenu makePopupMenu (const std::vector<MenuEntry>& entries)
{
    juce::PopupMenu menu;
    for (const auto& e : entries)
    {
        switch (e.kind)
        {
            case MenuEntry::Kind::separator: menu.addSeparator(); break;
            case MenuEntry::Kind::submenu: menu.addSubMenu (e.text, makePopupMenu (e.children), e.enabled); break;
            case MenuEntry::Kind::item: menu.addItem (e.id, e.text, e.enabled, e.ticked); break;
        }
    }
    return menu;
}

//==================================================================================================
// Window sizes

float panelHeight (bool keyboardAreaVisible) noexcept
{
    return static_cast<float> (keyboardAreaVisible ? fullPanelHeight : upperPanelHeight);
}

WindowGeometry windowGeometry (bool keyboardAreaVisible, juce::Rectangle<int> bounds)
{
    const double h = panelHeight (keyboardAreaVisible);
    WindowGeometry g;
    g.aspectRatio = std::max (panelWidth / h, 0.0);
    g.minimumWidth = static_cast<int> (std::round (panelWidth * smallestScale));
    g.maximumWidth = static_cast<int> (std::round (panelWidth * largestScale));
    g.minimumHeight = static_cast<int> (std::round (h * smallestScale));
    g.maximumHeight = static_cast<int> (std::round (h * largestScale));
    g.bounds = bounds;
    return g;
}

namespace
{
WindowGeometry scaledWindow (juce::Rectangle<int> current, double scale, bool keyboardAreaVisible)
{
    const double h = panelHeight (keyboardAreaVisible);
    return windowGeometry (keyboardAreaVisible, { current.getX(), current.getY(), static_cast<int> (std::round (panelWidth * scale)),
                                                  static_cast<int> (std::round (h * scale)) });
}
} // namespace

WindowGeometry zoomedWindow (juce::Rectangle<int> current, int step, bool keyboardAreaVisible)
{
    // Tenths of the panel's size, from the width the window has now.
    double scale = std::round (current.getWidth() / panelWidth * 10.0 + step) / 10.0;
    scale = std::min (scale, largestScale);
    if (! (scale >= smallestScale))
        scale = smallestScale;
    return scaledWindow (current, scale, keyboardAreaVisible);
}

WindowGeometry actualSizeWindow (juce::Rectangle<int> current, bool keyboardAreaVisible)
{
    return scaledWindow (current, 1.0, keyboardAreaVisible);
}

WindowGeometry keyboardAreaWindow (juce::Rectangle<int> current, bool keyboardAreaVisible)
{
    double scale = current.getWidth() / panelWidth;
    scale = std::min (scale, largestScale);
    if (! (scale >= smallestScale))
        scale = smallestScale;
    return scaledWindow (current, scale, keyboardAreaVisible);
}

WindowGeometry fittedToRoom (WindowGeometry geometry, juce::Point<int> room)
{
    const auto size = geometry.bounds;
    if (room.x <= 0 || room.y <= 0 || size.getWidth() <= 0 || size.getHeight() <= 0
        || (size.getWidth() <= room.x && size.getHeight() <= room.y))
        return geometry;

    // The widest whole width whose height (from the width, rounded) still fits.
    const double aspect = geometry.aspectRatio > 0.0 ? 1.0 / geometry.aspectRatio
                                                     : static_cast<double> (size.getHeight()) / size.getWidth();
    const auto widthForHeight = static_cast<int> (std::floor (room.y / aspect + 1.0e-6));
    const auto smallestWidth = static_cast<int> (std::round (panelWidth * smallestFittedScale));
    const int width = std::max (smallestWidth, std::min (room.x, widthForHeight));
    geometry.bounds = size.withSize (width, static_cast<int> (std::round (width * aspect)));

    // A display without room for half the panel gets it smaller still, every control on the
    // screen: the smallest size the window may take goes down with it.
    geometry.minimumWidth = std::min (geometry.minimumWidth, geometry.bounds.getWidth());
    geometry.minimumHeight = std::min (geometry.minimumHeight, geometry.bounds.getHeight());
    return geometry;
}

//==================================================================================================
// The menu

SystemMenu::SystemMenu (VantrelAudioProcessor& p, Host& h, juce::File documentsFolder)
    : processor (p), host (h),
      documents (documentsFolder != juce::File() ? documentsFolder : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory))
{
}

DriveStatus SystemMenu::driveStatus() const
{
    const auto& drive = processor.getMasterRuntime().diskController();
    DriveStatus status;
    status.mounted = drive.isMounted();
    status.writable = status.mounted && drive.isWritable();
    status.description = drive.mountedDescription();
    // A disk a restore brought back as a copy, because the user's own file no longer held it.
    if (const auto origin = processor.mountedDiskCopiedFrom(); status.mounted && origin != juce::File())
        status.description << " (a copy of " << origin.getFullPathName() << ")";
    return status;
}

std::vector<MenuEntry> SystemMenu::entries() const
{
    return systemMenuEntries (driveStatus(), host.isKeyboardAreaVisible(), host.currentPanelSkin());
}

bool SystemMenu::isTemporaryLocation (const juce::File& file) const
{
    return processor.isInsideHostStateDirectory (file) || VantrelAudioProcessor::isInsideAnyHostStateDirectory (file);
}

bool SystemMenu::temporaryDiskHoldsWork() const
{
    const auto& drive = processor.getMasterRuntime().diskController();
    if (! drive.isMounted() || ! processor.isInsideHostStateDirectory (drive.mountedFile()))
        return false;
    // A disk that came back with a project, or a copy of the user's own file, holds nothing new
    // until the instrument writes to it, unless the state it came from said it held the only copy
    // of what the instrument wrote then.
    return processor.mountedDiskHoldsWrites();
}

juce::String SystemMenu::writtenDiskQuestion() const
{
    return processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone ? writtenStandaloneDiskMessage : writtenDiskMessage;
}

void SystemMenu::beforeLeavingTemporaryDisk (const juce::String& title, std::function<void()> proceed)
{
    if (! temporaryDiskHoldsWork())
    {
        proceed();
        return;
    }

    host.askToSaveFirst (title, writtenDiskQuestion(), [this, proceed = std::move (proceed)] (SaveFirstAnswer answer)
    {
        switch (answer)
        {
            case SaveFirstAnswer::saveAs:
                launch (saveTemporaryDiskChooser(), [this, proceed] (const juce::File& f) { saveDiskAsChosen (f, proceed); });
                break;
            case SaveFirstAnswer::discard: proceed(); break;
            case SaveFirstAnswer::cancel: break;
        }
    });
}

void SystemMenu::launch (const ChooserRequest& request, std::function<void (const juce::File&)> chosen)
{
    host.launchChooser (request, [chosen = std::move (chosen)] (const juce::File& file)
    {
        // A cancelled chooser gives no file.
        if (file.getFullPathName().isNotEmpty())
            chosen (file);
    });
}

void SystemMenu::showFailure (const juce::String& title, const juce::String& message)
{
    host.showAlert (juce::MessageBoxIconType::WarningIcon, title, message);
}

void SystemMenu::perform (int id)
{
    namespace ids = menuIds;
    switch (id)
    {
        case ids::mountDiskImage: launch (mountChooser(), [this] (const juce::File& f) { mountChosen (f); }); break;
        case ids::saveDiskImage: saveMountedDisk(); break;
        case ids::ejectDisk: ejectDisk(); break;
        case ids::createDiskFromSetup: launch (setupSourceChooser(), [this] (const juce::File& f) { sourceChosen (f); }); break;
        case ids::createDiskFromWavetable: launch (wavetableSourceChooser(), [this] (const juce::File& f) { sourceChosen (f); }); break;
        case ids::newBlankDisk: launch (blankDiskChooser(), [this] (const juce::File& f) { blankDiskChosen (f); }); break;
        case ids::loadFirmwareFolder: launch (firmwareFolderChooser(), [this] (const juce::File& f) { firmwareFolderChosen (f); }); break;
        case ids::loadPanelSkin: launch (panelSkinChooser(), [this] (const juce::File& f) { panelSkinChosen (f); }); break;
        case ids::originalPanelSkin: useBuiltInPanelSkin(); break;
        case ids::reloadPerformanceBank: reloadPerformanceBank(); break;

        case ids::saveDiskImageAs:
            if (processor.getMasterRuntime().diskController().mountedFile().getFullPathName().isNotEmpty())
                launch (saveDiskAsChooser(), [this] (const juce::File& f) { saveDiskAsChosen (f); });
            break;

        case ids::zoomIn:
        case ids::zoomOut:
            host.setWindowGeometry (zoomedWindow (host.windowBounds(), id == ids::zoomIn ? 1 : -1, host.isKeyboardAreaVisible()));
            break;
        case ids::actualSize: host.setWindowGeometry (actualSizeWindow (host.windowBounds(), host.isKeyboardAreaVisible())); break;
        case ids::toggleKeyboardArea: host.setKeyboardVisible (! host.isKeyboardAreaVisible()); break;
        default: break;
    }
}

//--------------------------------------------------------------------------------------------------
// Choosers

ChooserRequest SystemMenu::firmwareFolderChooser() const
{
    return { "Select the folder containing w2sys.bin and wdv.sys", documents, {}, openFolderFlags, ChooserRequest::Kind::firmwareFolder };
}

ChooserRequest SystemMenu::blankDiskChooser() const
{
    return { "Create a blank 720 KB DD disk image", documents.getChildFile ("Blank Disk.img"), "*.img", saveFileFlags, ChooserRequest::Kind::destination };
}

ChooserRequest SystemMenu::setupSourceChooser() const
{
    return { "Choose a Setup (.SET)", documents, "*.set", openFilesFlags, ChooserRequest::Kind::sourceFile };
}

ChooserRequest SystemMenu::wavetableSourceChooser() const
{
    return { "Choose a Wavetable (.WTB)", documents, "*.wtb", openFilesFlags, ChooserRequest::Kind::sourceFile };
}

ChooserRequest SystemMenu::diskDestinationChooser (const juce::File& source) const
{
    return { "Save the floppy image", source.getSiblingFile (source.getFileNameWithoutExtension() + ".img"), "*.img",
             saveFileFlags, ChooserRequest::Kind::destination };
}

ChooserRequest SystemMenu::saveDiskAsChooser() const
{
    // A copy never goes into the temporary folder, which goes with the instance.
    const auto mounted = processor.getMasterRuntime().diskController().mountedFile();
    const auto name = mounted.getFileNameWithoutExtension() + " Copy.img";
    const auto folder = isTemporaryLocation (mounted) ? documents : mounted.getParentDirectory();
    return { "Save a copy of the mounted disk image", folder.getChildFile (name), "*.img", saveFileFlags,
             ChooserRequest::Kind::destination };
}

ChooserRequest SystemMenu::saveTemporaryDiskChooser() const
{
    const auto mounted = processor.getMasterRuntime().diskController().mountedFile();
    return { "Save the floppy image", documents.getChildFile (mounted.getFileNameWithoutExtension() + ".img"), "*.img",
             saveFileFlags, ChooserRequest::Kind::destination };
}

ChooserRequest SystemMenu::mountChooser() const
{
    ChooserRequest request { "Mount a raw MS-DOS floppy image", documents, diskImagePatterns, openFilesFlags,
                             ChooserRequest::Kind::diskImage };

    // The folder of the last image mounted from outside, then the mounted image's folder, never
    // the temporary folder. The remembered folder comes from a saved project: only an absolute
    // path of an existing folder counts. The tree is read under the state lock: a host's restore
    // on its own thread replaces it.
    const auto remembered = [this]
    {
        const juce::ScopedLock stateLock (processor.getStateLock());
        return processor.getParameterTree().state.getProperty ("diskImageChooserDirectory").toString();
    }();
    if (juce::File::isAbsolutePath (remembered))
    {
        const juce::File folder (remembered);
        if (folder.isDirectory() && ! isTemporaryLocation (folder))
        {
            request.start = folder;
            return request;
        }
    }

    const auto mounted = processor.getMasterRuntime().diskController().mountedFile();
    if (mounted.getFullPathName().isNotEmpty() && mounted.existsAsFile() && ! isTemporaryLocation (mounted))
        request.start = mounted.getParentDirectory();
    return request;
}

ChooserRequest SystemMenu::panelSkinChooser() const
{
    return { "Load Alternative Panel Skin", host.currentPanelSkin(), "*.svg", openFilesFlags, ChooserRequest::Kind::panelSkin };
}

//--------------------------------------------------------------------------------------------------
// Chooser results

void SystemMenu::firmwareFolderChosen (const juce::File& folder)
{
    // The processor reads and classes the pair before it touches the running machine, and holds
    // the audio off while it boots an accepted pair: a folder that is no firmware pair leaves the
    // machine running as it was.
    const auto report = processor.loadFirmware (folder, true);
    host.showAlert (report.status != 0 ? juce::MessageBoxIconType::InfoIcon : juce::MessageBoxIconType::WarningIcon,
                    report.headline, report.detail);
}

void SystemMenu::withImageDestination (const juce::File& chosen, const juce::String& operationTitle,
                                       std::function<void (const juce::File&)> proceed)
{
    const auto destination = withImageExtension (chosen);

    // The chooser asked about the name the user typed; a name that got its extension only now
    // may name another file, which is not replaced unasked.
    if (destination != chosen && destination.exists())
    {
        host.askToConfirm (operationTitle,
                           "A file named \"" + destination.getFileName() + "\" already exists in \""
                               + destination.getParentDirectory().getFullPathName() + "\". Do you want to replace it?",
                           "Replace",
                           [destination, proceed = std::move (proceed)] (bool replace)
                           {
                               if (replace)
                                   proceed (destination);
                           });
        return;
    }
    proceed (destination);
}

void SystemMenu::blankDiskChosen (const juce::File& file)
{
    if (isTemporaryLocation (withImageExtension (file)))
    {
        showFailure (blankFailedTitle, temporaryFolderMessage);
        return;
    }
    const auto title = blankDiskChooser().title;
    withImageDestination (file, title, [this, title] (const juce::File& f)
    {
        beforeLeavingTemporaryDisk (title, [this, f] { createBlankDisk (f); });
    });
}

void SystemMenu::createBlankDisk (const juce::File& destination)
{
    // The mounted image is written back and let go before its file is replaced; otherwise the
    // drive's next write-back would put the old image over the new one. The state lock keeps a
    // host's restore on its own thread (which mounts and ejects too) out from the look at the
    // drive to the new mount.
    const juce::ScopedLock stateLock (processor.getStateLock());
    if (destination == processor.getMasterRuntime().diskController().mountedFile())
    {
        if (const auto ejected = processor.ejectDiskImage(); ejected.failed())
        {
            showFailure (blankFailedTitle, ejected.getErrorMessage());
            host.diskMenuChanged();
            return;
        }
    }

    if (const auto r = processor.createBlankDiskImage (destination); r.failed())
        showFailure (blankFailedTitle, r.getErrorMessage());
    else
        host.showAlert (juce::MessageBoxIconType::InfoIcon, blankReadyTitle, "A formatted 720 KB DD disk image was created and mounted.");
    host.diskMenuChanged();
}

void SystemMenu::sourceChosen (const juce::File& source)
{
    if (! source.existsAsFile())
        return;
    launch (diskDestinationChooser (source), [this, source] (const juce::File& f) { diskDestinationChosen (f, source); });
}

void SystemMenu::diskDestinationChosen (const juce::File& file, const juce::File& source)
{
    const auto destination = withImageExtension (file);
    if (isTemporaryLocation (destination))
    {
        showFailure (builtFailedTitle, temporaryFolderMessage);
        return;
    }
    if (destination == source)
    {
        showFailure (builtFailedTitle, ownSourceMessage);
        return;
    }
    const auto title = diskDestinationChooser (source).title;
    withImageDestination (file, title, [this, title, source] (const juce::File& f)
    {
        beforeLeavingTemporaryDisk (title, [this, f, source] { buildDisk (f, source); });
    });
}

void SystemMenu::buildDisk (const juce::File& destination, const juce::File& source)
{
    const bool wavetable = source.hasFileExtension (".wtb");

    // From the look at the drive to the new mount, as for a blank disk.
    const juce::ScopedLock stateLock (processor.getStateLock());
    if (destination == processor.getMasterRuntime().diskController().mountedFile())
    {
        if (const auto ejected = processor.ejectDiskImage(); ejected.failed())
        {
            showFailure (builtFailedTitle, ejected.getErrorMessage());
            host.diskMenuChanged();
            return;
        }
    }

    using wave::firmware::DosFloppyImage;
    auto r = wavetable ? DosFloppyImage::createWithWaveWavetable (destination, source)
                       : DosFloppyImage::createWithWaveSetup (destination, source);
    if (r.wasOk())
        r = processor.mountDiskImage (destination);

    if (r.failed())
        showFailure (builtFailedTitle, r.getErrorMessage());
    else
        host.showAlert (juce::MessageBoxIconType::InfoIcon, builtReadyTitle,
                        wavetable ? "A 720 KB DD disk image was created and mounted. Use the instrument's Disk controls to load its WTB file."
                                  : "The canonical 720 KB DD disk image was created and mounted.");
    host.diskMenuChanged();
}

void SystemMenu::saveDiskAsChosen (const juce::File& file, std::function<void()> afterSaving)
{
    if (! processor.getMasterRuntime().diskController().isMounted())
    {
        showFailure (copyFailedTitle, "There is no mounted disk image to save.");
        return;
    }
    if (isTemporaryLocation (withImageExtension (file)))
    {
        showFailure (copyFailedTitle, temporaryFolderMessage);
        return;
    }
    withImageDestination (file, saveDiskAsChooser().title,
                          [this, afterSaving = std::move (afterSaving)] (const juce::File& f) { copyMountedDisk (f, afterSaving); });
}

void SystemMenu::copyMountedDisk (const juce::File& destination, std::function<void()> afterSaving)
{
    auto& master = processor.getMasterRuntime();
    const auto finish = [this, &afterSaving] (const juce::String& message)
    {
        if (message.isNotEmpty())
            showFailure (copyFailedTitle, message);
        host.diskMenuChanged();
        if (message.isEmpty() && afterSaving != nullptr)
            afterSaving();
    };

    // The copy replaces the mounted disk, the instance's folder and the tree's disk properties,
    // all of which a host's save reads and its restore rewrites on their own thread.
    const juce::ScopedLock stateLock (processor.getStateLock());

    if (! master.diskController().isMounted())
        return finish ("There is no mounted disk image to save.");
    if (const auto flushed = master.flushDiskImage(); flushed.failed())
        return finish (flushed.getErrorMessage());

    const auto source = master.diskController().mountedFile();
    if (destination == source)
        return finish ({}); // the flush was the save

    juce::MemoryBlock bytes;
    if (! wave::plugin::readRegularFile (source, wave::firmware::Dp8473::largestImageBytes, bytes) || bytes.isEmpty())
        return finish ("The mounted disk image could not be read.");
    if (! destination.replaceWithData (bytes.getData(), bytes.getSize()))
        return finish ("The disk image copy could not be saved.");
    if (const auto mounted = master.mountDiskImage (destination); mounted.failed())
        return finish (mounted.getErrorMessage());

    processor.removeRestoredHostStateDisk();
    auto& state = processor.getParameterTree().state;
    state.setProperty ("mountedDiskImage", destination.getFullPathName(), nullptr);
    state.setProperty ("diskImageChooserDirectory", destination.getParentDirectory().getFullPathName(), nullptr);
    finish ({});
}

void SystemMenu::mountChosen (const juce::File& file)
{
    // An image from a temporary folder is mounted from a copy in this instance's folder, which
    // stays; any other image takes the temporary disk's place.
    if (VantrelAudioProcessor::isInsideAnyHostStateDirectory (file))
        mountNow (file);
    else
        beforeLeavingTemporaryDisk ("Mount Another Disk Image", [this, file] { mountNow (file); });
}

void SystemMenu::mountNow (const juce::File& file)
{
    if (const auto r = processor.mountDiskImage (file); r.failed())
        showFailure (mountFailedTitle, r.getErrorMessage());
    host.diskMenuChanged();
}

void SystemMenu::panelSkinChosen (const juce::File& file)
{
    if (const auto r = host.loadPanelSkin (file, true); r.failed())
        showFailure (skinTitle, r.getErrorMessage());
}

//--------------------------------------------------------------------------------------------------
// Other actions

void SystemMenu::saveMountedDisk()
{
    // A host's restore on its own thread may eject the disk and remove the instance's folder.
    const juce::ScopedLock stateLock (processor.getStateLock());
    auto& master = processor.getMasterRuntime();
    const auto mounted = master.diskController().mountedFile();

    // The temporary blank disk (or a disk restored from a project) lives in a folder that goes
    // with the instance: saving it means choosing where to keep it.
    if (master.diskController().isMounted() && isTemporaryLocation (mounted))
    {
        launch (saveTemporaryDiskChooser(), [this] (const juce::File& f) { saveDiskAsChosen (f); });
        return;
    }

    if (const auto r = master.flushDiskImage(); r.failed())
        showFailure (saveFailedTitle, r.getErrorMessage());
    host.diskMenuChanged();
}

void SystemMenu::ejectDisk()
{
    beforeLeavingTemporaryDisk ("Eject Disk", [this] { ejectNow(); });
}

void SystemMenu::ejectNow()
{
    if (const auto r = processor.ejectDiskImage(); r.failed())
        showFailure (ejectFailedTitle, r.getErrorMessage());
    host.diskMenuChanged();
}

void SystemMenu::useBuiltInPanelSkin()
{
    if (const auto r = processor.rememberPanelSkin ({}); r.failed())
    {
        showFailure (skinTitle, r.getErrorMessage());
        return;
    }
    host.showBuiltInPanelSkin();
}

bool SystemMenu::prepareBankReloadState (juce::MemoryBlock& state, const juce::MemoryBlock& bank, bool keepUserImage)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    if (xml == nullptr)
        return false;
    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return false;

    tree.setProperty ("machineActiveSetData", juce::var (bank), nullptr);
    tree.setProperty ("machineHasActiveSet", true, nullptr);
    tree.removeProperty ("machinePerformanceSnapshot", nullptr);
    tree.removeProperty ("machineFirmwareEditBuffers", nullptr);
    if (keepUserImage)
    {
        tree.removeProperty ("machineDiskImageData", nullptr);
        tree.removeProperty ("machineDiskImageName", nullptr);
    }

    const auto out = tree.createXml();
    if (out == nullptr)
        return false;
    state.reset();
    juce::AudioProcessor::copyXmlToBinary (*out, state);
    return true;
}

void SystemMenu::reloadPerformanceBank()
{
    // No audio callback lock is held here: the save and the restore take the processor's state
    // lock and then hold the audio off themselves, and a save on a host thread takes the locks in
    // that order too, so holding the callback lock around them could deadlock with it. The state
    // lock itself is held from the look at the drive to the restore, so that a host's restore on
    // its own thread comes before or after this one, never between.
    const juce::ScopedLock stateLock (processor.getStateLock());
    juce::String message;
    const auto& drive = processor.getMasterRuntime().diskController();
    const auto mounted = drive.mountedFile();
    wave::firmware::DosFloppyImage::SetupFile setup;
    if (! drive.isMounted() || mounted == juce::File())
    {
        // The menu offered the reload while a disk was in the drive; a host's restore on its own
        // thread may have emptied it since.
        message = noDiskToReloadMessage;
    }
    else if (const auto read = wave::firmware::DosFloppyImage::readWaveSetup (mounted, setup); read.failed())
    {
        message = read.getErrorMessage();
    }
    else
    {
        wave::presets::WaveFactorySet set;
        set.load (setup.data.getData(), setup.data.getSize());
        if (! set.report.valid)
        {
            message = "The mounted image contains no valid bank.";
        }
        else
        {
            // The restore rebuilds the machine with the disk's bank as the active set. The
            // user's own image stays mounted from its file; only an image of the temporary
            // folder is restored from the state's copy of it.
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            if (prepareBankReloadState (state, setup.data, ! isTemporaryLocation (mounted)))
                processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        }
    }

    if (message.isNotEmpty())
        showFailure (reloadTitle, message);
    host.diskMenuChanged();
}

} // namespace wave::ui
