// Disk images in the drive and the per-instance folder: mounting, ejecting, blank disks, the
// bank set found on a disk and its installation into the firmware, with the mount and again once
// the firmware has read it.

#include "ProcessorHarness.h"
#include "SetImages.h"
#include "floppy/FloppyTestSupport.h"

#include "firmware/DosFloppyImage.h"

#include <filesystem>

using wave::test::ProcessorTest;
using Probe = VantrelProcessorProbe;
using wave::firmware::DosFloppyImage;

namespace
{
juce::var property (VantrelAudioProcessor& p, const char* name)
{
    return p.getParameterTree().state.getProperty (name);
}

juce::File mounted (VantrelAudioProcessor& p)
{
    return Probe::master (p).diskController().mountedFile();
}

// Reads whole tracks of a 720 KB disk straight from the drive, as the firmware's driver would,
// until at least `bytes` have been delivered since the mount.
void readFromDrive (VantrelAudioProcessor& p, std::uint64_t bytes)
{
    auto& fdc = Probe::master (p).diskController();
    wave::test::Driver driver { fdc };
    for (int track = 0; fdc.mediaBytesRead() < bytes && track < 160; ++track)
        driver.readSectors (track / 2, track % 2, 1, 9, 9 * 512);
}

// The bytes of the firmware's bank areas that a set's install writes.
bool firmwareHoldsBanks (VantrelAudioProcessor& p, const wave::presets::WaveFactorySet& set)
{
    auto& master = Probe::master (p);
    for (std::uint32_t i = 0; i < 512; ++i)
        if (master.sharedProgramByte (0x28000 + i) != set.performances[i] || master.sharedProgramByte (0x18000 + i) != set.sounds[i])
            return false;
    return true;
}
} // namespace

TEST_F (ProcessorTest, MountingAndEjecting)
{
    auto p = makeProcessor();
    const auto ownFolder = p->getRestoredHostStateDirectory();
    const auto blank = ownFolder.getChildFile ("Blank Disk.img");
    ASSERT_EQ (mounted (*p), blank);

    // A file that is not there: nothing changes, but an armed install is disarmed all the same.
    Probe::bankInstallPending (*p) = true;
    EXPECT_EQ (p->mountDiskImage (root->dir.getChildFile ("none.img")).getErrorMessage(), "The selected disk image does not exist.");
    EXPECT_FALSE (Probe::bankInstallPending (*p).load());
    EXPECT_EQ (mounted (*p), blank);
    EXPECT_EQ (property (*p, "mountedDiskImage").toString(), blank.getFullPathName());
    EXPECT_TRUE (ownFolder.isDirectory());

    // An image larger than any floppy is refused before it is read.
    const auto huge = root->dir.getChildFile ("huge.img");
    ASSERT_TRUE (huge.create().wasOk());
    std::filesystem::resize_file (huge.getFullPathName().toStdString(), 3u << 20);
    EXPECT_EQ (p->mountDiskImage (huge).getErrorMessage(), "The selected disk image is larger than any floppy disk (2.88 MB at most).");
    EXPECT_EQ (mounted (*p), blank);

    // Another image in the instance's own folder: the folder stays, the chooser folder is not set.
    ASSERT_TRUE (p->createBlankDiskImage (ownFolder.getChildFile ("Second")).wasOk());
    EXPECT_EQ (mounted (*p), ownFolder.getChildFile ("Second.img"));
    EXPECT_TRUE (ownFolder.isDirectory());
    EXPECT_FALSE (p->getParameterTree().state.hasProperty ("diskImageChooserDirectory"));

    // A disk without a bank file keeps the active set.
    wave::test::SetImage image;
    p->setActivePerformanceSet (image.set());
    const auto set = p->currentPerformanceSet();

    // A user's image from an ordinary folder: the per-instance folder goes, both properties are set.
    const auto user = root->dir.getChildFile ("user");
    ASSERT_TRUE (user.createDirectory().wasOk());
    const auto userImage = user.getChildFile ("mine.img");
    ASSERT_TRUE (DosFloppyImage::createEmpty (userImage).wasOk());
    ASSERT_TRUE (p->mountDiskImage (userImage).wasOk());
    EXPECT_EQ (mounted (*p), userImage);
    EXPECT_FALSE (ownFolder.exists());
    EXPECT_EQ (p->getRestoredHostStateDirectory(), juce::File());
    EXPECT_EQ (property (*p, "mountedDiskImage").toString(), userImage.getFullPathName());
    EXPECT_EQ (property (*p, "diskImageChooserDirectory").toString(), user.getFullPathName());
    EXPECT_EQ (p->currentPerformanceSet(), set);
    EXPECT_FALSE (Probe::bankInstallPending (*p).load());

    // Ejecting keeps the set and drops the property.
    ASSERT_TRUE (p->ejectDiskImage().wasOk());
    EXPECT_FALSE (Probe::master (*p).diskController().isMounted());
    EXPECT_FALSE (p->getParameterTree().state.hasProperty ("mountedDiskImage"));
    EXPECT_EQ (p->currentPerformanceSet(), set);
}

