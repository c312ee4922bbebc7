// The System menu without a window: the menu model, the window sizes, where the choosers start,
// and what each chooser's result does to a real processor and its drive, with a stand-in for the
// editor that answers the choosers and the questions and keeps the alerts.

#include "plugin/editor/SystemMenu.h"

#include "plugin/processor/HostFiles.h"

#include "floppy/FloppyTestSupport.h"
#include "processor/ProcessorHarness.h"
#include "processor/SetImages.h"

#include "firmware/DosFloppyImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <optional>
#include <thread>

using wave::firmware::DosFloppyImage;
using wave::test::ProcessorTest;
using namespace wave::ui;
namespace ids = wave::ui::menuIds;
using Probe = VantrelProcessorProbe;

namespace
{
// The editor's side of the menu: chooser requests and questions wait for the test's answer.
class StandInHost : public SystemMenu::Host
{
public:
    // The icon is kept beside the text because some tests tell success from failure by it alone:
    // InfoIcon for success, WarningIcon for a refusal.
    struct Alert
    {
        juce::MessageBoxIconType icon;
        juce::String title, message;
    };

    std::vector<Alert> alerts;
    // Holds the latest request from the moment a chooser opens until choose() answers it, so
    // has_value() means a chooser is waiting.
    std::optional<ChooserRequest> chooser;
    std::optional<juce::String> question;
    // Counts the calls that tell the editor to redraw its disk menu; the tests compare the total
    // after a known series of actions.
    int menuChanges = 0;
    // The panel at its actual size with the keyboard area, placed off the origin so that a size
    // change that lost the window's position would show.
    juce::Rectangle<int> bounds { 10, 20, 2338, 1042 };
    // The size the menu asked for is recorded here and not copied into bounds. A test that takes a
    // second step from the new size has to set bounds itself.
    std::optional<WindowGeometry> geometry;
    bool keyboardVisible = true;
    juce::File skin;
    int builtInSkinShown = 0;
    // Set this to a failure to make loadPanelSkin() refuse a file; skin then keeps its old value,
    // as it would after a file that cannot be used.
    juce::Result skinResult = juce::Result::ok();

    // Returns at once, as an asynchronous chooser does, and keeps the callback until choose() runs
    // it. A second request before that replaces the first one and its callback.
    void launchChooser (const ChooserRequest& request, std::function<void (const juce::File&)> chosen) override
    {
        chooser = request;
        pendingChooser = std::move (chosen);
    }
    void showAlert (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message) override
    {
        alerts.push_back ({ icon, title, message });
    }
    // Of the texts only the message is kept, since that is what the tests read. The callback waits
    // for answer().
    void askToConfirm (const juce::String&, const juce::String& message, const juce::String&, std::function<void (bool)> answer) override
    {
        question = message;
        pendingAnswer = std::move (answer);
    }
    // Title and message are joined into one string because the title names the action that was
    // interrupted, and the tests check both together.
    void askToSaveFirst (const juce::String& title, const juce::String& message, std::function<void (SaveFirstAnswer)> answer) override
    {
        saveFirstQuestion = title + ": " + message;
        pendingSaveFirst = std::move (answer);
    }
    void diskMenuChanged() override { ++menuChanges; }
    juce::Rectangle<int> windowBounds() const override { return bounds; }
    void setWindowGeometry (const WindowGeometry& g) override { geometry = g; }
    bool isKeyboardAreaVisible() const override { return keyboardVisible; }
    void setKeyboardVisible (bool v) override { keyboardVisible = v; }
    juce::File currentPanelSkin() const override { return skin; }
    juce::Result loadPanelSkin (const juce::File& f, bool) override
    {
        if (skinResult.wasOk())
            skin = f;
        return skinResult;
    }
    void showBuiltInPanelSkin() override
    {
        skin = juce::File();
        ++builtInSkinShown;
    }

    // The user picks a file in the open chooser (an empty file: cancels it).
    void choose (const juce::File& file)
    {
        // A failed ASSERT leaves only this helper, not the test that called it, so the calling
        // test goes on after the failure is recorded.
        ASSERT_TRUE (pendingChooser != nullptr) << "no chooser is open";
        // The request is cleared before the callback runs because the callback may open the next
        // chooser: picking a setup asks for the destination at once. Clearing it afterwards would
        // wipe out that new request.
        chooser.reset();
        // The callback is moved out of its slot before it is called, for the same reason: a
        // chooser opened from inside it stores its own callback in the now empty slot.
        std::exchange (pendingChooser, {}) (file);
    }
    void answer (bool yes)
    {
        ASSERT_TRUE (pendingAnswer != nullptr) << "no question was asked";
        question.reset();
        // Taken out before the call, as in choose(), so that an answer is delivered once and a
        // question asked from within the callback is not lost.
        std::exchange (pendingAnswer, {}) (yes);
    }
    // Looks at the callback and not at the request; the two are set together in launchChooser()
    // and cleared together in choose().
    bool chooserOpen() const { return pendingChooser != nullptr; }
    std::optional<juce::String> saveFirstQuestion;
    void answerSaveFirst (SaveFirstAnswer a)
    {
        ASSERT_TRUE (pendingSaveFirst != nullptr) << "no question was asked";
        saveFirstQuestion.reset();
        std::exchange (pendingSaveFirst, {}) (a);
    }

    // The only alert since the last look, as "title: message".
    std::string lastAlert()
    {
        // With no alert or several, the count is returned as text, for example "(2 alerts)". A
        // comparison with the expected message then fails and shows why, and the alerts stay in
        // the list.
        if (alerts.size() != 1)
            return "(" + std::to_string (alerts.size()) + " alerts)";
        // Takes the alert and empties the list in one step, so the next call sees only what came
        // later. A test that skips an alert finds two at its next look.
        auto a = std::exchange (alerts, {}).front();
        return (a.title + ": " + a.message).toStdString();
    }

private:
    std::function<void (const juce::File&)> pendingChooser;
    std::function<void (bool)> pendingAnswer;
    std::function<void (SaveFirstAnswer)> pendingSaveFirst;
};

// Gives each test its own processor and menu and two folders under the test's root: "Documents",
// which the menu is told to use as its default place, and "user", which stands for a folder the
// user picked.
class SystemMenuTest : public ProcessorTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up before anything of this class and torn down after it, so the
        // processor lives wholly within it.
        ProcessorTest::SetUp();
        documents = root->dir.getChildFile ("Documents");
        user = root->dir.getChildFile ("user");
        ASSERT_TRUE (documents.createDirectory().wasOk());
        ASSERT_TRUE (user.createDirectory().wasOk());
        processor = makeProcessor();
        menu = std::make_unique<SystemMenu> (*processor, host, documents);
    }

    void TearDown() override
    {
        // The menu was built on the processor, so it goes first; the reverse order would leave it
        // referring to a destroyed object.
        menu.reset();
        processor.reset();
        ProcessorTest::TearDown();
    }

    // The file behind the drive at this moment, asked from the disk controller itself and not from
    // the menu. An empty drive gives an empty juce::File.
    juce::File mounted() const { return processor->getMasterRuntime().diskController().mountedFile(); }

    // Creates a formatted blank image in the user's folder without mounting it. A failure is
    // recorded but does not stop the test, and the path is returned either way.
    juce::File userImage (const juce::String& name)
    {
        const auto file = user.getChildFile (name);
        EXPECT_TRUE (DosFloppyImage::createEmpty (file).wasOk());
        return file;
    }

    // The firmware writes a sector of the mounted image (the drive then writes it back).
    void writeSectorFromFirmware (std::uint8_t value)
    {
        // Goes through the same disk controller that the machine uses, so the drive sees a real
        // write and the image counts as changed.
        wave::test::Driver driver { processor->getMasterRuntime().diskController() };
        // The 512 bytes land at the very start of the image. That is why the tests look for the
        // value in byte 0 of the file.
        driver.writeSectors (0, 0, 1, 1, wave::test::Bytes (512, value));
    }

    // Reads the file as it is on disk now, so a write the drive still holds back does not show.
    // The bytes belong to the returned block: a pointer into a temporary one is good only within
    // the same expression.
    static juce::MemoryBlock bytesOf (const juce::File& f)
    {
        juce::MemoryBlock b;
        f.loadFileAsData (b);
        return b;
    }

    // Declared before the menu that is built on it, and so destroyed after it.
    StandInHost host;
    juce::File documents, user;
    std::unique_ptr<VantrelAudioProcessor> processor;
    std::unique_ptr<SystemMenu> menu;
};

