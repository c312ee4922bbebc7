// Disk images in the drive and the per-instance folder: mounting, ejecting, blank disks, the
// bank set found on a disk and its installation into the firmware once the firmware has read it.

#include "ProcessorHarness.h"
#include "SetImages.h"
#include "floppy/FloppyTestSupport.h"

#include "firmware/DosFloppyImage.h"

#include <cmath>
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
    Probe::bankInstallPending (*p) = 1; // an arming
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

// The banks reach the firmware once it has read the file (the machine's own load of it), once per
// mount: a change the firmware made before stays until then, one it makes afterwards stays.
TEST_F (ProcessorTest, TheDisksBanksReachTheFirmwareOnceWhenItHasReadTheFile)
{
    auto p = bootedProcessor();
    wave::test::SetImage image;
    const auto disk = image.writeDisk (root->dir.getChildFile ("bank.img"), root->dir);
    ASSERT_TRUE (p->mountDiskImage (disk).wasOk());
    const auto set = image.set();
    const auto due = Probe::bankInstallDueTime (*p).load();
    EXPECT_FALSE (firmwareHoldsBanks (*p, *set));
    const auto change = [&] { Probe::master (*p).write8 (0x128000, static_cast<std::uint8_t> (set->performances[0] ^ 0xFF)); };

    // Short of the file's size: nothing yet.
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
    ASSERT_NE (p->currentPerformanceSet(), nullptr);
    EXPECT_TRUE (p->currentPerformanceSet()->image.matches (image.bytes.data(), image.bytes.size()));

    // Once per arming: a change the firmware makes afterwards stays, also when it reads on.
    change();
    readFromDrive (*p, 2 * due);
    runBlocks (*p, 3);
    EXPECT_FALSE (firmwareHoldsBanks (*p, *set));

    // Mounting again arms it again, and puts nothing there yet.
    ASSERT_TRUE (p->mountDiskImage (disk).wasOk());
    EXPECT_FALSE (firmwareHoldsBanks (*p, *set));
    EXPECT_TRUE (Probe::bankInstallPending (*p).load());
}

// The firmware plays program 10 of set A, whose sound the user has just stored on the machine with
// another cutoff (byte 79 = 42), or has just edited to it from the host. A disk with set B goes
// into the drive: nothing the firmware holds or the host shows changes until the firmware loads
// the bank from the disk; then B's program 10 plays and shows as stored, once, and an edit made
// after that stays.
TEST_F (ProcessorTest, MountingADiskChangesNothingUntilTheFirmwareLoadsItsBank)
{
    for (const bool fromHost : { false, true })
    {
        SCOPED_TRACE (fromHost ? "the cutoff edited from the host" : "the cutoff stored on the machine");
        auto a = wave::test::imageWithProgram (10, 20);
        auto b = wave::test::imageWithProgram (10, 60);
        a.sound (20)[79] = 30;
        b.sound (60)[79] = 110;
        auto p = bootedProcessor();
        auto& master = Probe::master (*p);
        p->setActivePerformanceSet (a.set());
        p->loadFirmware (firmwareFolder(), false); // the boot fills the firmware's banks with A
        p->setCurrentProgram (10);
        ASSERT_TRUE (runUntil (*p, [&] { return master.currentPerformanceId() == std::optional<std::uint16_t> (10); }));
        settle (*p, 8);

        // The user stores the sound on the machine with cutoff step 42 and plays it, or sets it from
        // the host (the firmware's current record is the bank's: the edit is stored there too).
        const auto storedCutoff = wave::parameters::cutoffFrequencyForStep (42.0f);
        if (fromHost)
            wave::test::setParameter (*p, "cutoff", storedCutoff);
        else
        {
            master.write8 (0x100000 + 0x18000 + 256 * 20 + 79, 42);
            runBlock (*p, 256, midiOf ({ { 0, wave::test::pair::sysex (wave::test::pair::Command::pokeSound, { 79, 42 }) } }));
        }
        settle (*p, 8);
        ASSERT_NEAR (wave::test::parameterValue (*p, "cutoff"), storedCutoff, 0.5f);
        const auto setA = p->currentPerformanceSet();

        const auto disk = b.writeDisk (root->dir.getChildFile ("b.img"), root->dir);
        ASSERT_TRUE (p->mountDiskImage (disk).wasOk());
        ASSERT_TRUE (Probe::bankInstallPending (*p).load());
        for (int block = 0; block < 300; ++block)
        {
            runBlock (*p);
            Probe::poll (*p);
            ASSERT_EQ (master.sharedProgramByte (0x18000 + 256 * 20 + 79), 42) << "block " << block;
            ASSERT_EQ (master.currentSoundRecordByte (79), 42) << "block " << block;
            ASSERT_NEAR (wave::test::parameterValue (*p, "cutoff"), storedCutoff, 0.5f) << "block " << block;
            ASSERT_EQ (p->currentPerformanceSet(), setA) << "block " << block;
            ASSERT_EQ (p->getCurrentProgram(), 10) << "block " << block;
        }

        // The firmware loads the bank: B's program 10 from then on.
        ASSERT_TRUE (firmwareReadsDisk (*p, Probe::bankInstallDueTime (*p).load()));
        settle (*p, 16);
        EXPECT_FALSE (Probe::bankInstallPending (*p).load());
        ASSERT_NE (p->currentPerformanceSet(), setA);
        EXPECT_EQ (p->getCurrentProgram(), 10);
        EXPECT_EQ (master.currentPerformanceId(), std::optional<std::uint16_t> (10));
        EXPECT_EQ (master.currentSoundRecordByte (79), 110);
        EXPECT_NEAR (wave::test::parameterValue (*p, "cutoff"), wave::parameters::cutoffFrequencyForStep (110.0f), 1.0f);

        // An edit after the install stays, while the firmware reads the disk on.
        wave::test::setParameter (*p, "cutoff", 550.0f);
        const float edited = wave::test::parameterValue (*p, "cutoff");
        settle (*p, 8);
        const int step550 = (int) std::lround (wave::parameters::cutoffStepForFrequency (550.0f));
        ASSERT_EQ (master.currentSoundRecordByte (79), step550);
        readFromDrive (*p, 2 * Probe::bankInstallDueTime (*p).load() + 400000);
        settle (*p, 200);
        EXPECT_EQ (master.currentSoundRecordByte (79), step550);
        EXPECT_EQ (wave::test::parameterValue (*p, "cutoff"), edited);
    }
}

