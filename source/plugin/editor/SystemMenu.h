#pragma once

// The System menu: what the instrument's own front panel does not offer. Loading the firmware
// folder, the emulated floppy drive (a new blank disk, disks built from a setup or a wavetable
// file, mount, save, save as, eject), reloading the performance bank from the mounted disk, the
// window's zoom, the lower keyboard area and the panel skin.
//
// The menu is rebuilt from the drive each time it opens, so its texts and enabled states always
// follow the drive. Every file action goes through an asynchronous file chooser; its result
// arrives later on the message thread, acts on the processor or the drive and reports the outcome
// in an alert. `SystemMenu` makes every decision; the choosers, alerts and the window are the
// editor's and reach it through a `SystemMenu::Host`, which tests replace with a stand-in that
// answers the choosers with files of their own.
//
// No disk action loses the user's data: nothing the user saves goes into the processor's
// per-instance temporary folder (which is deleted with the instance), the temporary blank disk is
// saved by asking where, a file that the chooser's own overwrite question did not cover is asked
// about again, an image is never written over the mounted file or over its own source, a bank
// reload keeps the user's own image mounted, and the temporary disk is not taken out of the drive
// (which deletes it) after the firmware wrote to it without asking whether to save it first.

#include "firmware/FirmwareBundle.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class VantrelAudioProcessor;

namespace wave::ui
{

// The menu's item ids.
namespace menuIds
{
inline constexpr int mountDiskImage = 18177;
inline constexpr int saveDiskImage = 18178;
inline constexpr int ejectDisk = 18179;
inline constexpr int createDiskFromSetup = 18180;
inline constexpr int newBlankDisk = 18181;
inline constexpr int saveDiskImageAs = 18182;
inline constexpr int loadFirmwareFolder = 18183;
inline constexpr int zoomIn = 18184;
inline constexpr int zoomOut = 18185;
inline constexpr int actualSize = 18186;
inline constexpr int toggleKeyboardArea = 18187;
inline constexpr int loadPanelSkin = 18188;
inline constexpr int originalPanelSkin = 18189;
inline constexpr int reloadPerformanceBank = 18190;
inline constexpr int createDiskFromWavetable = 18191;
inline constexpr int driveDescription = -1; // never enabled
inline constexpr int currentPanelSkin = -2; // never enabled
} // namespace menuIds

//==================================================================================================
// The menu model.

struct DriveStatus
{
    bool mounted = false;
    bool writable = false;
    juce::String description = "No disk mounted";
};

struct MenuEntry
{
    enum class Kind
    {
        item,
        separator,
        submenu,
    };

    Kind kind = Kind::item;
    int id = 0;
    juce::String text;
    bool enabled = true;
    bool ticked = false;
    std::vector<MenuEntry> children; // a submenu's items
};

std::vector<MenuEntry> systemMenuEntries (const DriveStatus& drive, bool keyboardAreaVisible, const juce::File& panelSkinFile);
juce::PopupMenu makePopupMenu (const std::vector<MenuEntry>& entries);

//==================================================================================================
// Window sizes. The window is the panel (2338 units wide, 1042 high with the lower keyboard area,
// 619 without) at a scale from 0.5 to 2.

struct WindowGeometry
{
    double aspectRatio = 0.0;
    int minimumWidth = 1169;
    int maximumWidth = 4676;
    int minimumHeight = 0;
    int maximumHeight = 0;
    juce::Rectangle<int> bounds;
};

float panelHeight (bool keyboardAreaVisible) noexcept;

// The limits and aspect ratio for a panel height, with the given bounds.
WindowGeometry windowGeometry (bool keyboardAreaVisible, juce::Rectangle<int> bounds);

// Zoom in (step +1) or out (-1) by a tenth of the panel's size from the current width.
WindowGeometry zoomedWindow (juce::Rectangle<int> current, int step, bool keyboardAreaVisible);

// The panel at its own size.
WindowGeometry actualSizeWindow (juce::Rectangle<int> current, bool keyboardAreaVisible);

// The same width, with or without the lower keyboard area.
WindowGeometry keyboardAreaWindow (juce::Rectangle<int> current, bool keyboardAreaVisible);

// The geometry's size brought down, keeping the panel's proportions, to the largest that fits in
// `room` (what the display leaves for the panel once the window's frame is taken off): below half
// the panel's size when the room is smaller (its smallest sizes go down with it), but never below a
// quarter of it. A size that fits, and an empty room, are left as they are.
WindowGeometry fittedToRoom (WindowGeometry geometry, juce::Point<int> room);

//==================================================================================================
// File choosers.

struct ChooserRequest
{
    // Which of the editor's choosers shows it. A chooser is replaced only by a new request of its
    // own kind, so a result may open the next chooser (a source file's destination) from inside
    // its own callback.
    enum class Kind
    {
        firmwareFolder,
        diskImage,
        sourceFile,
        destination,
        panelSkin,
    };

