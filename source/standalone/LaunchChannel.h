#pragma once

// How a second launch of the standalone program reaches the one that runs. Only one program runs
// per user (SingleInstanceLock.h); a later launch hands its command line to the running one, which
// brings its window to the front (the application's anotherInstanceStarted), and then ends.
//
// The channel is a named pipe of the user's own beside the lock file: the running program reads
// it on its message thread; a launch writes one line into it. The framework's own way to pass the
// message has no Linux implementation.

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD

#include <functional>

namespace wave::standalone
{
// The running program's end: made (afresh) when the program starts and removed when it ends.
class LaunchListener
{
public:
    // `onLaunch` receives each later launch's command line, on the message thread.
    LaunchListener (const juce::File& channel, std::function<void (const juce::String& commandLine)> onLaunch);
    ~LaunchListener();

    LaunchListener (const LaunchListener&) = delete;
    LaunchListener& operator= (const LaunchListener&) = delete;

    // False when the channel could not be made (the program then runs without it).
    bool isListening() const noexcept { return readEnd >= 0; }

    // Reads what waits in the channel and hands on every whole line (the message loop calls it
    // when the channel has something to read; tests may call it themselves).
    void readWaitingLaunches();

    // The longest command line taken (a longer line is cut), and how much one reading takes:
    // 1 KiB chunks and launches handed on.
    static constexpr int longestLine = 4096;
    static constexpr int largestChunksPerRead = 16;
    static constexpr int largestLaunchesPerRead = 8;

private:
    juce::File channel;
    std::function<void (const juce::String&)> onLaunch;
    int readEnd = -1;
    int keepOpen = -1; // a writer of its own, so that a launch closing its end is no end of file
    juce::MemoryBlock pending;
    bool registered = false;
};

// A later launch's end: true when a running program listens on the channel and took the line.
bool tellRunningProgram (const juce::File& channel, const juce::String& commandLine);

// The channel: "Vantrel.launch" beside the lock file.
juce::File launchChannelFile();
} // namespace wave::standalone

#endif