TEST_F (ProcessorTest, ADiskWithABankFileMakesItTheActiveSetAndArmsItsInstall)
{
    auto p = makeProcessor();
    wave::test::SetImage image;
    image.performance (7)[32] = 'Q'; // a name to tell this set by
    const auto disk = image.writeDisk (root->dir.getChildFile ("bank.img"), root->dir);
    ASSERT_NE (disk, juce::File());

    ASSERT_TRUE (p->mountDiskImage (disk).wasOk());
    const auto set = p->currentPerformanceSet();
    ASSERT_NE (set, nullptr);
    EXPECT_TRUE (set->report.valid);
    EXPECT_EQ (set->performanceName (0, 7).substr (0, 1), "Q");
    EXPECT_EQ (p->getNumPrograms(), 256);
    EXPECT_TRUE (Probe::bankInstallPending (*p).load());
    EXPECT_TRUE (Probe::bankInstallReturnsToPlay (*p).load());
    EXPECT_EQ (Probe::bankInstallDueTime (*p).load(), image.bytes.size());

    ASSERT_TRUE (p->ejectDiskImage().wasOk());
    EXPECT_FALSE (Probe::bankInstallPending (*p).load());
    EXPECT_EQ (Probe::bankInstallDueTime (*p).load(), 0u);
}

// The banks reach the firmware with the mount, and again once the firmware has read the file (the
// machine's own load of it puts them there): a change the firmware made in between goes.
TEST_F (ProcessorTest, TheDisksBanksReachTheFirmwareAtOnceAndAgainWhenItHasReadTheFile)
{
    auto p = bootedProcessor();
    wave::test::SetImage image;
    const auto disk = image.writeDisk (root->dir.getChildFile ("bank.img"), root->dir);
    ASSERT_TRUE (p->mountDiskImage (disk).wasOk());
    const auto set = p->currentPerformanceSet();
    const auto due = Probe::bankInstallDueTime (*p).load();
    EXPECT_TRUE (firmwareHoldsBanks (*p, *set));
    const auto change = [&] { Probe::master (*p).write8 (0x128000, static_cast<std::uint8_t> (set->performances[0] ^ 0xFF)); };

    // Short of the file's size: the firmware's own change stays.
    change();
    readFromDrive (*p, due - 9 * 512);
    ASSERT_LT (Probe::master (*p).diskController().mediaBytesRead(), due);
    runBlocks (*p, 3);
    EXPECT_TRUE (Probe::bankInstallPending (*p).load());
    EXPECT_FALSE (firmwareHoldsBanks (*p, *set));

    readFromDrive (*p, due);
    runBlock (*p);
    EXPECT_FALSE (Probe::bankInstallPending (*p).load());
    EXPECT_TRUE (firmwareHoldsBanks (*p, *set));
    Probe::poll (*p);

    // Once per arming: a change the firmware makes afterwards stays.
    change();
    runBlocks (*p, 3);
    EXPECT_FALSE (firmwareHoldsBanks (*p, *set));

    // Mounting again puts them there and arms it again.
    ASSERT_TRUE (p->mountDiskImage (disk).wasOk());
    EXPECT_TRUE (firmwareHoldsBanks (*p, *set));
    EXPECT_TRUE (Probe::bankInstallPending (*p).load());
}

