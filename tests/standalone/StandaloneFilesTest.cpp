// Where the standalone program keeps its settings and its lock, and what the lock does. Each test
// gets a home directory and a runtime folder of its own.

#include "TestFolders.h"
#include "plugin/processor/HostFiles.h"
#include "standalone/SingleInstanceLock.h"
#include "standalone/StandaloneSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace
{
// Sets or unsets environment variables for one test and puts them back afterwards.
class EnvironmentScope
{
public:
    // A variable's old value is recorded only at the first call for its name, so a test that sets
    // the same variable in every pass of a loop still gets back the value from before the test.
    void set (const char* name, const std::optional<juce::String>& value)
    {
        if (saved.find (name) == saved.end())
        {
            const char* old = std::getenv (name);
            // The text is copied because the pointer from getenv may stop being valid once setenv
            // or unsetenv changes the environment.
            saved[name] = old != nullptr ? std::optional<std::string> (old) : std::nullopt;
        }
        // No value and an empty value are different cases: std::nullopt removes the variable,
        // while an empty string leaves it set with nothing in it.
        if (value.has_value())
            ::setenv (name, value->toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }

    ~EnvironmentScope()
    {
        for (const auto& [name, value] : saved)
            if (value.has_value())
                ::setenv (name.c_str(), value->c_str(), 1);
            else
                ::unsetenv (name.c_str());
    }

private:
    // An entry without a value means the variable was not set before the test, so the destructor
    // unsets it again. A name with no entry was never touched.
    std::map<std::string, std::optional<std::string>> saved;
};

// Members are destroyed in reverse order of declaration, so the environment is put back before the
// scratch folder that HOME points into is destroyed.
class StandaloneFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = scratch.dir.getChildFile ("home");
        ASSERT_TRUE (home.createDirectory().wasOk());
        environment.set ("HOME", home.getFullPathName());
        // Both XDG variables start unset, so values from the session that runs the tests cannot
        // decide a path. Each test sets the ones it needs.
        environment.set ("XDG_CONFIG_HOME", std::nullopt);
        environment.set ("XDG_RUNTIME_DIR", std::nullopt);
        // Confirms that JUCE resolves "~" through the changed HOME. A fatal failure here keeps the
        // test body from running, so it cannot write into the real home directory.
        ASSERT_EQ (juce::File ("~"), home);
    }

    wave::test::ScratchFolder scratch { "vantrel-standalone" };
    EnvironmentScope environment;
    juce::File home;
};
} // namespace

TEST_F (StandaloneFiles, TheSettingsFileLivesInTheXdgConfigFolderNeverInAHiddenFolderOfTheHome)
{
    // A sibling of the home directory, so this case shows that an absolute path is taken even when
    // it does not lie under the home.
    const auto outside = scratch.dir.getChildFile ("elsewhere/config");
    const struct
    {
        const char* name;
        std::optional<juce::String> xdgConfigHome;
        juce::File folder;
    } cases[] = {
        { "unset", std::nullopt, home.getChildFile (".config/Vantrel") },
        { "empty", juce::String(), home.getChildFile (".config/Vantrel") },
        { "relative (invalid)", juce::String ("settings/here"), home.getChildFile (".config/Vantrel") },
        { "tilde (no shell expands it)", juce::String ("~/cfg"), home.getChildFile (".config/Vantrel") },
        { "absolute inside the home", home.getChildFile ("cfg").getFullPathName(), home.getChildFile ("cfg/Vantrel") },
        { "absolute outside the home", outside.getFullPathName(), outside.getChildFile ("Vantrel") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The variable has to be set before any path is asked for, because the calls below are
        // expected to follow its value in this pass.
        environment.set ("XDG_CONFIG_HOME", c.xdgConfigHome);

        const auto file = wave::standalone::userSettingsFile();
        EXPECT_EQ (file, c.folder.getChildFile ("Vantrel.settings"));
        // The remembered firmware folder and panel skin lie beside it.
        EXPECT_EQ (wave::plugin::rememberedFilesFolder(), c.folder);

        // The framework writes it there, as XML, and nowhere else.
        juce::ApplicationProperties properties;
        properties.setStorageParameters (wave::standalone::settingsOptions());
        auto* user = wave::standalone::openUserSettings (properties);
        ASSERT_NE (user, nullptr);
        EXPECT_EQ (user->getFile(), file);
        user->setValue ("probe", 42);
        // Forces the write now instead of waiting for the delayed save, so the file can be parsed
        // on the next line.
        ASSERT_TRUE (properties.saveIfNeeded());
        const auto xml = juce::parseXML (file);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "PROPERTIES");
        // JUCE on Linux puts settings in a dotted folder named after the application when the
        // options name no folder, so this catches options that lost theirs.
        EXPECT_FALSE (home.getChildFile (".Vantrel").exists());

        // The common file is another file, or the user's file reads no stale copy of itself.
        auto* common = properties.getCommonSettings (false);
        ASSERT_NE (common, nullptr);
        // A property set looks up a key it lacks in its fallback. If the fallback had been loaded
        // from the same file, a key removed from the user's settings could still be answered with
        // its old value.
        if (common->getFile() == file)
            EXPECT_EQ (user->getFallbackPropertySet(), nullptr);
        else
            EXPECT_EQ (user->getFallbackPropertySet(), common);

        // The first four cases share .config/Vantrel, so without this a later case could find the
        // file of an earlier one and pass without writing its own.
        file.getParentDirectory().deleteRecursively();
    }
}

