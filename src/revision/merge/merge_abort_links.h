// The merge abort operation with linked repositories: the links a merge of linked repositories
// moved (listed in the staged state's link merge state) get their pins and branches back, one at a
// time from the last to the first with a checkpoint after each, before the repository's own merge
// is abandoned; `ignore_links` abandons the merge and only puts the pins back, and `link` puts back
// the one link at that path. Runs under the repository's write token.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "revision/merge/merge_result.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

asio::awaitable<MergeResult<void>> abort_merge_with_links(RepositoryRef repository, std::optional<std::string> link,
                                                          bool ignore_links, bool dry_run);

}  // namespace vesk::revision
