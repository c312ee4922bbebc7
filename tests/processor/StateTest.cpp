// The plug-in state: a whole machine saved, restored into a new instance and saved again gives
// the same blob; a restored state is outside input (a table of hostile blobs); wheels restored
// before prepareToPlay survive it; saving and restoring from a host thread of its own.

#include "ProcessorHarness.h"
#include "SetImages.h"
#include "firmware/DosFloppyImage.h"
#include "plugin/processor/PanelTables.h"
#include "plugin/processor/SoundRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <thread>

using wave::test::ProcessorTest;
using wave::test::imageWithProgram;
namespace pair = wave::test::pair;
using P = VantrelProcessorProbe;

namespace
{
juce::MemoryBlock save (VantrelAudioProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& blob)
{
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
}

juce::MemoryBlock blobOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (xml, blob);
    return blob;
}

// The attributes of the root that differ between two saved states (instance paths left out).
std::vector<juce::String> differences (const juce::XmlElement& a, const juce::XmlElement& b)
{
    std::vector<juce::String> keys;
    const auto compareAttributes = [&] (const juce::XmlElement& x, const juce::XmlElement& y, const juce::String& where)
    {
        for (int i = 0; i < x.getNumAttributes(); ++i)
        {
            const auto name = x.getAttributeName (i);
            if (name == "mountedDiskImage")
                continue;
            if (! y.hasAttribute (name) || y.getStringAttribute (name) != x.getAttributeValue (i))
                keys.push_back (where + name);
        }
        for (int i = 0; i < y.getNumAttributes(); ++i)
            if (! x.hasAttribute (y.getAttributeName (i)))
                keys.push_back (where + y.getAttributeName (i));
    };
    compareAttributes (a, b, {});
    for (auto* child : a.getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");
        auto* other = b.getChildByAttribute ("id", id);
        if (other == nullptr)
            keys.push_back ("child " + id);
        else
            compareAttributes (*child, *other, id + ".");
    }
    return keys;
}
// A state saved by an earlier build, kept zlib-compressed beside the tests (data/README.md says how
// each was made).
juce::MemoryBlock earlierState (const char* name)
{
    juce::MemoryBlock packed, blob;
    if (! juce::File (VANTREL_TEST_SOURCE_DIR).getChildFile ("data").getChildFile (name).loadFileAsData (packed))
        return blob;
    juce::MemoryInputStream in (packed, false);
    juce::GZIPDecompressorInputStream unpacked (in);
    unpacked.readIntoMemoryBlock (blob);
    return blob;
}
} // namespace

class StateTest : public ProcessorTest
{
public:
    void sendToFirmware (VantrelAudioProcessor& p, pair::Command c, std::initializer_list<int> arguments)
    {
        runBlock (p, 256, midiOf ({ { 0, pair::sysex (c, arguments) } }));
        settle (p, 8);
    }

    // A new instance with the firmware pair verified, prepared, as a host makes one for a saved
    // project, that restored `blob`.
    std::unique_ptr<VantrelAudioProcessor> restoredInstance (const juce::MemoryBlock& blob)
    {
        auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3, true);
        p->prepareToPlay (48000.0, 256);
        p->setStateInformation (blob.getData(), (int) blob.getSize());
        return p;
    }

    bool showsProgram (VantrelAudioProcessor& p, int program)
    {
        return runUntil (p, [&] { return P::master (p).currentPerformanceId() == std::optional<std::uint16_t> ((std::uint16_t) program); });
    }

    // A machine with everything a state carries set to something other than the defaults.
    std::unique_ptr<VantrelAudioProcessor> busyMachine (const wave::test::SetImage& image, int program)
    {
        auto p = bootedProcessor();
        p->setActivePerformanceSet (image.set());
        p->loadFirmware (firmwareFolder(), false); // the boot fills the firmware's banks from the set
        p->setCurrentProgram (program);
        EXPECT_TRUE (showsProgram (*p, program));
        settle (*p, 8);

        const auto disk = root->dir.getChildFile ("user.img");
        EXPECT_TRUE (wave::firmware::DosFloppyImage::createEmpty (disk).wasOk());
        {
            juce::FileOutputStream out (disk);
            out.setPosition (300000);
            out.writeString ("the user's own bytes");
        }
        EXPECT_TRUE (p->mountDiskImage (disk).wasOk());

        P::selectedLfo (*p) = 1;
        P::waveEnvelopePage (*p) = 2;
        P::master (*p).setPanelAnalog (wave::panel::visiblePots[3].adcChannel, 0.25f);
        P::calibrationCaptureArmed (*p) = true;
        runBlock (*p, 256, midiOf ({ { 0, pair::sysex (pair::Command::writeCalibration, { 0x700, 4 }) } }));
        settle (*p, 6);
        P::calibrationCaptureArmed (*p) = false;
        sendToFirmware (*p, pair::Command::pokeSound, { 80, 99 }); // an edit in the firmware's sound
        settle (*p, 8);
        return p;
    }
};

