/*
 * Draws the next step of a run from a seed, the selection and the run's present state, and judges
 * whether a given step fits that state. `next` rolls among the weighted kinds from `candidates`
 * and has `make` fill in paths and bytes; a kind that finds nothing to work on gives none, and
 * another roll follows. `allows` serves recorded lists: it draws nothing and only answers whether
 * a step stays inside the selection. Both read the run's WorldView, so the run must have applied
 * the earlier steps before either is called. Many restrictions can be lifted by naming a variant
 * in the selection.
 */
#include "api/git_compare/step_generator.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <set>

namespace vesk::git_compare {
namespace {

// New paths are built from these few names, so the same name soon turns up in several directories.
// Changing a list or its order changes what a seed gives.
const std::vector<std::string> kFileNames = {"a.txt", "b.txt", "notes.md", "run.sh", "Main.c", "x", "data.bin"};
const std::vector<std::string> kDirectoryNames = {"d", "src", "lib", "Docs", "e"};
const std::vector<std::string> kWords = {"alpha", "beta", "gamma", "delta", "omega", "kappa", "sigma", "tau", "rho"};

// Folds byte by byte, which is enough for the ASCII names above.
std::string folded(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string joined(const std::string& directory, const std::string& name) {
  // An empty directory stands for the root, whose paths have no leading slash.
  return directory.empty() ? name : directory + "/" + name;
}

// Every path the run knows in some tree (the working tree, the index, HEAD) with its directories.
std::set<std::string> known_paths(const WorldView& world) {
  std::set<std::string> out;
  // Takes a copy because the loop shortens it: "d/src/a.txt" adds itself, then "d/src", then "d".
  auto add = [&](std::string path) {
    while (!path.empty()) {
      out.insert(path);
      path = directory_of(path);
    }
  };
  for (const auto& [path, entry] : world.tree.files) add(path);
  for (const auto& path : world.tree.directories) add(path);
  for (const auto& path : world.index) add(path);
  for (const auto& path : world.head) add(path);
  // Directories that were moved away count as known, so no new file or directory is given exactly
  // their name before they come back.
  for (const auto& path : world.away) add(path);
  return out;
}

// A path may be made when neither it nor any of its directories exists already spelled in another
// letter case: the library keeps one of such names only.
bool free_of_case_clash(const std::set<std::string>& known, const std::string& path) {
  for (std::string part = path; !part.empty(); part = directory_of(part)) {
    // The directories on the way are checked as well: with "Docs" known, "docs/a.txt" is refused
    // because of its part "docs".
    const std::string fold = folded(part);
    for (const auto& each : known) {
      // The very same spelling is no clash here; the callers test separately whether the whole
      // path is taken.
      if (each != part && folded(each) == fold) return false;
    }
  }
  return true;
}

bool parents_are_directories(const WorldView& world, const std::string& path) {
  for (std::string part = directory_of(path); !part.empty(); part = directory_of(part)) {
    // A file "x" rules out "x/a.txt". A directory that does not exist yet is no obstacle.
    if (world.tree.files.count(part) != 0) return false;
  }
  return true;
}

bool holds_one_of(const std::set<std::string>& paths, const std::string& path) {
  for (const auto& each : paths) {
    // The added slash keeps "src" from matching "src2/a.txt".
    if (each == path || each.rfind(path + "/", 0) == 0) return true;
  }
  return false;
}

// Whether `path` is or holds a file of the working tree that git does not track.
bool holds_untracked(const WorldView& world, const std::string& path) {
  for (const auto& [file, entry] : world.tree.files) {
    if ((file == path || file.rfind(path + "/", 0) == 0) && world.index.count(file) == 0) return true;
  }
  return false;
}

// Whether `path` is a directory git tracks files in that is gone from the working tree, or lies
// inside one.
bool in_gone_directory(const WorldView& world, const std::string& path) {
  for (std::string part = path; !part.empty(); part = directory_of(part)) {
    // Meeting a directory that exists before one that is gone settles the question, so the walk
    // ends here.
    if (world.tree.directories.count(part) != 0) return false;
    if (holds_path_below(world.index, part)) return true;
  }
  return false;
}

// Those of `directories` that hold a file: a directory renamed without one would be a new empty
// directory, which git cannot hold and our staging records.
std::vector<std::string> renamable_directories(const WorldView& world, std::vector<std::string> directories) {
  std::erase_if(directories,
                [&](const std::string& directory) { return !holds_path_below(world.tree.files, directory); });
  return directories;
}

// Whether `path` is a directory of the working tree that holds no file, at or below a directory that
// stands where git tracks a file: ours stages the directory, an entry of its own, and with it the
// deletion of that file, where git stages nothing for a directory without files.
bool empty_directory_over_tracked_file(const WorldView& world, const std::string& path) {
  if (world.tree.directories.count(path) == 0 || holds_path_below(world.tree.files, path)) return false;
  // The walk starts at the path itself: when git tracks a file "x", both an empty directory "x"
  // and an empty "x/d" inside it are found.
  for (std::string part = path; !part.empty(); part = directory_of(part)) {
    if (world.index.count(part) != 0) return true;
  }
  return false;
}

// Whether staging `path` by name stays inside the selection.
bool may_stage_by_name(const WorldView& world, const KindSelection& selection, const std::string& path) {
  if (!selection.has("stage-in-replaced") && !parents_are_directories(world, path)) return false;
  if (!selection.has("emptied-directory") && empty_directory_over_tracked_file(world, path)) return false;
  return selection.has("stage-gone-directory") || !in_gone_directory(world, path);
}

// The files and directories a change may touch: all of them, or with `spare_staged` those that
// hold no staged change.
std::vector<std::string> file_paths(const WorldView& world, bool spare_staged) {
  std::vector<std::string> out;
  for (const auto& [path, entry] : world.tree.files) {
    if (!spare_staged || !holds_one_of(world.staged_paths, path)) out.push_back(path);
  }
  return out;
}

std::vector<std::string> directory_paths(const WorldView& world, bool spare_staged) {
  std::vector<std::string> out;
  for (const auto& path : world.tree.directories) {
    // Anything staged at or below a directory spares it: with "src/a.txt" staged, "src" is left
    // out, while the file "src/b.txt" may still be changed.
    if (!spare_staged || !holds_one_of(world.staged_paths, path)) out.push_back(path);
  }
  return out;
}

// Those of `paths` that may go away (be removed, renamed or replaced): with `spare_untracked` only
// those that hold no file git does not track.
std::vector<std::string> removable(const WorldView& world, std::vector<std::string> paths, bool spare_untracked) {
  if (!spare_untracked) return paths;
  std::erase_if(paths, [&](const std::string& path) { return holds_untracked(world, path); });
  return paths;
}

// Lowers the whole name if it has a capital, otherwise raises its first letter: "Main.c" gives
// "main.c" and "run.sh" gives "Run.sh". A name without letters comes back unchanged, which the
// caller has to check.
std::string toggled_case(const std::string& name) {
  std::string out = name;
  const bool has_upper = std::any_of(name.begin(), name.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); });
  if (has_upper) {
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  } else {
    for (char& c : out) {
      if (std::isalpha(static_cast<unsigned char>(c))) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        break;
      }
    }
  }
  return out;
}

}  // namespace