TEST_F (StandaloneFiles, SettingsAreTheUsersKeptAsXmlThreeSecondsAfterAChange)
{
    const auto options = wave::standalone::settingsOptions();
    EXPECT_EQ (options.applicationName, "Vantrel");
    EXPECT_EQ (options.filenameSuffix, ".settings");
    EXPECT_EQ (options.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    // With no process lock, PropertiesFile does not guard the file against a second process.
    // Keeping two programs from writing it is left to the instance lock, which is why both must
    // follow the same folder.
    EXPECT_EQ (options.processLock, nullptr);
}

TEST_F (StandaloneFiles, TheLockLivesBesideTheSettingsFileWhateverTheRuntimeFolder)
{
    const auto runtime = scratch.dir.getChildFile ("run");
    ASSERT_TRUE (runtime.createDirectory().wasOk());
    const auto config = scratch.dir.getChildFile ("config");

    const struct
    {
        const char* name;
        // The first three cases vary only the runtime folder and expect the same path. Only the
        // last sets XDG_CONFIG_HOME, and only there does the lock move.
        std::optional<juce::String> xdgRuntimeDir, xdgConfigHome;
        juce::File expected;
    } cases[] = {
        { "no runtime folder", std::nullopt, std::nullopt, home.getChildFile (".config/Vantrel/Vantrel.lock") },
        { "a runtime folder", runtime.getFullPathName(), std::nullopt, home.getChildFile (".config/Vantrel/Vantrel.lock") },
        { "a relative runtime folder", juce::String ("run"), std::nullopt, home.getChildFile (".config/Vantrel/Vantrel.lock") },
        { "a configuration folder of its own", runtime.getFullPathName(), config.getFullPathName(), config.getChildFile ("Vantrel/Vantrel.lock") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        environment.set ("XDG_RUNTIME_DIR", c.xdgRuntimeDir);
        environment.set ("XDG_CONFIG_HOME", c.xdgConfigHome);
        EXPECT_EQ (wave::standalone::instanceLockFile(), c.expected);
        EXPECT_EQ (wave::standalone::instanceLockFile().getParentDirectory(), wave::standalone::userSettingsFile().getParentDirectory());
    }
}

TEST_F (StandaloneFiles, LaunchesWithAndWithoutARuntimeFolderShareOneLock)
{
    using wave::standalone::SingleInstanceLock;
    const auto runtime = scratch.dir.getChildFile ("run");
    ASSERT_TRUE (runtime.createDirectory().wasOk());

    // The first launch comes from a desktop session, the second from a shell without the variable:
    // both would write the same settings file, so the second one must find the first.
    environment.set ("XDG_RUNTIME_DIR", runtime.getFullPathName());
    const SingleInstanceLock desktop (wave::standalone::instanceLockFile());
    // Fatal, because if the first lock were not held, the check on the second would prove nothing.
    // Both objects stay alive to the end of the test, so the two launches overlap.
    ASSERT_FALSE (desktop.anotherInstanceRuns());

    environment.set ("XDG_RUNTIME_DIR", std::nullopt);
    const SingleInstanceLock shell (wave::standalone::instanceLockFile());
    EXPECT_TRUE (shell.anotherInstanceRuns());
    // The runtime folder was offered to the first launch and still holds nothing, so no lock file
    // was put there.
    EXPECT_EQ (runtime.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (StandaloneFiles, OneLockHolderAtATimeAndTheLockGoesWithItsHolder)
{
    using wave::standalone::SingleInstanceLock;
    const auto file = home.getChildFile (".config/Vantrel/Vantrel.lock"); // its folder is made

    // Held by pointer so that the test can end this holder midway with reset() and see the lock
    // become free.
    auto first = std::make_unique<SingleInstanceLock> (file);
    EXPECT_FALSE (first->anotherInstanceRuns());
    EXPECT_TRUE (file.existsAsFile());

    {
        // Both holders live in one process here. A traditional POSIX fcntl record lock belongs to
        // the process and would not by itself refuse the second, so this test also requires
        // holders in the same process to be told apart.
        const SingleInstanceLock second (file);
        EXPECT_TRUE (second.anotherInstanceRuns());
    }
    // The refused second lock took nothing away from the first.
    EXPECT_TRUE (SingleInstanceLock (file).anotherInstanceRuns());

    first.reset();
    const SingleInstanceLock third (file);
    EXPECT_FALSE (third.anotherInstanceRuns());

    // Another user's lock file does not stop this user.
    const SingleInstanceLock otherUser (scratch.dir.getChildFile ("other/Vantrel.lock"));
    EXPECT_FALSE (otherUser.anotherInstanceRuns());
}

TEST_F (StandaloneFiles, ALockFileThatCannotBeMadeLetsTheProgramRun)
{
    using wave::standalone::SingleInstanceLock;
    // A regular file stands where the lock's folder should be, so neither the folder nor the lock
    // file can be created. The answer must then be that no other instance runs, or the program
    // could never start.
    const auto regular = scratch.write ("not-a-folder", { 1, 2, 3 });

    const SingleInstanceLock underAFile (regular.getChildFile ("Vantrel.lock"));
    EXPECT_FALSE (underAFile.anotherInstanceRuns());

    // A link in place of the lock file is not followed.
    const auto target = scratch.write ("target", { 1 });
    const auto link = home.getChildFile ("Vantrel.lock");
    ASSERT_TRUE (target.createSymbolicLink (link, true));
    const SingleInstanceLock throughALink (link);
    EXPECT_FALSE (throughALink.anotherInstanceRuns());
    // Still the one byte written above: the attempt neither emptied the link's target nor wrote to
    // it.
    EXPECT_EQ (target.getSize(), 1);
}

TEST_F (StandaloneFiles, ASettingsFileWithADocumentTypeOrDeepNestingIsKeptAsideAndTheProgramStartsWithDefaults)
{
    const auto file = wave::standalone::userSettingsFile();
    const auto aside = file.getSiblingFile ("Vantrel.settings.refused");
    std::string open, escapedOpen;
    // Each pass adds one unclosed element, so the plain text reaches 20000 levels in 60000
    // characters. The escaped text takes 9 characters a level and is only an attribute value to
    // the first parse; the nesting appears when that value is parsed as XML itself.
    for (int i = 0; i < 20000; ++i)
    {
        open += "<a>";
        escapedOpen += "&lt;a&gt;";
    }
    const juce::String deep (open), escapedDeep (escapedOpen);
    const struct
    {
        const char* what;
        juce::String text;
    } refused[] {
        { "an external document type that never ends",
          "<?xml version=\"1.0\"?><!DOCTYPE PROPERTIES SYSTEM \"/dev/zero\"><PROPERTIES><VALUE name=\"x\" val=\"&e;\"/></PROPERTIES>" },
        { "an entity that refers to itself",
          "<!DOCTYPE PROPERTIES [<!ENTITY e \"&e;\">]><PROPERTIES><VALUE name=\"x\" val=\"&e;\"/></PROPERTIES>" },
        { "nesting that overflows the parser's stack", "<PROPERTIES><VALUE name=\"x\">" + deep },
        { "a device setup that the framework parses again",
          "<PROPERTIES><VALUE name=\"audioSetup\" val=\"" + escapedDeep + "\"/></PROPERTIES>" },
        { "the framework's binary format", "PROP\x01\x00\x00\x00" },
        { "another document", "<NOTPROPERTIES/>" },
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE (r.what);
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (r.text));
        // Checked before opening, since opening moves the refused file away and leaves nothing
        // here to judge.
        EXPECT_FALSE (wave::standalone::isAcceptableSettingsFile (file));

        juce::ApplicationProperties properties;
        properties.setStorageParameters (wave::standalone::settingsOptions());
        auto* user = wave::standalone::openUserSettings (properties);
        ASSERT_NE (user, nullptr);
        EXPECT_EQ (user->getAllProperties().size(), 0); // the defaults
        EXPECT_FALSE (file.exists());
        EXPECT_EQ (aside.loadFileAsString(), r.text); // kept, byte for byte
        // Closes the files before their folder is deleted. The pointer in user is not valid after
        // this.
        properties.closeFiles();
        ASSERT_TRUE (file.getParentDirectory().deleteRecursively());
    }

    // A link to a device, and a second refused file beside a first one: both kept.
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (aside.replaceWithText ("first"));
    // Reading this link to its end would never finish, so it has to be refused without loading the
    // whole content.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (file, true));
    EXPECT_TRUE (wave::standalone::setAsideRefusedSettings (wave::standalone::settingsOptions()));
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (aside.loadFileAsString(), "first");
    // The star also matches nothing, so the pattern counts Vantrel.settings.refused as well as a
    // name with something in between. Two matches mean the link got a name of its own and did not
    // replace the first file.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "Vantrel.settings*.refused"), 2);

    // A settings file as the program writes it is read as it is.
    juce::ApplicationProperties writer;
    writer.setStorageParameters (wave::standalone::settingsOptions());
    auto* written = wave::standalone::openUserSettings (writer);
    ASSERT_NE (written, nullptr);
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "ALSA");
    // The accepted counterpart of the refused audioSetup above: XML inside a setting is allowed as
    // long as it is not nested too deeply.
    written->setValue ("audioSetup", &setup);
    written->setValue ("filterState", "abc");
    ASSERT_TRUE (writer.saveIfNeeded());
    // Closed before the reader opens, so the values checked below come from the disk and not from
    // the writer's memory.
    writer.closeFiles();
    EXPECT_TRUE (wave::standalone::isAcceptableSettingsFile (file));
    juce::ApplicationProperties reader;
    reader.setStorageParameters (wave::standalone::settingsOptions());
    auto* read = wave::standalone::openUserSettings (reader);
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (read->getValue ("filterState"), "abc");
    ASSERT_NE (read->getXmlValue ("audioSetup"), nullptr);
    EXPECT_TRUE (file.existsAsFile());
}

TEST_F (StandaloneFiles, ARefusedSettingsFileThatCannotBeMovedAsideIsNotOpened)
{
    const auto file = wave::standalone::userSettingsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    const juce::String text = "<!DOCTYPE PROPERTIES SYSTEM \"/dev/zero\"><PROPERTIES/>";
    ASSERT_TRUE (file.replaceWithText (text));
    // Renaming a file needs write permission on its folder, not on the file, so this blocks the
    // move aside while the file stays readable.
    ASSERT_TRUE (file.getParentDirectory().setReadOnly (true));
    // Root is not held back by permission bits, so a trial file shows whether the folder really
    // refuses changes. If it does not, the test cannot create its condition and is skipped.
    if (file.getSiblingFile ("probe").create().wasOk())
    {
        file.getParentDirectory().setReadOnly (false);
        GTEST_SKIP() << "the folder stays writable (running as root?)";
    }

    juce::ApplicationProperties properties;
    properties.setStorageParameters (wave::standalone::settingsOptions());
    // Null means no settings at all. An empty set in its place could later be saved over the file
    // that could not be kept.
    EXPECT_EQ (wave::standalone::openUserSettings (properties), nullptr);
    EXPECT_EQ (file.loadFileAsString(), text);
    // Made writable again so that the folder's contents can be deleted after the test.
    ASSERT_TRUE (file.getParentDirectory().setReadOnly (false));
}