TEST_F (StateTest, AWholeMachineComesBackInANewInstanceAndSavesTheSameBlob)
{
    auto image = imageWithProgram (3, 20);
    auto p = busyMachine (image, 3);
    ASSERT_EQ (P::master (*p).currentSoundRecordByte (80), 99);
    const auto first = save (*p);
    const auto codes = P::calibrationCodes (*p);
    p.reset();

    auto q = restoredInstance (first);
    ASSERT_TRUE (showsProgram (*q, 3));
    settle (*q, 16);

    // The test firmware received the edit buffers: its sound holds the edit.
    EXPECT_EQ (P::master (*q).currentSoundRecordByte (80), 99);
    EXPECT_EQ (P::pendingHostMachine (*q), nullptr);
    EXPECT_EQ (q->getCurrentProgram(), 3);
    EXPECT_EQ (P::calibrationCodes (*q), codes);
    EXPECT_EQ (P::selectedLfo (*q).load(), 1);
    EXPECT_EQ (P::waveEnvelopePage (*q).load(), 2);
    // The user's own image still holds what was saved: it is mounted itself.
    EXPECT_EQ (P::master (*q).diskController().mountedFile(), root->dir.getChildFile ("user.img"));

    const auto second = save (*q);
    const auto a = xmlOf (first);
    const auto b = xmlOf (second);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    EXPECT_EQ (differences (*a, *b), std::vector<juce::String> {});
}

TEST_F (StateTest, SavesOfAnUnchangedMachineAreTheSameBytesAndNameNoInstanceFolder)
{
    const auto namesNoInstanceFolder = [] (const juce::MemoryBlock& blob)
    {
        const auto xml = xmlOf (blob);
        EXPECT_NE (xml, nullptr);
        if (xml != nullptr)
            for (int i = 0; i < xml->getNumAttributes(); ++i)
                EXPECT_FALSE (xml->getAttributeValue (i).contains (VantrelAudioProcessor::hostStateFolderName)) << xml->getAttributeName (i);
    };

    // A new instance, with the blank disk in its own folder.
    auto p = makeProcessor();
    const auto first = save (*p);
    EXPECT_EQ (save (*p), first);
    namesNoInstanceFolder (first);
    EXPECT_EQ (xmlOf (first)->getStringAttribute ("machineDiskImageName"), VantrelAudioProcessor::blankDiskName);

    // Restored into another instance (whose folder has another name) and saved again.
    auto q = makeProcessor();
    q->setStateInformation (first.getData(), (int) first.getSize());
    EXPECT_TRUE (q->isInsideHostStateDirectory (P::master (*q).diskController().mountedFile()));
    EXPECT_EQ (save (*q), first);

    // A whole machine with firmware, a set, edits and the user's own disk.
    auto image = imageWithProgram (3, 20);
    auto busy = busyMachine (image, 3);
    const auto whole = save (*busy);
    EXPECT_EQ (save (*busy), whole);
    busy.reset();
    auto r = restoredInstance (whole);
    ASSERT_TRUE (showsProgram (*r, 3));
    settle (*r, 16);
    EXPECT_EQ (save (*r), whole);
}