StepGenerator::StepGenerator(uint64_t seed, KindSelection selection) : random_(seed), selection_(std::move(selection)) {}

// Steps along with std::advance so that sets work as well as vectors. The container must not be
// empty, as there would be no element to return.
template <class Container>
std::string StepGenerator::pick(const Container& items) {
  auto it = items.begin();
  std::advance(it, static_cast<long>(below(items.size())));
  return *it;
}

Step StepGenerator::next(ComparisonRun& run) {
  // A change is checked by a status before anything else is drawn, so a mismatch shows close to
  // the step that caused it.
  if (status_due_) {
    status_due_ = false;
    return make_status();
  }
  const WorldView& world = run.world();
  auto choices = candidates(world);
  // A roll can land on a kind that has nothing to work on, such as a directory change in a tree
  // without directories. The same choices are then rolled again, with a limit so that the search
  // ends.
  for (int attempt = 0; attempt < 20 && !choices.empty(); ++attempt) {
    int total = 0;
    for (const auto& [kind, weight] : choices) total += weight;
    int roll = static_cast<int>(below(static_cast<size_t>(total)));
    StepKind kind = choices.front().first;
    for (const auto& [each, weight] : choices) {
      // Walks through the weights until the roll falls inside one. With weights 6, 4 and 8 and a
      // roll of 9, the first is passed, leaving 3, and 3 is below 4, so the second kind is taken.
      if (roll < weight) {
        kind = each;
        break;
      }
      roll -= weight;
    }
    if (auto step = make(kind, run)) {
      // Changes of the tree come in batches now and then; everything else is followed by a status.
      status_due_ = !is_tree_change(kind) || chance(75);
      return *step;
    }
  }
  // Reached when nothing was offered or nothing could be made. A status needs no path or commit,
  // so there is always a step to return.
  return make_status();
}

