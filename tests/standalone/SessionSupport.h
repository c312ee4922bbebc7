#pragma once

// The standalone program as the session tests run it, on the virtual display they are started
// under (see run-session.sh): a user of its own for every launch (home, temporary and runtime
// folders, an audio setup), the program's run and its window, the screen inside the window saved
// as a picture under the test's artefacts, and waits that grow under a sanitizer.

#include "ScreenCapture.h"
#include "plugin/processor/PluginProcessor.h"
#include "standalone/StandaloneSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace wave::test::session
{
using Clock = std::chrono::steady_clock;

// Every wait of the session is sized for a Release build and grows by this factor in a build
// under a sanitizer, where the program starts, paints and answers several times slower (see
// CMakeLists.txt).
#ifndef VANTREL_SESSION_TIME_SCALE
 #define VANTREL_SESSION_TIME_SCALE 1
#endif
constexpr int timeScale = VANTREL_SESSION_TIME_SCALE;
static_assert (timeScale >= 1);

constexpr auto startTimeout = std::chrono::seconds (60) * timeScale;
constexpr auto exitTimeout = std::chrono::seconds (60) * timeScale;

// What an audio device setup the user's ALSA configuration gives.
enum class Audio
{
    nullDevice, // ~/.asoundrc makes the default device a null one, which opens and plays nothing
    none,       // the whole ALSA configuration is an empty file: no device at all can open
};

// A user of the program: home, temporary directory and runtime folder (none: the variable unset).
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
        values.erase ("XDG_RUNTIME_DIR");
        if (runtime != juce::File())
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

// How a run is started when not by the program's full path: by a name looked for on PATH
// (`pathFolder` first on it), from the folder `workingFolder`.
struct Launch
{
    std::string name;          // empty: the program's full path
    std::string pathFolder;
    std::string workingFolder; // empty: the test's own
};

// One run of the program.
class Program
{
public:
    // The program's output (its terminal) goes to `output`, by default nowhere.
    explicit Program (const User& user, const std::string& output = "/dev/null", const Launch& launch = {})
    {
        const std::string path = VANTREL_STANDALONE_PROGRAM;
        auto entries = user.environment();
        if (! launch.pathFolder.empty())
            for (auto& e : entries)
                if (e.rfind ("PATH=", 0) == 0)
                    e = "PATH=" + launch.pathFolder + ":" + e.substr (5);
        std::vector<char*> envp;
        for (auto& e : entries)
            envp.push_back (e.data());
        envp.push_back (nullptr);
        const std::string name = launch.name.empty() ? path : launch.name;
        std::vector<char*> argv { const_cast<char*> (name.c_str()), nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        if (! launch.workingFolder.empty())
            posix_spawn_file_actions_addchdir_np (&actions, launch.workingFolder.c_str());
        launched = Clock::now();
        // posix_spawnp looks for a name without a slash on the PATH of the calling process:
        // the name is found first, and the program is started by the path found, with its name
        // as typed.
        std::string found = name;
        if (! launch.name.empty() && ! launch.pathFolder.empty())
            found = launch.pathFolder + "/" + launch.name;
        if (posix_spawn (&pid, found.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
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
    int id() const { return static_cast<int> (pid); }
    void signal (int number) const { ::kill (pid, number); }

    // Whether the program still runs; one that has ended is collected here, its status kept.
    bool running()
    {
        if (pid <= 0 || status.has_value())
            return false;
        int raw = 0;
        if (::waitpid (pid, &raw, WNOHANG) == pid)
            status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
        return ! status.has_value();
    }

    double secondsSinceLaunch() const { return std::chrono::duration<double> (Clock::now() - launched).count(); }

    // The exit status once the program ended by itself within the time, else nothing.
    std::optional<int> waitForExit (Clock::duration timeout)
    {
        const auto end = Clock::now() + timeout;
        while (running())
        {
            if (Clock::now() > end)
                return std::nullopt;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        return status;
    }

    // Asks the program to end, as the system does at a shutdown (SIGTERM), and returns its exit
    // status once it ended within the time, else nothing.
    std::optional<int> quit()
    {
        signal (SIGTERM);
        return waitForExit (exitTimeout);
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
    Clock::time_point launched;
};

// Clicks the close button at the right end of the window's own title bar (the virtual display
// has no window manager, so the framework draws the title bar itself) and returns the program's
// exit status. A program still starting up (a busy machine) may not have taken the click: it is
// clicked again, up to five times.
inline std::optional<int> closeThroughTitleBar (Program& program, const std::string& window)
{
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        const auto geometry = Program::shell ("xdotool getwindowgeometry --shell " + window);
        const auto widthAt = geometry.find ("WIDTH=");
        if (widthAt == std::string::npos)
            break;
        const int width = std::stoi (geometry.substr (widthAt + 6));
        Program::shell ("xdotool mousemove --window " + window + " " + std::to_string (width - 12) + " 12 click 1");
        if (const auto status = program.waitForExit (std::chrono::seconds (10) * timeScale))
            return status;
    }
    return program.waitForExit (exitTimeout);
}

// The machine state that the settings file holds, as the processor's XML.
inline std::unique_ptr<juce::XmlElement> savedMachineState (const juce::File& settings)
{
    juce::PropertiesFile file (settings, wave::standalone::settingsOptions());
    juce::MemoryBlock blob;
    if (! blob.fromBase64Encoding (file.getValue ("filterState")) || blob.isEmpty())
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
}

struct WindowGeometry
{
    int x = 0, y = 0, width = 0, height = 0;
};

inline WindowGeometry geometryOf (const std::string& window)
{
    const auto text = Program::shell ("xdotool getwindowgeometry --shell " + window);
    const auto value = [&text] (const std::string& key)
    {
        const auto at = text.find (key + "=");
        return at == std::string::npos ? -1 : std::stoi (text.substr (at + key.size() + 1));
    };
    return { value ("X"), value ("Y"), value ("WIDTH"), value ("HEIGHT") };
}

// The screen inside a window's rectangle, also saved as a picture under the test's artefacts.
inline wave::test::ScreenPixels screenshot (const WindowGeometry& g, const std::string& name)
{
    auto pixels = wave::test::captureScreen (g.x, g.y, g.width, g.height);
    if (pixels.rgb.empty())
        return pixels;

    juce::Image image (juce::Image::RGB, pixels.width, pixels.height, false);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            image.setPixelAt (x, y, juce::Colour (0xff000000u | pixels.at (x, y)));

    const juce::File folder (VANTREL_SESSION_PICTURES);
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return pixels;
}

using namespace std::chrono_literals;

inline void pause (std::chrono::milliseconds time)
{
    std::this_thread::sleep_for (time * timeScale);
}

// Asks again every 100 ms until the answer is yes or ten seconds have passed (a machine busy with
// other work may be slow to show what the program did); the last answer.
inline bool eventually (const std::function<bool()>& condition)
{
    const auto end = Clock::now() + std::chrono::seconds (10) * timeScale;
    for (;;)
    {
        if (condition())
            return true;
        if (Clock::now() > end)
            return false;
        pause (100ms);
    }
}

inline int red (std::uint32_t rgb) { return (int) (rgb >> 16) & 0xff; }
inline int green (std::uint32_t rgb) { return (int) (rgb >> 8) & 0xff; }
inline int blue (std::uint32_t rgb) { return (int) rgb & 0xff; }

// The program's window with the panel at its own size: where a panel point is on the screen.
struct PanelWindow
{
    std::string id;
    WindowGeometry frame;
    int border = 0;   // left, right and bottom
    int titleBar = 0; // above the panel, with the top border

    explicit PanelWindow (std::string window) : id (std::move (window)) { measure(); }

    void measure() { frame = geometryOf (id); }

    int panelWidth() const { return frame.width - 2 * border; }
    int panelHeight() const { return frame.height - titleBar - border; }
    std::string at (float x, float y) const
    {
        return std::to_string (frame.x + border + juce::roundToInt (x)) + " " + std::to_string (frame.y + titleBar + juce::roundToInt (y));
    }
    std::uint32_t pixel (const wave::test::ScreenPixels& shot, float x, float y) const
    {
        return shot.at (border + juce::roundToInt (x), titleBar + juce::roundToInt (y));
    }
};

// The program's visible top-level windows (its main window, and a pop-up menu while one is open).
inline int visibleWindows (const Program& program)
{
    const auto ids = Program::shell ("xdotool search --onlyvisible --pid " + std::to_string (program.id()) + " 2>/dev/null");
    return static_cast<int> (std::count (ids.begin(), ids.end(), '\n'));
}
} // namespace wave::test::session