TEST_F (StateTest, AUsersOwnDiskComesBackItselfWhileItHoldsTheSavedBytesElseAsACopyOfIt)
{
    const auto folder = root->dir.getChildFile ("Disks");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto mine = folder.getChildFile ("Mine.img");
    ASSERT_TRUE (wave::firmware::DosFloppyImage::createEmpty (mine).wasOk());
    juce::MemoryBlock original;
    ASSERT_TRUE (mine.loadFileAsData (original));

    auto p = makeProcessor();
    ASSERT_TRUE (p->mountDiskImage (mine).wasOk());
    const auto saved = save (*p);
    p.reset();

    const struct
    {
        const char* what;
        std::function<void()> change;
        bool itself;
    } cases[] {
        { "unchanged", [] {}, true },
        { "changed since", [&] { juce::FileOutputStream out (mine); out.setPosition (5000); out.writeString ("changed"); }, false },
        { "gone", [&] { mine.deleteFile(); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (mine.replaceWithData (original.getData(), original.getSize()));
        c.change();

        auto q = makeProcessor();
        q->setStateInformation (saved.getData(), (int) saved.getSize());
        const auto disk = P::master (*q).diskController().mountedFile();
        juce::MemoryBlock bytes;
        ASSERT_TRUE (disk.loadFileAsData (bytes));
        EXPECT_EQ (bytes, original);
        if (c.itself)
        {
            EXPECT_EQ (disk, mine);
            EXPECT_EQ (q->mountedDiskCopiedFrom(), juce::File());
        }
        else
        {
            EXPECT_TRUE (q->isInsideHostStateDirectory (disk)) << disk.getFullPathName();
            EXPECT_EQ (disk.getFileName(), "Mine.img");
            EXPECT_EQ (q->mountedDiskCopiedFrom(), mine);
        }
        // Saved again, the state names the user's file either way.
        EXPECT_EQ (xmlOf (save (*q))->getStringAttribute ("mountedDiskImage"), mine.getFullPathName());
    }
}

// A second instance restores the project whose disk is the user's own file, which the first still
// holds: it gets a copy of it that it can write to, and the first keeps the file.
TEST_F (StateTest, ASecondInstanceRestoringAUsersDiskTheFirstHoldsGetsAWritableCopy)
{
    const auto folder = root->dir.getChildFile ("Disks");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto mine = folder.getChildFile ("Mine.img");
    ASSERT_TRUE (wave::firmware::DosFloppyImage::createEmpty (mine).wasOk());

    auto first = makeProcessor();
    ASSERT_TRUE (first->mountDiskImage (mine).wasOk());
    ASSERT_TRUE (P::master (*first).diskController().isWritable());
    const auto saved = save (*first);

    auto second = makeProcessor();
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    const auto& drive = P::master (*second).diskController();
    ASSERT_TRUE (drive.isMounted());
    EXPECT_TRUE (drive.isWritable());
    EXPECT_TRUE (second->isInsideHostStateDirectory (drive.mountedFile())) << drive.mountedFile().getFullPathName();
    EXPECT_EQ (second->mountedDiskCopiedFrom(), mine);
    EXPECT_EQ (xmlOf (save (*second))->getStringAttribute ("mountedDiskImage"), mine.getFullPathName());

    EXPECT_EQ (P::master (*first).diskController().mountedFile(), mine);
    EXPECT_TRUE (P::master (*first).diskController().isWritable());
}

TEST_F (StateTest, WheelsRestoredBeforePrepareToPlaySurviveIt)
{
    auto p = makeProcessor();
    auto xml = xmlOf (save (*p));
    xml->setAttribute ("machineKeyboardModWheel", 100);
    xml->removeAttribute ("machineKeyboardFreeWheel");
    const auto blob = blobOf (*xml);
    p->setStateInformation (blob.getData(), (int) blob.getSize());
    p->prepareToPlay (48000.0, 256);
    runBlock (*p);

    std::vector<std::vector<std::uint8_t>> messages;
    for (const auto e : P::localKeys (*p))
        messages.emplace_back (e.data, e.data + e.numBytes);
    const std::vector<std::vector<std::uint8_t>> expected { { 0xB0, 1, 100 }, { 0xB0, 16, 64 }, { 0xE0, 0x00, 0x40 } };
    EXPECT_EQ (messages, expected);
}

TEST_F (StateTest, HostileStatesChangeNothingTheyShouldNotAndNeverHang)
{
    auto image = imageWithProgram (3, 20);
    auto p = bootedProcessor();
    p->setActivePerformanceSet (image.set());
    p->setCurrentProgram (3);
    settle (*p, 4);
    const auto base = save (*p);

    const auto fifo = root->dir.getChildFile ("fifo.img");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto huge = root->dir.getChildFile ("huge.img");
    ASSERT_TRUE (huge.create().wasOk());
    ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), 100 * 1024 * 1024), 0);
    const auto folder = root->dir.getChildFile ("folder.img");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    // An earlier build's per-instance folder (32 hexadecimal digits in a parent ending in " Host
    // State") in the shared temporary folder, where links lead to an image elsewhere: the parent,
    // the instance folder or the image itself.
    const juce::String instance ("0123456789abcdef0123456789abcdef");
    const auto elsewhere = root->dir.getChildFile ("elsewhere");
    const auto target = elsewhere.getChildFile (instance).getChildFile ("Blank Disk.img");
    ASSERT_TRUE (target.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (wave::firmware::DosFloppyImage::createEmpty (target).wasOk());
    const auto linkedParent = temporary.getChildFile ("Linked Host State");
    ASSERT_TRUE (elsewhere.createSymbolicLink (linkedParent, true));
    const auto linkedInstance = temporary.getChildFile ("Earlier Host State").getChildFile (instance);
    ASSERT_TRUE (linkedInstance.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (target.getParentDirectory().createSymbolicLink (linkedInstance, true));
    const auto linkedImage = temporary.getChildFile ("Other Host State").getChildFile (instance).getChildFile ("Blank Disk.img");
    ASSERT_TRUE (linkedImage.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (target.createSymbolicLink (linkedImage, true));
    const auto throughLink = [] (const juce::File& disk)
    {
        return [disk] (juce::XmlElement& x)
        {
            x.removeAttribute ("base64:machineDiskImageData");
            x.setAttribute ("mountedDiskImage", disk.getFullPathName());
        };
    };
    const auto nothingReadThroughALink = [] (VantrelAudioProcessor& q) { EXPECT_FALSE (P::master (q).diskController().isMounted()); };

    using Edit = std::function<void (juce::XmlElement&)>;
    using Check = std::function<void (VantrelAudioProcessor&)>;
    // Bytes properties travel as attributes "base64:<key>" holding the framework's own base64.
    const auto bytes = [] (std::size_t n) { return juce::MemoryBlock (n, true).toBase64Encoding(); };
    const auto editRecord = [&] (int version, std::size_t size, int program)
    {
        juce::MemoryBlock r (size, true);
        auto* d = static_cast<std::uint8_t*> (r.getData());
        if (size >= 16)
        {
            std::memcpy (d, "EVAW", 4);
            d[4] = (std::uint8_t) version;
            d[8] = (std::uint8_t) program;
        }
        return r.toBase64Encoding();
    };
    struct Case
    {
        const char* what;
        Edit edit;
        Check check;
    };
    const std::vector<Case> cases {
        { "another root tag", [] (juce::XmlElement& x) { x.setTagName ("OtherPlugin"); },
          [] (VantrelAudioProcessor& q) { EXPECT_EQ (q.getCurrentProgram(), 3); } },
        { "no schema", [] (juce::XmlElement& x) { x.removeAttribute ("machineStateSchema"); x.setAttribute ("factoryProgram", 7); },
          [] (VantrelAudioProcessor& q) { EXPECT_EQ (P::pendingHostMachine (q), nullptr); } },
        { "snapshot of 7027 bytes", [&] (juce::XmlElement& x) { x.setAttribute ("base64:machinePerformanceSnapshot", bytes (7027)); }, {} },
        { "snapshot full of NaN", [&] (juce::XmlElement& x)
          {
              juce::MemoryBlock m (7028, true);
              for (std::size_t i = 0; i + 4 <= 7028; i += 4)
                  std::memcpy (static_cast<char*> (m.getData()) + i, "\xff\xff\xff\x7f", 4);
              x.setAttribute ("base64:machinePerformanceSnapshot", m.toBase64Encoding());
          },
          [] (VantrelAudioProcessor& q)
          {
              const auto s = P::performance (q);
              EXPECT_EQ (s->selectedInstrument, 7);
              // The engine's one sanitising read: the layers' and the performance's own values
              // (the sounds' values are held to their ranges where the voices read them).
              for (const auto& layer : s->layers)
                  EXPECT_TRUE (std::isfinite (layer.volume) && std::isfinite (layer.detuneCents) && layer.voiceMode <= 22);
              EXPECT_TRUE (std::isfinite (s->outputDb));
          } },
        { "edit buffers version 3", [&] (juce::XmlElement& x) { x.setAttribute ("base64:machineFirmwareEditBuffers", editRecord (3, 2584, 3)); },
          [] (VantrelAudioProcessor& q) { EXPECT_EQ (P::pendingHostMachine (q), nullptr); } },
        { "edit buffers cut at 300", [&] (juce::XmlElement& x) { x.setAttribute ("base64:machineFirmwareEditBuffers", editRecord (2, 300, 3)); },
          [] (VantrelAudioProcessor& q) { EXPECT_EQ (P::pendingHostMachine (q), nullptr); } },
        { "edit buffers of another program", [&] (juce::XmlElement& x) { x.setAttribute ("base64:machineFirmwareEditBuffers", editRecord (2, 2584, 4)); },
          [] (VantrelAudioProcessor& q) { EXPECT_EQ (P::pendingHostMachine (q), nullptr); } },
        { "a 10 MB disk", [&] (juce::XmlElement& x) { x.setAttribute ("base64:machineDiskImageData", bytes (10 * 1024 * 1024)); },
          [] (VantrelAudioProcessor& q) { EXPECT_FALSE (q.isInsideHostStateDirectory (P::master (q).diskController().mountedFile())); } },
        { "\"..\" as the disk's name", [] (juce::XmlElement& x) { x.setAttribute ("machineDiskImageName", ".."); },
          [] (VantrelAudioProcessor& q) { EXPECT_EQ (P::master (q).diskController().mountedFile().getFileName(), "Session Disk.img"); } },
        { "a FIFO as the disk", [&] (juce::XmlElement& x) { x.removeAttribute ("base64:machineDiskImageData"); x.setAttribute ("mountedDiskImage", fifo.getFullPathName()); },
          [] (VantrelAudioProcessor& q) { EXPECT_FALSE (P::master (q).diskController().isMounted()); } },
        { "a folder as the disk", [&] (juce::XmlElement& x) { x.removeAttribute ("base64:machineDiskImageData"); x.setAttribute ("mountedDiskImage", folder.getFullPathName()); },
          [] (VantrelAudioProcessor& q) { EXPECT_FALSE (P::master (q).diskController().isMounted()); } },
        { "a 100 MB file as the disk", [&] (juce::XmlElement& x) { x.removeAttribute ("base64:machineDiskImageData"); x.setAttribute ("mountedDiskImage", huge.getFullPathName()); },
          [] (VantrelAudioProcessor& q) { EXPECT_FALSE (P::master (q).diskController().isMounted()); } },
        { "an earlier build's instance folder in a parent that is a link", throughLink (linkedParent.getChildFile (instance).getChildFile ("Blank Disk.img")),
          nothingReadThroughALink },
        { "an earlier build's instance folder that is a link", throughLink (linkedInstance.getChildFile ("Blank Disk.img")), nothingReadThroughALink },
        { "an image in an earlier build's instance folder that is a link", throughLink (linkedImage), nothingReadThroughALink },
        { "a FIFO as the firmware folder", [&] (juce::XmlElement& x) { x.setAttribute ("firmwareDirectory", fifo.getFullPathName()); }, {} },
        { "the root folder as the firmware folder", [] (juce::XmlElement& x) { x.setAttribute ("firmwareDirectory", "/"); }, {} },
        { "text under a bytes key", [] (juce::XmlElement& x) { x.removeAttribute ("base64:machineActiveSetData"); x.setAttribute ("machineActiveSetData", "not bytes");
                                             x.setAttribute ("base64:machineVcfCalibration", "???"); }, {} },
        { "out-of-range ints", [] (juce::XmlElement& x)
          {
              x.setAttribute ("factoryProgram", "1e300");
              x.setAttribute ("machineKeyboardOctaveShift", 5);
              x.setAttribute ("machineWaveEnvelopePage", -7);
              x.setAttribute ("performanceFadersTouched", "nan");
          },
          [] (VantrelAudioProcessor& q)
          {
              EXPECT_EQ (q.getCurrentProgram(), 255);
              EXPECT_EQ (q.getKeyboardOctaveShift(), 1); // asked of the firmware, which shows it
              EXPECT_EQ (P::waveEnvelopePage (q).load(), 0);
              EXPECT_EQ (P::performanceFadersTouched (q).load(), 0);
          } },
        { "parameters that are no numbers", [] (juce::XmlElement& x)
          {
              for (auto* child : x.getChildIterator())
                  child->setAttribute ("value", child->getStringAttribute ("id").hashCode() % 3 == 0 ? "nan" : "-1e30");
          },
          [] (VantrelAudioProcessor& q)
          {
              for (auto* parameter : q.getParameters())
                  EXPECT_TRUE (std::isfinite (parameter->getValue()));
          } },
        { "no pot bytes: the pots from the parameters, the LFO shown only", [] (juce::XmlElement& x)
          {
              x.removeAttribute ("base64:machinePanelPotAdcValues");
              x.setAttribute ("machineSelectedLfo", 0);
              x.getChildByAttribute ("id", "lfo1Rate")->setAttribute ("value", 32);
              x.getChildByAttribute ("id", "lfo2Rate")->setAttribute ("value", 100);
          },
          [] (VantrelAudioProcessor& q)
          {
              const int channel = wave::panel::findVisiblePot ("lfo1Rate")->adcChannel;
              EXPECT_EQ (P::master (q).panelAnalogByte (channel), (int) std::nearbyint ((1.0 - 32.0 / 127.0) * 255.0));
          } },
        { "no active set, schema 2", [] (juce::XmlElement& x) { x.setAttribute ("machineHasActiveSet", false); },
          [] (VantrelAudioProcessor& q) { EXPECT_EQ (q.currentPerformanceSet(), nullptr); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        p->setStateInformation (base.getData(), (int) base.getSize()); // back to the base
        settle (*p, 2);
        auto xml = xmlOf (base);
        ASSERT_NE (xml, nullptr);
        c.edit (*xml);
        const auto blob = blobOf (*xml);
        p->setStateInformation (blob.getData(), (int) blob.getSize());
        settle (*p, 4);
        if (c.check)
            c.check (*p);
    }

    // Blobs that are not whole: every cut of the base, and bytes that are no blob at all.
    for (const auto size : { 0, 1, 8, 9, 100, (int) base.getSize() / 2, (int) base.getSize() - 2 })
        p->setStateInformation (base.getData(), size);
    const std::vector<std::uint8_t> noise (4096, 0x5A);
    p->setStateInformation (noise.data(), (int) noise.size());
    p->setStateInformation (nullptr, 100);
    settle (*p, 2);
}

// How briefly a save holds the audio is measured by the state benchmark (bench/processor,
// saveFromAHostThreadWhileBlocksRun), against its target: here only that it does hold it, and
// that the saves and the restore come out whole.
TEST_F (StateTest, SavesAndRestoresFromAHostThreadWhileBlocksRun)
{
    auto image = imageWithProgram (3, 20);
    auto p = bootedProcessor();
    p->setActivePerformanceSet (image.set());
    p->loadFirmware (firmwareFolder(), false);
    p->setCurrentProgram (3);

    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        while (running.load())
            runBlock (*p);
    });
    juce::MemoryBlock blob;
    double longestHold = 0.0;
    std::thread host ([&]
    {
        for (int i = 0; i < 20; ++i)
        {
            blob.reset();
            p->getStateInformation (blob);
            longestHold = std::max (longestHold, p->lastStateSaveHoldSeconds());
        }
        p->setStateInformation (blob.getData(), (int) blob.getSize());
    });
    host.join();
    running = false;
    audio.join();

    EXPECT_GT (blob.getSize(), 100000u);
    EXPECT_GT (longestHold, 0.0);
    EXPECT_EQ (p->getCurrentProgram(), 3);
}

TEST_F (StateTest, PreparingAndReleasingWhileAHostThreadRestoresTakeTurns)
{
    // A host may prepare or release on one thread while it restores on another: the restore
    // boots the firmware and hands the calibration codes to the machine and the engine, which
    // prepareToPlay does too (the thread sanitizer build checks the crossing).
    auto image = imageWithProgram (3, 20);
    auto p = bootedProcessor();
    p->setActivePerformanceSet (image.set());
    p->loadFirmware (firmwareFolder(), false);
    p->setCurrentProgram (3);
    ASSERT_TRUE (showsProgram (*p, 3));
    const auto blob = save (*p);

    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        for (int i = 0; i < 3; ++i)
            p->setStateInformation (blob.getData(), (int) blob.getSize());
        done = true;
    });
    int prepares = 0;
    while (! done.load())
    {
        p->prepareToPlay (prepares % 2 == 0 ? 48000.0 : 44100.0, 256);
        p->releaseResources();
        ++prepares;
    }
    host.join();
    EXPECT_GT (prepares, 0);

    p->prepareToPlay (48000.0, 256);
    settle (*p, 8);
    EXPECT_TRUE (showsProgram (*p, 3));
}

