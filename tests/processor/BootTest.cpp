// Firmware loading and boot: the remembered folder, refused folders, the boot's counts for a
// recognised and a verified pair, the cold start, the wavetable ROM search and the panel skin file.

#include "ProcessorHarness.h"
#include "SetImages.h"

#include <sys/stat.h>

#include <filesystem>

using wave::test::ProcessorTest;
using Probe = VantrelProcessorProbe;
namespace pair = wave::test::pair;
using wave::test::ramLong;

namespace
{
// The leading space matters: the sentence is appended to the report's own detail text, and the
// test matches it as that text's ending.
const juce::String rememberFailure = " The firmware loaded, but its folder could not be remembered for new instances.";

// The remembered folder's file, beside the standalone program's settings ($XDG_CONFIG_HOME/Vantrel).
juce::File rememberedFile (const juce::File& configHome)
{
    return configHome.getChildFile ("Vantrel/firmware-folder.txt");
}

// Bytes that no image check accepts.
void writeJunkPair (const juce::File& folder)
{
    // ASSERT macros return from this helper alone, so after a failure here the calling test still
    // goes on to its own checks.
    ASSERT_TRUE (folder.createDirectory().wasOk());
    // Both files exist under the names of the pair, so a refusal has to come from their content
    // and not from a missing file.
    std::vector<std::uint8_t> junk (1000, 0x5A);
    ASSERT_TRUE (folder.getChildFile ("w2sys.bin").replaceWithData (junk.data(), junk.size()));
    ASSERT_TRUE (folder.getChildFile ("wdv.sys").replaceWithData (junk.data(), junk.size()));
}

std::vector<std::uint8_t> romBytes (std::size_t size, int seed)
{
    std::vector<std::uint8_t> bytes (size);
    // The seed shifts the pattern so that two images can be told apart from the first byte: seed 1
    // begins 2, 18, 34 (17, 148 and 279 shifted right by 3), seed 2 begins with 4 and seed 3 with
    // 6. The bytes repeat after 2048, so a comparison cannot notice a shift by a multiple of that.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t> ((i * 131 + (std::size_t) seed * 17) >> 3);
    return bytes;
}

// Tables count from 0 here, so (64, 64) means tables 65 to 128. The same offset is applied to both
// sides: `expected` must hold a whole bank from table 0 on, not just the tables compared.
bool tablesEqual (const wave::dsp::WavetableBank& bank, const std::vector<std::int8_t>& expected, int firstTable, int tables)
{
    const auto offset = (std::size_t) firstTable * wave::dsp::WavetableBank::samplesPerTable;
    const auto count = (std::size_t) tables * wave::dsp::WavetableBank::samplesPerTable;
    return std::equal (bank.data() + offset, bank.data() + offset + count, expected.begin() + (std::ptrdiff_t) offset);
}

// Returns a copy, so a test can keep the samples from before a load and compare them with the bank
// afterwards.
std::vector<std::int8_t> samplesOf (const wave::dsp::WavetableBank& bank)
{
    return { bank.data(), bank.data() + wave::dsp::WavetableBank::sampleCount };
}
} // namespace