Step StepGenerator::make_status() {
  Step step;
  step.kind = StepKind::Status;
  // Without the variant the flag is true and the status scans. `chance` is called only when the
  // variant is selected, so adding a variant to the selection also shifts the later draws of the
  // same seed.
  step.flag = !(selection_.has("status-no-scan") && chance(30));
  step.flag2 = selection_.has("check-dirty") && chance(30);
  return step;
}

std::vector<std::pair<StepKind, int>> StepGenerator::candidates(const WorldView& world) const {
  std::vector<std::pair<StepKind, int>> out;
  // Kinds outside the selection are dropped here, and the remaining weights share the whole roll.
  auto offer = [&](StepKind kind, int weight) {
    if (selection_.has(kind)) out.emplace_back(kind, weight);
  };
  // While a merge or revert is unfinished, only its two ways out are offered; tree changes and
  // staging wait until it is over.
  if (world.merge_pending || world.revert_pending) {
    offer(StepKind::Resolve, 3);
    offer(StepKind::Abort, 1);
    return out;
  }
  // A detached working tree can likewise only move to a commit or be restored.
  if (world.detached) {
    offer(StepKind::Sync, 2);
    offer(StepKind::Restore, 2);
    return out;
  }
  // Once there are branches, changes of the tree come less often, so that clean trees (which the
  // branch and history steps wait for) come often enough.
  const bool branching = world.has_commit && world.branches.size() > 1;
  for (StepKind kind : all_kinds()) {
    const bool common = kind == StepKind::NewFile || kind == StepKind::Edit;
    // With all kinds selected the tree changes weigh 40 together at first (6 for each of the two
    // common ones, 2 for the other fourteen) and 20 once there are branches.
    if (is_tree_change(kind)) offer(kind, branching ? (common ? 3 : 1) : (common ? 6 : 2));
  }
  // Branch and history steps wait for a clean tree unless local changes may stay: such a tree is
  // then steered towards, by staging everything and committing it.
  const bool waiting_for_clean = world.has_commit && world.local_changes && !selection_.has("local-changes");
  offer(StepKind::StagePaths, 6);
  // While history steps wait, staging everything weighs 10 instead of 4 and a commit of staged
  // changes 16 instead of 8.
  offer(StepKind::StageAll, waiting_for_clean ? 10 : 4);
  if (world.staged) {
    offer(StepKind::Commit, waiting_for_clean ? 16 : 8);
  } else if (selection_.has("commit-unstaged")) {
    // A commit with nothing staged is rare and needs its variant.
    offer(StepKind::Commit, 1);
  }
  // The state history steps need: something committed, nothing staged, and no local changes unless
  // the variant permits them. `allows` works out the same condition and has to change along with
  // this one.
  const bool history_allowed = world.has_commit && !world.staged && (!world.local_changes || selection_.has("local-changes"));
  // Not tied to a clean tree, and offered only while there are fewer than four branches.
  if (world.has_commit && world.branches.size() < 4) offer(StepKind::BranchCreate, 3);
  // A switch that resets drops local changes, so with that variant a switch is offered in an
  // unclean tree too. Whether it resets is drawn later, in `make_history_step`.
  if (history_allowed || (world.has_commit && selection_.has("switch-reset"))) {
    if (world.branches.size() > 1) offer(StepKind::Switch, 8);
  }
  if (history_allowed) {
    // Without the variant a merge needs a branch that still has something to bring in.
    if (!world.unmerged_branches.empty() || selection_.has("empty-history")) offer(StepKind::Merge, 12);
    offer(StepKind::BranchReset, 3);
    offer(StepKind::Revert, 4);
    offer(StepKind::Sync, 4);
  }
  return out;
}