// A disk's set waits for the firmware to load it: a save meanwhile keeps what plays, the active set
// with the firmware's banks, the performance and the machine's records.
TEST_F (StateTest, ASaveWhileADisksBankInstallIsArmedKeepsWhatPlays)
{
    auto a = imageWithProgram (3, 20);
    auto b = imageWithProgram (3, 40);
    auto p = bootedProcessor();
    p->setActivePerformanceSet (a.set());
    p->loadFirmware (firmwareFolder(), false);
    p->setCurrentProgram (3);
    ASSERT_TRUE (showsProgram (*p, 3));
    settle (*p, 8);
    const auto disk = b.writeDisk (root->dir.getChildFile ("bank.img"), root->dir);
    ASSERT_TRUE (p->mountDiskImage (disk).wasOk());
    ASSERT_TRUE (P::bankInstallPending (*p).load()); // the firmware has not read the file yet
    settle (*p, 8);

    const auto xml = xmlOf (save (*p));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasAttribute ("base64:machinePerformanceSnapshot"));
    EXPECT_TRUE (xml->hasAttribute ("base64:machineFirmwareEditBuffers"));
    juce::MemoryBlock set;
    ASSERT_TRUE (set.fromBase64Encoding (xml->getStringAttribute ("base64:machineActiveSetData")));
    EXPECT_TRUE (set.matches (a.bytes.data(), a.bytes.size()));
}

