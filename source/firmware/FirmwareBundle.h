#pragma once

// The instrument's firmware pair: the master board's operating system (w2sys.bin) and the voice
// boards' program (wdv.sys), read from a folder the user chooses and classed before anything runs.

#include <juce_core/juce_core.h>

namespace wave::firmware
{
// How far the search for an image below the chosen folder goes. A user may choose "/" or their
// home folder; the search must then give up soon rather than walk the whole file system (or an
// endless chain of links such as /dev/fd/3/3/...) on the message thread.
struct ImageSearchLimits
{
    int maximumDepth = 4;       // folder levels below the chosen folder that are looked into
    int maximumEntries = 10000; // directory entries read, in all, before the search gives up
};

class Bundle
{
public:
    // SHA-256 digests (64 lower-case hexadecimal digits) of the genuine operating system 1.700
    // master and voice images. We hold no genuine images to take them from: whoever builds the
    // program supplies them (the CMake cache variables VANTREL_MASTER_SHA256 and
    // VANTREL_VOICE_SHA256, defined in KnownDigests.cpp). Empty by default, and no pair is then
    // classed as verified.
    static const char* const knownMasterSha256;
    static const char* const knownVoiceSha256;

    static constexpr int verifiedMasterBytes = 302768;
    static constexpr int voiceImageBytes = 12840;
    static constexpr int smallestMasterBytes = 250000;
    static constexpr int largestMasterBytes = 400000;

    struct Report
    {
        int status = 0;            // 0 missing, unreadable or invalid; 1 recognised; 2 verified 1.700
        juce::String headline;     // short upper-case title
        juce::String detail;       // one or more sentences for the user
        juce::String masterSha256; // lower-case hex; empty when the pair was rejected
        juce::String voiceSha256;
        juce::String version;      // "1.700", "1.680", "1.671", "1.668" or "unknown"; empty when rejected
    };

    // A bundle that verifies against the known digests.
    Bundle();

    // A bundle that verifies against other digests (lower-case hex); an empty digest never matches.
    Bundle (juce::String expectedMasterSha256, juce::String expectedVoiceSha256);

    // Clears the bundle, loads the pair from a folder (or from the folder of a file) and classes it.
    Report load (const juce::File& fileOrFolder);

    void clear();

    // The report of the last load.
    Report report() const;

    // The named file directly in the folder, else the first file of that name found below it,
    // level by level (folders in name order, the shallower first), at most `maximumDepth` levels
    // down. Links to folders are followed, but each folder is searched once whatever path reaches
    // it. When more than `maximumEntries` directory entries would have to be read the search
    // gives up. An empty File when there is none.
    static juce::File findImage (const juce::File& folder, const juce::String& name, const ImageSearchLimits& limits = {});

    // The operating-system version named in a master image, or "unknown".
    static juce::String detectVersion (const juce::MemoryBlock& masterImage);

    juce::File folder;        // where the pair was loaded from; empty unless both images were read
    juce::MemoryBlock master; // w2sys.bin
    juce::MemoryBlock voice;  // wdv.sys
    int status = 0;
    juce::String headline, detail, masterSha256, voiceSha256, version;

private:
    Report validateLoadedImages();
    Report setReport (int newStatus, const juce::String& newHeadline, const juce::String& newDetail);

    juce::String expectedMasterSha256, expectedVoiceSha256;
};
} // namespace wave::firmware
