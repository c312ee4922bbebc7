// The standalone program: the processor in a window of its own, with the computer's audio and
// MIDI devices in place of a host.
//
// The framework's standalone window does the work: it makes the holder that creates the
// processor, opens the audio devices (no input: the instrument has none) and every MIDI input as
// it appears, feeds them to the processor, and keeps the device setup, the window position and
// the machine state in the settings file. Its Options button offers the audio and MIDI settings
// and saving, loading and resetting the state. The application adds what the instrument needs:
// notes from MIDI devices play the instrument's own keyboard, the panel has the keyboard focus as
// soon as the window shows (so the computer keyboard plays at once), the machine state is saved
// before every kind of exit, and only one program runs per user (a second launch brings the
// running program's window to the front and says so on its terminal).
//
// This file is built into the standalone program only; the VST3 plug-in does not contain it.

#include "plugin/editor/PluginEditor.h"
#include "plugin/processor/PluginProcessor.h"
#include "standalone/LaunchChannel.h"
#include "standalone/SingleInstanceLock.h"
#include "standalone/StandaloneSettings.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>

#if JUCE_LINUX || JUCE_BSD
 #include <csignal>
 #include <fcntl.h>
 #include <unistd.h>
#endif

#include <cerrno>
#include <functional>
#include <iostream>
#include <memory>

namespace
{
#if JUCE_LINUX || JUCE_BSD
// On Linux the system asks a program to quit with SIGTERM (the session ending, a service manager,
// `kill`), and with SIGHUP when the terminal it was started from closes; the framework leaves both
// signals at their default, which ends the program on the spot and loses the machine state. The
// handler only writes a byte into a pipe; the message loop reads it and makes the request on the
// message thread.
class QuitRequests
{
public:
    explicit QuitRequests (std::function<void()> onRequest) : callback (std::move (onRequest))
    {
        if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
        {
            fds[0] = fds[1] = -1;
            return;
        }
        writeEnd = fds[1];
        juce::LinuxEventLoop::registerFdCallback (fds[0], [this] (int fd)
        {
            char bytes[16];
            while (::read (fd, bytes, sizeof (bytes)) > 0)
            {
            }
            callback();
        });

        struct sigaction action {};
        action.sa_handler = &QuitRequests::handle;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < quitSignals.size(); ++i)
            ::sigaction (quitSignals[i], &action, &previous[i]);
    }

    ~QuitRequests()
    {
        if (fds[0] < 0)
            return;
        for (std::size_t i = 0; i < quitSignals.size(); ++i)
            ::sigaction (quitSignals[i], &previous[i], nullptr);
        writeEnd = -1;
        juce::LinuxEventLoop::unregisterFdCallback (fds[0]);
        ::close (fds[0]);
        ::close (fds[1]);
    }

    QuitRequests (const QuitRequests&) = delete;
    QuitRequests& operator= (const QuitRequests&) = delete;

private:
    static void handle (int)
    {
        const int savedErrno = errno;
        if (const int fd = writeEnd; fd >= 0)
        {
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write (fd, &byte, 1); // a full pipe already holds a request
        }
        errno = savedErrno;
    }

    static constexpr std::array<int, 2> quitSignals { SIGTERM, SIGHUP };

    static inline volatile std::sig_atomic_t writeEnd = -1;
    std::function<void()> callback;
    int fds[2] { -1, -1 };
    std::array<struct sigaction, quitSignals.size()> previous {};
};
#endif

class WaveStandaloneApplication final : public juce::JUCEApplication
{
public:
    WaveStandaloneApplication()
    {
        appProperties.setStorageParameters (wave::standalone::settingsOptions());
    }

    ~WaveStandaloneApplication() override
    {
        // The window (with the holder, the processor and its editor) goes before the settings
        // that the holder writes into.
        panelFocus.stopTimer();
        mainWindow.reset();
        appProperties.closeFiles();
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }

    bool moreThanOneInstanceAllowed() override
    {
#if JUCE_LINUX || JUCE_BSD
        return true; // the user's own lock in initialise stops a second program instead
#else
        return false;
#endif
    }

    // A later launch of the same user's (see LaunchChannel.h): the window comes to the front,
    // shown if it was hidden, and the panel takes the keys once it has the focus.
    void anotherInstanceStarted (const juce::String&) override
    {
        if (mainWindow == nullptr)
            return;
        mainWindow->setVisible (true);
        mainWindow->toFront (true);
    }