// The firmware booted with set A, a disk with set B mounted and program 10 (A's, which plays until
// the firmware loads B) chosen and edited while the firmware has not read the file yet: the saved
// state reopens with the edits.
TEST_F (StateTest, AStateSavedWhileADisksBankInstallIsArmedReopensWithItsEdits)
{
    auto a = imageWithProgram (10, 20);
    auto b = imageWithProgram (10, 60);
    auto p = bootedProcessor();
    p->setActivePerformanceSet (a.set());
    p->loadFirmware (firmwareFolder(), false);
    settle (*p, 8);
    const auto disk = b.writeDisk (root->dir.getChildFile ("b.img"), root->dir);
    ASSERT_TRUE (p->mountDiskImage (disk).wasOk());
    p->setCurrentProgram (10);
    ASSERT_TRUE (showsProgram (*p, 10));
    settle (*p, 8);

    wave::test::setParameter (*p, "cutoff", 508.0f);
    wave::test::setParameter (*p, "resonance", 0.6f);
    wave::test::setParameter (*p, "lfo1Rate", 90.0f);
    settle (*p, 20);
    ASSERT_TRUE (P::bankInstallPending (*p).load());
    const auto byte = [] (VantrelAudioProcessor& q, std::uint32_t i) { return (int) P::master (q).currentSoundRecordByte (i); };
    const int cutoffStep = (int) std::lround (wave::parameters::cutoffStepForFrequency (508.0f));
    ASSERT_EQ (byte (*p, 79), cutoffStep);
    ASSERT_EQ (byte (*p, 80), 76);
    ASSERT_EQ (byte (*p, 172), 90);

    const auto blob = save (*p);
    const auto xml = xmlOf (blob);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasAttribute ("base64:machineFirmwareEditBuffers"));
    p.reset();

    auto q = restoredInstance (blob);
    ASSERT_TRUE (showsProgram (*q, 10));
    settle (*q, 20);
    EXPECT_EQ (q->getCurrentProgram(), 10);
    EXPECT_EQ (byte (*q, 79), cutoffStep);
    EXPECT_EQ (byte (*q, 80), 76);
    EXPECT_EQ (byte (*q, 172), 90);
    EXPECT_NEAR (wave::test::parameterValue (*q, "cutoff"), 508.0f, 1.0f);
    EXPECT_NEAR (wave::test::parameterValue (*q, "resonance"), 0.6f, 0.01f);
    EXPECT_EQ (wave::test::parameterValue (*q, "lfo1Rate"), 90.0f);
}