// Nothing in this test calls loadFirmware: a pair that is loaded can only have come from the
// remembered file, read while the processor is made. That is why each case makes a new processor.
TEST_F (ProcessorTest, TheRememberedFolderLoadsOnlyWhenItNamesAFolderByItsFullPath)
{
    const auto good = firmwareFolder();
    const struct
    {
        const char* name;
        // No value means that no file is written, while an empty string writes a file without
        // content. Both must leave the processor without firmware.
        std::optional<juce::String> text;
        bool loads;
    } cases[] = {
        { "no file", std::nullopt, false },
        { "empty", juce::String(), false },
        { "relative", juce::String ("firmware"), false },
        { "vanished", root->dir.getChildFile ("gone").getFullPathName(), false },
        { "padded", "  " + good.getFullPathName() + "\r\n\n", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = rememberedFile (configHome);
        // Clears what the case before wrote; otherwise "no file" would hold only as long as it
        // comes first.
        file.deleteFile();
        if (c.text.has_value())
        {
            ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
            ASSERT_TRUE (file.replaceWithText (*c.text));
        }
        auto p = makeProcessor();
        // Status 1 is a recognised pair and 0 is none. A verified pair would give 2, but
        // makeProcessor is not asked for one here.
        EXPECT_EQ (p->firmwareReport().status, c.loads ? 1 : 0);
        EXPECT_EQ (Probe::master (*p).isLoaded(), c.loads);
        // For the padded case this also shows that the spaces and line ends around the path are
        // stripped, since the folder must equal the plain one.
        EXPECT_EQ (Probe::bundle (*p).folder, c.loads ? good : juce::File());
    }
}

TEST_F (ProcessorTest, AnInvalidFolderLeavesTheRunningPairAndTheRememberedFolderAlone)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3, true);
    const auto good = firmwareFolder();
    ASSERT_EQ (p->loadFirmware (good, true).status, 2);
    EXPECT_EQ (rememberedFile (configHome).loadFileAsString(), good.getFullPathName());
    p->prepareToPlay (48000.0, 256);
    runBlocks (*p, 2);
    // The cycle count is the witness for a reboot: a load starts it afresh, so an unchanged value
    // after the refused load means that the running machine was not touched.
    const auto cycles = Probe::master (*p).cyclesSinceLoad();

    const auto bad = root->dir.getChildFile ("bad");
    writeJunkPair (bad);
    const auto report = p->loadFirmware (bad, true);
    EXPECT_EQ (report.status, 0);
    EXPECT_EQ (report.headline, "INVALID FIRMWARE");

    // The refused load returns its own report with status 0, while the processor's standing report
    // keeps describing the pair that still runs.
    EXPECT_EQ (p->firmwareReport().status, 2);
    EXPECT_EQ (Probe::bundle (*p).folder, good);
    EXPECT_EQ (rememberedFile (configHome).loadFileAsString(), good.getFullPathName());
    EXPECT_EQ (Probe::master (*p).cyclesSinceLoad(), cycles); // not rebooted
    runBlock (*p);
    // An unchanged count could also mean a halted machine, so one more block has to move it on,
    // and the firmware's mark in RAM has to be intact.
    EXPECT_GT (Probe::master (*p).cyclesSinceLoad(), cycles);
    EXPECT_EQ (ramLong (Probe::master (*p), pair::at::magic), pair::stubMagic);
}

TEST_F (ProcessorTest, AFolderThatCannotBeRememberedStillLoads)
{
    // Where the remembered folder's file would go there is a file.
    ASSERT_TRUE (configHome.getChildFile ("Vantrel").replaceWithText ("in the way"));

    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3, true);
    const auto report = p->loadFirmware (firmwareFolder(), true);
    EXPECT_EQ (report.status, 2);
    EXPECT_EQ (report.headline, "OS 1.700 VERIFIED - MODEL BRIDGE");
    // The warning is added behind the normal detail and does not replace it, so the text is
    // checked at both ends. Status and headline stay those of a successful load.
    EXPECT_TRUE (report.detail.endsWith (rememberFailure)) << report.detail;
    EXPECT_TRUE (report.detail.startsWith ("Genuine master"));
    EXPECT_TRUE (Probe::master (*p).isLoaded());
}