// Meant for lists whose steps were recorded in another state: once `minimize` has removed earlier
// steps, a later one can ask for something the generator would not have made there. A status
// passes the selection test whatever kinds are selected, because `next` mixes it in by itself.
bool StepGenerator::allows(const Step& step, ComparisonRun& run) const {
  if (step.kind != StepKind::Status && !selection_.has(step.kind)) return false;
  const WorldView& world = run.world();
  if (is_tree_change(step.kind)) return allows_tree_change(step, world);
  const bool history_allowed = world.has_commit && !world.staged && (!world.local_changes || selection_.has("local-changes"));
  const bool mode_change = has_mode_only_change(world, run);
  // The common test for steps that bring the working tree to a given revision. `drops_changes`
  // tells the test for untracked files that the step resets.
  auto fits_target = [&](const std::string& target, bool drops_changes = false) {
    return !mode_change && !stages_kept_directory(world, run) && !meets_kept_directory(world, run, target) &&
           !blocked_by_untracked(world, run, target, drops_changes) && !local_file_is_target(world, run, target) &&
           !directory_over_renewed_file(world, run, target);
  };
  switch (step.kind) {
    case StepKind::Status:
      // The two flags work in opposite ways: leaving out the scan needs a variant, and so does
      // asking for the dirty check.
      return (step.flag || selection_.has("status-no-scan")) && (!step.flag2 || selection_.has("check-dirty"));
    case StepKind::StagePaths:
    case StepKind::StageAll:
      if (!world.away.empty() && !selection_.has("stage-while-away")) return false;
      // Only staging by name is tested path by path; one path outside the selection refuses the
      // whole step.
      if (step.kind == StepKind::StagePaths && !std::all_of(step.paths.begin(), step.paths.end(),
                       [&](const std::string& path) { return may_stage_by_name(world, selection_, path); })) {
        return false;
      }
      return !step.flag || selection_.has("stage-no-scan");
    case StepKind::Commit:
      return world.staged || (selection_.has("commit-unstaged") && !stages_kept_directory(world, run));
    case StepKind::Switch:
      if (step.flag && !selection_.has("switch-reset")) return false;
      // Staged changes stand in the way of any switch, except one that resets while the selection
      // also has "reset-staged".
      if (world.staged && !(step.flag && selection_.has("reset-staged"))) return false;
      if (!step.flag && !history_allowed) return false;
      if (step.flag && rewrites_same_size(run, "refs/heads/" + step.other)) return false;
      return fits_target("refs/heads/" + step.other, step.flag);
    case StepKind::Merge:
      // Merge and revert have fit tests of their own, because the branch or commit they name is
      // not the state the working tree ends up in.
      return history_allowed && !mode_change && merge_fits(run, step.other);
    case StepKind::Revert:
      // The number is compared with the count before it is used as an index. When a commit step
      // was removed from the list, a later number may lie past the end: with three commits, number
      // 3 is refused.
      return history_allowed && !mode_change && step.number < world.commits.size() &&
             revert_fits(run, world.commits[step.number].git);
    case StepKind::BranchReset:
      return history_allowed && step.number < world.commits.size() && fits_target(world.commits[step.number].git);
    case StepKind::Sync:
      // Going to the branch's latest commit makes sense only from a detached state.
      if (step.flag) return world.detached && fits_target("refs/heads/" + world.branch);
      if (!world.detached && !history_allowed) return false;
      if (!selection_.has("sync-branch-point")) {
        // Without the variant a sync must not go to the commit the current branch started from.
        auto point = world.branch_points.find(world.branch);
        if (point != world.branch_points.end() && point->second == step.number) return false;
      }
      return step.number < world.commits.size() && fits_target(world.commits[step.number].git);
    default:
      // Creating a branch, resolving, aborting and restoring need nothing beyond being selected.
      return true;
  }
}

bool StepGenerator::allows_tree_change(const Step& step, const WorldView& world) const {
  // Worked out from the present state, since a file free to change in the recorded run may now be
  // staged or untracked.
  const ChangeTargets targets = change_targets(world);
  auto among = [&](const std::vector<std::string>& paths) {
    return std::find(paths.begin(), paths.end(), step.path) != paths.end();
  };
  switch (step.kind) {
    case StepKind::Edit:
    case StepKind::SameSizeEdit:
    case StepKind::SameSizeOldTimes:
    case StepKind::Truncate:
      return among(targets.files);
    case StepKind::Chmod:
      // The membership test comes first because `at` throws for a path that is not in the tree.
      return among(targets.files) && (selection_.has("chmod-empty") || !world.tree.files.at(step.path).bytes.empty());
    case StepKind::Remove:
    case StepKind::Rename:
    case StepKind::CaseRename:
    case StepKind::FileToDirectory:
      return among(targets.going_files);
    case StepKind::RemoveDirectory:
    case StepKind::DirectoryToFile:
    case StepKind::DirectoryAway:
      return among(targets.going_directories);
    case StepKind::RenameDirectory:
      return among(renamable_directories(world, targets.going_directories));
    default:
      // New files and a directory coming back touch no file or directory that would have to be
      // spared.
      return true;
  }
}