    juce::String title;
    juce::File start;      // folder or file the chooser starts at; empty: the platform's default
    juce::String patterns; // empty: all files
    int flags = 0;         // juce::FileBrowserComponent flags
    Kind kind = Kind::diskImage;
};

inline constexpr int openFilesFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
inline constexpr int openFolderFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
inline constexpr int saveFileFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                   | juce::FileBrowserComponent::warnAboutOverwriting;

//==================================================================================================
// The menu's actions.

// The answers to the question before the temporary disk's work would be lost.
enum class SaveFirstAnswer
{
    saveAs,
    discard,
    cancel,
};

class SystemMenu
{
public:
    // The editor's side: choosers, alerts, the window and the panel skin.
    class Host
    {
    public:
        virtual ~Host() = default;

        // Launches an asynchronous chooser; `chosen` gets the file, or an empty file when the
        // user cancelled. It is called only while the host exists.
        virtual void launchChooser (const ChooserRequest& request, std::function<void (const juce::File&)> chosen) = 0;

        // An asynchronous alert with the framework's default button.
        virtual void showAlert (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message) = 0;

        // An asynchronous question with a confirming and a cancelling button; `answer` gets true
        // for the confirming one. It is called only while the host exists.
        virtual void askToConfirm (const juce::String& title, const juce::String& message, const juce::String& confirm,
                                   std::function<void (bool)> answer) = 0;

        // An asynchronous question before the temporary disk's work would be lost: save it
        // first, discard it, or cancel. `answer` is called only while the host exists.
        virtual void askToSaveFirst (const juce::String& title, const juce::String& message,
                                     std::function<void (SaveFirstAnswer)> answer) = 0;

        // The drive may have changed: the menu model's notification.
        virtual void diskMenuChanged() = 0;

        virtual juce::Rectangle<int> windowBounds() const = 0;
        virtual void setWindowGeometry (const WindowGeometry& geometry) = 0;
        virtual bool isKeyboardAreaVisible() const = 0;
        virtual void setKeyboardVisible (bool visible) = 0;

        virtual juce::File currentPanelSkin() const = 0;
        virtual juce::Result loadPanelSkin (const juce::File& file, bool remember) = 0;
        virtual void showBuiltInPanelSkin() = 0;
    };

    // Alert titles of the operations.
    static constexpr const char* saveFailedTitle = "Could not save disk image";
    static constexpr const char* ejectFailedTitle = "Could not eject disk image";
    static constexpr const char* skinTitle = "Panel Skin";
    static constexpr const char* reloadTitle = "Reload Performance Bank";
    static constexpr const char* blankFailedTitle = "Could not create blank disk image";
    static constexpr const char* blankReadyTitle = "Blank disk ready";
    static constexpr const char* builtFailedTitle = "Could not create disk image";
    static constexpr const char* builtReadyTitle = "Disk ready";
    static constexpr const char* copyFailedTitle = "Could not save disk image copy";
    static constexpr const char* mountFailedTitle = "Could not mount disk image";
    // The question before the temporary disk leaves the drive, in the plug-in (whose state the
    // host keeps in a project) and in the standalone program (which keeps it in its settings).
    static constexpr const char* writtenDiskMessage =
        "The instrument has written to the disk in the drive. The disk is a temporary file of "
        "this instance, deleted when it leaves the drive, and a project saved after that keeps no copy of it. "
        "Save it to a file first?";
    static constexpr const char* writtenStandaloneDiskMessage =
        "The instrument has written to the disk in the drive. The disk is a temporary file of "
        "the program, deleted when it leaves the drive, and the program's settings keep no copy of it after that. "
        "Save it to a file first?";
    // The reload of the bank found the drive empty (a host's restore emptied it meanwhile).
    static constexpr const char* noDiskToReloadMessage = "There is no mounted disk image to reload the bank from.";
    static constexpr const char* saveAsButton = "Save As...";
    static constexpr const char* discardButton = "Discard";