// The menu as text: one line per entry, "-" for separators, "[ ]" disabled, "*" ticked.
std::vector<std::string> describe (const std::vector<MenuEntry>& entries, const std::string& indent = {})
{
    // Turns the entry tree into flat lines so that a whole menu is compared at once and a mismatch
    // prints as readable text.
    std::vector<std::string> lines;
    for (const auto& e : entries)
    {
        // A separator is reduced to its dash before id, text and state are looked at, so whatever
        // those hold cannot make a test fail.
        if (e.kind == MenuEntry::Kind::separator)
        {
            lines.push_back (indent + "-");
            continue;
        }
        // The id is part of the line, also for entries that are no action: the submenu shows as 0,
        // the drive's description as -1 and the current skin as -2.
        std::string line = indent + std::to_string (e.id) + " " + e.text.toStdString();
        if (! e.enabled)
            line += " [ ]";
        if (e.ticked)
            line += " *";
        lines.push_back (line);
        // Children follow their parent directly, two spaces deeper, so the "Original" skin appears
        // as "  18189 Original *" below "0 Panel Skin".
        for (const auto& child : describe (e.children, indent + "  "))
            lines.push_back (child);
    }
    return lines;
}
} // namespace

//==================================================================================================
// The menu model

TEST (SystemMenuModel, ItemsFollowTheDriveTheKeyboardAreaAndTheSkin)
{
    using Lines = std::vector<std::string>;
    // These six lines come first whatever is in the drive, so the cases below spell out only what
    // changes with the state.
    const Lines common {
        "18183 Load System Firmware Folder...",
        "-",
        "18181 New Blank 720 KB DD Disk Image...",
        "18180 Create Disk Image from Setup (.SET)...",
        "18191 Create Disk Image from WTB...",
        "-",
    };
    // Puts the six common lines in front of a case's own. The first case passes the description
    // "ignored" with no medium, and the menu shows "No disk mounted" in its place.
    const auto with = [&common] (Lines more)
    {
        Lines all = common;
        all.insert (all.end(), more.begin(), more.end());
        return all;
    };

    // No medium.
    EXPECT_EQ (describe (systemMenuEntries ({ false, false, "ignored" }, true, {})),
               with ({ "18177 Mount Disk Image...", "18178 Save Mounted Disk Image [ ]", "18182 Save Mounted Disk Image As... [ ]",
                       "18179 Eject Disk [ ]", "18190 Reload Performance Bank from Mounted Image [ ]", "-", "-1 No disk mounted [ ]", "-",
                       "18184 Zoom In (Cmd/Ctrl + =)", "18185 Zoom Out (Cmd/Ctrl + -)", "18186 Actual Size (Cmd/Ctrl + 0)",
                       "18187 Hide Lower Keyboard Area (Cmd/Ctrl + K)", "-", "0 Panel Skin", "  18189 Original *",
                       "  18188 Load Alternative SVG Skin..." }));

    // A read-only medium, the keyboard area hidden and a skin in use.
    EXPECT_EQ (describe (systemMenuEntries ({ true, false, "A.IMG 720 KB, read-only" }, false, juce::File ("/skins/Night.svg"))),
               with ({ "18177 Mount Another Disk Image...", "18178 Save Mounted Disk Image [ ]", "18182 Save Mounted Disk Image As...",
                       "18179 Eject Disk", "18190 Reload Performance Bank from Mounted Image", "-", "-1 A.IMG 720 KB, read-only [ ]", "-",
                       "18184 Zoom In (Cmd/Ctrl + =)", "18185 Zoom Out (Cmd/Ctrl + -)", "18186 Actual Size (Cmd/Ctrl + 0)",
                       "18187 Show Lower Keyboard Area (Cmd/Ctrl + K)", "-", "0 Panel Skin", "  18189 Original",
                       "  18188 Load Alternative SVG Skin...", "  -2 Current: Night.svg [ ]" }));

    // A writable medium enables saving.
    const auto writable = describe (systemMenuEntries ({ true, true, "d" }, true, {}));
    EXPECT_EQ (writable[7], "18178 Save Mounted Disk Image");
}

// The model and the JUCE menu are read separately and compared, so an entry that makePopupMenu()
// drops, reorders, or gives the wrong state is noticed.
TEST (SystemMenuModel, ThePopUpMenuHoldsTheSameItems)
{
    const auto entries = systemMenuEntries ({ true, false, "disk" }, true, juce::File ("/a/b.svg"));
    const auto menu = makePopupMenu (entries);

    std::vector<std::string> seen;
    // The second argument makes the iterator go into submenus as well; without it the skin items
    // would be missing from the result.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        // An item that carries a submenu is passed over, since it only opens its children and the
        // iterator delivers those by themselves.
        const auto& item = it.getItem();
        if (item.isSeparator)
            seen.push_back ("-");
        else if (item.subMenu == nullptr)
            seen.push_back (std::to_string (item.itemID) + " " + item.text.toStdString() + (item.isEnabled ? "" : " [ ]")
                            + (item.isTicked ? " *" : ""));
    }

    // The iterator does not tell how deep an item lies, so the model's lines are brought to the
    // same form: the submenu's own line is left out and the indentation trimmed off.
    std::vector<std::string> expected;
    for (auto line : describe (entries))
        if (line.rfind ("0 Panel Skin", 0) != 0)
            expected.push_back (juce::String (line).trim().toStdString());
    EXPECT_EQ (seen, expected);
}

//==================================================================================================
// Window sizes

TEST (SystemMenuWindow, ZoomMovesInTenthsBetweenHalfAndTwiceThePanel)
{
    // A step lands on a whole tenth of the panel width 2338 and is then held between 0.5 and 2.0.
    // From 2400, which is 10.27 tenths, one step down gives 0.9: 2104 wide and 938 high.
    const struct
    {
        int width, step;
        bool keyboard;
        int expectedWidth, expectedHeight;
    } cases[] = {
        { 2338, 1, true, 2572, 1146 },  // 1.0 -> 1.1
        { 4559, 1, true, 4676, 2084 },  // 1.95 -> 2.0
        { 4676, 1, true, 4676, 2084 },  // 2.0 stays
        { 1169, -1, true, 1169, 521 },  // 0.5 stays
        { 2400, -1, true, 2104, 938 },  // 10.27 tenths -> 0.9
        { 2338, 1, false, 2572, 681 },  // without the keyboard area
        { 0, -1, true, 1169, 521 },     // no width: the smallest size
    };
    for (const auto& c : cases)
    {
        // The height of 100 fits none of the widths. The expected heights show that only the width
        // is read and the height is worked out from it, while the position 5, 6 is kept.
        const auto g = zoomedWindow ({ 5, 6, c.width, 100 }, c.step, c.keyboard);
        EXPECT_EQ (g.bounds, juce::Rectangle<int> (5, 6, c.expectedWidth, c.expectedHeight)) << c.width << " " << c.step;
        EXPECT_EQ (g.minimumWidth, 1169);
        EXPECT_EQ (g.maximumWidth, 4676);
        // Half and twice the height that is shown: 1042 gives 521 and 2084. Without the keyboard
        // area 619 gives 309.5, rounded up to 310, and 1238.
        EXPECT_EQ (g.minimumHeight, c.keyboard ? 521 : 310);
        EXPECT_EQ (g.maximumHeight, c.keyboard ? 2084 : 1238);
        // The ratio comes from the whole panel, not from the rounded bounds. 2572 / 1146 would
        // already differ slightly from 2338 / 1042, and such errors would add up from step to
        // step.
        EXPECT_DOUBLE_EQ (g.aspectRatio, 2338.0 / (c.keyboard ? 1042.0 : 619.0));
    }
}

