// The branch and history steps of a comparison run: each runs on both sides when it fits, and both
// sides must agree on whether it succeeds, on the conflicts it leaves and on the working tree after it.
#include <set>

#include "api/git_compare/comparison_run.h"

namespace vesk::git_compare {
namespace {

// Prefers stderr and falls back to stdout, without trailing newlines: status 1 with "fatal: x\n"
// gives "exit 1: fatal: x", and a silent program gives just "exit 1".
std::string git_text(const ProcessOutput& output) {
  std::string text = "exit " + std::to_string(output.status);
  std::string said = output.err.empty() ? output.out : output.err;
  while (!said.empty() && said.back() == '\n') said.pop_back();
  return said.empty() ? text : text + ": " + said;
}

// "" when both sides succeeded or both refused; otherwise both answers.
std::string outcome_differences(const CallAnswer& ours, const ProcessOutput& theirs) {
  // Only success is compared, not the numbers: our code 3 against git's exit 128 agrees, 0 against
  // 1 does not.
  if ((ours.code == 0) == (theirs.status == 0)) return "";
  return "  ours: " + ours.text() + "\n  git:  " + git_text(theirs) + "\n";
}

}  // namespace

StepOutcome ComparisonRun::branch_create(const Step& step) {
  const WorldView& view = world();
  if (!view.has_commit || detached_ || view.merge_pending || view.revert_pending || branches_.count(step.other) != 0) {
    return passed_over();
  }
  const size_t branch_point = head_record();
  const ProcessOutput theirs = git_->run({"switch", "-q", "-c", step.other});
  const CallAnswer ours = vesk_->branch_create(step.other);
  invalidate();
  if (std::string differences = outcome_differences(ours, theirs); !differences.empty()) {
    return mismatch_of("branch create", differences);
  }
  // The answers agree here, so our code stands for git's too. When both refused, no branch exists
  // and the bookkeeping must stay as it was.
  if (ours.code == 0) {
    branches_.insert(step.other);
    branch_points_[step.other] = branch_point;
    current_branch_ = step.other;
  }
  return {};
}

StepOutcome ComparisonRun::branch_switch(const Step& step) {
  const WorldView& view = world();
  const bool reset = step.flag;
  // Staged changes keep out a plain switch but not one that discards them.
  if (branches_.count(step.other) == 0 || step.other == current_branch_ || detached_ || view.merge_pending ||
      view.revert_pending || (view.staged && !reset)) {
    return passed_over();
  }
  const ProcessOutput theirs =
      reset ? git_->run({"switch", "-q", "--discard-changes", step.other}) : git_->run({"switch", "-q", step.other});
  const CallAnswer ours = vesk_->branch_switch(step.other, reset);
  invalidate();
  // current_branch_ follows git's answer, not ours, since later steps name this branch to git.
  if (theirs.status == 0) current_branch_ = step.other;
  // The trees are compared even when both sides refused, as a refused switch must leave the same
  // files behind on both.
  std::string differences = outcome_differences(ours, theirs) + working_tree_differences();
  if (differences.empty()) return {};
  return mismatch_of("switch", differences);
}

// Sorts git's answer into conflicts, refusal, already up to date or a new merge commit, and holds
// ours to the same one. Only the last adds a commit record.
StepOutcome ComparisonRun::merge(const Step& step) {
  const WorldView& view = world();
  if (branches_.count(step.other) == 0 || step.other == current_branch_ || detached_ || view.merge_pending ||
      view.revert_pending || view.staged) {
    return passed_over();
  }
  const std::string message = "merge " + step.other;
  // A merge that was up to date and one that made a commit both exit 0; only a moved head tells
  // them apart.
  const std::string head_before = git_->head();
  // With --no-ff git makes a merge commit even where it could fast-forward, so there is a commit
  // to pair with our revision.
  const ProcessOutput theirs = git_->run_merging({"merge", "-q", "--no-ff", "--no-edit", "-m", message, step.other});
  const CallAnswer ours = vesk_->merge(step.other, message);
  invalidate();
  // A nonzero exit alone may be a refusal that wrote nothing. Only a merge left pending means
  // conflicts, so git is asked again after the run.
  const bool git_conflicts = theirs.status != 0 && git_->merge_pending();
  if (git_conflicts) {
    std::string differences = ours.conflicts ? "" : "  git leaves conflicts, ours: " + ours.text() + ", no conflicts\n";
    differences += conflict_differences() + working_tree_differences();
    if (differences.empty()) return {};
    return mismatch_of("merge conflicts", differences);
  }
  std::string differences = outcome_differences(ours, theirs);
  // outcome_differences looks at success alone, so conflicts reported beside a success need this
  // check of their own.
  if (differences.empty() && ours.conflicts) differences = "  git merges cleanly, ours leaves conflicts\n";
  differences += working_tree_differences();
  if (!differences.empty()) return mismatch_of("merge", differences);
  if (theirs.status != 0) return {};
  if (git_->head() == head_before) {
    if (ours.revision.empty()) return {};
    return mismatch_of("merge", "  git: already up to date, ours made revision " + ours.revision + "\n");
  }
  if (ours.revision.empty()) return mismatch_of("merge", "  git made a merge commit, ours no revision: " + ours.text() + "\n");
  return record_commit("merge", ours);
}

// Settles each conflicted path with the same text on both sides, then commits on both, which
// concludes the pending merge or revert.
StepOutcome ComparisonRun::resolve() {
  const WorldView& view = world();
  if (!view.merge_pending && !view.revert_pending) return passed_over();
  const bool merging = view.merge_pending;
  // git's list serves both sides, so our library is told to resolve exactly the paths git holds as
  // conflicted.
  const std::vector<std::string> paths = git_->conflicted_paths();
  for (const auto& path : paths) {
    const std::string resolution = "resolution of " + path + "\n";
    for (const auto& root : {git_->root(), vesk_->root()}) {
      // The path may hold a directory, which a file cannot be written over, so whatever stands
      // there goes first.
      std::filesystem::remove_all(root / path);
      write_file(root / path, resolution, false);
    }
  }
  tree_changed_since_scan_ = true;
  std::vector<std::string> args = {"add", "-A", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  // Without a path, "git add -A --" would stage the whole working tree, so an empty list must skip
  // the call. The "--" keeps a path that begins with a dash from being read as an option.
  if (!paths.empty()) git_->must(args);
  const CallAnswer resolved = merging ? vesk_->merge_resolve(paths) : vesk_->revert_resolve(paths);
  if (resolved.code != 0) return mismatch_of("resolve", "  our resolution of the conflicts failed: " + resolved.text() + "\n");
  const std::string message = "resolve " + std::to_string(++commit_counter_);
  const CallAnswer ours = vesk_->commit(message);
  // --allow-empty lets git conclude a revert even when the resolved tree equals HEAD's, which a
  // plain commit would refuse.
  git_->must({"commit", "-q", "--no-edit", "--allow-empty", "-m", message});
  if (ours.code != 0) return mismatch_of("resolve", "  git concludes the " + std::string(merging ? "merge" : "revert") +
                                                     ", our commit: " + ours.text() + "\n");
  return record_commit("resolve", ours);
}

StepOutcome ComparisonRun::abort_pending() {
  const WorldView& view = world();
  if (!view.merge_pending && !view.revert_pending) return passed_over();
  // Taken before the abort, which ends the pending state that chooses the command on both sides.
  const bool merging = view.merge_pending;
  const ProcessOutput theirs = git_->run({merging ? "merge" : "revert", "--abort"});
  const CallAnswer ours = merging ? vesk_->merge_abort() : vesk_->revert_abort();
  invalidate();
  std::string differences = outcome_differences(ours, theirs) + working_tree_differences();
  if (differences.empty()) return {};
  return mismatch_of("abort", differences);
}

// Goes by the records, not by git's history. For a branch started at record 2 with records 3 and 4
// made on it, 2, 3 and 4 qualify; 1 does not, though it is an ancestor. A record that a reset took
// off the branch still qualifies.
bool ComparisonRun::on_current_branch(size_t commit) const {
  if (commit >= commits_.size()) return false;
  auto point = branch_points_.find(current_branch_);
  return commits_[commit].branch == current_branch_ || (point != branch_points_.end() && point->second == commit);
}

StepOutcome ComparisonRun::branch_reset(const Step& step) {
  const WorldView& view = world();
  if (detached_ || view.merge_pending || view.revert_pending || view.staged || !on_current_branch(step.number)) {
    return passed_over();
  }
  const CommitRecord target = commits_[step.number];
  // --keep carries local changes over, and refuses when a locally changed file differs between
  // HEAD and the target. Either way the tree comparison below applies.
  const ProcessOutput theirs = git_->run({"reset", "-q", "--keep", target.git});
  const CallAnswer ours = vesk_->branch_reset(target.vesk);
  invalidate();
  std::string differences = outcome_differences(ours, theirs) + working_tree_differences();
  if (differences.empty()) return {};
  return mismatch_of("branch reset", differences);
}

StepOutcome ComparisonRun::revert(const Step& step) {
  const WorldView& view = world();
  if (detached_ || view.merge_pending || view.revert_pending || view.staged || step.number >= commits_.size()) {
    return passed_over();
  }
  const CommitRecord target = commits_[step.number];
  // The commit may come from any branch, but must be reachable from HEAD. Merge commits stay out
  // because git reverts one only when told which parent to keep.
  if (!git_->is_ancestor_of_head(target.git) || git_->is_merge_commit(target.git)) return passed_over();
  const std::string head_before = git_->head();
  const ProcessOutput theirs = git_->run_merging({"revert", "--no-edit", target.git});
  const CallAnswer ours = vesk_->revert(target.vesk, "revert " + std::to_string(step.number));
  invalidate();
  if (theirs.status != 0 && git_->revert_pending()) {
    std::string differences = ours.conflicts ? "" : "  git leaves conflicts, ours: " + ours.text() + ", no conflicts\n";
    differences += conflict_differences() + working_tree_differences();
    if (differences.empty()) return {};
    return mismatch_of("revert conflicts", differences);
  }
  // git exits nonzero here though it refused nothing, so ours is judged by whether it made a
  // revision, not by its code. The match relies on git's English wording, and both streams are
  // searched for it.
  if (theirs.status != 0 && (theirs.out + theirs.err).find("nothing to commit") != std::string::npos) {
    // The revision's changes are undone already: git makes no commit and leaves nothing pending.
    git_->run({"revert", "--quit"});
    std::string differences = ours.revision.empty() ? "" : "  git: nothing to revert, ours made revision " + ours.revision + "\n";
    differences += working_tree_differences();
    if (differences.empty()) return {};
    return mismatch_of("revert", differences);
  }
  std::string differences = outcome_differences(ours, theirs);
  if (differences.empty() && ours.conflicts) differences = "  git reverts cleanly, ours leaves conflicts\n";
  differences += working_tree_differences();
  if (!differences.empty()) return mismatch_of("revert", differences);
  if (theirs.status != 0 || git_->head() == head_before) return {};
  if (ours.revision.empty()) return mismatch_of("revert", "  git made a revert commit, ours no revision: " + ours.text() + "\n");
  return record_commit("revert", ours);
}

// With step.flag the target is the head of the current branch, otherwise the record step.number.
// current_branch_ keeps its name while HEAD is detached, which is what lets a later sync return to
// it.
StepOutcome ComparisonRun::sync(const Step& step) {
  const WorldView& view = world();
  if (view.merge_pending || view.revert_pending || view.staged) return passed_over();
  const std::string branch_head = trimmed_head_of(current_branch_);
  std::string git_target = branch_head;
  std::string our_target;
  if (!step.flag) {
    if (!on_current_branch(step.number)) return passed_over();
    git_target = commits_[step.number].git;
    our_target = commits_[step.number].vesk;
    // A branch reset may have dropped this record from the branch, and on_current_branch does not
    // notice that, so git is asked for the ancestry.
    if (git_->run({"merge-base", "--is-ancestor", git_target, branch_head}).status != 0) return passed_over();
  }
  if (git_target == git_->head()) return passed_over();
  // A numbered record can be the branch head as well. git then checks out the branch by name, so
  // that HEAD is attached again and not left detached at the same commit.
  const bool to_branch_head = git_target == branch_head;
  const ProcessOutput theirs = to_branch_head ? git_->run({"checkout", "-q", current_branch_})
                                              : git_->run({"checkout", "-q", "--detach", git_target});
  const CallAnswer ours = vesk_->sync(our_target);
  invalidate();
  if (theirs.status == 0) detached_ = !to_branch_head;
  std::string differences = outcome_differences(ours, theirs) + working_tree_differences();
  if (differences.empty()) return {};
  return mismatch_of("sync", differences);
}

// Commits the revision shown while detached on top of its branch. With the branch at commit 5 and
// HEAD at 3, the new commit has 5 as its parent and the files of 3.
StepOutcome ComparisonRun::restore() {
  const WorldView& view = world();
  if (!detached_ || view.merge_pending || view.revert_pending || view.staged) return passed_over();
  const std::string message = "restore " + std::to_string(++commit_counter_);
  // Moves HEAD alone and leaves index and working tree as they are, so the shown revision now
  // reads as staged changes against the branch head. This needs an index without staged changes
  // beforehand, as checked above.
  git_->must({"symbolic-ref", "HEAD", "refs/heads/" + current_branch_});
  const bool changes = git_->has_staged_changes();
  if (changes) git_->must({"commit", "-q", "-m", message});
  detached_ = false;
  const CallAnswer ours = vesk_->restore(message);
  invalidate();
  if (ours.code != 0) return mismatch_of("restore", "  git commits the shown revision on its branch, ours: " + ours.text() + "\n");
  if (std::string differences = working_tree_differences(); !differences.empty()) return mismatch_of("restore", differences);
  // Equal trees gave git nothing to commit, so there is no commit to pair with a revision of ours.
  if (!changes) return {};
  return record_commit("restore", ours);
}

// Finds the newest record of git's HEAD; commits_.size() means that none matches.
size_t ComparisonRun::head_record() {
  const std::string head = git_->head();
  // The test comes before the decrement, so three records are visited as 2, 1, 0 and an empty list
  // not at all.
  for (size_t i = commits_.size(); i-- > 0;) {
    if (commits_[i].git == head) return i;
  }
  return commits_.size();
}

// The full ref name keeps a tag of the same name from being taken. The newline must go, as callers
// compare the hash with others.
std::string ComparisonRun::trimmed_head_of(const std::string& branch) const {
  std::string out = git_->must({"rev-parse", "refs/heads/" + branch});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace vesk::git_compare