TEST_F (ProcessorTest, TheRememberedFilesFollowTheConfigFolderAndAreTakenOverFromTheEarlierPlaceOnce)
{
    // A configuration folder outside the home's .config: the framework's application-data folder
    // stays ~/.config whatever the variable says, the standalone's settings file follows it.
    const auto xdg = root->dir.getChildFile ("xdg-config");
    ::setenv ("XDG_CONFIG_HOME", xdg.getFullPathName().toRawUTF8(), 1);
    const auto here = xdg.getChildFile ("Vantrel");

    // What an earlier build remembered, in the application-data folder.
    const auto earlier = configHome.getChildFile ("Qarvik/Vantrel");
    const auto good = firmwareFolder();
    ASSERT_TRUE (earlier.createDirectory().wasOk());
    ASSERT_TRUE (earlier.getChildFile ("firmware-folder.txt").replaceWithText (good.getFullPathName()));
    ASSERT_TRUE (earlier.getChildFile ("firmware-folder-panel-skin.txt").replaceWithText ("/skins/old.svg"));

    // Making the processor is what takes the earlier files over, so the variable and both files
    // have to be in place before this line.
    auto p = makeProcessor();
    EXPECT_EQ (p->getFirmwareFolderFile(), here.getChildFile ("firmware-folder.txt"));
    EXPECT_EQ (p->getPanelSkinFile(), here.getChildFile ("firmware-folder-panel-skin.txt"));
    EXPECT_EQ (Probe::bundle (*p).folder, good);
    EXPECT_EQ (p->getFirmwareFolderFile().loadFileAsString(), good.getFullPathName());
    EXPECT_EQ (p->getPanelSkinFile().loadFileAsString(), "/skins/old.svg");

    // From then on the files in the configuration folder are the ones read and written.
    const auto other = firmwareFolder ("other firmware");
    ASSERT_NE (p->loadFirmware (other, true).status, 0);
    ASSERT_TRUE (p->rememberPanelSkin (juce::File()).wasOk());
    EXPECT_EQ (p->getFirmwareFolderFile().loadFileAsString(), other.getFullPathName());
    // Remembering no skin leaves an empty file. The second processor below must respect it and not
    // fetch "/skins/old.svg" from the earlier place again.
    EXPECT_EQ (p->getPanelSkinFile().getSize(), 0);
    // The earlier file is copied, not moved or kept in step: it still names the first folder after
    // another one has been remembered.
    EXPECT_EQ (earlier.getChildFile ("firmware-folder.txt").loadFileAsString(), good.getFullPathName());
    // The first processor is gone before the second is made, so the second can know the other
    // folder only from the files.
    p.reset();

    auto q = makeProcessor();
    EXPECT_EQ (Probe::bundle (*q).folder, other);
    EXPECT_EQ (q->getPanelSkinFile().getSize(), 0);
}

TEST_F (ProcessorTest, BootRunsTheBoardsByTheCountsOfARecognisedOrAVerifiedPair)
{
    for (const bool verified : { false, true })
    {
        SCOPED_TRACE (verified ? "verified" : "recognised");
        auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3, verified);
        const auto report = p->loadFirmware (firmwareFolder(), false);
        EXPECT_EQ (report.status, verified ? 2 : 1);
        EXPECT_FALSE (p->isSuspended());

        // The same boot, step by step, on a machine of the test's own.
        pair::Pair reference;
        // The reference runs the boot that the processor should have run. Comparing exact cycle
        // counts and board states catches a step that is left out, repeated or given a different
        // length.
        const auto record = reference.boot (verified);
        auto& master = Probe::master (*p);
        EXPECT_EQ (master.cyclesSinceLoad(), reference.board().cyclesSinceLoad());
        for (int b = 0; b < 3; ++b)
        {
            auto& board = Probe::voice (*p, b);
            EXPECT_EQ (board.waitingForMasterAcknowledgement(), reference.voice (b).waitingForMasterAcknowledgement());
            EXPECT_EQ (board.reachedServiceLoop(), reference.voice (b).reachedServiceLoop());
            // One long word for each voice board, four bytes apart: board 2 is read at 0x106008.
            // The master's view of the boards must match the reference as well as the boards' own
            // state.
            EXPECT_EQ (ramLong (master, 0x106000 + 4 * (std::uint32_t) b), reference.longAt (0x106000 + 4 * (std::uint32_t) b));
        }

        if (verified)
        {
            EXPECT_TRUE (record.allInService);
            EXPECT_EQ (record.settleRounds, 40);
            EXPECT_EQ (ramLong (master, pair::at::loaderRuns), 1u);
            // The first 2,000,000 cycles plus 40 settling rounds of 50,000 make at least
            // 4,000,000. It is a lower bound because the exact count is already compared with the
            // reference.
            EXPECT_GE (master.cyclesSinceLoad(), 2000000u + 40u * 50000u);
        }
        else
        {
            // A recognised pair: the master's 2,000,000 cycles, boards left waiting for it.
            EXPECT_FALSE (record.loaderHandoffTried);
            EXPECT_EQ (ramLong (master, pair::at::loaderRuns), 0u);
            EXPECT_GE (master.cyclesSinceLoad(), 2000000u);
            // The margin of 100,000 cycles leaves room for small overruns but not for the settling
            // rounds, which would add 2,000,000.
            EXPECT_LT (master.cyclesSinceLoad(), 2100000u);
            for (int b = 0; b < 3; ++b)
                EXPECT_TRUE (Probe::voice (*p, b).waitingForMasterAcknowledgement());
        }
    }
}