    SystemMenu (VantrelAudioProcessor& processor, Host& host, juce::File documentsFolder = {});

    DriveStatus driveStatus() const;
    std::vector<MenuEntry> entries() const;
    juce::PopupMenu popupMenu() const { return makePopupMenu (entries()); }

    // Performs a menu item (ids of menuIds; others do nothing).
    void perform (int itemId);

    // The choosers, as the menu launches them.
    ChooserRequest firmwareFolderChooser() const;
    ChooserRequest blankDiskChooser() const;
    ChooserRequest setupSourceChooser() const;
    ChooserRequest wavetableSourceChooser() const;
    ChooserRequest diskDestinationChooser (const juce::File& source) const;
    ChooserRequest saveDiskAsChooser() const;
    ChooserRequest saveTemporaryDiskChooser() const;
    ChooserRequest mountChooser() const;
    ChooserRequest panelSkinChooser() const;

    // What the choosers' results do.
    void firmwareFolderChosen (const juce::File& folder);
    void blankDiskChosen (const juce::File& file);
    void sourceChosen (const juce::File& source);
    void diskDestinationChosen (const juce::File& file, const juce::File& source);
    void saveDiskAsChosen (const juce::File& file, std::function<void()> afterSaving = {});
    void mountChosen (const juce::File& file);
    void panelSkinChosen (const juce::File& file);

    // The menu's other actions.
    void saveMountedDisk();
    void ejectDisk();
    void useBuiltInPanelSkin();
    void reloadPerformanceBank();

    // The saved state with the disk's bank as the active set, without the records that would
    // override it, and (when `keepUserImage`) without the copy of the image, so that the restore
    // mounts the user's own file again instead of a copy in the temporary folder. False when the
    // state cannot be read.
    static bool prepareBankReloadState (juce::MemoryBlock& state, const juce::MemoryBlock& bank, bool keepUserImage);

    // True for a file where a saved image would be lost: in or below a per-instance temporary folder.
    bool isTemporaryLocation (const juce::File& file) const;

    // True when taking the disk out of the drive would lose what was written to it: the disk is
    // this instance's temporary one (its blank disk, or one a project restored), which is deleted
    // when it leaves the drive, and the instrument has written to it since it was mounted.
    bool temporaryDiskHoldsWork() const;

    // The question asked before such a disk leaves the drive, in the words that hold for the
    // program the processor runs in.
    juce::String writtenDiskQuestion() const;

private:
    void launch (const ChooserRequest& request, std::function<void (const juce::File&)> chosen);
    void showFailure (const juce::String& title, const juce::String& message);

    // Appends ".img" to a name without extension; when that names another existing file, asks
    // before going on. `proceed` gets the final destination.
    void withImageDestination (const juce::File& chosen, const juce::String& operationTitle,
                               std::function<void (const juce::File&)> proceed);

    // Runs `proceed`, which takes the temporary disk out of the drive, at once when that loses
    // nothing; otherwise asks first: Save As saves a copy (which the drive then holds) and goes
    // on once it is saved, Discard goes on, Cancel (or a cancelled chooser) stops.
    void beforeLeavingTemporaryDisk (const juce::String& title, std::function<void()> proceed);

    void createBlankDisk (const juce::File& destination);
    void buildDisk (const juce::File& destination, const juce::File& source);
    void copyMountedDisk (const juce::File& destination, std::function<void()> afterSaving);
    void mountNow (const juce::File& file);
    void ejectNow();

    VantrelAudioProcessor& processor;
    Host& host;
    juce::File documents;
};

} // namespace wave::ui
