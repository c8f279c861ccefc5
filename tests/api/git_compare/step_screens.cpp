// What a branch or history step would meet where it stands: the checks by which the generator passes
// over a step that meets a known difference the selection leaves out.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "api/git_compare/step_generator.h"
#include "api/git_compare/tree_files.h"

namespace vesk::git_compare {
namespace {

// The directories holding one of `files`: those git can show.
std::set<std::string> directories_above(const std::set<std::string>& files) {
  std::set<std::string> out;
  for (const auto& file : files) {
    for (std::string part = directory_of(file); !part.empty(); part = directory_of(part)) out.insert(part);
  }
  return out;
}

}  // namespace

bool StepGenerator::blocked_by_untracked(const WorldView& world, ComparisonRun& run, const std::string& target,
                                         bool drops_changes) const {
  if (!drops_changes && selection_.has("untracked-in-the-way")) {
    if (selection_.has("untracked-equals-target")) return false;
    const FileMap wanted = run.git().tree_of(target);
    for (const auto& [file, entry] : world.tree.files) {
      auto in_target = wanted.find(file);
      if (world.index.count(file) == 0 && in_target != wanted.end() && in_target->second == entry) return true;
    }
    return false;
  }
  const std::set<std::string> paths = run.git().tree_paths(target);
  for (const auto& [file, entry] : world.tree.files) {
    if (world.index.count(file) != 0) continue;
    for (std::string part = file; !part.empty(); part = directory_of(part)) {
      if (paths.count(part) != 0) return true;
      // A directory standing where HEAD has a file: the step removes or replaces that file.
      if (part != file && world.head.count(part) != 0) return true;
    }
    if (holds_path_below(paths, file)) return true;
    // A file standing where HEAD has a directory: the step removes or replaces that directory.
    if (holds_path_below(world.head, file)) return true;
  }
  return false;
}

bool StepGenerator::directory_over_renewed_file(const WorldView& world, ComparisonRun& run,
                                                const std::string& target) const {
  // Without untracked-in-the-way no such step is made while a directory stands where HEAD has a file.
  if (selection_.has("directory-over-renewed-file") || !selection_.has("untracked-in-the-way")) return false;
  // The files of HEAD that a directory of the working tree stands in place of, and those below a
  // directory of HEAD that a file of the working tree stands in place of.
  std::set<std::string> replaced;
  for (const auto& [file, entry] : world.tree.files) {
    for (std::string part = directory_of(file); !part.empty(); part = directory_of(part)) {
      if (world.head.count(part) != 0) replaced.insert(part);
    }
    for (auto below = world.head.lower_bound(file + "/"); below != world.head.end() && below->rfind(file + "/", 0) == 0;
         ++below) {
      replaced.insert(*below);
    }
  }
  if (replaced.empty()) return false;
  const FileMap head = run.git().tree_of("HEAD");
  const FileMap wanted = run.git().tree_of(target);
  const auto& ours_head = run.our_files("HEAD");
  const auto& ours_target = run.our_files(target);
  for (const auto& path : replaced) {
    auto in_head = head.find(path);
    auto in_target = wanted.find(path);
    if (in_head == head.end() || in_target == wanted.end() || in_head->second != in_target->second) continue;
    auto our_head = ours_head.find(path);
    auto our_target = ours_target.find(path);
    if (our_head != ours_head.end() && our_target != ours_target.end() && our_head->second != our_target->second) {
      return true;
    }
  }
  return false;
}

bool StepGenerator::local_file_is_target(const WorldView& world, ComparisonRun& run, const std::string& target) const {
  if (selection_.has("local-equals-target") || !world.tracked_changes) return false;
  const FileMap wanted = run.git().tree_of(target);
  const FileMap head = run.git().tree_of("HEAD");
  for (const auto& [path, entry] : world.tree.files) {
    auto in_target = wanted.find(path);
    auto in_head = head.find(path);
    if (in_target == wanted.end() || in_target->second.bytes != entry.bytes) continue;
    if (in_head == head.end() || in_head->second.bytes != entry.bytes) return true;
    // A change of the bit alone that the target holds as well.
    if (in_target->second.executable == entry.executable && in_head->second.executable != entry.executable) return true;
  }
  return false;
}

bool StepGenerator::has_mode_only_change(const WorldView& world, ComparisonRun& run) const {
  if (selection_.has("local-mode-change") || !world.tracked_changes) return false;
  const FileMap head = run.git().tree_of("HEAD");
  for (const auto& [path, entry] : world.tree.files) {
    auto in_head = head.find(path);
    if (in_head != head.end() && in_head->second.bytes == entry.bytes && in_head->second.executable != entry.executable) {
      return true;
    }
  }
  return false;
}

bool StepGenerator::rewrites_same_size(ComparisonRun& run, const std::string& target) const {
  if (selection_.has("reset-same-size")) return false;
  const FileMap wanted = run.git().tree_of(target);
  const FileMap head = run.git().tree_of("HEAD");
  for (const auto& [path, entry] : wanted) {
    auto in_head = head.find(path);
    if (in_head != head.end() && in_head->second.bytes != entry.bytes && in_head->second.bytes.size() == entry.bytes.size()) {
      return true;
    }
  }
  return false;
}

bool StepGenerator::meets_kept_directory(const WorldView& world, ComparisonRun& run, const std::string& target) const {
  if (selection_.has("emptied-directory")) return false;
  std::set<std::string> git_files = world.head;
  git_files.insert(world.index.begin(), world.index.end());
  const std::set<std::string> shown = directories_above(git_files);
  // Our working tree, which may keep an empty directory git's has let go, or the reverse.
  auto ours_is = [&](const std::string& path, EntryKind kind) { return entry_kind(run.vesk_root() / path) == kind; };
  const FileMap target_files = target.empty() ? FileMap{} : run.git().tree_of(target);
  for (const auto& directory : run.our_directories("HEAD")) {
    if (shown.count(directory) != 0) continue;
    if (!ours_is(directory, EntryKind::Directory)) return true;
    // A file the target brings where our revision keeps such a directory: it meets a directory of
    // ours there, where git's revision has nothing.
    if (target_files.count(directory) != 0) return true;
  }
  if (target.empty()) return false;
  // A directory our target keeps where git's holds nothing: the step leaves it in our working tree
  // and not in git's, where no comparison of files sees it until a later step meets it there.
  const std::set<std::string> target_paths = run.git().tree_paths(target);
  for (const auto& directory : run.our_directories(target)) {
    if (target_paths.count(directory) == 0) return true;
  }
  return false;
}

bool StepGenerator::stages_kept_directory(const WorldView& world, ComparisonRun& run) const {
  if (selection_.has("emptied-directory") || world.staged) return false;
  return !run.our_staged_directories().empty();
}

bool StepGenerator::merge_fits(ComparisonRun& run, const std::string& branch) const {
  const GitTwin& git = run.git();
  if (!selection_.has("merge-local-changes") && run.world().tracked_changes) return false;
  // A changed working file that holds what the other branch has there is no local change of ours.
  if (local_file_is_target(run.world(), run, branch)) return false;
  if (!selection_.has("conflicts") && git.merge_would_conflict(branch)) return false;
  if (!selection_.has("empty-history") && git.run({"merge-base", "--is-ancestor", branch, "HEAD"}).status == 0) {
    return false;
  }
  if (!selection_.has("criss-cross") && git.has_differing_merge_bases("HEAD", branch)) return false;
  const std::string base = git.merge_base("HEAD", branch);
  if (!selection_.has("merge-renamed") && git.rename_meets_change(base, "HEAD", branch)) return false;
  if (!selection_.has("grown-directory") &&
      (git.deletes_directory_grown_on(base, branch, "HEAD") || git.deletes_directory_grown_on(base, "HEAD", branch))) {
    return false;
  }
  if (!selection_.has("removal-meets-directory") && git.removal_meets_directory(base, "HEAD", branch)) return false;
  if (!selection_.has("merge-mode-change") && (git.changes_mode(base, branch) || git.changes_mode(base, "HEAD"))) return false;
  if (!selection_.has("empty-meets-content") && git.empty_meets_content(base, "HEAD", branch)) return false;
  if (!selection_.has("modify-delete") && git.deletion_meets_change(base, "HEAD", branch)) return false;
  if (!selection_.has("file-meets-directory") && git.file_meets_directory(base, "HEAD", branch)) return false;
  if (stages_kept_directory(run.world(), run) || meets_kept_directory(run.world(), run, branch)) return false;
  if (conflicts_over_removed_file(run, branch, "")) return false;
  return !blocked_by_untracked(run.world(), run, branch);
}

bool StepGenerator::revert_fits(ComparisonRun& run, const std::string& commit) const {
  const GitTwin& git = run.git();
  if (!selection_.has("merge-local-changes") && run.world().tracked_changes) return false;
  if (!git.is_ancestor_of_head(commit) || git.is_merge_commit(commit)) return false;
  if (!selection_.has("conflicts") && git.revert_would_conflict(commit)) return false;
  const std::string parent = git.parent_or_empty_tree(commit);
  // A changed working file that holds what the reverted commit's parent has there is no local change of ours.
  if (local_file_is_target(run.world(), run, parent)) return false;
  if (!selection_.has("merge-renamed") && git.rename_meets_change(commit, "HEAD", parent)) return false;
  if (!selection_.has("empty-history") && git.revert_changes_nothing(commit)) return false;
  if (!selection_.has("grown-directory") && git.made_directory_grown_since(commit)) return false;
  if (!selection_.has("removal-meets-directory") && git.removal_meets_directory(commit, "HEAD", parent)) return false;
  if (!selection_.has("merge-mode-change") && git.changes_mode(parent, commit)) return false;
  if (!selection_.has("empty-meets-content") && git.empty_meets_content(commit, "HEAD", parent)) return false;
  if (!selection_.has("modify-delete") && git.deletion_meets_change(commit, "HEAD", parent)) return false;
  if (!selection_.has("file-meets-directory") && git.file_meets_directory(commit, "HEAD", parent)) return false;
  if (stages_kept_directory(run.world(), run) || meets_kept_directory(run.world(), run, parent)) return false;
  if (conflicts_over_removed_file(run, "", commit)) return false;
  return !blocked_by_untracked(run.world(), run, parent);
}

bool StepGenerator::conflicts_over_removed_file(ComparisonRun& run, const std::string& branch,
                                                const std::string& reverted) const {
  if (selection_.has("conflict-over-removal") || !selection_.has("conflicts")) return false;
  const WorldView& world = run.world();
  std::vector<std::string> removed;
  for (const auto& path : world.head) {
    if (world.tree.files.count(path) == 0) removed.push_back(path);
  }
  if (removed.empty()) return false;
  const GitTwin& git = run.git();
  // Ours merges a path both sides changed with the working file: with none there, it is a conflict
  // even where git merges the two sides cleanly.
  std::set<std::string> conflicted =
      reverted.empty() ? git.merge_conflicted_paths(branch) : git.revert_conflicted_paths(reverted);
  const std::set<std::string> both =
      reverted.empty() ? git.changed_on_both(git.merge_base("HEAD", branch), "HEAD", branch)
                       : git.changed_on_both(reverted, "HEAD", git.parent_or_empty_tree(reverted));
  conflicted.insert(both.begin(), both.end());
  return std::any_of(removed.begin(), removed.end(), [&](const std::string& path) { return conflicted.count(path) != 0; });
}

}  // namespace vesk::git_compare
