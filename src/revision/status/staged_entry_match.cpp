#include "revision/status/staged_entry_match.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/runtime/blocking.h"
#include "error_set/convert.h"
#include "revision/node/node_flags.h"

namespace vesk::revision {
namespace {

using error_set::RepositoryStatusError;

// A staged change whose staged node should lie on disk.
bool holds_an_entry(const NodeChange& change) {
  return (change.flags & change_flags::kStaged) != 0 && change.action != NodeChangeAction::Delete;
}

bool is_directory_flags(NodeFlags flags) { return (flags & (node_flags::File | node_flags::Link)) == 0; }

}  // namespace

asio::awaitable<StatusResult<std::optional<StagedEntries>>> staged_entries_on_disk(
    const RepositoryContext& context, const std::vector<NodeChange>& changes) {
  auto root = working_tree_path(context);
  if (!root) co_return std::nullopt;
  StagedEntries entries(changes.size());
  if (std::none_of(changes.begin(), changes.end(), holds_an_entry)) co_return entries;
  auto read_all = [&root, &changes, &entries]() -> StatusResult<void> {
    for (size_t i = 0; i < changes.size(); ++i) {
      if (!holds_an_entry(changes[i])) continue;
      IoResult<LocalFileInfo> info = local_file_info_at(join_to_fs_path(changes[i].path, *root));
      // A file where a directory on the path was: the entry is not there.
      if (!info && info.error().code == std::errc::not_a_directory) info = LocalFileInfo{};
      if (!info) {
        return std::unexpected(error_set::trace_error_with_message<RepositoryStatusError>(
            error_set::new_string_error(info.error().text()),
            fmt::format("accessing metadata for file {}", changes[i].path.text())));
      }
      entries[i] = *info;
    }
    return {};
  };
  auto read = co_await base::run_blocking(std::move(read_all));
  VESK_CO_TRY_VOID(std::move(read));
  co_return entries;
}

bool differs_from_staged(const NodeChange& change, const Node& staged, const std::optional<LocalFileInfo>& on_disk) {
  if (change.action == NodeChangeAction::Delete) return false;
  if (staged.flags & node_flags::Link) return (change.flags & change_flags::kDirty) != 0;
  if (!on_disk || !on_disk->exists) return true;
  if (is_directory_flags(staged.flags)) return !on_disk->is_dir;
  return !on_disk->is_file || on_disk->size != staged.size || on_disk->executable != ((staged.mode & 1) != 0);
}

}  // namespace vesk::revision