// Fills in a step of the given kind, or returns none when the present state offers nothing for it,
// which makes `next` roll again.
std::optional<Step> StepGenerator::make(StepKind kind, ComparisonRun& run) {
  if (is_tree_change(kind)) return make_tree_change(kind, run.world());
  Step step;
  step.kind = kind;
  const WorldView& world = run.world();
  // While a directory is moved out of the tree, staging would record its files as deleted, so both
  // ways of staging wait unless the variant is selected.
  if ((kind == StepKind::StagePaths || kind == StepKind::StageAll) && !world.away.empty() &&
      !selection_.has("stage-while-away")) {
    return std::nullopt;
  }
  switch (kind) {
    case StepKind::StagePaths: {
      std::set<std::string> candidates;
      for (const auto& [path, entry] : world.tree.files) candidates.insert(path);
      for (const auto& path : world.tree.directories) candidates.insert(path);
      // Tracked paths and their directories are added even when they are gone from disk, so that
      // deletions can be staged by name too.
      for (const auto& path : world.index) {
        for (std::string part = path; !part.empty(); part = directory_of(part)) candidates.insert(part);
      }
      std::erase_if(candidates, [&](const std::string& path) { return !may_stage_by_name(world, selection_, path); });
      if (candidates.empty()) return std::nullopt;
      // Asks for one to three paths. The same path can be drawn twice, so the step may end up with
      // fewer: b, a, b becomes a, b. Sorting first is needed because unique removes only
      // neighbours.
      const size_t count = 1 + below(3);
      for (size_t i = 0; i < count; ++i) step.paths.push_back(pick(candidates));
      std::sort(step.paths.begin(), step.paths.end());
      step.paths.erase(std::unique(step.paths.begin(), step.paths.end()), step.paths.end());
      step.flag = selection_.has("stage-no-scan") && chance(50);
      return step;
    }
    case StepKind::StageAll:
      step.flag = selection_.has("stage-no-scan") && chance(50);
      return step;
    case StepKind::Commit:
      if (stages_kept_directory(world, run)) return std::nullopt;
      return step;
    case StepKind::Resolve:
    case StepKind::Abort:
    case StepKind::Restore:
      return step;
    default:
      return make_history_step(kind, run);
  }
}

