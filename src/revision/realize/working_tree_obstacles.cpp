#include "revision/realize/working_tree_obstacles.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "revision/realize/filesystem_operations.h"
#include "revision/realize/working_tree_checks.h"

namespace vesk::revision {
namespace {

using error_set::RealizeError;

constexpr std::string_view kObstaclesTarget = "vesk_revision::fs::realize";
constexpr std::string_view kFileWhereDirectory = "An entry that is not a directory stands where a directory goes";
constexpr std::string_view kDirectoryWhereFile = "A directory stands where a file goes";
constexpr std::string_view kDirectoryKeepsEntries = "A directory that goes holds untracked or modified files";
constexpr std::string_view kCheckFailed = "Failed to check the working tree below a directory that goes";
constexpr std::string_view kUntrackedCheckFailed = "Failed to check the working tree below a directory where a file goes";

bool writes_file(const NodeChange& change) {
  return (change.to.flags & node_flags::File) != 0 && (change.to.flags & node_flags::Link) == 0;
}

error_set::Traced<RealizeError> refusal(std::string_view reason, const RepoPath& path,
                                        std::source_location loc = std::source_location::current()) {
  VESK_LOG_ERROR(kObstaclesTarget, "{}: {}", reason, path.text());
  auto refused = error_set::make_traced(RealizeError(error_set::LocalModifications{}), loc);
  return error_set::add_context(std::move(refused), fmt::format("{}: {}", reason, path.text()), loc);
}

// The paths of the list as the search looks at them: what is deleted, what is written, and every
// path whose entry on disk is read: the written paths and the directories above them that no
// change writes (each read once).
class ListedPaths {
 public:
  // A change that writes, with the index of its path among the paths read.
  struct Written {
    const NodeChange* change;
    size_t probe;
  };

  explicit ListedPaths(const std::vector<NodeChange>& changes) {
    for (const NodeChange& change : changes) {
      if (change.action == NodeChangeAction::Delete) {
        deleted_.emplace(std::string(change.path.text()), &change);
      } else {
        written_.push_back(Written{&change, probe(change.path).first});
      }
    }
    for (const Written& written : written_) probe_parents(written.change->path);
  }

  // The deletions of the list, and the directories above paths written beside it (a merge's
  // conflicts and their side copies), which are judged only for what stands above them.
  ListedPaths(const std::vector<NodeChange>& changes, const std::vector<RepoPath>& beside) {
    for (const NodeChange& change : changes) {
      if (change.action == NodeChangeAction::Delete) deleted_.emplace(std::string(change.path.text()), &change);
    }
    for (const RepoPath& path : beside) probe_parents(path);
  }

  const std::vector<Written>& written() const { return written_; }
  // The indices of the directories above the written paths that no change writes.
  const std::vector<size_t>& parents() const { return parents_; }
  const std::vector<RepoPath>& probes() const { return probes_; }
  const NodeChange* deletion_at(std::string_view path) const {
    auto found = deleted_.find(std::string(path));
    return found == deleted_.end() ? nullptr : found->second;
  }

 private:
  // The index of the path among the paths read, and whether it was added now.
  std::pair<size_t, bool> probe(const RepoPath& path) {
    auto [at, added] = probe_index_.emplace(std::string(path.text()), probes_.size());
    if (added) probes_.push_back(path);
    return {at->second, added};
  }
  // Upwards until a directory that is written or read already: what lies above it is read too.
  void probe_parents(RepoPath path) {
    for (parent_view(path); !path.is_root(); parent_view(path)) {
      auto [index, added] = probe(path);
      if (!added) return;
      parents_.push_back(index);
    }
  }

  std::unordered_map<std::string, const NodeChange*> deleted_;
  std::vector<Written> written_;
  std::vector<size_t> parents_;
  std::unordered_map<std::string, size_t> probe_index_;
  std::vector<RepoPath> probes_;
};

// The decisions of one search: the entries to remove, the deleted directories whose trees must be
// looked at before one is written over, and the untracked directories where a new file goes, which
// may go only when they hold no file.
struct Findings {
  std::vector<RepoPath> removals;
  std::vector<const NodeChange*> deleted_directories;
  std::vector<RepoPath> untracked_directories;
};

class ObstacleRules {
 public:
  ObstacleRules(const ListedPaths& listed, const std::vector<EntryKind>& kinds, bool replace)
      : listed_(listed), kinds_(kinds), replace_(replace) {}

  RealizeResult<Findings> decide() {
    for (const ListedPaths::Written& written : listed_.written()) {
      VESK_TRY_VOID(at_written_path(*written.change, kinds_[written.probe]));
    }
    for (size_t parent : listed_.parents()) {
      if (kinds_[parent] != EntryKind::Other) continue;
      VESK_TRY_VOID(unless_deleted(listed_.probes()[parent]));
    }
    return std::move(findings_);
  }

 private:
  // A move clears its destination itself when its rename fails.
  RealizeResult<void> at_written_path(const NodeChange& change, EntryKind kind) {
    if (change.action == NodeChangeAction::Move && change.from_path) return {};
    if (kind == EntryKind::Directory && writes_file(change)) return directory_where_file(change);
    if (kind == EntryKind::Other && !writes_file(change)) return unless_deleted(change.path);
    return {};
  }

