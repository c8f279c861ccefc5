// One comparison run: the library's repository and a git repository in twin working trees, the same
// steps applied to both, and after each step the answers held against each other (statuses, commits,
// the outcome of branch and history steps, the working trees byte for byte). The run stops at the
// first mismatch, which it describes with both answers.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/git_compare/git_twin.h"
#include "api/git_compare/kind_selection.h"
#include "api/git_compare/step.h"
#include "api/git_compare/tree_files.h"
#include "api/git_compare/vesk_twin.h"

namespace vesk::git_compare {

// A revision both sides made in one step.
struct CommitRecord {
  std::string vesk;    // our revision, 64 hexadecimal digits
  std::string git;     // the git commit
  std::string branch;  // the branch it was made on
};

// What the steps of a run may build on, as the git side shows it after the last step.
struct WorldView {
  TreeListing tree;
  std::set<std::string> index;  // the paths git tracks
  std::set<std::string> head;   // the files of HEAD
  bool has_commit = false;
  bool staged = false;          // git has staged changes
  std::set<std::string> staged_paths;  // the paths of those changes
  bool local_changes = false;   // unstaged changes or untracked files
  bool tracked_changes = false; // unstaged changes of files git tracks
  bool merge_pending = false;
  bool revert_pending = false;
  bool detached = false;        // the working tree shows an older revision of its branch
  std::string branch;
  std::set<std::string> branches;
  std::set<std::string> unmerged_branches;  // the other branches whose head HEAD does not contain
  std::vector<CommitRecord> commits;
  std::map<std::string, size_t> branch_points;  // the commit each created branch started from
  std::set<std::string> away;                   // directories moved out of the tree
};

// The outcome of one step: passed over (its paths did not fit), or applied, with a mismatch or not.
struct StepOutcome {
  bool skipped = false;
  std::string category;  // of a mismatch: what disagreed ("status", "commit tree", "switch", ...)
  std::string mismatch;  // "" when both sides agreed
};

inline StepOutcome passed_over() { return StepOutcome{true, "", ""}; }
inline StepOutcome mismatch_of(std::string category, std::string text) {
  return StepOutcome{false, std::move(category), std::move(text)};
}

class ComparisonRun {
 public:
  ComparisonRun(const std::filesystem::path& scratch, const KindSelection& selection);
  ~ComparisonRun();
  ComparisonRun(const ComparisonRun&) = delete;
  ComparisonRun& operator=(const ComparisonRun&) = delete;

  // Failures of the harness itself (git refusing a setup step, a file that cannot be written) end
  // the step as a mismatch of category "harness".
  StepOutcome apply(const Step& step);
  const WorldView& world();
  // The git side, for the questions a step generator asks about history (read only).
  const GitTwin& git() const { return *git_; }
  // Our working tree, for the tests that make the two trees differ on purpose.
  const std::filesystem::path& vesk_root() const { return vesk_->root(); }
  // Our side, for the questions a step generator asks about what git cannot show (git keeps no
  // record of a directory): the directories, empty or not, of our revision recorded beside git's
  // commit `git_commit` (a commit or a ref git resolves), none when no revision of ours is recorded
  // there; and the directories our staged state marks as staged (added or deleted).
  const std::set<std::string>& our_directories(const std::string& git_commit);
  const std::set<std::string>& our_staged_directories();
  // The files of our revision recorded beside git's commit `git_commit`, each with the content
  // address and file id our state gives it (none when no revision of ours is recorded there): a
  // file both revisions hold with the same bytes may be a file of its own on each side.
  const std::map<std::string, std::string>& our_files(const std::string& git_commit);

 private:
  StepOutcome apply_tree_change(const Step& step);
  // Runs the operation; a branch or history step then counts as a change of the tree for the
  // comparisons made without a scan, unless the selection compares those after it too.
  StepOutcome apply_operation(const Step& step);
  StepOutcome run_operation(const Step& step);

  // Whether a status or staging without a scan is held to git now: the tree has not changed since
  // the last scan and, unless the selection holds those too, no file of the run has been replaced
  // by a directory or the reverse.
  bool without_scan_comparable() const;
  StepOutcome status(const Step& step);
  StepOutcome stage(const Step& step);
  StepOutcome commit();
  StepOutcome branch_create(const Step& step);
  StepOutcome branch_switch(const Step& step);
  StepOutcome merge(const Step& step);
  StepOutcome resolve();
  StepOutcome abort_pending();
  StepOutcome branch_reset(const Step& step);
  StepOutcome revert(const Step& step);
  StepOutcome sync(const Step& step);
  StepOutcome restore();

  // After a commit of ours failed where git's succeeds: whether our head is still the revision it
  // was at before, read by a status without a scan.
  std::string our_head_after_failure();
  // Compares the committed trees of the two sides' latest commits and records them.
  StepOutcome record_commit(const std::string& what, const CallAnswer& ours);
  // Compares the working trees, conflict labels and our side copies of conflicted files set aside.
  std::string working_tree_differences() const;
  // The paths git holds in conflict while a merge or revert is pending.
  std::set<std::string> pending_conflicts() const;
  // Compares the conflicted paths of a pending merge or revert.
  std::string conflict_differences();
  std::vector<std::string> git_pathspec(const std::vector<std::string>& paths);
  // Whether a commit (by its place in the run) was made on the current branch or is where it began.
  bool on_current_branch(size_t commit) const;
  // The place in the run of the commit git's HEAD is at; the count of commits when none.
  size_t head_record();
  std::string trimmed_head_of(const std::string& branch) const;
  // The directories of our revision `revision`, or with "" the staged ones of our staged state.
  const std::set<std::string>& dumped_directories(const std::string& revision);
  // Our revision recorded beside git's commit `git_commit`; empty when none is.
  std::string our_revision_of(const std::string& git_commit) const;
  void invalidate() {
    world_valid_ = false;
    our_directories_.erase("");
  }

  std::filesystem::path scratch_;
  KindSelection selection_;
  std::unique_ptr<GitTwin> git_;
  std::unique_ptr<VeskTwin> vesk_;
  WorldView world_;
  bool world_valid_ = false;
  // The directories of our revisions by revision, and the staged ones of our staged state by ""
  // until a step runs.
  std::map<std::string, std::set<std::string>> our_directories_;
  // The files of our revisions with their addresses, by revision.
  std::map<std::string, std::map<std::string, std::string>> our_files_;
  bool tree_changed_since_scan_ = true;
  bool kind_changed_ = false;  // a file was replaced by a directory, or the reverse
  std::vector<CommitRecord> commits_;
  std::map<std::string, size_t> branch_points_;
  std::set<std::string> branches_ = {"main"};
  std::set<std::string> away_;
  bool detached_ = false;
  std::string current_branch_;
  uint32_t commit_counter_ = 0;
};

}  // namespace vesk::git_compare