// A project saved by an earlier build, whose per-instance folder had another name: a user's set,
// program 7, edited parameters and the blank disk of that build. It comes back whole; the disk's
// bytes travel in the state and land in this instance's own folder.
TEST_F (StateTest, AStateSavedByAnEarlierBuildRestores)
{
    juce::MemoryBlock packed;
    ASSERT_TRUE (juce::File (VANTREL_TEST_SOURCE_DIR).getChildFile ("data/state-from-an-earlier-build.zlib").loadFileAsData (packed));
    juce::MemoryBlock old;
    {
        juce::MemoryInputStream in (packed, false);
        juce::GZIPDecompressorInputStream unpacked (in);
        unpacked.readIntoMemoryBlock (old);
    }
    const auto oldXml = xmlOf (old);
    ASSERT_NE (oldXml, nullptr);
    const auto oldDiskPath = oldXml->getStringAttribute ("mountedDiskImage");
    ASSERT_TRUE (oldDiskPath.isNotEmpty());
    EXPECT_FALSE (oldDiskPath.contains (VantrelAudioProcessor::hostStateFolderName));

    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    p->setStateInformation (old.getData(), (int) old.getSize());
    settle (*p, 4);

    EXPECT_EQ (p->getCurrentProgram(), 7);
    EXPECT_EQ (p->getProgramName (7).trim(), "PERF 7");
    EXPECT_FLOAT_EQ (wave::test::parameterValue (*p, "wavetable"), 23.0f);
    EXPECT_NEAR (wave::test::parameterValue (*p, "cutoff"), 508.0f, 0.5f);
    EXPECT_NEAR (wave::test::parameterValue (*p, "resonance"), 0.6f, 1.0e-3f);
    EXPECT_NEAR (wave::test::parameterValue (*p, "output"), -12.0f, 1.0e-2f);

    const auto disk = P::master (*p).diskController().mountedFile();
    EXPECT_TRUE (p->isInsideHostStateDirectory (disk)) << disk.getFullPathName();
    EXPECT_TRUE (disk.isAChildOf (temporary.getChildFile (VantrelAudioProcessor::hostStateFolderName)));
    EXPECT_EQ (disk.getSize(), 737280);

    // Saved again, the disk's bytes, the set and the machine's records are those that came in.
    const auto again = xmlOf (save (*p));
    ASSERT_NE (again, nullptr);
    for (const auto* key : { "machineDiskImageData", "machineActiveSetData", "machinePerformanceSnapshot", "machineVcfCalibration" })
        EXPECT_EQ (again->getStringAttribute (key), oldXml->getStringAttribute (key)) << key;
}