TEST (SystemMenuWindow, TheKeyboardAreaKeepsTheWidthAndActualSizeIsThePanel)
{
    // Hiding the keyboard area takes 423 from the height at full size, 1042 to 619, and leaves the
    // width alone; the next line goes back the same way.
    EXPECT_EQ (keyboardAreaWindow ({ 0, 0, 2338, 1042 }, false).bounds, juce::Rectangle<int> (0, 0, 2338, 619));
    EXPECT_EQ (keyboardAreaWindow ({ 0, 0, 2338, 619 }, true).bounds, juce::Rectangle<int> (0, 0, 2338, 1042));
    EXPECT_EQ (keyboardAreaWindow ({ 3, 4, 1753, 781 }, false).bounds, juce::Rectangle<int> (3, 4, 1753, 464)); // no rounding to tenths
    // Keeping the width still obeys the upper limit: 9000 is cut to 4676, twice the panel, and the
    // height follows from that.
    EXPECT_EQ (keyboardAreaWindow ({ 0, 0, 9000, 10 }, true).bounds, juce::Rectangle<int> (0, 0, 4676, 2084));
    // Actual size takes only the position from the current window; the width of 4000 plays no
    // part.
    EXPECT_EQ (actualSizeWindow ({ 7, 8, 4000, 100 }, false).bounds, juce::Rectangle<int> (7, 8, 2338, 619));
}

TEST_F (SystemMenuTest, TheSizeItemsReachTheWindow)
{
    menu->perform (ids::zoomIn);
    ASSERT_TRUE (host.geometry.has_value());
    EXPECT_EQ (host.geometry->bounds, juce::Rectangle<int> (10, 20, 2572, 1146));

    host.bounds = { 10, 20, 2572, 1146 };
    menu->perform (ids::zoomOut);
    EXPECT_EQ (host.geometry->bounds, juce::Rectangle<int> (10, 20, 2338, 1042));

    // The item flips what the host reports, here from visible to hidden, and the next size has to
    // take that into account: 619 high and not 1042.
    menu->perform (ids::toggleKeyboardArea);
    EXPECT_FALSE (host.keyboardVisible);
    menu->perform (ids::actualSize);
    EXPECT_EQ (host.geometry->bounds, juce::Rectangle<int> (10, 20, 2338, 619));
    menu->perform (12345); // not an item: nothing
    EXPECT_FALSE (host.chooserOpen());
}