// The firmware booted with set A; a disk with set B goes into the drive while it runs, and the
// host chooses program 10. From the mount on the firmware plays what the host shows, B's program
// 10, before the firmware has read the file from the disk and after.
TEST_F (ProcessorTest, WhatADisksSetShowsIsWhatTheFirmwarePlaysFromTheMountOn)
{
    auto a = wave::test::imageWithProgram (10, 20);
    auto b = wave::test::imageWithProgram (10, 60);
    auto p = bootedProcessor();
    auto& master = Probe::master (*p);
    p->setActivePerformanceSet (a.set());
    p->loadFirmware (firmwareFolder(), false); // the boot fills the firmware's banks with A
    settle (*p, 8);

    const auto disk = b.writeDisk (root->dir.getChildFile ("b.img"), root->dir);
    ASSERT_TRUE (p->mountDiskImage (disk).wasOk());
    ASSERT_TRUE (Probe::bankInstallPending (*p).load()); // the firmware has not read the file
    p->setCurrentProgram (10);

    const std::vector<std::uint8_t> bSound (b.sound (60), b.sound (60) + 256);
    const auto played = [&]
    {
        std::vector<std::uint8_t> record (256);
        for (std::uint32_t i = 0; i < 256; ++i)
            record[i] = master.currentSoundRecordByte (i);
        return record;
    };
    const float bWavetable = (float) ((bSound[25] & 0x7F) + 1);
    int showing10 = 0;
    for (int block = 0; block < 300; ++block)
    {
        runBlock (*p);
        Probe::poll (*p);
        ASSERT_EQ (p->getCurrentProgram(), 10) << "block " << block;
        ASSERT_EQ (wave::test::parameterValue (*p, "wavetable"), bWavetable) << "block " << block;
        if (master.currentPerformanceId() != std::optional<std::uint16_t> (10))
            continue; // the selection is on its way
        ++showing10;
        ASSERT_EQ (played(), bSound) << "block " << block;
    }
    EXPECT_GT (showing10, 250);
    EXPECT_TRUE (Probe::bankInstallPending (*p).load());

    // A program the firmware chooses itself meanwhile is B's, and the host follows it.
    wave::test::pokeWord (master, wave::test::pair::at::commandArguments, 12);
    master.write8 (wave::test::pair::at::command, static_cast<std::uint8_t> (wave::test::pair::Command::selectPerformance));
    settle (*p, 16);
    EXPECT_EQ (p->getCurrentProgram(), 12);
    EXPECT_TRUE (Probe::bankInstallPending (*p).load());
    p->setCurrentProgram (10);
    ASSERT_TRUE (runUntil (*p, [&] { return master.currentPerformanceId() == std::optional<std::uint16_t> (10); }));

    // The firmware reads the file, as the machine's own load does: still B's program 10.
    readFromDrive (*p, Probe::bankInstallDueTime (*p).load());
    settle (*p, 16);
    EXPECT_FALSE (Probe::bankInstallPending (*p).load());
    EXPECT_EQ (p->getCurrentProgram(), 10);
    EXPECT_EQ (master.currentPerformanceId(), std::optional<std::uint16_t> (10));
    EXPECT_EQ (played(), bSound);
    EXPECT_EQ (wave::test::parameterValue (*p, "wavetable"), bWavetable);
}

TEST_F (ProcessorTest, ADirtyImageThatCannotBeSavedIsNotEjected)
{
    auto p = makeProcessor();
    const auto user = root->dir.getChildFile ("user");
    ASSERT_TRUE (user.createDirectory().wasOk());
    const auto image = user.getChildFile ("mine.img");
    ASSERT_TRUE (DosFloppyImage::createEmpty (image).wasOk());
    ASSERT_TRUE (p->mountDiskImage (image).wasOk());

    // The folder goes first, so that no write-back can succeed; then the firmware changes a sector.
    ASSERT_TRUE (user.deleteRecursively());
    wave::test::Driver driver { Probe::master (*p).diskController() };
    driver.writeSectors (0, 0, 1, 1, wave::test::Bytes (512, 0xAB));

    EXPECT_TRUE (p->ejectDiskImage().failed());
    EXPECT_EQ (mounted (*p), image);
    EXPECT_EQ (property (*p, "mountedDiskImage").toString(), image.getFullPathName());
}