    void initialise (const juce::String& commandLine) override
    {
        // "Vantrel --version" tells which build this is (the version the plug-in reports to its
        // host) and ends, before it opens a window or takes the user's lock.
        if (juce::StringArray::fromTokens (commandLine, true).contains ("--version"))
        {
            std::cout << getApplicationName() << " " << getApplicationVersion() << std::endl;
            quit();
            return;
        }

#if JUCE_LINUX || JUCE_BSD
        instanceLock = std::make_unique<wave::standalone::SingleInstanceLock> (wave::standalone::instanceLockFile());
        if (instanceLock->anotherInstanceRuns())
        {
            // The program that runs keeps its window and its settings, and brings the window to
            // the front; this one says so on its terminal and ends untouched.
            instanceLock.reset();
            const bool told = wave::standalone::tellRunningProgram (wave::standalone::launchChannelFile(), getCommandLineParameters());
            std::cerr << getApplicationName() << " is already running"
                      << (told ? ": its window is brought to the front." : ".") << std::endl;
            quit();
            return;
        }
        quitRequests = std::make_unique<QuitRequests> ([this] { systemRequestedQuit(); });
        launchListener = std::make_unique<wave::standalone::LaunchListener> (
            wave::standalone::launchChannelFile(), [this] (const juce::String& commandLine) { anotherInstanceStarted (commandLine); });
#endif

        // The window makes its holder, which creates the processor, opens the audio devices,
        // restores the saved machine state, starts the audio and opens every MIDI input (also
        // those plugged in later).
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            wave::standalone::openUserSettings (appProperties),
            false,        // the settings stay the application's
            juce::String(), // no preferred audio device
            nullptr,      // no preferred device setup
            juce::Array<juce::StandalonePluginHolder::PluginInOuts>(),
            true);        // open MIDI inputs automatically

        // After the restore, so that it wins over the saved value: notes from MIDI devices take
        // the instrument's own keyboard road.
        auto* processor = dynamic_cast<VantrelAudioProcessor*> (mainWindow->getAudioProcessor());
        if (processor != nullptr)
            processor->setMidiIsLocalKeyboard (true);

        fitWindowToDisplay();
        mainWindow->setVisible (true);

        if (processor != nullptr)
            if (auto* editor = processor->getActiveEditor())
                juce::MessageManager::callAsync ([safeEditor = juce::Component::SafePointer<juce::AudioProcessorEditor> (editor)]
                {
                    if (safeEditor != nullptr)
                        safeEditor->grabKeyboardFocus();
                });

        // A window that is not yet focused when the editor asks for the focus keeps none for it:
        // once the window has the focus, the panel takes it from the window itself.
        panelFocus.window = mainWindow.get();
        panelFocus.keepOptionsButtonFromFocus();
        panelFocus.startTimer (200);
    }

    void shutdown() override
    {
        panelFocus.stopTimer();
        saveMachineState();
        mainWindow.reset();
        // The user's file first; the common one only when that worked.
        appProperties.saveIfNeeded();
#if JUCE_LINUX || JUCE_BSD
        launchListener.reset();
        quitRequests.reset();
        instanceLock.reset();
#endif
    }

    void systemRequestedQuit() override
    {
        // At once, without waiting for open dialogs: the system may not wait either.
        saveMachineState();
        quit();
    }

private:
    // The panel opens at its own size, 2338 units wide, which is more than many screens have:
    // the editor fits the window onto its display (keeping the panel's proportions, below half
    // the panel's size where the display has no room for that) and moves it onto it.
    void fitWindowToDisplay()
    {
        auto* processor = mainWindow->getAudioProcessor();
        if (auto* editor = dynamic_cast<VantrelAudioProcessorEditor*> (processor != nullptr ? processor->getActiveEditor() : nullptr))
            editor->fitToDisplay();
    }

    void saveMachineState()
    {
        if (mainWindow != nullptr)
            if (auto* holder = mainWindow->getPluginHolder())
                holder->savePluginState();
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;

    // Gives the panel the keyboard focus whenever the window has it and the panel does not: the
    // window focused after the editor's first request or focused again later, and the window's
    // own buttons (Options, the title bar's) after they were used, as soon as the Options menu
    // or the dialog it opened has closed. Only the panel plays the computer keyboard and takes
    // its shortcuts; nothing else in the window reads keys.
    struct PanelFocus : juce::Timer
    {
        juce::StandaloneFilterWindow* window = nullptr;

        // A click on the title bar's Options button would give it the keyboard focus, which it
        // then keeps after its menu has closed.
        void keepOptionsButtonFromFocus()
        {
            if (window == nullptr)
                return;
            for (auto* child : window->getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*> (child))
                {
                    button->setWantsKeyboardFocus (false);
                    button->setMouseClickGrabsKeyboardFocus (false);
                }
        }

        void timerCallback() override
        {
            if (window == nullptr || window->getPeer() == nullptr || ! window->getPeer()->isFocused())
                return;
            // A menu or a dialog still open has the keys.
            if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
                return;
            auto* processor = window->getAudioProcessor();
            auto* editor = processor != nullptr ? processor->getActiveEditor() : nullptr;
            if (editor == nullptr || ! editor->isShowing())
                return;
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            const bool panelHasIt = focused != nullptr && (focused == editor || editor->isParentOf (focused));
            const bool windowOrItsButtons = focused == nullptr || focused == window || window->isParentOf (focused);
            if (! panelHasIt && windowOrItsButtons)
                editor->grabKeyboardFocus();
        }
    } panelFocus;
#if JUCE_LINUX || JUCE_BSD
    std::unique_ptr<wave::standalone::SingleInstanceLock> instanceLock;
    std::unique_ptr<QuitRequests> quitRequests;
    std::unique_ptr<wave::standalone::LaunchListener> launchListener;
#endif
};
} // namespace

// The framework's entry point makes the application through this function.
juce::JUCEApplicationBase* juce_CreateApplication();

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new WaveStandaloneApplication();
}
