// The standalone program as a user runs it, on the virtual display that the test is started
// under (see run-session.sh). Every launch gets a user of its own: a home directory (with the
// audio setup the test chooses), a temporary directory and a runtime folder. The program is the
// one built beside the test.

#include "processor/ProcessorHarness.h"
#include "standalone/StandaloneSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using wave::test::ProcessorTest;

namespace
{
using Clock = std::chrono::steady_clock;
constexpr auto startTimeout = std::chrono::seconds (60);
constexpr auto exitTimeout = std::chrono::seconds (60);

// What an audio device setup the user's ALSA configuration gives.
enum class Audio
{
    nullDevice, // ~/.asoundrc makes the default device a null one, which opens and plays nothing
    none,       // the whole ALSA configuration is an empty file: no device at all can open
};

// A user of the program: home, temporary directory and runtime folder.
struct User
{
    User (const juce::File& root, Audio audio)
        : home (root.getChildFile ("home")), temporary (root.getChildFile ("tmp")), runtime (root.getChildFile ("run"))
    {
        home.createDirectory();
        temporary.createDirectory();
        runtime.createDirectory();
        runtime.setExecutePermission (true);
        if (audio == Audio::nullDevice)
            home.getChildFile (".asoundrc").replaceWithText ("pcm.!default { type null }\n");
        else
            root.getChildFile ("alsa.conf").replaceWithText ("");
        alsaConfiguration = audio == Audio::none ? root.getChildFile ("alsa.conf") : juce::File();
    }

    juce::File settingsFile() const { return home.getChildFile (".config/Vantrel/Vantrel.settings"); }
    juce::File hostStateFolder() const { return temporary.getChildFile (VantrelAudioProcessor::hostStateFolderName); }

    int instanceFolders() const
    {
        return hostStateFolder().isDirectory() ? hostStateFolder().getNumberOfChildFiles (juce::File::findDirectories) : 0;
    }

    std::vector<std::string> environment() const
    {
        std::map<std::string, std::string> values;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            const auto equals = entry.find ('=');
            if (equals != std::string::npos)
                values[entry.substr (0, equals)] = entry.substr (equals + 1);
        }
        values.erase ("XDG_CONFIG_HOME");
        values.erase ("ALSA_CONFIG_PATH");
        values["HOME"] = home.getFullPathName().toStdString();
        values["TMPDIR"] = temporary.getFullPathName().toStdString();
        values["XDG_RUNTIME_DIR"] = runtime.getFullPathName().toStdString();
        if (alsaConfiguration != juce::File())
            values["ALSA_CONFIG_PATH"] = alsaConfiguration.getFullPathName().toStdString();
        // In a sanitizer build: the display and sound libraries, which the program loads and
        // unloads at run time, leave allocations at exit that the leak checker can only show as
        // "unknown module". Every other sanitizer report still ends the program with an error.
        const auto asan = values.find ("ASAN_OPTIONS");
        values["ASAN_OPTIONS"] = (asan != values.end() && ! asan->second.empty() ? asan->second + ":" : std::string()) + "detect_leaks=0";

        std::vector<std::string> entries;
        for (const auto& [name, value] : values)
            entries.push_back (name + "=" + value);
        return entries;
    }

    juce::File home, temporary, runtime, alsaConfiguration;
};

