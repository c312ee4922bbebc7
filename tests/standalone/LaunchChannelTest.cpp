// The channel through which a later launch of the standalone program reaches the running one: a
// line in, a command line out, and nothing but a named pipe of the user's own taken for one.

#include "standalone/LaunchChannel.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
using wave::standalone::LaunchListener;
using wave::standalone::tellRunningProgram;

class LaunchChannel : public ::testing::Test
{
protected:
    juce::TemporaryFile folder { "launch-channel" };
    juce::File channel;

    void SetUp() override
    {
        ASSERT_TRUE (folder.getFile().createDirectory().wasOk());
        channel = folder.getFile().getChildFile ("Vantrel.launch");
    }

    void TearDown() override { folder.getFile().deleteRecursively(); }
};

TEST_F (LaunchChannel, ALaunchReachesTheRunningProgramLineByLine)
{
    EXPECT_FALSE (tellRunningProgram (channel, "--early")) << "no program runs yet";

    std::vector<juce::String> heard;
    {
        LaunchListener listener (channel, [&heard] (const juce::String& line) { heard.push_back (line); });
        ASSERT_TRUE (listener.isListening());
        struct stat status {};
        ASSERT_EQ (::stat (channel.getFullPathName().toRawUTF8(), &status), 0);
        EXPECT_TRUE (S_ISFIFO (status.st_mode));
        EXPECT_EQ (status.st_mode & 0777, 0600u) << "the user's own";

        EXPECT_TRUE (tellRunningProgram (channel, ""));
        EXPECT_TRUE (tellRunningProgram (channel, "--second\nline"));
        listener.readWaitingLaunches();
        EXPECT_EQ (heard, (std::vector<juce::String> { "", "--second line" }));

        // A launch that has closed its end leaves nothing to read, and the next one is heard.
        listener.readWaitingLaunches();
        EXPECT_EQ (heard.size(), 2u);
        EXPECT_TRUE (tellRunningProgram (channel, juce::String::repeatedString ("x", 5000)));
        listener.readWaitingLaunches();
        ASSERT_EQ (heard.size(), 3u);
        EXPECT_EQ (heard.back().length(), 511) << "a command line is cut to one write";
    }
    EXPECT_FALSE (channel.exists()) << "the running program takes its channel away";
    EXPECT_FALSE (tellRunningProgram (channel, "--late"));
}

TEST_F (LaunchChannel, WhatOthersWriteIsReadWithinBounds)
{
    std::vector<juce::String> heard;
    LaunchListener listener (channel, [&heard] (const juce::String& line) { heard.push_back (line); });
    ASSERT_TRUE (listener.isListening());

    // Another program of the user's writes into the pipe what it likes.
    const std::string written = std::string ("\xF1\xFF not text\n")               // passed over
                              + std::string (LaunchListener::longestLine + 100, 'y') // cut
                              + "\nlast\n";
    const int fd = ::open (channel.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE (fd, 0);
    EXPECT_EQ (::write (fd, written.data(), written.size()), (ssize_t) written.size());
    ::close (fd);
    listener.readWaitingLaunches();
    ASSERT_EQ (heard.size(), 2u);
    EXPECT_EQ (heard[0].length(), LaunchListener::longestLine);
    EXPECT_EQ (heard[1], "last");

    // A flood: one reading takes a bounded amount and hands on a few launches; the rest of what
    // it took is dropped, and what still waits is read by the next calls.
    const std::string flood (60000, '\n');
    const int fd2 = ::open (channel.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE (fd2, 0);
    EXPECT_EQ (::write (fd2, flood.data(), flood.size()), (ssize_t) flood.size());
    ::close (fd2);
    heard.clear();
    listener.readWaitingLaunches();
    EXPECT_EQ (heard.size(), (std::size_t) LaunchListener::largestLaunchesPerRead);
    int readings = 1;
    while (readings < 1000 && (heard.clear(), listener.readWaitingLaunches(), ! heard.empty()))
        ++readings;
    EXPECT_GE (readings, (int) flood.size() / (LaunchListener::largestChunksPerRead * 1024)) << "a bounded amount per reading";
    EXPECT_LT (readings, 1000);
}

TEST_F (LaunchChannel, OnlyANamedPipeIsTakenForTheChannel)
{
    // A regular file where the channel would be: a launch writes nothing into it.
    ASSERT_TRUE (channel.replaceWithText ("a file"));
    EXPECT_FALSE (tellRunningProgram (channel, "--into-a-file"));
    EXPECT_EQ (channel.loadFileAsString(), "a file");

    // A link to another file: neither is written.
    const auto target = folder.getFile().getChildFile ("target");
    ASSERT_TRUE (target.replaceWithText ("kept"));
    ASSERT_TRUE (channel.deleteFile());
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), channel.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (tellRunningProgram (channel, "--through-a-link"));
    EXPECT_EQ (target.loadFileAsString(), "kept");

    // The running program makes its own pipe in the link's place.
    LaunchListener listener (channel, nullptr);
    EXPECT_TRUE (listener.isListening());
    EXPECT_EQ (target.loadFileAsString(), "kept");
    EXPECT_TRUE (tellRunningProgram (channel, "--now"));
}
} // namespace
