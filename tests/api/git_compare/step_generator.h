// Makes the steps of a randomized run from a seed: changes of the working tree, staging, commits,
// branches and history, each fitted to the tree and history as they stand, with a status after
// almost every step. Only the kinds and variants of its selection are made.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "api/git_compare/comparison_run.h"
#include "api/git_compare/kind_selection.h"
#include "api/git_compare/step.h"

namespace vesk::git_compare {

class StepGenerator {
 public:
  StepGenerator(uint64_t seed, KindSelection selection);

  // The next step for the run as it stands.
  Step next(ComparisonRun& run);
  // Whether `step` is one this generator could make for the run as it stands (its kind and variants
  // selected, its paths among those a change may touch), so that a shrunk list stays inside the
  // selection.
  bool allows(const Step& step, ComparisonRun& run) const;

 private:
  // The paths a change of the tree may touch, and those of them that may go away.
  struct ChangeTargets {
    std::vector<std::string> files;
    std::vector<std::string> directories;
    std::vector<std::string> going_files;
    std::vector<std::string> going_directories;
  };
  ChangeTargets change_targets(const WorldView& world) const;
  bool allows_tree_change(const Step& step, const WorldView& world) const;
  // A step of `kind` that fits the world, or none when nothing fits it now.
  std::optional<Step> make(StepKind kind, ComparisonRun& run);
  std::optional<Step> make_tree_change(StepKind kind, const WorldView& world);
  std::optional<Step> make_history_step(StepKind kind, ComparisonRun& run);
  // The kinds that may come now, each with its weight.
  std::vector<std::pair<StepKind, int>> candidates(const WorldView& world) const;
  // Whether a file git does not track stands where `target`'s tree has a file or directory, or
  // where HEAD has a directory, or in a directory where HEAD has a file (unless the selection lets
  // such steps come). A step that drops local changes (`drops_changes`) is held back always: ours
  // writes the target over such a file by design, where git refuses. Where the selection lets them
  // come, a step is still held back where such a file holds the bytes and the bit `target` has at
  // its path (unless the selection lets those come too): ours goes on over it by design.
  // Whether a merge or revert would leave a conflict, or meet changes of both sides, at a path where
  // the working tree holds no file (one git tracks that was removed, or replaced by a directory),
  // unless the selection lets such steps come: ours keeps the working tree's entry there by design
  // and writes the sides beside it.
  bool conflicts_over_removed_file(ComparisonRun& run, const std::string& branch, const std::string& reverted) const;
  bool blocked_by_untracked(const WorldView& world, ComparisonRun& run, const std::string& target,
                            bool drops_changes = false) const;
  // Whether a changed working file already holds the bytes `target` has there, or the bytes and the
  // executable bit where only the bit changed (unless the selection lets such steps come).
  // Whether a directory of the working tree stands where HEAD and `target` hold a file with the
  // same bytes and bit that our two revisions keep as files of their own (added on each side, or
  // removed and put back): ours counts that as a change of the file and refuses to write it over the
  // directory, where git has nothing to write.
  bool directory_over_renewed_file(const WorldView& world, ComparisonRun& run, const std::string& target) const;
  bool local_file_is_target(const WorldView& world, ComparisonRun& run, const std::string& target) const;
  // Whether a file git tracks differs from HEAD in its executable bit only (unless the selection
  // lets branch and history steps come then).
  bool has_mode_only_change(const WorldView& world, ComparisonRun& run) const;
  // Whether `target` has a file of the size HEAD has but other bytes (unless the selection lets
  // switches that drop local changes come then).
  bool rewrites_same_size(ComparisonRun& run, const std::string& target) const;
  // Whether our side holds a directory that git cannot hold (one emptied of its files, which our
  // side keeps as an entry of its own): in our current revision where our working tree holds no
  // directory or where `target` (when not empty) has a file, or in our revision beside `target`
  // where our working tree holds a file at it or above it (unless the selection lets branch and
  // history steps come then).
  bool meets_kept_directory(const WorldView& world, ComparisonRun& run, const std::string& target) const;
  // Whether our staged state marks a directory as staged while git has nothing staged: our side
  // would commit it, and refuses branch and history steps for it (unless the selection lets such
  // steps and commits come then).
  bool stages_kept_directory(const WorldView& world, ComparisonRun& run) const;
  // Whether merging `branch`, or reverting `commit`, stays inside the selection's variants.
  bool merge_fits(ComparisonRun& run, const std::string& branch) const;
  bool revert_fits(ComparisonRun& run, const std::string& commit) const;
  Step make_status();

  size_t below(size_t count) { return count == 0 ? 0 : static_cast<size_t>(random_() % count); }
  bool chance(int percent) { return static_cast<int>(random_() % 100) < percent; }
  template <class Container>
  std::string pick(const Container& items);

  std::string new_content();
  std::string edited(const std::string& bytes);
  std::optional<std::string> same_size_edited(const std::string& bytes);
  std::optional<std::string> new_file_path(const WorldView& world);
  std::optional<std::string> new_directory_path(const WorldView& world, const std::string& not_inside);

  std::mt19937_64 random_;
  KindSelection selection_;
  bool status_due_ = false;
  uint32_t branch_counter_ = 0;
};

}  // namespace vesk::git_compare