// One run of the program.
class Program
{
public:
    explicit Program (const User& user)
    {
        const std::string path = VANTREL_STANDALONE_PROGRAM;
        auto entries = user.environment();
        std::vector<char*> envp;
        for (auto& e : entries)
            envp.push_back (e.data());
        envp.push_back (nullptr);
        std::vector<char*> argv { const_cast<char*> (path.c_str()), nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn (&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~Program()
    {
        if (running())
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    Program (const Program&) = delete;
    Program& operator= (const Program&) = delete;

    bool started() const { return pid > 0; }
    bool running() const { return pid > 0 && ! status.has_value(); }
    void signal (int number) const { ::kill (pid, number); }

    // The exit status once the program ended by itself within the time, else nothing.
    std::optional<int> waitForExit (Clock::duration timeout)
    {
        const auto end = Clock::now() + timeout;
        while (running())
        {
            int raw = 0;
            if (::waitpid (pid, &raw, WNOHANG) == pid)
                status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
            else if (Clock::now() > end)
                return std::nullopt;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        return status;
    }

    // The program's visible top-level window, once it shows within the time.
    std::optional<std::string> waitForWindow (Clock::duration timeout)
    {
        const auto end = Clock::now() + timeout;
        while (running() && Clock::now() < end)
        {
            const auto ids = shell ("xdotool search --onlyvisible --pid " + std::to_string (pid) + " 2>/dev/null");
            if (! ids.empty())
                return ids.substr (0, ids.find ('\n'));
            int raw = 0;
            if (::waitpid (pid, &raw, WNOHANG) == pid)
                status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        return std::nullopt;
    }

    static std::string shell (const std::string& command)
    {
        std::string output;
        if (FILE* pipe = ::popen (command.c_str(), "r"))
        {
            char chunk[256];
            while (const auto n = std::fread (chunk, 1, sizeof (chunk), pipe))
                output.append (chunk, n);
            ::pclose (pipe);
        }
        return output;
    }

private:
    pid_t pid = -1;
    std::optional<int> status;
};

// Clicks the close button at the right end of the window's own title bar (the virtual display
// has no window manager, so the framework draws the title bar itself).
void clickCloseButton (const std::string& window)
{
    const auto geometry = Program::shell ("xdotool getwindowgeometry --shell " + window);
    const auto widthAt = geometry.find ("WIDTH=");
    ASSERT_NE (widthAt, std::string::npos) << geometry;
    const int width = std::stoi (geometry.substr (widthAt + 6));
    Program::shell ("xdotool mousemove --window " + window + " " + std::to_string (width - 12) + " 12 click 1");
}

// The machine state that the settings file holds, as the processor's XML.
std::unique_ptr<juce::XmlElement> savedMachineState (const juce::File& settings)
{
    juce::PropertiesFile file (settings, wave::standalone::settingsOptions());
    juce::MemoryBlock blob;
    if (! blob.fromBase64Encoding (file.getValue ("filterState")) || blob.isEmpty())
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
}

class StandaloneSession : public ProcessorTest
{
protected:
    User makeUser (const juce::String& name, Audio audio) const { return User (root->dir.getChildFile (name), audio); }
};
} // namespace

TEST_F (StandaloneSession, ASecondLaunchOfTheSameUserEndsAndLeavesTheFirstAlone)
{
    const auto user = makeUser ("user", Audio::nullDevice);
    Program first (user);
    ASSERT_TRUE (first.started());
    ASSERT_TRUE (first.waitForWindow (startTimeout).has_value()) << "the program showed no window";
    ASSERT_EQ (user.instanceFolders(), 1);

    Program second (user);
    ASSERT_TRUE (second.started());
    EXPECT_EQ (second.waitForExit (exitTimeout), std::optional<int> (0));
    EXPECT_EQ (user.instanceFolders(), 1); // it made no processor
    EXPECT_TRUE (first.running());

    // Another user's program is not stopped by this one.
    const auto other = makeUser ("other", Audio::nullDevice);
    Program otherUsers (other);
    EXPECT_TRUE (otherUsers.waitForWindow (startTimeout).has_value());

    for (auto* p : { &first, &otherUsers })
    {
        p->signal (SIGTERM);
        EXPECT_EQ (p->waitForExit (exitTimeout), std::optional<int> (0));
    }
}

TEST_F (StandaloneSession, ClosingTheWindowSavesTheStateThatTheNextRunRestored)
{
    const auto user = makeUser ("user", Audio::nullDevice);

    // The settings of an earlier run, with a moved parameter.
    auto source = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    auto* moved = source->getParameterTree().getParameter ("waveEnvTime1");
    ASSERT_NE (moved, nullptr);
    moved->setValueNotifyingHost (0.25f);
    const auto movedValue = source->getParameterTree().getRawParameterValue ("waveEnvTime1")->load();
    {
        juce::MemoryBlock blob;
        source->getStateInformation (blob);
        ASSERT_TRUE (user.settingsFile().getParentDirectory().createDirectory().wasOk());
        juce::PropertiesFile earlier (user.settingsFile(), wave::standalone::settingsOptions());
        earlier.setValue ("filterState", blob.toBase64Encoding());
        ASSERT_TRUE (earlier.save());
    }
    source.reset();

    Program program (user);
    const auto window = program.waitForWindow (startTimeout);
    ASSERT_TRUE (window.has_value()) << "the program showed no window";
    clickCloseButton (*window);
    ASSERT_EQ (program.waitForExit (exitTimeout), std::optional<int> (0));

    const auto state = savedMachineState (user.settingsFile());
    ASSERT_NE (state, nullptr) << user.settingsFile().loadFileAsString();
    EXPECT_EQ (state->getTagName(), "WaveState");
    const auto* parameter = state->getChildByAttribute ("id", "waveEnvTime1");
    ASSERT_NE (parameter, nullptr);
    EXPECT_NEAR (parameter->getDoubleAttribute ("value"), movedValue, 1e-6);

    // The framework's own keys are kept beside it, in the XDG config folder and nowhere else.
    const juce::PropertiesFile settings (user.settingsFile(), wave::standalone::settingsOptions());
    EXPECT_TRUE (settings.containsKey ("windowX"));
    EXPECT_TRUE (settings.containsKey ("audioSetup"));
    EXPECT_FALSE (user.home.getChildFile (".Vantrel").exists());
    EXPECT_EQ (user.instanceFolders(), 0); // the processor went, and its folder with it
}

TEST_F (StandaloneSession, AQuitFromTheSystemOrTheTerminalSavesTheStateEvenWithoutAnAudioDevice)
{
    const struct
    {
        const char* name;
        int signal;
    } quits[] = {
        { "SIGTERM (the session ends, kill)", SIGTERM },
        { "SIGINT (Ctrl+C in a terminal)", SIGINT },
    };

    for (const auto& quit : quits)
    {
        SCOPED_TRACE (quit.name);
        const auto user = makeUser (juce::String ("user") + juce::String (quit.signal), Audio::none);
        Program program (user);
        ASSERT_TRUE (program.waitForWindow (startTimeout).has_value()) << "the program showed no window";

        program.signal (quit.signal);
        ASSERT_EQ (program.waitForExit (exitTimeout), std::optional<int> (0));

        const auto state = savedMachineState (user.settingsFile());
        ASSERT_NE (state, nullptr) << user.settingsFile().loadFileAsString();
        EXPECT_EQ (state->getTagName(), "WaveState");
        const juce::PropertiesFile settings (user.settingsFile(), wave::standalone::settingsOptions());
        EXPECT_EQ (settings.getValue ("audioSetup"), juce::String()); // no device was ever opened
        EXPECT_EQ (user.instanceFolders(), 0);
    }
}