// Without a firmware a disk's set plays at once. A firmware that boots afterwards gets it into its
// banks with the boot: that is the set's install, and an edit made afterwards stays when the
// firmware reads the disk.
TEST_F (ProcessorTest, ADiskMountedBeforeTheFirmwareBootsIsInstalledOnceByTheBoot)
{
    auto b = wave::test::imageWithProgram (10, 60);
    b.sound (60)[79] = 110;
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3, true);
    p->prepareToPlay (48000.0, 256);
    ASSERT_TRUE (p->mountDiskImage (b.writeDisk (root->dir.getChildFile ("b.img"), root->dir)).wasOk());
    const auto set = p->currentPerformanceSet();
    ASSERT_NE (set, nullptr);
    const auto due = Probe::bankInstallDueTime (*p).load();

    ASSERT_EQ (p->loadFirmware (firmwareFolder(), false).status, 2);
    EXPECT_TRUE (firmwareHoldsBanks (*p, *set));
    auto& master = Probe::master (*p);
    p->setCurrentProgram (10);
    ASSERT_TRUE (runUntil (*p, [&] { return master.currentPerformanceId() == std::optional<std::uint16_t> (10); }));
    settle (*p, 8);
    EXPECT_EQ (master.currentSoundRecordByte (79), 110);

    wave::test::setParameter (*p, "cutoff", 550.0f);
    const float edited = wave::test::parameterValue (*p, "cutoff");
    settle (*p, 8);
    const int step550 = (int) std::lround (wave::parameters::cutoffStepForFrequency (550.0f));
    ASSERT_EQ (master.currentSoundRecordByte (79), step550);
    ASSERT_TRUE (firmwareReadsDisk (*p, due));
    settle (*p, 16);
    EXPECT_EQ (master.currentSoundRecordByte (79), step550);
    EXPECT_EQ (wave::test::parameterValue (*p, "cutoff"), edited);
    EXPECT_EQ (p->currentPerformanceSet(), set);
    EXPECT_EQ (p->getCurrentProgram(), 10);
}