TEST_F (ProcessorTest, AColdStartRebootsThePairAndForgetsDiskAndSet)
{
    auto p = bootedProcessor();
    wave::test::SetImage image;
    const auto disk = image.writeDisk (root->dir.getChildFile ("bank.img"), root->dir);
    ASSERT_TRUE (p->mountDiskImage (disk).wasOk());
    p->setActivePerformanceSet (image.set()); // the disk's set waits for the firmware to load it
    ASSERT_NE (p->currentPerformanceSet(), nullptr);
    runBlocks (*p, 10);

    p->resetToColdStart();
    // A set still marked as pending would be waiting for the rebooted pair, although the cold
    // start is meant to forget it.
    EXPECT_FALSE (Probe::bankInstallPending (*p).load());

    pair::Pair reference;
    reference.boot (true);
    // Equality with a fresh verified boot shows that the cycles of the ten blocks above are gone
    // and that the boot ran to its full length.
    EXPECT_EQ (Probe::master (*p).cyclesSinceLoad(), reference.board().cyclesSinceLoad());
    EXPECT_FALSE (Probe::master (*p).diskController().isMounted());
    EXPECT_EQ (p->currentPerformanceSet(), nullptr);
    // The property has to go together with the mounted disk, or the parameter state would still
    // name an image that is no longer there.
    EXPECT_FALSE (p->getParameterTree().state.hasProperty ("mountedDiskImage"));
    EXPECT_EQ (Probe::performance (*p)->selectedInstrument, -1);
    EXPECT_FALSE (p->isSuspended());
}

TEST_F (ProcessorTest, AColdStartWithoutAPairLeavesTheBoardsStopped)
{
    auto p = makeProcessor();
    wave::test::SetImage image;
    ASSERT_TRUE (p->mountDiskImage (image.writeDisk (root->dir.getChildFile ("bank.img"), root->dir)).wasOk());

    p->resetToColdStart();
    EXPECT_FALSE (Probe::master (*p).isLoaded());
    EXPECT_FALSE (Probe::voice (*p, 0).isLoaded());
    // Without images there is nothing to boot, so the reset must not run the master for even one
    // cycle. The disk is forgotten all the same.
    EXPECT_EQ (Probe::master (*p).cyclesSinceLoad(), 0u);
    EXPECT_FALSE (Probe::master (*p).diskController().isMounted());
    EXPECT_EQ (p->currentPerformanceSet(), nullptr);
}

TEST_F (ProcessorTest, TheWavetableRomIsFoundBelowTheFirmwareFolder)
{
    const auto folder = firmwareFolder();
    // A quarter of the 1,048,576 bytes that hold all 128 tables: 32 tables of 8192 bytes.
    const auto rom = romBytes (262144, 1);
    const auto file = folder.getChildFile ("roms/Wave PPG.bin");
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithData (rom.data(), rom.size()));
    // Sorts first by its path, but its name says nothing about wavetables.
    const auto other = romBytes (262144, 2);
    ASSERT_TRUE (folder.getChildFile ("a.rom").replaceWithData (other.data(), other.size()));

    auto p = makeProcessor();
    ASSERT_EQ (p->loadFirmware (folder, false).status, 1);
    EXPECT_EQ (p->getParameterTree().state.getProperty ("wavetableRomFile").toString(), file.getFullPathName());
    const auto* samples = Probe::engine (*p).wavetables.data();
    // The bank holds signed samples and the file plain bytes, so the bits are compared. 4096
    // bytes, half of the first table, are enough: the image from a.rom already differs in its
    // first byte, 4 instead of 2.
    EXPECT_TRUE (std::equal (rom.begin(), rom.begin() + 4096, reinterpret_cast<const std::uint8_t*> (samples)));
}