std::optional<Step> StepGenerator::make_history_step(StepKind kind, ComparisonRun& run) {
  const WorldView& world = run.world();
  Step step;
  step.kind = kind;
  // Creating a branch is exempt from these two tests; the other kinds made here would have to move
  // the working tree or its base.
  if (kind != StepKind::BranchCreate && (has_mode_only_change(world, run) || stages_kept_directory(world, run))) {
    return std::nullopt;
  }
  std::vector<std::string> others;
  for (const auto& branch : world.branches) {
    if (branch != world.branch) others.push_back(branch);
  }
  // The commits the current branch may be reset or synced to.
  std::vector<uint32_t> on_branch;
  // `point` is used again for Sync below. Branch points are stored as indexes into
  // `world.commits`, the same numbering that steps carry.
  auto point = world.branch_points.find(world.branch);
  for (uint32_t i = 0; i < world.commits.size(); ++i) {
    if (world.commits[i].branch == world.branch || (point != world.branch_points.end() && point->second == i)) {
      on_branch.push_back(i);
    }
  }
  switch (kind) {
    case StepKind::BranchCreate:
      // The counter only goes up, so a generator does not give out the same branch name twice.
      step.other = "b" + std::to_string(++branch_counter_);
      return step;
    case StepKind::Switch:
      if (others.empty()) return std::nullopt;
      step.other = pick(others);
      // Drawn before the tests below because some of them depend on it: staged changes are
      // acceptable only for a reset, and the same-size test applies only to one.
      step.flag = selection_.has("switch-reset") && chance(30);
      if (world.staged && !(step.flag && selection_.has("reset-staged"))) return std::nullopt;
      if (step.flag && rewrites_same_size(run, "refs/heads/" + step.other)) return std::nullopt;
      if (blocked_by_untracked(world, run, "refs/heads/" + step.other, step.flag)) return std::nullopt;
      if (local_file_is_target(world, run, "refs/heads/" + step.other)) return std::nullopt;
      if (directory_over_renewed_file(world, run, "refs/heads/" + step.other)) return std::nullopt;
      if (meets_kept_directory(world, run, "refs/heads/" + step.other)) return std::nullopt;
      return step;
    case StepKind::Merge:
      // With the variant any other branch will do, including one that has nothing new to merge.
      if (selection_.has("empty-history")) {
        if (others.empty()) return std::nullopt;
        step.other = pick(others);
      } else {
        if (world.unmerged_branches.empty()) return std::nullopt;
        step.other = pick(world.unmerged_branches);
      }
      if (!merge_fits(run, step.other)) return std::nullopt;
      return step;
    case StepKind::BranchReset:
      if (on_branch.empty()) return std::nullopt;
      // Picks a position in `on_branch` and stores the commit index found there, not the position
      // itself.
      step.number = on_branch[below(on_branch.size())];
      if (blocked_by_untracked(world, run, world.commits[step.number].git)) return std::nullopt;
      if (local_file_is_target(world, run, world.commits[step.number].git)) return std::nullopt;
      if (directory_over_renewed_file(world, run, world.commits[step.number].git)) return std::nullopt;
      if (meets_kept_directory(world, run, world.commits[step.number].git)) return std::nullopt;
      return step;
    case StepKind::Revert:
      if (world.commits.empty()) return std::nullopt;
      // Drawn from all commits, not only those of the current branch; `revert_fits` decides
      // whether the choice can be used.
      step.number = static_cast<uint32_t>(below(world.commits.size()));
      if (!revert_fits(run, world.commits[step.number].git)) return std::nullopt;
      return step;
    case StepKind::Sync:
      // From a detached state, some syncs go back to the branch's latest commit. The flag says so
      // and the number stays 0.
      if (world.detached && chance(50)) {
        step.flag = true;
        if (blocked_by_untracked(world, run, "refs/heads/" + world.branch)) return std::nullopt;
        if (local_file_is_target(world, run, "refs/heads/" + world.branch)) return std::nullopt;
        if (directory_over_renewed_file(world, run, "refs/heads/" + world.branch)) return std::nullopt;
        if (meets_kept_directory(world, run, "refs/heads/" + world.branch)) return std::nullopt;
        return step;
      }
      if (!selection_.has("sync-branch-point") && point != world.branch_points.end()) {
        // Removes the branch point by value from the local list, so the draw below cannot hit it.
        // A branch without commits of its own is then left with an empty list and no step is made.
        std::erase(on_branch, static_cast<uint32_t>(point->second));
      }
      if (on_branch.empty()) return std::nullopt;
      step.number = on_branch[below(on_branch.size())];
      if (blocked_by_untracked(world, run, world.commits[step.number].git)) return std::nullopt;
      if (local_file_is_target(world, run, world.commits[step.number].git)) return std::nullopt;
      if (directory_over_renewed_file(world, run, world.commits[step.number].git)) return std::nullopt;
      if (meets_kept_directory(world, run, world.commits[step.number].git)) return std::nullopt;
      return step;
    default:
      return std::nullopt;
  }
}

// Used both to make tree changes and to judge recorded ones, so the two agree on what may be
// touched. The going lists are subsets of the plain ones: what may go away must first be free to
// change, and without the variant it must hold no untracked file, since git could not bring that
// back.
StepGenerator::ChangeTargets StepGenerator::change_targets(const WorldView& world) const {
  ChangeTargets targets;
  const bool spare_staged = !selection_.has("change-staged");
  targets.files = file_paths(world, spare_staged);
  targets.directories = directory_paths(world, spare_staged);
  const bool spare_untracked = !selection_.has("remove-untracked");
  targets.going_files = removable(world, targets.files, spare_untracked);
  targets.going_directories = removable(world, targets.directories, spare_untracked);
  return targets;
}

