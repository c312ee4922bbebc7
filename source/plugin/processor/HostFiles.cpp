#include "plugin/processor/HostFiles.h"

#include "firmware/FolderIdentity.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <set>
#include <system_error>
#include <utility>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace wave::plugin
{
namespace
{
fs::path pathOf (const juce::File& file)
{
    return fs::path (file.getFullPathName().toStdString());
}

juce::File fileAt (const fs::path& path)
{
    return juce::File (juce::String (juce::CharPointer_UTF8 (path.string().c_str())));
}

bool matchesRomPattern (const juce::String& name)
{
    const auto caseSensitive = juce::File::areFileNamesCaseSensitive();
    for (const auto* extension : { ".bin", ".rom" })
        if (caseSensitive ? name.endsWith (extension) : name.endsWithIgnoreCase (extension))
            return name.length() > 4;
    return false;
}

using wave::firmware::FolderIdentity;
using wave::firmware::identityOfFolder;

struct RomSearch
{
    const RomSearchLimits& limits;
    std::set<FolderIdentity> visited;
    int entries = 0;
    std::vector<juce::File> found;

    void walk (const fs::path& folder, int depth)
    {
        const auto identity = identityOfFolder (folder);
        if (! identity.has_value() || ! visited.insert (*identity).second)
            return;

        std::error_code error;
        fs::directory_iterator it (folder, fs::directory_options::skip_permission_denied, error);
        for (; ! error && it != fs::directory_iterator(); it.increment (error))
        {
            if (++entries > limits.maximumEntries)
                return;

            std::error_code statusError;
            const auto status = it->status (statusError); // links followed
            if (statusError)
                continue;

            if (fs::is_directory (status))
            {
                if (depth < limits.maximumDepth)
                    walk (it->path(), depth + 1);
                continue;
            }

            const auto file = fileAt (it->path());
            const auto name = file.getFileName();
            if (! fs::is_regular_file (status) || ! matchesRomPattern (name) || name == "w2sys.bin" || name == "wdv.sys")
                continue;

            std::error_code sizeError;
            const auto size = fs::file_size (it->path(), sizeError);
            if (! sizeError && size >= limits.smallestBytes && size <= limits.largestBytes)
                found.push_back (file);
        }
    }
};

bool namedLikeAWavetableRom (const juce::File& file)
{
    const auto stem = file.getFileNameWithoutExtension().toLowerCase();
    return stem.contains ("ppg") || stem.contains ("wavetable");
}
} // namespace

std::optional<std::uint64_t> regularFileSize (const juce::File& file)
{
    if (file == juce::File())
        return std::nullopt;
    std::error_code error;
    const auto path = pathOf (file);
    if (! fs::is_regular_file (fs::status (path, error)) || error)
        return std::nullopt;
    const auto size = fs::file_size (path, error);
    if (error)
        return std::nullopt;
    return static_cast<std::uint64_t> (size);
}

bool readRegularFile (const juce::File& file, std::uint64_t maxBytes, juce::MemoryBlock& out)
{
    out.reset();
    const auto size = regularFileSize (file);
    if (! size.has_value() || *size > maxBytes)
        return false;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;
    if (*size == 0)
        return true;

    try
    {
        out.setSize ((std::size_t) *size, false);
    }
    catch (const std::bad_alloc&)
    {
        out.reset();
        return false;
    }

    std::size_t got = 0;
    while (got < out.getSize())
    {
        const auto n = in.read (static_cast<char*> (out.getData()) + got, (int) std::min<std::size_t> (out.getSize() - got, 1 << 20));
        if (n <= 0)
            break;
        got += (std::size_t) n;
    }

    if (got != out.getSize())
    {
        out.reset();
        return false;
    }
    return true;
}

bool isWithinFolder (const juce::File& file, const juce::File& folder)
{
    if (file == juce::File() || folder == juce::File())
        return false;
    return file == folder || file.isAChildOf (folder);
}

bool createPrivateFolder (const juce::File& folder)
{
    if (folder == juce::File())
        return false;

#if JUCE_WINDOWS
    // Each user has a temporary folder of their own.
    return folder.createDirectory().wasOk() && folder.isDirectory();
#else
    const auto path = folder.getFullPathName().toStdString();
    if (::mkdir (path.c_str(), 0700) == 0)
        return true;

    struct stat info {};
    if (::lstat (path.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 0777) != 0700 && ::chmod (path.c_str(), 0700) != 0)
        return false;
    return true;
#endif
}

std::vector<juce::File> wavetableRomCandidates (const juce::File& folder, const RomSearchLimits& limits)
{
    if (! folder.isDirectory())
        return {};

    RomSearch search { limits, {}, 0, {} };
    search.walk (pathOf (folder), 0);

    auto files = std::move (search.found);
    std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        const auto rankA = namedLikeAWavetableRom (a) ? 0 : 1;
        const auto rankB = namedLikeAWavetableRom (b) ? 0 : 1;
        if (rankA != rankB)
            return rankA < rankB;
        return a.getFullPathName().compare (b.getFullPathName()) < 0;
    });
    return files;
}
} // namespace wave::plugin