TEST_F (ProcessorTest, AFolderWhoseOnlyBinFileIsTheMasterImageLoadsNoRom)
{
    auto p = makeProcessor();
    // Taken before the load, because the test has to show that the bank keeps the samples it had,
    // whatever they are.
    const auto before = samplesOf (Probe::engine (*p).wavetables);
    ASSERT_EQ (p->loadFirmware (firmwareFolder(), false).status, 1);
    EXPECT_FALSE (p->getParameterTree().state.hasProperty ("wavetableRomFile"));
    EXPECT_EQ (samplesOf (Probe::engine (*p).wavetables), before);
}

TEST_F (ProcessorTest, AfterARomLoadsTheSetsUserWavetablesStay)
{
    auto p = makeProcessor();
    wave::test::SetImage image;
    image.withUserWavetables();
    p->setActivePerformanceSet (image.set());
    const auto withSet = samplesOf (Probe::engine (*p).wavetables);

    const auto rom = romBytes (1048576, 3); // all 128 tables
    const auto file = root->dir.getChildFile ("all.rom");
    ASSERT_TRUE (file.replaceWithData (rom.data(), rom.size()));
    const auto& bank = Probe::engine (*p).wavetables;
    // Counted before the load so that exactly one publication can be required: showing the image's
    // tables first and putting the set's back afterwards would take two.
    const auto published = bank.publicationCount();
    ASSERT_TRUE (p->loadWavetableRom (file));
    EXPECT_EQ (bank.publicationCount(), published + 1) << "no chunk plays the image's own tables 65 to 128";

    EXPECT_TRUE (std::equal (rom.begin(), rom.begin() + 64 * 8192, reinterpret_cast<const std::uint8_t*> (bank.data())));
    // The upper half, from byte 524,288 on, must come from the set although the image carries data
    // for those tables too.
    EXPECT_TRUE (tablesEqual (bank, withSet, 64, 64));
}

TEST_F (ProcessorTest, WavetableRomFilesAreReadOnlyWhenRegularAndOfARomsSize)
{
    auto p = makeProcessor();
    const auto pipe = root->dir.getChildFile ("pipe.bin");
    // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
    // here does.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto huge = root->dir.getChildFile ("huge.bin");
    ASSERT_TRUE (huge.create().wasOk());
    // 64 MiB, 64 times the size of an image with all 128 tables. Resizing sets the length without
    // writing the data out.
    std::filesystem::resize_file (huge.getFullPathName().toStdString(), 64ull << 20);

    EXPECT_FALSE (p->loadWavetableRom (pipe)); // returns at once instead of waiting for a writer
    EXPECT_FALSE (p->loadWavetableRom (huge));
    EXPECT_FALSE (p->loadWavetableRom (root->dir));
    EXPECT_FALSE (p->loadWavetableRom (juce::File()));
    EXPECT_FALSE (p->getParameterTree().state.hasProperty ("wavetableRomFile"));
}

TEST_F (ProcessorTest, ThePanelSkinFileHoldsThePathOrNothing)
{
    auto p = makeProcessor();
    const auto file = configHome.getChildFile ("Vantrel/firmware-folder-panel-skin.txt");
    EXPECT_EQ (p->getPanelSkinFile(), file);

    ASSERT_TRUE (p->rememberPanelSkin (juce::File ("/skins/dark.svg")).wasOk());
    EXPECT_EQ (file.loadFileAsString(), "/skins/dark.svg");

    ASSERT_TRUE (p->rememberPanelSkin (juce::File()).wasOk());
    // Checked separately because the size of a missing file is also reported as 0.
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getSize(), 0);

    ASSERT_TRUE (configHome.getChildFile ("Vantrel").deleteRecursively());
    // With a plain file where the folder belongs, the folder cannot be created. The failure must
    // come back in the result, so that the caller can report it.
    ASSERT_TRUE (configHome.getChildFile ("Vantrel").replaceWithText ("in the way"));
    EXPECT_TRUE (p->rememberPanelSkin (juce::File ("/skins/dark.svg")).failed());
}
