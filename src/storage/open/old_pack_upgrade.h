// Conversion of a content store written by older clients, whose payloads all lie in one store-wide
// pack directory, into per-group pack directories. Each group is prepared in a staging directory
// and committed with renames, so that a crash at any point leaves a store that the next open
// converts correctly; the old directory is removed only once every group is converted durably.
// Blocking; runs under the store's lock, before the store itself is opened.
#pragma once

#include <filesystem>

#include "storage/local/local_store_error.h"

namespace vesk::storage {

inline constexpr const char* kOldPackDirectory = "pack";
// The staging directory inside a group directory while the group is converted.
inline constexpr const char* kUpgradeStaging = "upgrade.~vesktemp";

// Converts `immutable_dir`/pack when it exists; nothing to do otherwise.
StoreResult<void> upgrade_old_pack_directory(const std::filesystem::path& immutable_dir);

}  // namespace vesk::storage