// A project saved by the earlier release while the install of a mounted disk's bank set was armed
// (the firmware booted with set A, a disk with set B mounted, program 10 chosen and its cutoff and
// resonance edited before the firmware had read the disk): it reopens with those edits, in the
// host and in the firmware, over what the program's selection installs.
TEST_F (StateTest, AStateSavedByAnEarlierBuildWhileADisksInstallWasArmedReopensWithItsEdits)
{
    const auto blob = earlierState ("state-earlier-build-install-armed.zlib");
    const auto xml = xmlOf (blob);
    ASSERT_NE (xml, nullptr);
    EXPECT_FALSE (xml->hasAttribute ("base64:machineFirmwareEditBuffers")); // that build left them out while armed
    const auto savedValue = [&] (const char* id) { return (float) xml->getChildByAttribute ("id", id)->getDoubleAttribute ("value"); };
    const float cutoff = savedValue ("cutoff"), resonance = savedValue ("resonance");
    ASSERT_NEAR (cutoff, 604.0f, 1.0f);
    ASSERT_NEAR (resonance, 0.40f, 0.01f);

    // The folder the state names is gone: the remembered one has the pair.
    {
        auto first = makeProcessor();
        ASSERT_EQ (first->loadFirmware (firmwareFolder(), true).status, 1);
    }
    auto q = makeProcessor();
    q->prepareToPlay (48000.0, 256);
    q->setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_TRUE (P::master (*q).isLoaded());
    ASSERT_TRUE (showsProgram (*q, 10));
    settle (*q, 188); // a second
    EXPECT_EQ (q->getCurrentProgram(), 10);
    EXPECT_NEAR (wave::test::parameterValue (*q, "cutoff"), cutoff, 0.01f);
    EXPECT_NEAR (wave::test::parameterValue (*q, "resonance"), resonance, 1.0e-4f);
    EXPECT_EQ (P::master (*q).currentSoundRecordByte (79), wave::plugin::potByteForValue (wave::plugin::PotConversion::cutoff, cutoff));
    EXPECT_EQ (P::master (*q).currentSoundRecordByte (80), wave::plugin::potByteForValue (wave::plugin::PotConversion::unit127, resonance));
}