// Chooses paths and bytes for a change of the tree without touching any file; the run applies the
// step later. An empty list of targets gives none.
std::optional<Step> StepGenerator::make_tree_change(StepKind kind, const WorldView& world) {
  Step step;
  step.kind = kind;
  const ChangeTargets targets = change_targets(world);
  const auto& files = targets.files;
  const auto& going_files = targets.going_files;
  const auto& going_directories = targets.going_directories;
  switch (kind) {
    case StepKind::NewFile:
    case StepKind::EmptyFile: {
      auto path = new_file_path(world);
      if (!path) return std::nullopt;
      step.path = *path;
      if (kind == StepKind::NewFile) {
        step.content = new_content();
        // Scripts start out executable, which gives the runs files with both modes.
        step.flag = step.path.ends_with(".sh");
      }
      return step;
    }
    case StepKind::Edit:
    case StepKind::SameSizeEdit:
    case StepKind::SameSizeOldTimes:
    case StepKind::Truncate: {
      if (files.empty()) return std::nullopt;
      step.path = pick(files);
      const std::string& bytes = world.tree.files.at(step.path).bytes;
      if (kind == StepKind::Edit) {
        step.content = edited(bytes);
      } else if (kind == StepKind::Truncate) {
        if (bytes.empty()) return std::nullopt;
        // The new length lies below the present one: a file of 10 bytes is cut to between 0 and 9.
        // An empty file cannot get shorter and was turned away above.
        step.number = static_cast<uint32_t>(below(bytes.size()));
      } else {
        auto content = same_size_edited(bytes);
        if (!content) return std::nullopt;
        step.content = *content;
      }
      return step;
    }
    case StepKind::Chmod:
      if (files.empty()) return std::nullopt;
      step.path = pick(files);
      if (world.tree.files.at(step.path).bytes.empty() && !selection_.has("chmod-empty")) return std::nullopt;
      // Asks for the opposite of the present mode, so the step always changes something.
      step.flag = !world.tree.files.at(step.path).executable;
      return step;
    case StepKind::Remove:
      if (going_files.empty()) return std::nullopt;
      step.path = pick(going_files);
      return step;
    case StepKind::Rename:
    case StepKind::CaseRename: {
      if (going_files.empty()) return std::nullopt;
      step.path = pick(going_files);
      if (kind == StepKind::CaseRename) {
        step.other = joined(directory_of(step.path), toggled_case(std::filesystem::path(step.path).filename().string()));
        // Refuses a name without letters to toggle and a new spelling that some tree already
        // holds. `free_of_case_clash` would not do here, because the old spelling of the file
        // itself would count as a clash.
        if (step.other == step.path || known_paths(world).count(step.other) != 0) return std::nullopt;
        return step;
      }
      auto target = new_file_path(world);
      if (!target) return std::nullopt;
      step.other = *target;
      return step;
    }
    case StepKind::RemoveDirectory:
    case StepKind::DirectoryToFile:
    case StepKind::DirectoryAway:
      if (going_directories.empty()) return std::nullopt;
      step.path = pick(going_directories);
      if (kind == StepKind::DirectoryToFile) step.content = new_content();
      return step;
    case StepKind::DirectoryBack: {
      std::vector<std::string> back;
      for (const auto& path : world.away) {
        // A directory can come back only where nothing has taken its place in the meantime,
        // neither a file nor a new directory.
        if (world.tree.files.count(path) == 0 && world.tree.directories.count(path) == 0) back.push_back(path);
      }
      if (back.empty()) return std::nullopt;
      step.path = pick(back);
      return step;
    }
    case StepKind::RenameDirectory: {
      const auto holding_files = renamable_directories(world, going_directories);
      if (holding_files.empty()) return std::nullopt;
      step.path = pick(holding_files);
      // The old path is passed along because a directory cannot be moved into itself.
      auto target = new_directory_path(world, step.path);
      if (!target) return std::nullopt;
      step.other = *target;
      return step;
    }
    case StepKind::FileToDirectory:
      if (going_files.empty()) return std::nullopt;
      step.path = pick(going_files);
      // A bare name, not a full path: it is the file inside the directory that takes the place of
      // `path`.
      step.other = pick(kFileNames);
      step.content = new_content();
      return step;
    default:
      return std::nullopt;
  }
}

