#pragma once

// Identifies a folder whatever path reaches it (its device and file number, links followed), so
// that a search through linked folders visits each folder once. The identity is the one a disk
// image file is known by, as a pair that orders itself for a set of visited folders.

#include "firmware/DiskImageFile.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace wave::firmware
{
using FolderIdentity = std::pair<std::uint64_t, std::uint64_t>;

inline std::optional<FolderIdentity> identityOfFolder (const std::filesystem::path& folder)
{
    if (const auto identity = identityOfFile (folder))
        return FolderIdentity { identity->device, identity->file };
    return std::nullopt;
}
} // namespace wave::firmware