  // A directory where a file goes: one that the list deletes goes with its whole tree, unless an
  // untracked or a modified file is found in it (a linked repository's goes in any case). One that
  // stands where the list adds a new file is untracked: it goes only when it holds no file, as
  // nothing of the user's is lost with it then.
  RealizeResult<void> directory_where_file(const NodeChange& change) {
    const RepoPath& path = change.path;
    if (!replace_) {
      const NodeChange* deleted = listed_.deletion_at(path.text());
      if (deleted != nullptr) {
        if ((deleted->from.flags & node_flags::Link) == 0) findings_.deleted_directories.push_back(deleted);
      } else if (change.action == NodeChangeAction::Add) {
        findings_.untracked_directories.push_back(path);
      } else {
        return std::unexpected(refusal(kDirectoryWhereFile, path));
      }
    }
    return remove(path);
  }

  // An entry that is not a directory where one goes: the list's own deletion removes it.
  RealizeResult<void> unless_deleted(const RepoPath& path) {
    if (listed_.deletion_at(path.text()) != nullptr) return {};
    if (!replace_) return std::unexpected(refusal(kFileWhereDirectory, path));
    return remove(path);
  }

  RealizeResult<void> remove(const RepoPath& path) {
    findings_.removals.push_back(path);
    return {};
  }

  const ListedPaths& listed_;
  const std::vector<EntryKind>& kinds_;
  const bool replace_;
  Findings findings_;
};

// A deleted directory that a file replaces may go with the ignored entries below it, and with the
// untracked directories there that hold no file (nothing of the user's is lost with them), but not
// with an untracked or a modified file.
asio::awaitable<RealizeResult<void>> refuse_kept_entries(const NodeChange& deleted, RealizeChecks& checks,
                                                         const FilesystemProvider& provider) {
  auto scanned = co_await checks.diff_working_tree_below(deleted);
  VESK_CO_TRY(below, forward(std::move(scanned), kCheckFailed));
  for (const NodeChange& found : below) {
    if (found.action == NodeChangeAction::Delete) continue;
    if (found.action == NodeChangeAction::Add && (found.to.flags & (node_flags::File | node_flags::Link)) == 0) {
      auto looked = co_await holds_only_directories(provider, found.path);
      VESK_CO_TRY(holds_no_file, forward(std::move(looked), kCheckFailed));
      if (holds_no_file) continue;
    }
    VESK_LOG_INFO(kObstaclesTarget, "  {} {}", found.action == NodeChangeAction::Add ? "untracked" : "modified",
                  found.path.text());
    co_return std::unexpected(refusal(kDirectoryKeepsEntries, deleted.path));
  }
  co_return RealizeResult<void>{};
}

}  // namespace

asio::awaitable<RealizeResult<std::vector<RepoPath>>> find_working_tree_obstacles(
    const std::vector<NodeChange>& changes, ObstacleSearch search) {
  const ListedPaths listed(changes);
  std::vector<RepoPath> probes = listed.probes();
  auto reading = co_await entry_kinds(*search.provider, std::move(probes));
  VESK_CO_TRY(kinds, forward(std::move(reading), "Failed to read the working tree before realizing changes"));
  ObstacleRules rules(listed, kinds, search.replace);
  VESK_CO_TRY(findings, rules.decide());
  for (const RepoPath& untracked : findings.untracked_directories) {
    auto looked = co_await holds_only_directories(*search.provider, untracked);
    VESK_CO_TRY(holds_no_file, forward(std::move(looked), kUntrackedCheckFailed));
    if (!holds_no_file) co_return std::unexpected(refusal(kDirectoryWhereFile, untracked));
  }
  if (!findings.deleted_directories.empty()) {
    auto checks = working_tree_checks(search.repository, search.provider);
    for (const NodeChange* deleted : findings.deleted_directories) {
      VESK_CO_TRY_VOID(co_await refuse_kept_entries(*deleted, *checks, *search.provider));
    }
  }
  // A directory before what lies below it: once it is gone, so is everything there.
  std::vector<RepoPath>& removals = findings.removals;
  std::sort(removals.begin(), removals.end(), repo_path_less);
  removals.erase(std::unique(removals.begin(), removals.end()), removals.end());
  co_return std::move(removals);
}

asio::awaitable<RealizeResult<void>> refuse_entries_above(const std::vector<RepoPath>& paths,
                                                          const std::vector<NodeChange>& changes,
                                                          const FilesystemProvider& provider) {
  const ListedPaths listed(changes, paths);
  if (listed.probes().empty()) co_return RealizeResult<void>{};
  auto reading = co_await entry_kinds(provider, listed.probes());
  VESK_CO_TRY(kinds, forward(std::move(reading), "Failed to read the working tree before realizing changes"));
  VESK_CO_TRY_VOID(ObstacleRules(listed, kinds, false).decide());
  co_return RealizeResult<void>{};
}

asio::awaitable<RealizeResult<void>> clear_working_tree_obstacles(const FilesystemProvider& provider,
                                                                  const std::vector<RepoPath>& obstacles) {
  for (const RepoPath& path : obstacles) {
    auto removed = co_await remove_tree(provider, path);
    VESK_CO_TRY_VOID(forward_with(std::move(removed), [&] {
      return fmt::format("Failed to remove {}, which stands in the way of the changes", path.text());
    }));
  }
  co_return RealizeResult<void>{};
}

}  // namespace vesk::revision
