// Setting libgit2 up, once per process, for the text merges and diffs that use it, when the first of
// them needs it: opening the library (libgit2_library.h) and its own set-up. Both read files (the
// libraries themselves, libgit2's and the TLS library's configuration, all the system's certificates),
// so they run on the blocking pool: a merge on the blocking pool sets it up itself, and a diff or
// merge on a worker awaits set_up_libgit2_off_workers() first.
#pragma once

#include <expected>
#include <string>

#include <asio/awaitable.hpp>

namespace vesk::revision {

// Sets libgit2 up unless that is done; the first call's outcome: "Failed to load libgit2: <reason>"
// when the library cannot be opened.
std::expected<void, std::string> set_up_libgit2();

// Sets libgit2 up on the blocking pool unless that was tried; completes at once afterwards. The diff
// or merge that follows learns the outcome from set_up_libgit2().
asio::awaitable<void> set_up_libgit2_off_workers();

}  // namespace vesk::revision
