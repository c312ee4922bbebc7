#pragma once

// Identifies a folder whatever path reaches it (its device and inode; on Windows its canonical
// path), so that a search through linked folders visits each folder once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#if defined(_WIN32)
 #include <functional>
 #include <string>
 #include <system_error>
#else
 #include <sys/stat.h>
#endif

namespace wave::firmware
{
using FolderIdentity = std::pair<std::uint64_t, std::uint64_t>;

inline std::optional<FolderIdentity> identityOfFolder (const std::filesystem::path& folder)
{
#if defined(_WIN32)
    std::error_code error;
    const auto canonical = std::filesystem::canonical (folder, error);
    if (error)
        return std::nullopt;
    return FolderIdentity { std::hash<std::string> {}(canonical.string()), 0 };
#else
    struct stat info {};
    if (::stat (folder.c_str(), &info) != 0)
        return std::nullopt;
    return FolderIdentity { (std::uint64_t) info.st_dev, (std::uint64_t) info.st_ino };
#endif
}
} // namespace wave::firmware