// Gives one to six lines of one to four words, each line ended by a newline, so the content is
// never empty.
std::string StepGenerator::new_content() {
  std::string out;
  const size_t lines = 1 + below(6);
  for (size_t line = 0; line < lines; ++line) {
    const size_t words = 1 + below(4);
    for (size_t word = 0; word < words; ++word) out += (word == 0 ? "" : " ") + pick(kWords);
    out += "\n";
  }
  return out;
}

std::string StepGenerator::edited(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    // A last line without a newline ends at the last byte: "ab\ncd" is split into "ab\n" and "cd",
    // and nothing is lost when the lines are joined again.
    if (end == std::string::npos) end = bytes.size() - 1;
    lines.push_back(bytes.substr(start, end - start + 1));
    start = end + 1;
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<std::string> changed = lines;
    const std::string line = pick(kWords) + " " + pick(kWords) + "\n";
    // May be one past the last line, where an insertion appends. Replacing or deleting there
    // changes nothing, and the size test below sends it to another attempt.
    const size_t at = below(changed.size() + 1);
    switch (below(3)) {
      case 0:
        changed.insert(changed.begin() + static_cast<long>(at), line);
        break;
      case 1:
        if (at < changed.size()) changed[at] = line;
        break;
      default:
        if (at < changed.size()) changed.erase(changed.begin() + static_cast<long>(at));
        break;
    }
    std::string out;
    for (const auto& each : changed) out += each;
    // An Edit has to change the size, since edits that keep it are kinds of their own. An empty
    // result is refused as well.
    if (out.size() != bytes.size() && !out.empty()) return out;
  }
  // The way out when no attempt changed the size: appending a line makes the content longer in any
  // case.
  return bytes + pick(kWords) + "\n";
}

// Moves one lowercase letter on by one, so exactly one byte differs and the length stays: "tau"
// may become "uau". Content without a lowercase letter gives none.
std::optional<std::string> StepGenerator::same_size_edited(const std::string& bytes) {
  std::vector<size_t> letters;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (std::islower(static_cast<unsigned char>(bytes[i]))) letters.push_back(i);
  }
  if (letters.empty()) return std::nullopt;
  std::string out = bytes;
  const size_t at = letters[below(letters.size())];
  // Wraps from 'z' to 'a' to stay within the lowercase letters, so the file can be edited this way
  // again.
  out[at] = out[at] == 'z' ? 'a' : static_cast<char>(out[at] + 1);
  return out;
}

std::optional<std::string> StepGenerator::new_file_path(const WorldView& world) {
  const std::set<std::string> known = known_paths(world);
  for (int attempt = 0; attempt < 12; ++attempt) {
    std::string directory;
    // Decides the place: 0 to 3 is the root, 4 to 7 a directory of the tree, 8 a name from the
    // directory list at the root, and 9 such a name below a directory of the tree, for example
    // "src/lib/a.txt". In a tree without directories 4 to 7 also mean the root.
    const size_t where = below(10);
    if (where >= 4 && !world.tree.directories.empty()) directory = pick(world.tree.directories);
    if (where >= 8) directory = joined(where == 9 ? directory : "", pick(kDirectoryNames));
    const std::string path = joined(directory, pick(kFileNames));
    if (known.count(path) != 0 || !free_of_case_clash(known, path) || !parents_are_directories(world, path)) continue;
    // Limits the depth to two directories: "d/src/a.txt" passes and "d/src/e/a.txt" does not.
    if (std::count(path.begin(), path.end(), '/') > 2) continue;
    return path;
  }
  // Many names may be taken by now, so the search gives up after its attempts and the caller makes
  // no step.
  return std::nullopt;
}

std::optional<std::string> StepGenerator::new_directory_path(const WorldView& world, const std::string& not_inside) {
  const std::set<std::string> known = known_paths(world);
  for (int attempt = 0; attempt < 12; ++attempt) {
    std::string directory;
    if (chance(40) && !world.tree.directories.empty()) directory = pick(world.tree.directories);
    const std::string path = joined(directory, pick(kDirectoryNames));
    // Refuses the directory itself and places inside it: when "src" is moved, "src/lib" is no
    // target. The slash keeps a name that merely begins with "src" usable.
    if (path == not_inside || path.rfind(not_inside + "/", 0) == 0) continue;
    if (known.count(path) != 0 || !free_of_case_clash(known, path) || !parents_are_directories(world, path)) continue;
    return path;
  }
  return std::nullopt;
}

}  // namespace vesk::git_compare
