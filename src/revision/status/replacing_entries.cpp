#include "revision/status/replacing_entries.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/runtime/blocking.h"
#include "error_set/convert.h"
#include "revision/filter/filter.h"
#include "revision/node/node_flags.h"
#include "revision/status/status_changes.h"

namespace vesk::revision {
namespace {

using error_set::RepositoryStatusError;
using ReplacingError = error_set::Traced<RepositoryStatusError>;

// The working tree is listed through both filters, as the scan lists it.
constexpr uint16_t kReplacingFilters = kIgnoreFilterBit | kViewFilterBit;

// A deletion that only a dirty mark records: no staged change of the path stands in its way.
bool unstaged_dirty_deletion(const NodeChange& change) {
  return change.action == NodeChangeAction::Delete && (change.flags & change_flags::kDirty) != 0 &&
         (change.flags & change_flags::kStaged) == 0;
}

bool deletes_file(const NodeChange& change) {
  const NodeFlags flags = is_chain_node(change.from.node) ? change.from.flags : change.to.flags;
  return (flags & (node_flags::File | node_flags::Link)) != 0;
}

// A file whose deletion was staged after a scan marked it deleted: the scan may have found a
// directory in its place, whose entries no node holds until a scan enters the directory.
bool staged_dirty_file_deletion(const NodeChange& change) {
  return change.action == NodeChangeAction::Delete && (change.flags & change_flags::kDirty) != 0 &&
         (change.flags & change_flags::kStaged) != 0 && deletes_file(change);
}

// A staged entry that the working tree holds as the other kind, a regular file where the staged
// directory is or a directory where the staged file is: the scan reported that entry added beside
// the staged one, and marked the staged node dirty (a staged directory gains the mark then, a staged
// file carries it from its staging). A link is left to the scan.
bool staged_entry_of_other_kind(const NodeChange& change, const std::optional<LocalFileInfo>& on_disk) {
  if (!on_disk || (change.flags & change_flags::kStaged) == 0 || change.action == NodeChangeAction::Delete) {
    return false;
  }
  if (!marked_dirty(change) || (change.to.flags & node_flags::Link) != 0) return false;
  return (change.to.flags & node_flags::File) != 0 ? on_disk->is_dir : on_disk->is_file;
}

bool lies_below(std::string_view path, const std::set<std::string, std::less<>>& directories) {
  for (size_t slash = path.rfind('/'); slash != std::string_view::npos; slash = path.rfind('/')) {
    path = path.substr(0, slash);
    if (directories.contains(path)) return true;
  }
  return false;
}

ReplacingError metadata_error(const std::error_code& code, std::string_view path) {
  return error_set::trace_error_with_message<RepositoryStatusError>(
      error_set::new_string_error(code.message()), fmt::format("accessing metadata for file {}", path));
}

// Whether a failed look at a path means that nothing is there: gone, a file where a directory on
// the way was, or a link that leads nowhere or around in a loop.
bool nothing_there(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

class ReplacingWalk {
 public:
  ReplacingWalk(const RepositoryContext& context, std::filesystem::path root)
      : context_(context), root_(std::move(root)) {}

  // What stands at the path of `deletion`, a change that takes away a file node (`file_deleted`) or
  // a directory node: a regular file where the directory was, or a directory where the file was.
  StatusResult<void> look_at(const NodeChange& deletion, bool file_deleted) {
    struct stat metadata {};
    if (::stat(join_to_fs_path(deletion.path, root_).c_str(), &metadata) != 0) {
      const int error = errno;
      if (nothing_there(error)) return {};
      return std::unexpected(metadata_error(std::error_code(error, std::generic_category()), deletion.path.text()));
    }
    if (!file_deleted && S_ISREG(metadata.st_mode)) {
      add(deletion, deletion.path, node_flags::File, uint64_t(metadata.st_size));
      return {};
    }
    if (!file_deleted || !S_ISDIR(metadata.st_mode)) return {};
    std::vector<std::pair<dev_t, ino_t>> ancestry{{metadata.st_dev, metadata.st_ino}};
    add(deletion, deletion.path, node_flags::NoFlags, 0);
    return list_directory(deletion, deletion.path, ancestry);
  }

  // A file standing where a directory of the state was, above the path of `change`: the scan that
  // marked the nodes below that directory reported it added. Each directory on the way is looked at
  // once for all the changes below it.
  StatusResult<void> look_above(const NodeChange& change) {
    for (std::optional<RepoPath> at = parent_of(change.path); at && !at->is_root(); at = parent_of(*at)) {
      if (!spoken_for_.emplace(at->text()).second) return {};
      struct stat metadata {};
      if (::stat(join_to_fs_path(*at, root_).c_str(), &metadata) != 0) {
        const int error = errno;
        if (error == ENOTDIR) continue;
        if (nothing_there(error)) return {};
        return std::unexpected(metadata_error(std::error_code(error, std::generic_category()), at->text()));
      }
      if (S_ISREG(metadata.st_mode) && !filtered(*at, false)) add(change, *at, node_flags::File, uint64_t(metadata.st_size));
      return {};
    }
    return {};
  }

  // The entries the report names already, which are not added again; a path at which it names a
  // file or a link is not looked above either.
  void hold_reported(const std::vector<NodeChange>& changes) {
    for (const NodeChange& change : changes) {
      if (change.action == NodeChangeAction::Delete) continue;
      if (change.to.flags & (node_flags::File | node_flags::Link)) {
        reported_files_.emplace(change.path.text());
        spoken_for_.emplace(change.path.text());
      } else {
        reported_directories_.emplace(change.path.text());
      }
    }
  }

  std::vector<ReplacingEntry> take() { return std::move(entries_); }

 private:
  void add(const NodeChange& deletion, const RepoPath& path, NodeFlags kind, uint64_t size) {
    const auto& reported = kind == node_flags::NoFlags ? reported_directories_ : reported_files_;
    if (reported.contains(path.text())) return;
    // Two looks can reach one path (a listing and the staged entry inside it): it is added once.
    if (!added_.emplace(path.text()).second) return;
    ReplacingEntry entry;
    entry.change.action = NodeChangeAction::Add;
    entry.change.flags = change_flags::kDirty;
    entry.change.from = NodeChangeState{deletion.to.repository, deletion.to.state, {}, kNoNode, 0};
    entry.change.to = NodeChangeState{deletion.to.repository, deletion.to.state, {}, kNoNode, kind};
    entry.change.path = path;
    entry.size = size;
    spoken_for_.emplace(path.text());
    entries_.push_back(std::move(entry));
  }

  bool filtered(const RepoPath& path, bool is_directory) const {
    const FilterPairRef& filters = context_.ignore_filter();
    return filters != nullptr && filter_pair_matches(*filters, path, is_directory, kReplacingFilters);
  }

  // Lists what lies below `directory`; a directory already on the way down (a link back to it) is
  // not entered again.
  StatusResult<void> list_directory(const NodeChange& deletion, const RepoPath& directory,
                                    std::vector<std::pair<dev_t, ino_t>>& ancestry) {
    std::error_code code;
    const std::filesystem::path at = join_to_fs_path(directory, root_);
    std::filesystem::directory_iterator listing(at, code);
    // Stepped with an error code: a failed step ends the listing with the error instead of throwing.
    for (; !code && listing != std::filesystem::directory_iterator(); listing.increment(code)) {
      const std::filesystem::directory_entry& entry = *listing;
      const std::string name = entry.path().filename().string();
      if (name == ".vesk" || name == ".zub") continue;
      const RepoPath path = child_path(directory, name);
      struct stat metadata {};
      if (::stat(entry.path().c_str(), &metadata) != 0) {
        const int error = errno;
        if (nothing_there(error)) continue;
        return std::unexpected(metadata_error(std::error_code(error, std::generic_category()), path.text()));
      }
      const bool is_directory = S_ISDIR(metadata.st_mode);
      if (!is_directory && !S_ISREG(metadata.st_mode)) continue;
      if (filtered(path, is_directory)) continue;
      if (!is_directory) {
        add(deletion, path, node_flags::File, uint64_t(metadata.st_size));
        continue;
      }
      const std::pair<dev_t, ino_t> identity{metadata.st_dev, metadata.st_ino};
      if (std::find(ancestry.begin(), ancestry.end(), identity) != ancestry.end()) continue;
      add(deletion, path, node_flags::NoFlags, 0);
      ancestry.push_back(identity);
      VESK_TRY_VOID(list_directory(deletion, path, ancestry));
      ancestry.pop_back();
    }
    if (code && !nothing_there(code.value())) return std::unexpected(metadata_error(code, directory.text()));
    return {};
  }

  static std::optional<RepoPath> parent_of(const RepoPath& path) {
    const size_t slash = path.text().rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return repo_path_from_str(path.text().substr(0, slash));
  }

  const RepositoryContext& context_;
  std::filesystem::path root_;
  std::vector<ReplacingEntry> entries_;
  std::set<std::string, std::less<>> spoken_for_;
  std::set<std::string, std::less<>> reported_files_;
  std::set<std::string, std::less<>> reported_directories_;
  std::set<std::string, std::less<>> added_;
};

}  // namespace

asio::awaitable<StatusResult<std::vector<ReplacingEntry>>> entries_replacing_deleted_nodes(
    const RepositoryContext& context, const std::vector<NodeChange>& changes,
    const std::optional<StagedEntries>& on_disk) {
  std::set<std::string, std::less<>> deleted_directories;
  std::vector<const NodeChange*> deletions;
  for (const NodeChange& change : changes) {
    if (!unstaged_dirty_deletion(change) && !staged_dirty_file_deletion(change)) continue;
    if (!deletes_file(change)) deleted_directories.emplace(change.path.text());
    deletions.push_back(&change);
  }
  // Only the top of a deleted subtree can have been replaced: below it lies the file in its place.
  std::erase_if(deletions,
                [&](const NodeChange* change) { return lies_below(change->path.text(), deleted_directories); });
  std::vector<const NodeChange*> other_kind;
  for (size_t i = 0; on_disk && i < changes.size() && i < on_disk->size(); ++i) {
    if (staged_entry_of_other_kind(changes[i], (*on_disk)[i])) other_kind.push_back(&changes[i]);
  }
  const bool any_dirty = std::any_of(changes.begin(), changes.end(), marked_dirty);
  if (deletions.empty() && !any_dirty) co_return std::vector<ReplacingEntry>{};
  auto root = working_tree_path(context);
  if (!root) co_return std::vector<ReplacingEntry>{};
  auto look = [&context, &changes, &deletions, &other_kind,
               root = std::move(*root)]() -> StatusResult<std::vector<ReplacingEntry>> {
    ReplacingWalk walk(context, root);
    walk.hold_reported(changes);
    for (const NodeChange* deletion : deletions) VESK_TRY_VOID(walk.look_at(*deletion, deletes_file(*deletion)));
    // The staged node stands in the state, so it reads as the node the entry replaced.
    for (const NodeChange* staged : other_kind) {
      VESK_TRY_VOID(walk.look_at(*staged, (staged->to.flags & node_flags::File) != 0));
    }
    // A directory that keeps a staged mark carries no deletion of its own: the marks of what lay
    // below it tell that something else took its place.
    for (const NodeChange& change : changes) {
      if (marked_dirty(change)) VESK_TRY_VOID(walk.look_above(change));
    }
    return walk.take();
  };
  co_return co_await base::run_blocking(std::move(look));
}

}  // namespace vesk::revision
