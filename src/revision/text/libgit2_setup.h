// Setting libgit2 up, once per process, for the text merges and diffs that use it, when the first of
// them needs it. Its set-up reads files (its own and the TLS library's configuration, all the system's
// certificates), so it runs on the blocking pool: a merge on the blocking pool sets it up itself, and
// a diff or merge on a worker awaits set_up_libgit2_off_workers() first.
#pragma once

#include <asio/awaitable.hpp>

namespace vesk::revision {

void set_up_libgit2();

// Sets libgit2 up on the blocking pool unless that is done; completes at once afterwards.
asio::awaitable<void> set_up_libgit2_off_workers();

}  // namespace vesk::revision
