#include "firmware/FirmwareBundle.h"
#include "firmware/FolderIdentity.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace wave::firmware
{
namespace
{
namespace fs = std::filesystem;

fs::path pathOf (const juce::File& file)
{
    return fs::path (file.getFullPathName().toStdString());
}

juce::File fileAt (const fs::path& path)
{
    return juce::File (juce::String (juce::CharPointer_UTF8 (path.string().c_str())));
}

// Reads a firmware file, but never more than `limit` bytes: an image larger than the largest the
// pair may hold is rejected by its size anyway, and a stray huge file must not fill the memory
// first. The file's own size decides how much is read. Only a regular file is opened: a named
// pipe would block the open until something writes to it, and a device has no size to go by.
bool readImage (const juce::File& file, std::size_t limit, juce::MemoryBlock& out)
{
    out.reset();

    std::error_code error;
    if (! fs::is_regular_file (fs::status (pathOf (file), error)) || error)
        return false;

    const auto fileSize = file.getSize();

    juce::FileInputStream in (file);
    if (! in.openedOk() || fileSize < 0)
        return false;

    const auto wanted = (std::size_t) std::min<juce::uint64> ((juce::uint64) fileSize, (juce::uint64) limit);
    if (wanted == 0)
        return true;

    try
    {
        out.setSize (wanted, false);
    }
    catch (const std::bad_alloc&)
    {
        out.reset();
        return false;
    }

    std::size_t got = 0;
    while (got < wanted)
    {
        const auto n = in.read (static_cast<char*> (out.getData()) + got, (int) std::min<std::size_t> (wanted - got, 1 << 20));
        if (n <= 0)
            break;
        got += (std::size_t) n;
    }

    if (got != wanted)
    {
        out.reset();
        return false;
    }
    return true;
}

bool contains (const juce::MemoryBlock& image, const char* text)
{
    const auto length = std::strlen (text);
    if (image.getSize() < length)
        return false;
    const auto* begin = static_cast<const char*> (image.getData());
    const auto* end = begin + image.getSize();
    return std::search (begin, end, text, text + length) != end;
}

juce::String sha256Of (const juce::MemoryBlock& image)
{
    return juce::SHA256 (image).toHexString().toLowerCase();
}

// The marker that the operating system's own start-up text carries.
constexpr const char* masterMarker = "WAVE Operating System";
} // namespace

Bundle::Bundle() : Bundle (knownMasterSha256, knownVoiceSha256)
{
}

Bundle::Bundle (juce::String expectedMaster, juce::String expectedVoice)
    : expectedMasterSha256 (std::move (expectedMaster)),
      expectedVoiceSha256 (std::move (expectedVoice))
{
}

void Bundle::clear()
{
    folder = juce::File();
    master.reset();
    voice.reset();
    status = 0;
    headline = {};
    detail = {};
    masterSha256 = {};
    voiceSha256 = {};
    version = {};
}

Bundle::Report Bundle::report() const
{
    return { status, headline, detail, masterSha256, voiceSha256, version };
}

Bundle::Report Bundle::setReport (int newStatus, const juce::String& newHeadline, const juce::String& newDetail)
{
    status = newStatus;
    headline = newHeadline;
    detail = newDetail;
    return report();
}

Bundle::Report Bundle::load (const juce::File& fileOrFolder)
{
    clear();

    const auto chosenFolder = fileOrFolder.isDirectory() ? fileOrFolder : fileOrFolder.getParentDirectory();

    const auto masterFile = findImage (chosenFolder, "w2sys.bin");
    const auto voiceFile = findImage (chosenFolder, "wdv.sys");

    if (! masterFile.existsAsFile() || ! voiceFile.existsAsFile())
        return setReport (0, "FIRMWARE MISSING", "Select a folder containing w2sys.bin and wdv.sys.");

    if (! readImage (masterFile, (std::size_t) largestMasterBytes + 1, master)
        || ! readImage (voiceFile, (std::size_t) voiceImageBytes + 1, voice))
    {
        clear();
        return setReport (0, "FIRMWARE READ ERROR", "Both files were found, but at least one could not be read.");
    }

    folder = chosenFolder;
    return validateLoadedImages();
}

juce::File Bundle::findImage (const juce::File& folder, const juce::String& name, const ImageSearchLimits& limits)
{
    if (name.isEmpty() || ! folder.isDirectory())
        return {};

    // A name with a path in it is no image name.
    if (folder.getChildFile (name).getParentDirectory() != folder)
        return {};

    // Level by level: every folder of one level is asked for the file before any folder of the
    // next is read, so the pair nearest the chosen folder wins and a deep tree is read only as
    // far as the limits allow. Each folder is known by its device and node (the target's, for a
    // link), so a link back to a folder already queued is not followed again.
    std::set<FolderIdentity> seen;
    std::deque<std::pair<fs::path, int>> queue;
    if (const auto root = identityOfFolder (pathOf (folder)))
        seen.insert (*root);
    queue.emplace_back (pathOf (folder), 0);

    int entries = 0;
    while (! queue.empty())
    {
        const auto [path, depth] = queue.front();
        queue.pop_front();

        const auto here = fileAt (path);
        if (const auto candidate = here.getChildFile (name); candidate.existsAsFile())
            return candidate;

        if (depth >= limits.maximumDepth)
            continue;

        std::vector<fs::path> folders;
        std::error_code error;
        fs::directory_iterator it (path, fs::directory_options::skip_permission_denied, error);
        for (; ! error && it != fs::directory_iterator(); it.increment (error))
        {
            if (++entries > limits.maximumEntries)
                return {};

            std::error_code typeError;
            if (it->is_directory (typeError) && ! typeError) // links followed
                folders.push_back (it->path());
        }

        std::sort (folders.begin(), folders.end());
        for (auto& sub : folders)
            if (const auto identity = identityOfFolder (sub); identity.has_value() && seen.insert (*identity).second)
                queue.emplace_back (std::move (sub), depth + 1);
    }
    return {};
}

juce::String Bundle::detectVersion (const juce::MemoryBlock& masterImage)
{
    if (masterImage.getSize() < 5)
        return "unknown";

    // The order of the searches decides, not where in the image a text lies.
    for (const auto* candidate : { "1.700", "1.680", "1.671", "1.668" })
        if (contains (masterImage, candidate))
            return candidate;
    return "unknown";
}

Bundle::Report Bundle::validateLoadedImages()
{
    if (master.isEmpty() || voice.isEmpty())
    {
        clear();
        return setReport (0, "FIRMWARE MISSING", "Both master and voice images are required.");
    }

    masterSha256 = sha256Of (master);
    voiceSha256 = sha256Of (voice);
    version = detectVersion (master);

    const auto digestMatches = [] (const juce::String& computed, const juce::String& expected)
    {
        return expected.isNotEmpty() && computed == expected;
    };

    if (master.getSize() == (std::size_t) verifiedMasterBytes && voice.getSize() == (std::size_t) voiceImageBytes
        && digestMatches (masterSha256, expectedMasterSha256) && digestMatches (voiceSha256, expectedVoiceSha256))
    {
        return setReport (2, "OS 1.700 VERIFIED - MODEL BRIDGE",
                          "Genuine master and voice-board images authenticated. The master image runs at its linked "
                          "$001000 address, draws through genuine LCD RAM, executes the verified post-copy WDV "
                          "handoff, and shares the decoded voice transport; undocumented oscillator behaviour "
                          "remains a measured black-box proxy.");
    }

    const auto* voiceBytes = static_cast<const std::uint8_t*> (voice.getData());
    const bool recognised = master.getSize() >= (std::size_t) smallestMasterBytes
                         && master.getSize() <= (std::size_t) largestMasterBytes
                         && contains (master, masterMarker)
                         && voice.getSize() == (std::size_t) voiceImageBytes
                         && voiceBytes[0] == 0x01 && voiceBytes[1] == 0x02;

    if (recognised)
        return setReport (1, "FIRMWARE RECOGNISED - UNVERIFIED",
                          "The files have the expected structure, but their hashes are not the known 1.700 pair.");

    clear();
    return setReport (0, "INVALID FIRMWARE", "The selected files do not have the expected master/voice image structure.");
}
} // namespace wave::firmware