TEST_F (ProcessorTest, BlankDisksGetTheirExtensionAndAFailedWriteMountsNothing)
{
    auto p = makeProcessor();
    const auto before = mounted (*p);

    ASSERT_TRUE (p->createBlankDiskImage (root->dir.getChildFile ("x")).wasOk());
    EXPECT_EQ (mounted (*p), root->dir.getChildFile ("x.img"));
    EXPECT_EQ (root->dir.getChildFile ("x.img").getSize(), 737280);

    // A folder in the path is a file: the image cannot be written.
    ASSERT_TRUE (root->dir.getChildFile ("plain").replaceWithText ("file"));
    EXPECT_EQ (p->createBlankDiskImage (root->dir.getChildFile ("plain/y")).getErrorMessage(),
               "The blank floppy image could not be written.");
    EXPECT_EQ (mounted (*p), root->dir.getChildFile ("x.img"));
    (void) before;
}

TEST_F (ProcessorTest, OnlyThisInstancesFolderCountsAsItsOwn)
{
    auto p = makeProcessor();
    auto other = makeProcessor();
    const auto own = p->getRestoredHostStateDirectory();
    const auto others = other->getRestoredHostStateDirectory();
    const auto parent = temporary.getChildFile ("Vantrel Host State");

    const struct
    {
        juce::File file;
        bool ours, anyHostState;
    } cases[] = {
        { own.getChildFile ("a.img"), true, true },
        { own.getChildFile ("deeper/a.img"), true, true },
        { others.getChildFile ("a.img"), false, true },
        { parent, false, true },
        { temporary.getChildFile ("Vantrel Host State Copy/a.img"), false, false },
        { temporary.getChildFile ("My Vantrel Host State/a.img"), false, false },
        { juce::File(), false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName());
        EXPECT_EQ (p->isInsideHostStateDirectory (c.file), c.ours);
        EXPECT_EQ (VantrelAudioProcessor::isInsideAnyHostStateDirectory (c.file), c.anyHostState);
    }
}

TEST_F (ProcessorTest, AnImageInAnotherInstancesFolderIsCopiedIntoThisOne)
{
    auto p = makeProcessor();
    auto other = makeProcessor();
    const auto othersBlank = other->getRestoredHostStateDirectory().getChildFile ("Blank Disk.img");
    ASSERT_TRUE (othersBlank.existsAsFile());

    ASSERT_TRUE (p->mountDiskImage (othersBlank).wasOk());
    const auto copy = mounted (*p);
    EXPECT_TRUE (p->isInsideHostStateDirectory (copy));
    EXPECT_NE (copy, othersBlank);

    // The other instance takes its folder along; this one's disk stays.
    other.reset();
    EXPECT_FALSE (othersBlank.exists());
    EXPECT_TRUE (copy.existsAsFile());
    EXPECT_TRUE (p->getRestoredHostStateDirectory().isDirectory());
}

TEST_F (ProcessorTest, AnInvalidSetIsKeptButCountsAsNone)
{
    auto p = makeProcessor();
    const auto before = std::vector<std::int8_t> (Probe::engine (*p).wavetables.data(),
                                                  Probe::engine (*p).wavetables.data() + wave::dsp::WavetableBank::sampleCount);

    wave::test::SetImage image;
    image.withUserWavetables();
    for (int s = 0; s < 256; ++s)
        image.sound (s)[wave::presets::WaveFactorySet::soundNameOffset] = 1; // no name the firmware writes
    const auto invalid = image.set();
    ASSERT_FALSE (invalid->report.valid);

    p->setActivePerformanceSet (invalid);
    EXPECT_EQ (p->currentPerformanceSet(), invalid);
    EXPECT_EQ (p->getProgramName (1), VantrelAudioProcessor::noSetProgramName);
    EXPECT_FALSE (p->installFactoryEditRecords (0));
    EXPECT_TRUE (std::equal (before.begin(), before.end(), Probe::engine (*p).wavetables.data()));
}
