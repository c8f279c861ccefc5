/*
 * Two small helpers around shared routines: one supplies the repository's own root to the
 * realization, the other repeats a forced removal over three paths derived from one file.
 */
#include "revision/sync/working_tree_changes.h"

#include <string>
#include <utility>

#include "revision/realize/merge_conflict.h"
#include "revision/sync/filesystem_root.h"
#include "revision/util/fs.h"

namespace vesk::revision {

asio::awaitable<RealizeResult<void>> realize_changes_in_working_tree(RepositoryRef repository, NodeChangeList changes,
                                                                     StateRef staged, RealizeProgressRef progress,
                                                                     RealizeOptions options) {
  // Resolved first because the repository is moved into the call below.
  auto root = filesystem_root(*repository);
  if (!root) co_return std::unexpected(std::move(root.error()));
  auto realizing = realize_changes(std::move(repository), std::move(*root), std::move(changes), std::move(staged),
                                   std::move(progress), options);
  co_return co_await std::move(realizing);
}

asio::awaitable<IoResult<void>> remove_merge_side_copies(std::filesystem::path path) {
  IoResult<void> first;
  for (std::string_view suffix : {kMineSuffix, kTheirsSuffix, kBaseSuffix}) {
    std::filesystem::path copy = path;
    // Appends to the file name itself, without a path separator, so "a/b.txt" becomes
    // "a/b.txt~mine".
    copy += std::string(suffix);
    auto removed = co_await remove_path_forced(std::move(copy));
    // The loop goes on after a failure; a later one is dropped once `first` holds an error.
    if (!removed && first) first = std::move(removed);
  }
  co_return first;
}

}  // namespace vesk::revision