// Every size is fitted to the room its display leaves: on a 1920 x 1080 screen with a frame of
// 8 x 34 the panel may be at most 1912 x 1046, on a 1024 x 768 one 1016 x 734, which is less
// than half the panel.
TEST (WindowSizes, EverySizeIsFittedToTheRoomOnItsDisplay)
{
    struct Case
    {
        const char* what;
        WindowGeometry geometry;
        // The largest width and height the panel may take on the display. A point of 0, 0 means
        // that the room is not known.
        juce::Point<int> room;
        juce::Rectangle<int> bounds;
    };
    // A width of 1912 is about 8.18 tenths of the panel. One step up would be 0.9, or 2104, which
    // is too wide for the small screen; one step down is 0.7, or 1637, which fits.
    const juce::Rectangle<int> current { 30, 40, 1912, 852 };
    // The tighter side decides and the other follows the panel's ratio. In a room of 3000 x 900
    // the height is the limit, and 900 * 2338 / 1042 gives a width of 2019. In 400 x 300 the width
    // would come to 400, but a quarter of the panel, 584.5 rounded to 585, is the floor.
    const Case cases[] {
        { "actual size on a small screen", actualSizeWindow (current, true), { 1912, 1046 }, { 30, 40, 1912, 852 } },
        { "zoomed in on a small screen", zoomedWindow (current, 1, true), { 1912, 1046 }, { 30, 40, 1912, 852 } },
        { "the largest size on a small screen", windowGeometry (true, { 0, 0, 4676, 2084 }), { 1912, 1046 }, { 0, 0, 1912, 852 } },
        { "the height decides on a wide screen", actualSizeWindow (current, true), { 3000, 900 }, { 30, 40, 2019, 900 } },
        { "without the keyboard area", actualSizeWindow (current, false), { 1912, 1046 }, { 30, 40, 1912, 506 } },
        { "a size that fits stays", zoomedWindow (current, -1, true), { 1912, 1046 }, { 30, 40, 1637, 729 } },
        { "below half the panel on a 1024 x 768 screen", actualSizeWindow (current, true), { 1016, 734 }, { 30, 40, 1016, 453 } },
        { "the height decides below half", actualSizeWindow (current, false), { 1016, 200 }, { 30, 40, 755, 200 } },
        { "never below a quarter of the panel", actualSizeWindow (current, true), { 400, 300 }, { 30, 40, 585, 261 } },
        { "no room known", actualSizeWindow (current, true), { 0, 0 }, { 30, 40, 2338, 1042 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto fitted = fittedToRoom (c.geometry, c.room);
        EXPECT_EQ (fitted.bounds, c.bounds);
        // Fitting changes the size but neither the ratio nor the upper limit, so the window can
        // grow again in the same shape.
        EXPECT_EQ (fitted.aspectRatio, c.geometry.aspectRatio);
        EXPECT_EQ (fitted.maximumWidth, c.geometry.maximumWidth);

        // Down to half the panel the limits stay; a smaller size brings them down with it, so that
        // the window may keep it.
        EXPECT_EQ (fitted.minimumWidth, std::min (c.geometry.minimumWidth, c.bounds.getWidth()));
        EXPECT_EQ (fitted.minimumHeight, std::min (c.geometry.minimumHeight, c.bounds.getHeight()));
    }
}

//==================================================================================================
// Choosers

TEST_F (SystemMenuTest, EachItemOpensItsChooser)
{
    // The flags come in three values: 9 for the item that picks a folder, 5 for those that open an
    // existing file, and 134 for the two that name a file to save.
    const struct
    {
        int id;
        const char* title;
        juce::File start;
        const char* patterns;
        int flags;
    } cases[] = {
        { ids::loadFirmwareFolder, "Select the folder containing w2sys.bin and wdv.sys", documents, "", 9 },
        { ids::newBlankDisk, "Create a blank 720 KB DD disk image", documents.getChildFile ("Blank Disk.img"), "*.img", 134 },
        { ids::createDiskFromSetup, "Choose a Setup (.SET)", documents, "*.set", 5 },
        { ids::createDiskFromWavetable, "Choose a Wavetable (.WTB)", documents, "*.wtb", 5 },
        { ids::mountDiskImage, "Mount a raw MS-DOS floppy image", documents, "*.img;*.ima;*.dsk;*.st", 5 },
        // The blank disk of the instance's temporary folder is mounted: its copy starts in Documents.
        { ids::saveDiskImageAs, "Save a copy of the mounted disk image", documents.getChildFile ("Blank Disk Copy.img"), "*.img", 134 },
        { ids::loadPanelSkin, "Load Alternative Panel Skin", juce::File(), "*.svg", 5 },
    };
    for (const auto& c : cases)
    {
        menu->perform (c.id);
        ASSERT_TRUE (host.chooser.has_value()) << c.title;
        EXPECT_EQ (host.chooser->title, c.title);
        EXPECT_EQ (host.chooser->start, c.start) << c.title;
        EXPECT_EQ (host.chooser->patterns, c.patterns) << c.title;
        EXPECT_EQ (host.chooser->flags, c.flags) << c.title;
        host.choose ({}); // cancelled: nothing happens
        EXPECT_TRUE (host.alerts.empty()) << c.title;
    }

    // A source file's destination starts beside it, named after it.
    const auto source = wave::test::SetImage().writeFile (user.getChildFile ("Bank 1.set"));
    // The *Chooser methods only build the request and open nothing, so a starting place can be
    // checked without having to answer a chooser.
    EXPECT_EQ (menu->diskDestinationChooser (source).start, user.getChildFile ("Bank 1.img"));
    EXPECT_EQ (menu->diskDestinationChooser (source).title, "Save the floppy image");

    // The skin chooser starts at the skin in use; Save As of a user's image beside it.
    host.skin = user.getChildFile ("night.svg");
    // With no skin loaded this start was an empty file in the table above; now it is the skin
    // itself.
    EXPECT_EQ (menu->panelSkinChooser().start, host.skin);
    ASSERT_TRUE (processor->mountDiskImage (userImage ("Mine.img")).wasOk());
    // The image lies outside the instance's folder, so its copy is offered in the same folder,
    // with " Copy" added to the name. The temporary disk above was offered in Documents.
    EXPECT_EQ (menu->saveDiskAsChooser().start, user.getChildFile ("Mine Copy.img"));

    // Without a medium Save As opens nothing.
    ASSERT_TRUE (processor->ejectDiskImage().wasOk());
    // The menu shows this item disabled without a disk, but perform() can be called all the same
    // and has to check for itself.
    menu->perform (ids::saveDiskImageAs);
    EXPECT_FALSE (host.chooserOpen());
}

// The starting folder is chosen in order: the remembered folder if it can be used, then the folder
// of a mounted image that is the user's own, and otherwise Documents. The instance's temporary
// folder is passed over in both of the first two steps.
TEST_F (SystemMenuTest, TheMountChooserNeverStartsInTheTemporaryFolder)
{
    auto& state = processor->getParameterTree().state;
    const auto other = root->dir.getChildFile ("other");
    ASSERT_TRUE (other.createDirectory().wasOk());
    const auto temporaryFolder = processor->getRestoredHostStateDirectory();
    ASSERT_TRUE (temporaryFolder.isDirectory());

    // The blank disk of the temporary folder is mounted and nothing is remembered: Documents.
    EXPECT_EQ (menu->mountChooser().start, documents);

    // Only the first folder can be used. The others fail for different reasons: not an absolute
    // path, no longer there, or there but temporary.
    const struct
    {
        const char* name;
        juce::String remembered;
        juce::File expected;
    } cases[] = {
        { "a remembered folder", other.getFullPathName(), other },
        { "a remembered relative path", "some/folder", documents },
        { "a remembered folder that is gone", other.getChildFile ("gone").getFullPathName(), documents },
        { "the temporary folder remembered", temporaryFolder.getFullPathName(), documents },
    };
    for (const auto& c : cases)
    {
        // Each case overwrites the folder remembered by the one before, so the state need not be
        // cleared in between.
        state.setProperty ("diskImageChooserDirectory", c.remembered, nullptr);
        EXPECT_EQ (menu->mountChooser().start, c.expected) << c.name;
    }

    // A user's image mounted: its folder, unless a folder is remembered.
    ASSERT_TRUE (processor->mountDiskImage (userImage ("Mine.img")).wasOk());
    // A relative path counts as nothing remembered, which lets the folder of the mounted image
    // come into play.
    state.setProperty ("diskImageChooserDirectory", "relative", nullptr);
    EXPECT_EQ (menu->mountChooser().start, user);
    state.setProperty ("diskImageChooserDirectory", other.getFullPathName(), nullptr);
    // The image in "user" is still mounted, so this shows that a usable remembered folder goes
    // before the image's own.
    EXPECT_EQ (menu->mountChooser().start, other);
}

//==================================================================================================
// New and built disks

TEST_F (SystemMenuTest, ANewBlankDiskGetsItsExtensionAndIsMounted)
{
    menu->perform (ids::newBlankDisk);
    host.choose (user.getChildFile ("Disk"));
    // The name was chosen as "Disk"; the menu adds ".img" before it creates the file.
    const auto disk = user.getChildFile ("Disk.img");
    // 720 KB at 1024 bytes each is 737280.
    EXPECT_EQ (disk.getSize(), 737280);
    EXPECT_EQ (mounted(), disk);
    EXPECT_EQ (host.lastAlert(), "Blank disk ready: A formatted 720 KB DD disk image was created and mounted.");
    // Opening the chooser does not count as a change; creating and mounting the disk together
    // count as one.
    EXPECT_EQ (host.menuChanges, 1);
}

TEST_F (SystemMenuTest, AnExistingFileThatTheNameWithItsExtensionMeetsIsReplacedOnlyWhenTheUserSaysSo)
{
    const auto disk = user.getChildFile ("Disk.img");
    // A short text stands for the user's file, so that both outcomes are easy to tell apart: the
    // words are still there, or the file has the size of a disk.
    ASSERT_TRUE (disk.replaceWithText ("precious"));

    // The chooser only saw the name "Disk" and could not warn about "Disk.img". The clash comes up
    // when the extension is added, so the menu has to ask here.
    menu->blankDiskChosen (user.getChildFile ("Disk"));
    ASSERT_TRUE (host.question.has_value());
    EXPECT_TRUE (host.question->contains ("\"Disk.img\" already exists"));
    host.answer (false);
    EXPECT_EQ (disk.loadFileAsString(), "precious");
    // Refusing leaves the drive as it was, too: the old file is neither overwritten nor mounted.
    EXPECT_NE (mounted(), disk);

    menu->blankDiskChosen (user.getChildFile ("Disk"));
    host.answer (true);
    EXPECT_EQ (disk.getSize(), 737280);
    EXPECT_EQ (mounted(), disk);

    // A name chosen with its extension was the chooser's own question: no second one.
    menu->blankDiskChosen (disk);
    EXPECT_FALSE (host.question.has_value());
}

TEST_F (SystemMenuTest, NothingIsSavedIntoTheTemporaryFolder)
{
    const auto temporaryFolder = processor->getRestoredHostStateDirectory();
    const auto blank = mounted();
    ASSERT_TRUE (blank.isAChildOf (temporaryFolder));
    const auto setSource = wave::test::SetImage().writeFile (user.getChildFile ("BANK.SET"));

    // The *Chosen methods are called directly, with the path a chooser would have handed over. The
    // check therefore has to sit behind the chooser, not in where it starts.
    menu->blankDiskChosen (temporaryFolder.getChildFile ("New"));
    EXPECT_EQ (host.lastAlert(), "Could not create blank disk image: This folder is the instance's temporary folder, which is "
                                 "deleted when the instance closes. Choose another folder for the disk image.");
    menu->diskDestinationChosen (temporaryFolder.getChildFile ("Built.img"), setSource);
    EXPECT_TRUE (host.lastAlert().rfind ("Could not create disk image: This folder is the instance's temporary folder", 0) == 0);
    menu->saveDiskAsChosen (temporaryFolder.getChildFile ("Copy.img"));
    EXPECT_TRUE (host.lastAlert().rfind ("Could not save disk image copy: This folder is the instance's temporary folder", 0) == 0);

    // Another instance's temporary folder goes with that instance just as well.
    menu->saveDiskAsChosen (temporary.getChildFile ("Vantrel Host State/0123/Copy.img"));
    EXPECT_TRUE (host.lastAlert().rfind ("Could not save disk image copy: This folder", 0) == 0);

    // The blank disk, and the lock the instance holds on its folder.
    EXPECT_EQ (temporaryFolder.getNumberOfChildFiles (juce::File::findFiles), 2);
    EXPECT_TRUE (temporaryFolder.getChildFile (wave::plugin::InstanceFolderLock::fileName).existsAsFile());
    // The refusals come before anything is done to the drive, so the disk that was mounted is
    // still in it.
    EXPECT_EQ (mounted(), blank);
}

TEST_F (SystemMenuTest, ANewDiskOverTheMountedFileIsNotOverwrittenByTheDrivesLastWriteBack)
{
    const auto mine = userImage ("Mine.img");
    ASSERT_TRUE (processor->mountDiskImage (mine).wasOk());
    writeSectorFromFirmware (0xAB); // dirty: the drive will write it back

    // The chosen file is the one in the drive. Its pending write has to be settled or dropped
    // before the new image is written, or the old sector would later land in the new disk.
    menu->blankDiskChosen (mine);
    EXPECT_EQ (host.lastAlert(), "Blank disk ready: A formatted 720 KB DD disk image was created and mounted.");
    juce::Thread::sleep (400); // longer than the drive's write-back delay

    // The new image's boot sector, not the old image's sector that the firmware wrote.
    const auto fresh = root->dir.getChildFile ("fresh.img");
    ASSERT_TRUE (DosFloppyImage::createEmpty (fresh).wasOk());
    const auto now = bytesOf (mine);
    // Stops the test if the file is short, since memcmp() below reads from the block without
    // checking its size.
    ASSERT_EQ (now.getSize(), 737280u);
    // A few bytes at the start are enough: the firmware filled that whole sector with 0xAB, so
    // they match a fresh image only if the old sector did not come back.
    EXPECT_EQ (std::memcmp (now.getData(), bytesOf (fresh).getData(), 11), 0);
    EXPECT_EQ (mounted(), mine);
}

TEST_F (SystemMenuTest, DisksBuiltFromASetupOrAWavetable)
{
    wave::test::SetImage image;
    // Marks the first letter of a performance's name, so that the bank can be recognised after it
    // went through the disk image and into the machine.
    image.performance (7)[32] = 'Q';
    const auto setSource = image.writeFile (user.getChildFile ("BANK.SET"));

    menu->perform (ids::createDiskFromSetup);
    host.choose (setSource);
    // Picking the source opened a second chooser from within the first one's callback, this time
    // for the destination.
    ASSERT_TRUE (host.chooser.has_value());
    // The setup's extension is replaced and not added to: "BANK.SET" is offered as "BANK.img" in
    // the same folder.
    EXPECT_EQ (host.chooser->start, user.getChildFile ("BANK.img"));
    host.choose (user.getChildFile ("Built"));
    EXPECT_EQ (host.lastAlert(), "Disk ready: The canonical 720 KB DD disk image was created and mounted.");
    EXPECT_EQ (mounted(), user.getChildFile ("Built.img"));
    // Mounting the built disk also brought its bank into the machine; the name that starts with
    // "Q" proves that it is this one.
    ASSERT_NE (processor->currentPerformanceSet(), nullptr);
    EXPECT_EQ (processor->currentPerformanceSet()->performanceName (0, 7).substr (0, 1), "Q");

    std::vector<std::uint8_t> table (138, 0x11);
    table[9] = 0x55;
    const auto wtb = user.getChildFile ("Strings.wtb");
    ASSERT_TRUE (wtb.replaceWithData (table.data(), table.size()));
    // The same entry point takes setups and wavetables. The different message below shows that the
    // two kinds of source are told apart.
    menu->sourceChosen (wtb);
    host.choose (user.getChildFile ("Strings.img"));
    EXPECT_EQ (host.lastAlert(),
               "Disk ready: A 720 KB DD disk image was created and mounted. Use the instrument's Disk controls to load its WTB file.");

    // A source that is gone opens no destination; a destination that is its source is refused.
    menu->sourceChosen (user.getChildFile ("gone.set"));
    // A missing source is passed over silently: the next lastAlert() expects exactly one alert and
    // would find two if this had raised one.
    EXPECT_FALSE (host.chooserOpen());
    menu->diskDestinationChosen (setSource, setSource);
    EXPECT_EQ (host.lastAlert(), "Could not create disk image: Save the disk image to a different file from its source.");
    // The size is that of the original setup, so the refusal came before the file was opened for
    // writing.
    EXPECT_EQ (setSource.getSize(), (juce::int64) image.bytes.size());

    // A file that is no setup: the writer's message.
    const auto junk = user.getChildFile ("junk.set");
    ASSERT_TRUE (junk.replaceWithText (""));
    menu->diskDestinationChosen (user.getChildFile ("Junk.img"), junk);
    // The text after the title comes from the code that writes the image and is not fixed here, so
    // the count and the title are checked instead of lastAlert().
    EXPECT_EQ (host.alerts.size(), 1u);
    EXPECT_EQ (host.alerts.front().title, "Could not create disk image");
}

//==================================================================================================
// Save, Save As, mount and eject

TEST_F (SystemMenuTest, SavingTheTemporaryBlankDiskAsksWhereStartingInDocuments)
{
    const auto temporaryFolder = processor->getRestoredHostStateDirectory();
    writeSectorFromFirmware (0x5A);

    // The mounted disk lies in a folder that goes away with the instance. Saving it in place would
    // keep nothing, so Save asks for a place, as Save As does.
    menu->perform (ids::saveDiskImage);
    ASSERT_TRUE (host.chooser.has_value());
    // Save offers the disk under its plain name, while Save As offers "Blank Disk Copy.img" for
    // the same disk.
    EXPECT_EQ (host.chooser->start, documents.getChildFile ("Blank Disk.img"));
    host.choose (documents.getChildFile ("Kept"));

    const auto kept = documents.getChildFile ("Kept.img");
    EXPECT_TRUE (host.alerts.empty());
    EXPECT_EQ (mounted(), kept);
    // The size is asserted first, because the next line reads a byte from the file's contents.
    ASSERT_EQ (kept.getSize(), 737280);
    EXPECT_EQ (static_cast<const std::uint8_t*> (bytesOf (kept).getData())[0], 0x5A); // the firmware's write is in it
    EXPECT_FALSE (temporaryFolder.exists()); // the instance's folder went, the copy stays
    // The saved state has to point to the new file; the path of the temporary disk would lead
    // nowhere now.
    EXPECT_EQ (processor->getParameterTree().state.getProperty ("mountedDiskImage").toString(), kept.getFullPathName());
    EXPECT_EQ (menu->mountChooser().start, documents);

    // A user's image is saved where it is.
    writeSectorFromFirmware (0x77);
    menu->perform (ids::saveDiskImage);
    EXPECT_FALSE (host.chooserOpen());
    // The byte is read right after perform() returns, so Save puts the pending write into the file
    // itself and does not wait for the drive's delay.
    EXPECT_EQ (static_cast<const std::uint8_t*> (bytesOf (kept).getData())[0], 0x77);
}

TEST_F (SystemMenuTest, SaveAsOntoTheMountedFileOnlySavesItAndElsewhereMountsTheCopy)
{
    const auto mine = userImage ("Mine.img");
    ASSERT_TRUE (processor->mountDiskImage (mine).wasOk());
    writeSectorFromFirmware (0x42);

    menu->saveDiskAsChosen (user.getChildFile ("Mine")); // "Mine" becomes the mounted "Mine.img"
    // "Mine.img" exists, so the added extension raises the overwrite question even though that
    // file is the one in the drive.
    host.answer (true);
    EXPECT_TRUE (host.alerts.empty());
    EXPECT_EQ (mounted(), mine);
    // Saving onto the mounted file has to write out its changes. Copying a file onto itself, or a
    // fresh one over it, could lose the 0x42.
    EXPECT_EQ (static_cast<const std::uint8_t*> (bytesOf (mine).getData())[0], 0x42);

    const auto elsewhere = root->dir.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    menu->saveDiskAsChosen (elsewhere.getChildFile ("Copy.img"));
    EXPECT_TRUE (host.alerts.empty());
    EXPECT_EQ (mounted(), elsewhere.getChildFile ("Copy.img"));
    // The sector written earlier is in both files, so the copy holds the disk as the firmware left
    // it.
    EXPECT_EQ (bytesOf (elsewhere.getChildFile ("Copy.img")), bytesOf (mine));
    // The folder of the last Save As is where the next mount begins.
    EXPECT_EQ (menu->mountChooser().start, elsewhere);

    // Nothing mounted: the copy's own message.
    ASSERT_TRUE (processor->ejectDiskImage().wasOk());
    menu->saveDiskAsChosen (elsewhere.getChildFile ("Again.img"));
    EXPECT_EQ (host.lastAlert(), "Could not save disk image copy: There is no mounted disk image to save.");
}

TEST_F (SystemMenuTest, MountAndEjectReportTheirFailures)
{
    menu->mountChosen (user.getChildFile ("none.img"));
    EXPECT_EQ (host.lastAlert(), "Could not mount disk image: The selected disk image does not exist.");

    const auto mine = userImage ("Mine.img");
    menu->perform (ids::mountDiskImage);
    host.choose (mine);
    EXPECT_TRUE (host.alerts.empty());
    EXPECT_EQ (mounted(), mine);

    menu->perform (ids::ejectDisk);
    EXPECT_TRUE (host.alerts.empty());
    EXPECT_EQ (mounted(), juce::File());
    // Three drive actions were tried, a failed mount, a mount and an eject, and three menu changes
    // are counted.
    EXPECT_EQ (host.menuChanges, 3);
}

TEST_F (SystemMenuTest, TakingAWrittenTemporaryDiskOutOfTheDriveAsksToSaveItFirst)
{
    const auto source = root->dir.getChildFile ("Bank.set");
    // This text is enough for the image writer: the "disk from a setup" action below ends with
    // Built.img in the drive. An empty file, by contrast, is refused in the test of built disks.
    ASSERT_TRUE (source.replaceWithText ("not a real bank"));

    // What takes the temporary disk out of the drive, with what the drive holds once it is done.
    struct Action
    {
        const char* name;
        const char* title;
        // Runs the action up to the point where the menu asks, including the choice of a file
        // where one is needed.
        std::function<void()> start;
        // Applies when the user discards or saves the disk; after a cancel the temporary disk is
        // expected in the drive instead.
        juce::File afterwards;
    };
    // The actions reach the menu through the fixture at the moment they run, not when this table
    // is made. They therefore still work after each round has replaced the menu and the processor.
    const Action actions[] {
        { "eject", "Eject Disk", [this] { menu->perform (ids::ejectDisk); }, juce::File() },
        { "mount another", "Mount Another Disk Image",
          [this]
          {
              menu->perform (ids::mountDiskImage);
              host.choose (user.getChildFile ("Mine.img"));
          },
          user.getChildFile ("Mine.img") },
        { "new blank disk", "Create a blank 720 KB DD disk image",
          [this]
          {
              menu->perform (ids::newBlankDisk);
              host.choose (documents.getChildFile ("New.img"));
          },
          documents.getChildFile ("New.img") },
        { "disk from a setup", "Save the floppy image",
          [this, &source] { menu->diskDestinationChosen (user.getChildFile ("Built.img"), source); },
          user.getChildFile ("Built.img") },
    };

    // The last answer starts as Save As but gives up in the chooser, which must count as a cancel
    // and not as a discard.
    enum class Answer
    {
        cancel,
        discard,
        saveAs,
        saveAsThenCancelTheChooser,
    };

    for (const auto& action : actions)
    {
        for (const auto answer : { Answer::cancel, Answer::discard, Answer::saveAs, Answer::saveAsThenCancelTheChooser })
        {
            SCOPED_TRACE (std::string (action.name) + ", answer " + std::to_string ((int) answer));
            // Each combination needs an untouched temporary disk, and the round before may have
            // removed its own, so both objects are made anew. The menu goes before the processor
            // it refers to.
            menu.reset();
            processor = makeProcessor();
            menu = std::make_unique<SystemMenu> (*processor, host, documents);
            host.alerts.clear();
            userImage ("Mine.img");
            // The disk is saved as "Kept", which becomes "Kept.img". If that file were left from
            // an earlier round, the overwrite question would come up and hold the save back.
            documents.getChildFile ("Kept.img").deleteFile();
            const auto temporaryDisk = mounted();
            ASSERT_TRUE (processor->isInsideHostStateDirectory (temporaryDisk));

            EXPECT_FALSE (menu->temporaryDiskHoldsWork()) << "a blank disk loses nothing";
            writeSectorFromFirmware (0x5A);
            // The write alone makes the difference: the same disk in the same folder was free to
            // go two lines above.
            EXPECT_TRUE (menu->temporaryDiskHoldsWork());

            // For mounting and for a new disk the file is chosen first and the question follows,
            // so cancelling the chooser costs the user no question.
            action.start();
            ASSERT_TRUE (host.saveFirstQuestion.has_value()) << "nothing was asked";
            // The title tells which action was interrupted; the message is the same for all of
            // them.
            EXPECT_EQ (*host.saveFirstQuestion, juce::String (action.title) + ": " + SystemMenu::writtenDiskMessage);

            // Only these two answers let the action go on. A saved disk is first copied to its new
            // place, after which the action takes that copy out of the drive in turn.
            const bool proceeds = answer == Answer::discard || answer == Answer::saveAs;
            switch (answer)
            {
                case Answer::cancel: host.answerSaveFirst (SaveFirstAnswer::cancel); break;
                case Answer::discard: host.answerSaveFirst (SaveFirstAnswer::discard); break;
                case Answer::saveAs:
                case Answer::saveAsThenCancelTheChooser:
                    host.answerSaveFirst (SaveFirstAnswer::saveAs);
                    // Save As has to open a chooser before anything happens to the disk, since the
                    // action may go ahead only once the copy is written.
                    ASSERT_TRUE (host.chooser.has_value());
                    EXPECT_EQ (host.chooser->start, documents.getChildFile ("Blank Disk.img"));
                    host.choose (answer == Answer::saveAs ? documents.getChildFile ("Kept") : juce::File());
                    break;
            }

            // The temporary file goes when the action proceeds and must survive when it does not,
            // because it is then the only place that holds the work.
            EXPECT_EQ (temporaryDisk.existsAsFile(), ! proceeds);
            EXPECT_EQ (mounted(), proceeds ? action.afterwards : temporaryDisk);
            const auto kept = documents.getChildFile ("Kept.img");
            EXPECT_EQ (kept.existsAsFile(), answer == Answer::saveAs);
            if (kept.existsAsFile())
                EXPECT_EQ (static_cast<const std::uint8_t*> (bytesOf (kept).getData())[0], 0x5A); // the firmware's write
            // Success may be reported, depending on the action, but no answer may lead to a
            // warning.
            for (const auto& alert : host.alerts)
                EXPECT_EQ (alert.icon, juce::MessageBoxIconType::InfoIcon) << alert.title << ": " << alert.message;
        }
    }
}

TEST_F (SystemMenuTest, DisksThatLoseNothingLeaveTheDriveWithoutAQuestion)
{
    // The temporary disk as it was made.
    menu->perform (ids::ejectDisk);
    EXPECT_FALSE (host.saveFirstQuestion.has_value());
    EXPECT_EQ (mounted(), juce::File());

    // The user's own image, written to: it is saved where it is.
    const auto mine = userImage ("Mine.img");
    ASSERT_TRUE (processor->mountDiskImage (mine).wasOk());
    writeSectorFromFirmware (0x33);
    // The drive holds written data here too, but in the user's own file, where ejecting keeps it.
    EXPECT_FALSE (menu->temporaryDiskHoldsWork());
    menu->perform (ids::ejectDisk);
    EXPECT_FALSE (host.saveFirstQuestion.has_value());
    EXPECT_EQ (mounted(), juce::File());
    // No delay is waited for, so ejecting writes the pending sector to the file before the drive
    // lets go of it.
    EXPECT_EQ (static_cast<const std::uint8_t*> (bytesOf (mine).getData())[0], 0x33);
}

TEST_F (SystemMenuTest, ARestoredCopyOfTheUsersDiskSaysWhoseCopyItIsAndAsksOnlyOnceWrittenTo)
{
    // The user's own disk, with something on it (not a blank disk).
    const auto mine = userImage ("Mine.img");
    {
        // The stream opens the existing file without emptying it, and the position lies well
        // within the 737280 bytes, so the image keeps its size. The block closes the stream before
        // the image is mounted.
        juce::FileOutputStream out (mine);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (300000);
        out.writeString ("the user's own bytes");
    }
    ASSERT_TRUE (processor->mountDiskImage (mine).wasOk());
    juce::MemoryBlock saved;
    // The state carries the bytes of the disk as well as its path, which is what makes the copy
    // below possible.
    processor->getStateInformation (saved);

    // The user's file changed since the project was saved: the project's bytes come back as a
    // copy of it in the instance's folder.
    {
        juce::FileOutputStream out (mine);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (4000);
        out.writeString ("changed since");
    }
    // The path still leads to a file, but its contents no longer match the saved ones. The user's
    // newer file is left alone and the saved bytes come back in a separate image.
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (processor->isInsideHostStateDirectory (mounted()));
    // The copy remembers the file it was made from, so that the menu can name it.
    EXPECT_EQ (processor->mountedDiskCopiedFrom(), mine);
    const auto entries = menu->entries();
    const auto description = std::find_if (entries.begin(), entries.end(), [] (const MenuEntry& e) { return e.id == ids::driveDescription; });
    ASSERT_NE (description, entries.end());
    // Only the two ends of the text are checked: the name the user knows at the front and the full
    // path of the original at the end.
    EXPECT_TRUE (description->text.startsWith ("Mine.img")) << description->text;
    EXPECT_TRUE (description->text.endsWith (" (a copy of " + mine.getFullPathName() + ")")) << description->text;

    // Nothing was written to it since: it leaves without a question.
    EXPECT_FALSE (menu->temporaryDiskHoldsWork());
    menu->perform (ids::ejectDisk);
    EXPECT_FALSE (host.saveFirstQuestion.has_value());
    EXPECT_EQ (mounted(), juce::File());
    // The origin belongs to the disk and not to the processor, so it is forgotten when the disk
    // leaves the drive.
    EXPECT_EQ (processor->mountedDiskCopiedFrom(), juce::File());

    // Written to since it came back: the question, in the plug-in's words.
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    writeSectorFromFirmware (0x44);
    EXPECT_TRUE (menu->temporaryDiskHoldsWork());
    menu->perform (ids::ejectDisk);
    ASSERT_TRUE (host.saveFirstQuestion.has_value());
    EXPECT_EQ (*host.saveFirstQuestion, juce::String ("Eject Disk: ") + SystemMenu::writtenDiskMessage);
    host.answerSaveFirst (SaveFirstAnswer::cancel);
}

// The temporary disk's writes of an earlier session live only in the state that brought them
// back: ejecting that disk asks, while a temporary disk nothing was ever written to does not.
TEST_F (SystemMenuTest, ATemporaryDiskWrittenBeforeTheStateWasSavedIsAskedAboutAfterTheRestore)
{
    ASSERT_TRUE (processor->isInsideHostStateDirectory (mounted()));
    juce::MemoryBlock untouched;
    // Both states come from the same disk, one saved before the write and one after it, so the
    // write is the only thing that sets them apart.
    processor->getStateInformation (untouched);
    writeSectorFromFirmware (0x37);
    juce::MemoryBlock written;
    processor->getStateInformation (written);

    // The states are held by reference; the two blocks above have to live as long as this table.
    const struct
    {
        const char* name;
        const juce::MemoryBlock& state;
        bool asks;
    } cases[] { { "never written", untouched, false }, { "written before the save", written, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        host.saveFirstQuestion.reset();
        processor->setStateInformation (c.state.getData(), (int) c.state.getSize());
        ASSERT_TRUE (processor->isInsideHostStateDirectory (mounted()));
        EXPECT_EQ (menu->temporaryDiskHoldsWork(), c.asks);
        // Saved and restored again, the disk still holds what it held.
        juce::MemoryBlock again;
        // A second round through the state checks that the mark of having been written to is saved
        // again, and is not used up by the first restore.
        processor->getStateInformation (again);
        processor->setStateInformation (again.getData(), (int) again.getSize());
        EXPECT_EQ (menu->temporaryDiskHoldsWork(), c.asks);
        menu->perform (ids::ejectDisk);
        EXPECT_EQ (host.saveFirstQuestion.has_value(), c.asks);
        // Cancelling leaves the disk where it is and drops the waiting callback before the test
        // ends.
        if (c.asks)
            host.answerSaveFirst (SaveFirstAnswer::cancel);
    }
}

TEST_F (SystemMenuTest, TheStandaloneProgramsQuestionSpeaksOfItsSettings)
{
    // The kind of wrapper is settled when the processor is made, so the fixture's own one is
    // replaced, again with the menu going first.
    menu.reset();
    processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    menu = std::make_unique<SystemMenu> (*processor, host, documents);
    ASSERT_TRUE (processor->isInsideHostStateDirectory (mounted()));
    writeSectorFromFirmware (0x21);
    menu->perform (ids::ejectDisk);
    ASSERT_TRUE (host.saveFirstQuestion.has_value());
    EXPECT_EQ (*host.saveFirstQuestion, juce::String ("Eject Disk: ") + SystemMenu::writtenStandaloneDiskMessage);
    // A standalone program has no host project to speak of, so the word must not appear in its
    // message.
    EXPECT_FALSE (host.saveFirstQuestion->contains ("project"));
    host.answerSaveFirst (SaveFirstAnswer::cancel);
}

//==================================================================================================
// Reloading the performance bank

TEST (SystemMenuBankReload, TheStateTakesTheBankAndDropsWhatWouldOverrideIt)
{
    juce::ValueTree tree ("WaveState");
    tree.setProperty ("machineStateSchema", 2, nullptr);
    // The contents of these blocks do not matter: the test only asks whether each property is
    // still there afterwards.
    tree.setProperty ("machinePerformanceSnapshot", juce::var (juce::MemoryBlock (16)), nullptr);
    tree.setProperty ("machineFirmwareEditBuffers", juce::var (juce::MemoryBlock (16)), nullptr);
    tree.setProperty ("machineDiskImageData", juce::var (juce::MemoryBlock (16)), nullptr);
    tree.setProperty ("machineDiskImageName", "Mine.img", nullptr);
    tree.setProperty ("mountedDiskImage", "/home/u/Mine.img", nullptr);
    juce::MemoryBlock saved;
    // Packs the tree in the binary form in which JUCE processors usually hand out their state,
    // which is also the form that is read back below.
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), saved);
    const juce::MemoryBlock bank ("SETBYTES", 8);

    for (const bool keepUserImage : { true, false })
    {
        // The state is changed in place, so each round works on a copy and the second one starts
        // from the full set of properties.
        auto state = saved;
        ASSERT_TRUE (SystemMenu::prepareBankReloadState (state, bank, keepUserImage));
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        const auto result = juce::ValueTree::fromXml (*xml);
        const auto* data = result.getProperty ("machineActiveSetData").getBinaryData();
        ASSERT_NE (data, nullptr);
        EXPECT_EQ (*data, bank);
        // The bank's bytes come with a flag of their own, and both have to be set.
        EXPECT_TRUE ((bool) result.getProperty ("machineHasActiveSet"));
        // The snapshot and the edit buffers hold performances from before the reload. Left in the
        // state, they would be restored over the new bank.
        EXPECT_FALSE (result.hasProperty ("machinePerformanceSnapshot"));
        EXPECT_FALSE (result.hasProperty ("machineFirmwareEditBuffers"));
        // When the user's image is to stay, the embedded disk is taken out and the path below
        // remains to find the file. Otherwise the embedded data and its name stay in the state.
        EXPECT_EQ (result.hasProperty ("machineDiskImageData"), ! keepUserImage);
        EXPECT_EQ (result.hasProperty ("machineDiskImageName"), ! keepUserImage);
        EXPECT_EQ (result.getProperty ("mountedDiskImage").toString(), "/home/u/Mine.img");
    }

    juce::MemoryBlock garbage ("not a state", 11);
    // Bytes that do not unpack to a state are reported by the return value, so a caller can stop
    // before it restores anything.
    EXPECT_FALSE (SystemMenu::prepareBankReloadState (garbage, bank, true));
}

TEST_F (SystemMenuTest, ReloadingTheBankKeepsTheUsersImageMounted)
{
    wave::test::SetImage image;
    image.performance (3)[32] = 'R';
    const auto disk = image.writeDisk (user.getChildFile ("Bank.img"), root->dir);
    ASSERT_TRUE (processor->mountDiskImage (disk).wasOk());

    menu->perform (ids::reloadPerformanceBank);
    EXPECT_TRUE (host.alerts.empty());
    // The reload goes through a restored state, which could have brought the disk back as a copy
    // in the temporary folder. It has to be the user's own file that is mounted.
    EXPECT_EQ (mounted(), disk);
    ASSERT_NE (processor->currentPerformanceSet(), nullptr);
    EXPECT_EQ (processor->currentPerformanceSet()->performanceName (0, 3).substr (0, 1), "R");

    // A disk without a bank.
    ASSERT_TRUE (processor->mountDiskImage (userImage ("Empty.img")).wasOk());
    menu->perform (ids::reloadPerformanceBank);
    // The alert's title is the action and its text is the reason given for the failure.
    EXPECT_EQ (host.lastAlert(), "Reload Performance Bank: The floppy image contains no .SET file.");
}

TEST_F (SystemMenuTest, AReloadThatFindsTheDriveEmptiedSaysThereIsNoDisk)
{
    // The menu offered the reload with a disk in the drive; a host's restore of a state saved
    // without one emptied the drive before the reload ran.
    wave::test::SetImage image;
    // This state is saved while the drive is empty, to be restored later over a drive that holds a
    // disk.
    ASSERT_TRUE (processor->ejectDiskImage().wasOk());
    juce::MemoryBlock withoutDisk;
    processor->getStateInformation (withoutDisk);
    ASSERT_TRUE (processor->mountDiskImage (image.writeDisk (user.getChildFile ("Bank.img"), root->dir)).wasOk());
    // Makes sure that the starting point is real: at this moment the menu would offer the reload.
    ASSERT_TRUE (menu->driveStatus().mounted);

    processor->setStateInformation (withoutDisk.getData(), (int) withoutDisk.getSize());
    menu->perform (ids::reloadPerformanceBank);
    EXPECT_EQ (host.lastAlert(), std::string ("Reload Performance Bank: ") + SystemMenu::noDiskToReloadMessage);
}

TEST_F (SystemMenuTest, TheBankReloadsWhileAHostThreadSaves)
{
    wave::test::SetImage image;
    ASSERT_TRUE (processor->mountDiskImage (image.writeDisk (user.getChildFile ("Bank.img"), root->dir)).wasOk());

    // Shared by two threads without a lock, so it has to be atomic for the loop to see the change
    // and end.
    std::atomic<bool> done { false };
    std::thread hostThread ([&]
    {
        while (! done)
        {
            juce::MemoryBlock saved;
            processor->getStateInformation (saved);
        }
    });
    // Repeated so that some of the reloads are likely to fall into the middle of a save.
    for (int i = 0; i < 10; ++i)
        menu->perform (ids::reloadPerformanceBank);
    done = true;
    // The thread has to end before its locals and the processor go away, and before the results
    // are judged.
    hostThread.join();
    EXPECT_TRUE (host.alerts.empty());
}

TEST_F (SystemMenuTest, DiskActionsWhileAHostThreadSavesAndRestores)
{
    // The menu's disk actions change the mounted disk, the instance's folder and the tree's disk
    // properties on the message thread while a host saves and restores on a thread of its own
    // (the thread sanitizer build checks the crossing).
    wave::test::SetImage image;
    const auto disk = image.writeDisk (user.getChildFile ("Bank.img"), root->dir);
    ASSERT_TRUE (processor->mountDiskImage (disk).wasOk());
    ASSERT_TRUE (processor->createBlankDiskImage (root->dir.getChildFile ("unused.img")).wasOk());
    ASSERT_TRUE (processor->mountDiskImage (disk).wasOk());

    std::atomic<bool> done { false };
    // Counts finished rounds of saving and restoring, so that the test can tell whether the two
    // threads had a chance to meet.
    std::atomic<int> restores { 0 };
    std::thread hostThread ([&]
    {
        while (! done)
        {
            juce::MemoryBlock saved;
            processor->getStateInformation (saved);
            processor->setStateInformation (saved.getData(), (int) saved.getSize());
            ++restores;
        }
    });
    // A restore puts the saved disk (a copy of the bank disk) into the instance's folder, where
    // leaving it asks first; it holds nothing the bank disk lacks, so it is discarded.
    const auto discardIfAsked = [&]
    {
        if (host.saveFirstQuestion.has_value())
            host.answerSaveFirst (wave::ui::SaveFirstAnswer::discard);
    };
    for (int i = 0; i < 4; ++i)
    {
        const auto n = juce::String (i);
        menu->perform (ids::saveDiskImageAs);
        // The names carry their extension and differ from round to round, so no overwrite question
        // holds up the sequence.
        host.choose (user.getChildFile ("Copy " + n + ".img"));
        menu->perform (ids::mountDiskImage);
        // A restore may land between any two steps, so a question may or may not be waiting at
        // each of these points; the helper deals with both.
        discardIfAsked();
        ASSERT_TRUE (host.chooserOpen());
        host.choose (disk);
        discardIfAsked();
        menu->perform (ids::saveDiskImage);
        menu->perform (ids::reloadPerformanceBank);
        menu->perform (ids::newBlankDisk);
        discardIfAsked();
        host.choose (user.getChildFile ("Blank " + n + ".img"));
        discardIfAsked();
        menu->perform (ids::ejectDisk);
        discardIfAsked();
        // The eject emptied the drive. The next round begins with Save As, which opens no chooser
        // without a disk.
        ASSERT_TRUE (processor->mountDiskImage (disk).wasOk());
    }
    // The loop above may finish before the other thread has done much, so at least two full
    // restores are waited for.
    while (restores.load() < 2)
        juce::Thread::sleep (1);
    done = true;
    hostThread.join();

    // A restore may bring back a state saved while a blank disk was in the drive, or put another
    // image in the drive's place, so a reload right after it may find no bank on the disk or no
    // disk it can read; that is reported, and every other alert only reports success.
    for (const auto& a : host.alerts)
    {
        // Only the warnings of the reload are let through; a warning from saving, mounting,
        // creating or ejecting still fails the test.
        if (a.title == "Reload Performance Bank" && a.icon == juce::MessageBoxIconType::WarningIcon)
            continue;
        EXPECT_EQ (a.icon, juce::MessageBoxIconType::InfoIcon) << a.title << ": " << a.message;
    }
    // Restores may change what is in the drive, but the files that were saved on the way have to
    // be there in full number.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE (user.getChildFile ("Copy " + juce::String (i) + ".img").existsAsFile());
        EXPECT_TRUE (user.getChildFile ("Blank " + juce::String (i) + ".img").existsAsFile());
    }
}

