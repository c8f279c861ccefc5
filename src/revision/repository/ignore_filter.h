// The ignore and view rules of a working tree, read once when its repository is opened and shared by
// every operation on it. The ignore rules come from ".veskignore" (or ".zubignore") in the root and
// always end with the exclusions of the repository's own directories and side files; the view rules
// come from "view" in the repository directory. The asynchronous form runs its file-system calls on
// the runtime's blocking pool.
#pragma once

#include <asio/awaitable.hpp>

#include <filesystem>
#include <optional>

#include "revision/repository/repository_context.h"

namespace vesk::revision {

// The shared pair for the working tree at `root`. A missing or unopenable ignore or view file adds
// no rules. Nothing is returned when either file holds a rule the loader rejects: the caller then
// decides which rules to use. Never fails otherwise and logs nothing of its own.
std::optional<FilterPairRef> load_ignore_filter_blocking(const std::filesystem::path& root);
asio::awaitable<std::optional<FilterPairRef>> load_ignore_filter(std::filesystem::path root);

}  // namespace vesk::revision