// The message thread's follow-up looks for a newly installed set and then takes the program the
// block reported. A block that installs the disk's set between those two steps must not leave the
// program applied without that set: the firmware plays B's program 10, and so must the host. (No
// set was active before: the firmware ran on its own banks.)
TEST_F (ProcessorTest, AnInstallBetweenTheMessageThreadsStepsAppliesTheProgramFromTheInstalledSet)
{
    auto b = wave::test::imageWithProgram (10, 60);
    b.sound (60)[79] = 110;
    auto p = bootedProcessor();
    auto& master = Probe::master (*p);
    ASSERT_EQ (p->currentPerformanceSet(), nullptr);
    runBlock (*p, 256, midiOf ({ { 0, wave::test::pair::sysex (wave::test::pair::Command::selectPerformance, { 10 }) } }));
    ASSERT_TRUE (runUntil (*p, [&] { return master.currentPerformanceId() == std::optional<std::uint16_t> (10); }));
    settle (*p, 8);

    ASSERT_TRUE (p->mountDiskImage (b.writeDisk (root->dir.getChildFile ("b.img"), root->dir)).wasOk());
    const auto due = Probe::bankInstallDueTime (*p).load();
    ASSERT_TRUE (Probe::bankInstallPending (*p).load());

    Probe::activateInstalledSet (*p);             // the message thread: no set installed yet
    ASSERT_TRUE (firmwareReadsDisk (*p, due));    // the blocks: the firmware loads the bank, one installs it
    ASSERT_FALSE (Probe::bankInstallPending (*p).load());
    Probe::applyFirmwareProgramChange (*p);       // the message thread: the program the block reported
    settle (*p, 16);

    ASSERT_NE (p->currentPerformanceSet(), nullptr);
    EXPECT_TRUE (p->currentPerformanceSet()->image.matches (b.bytes.data(), b.bytes.size()));
    EXPECT_EQ (p->getCurrentProgram(), 10);
    EXPECT_EQ (master.currentSoundRecordByte (79), 110);
    EXPECT_NEAR (wave::test::parameterValue (*p, "cutoff"), wave::parameters::cutoffFrequencyForStep (110.0f), 1.0f);
    const auto performance = Probe::performance (*p);
    ASSERT_NE (performance, nullptr);
    EXPECT_EQ (performance->selectedInstrument, 0);
    EXPECT_NEAR (performance->layers[0].sound.cutoff, wave::parameters::cutoffFrequencyForStep (110.0f), 1.0f);
}

// The block finds the armed install of disk B due (the firmware has read its file), and before it
// takes B's set the user mounts disk C. C's set must not go into the firmware's memory then (the
// firmware has read nothing of C), nor become the active set: it waits, armed, for the firmware to
// read C, and is installed then, once.
TEST_F (ProcessorTest, AMountBetweenTheBlocksStepsOfAnInstallKeepsTheNewDiskArmed)
{
    auto a = wave::test::imageWithProgram (10, 20);
    auto b = wave::test::imageWithProgram (10, 60);
    auto c = wave::test::imageWithProgram (10, 61);
    a.sound (20)[79] = 30;
    b.sound (60)[79] = 110;
    c.sound (61)[79] = 70;
    c.performance (0)[32] = 'C'; // tells C's banks from the others'
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3, true);
    p->setActivePerformanceSet (a.set());
    ASSERT_EQ (p->loadFirmware (firmwareFolder(), false).status, 2);
    p->prepareToPlay (48000.0, 256);
    auto& master = Probe::master (*p);
    p->setCurrentProgram (10);
    ASSERT_TRUE (runUntil (*p, [&] { return master.currentPerformanceId() == std::optional<std::uint16_t> (10); }));
    settle (*p, 8);
    const auto setA = p->currentPerformanceSet();

    ASSERT_TRUE (p->mountDiskImage (b.writeDisk (root->dir.getChildFile ("b.img"), root->dir)).wasOk());
    readFromDrive (*p, Probe::bankInstallDueTime (*p).load()); // the firmware reads B's file
    const auto armed = Probe::dueBankInstall (*p);             // the block: B's install is due
    ASSERT_NE (armed, 0u);

    const auto scratch = root->dir.getChildFile ("c");
    ASSERT_TRUE (scratch.createDirectory().wasOk());
    ASSERT_TRUE (p->mountDiskImage (c.writeDisk (root->dir.getChildFile ("c.img"), scratch)).wasOk()); // the user
    const auto dueC = Probe::bankInstallDueTime (*p).load();
    Probe::installArmedBankSet (*p, armed);                    // the block goes on
    const auto setC = c.set();
    EXPECT_FALSE (firmwareHoldsBanks (*p, *setC));
    EXPECT_TRUE (Probe::bankInstallPending (*p).load());
    settle (*p, 8);
    EXPECT_FALSE (firmwareHoldsBanks (*p, *setC));
    EXPECT_EQ (p->currentPerformanceSet(), setA);
    EXPECT_EQ (master.currentSoundRecordByte (79), 30);

    // The firmware reads C: C is installed, active and plays.
    ASSERT_TRUE (firmwareReadsDisk (*p, dueC));
    settle (*p, 16);
    EXPECT_FALSE (Probe::bankInstallPending (*p).load());
    EXPECT_TRUE (firmwareHoldsBanks (*p, *setC));
    ASSERT_NE (p->currentPerformanceSet(), nullptr);
    EXPECT_TRUE (p->currentPerformanceSet()->image.matches (c.bytes.data(), c.bytes.size()));
    EXPECT_EQ (p->getCurrentProgram(), 10);
    EXPECT_EQ (master.currentSoundRecordByte (79), 70);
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
