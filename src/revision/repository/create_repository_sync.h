// Making a newly created repository durable in one step: every file and directory of its repository
// directory but the empty lock files, the working-tree root that holds it and, for a root the
// creation made, the directories whose entries name the root and its new parents, synced together
// so that the same journal commits serve them all. Blocking work runs on the blocking pool.
#pragma once

#include <filesystem>
#include <vector>

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "error_set/traced.h"

namespace vesk::revision {

// Asked before the creation makes anything: when `root` does not exist yet, its missing parents and
// the existing directory that will hold the highest of them, nearest first; nothing for a root that
// exists. Syncing these keeps the entries of the root and of each parent made for it.
std::vector<std::filesystem::path> directories_holding_new_root(const std::filesystem::path& root);

// Syncs the repository directory below `root` whole, `root` and `holding`
// (`directories_holding_new_root`); the first failure is "syncing the new repository to disk".
asio::awaitable<Result<void, error_set::RepositoryCreateError>> sync_new_repository(
    std::filesystem::path root, std::vector<std::filesystem::path> holding);

}  // namespace vesk::revision