//==================================================================================================
// Firmware and skins

TEST_F (SystemMenuTest, AFolderThatIsNoFirmwarePairLeavesTheMachineAlone)
{
    const auto empty = root->dir.getChildFile ("empty");
    ASSERT_TRUE (empty.createDirectory().wasOk());
    // Taken before the attempt, so the comparison below does not depend on what the machine starts
    // with.
    const auto before = processor->firmwareReport();

    menu->firmwareFolderChosen (empty);
    ASSERT_EQ (host.alerts.size(), 1u);
    EXPECT_EQ (host.alerts[0].icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_FALSE (host.alerts[0].title.isEmpty());
    EXPECT_EQ (processor->firmwareReport().status, before.status);
    // A folder that was refused must not be remembered either, or new instances would try it
    // again.
    EXPECT_EQ (processor->getFirmwareFolderFile().exists(), false);

    // Emptied by hand, because the first alert was checked in place and not taken with
    // lastAlert().
    host.alerts.clear();
    menu->firmwareFolderChosen (firmwareFolder());
    ASSERT_EQ (host.alerts.size(), 1u);
    EXPECT_EQ (host.alerts[0].icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ (processor->firmwareReport().status, 1);
    EXPECT_TRUE (processor->getFirmwareFolderFile().existsAsFile()); // remembered for new instances
}

TEST_F (SystemMenuTest, TheOriginalSkinIsRememberedAndAChosenSkinsFailureIsShown)
{
    // Starts with a skin in use, so that going back to the original is a real change.
    host.skin = user.getChildFile ("night.svg");
    menu->perform (ids::originalPanelSkin);
    EXPECT_EQ (host.builtInSkinShown, 1);
    EXPECT_TRUE (processor->getPanelSkinFile().existsAsFile());
    // The choice of the original skin is stored as a file that exists but is empty, which can be
    // told apart from no stored choice at all.
    EXPECT_EQ (processor->getPanelSkinFile().getSize(), 0);
    EXPECT_TRUE (host.alerts.empty());

    host.skinResult = juce::Result::fail ("Choose a valid SVG panel skin.");
    menu->perform (ids::loadPanelSkin);
    host.choose (user.getChildFile ("bad.svg"));
    EXPECT_EQ (host.lastAlert(), "Panel Skin: Choose a valid SVG panel skin.");
}