// A project saved by the earlier release whose disk lay in that build's per-instance folder (a
// folder of 32 hexadecimal digits in a parent of another name ending in " Host State"). The disk
// comes back as this instance's temporary disk, also where the earlier instance's folder is still
// there (a host that crashed), which is left alone; no later save names a temporary folder.
TEST_F (StateTest, ADiskInAnEarlierBuildsInstanceFolderComesBackAsThisInstancesTemporaryDisk)
{
    const auto blob = earlierState ("state-earlier-build-disk-in-instance-folder.zlib");
    const auto xml = xmlOf (blob);
    ASSERT_NE (xml, nullptr);
    const juce::File named (xml->getStringAttribute ("mountedDiskImage"));
    ASSERT_TRUE (named.getParentDirectory().getParentDirectory().getFileName().endsWith (" Host State"));
    ASSERT_NE (named.getParentDirectory().getParentDirectory().getFileName(), VantrelAudioProcessor::hostStateFolderName);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (bytes.fromBase64Encoding (xml->getStringAttribute ("base64:machineDiskImageData")));

    // The same state as saved where the earlier instance's folder still is, in this test's
    // temporary folder.
    const auto earlierFolder = temporary.getChildFile ("Earlier Build Host State").getChildFile (named.getParentDirectory().getFileName());
    const auto left = earlierFolder.getChildFile (named.getFileName());
    ASSERT_TRUE (earlierFolder.createDirectory().wasOk());
    ASSERT_TRUE (left.replaceWithData (bytes.getData(), bytes.getSize()));
    auto moved = xmlOf (blob);
    moved->setAttribute ("mountedDiskImage", left.getFullPathName());
    const auto crashed = blobOf (*moved);

    for (const auto* state : { &blob, &crashed })
    {
        SCOPED_TRACE (state == &blob ? "the earlier folder is gone" : "the earlier folder is still there");
        auto q = makeProcessor();
        q->setStateInformation (state->getData(), (int) state->getSize());
        const auto& drive = P::master (*q).diskController();
        ASSERT_TRUE (drive.isMounted());
        EXPECT_TRUE (q->isInsideHostStateDirectory (drive.mountedFile())) << drive.mountedFile().getFullPathName();
        EXPECT_EQ (drive.mountedFile().getFileName(), named.getFileName());
        EXPECT_TRUE (drive.isWritable());
        EXPECT_EQ (q->mountedDiskCopiedFrom(), juce::File());
        juce::MemoryBlock mountedBytes;
        ASSERT_TRUE (drive.mountedFile().loadFileAsData (mountedBytes));
        EXPECT_EQ (mountedBytes, bytes);

        const auto again = xmlOf (save (*q));
        ASSERT_NE (again, nullptr);
        EXPECT_FALSE (again->hasAttribute ("mountedDiskImage")) << again->getStringAttribute ("mountedDiskImage");
        EXPECT_EQ (again->getStringAttribute ("machineDiskImageName"), named.getFileName());
        EXPECT_EQ (again->getStringAttribute ("base64:machineDiskImageData"), xml->getStringAttribute ("base64:machineDiskImageData"));
    }
    juce::MemoryBlock stillThere;
    ASSERT_TRUE (left.loadFileAsData (stillThere));
    EXPECT_EQ (stillThere, bytes);

    // A user's folder that merely ends in those words is the user's: its disk is named as it is.
    const auto users = root->dir.getChildFile ("My Host State").getChildFile ("Disks");
    ASSERT_TRUE (users.createDirectory().wasOk());
    const auto own = users.getChildFile ("Mine.img");
    ASSERT_TRUE (wave::firmware::DosFloppyImage::createEmpty (own).wasOk());
    auto p = makeProcessor();
    ASSERT_TRUE (p->mountDiskImage (own).wasOk());
    EXPECT_EQ (P::master (*p).diskController().mountedFile(), own);
    EXPECT_EQ (xmlOf (save (*p))->getStringAttribute ("mountedDiskImage"), own.getFullPathName());
}
