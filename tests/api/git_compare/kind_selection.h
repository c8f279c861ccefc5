// Which steps and variants a comparison run may make. Each step kind can be on or off, and a few
// variants of the steps have names of their own:
//   status-no-scan   statuses without a scan of the working tree (compared when the tree has not
//                    changed since the last scan)
//   no-scan-after-history  statuses and staging without a scan compared also after a branch or
//                    history step, which wrote the working tree itself (without it, such a step
//                    counts as a change of the tree until a status scans again)
//   no-scan-kind-change  statuses and staging without a scan compared also once a file of the run
//                    has been replaced by a directory, or the reverse
//   check-dirty      statuses that check the dirty marks
//   stage-no-scan    staging without its own scan (after a status has marked what changed)
//   dirty            the dirty byte of staged paths held to git's second status letter
//   local-changes    branch and history steps while the working tree has unstaged changes or
//                    untracked files
//   conflicts        merges and reverts that leave conflicts
//   switch-reset     switches that drop local changes
//   reset-staged     such switches while changes are staged
//   reset-same-size  such switches to a branch with a file of the size HEAD has but other bytes
//   chmod-empty      changes of the executable bit of an empty file
//   remove-untracked removals and renames of files git does not track yet (or of directories
//                    holding one)
//   empty-history    merges of a branch merged already and reverts of changes undone already
//   sync-branch-point  syncs to the revision the current branch started from
//   removal-meets-directory  merges and reverts where one side removed a file that the other
//                    replaced by a directory of its name
//   merge-renamed    merges and reverts across a renamed file (git pairs the rename with the
//                    changes of its old name)
//   grown-directory  reverts of a commit that made a directory which has gained files since, and
//                    merges where one side removed a directory the other added files to
//   untracked-in-the-way  branch and history steps whose target has a path where the working tree
//                    holds a file git does not track, or while such a file stands where HEAD has a
//                    directory or in a directory where HEAD has a file (a switch that drops local
//                    changes stays out even so: it writes the target over such a file by design)
//   untracked-equals-target  with untracked-in-the-way, such steps also where the untracked file
//                    holds the bytes and the executable bit the target has at its path (git refuses,
//                    ours goes on over it: a file that holds the target's bytes is in nobody's way)
//   local-equals-target  switches, resets and syncs while a changed working file already holds the
//                    target's bytes, and (with merge-local-changes) merges and reverts while one holds
//                    the bytes of the other branch or of the reverted commit's parent
//   merge-local-changes  merges and reverts while files git tracks have unstaged changes
//   local-mode-change  branch and history steps while a file git tracks differs from HEAD in its
//                    executable bit only
//   stage-in-replaced  staging by name of a path inside a directory replaced by a file
//   stage-gone-directory  staging by name of a directory git tracks files in that is gone from the
//                    working tree, or of a path inside one
//   stage-while-away  staging while a directory of the tree is moved away
//   merge-mode-change  merges and reverts that carry a change of an executable bit
//   commit-unstaged  commits while nothing is staged (both sides must then refuse)
//   emptied-directory  branch and history steps while our revision holds a directory git cannot
//                    hold (one emptied of its files) where the working tree has none, or their
//                    target holds one where the working tree has a file, and such steps and commits
//                    while our side alone has a directory staged, and staging by name of a
//                    directory holding no file where git tracks a file at or above it (off by
//                    default: a directory is an entry of its own, so the file or the absence in its
//                    place is a local change, its deletion staged alone a staged state, and its
//                    stage stages the deletion of the file it stands over)
//   empty-meets-content  merges and reverts where ours holds an empty file and the other side a file
//                    with bytes at a path the base has no file at, or other bytes at (off by
//                    default: an empty file is no text, so ours leaves a conflict that keeps the
//                    empty file where git takes the bytes, or writes conflict markers)
//   modify-delete    merges and reverts where one side removed a file that the other changed
//                    (off by default: the side that removed it keeps it removed and the other
//                    side's bytes stand beside it, where git leaves those bytes at the path)
//   file-meets-directory  merges and reverts where a path is a file on one side and a directory on
//                    the other, neither as the base had it (off by default: a file of this side
//                    keeps its path against an incoming directory, and an incoming file that meets
//                    a directory of this side is refused before anything is written)
//   conflict-over-removal  with conflicts, merges and reverts that leave a conflict, or meet
//                    changes of both sides, at a path where the working tree holds no file (one git
//                    tracks that was removed, or replaced by a directory) (off by default: ours
//                    merges such changes with the working file, so it keeps the working tree's entry
//                    there as a conflict and writes the sides beside it, where git writes the merged
//                    or conflicted text at the path)
//   directory-over-renewed-file  with untracked-in-the-way, switches, resets and syncs while a
//                    directory of the working tree stands where HEAD and the target hold a file with
//                    the same bytes and bit that our two revisions keep as files of their own (added
//                    on each side, or removed and put back), or a file stands where they hold a
//                    directory with such a file (off by default: ours counts the other file as a
//                    change of the path and refuses to write it over the entry in its way, where
//                    git has nothing to write)
//   criss-cross      merges of two heads with more than one best common ancestor, of different
//                    trees (off by default: ours merges from one base, the newest of them, where
//                    git merges from a base made of them all)
//   change-staged    changes of a working file (or of a directory holding one) whose change is
//                    staged and not yet committed (off by default: a commit reads the working file
//                    of a staged path, by design, where git commits the bytes staged; and since the
//                    staged state holds no content of its own, a status tells such a path changed
//                    by its size and executable bit alone, a stage of a path staged already
//                    leaves it as it was, still marked changed, and a file staged where a directory
//                    staged as new stands is a new entry beside the deletion of the file before)
// The text form is a comma-separated list read from the default: "all", "none" or "default" set
// the whole selection, "+name" or "name" turns a kind or variant on, "-name" off.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "api/git_compare/step.h"

namespace vesk::git_compare {

class KindSelection {
 public:
  static KindSelection defaults();
  static KindSelection everything();
  // None, with the reason in `error`, for an unknown name.
  static std::optional<KindSelection> parse(std::string_view text, std::string& error);

  bool has(StepKind kind) const;
  bool has(std::string_view variant) const;
  // Every name that is on, sorted, comma-separated.
  std::string text() const;
  const std::set<std::string, std::less<>>& names() const { return names_; }
  // Whether every kind and variant of `other` is on here.
  bool covers(const KindSelection& other) const;

 private:
  bool set(std::string_view name, bool on);

  std::set<std::string, std::less<>> names_;
};

// The variant names, beside the kind names.
const std::set<std::string, std::less<>>& variant_names();

}  // namespace vesk::git_compare
