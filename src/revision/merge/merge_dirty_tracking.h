// The dirty-tracking carry of a merge: the paths with local changes in the staged state when a
// merge starts, with the two parents its concluding commit is expected to have, kept as a
// "MDTB" blob in the content store whose address sits under one fixed key of the repository's
// key-value store. The commit reads it back to mark the paths dirty again; abort deletes the key.
// The blob's layout and the key are stored data: never change them. Runs under the write token.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/merge/merge_result.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/repository/store_keys.h"
#include "revision/state/state.h"

namespace vesk::revision {

struct MergeDirtyTrackingCarry {
  base::Address first_parent;
  base::Address second_parent;
  std::vector<std::string> paths;
};

// BLAKE3 of "zub" then "merge-dirty-tracking", partition `Untyped`; no repository id enters it.
MutableStoreKey merge_dirty_tracking_key();

// "MDTB", version 1, the parents, the count, a zero word, then each path as length and text.
std::vector<uint8_t> encode_merge_dirty_tracking(const MergeDirtyTrackingCarry& carry);

// The carry of a stored blob: none for a blob under 80 bytes, of another magic or version. The paths
// stop at the first entry that runs past the end or is not UTF-8 (the ones before it are kept: those
// paths are still dirty); a text that is no repository path is skipped.
std::optional<MergeDirtyTrackingCarry> decode_merge_dirty_tracking_carry(std::span<const uint8_t> blob);

// The paths of `decode_merge_dirty_tracking_carry`, none without a carry.
std::vector<RepoPath> decode_merge_dirty_tracking(std::span<const uint8_t> blob);

// The carry under the key; none without a key, with an unreadable blob (logged) or a malformed one.
// Never fails and changes nothing.
asio::awaitable<std::optional<MergeDirtyTrackingCarry>> read_merge_dirty_tracking(RepositoryRef repository);

// The carried paths; empty without a usable carry. Never fails.
asio::awaitable<std::vector<RepoPath>> load_merge_dirty_tracking(RepositoryRef repository);

// Stores the all-zero value under the key ("Write token required to delete merge carry" without
// the token; "Failed to clear merge dirty-tracking key" when the store fails).
asio::awaitable<MergeResult<void>> clear_merge_dirty_tracking(RepositoryRef repository);

// Refuses a staged state with anything staged ("Cannot merge with staged state"); the carry of the
// staged state's changed paths, none without a staged state or without such paths. Writes nothing:
// the merge records the carry only once it has passed its own refusals and is about to write, so
// that a refused merge leaves no carry for a later commit with the same parents to mark dirty again.
asio::awaitable<MergeResult<std::optional<MergeDirtyTrackingCarry>>> collect_merge_dirty_tracking(
    RepositoryRef repository, std::optional<StateRef> staged, base::Address first_parent, base::Address second_parent);

// Stores the carry's blob and key; nothing without a carry.
asio::awaitable<MergeResult<void>> record_merge_dirty_tracking(RepositoryRef repository,
                                                               std::optional<MergeDirtyTrackingCarry> carry);

// `collect_merge_dirty_tracking` and `record_merge_dirty_tracking` in one.
asio::awaitable<MergeResult<void>> store_merge_dirty_tracking(RepositoryRef repository,
                                                              std::optional<StateRef> staged,
                                                              base::Address first_parent,
                                                              base::Address second_parent);

}  // namespace vesk::revision
