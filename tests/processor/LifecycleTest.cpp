// The processor object's life: what a new instance holds, its identity and per-instance folder,
// the host rate and bus layouts, and how a boot holds the audio block off.

#include "ProcessorHarness.h"

#include "plugin/processor/HostFiles.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <regex>

using wave::test::ProcessorTest;
using Probe = VantrelProcessorProbe;

namespace
{
int permissionsOf (const juce::File& f)
{
    struct stat info {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
}

bool anyLayerActive (const VantrelAudioProcessor::PerformanceSnapshot& s)
{
    for (const auto& layer : s.layers)
        if (layer.active)
            return true;
    return false;
}
} // namespace

TEST_F (ProcessorTest, NewInstanceWithoutFirmwareHasNoSetNoLayerAndABlankDisk)
{
    auto p = makeProcessor();

    EXPECT_EQ (p->getNumPrograms(), 256);
    EXPECT_EQ (p->getProgramName (0), "Initial Wave");
    EXPECT_EQ (p->getProgramName (255), "No bank set loaded");
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_EQ (p->firmwareReport().status, 0);
    EXPECT_FALSE (Probe::master (*p).isLoaded());

    const auto performance = Probe::performance (*p);
    ASSERT_NE (performance, nullptr);
    EXPECT_EQ (performance->selectedInstrument, -1);
    EXPECT_FALSE (anyLayerActive (*performance));

    const auto parent = temporary.getChildFile ("Vantrel Host State");
    const auto folder = parent.getChildFile (p->getInstanceId());
    const auto blank = folder.getChildFile ("Blank Disk.img");
    EXPECT_TRUE (blank.existsAsFile());
    EXPECT_EQ (blank.getSize(), 737280);
    EXPECT_EQ (Probe::master (*p).diskController().mountedFile(), blank);
    EXPECT_EQ (p->getParameterTree().state.getProperty ("mountedDiskImage").toString(), blank.getFullPathName());
    EXPECT_EQ (p->getRestoredHostStateDirectory(), folder);
    EXPECT_EQ (permissionsOf (parent), 0700);
    EXPECT_EQ (permissionsOf (folder), 0700);
}

TEST_F (ProcessorTest, InstancesHaveTheirOwnIdentityAndFolderAndTakeTheFolderAlong)
{
    auto first = makeProcessor();
    auto second = makeProcessor();

    // 32 lower-case hex digits shaped like a version-4 UUID.
    const std::regex shape ("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
    EXPECT_TRUE (std::regex_match (first->getInstanceId().toStdString(), shape)) << first->getInstanceId();
    EXPECT_TRUE (std::regex_match (second->getInstanceId().toStdString(), shape)) << second->getInstanceId();
    EXPECT_NE (first->getInstanceId(), second->getInstanceId());

    const auto firstFolder = first->getRestoredHostStateDirectory();
    const auto secondFolder = second->getRestoredHostStateDirectory();
    EXPECT_NE (firstFolder, secondFolder);
    ASSERT_TRUE (firstFolder.isDirectory());
    ASSERT_TRUE (secondFolder.isDirectory());

    first.reset();
    EXPECT_FALSE (firstFolder.exists());
    EXPECT_TRUE (secondFolder.getChildFile ("Blank Disk.img").existsAsFile());
}

namespace
{
// A process that holds a lock taken here, as a running instance of another program holds its
// folder's lock, until it is killed.
class LockHoldingProcess
{
public:
    explicit LockHoldingProcess (const juce::File& folder)
    {
        wave::plugin::InstanceFolderLock lock;
        if (! lock.take (folder))
            return;
        // The child shares the locked open file and only waits; this process then lets go of
        // its own descriptor, so that the lock is the child's alone.
        pid = ::fork();
        if (pid == 0)
        {
            for (;;)
                ::pause();
        }
    }

    ~LockHoldingProcess() { end(); }

    bool running() const { return pid > 0; }

    void end()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
};

juce::String instanceName (char digit)
{
    return juce::String::repeatedString (juce::String::charToString (digit), 32);
}
} // namespace

TEST_F (ProcessorTest, AStartRemovesOnlyTheFoldersThatEndedInstancesLeftBehind)
{
    const auto parent = temporary.getChildFile ("Vantrel Host State");
    ASSERT_TRUE (wave::plugin::createPrivateFolder (parent));

    // An instance folder with its blank disk and a lock file, locked by a process or by nobody.
    const auto instanceFolder = [&parent] (const juce::String& name, bool withLockFile)
    {
        const auto folder = parent.getChildFile (name);
        EXPECT_TRUE (wave::plugin::createPrivateFolder (folder));
        folder.getChildFile ("Blank Disk.img").replaceWithData (std::vector<char> (737280).data(), 737280);
        if (withLockFile)
        {
            wave::plugin::InstanceFolderLock lock;
            EXPECT_TRUE (lock.take (folder)); // and let go at once: its instance has ended
        }
        return folder;
    };

    const auto crashed = instanceFolder (instanceName ('a'), true);
    const auto killedHost = instanceFolder (instanceName ('b'), true);
    LockHoldingProcess host (killedHost);
    ASSERT_TRUE (host.running());
    const auto withoutLock = instanceFolder (instanceName ('c'), false); // an older build's, or one being set up
    const auto notAnInstance = instanceFolder ("notes", true);
    const auto elsewhere = root->dir.getChildFile ("elsewhere");
    ASSERT_TRUE (wave::plugin::createPrivateFolder (elsewhere));
    {
        wave::plugin::InstanceFolderLock lock;
        ASSERT_TRUE (lock.take (elsewhere));
    }
    const auto link = parent.getChildFile (instanceName ('d'));
    ASSERT_TRUE (elsewhere.createSymbolicLink (link, true));

    auto living = makeProcessor(); // an instance of this process that still runs
    const auto livingFolder = living->getRestoredHostStateDirectory();
    ASSERT_TRUE (livingFolder.getChildFile (wave::plugin::InstanceFolderLock::fileName).existsAsFile());

    auto p = makeProcessor();
    EXPECT_FALSE (crashed.exists());
    EXPECT_TRUE (killedHost.getChildFile ("Blank Disk.img").existsAsFile()) << "its process still runs";
    EXPECT_TRUE (livingFolder.getChildFile ("Blank Disk.img").existsAsFile());
    EXPECT_TRUE (withoutLock.isDirectory());
    EXPECT_TRUE (notAnInstance.isDirectory());
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (elsewhere.getChildFile (wave::plugin::InstanceFolderLock::fileName).existsAsFile());
    EXPECT_TRUE (p->getRestoredHostStateDirectory().getChildFile ("Blank Disk.img").existsAsFile());
    EXPECT_EQ (Probe::master (*living).diskController().mountedFile(), livingFolder.getChildFile ("Blank Disk.img"));

    // The host dies: the next start takes its folder away, and nothing of the living ones.
    host.end();
    auto next = makeProcessor();
    EXPECT_FALSE (killedHost.exists());
    EXPECT_TRUE (livingFolder.isDirectory());
    EXPECT_TRUE (p->getRestoredHostStateDirectory().isDirectory());

    // Instances that end take their folders and their locks along.
    const auto nextFolder = next->getRestoredHostStateDirectory();
    next.reset();
    EXPECT_FALSE (nextFolder.exists());
}

TEST_F (ProcessorTest, AStaleFolderOfAnotherUserIsNotTouched)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";

    const auto parent = temporary.getChildFile ("Vantrel Host State");
    ASSERT_TRUE (wave::plugin::createPrivateFolder (parent));
    const auto folder = parent.getChildFile (instanceName ('e'));
    ASSERT_TRUE (wave::plugin::createPrivateFolder (folder));
    {
        wave::plugin::InstanceFolderLock lock;
        ASSERT_TRUE (lock.take (folder));
    }
    const auto lockFile = folder.getChildFile (wave::plugin::InstanceFolderLock::fileName);

    // The folder, then only its lock file, belong to another user.
    for (const auto* owned : { &folder, &lockFile })
    {
        ASSERT_EQ (::chown (owned->getFullPathName().toRawUTF8(), 65534, 65534), 0);
        auto p = makeProcessor();
        EXPECT_TRUE (lockFile.existsAsFile());
        ASSERT_EQ (::chown (folder.getFullPathName().toRawUTF8(), 0, 0), 0);
    }
}

TEST_F (ProcessorTest, AStartRemovesOnlyWhatThePainterWroteForProcessesThatEnded)
{
    const auto parent = temporary.getChildFile ("Vantrel Host State");
    ASSERT_TRUE (wave::plugin::createPrivateFolder (parent));
    const juce::String picture (wave::plugin::PainterWorkFolder::pictureName);

    // A work folder with its picture and a lock file that a process held, or holds.
    const auto workFolder = [&] (const juce::File& folder, bool withLockFile)
    {
        EXPECT_TRUE (wave::plugin::createPrivateFolder (folder));
        EXPECT_TRUE (folder.getChildFile (picture).replaceWithText ("pixels"));
        if (withLockFile)
        {
            wave::plugin::InstanceFolderLock lock;
            EXPECT_TRUE (lock.take (folder));
        }
        return folder;
    };
    const auto users = root->dir.getChildFile ("users");
    ASSERT_TRUE (users.createDirectory().wasOk());
    const auto usersFile = users.getChildFile ("letter.txt");
    ASSERT_TRUE (usersFile.replaceWithText ("the user's"));

    const auto ended = workFolder (parent.getChildFile ("skin-aaaaaa"), true);
    const auto held = workFolder (parent.getChildFile ("skin-bbbbbb"), true);
    LockHoldingProcess painter (held); // a painter that still runs
    ASSERT_TRUE (painter.running());
    const auto withMore = workFolder (parent.getChildFile ("skin-cccccc"), true);
    ASSERT_TRUE (withMore.getChildFile ("notes.txt").replaceWithText ("not the painter's"));
    const auto withoutLock = workFolder (parent.getChildFile ("skin-dddddd"), false);
    // A picture that is a link to the user's file, and a work folder that is a link to the
    // user's folder holding a picture and a lock file of its own.
    const auto linkedPicture = parent.getChildFile ("skin-eeeeee");
    ASSERT_TRUE (wave::plugin::createPrivateFolder (linkedPicture));
    ASSERT_TRUE (usersFile.createSymbolicLink (linkedPicture.getChildFile (picture), true));
    {
        wave::plugin::InstanceFolderLock lock;
        ASSERT_TRUE (lock.take (linkedPicture));
    }
    workFolder (users, true);
    const auto linkedFolder = parent.getChildFile ("skin-ffffff");
    ASSERT_TRUE (users.createSymbolicLink (linkedFolder, true));

    auto p = makeProcessor();
    EXPECT_FALSE (ended.exists());
    EXPECT_TRUE (held.getChildFile (picture).existsAsFile()) << "its painter still runs";
    EXPECT_FALSE (withMore.getChildFile (picture).exists());
    EXPECT_TRUE (withMore.getChildFile ("notes.txt").existsAsFile()) << "only the painter's files go";
    EXPECT_TRUE (withoutLock.getChildFile (picture).existsAsFile());
    EXPECT_FALSE (linkedPicture.exists()) << "the link goes, as a link";
    EXPECT_TRUE (usersFile.existsAsFile());
    EXPECT_EQ (usersFile.loadFileAsString(), "the user's");
    EXPECT_TRUE (linkedFolder.isSymbolicLink());
    EXPECT_TRUE (users.getChildFile (picture).existsAsFile()) << "a link to a folder is not followed";
    EXPECT_TRUE (users.getChildFile (wave::plugin::InstanceFolderLock::fileName).existsAsFile());

    // The painter ends: the next start takes its folder away.
    painter.end();
    auto next = makeProcessor();
    EXPECT_FALSE (held.exists());
}

TEST_F (ProcessorTest, HostRateAndBusLayouts)
{
    auto p = makeProcessor();

    const struct
    {
        double given, stored;
    } rates[] = { { 0.0, 1.0 }, { -48000.0, 1.0 }, { std::nan (""), 1.0 }, { INFINITY, 1.0 }, { 96000.0, 96000.0 } };
    for (const auto& r : rates)
    {
        p->prepareToPlay (r.given, 256);
        EXPECT_EQ (Probe::sampleRate (*p), r.stored) << r.given;
    }

    juce::AudioProcessor::BusesLayout layout;
    for (const auto& [set, accepted] : { std::pair { juce::AudioChannelSet::mono(), true },
                                         std::pair { juce::AudioChannelSet::stereo(), true },
                                         std::pair { juce::AudioChannelSet::createLCR(), false },
                                         std::pair { juce::AudioChannelSet::disabled(), false } })
    {
        layout.outputBuses = { set };
        EXPECT_EQ (p->checkBusesLayoutSupported (layout), accepted) << set.getDescription();
    }
}

TEST_F (ProcessorTest, APerInstanceParentThatIsALinkIsNotUsed)
{
    const auto elsewhere = root->dir.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    ASSERT_TRUE (elsewhere.createSymbolicLink (temporary.getChildFile ("Vantrel Host State"), true));

    auto p = makeProcessor();
    EXPECT_EQ (p->getRestoredHostStateDirectory(), juce::File());
    EXPECT_FALSE (Probe::master (*p).diskController().isMounted());
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (ProcessorTest, APerInstanceParentOfAnotherUserIsNotUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";

    const auto parent = temporary.getChildFile ("Vantrel Host State");
    ASSERT_TRUE (parent.createDirectory().wasOk());
    ASSERT_EQ (::chown (parent.getFullPathName().toRawUTF8(), 65534, 65534), 0);

    auto p = makeProcessor();
    EXPECT_EQ (p->getRestoredHostStateDirectory(), juce::File());
    EXPECT_FALSE (Probe::master (*p).diskController().isMounted());
}

TEST_F (ProcessorTest, ReleasingResourcesForgetsHeldNotes)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    runBlock (*p, 256, midiOf ({ { 0, { 0x92, 60, 100 } } }));
    EXPECT_EQ (p->getHeldNoteChannelMask (60), 1 << 2);

    p->releaseResources();
    EXPECT_EQ (p->getHeldNoteChannelMask (60), 0);
}

TEST_F (ProcessorTest, ABlockWhileTheMachineIsHeldRunsNothing)
{
    auto p = bootedProcessor();
    runBlock (*p);
    const auto cycles = Probe::master (*p).cyclesSinceLoad();

    {
        const auto hold = Probe::hold (*p);
        EXPECT_TRUE (p->isSuspended());

        // A host that calls anyway gets silence, and the machine does not move.
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.setSample (0, 0, 1.0f);
        juce::MidiBuffer midi;
        p->processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, 0, 256), 0.0f);
        EXPECT_EQ (Probe::master (*p).cyclesSinceLoad(), cycles);

        // Nested holds (a cold start inside another hold) do not let go early.
        {
            const auto inner = Probe::hold (*p);
        }
        EXPECT_TRUE (p->isSuspended());
    }
    EXPECT_FALSE (p->isSuspended());
    runBlock (*p);
    EXPECT_GT (Probe::master (*p).cyclesSinceLoad(), cycles);
}
