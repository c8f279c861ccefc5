// The peer side of the comparison: a git repository in its own working tree, driven through the
// `git` command with a fixed identity and configuration and no global or system configuration.
// Used from the test thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/git_compare/process_run.h"
#include "api/git_compare/tree_files.h"

namespace vesk::git_compare {

// One line of `git status --porcelain=v1`: its two letters and its path.
struct GitStatusLine {
  char index = ' ';
  char worktree = ' ';
  std::string path;
};

class GitTwin {
 public:
  // Makes an empty repository in `root` on the branch "main"; `home` stands in for the user's home.
  GitTwin(std::filesystem::path root, const std::filesystem::path& home);

  const std::filesystem::path& root() const { return root_; }

  // Runs git with `args` in the working tree.
  ProcessOutput run(const std::vector<std::string>& args) const;
  // The same, failing the run (an exception) unless git succeeds.
  std::string must(const std::vector<std::string>& args) const;
  // Runs a merge or revert. git's merge can remove an untracked file that stands where the tracked
  // tree holds a directory, or write a tracked file in place of a directory of untracked files, and
  // then refuse; when it refuses and leaves nothing pending, the files are put back as they were, so
  // that a refusal leaves the working tree as it found it (as ours does) and the two trees stay
  // comparable.
  ProcessOutput run_merging(const std::vector<std::string>& args) const;

  std::vector<GitStatusLine> status() const;
  bool has_staged_changes() const;
  bool has_commit() const;
  std::string head() const;                  // the hash of HEAD
  std::string current_branch() const;        // empty when HEAD is detached
  std::vector<std::string> index_paths() const;
  std::vector<std::string> conflicted_paths() const;
  bool merge_pending() const;
  bool revert_pending() const;
  bool is_ancestor_of_head(const std::string& commit) const;
  bool is_merge_commit(const std::string& commit) const;
  // Whether merging `branch` into HEAD would leave conflicts, found without touching the tree.
  bool merge_would_conflict(const std::string& branch) const;
  // The paths that merging `branch` into HEAD, or reverting `commit` on HEAD, would leave in
  // conflict, found without touching this working tree or its index.
  std::set<std::string> merge_conflicted_paths(const std::string& branch) const;
  std::set<std::string> revert_conflicted_paths(const std::string& commit) const;
  // The paths that both `one` and `other` changed from `base`.
  std::set<std::string> changed_on_both(const std::string& base, const std::string& one, const std::string& other) const;
  // Whether, from `base`, one side renamed a file whose old path the other side changed: git pairs
  // the two in a merge.
  bool rename_meets_change(const std::string& base, const std::string& one, const std::string& other) const;
  std::string merge_base(const std::string& a, const std::string& b) const;
  // Whether `a` and `b` have more than one best common ancestor and those hold different trees: git
  // then merges against a base made of them all.
  bool has_differing_merge_bases(const std::string& a, const std::string& b) const;
  // The first parent of `commit`, or for a first commit the tree of no files.
  std::string parent_or_empty_tree(const std::string& commit) const;
  // Whether reverting `commit` on HEAD would leave conflicts (tried in a working tree of its own,
  // so that this one and its index stay as they are).
  bool revert_would_conflict(const std::string& commit) const;
  // Whether `commit` made a directory that HEAD holds files in which `commit` did not add.
  bool made_directory_grown_since(const std::string& commit) const;
  // Whether, from `base`, the side `deleting` removed a directory in which the side `growing` added
  // files.
  bool deletes_directory_grown_on(const std::string& base, const std::string& deleting, const std::string& growing) const;
  // Whether, from `base`, one side replaced a file by a directory of its name while the other side
  // removed the file.
  bool removal_meets_directory(const std::string& base, const std::string& one, const std::string& other) const;
  // Whether a path is an empty file on the side `empty` and a file with bytes on the side `full`
  // where `base` holds no file or neither side's file: git merges the empty file with the bytes as
  // text, cleanly where the base has no file and with conflict markers where it has other bytes.
  bool empty_meets_content(const std::string& base, const std::string& empty, const std::string& full) const;
  // Whether, from `base`, one side removed a file that the other side changed and still holds.
  bool deletion_meets_change(const std::string& base, const std::string& one, const std::string& other) const;
  // Whether a path is a file on one side and a directory on the other, neither as `base` had it.
  bool file_meets_directory(const std::string& base, const std::string& one, const std::string& other) const;
  // Whether from `from` to `to` the executable bit of a file changes.
  bool changes_mode(const std::string& from, const std::string& to) const;
  // The paths of the files and directories of a commit's tree.
  std::set<std::string> tree_paths(const std::string& commit) const;
  // Whether reverting `commit` on HEAD would change nothing (its changes are undone already).
  bool revert_changes_nothing(const std::string& commit) const;
  // The files of a commit's tree, with their bytes.
  FileMap tree_of(const std::string& commit) const;

 private:
  std::string blob(const std::string& hash) const;
  // Each file and directory of a commit's tree, by path: its type ("blob", "tree") and hash.
  std::map<std::string, std::pair<std::string, std::string>> tree_entries(const std::string& commit) const;
  // The paths of the files (not the directories) of a commit's tree.
  std::set<std::string> file_paths(const std::string& commit) const;
  // The size of each file of a commit's tree, by path.
  std::map<std::string, uint64_t> file_sizes(const std::string& commit) const;
  // A revert of `commit` on HEAD tried in a working tree of its own: whether it leaves conflicts, and
  // whether it changes nothing.
  std::pair<bool, bool> probe_revert(const std::string& commit) const;
  // The old paths of the files renamed from `from` to `to`, and every path changed there.
  std::set<std::string> renamed_from(const std::string& from, const std::string& to) const;
  std::set<std::string> changed_paths(const std::string& from, const std::string& to) const;
  ProcessOutput run_in(const std::filesystem::path& directory, const std::vector<std::string>& args) const;

  std::filesystem::path root_;
  std::vector<std::string> environment_;
  mutable uint64_t commit_clock_ = 1700000000;  // the commit time of the last call, in seconds
  mutable std::map<std::string, std::string> blobs_;
};

}  // namespace vesk::git_compare
