/*
 * Runs the git command as a child process against one repository and turns its NUL-separated
 * output into sets, maps and flags that a comparison can use. Queries and changes go through
 * run_in, which adds the fixed settings, the environment and a fresh commit time; run keeps the
 * exit status for the caller to read, while must turns a failure into an exception. Questions
 * about a merge are answered from commits and trees, and questions about a revert are tried out in
 * a temporary second working tree, so neither disturbs the files under comparison. The state kept
 * between calls is the commit clock and a cache of file contents by hash, both changed from const
 * methods without a lock.
 */
#include "api/git_compare/git_twin.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>

namespace vesk::git_compare {
namespace {

// What every git command of the comparison runs with: a fixed identity, the executable bit and
// letter case taken as they are, no line-ending conversion, diff3 conflict blocks, no guessing of
// renamed directories in merges (a file added to a directory the other side renamed stays where it
// was added), and nothing that runs in the background.
const std::vector<std::string> kConfiguration = {
    "user.name=Vesk Compare", "user.email=compare@vesk.invalid", "core.fileMode=true",   "core.ignorecase=false",
    "core.autocrlf=false",    "core.quotePath=false",            "init.defaultBranch=main", "merge.conflictStyle=diff3",
    "advice.detachedHead=false", "gc.auto=0", "maintenance.auto=false", "commit.gpgSign=false",
    "core.untrackedCache=false", "core.fsmonitor=false", "status.renames=false", "diff.renames=false",
    "merge.directoryRenames=false",
};

// A NUL ends a field, so "a\0b\0" gives "a" and "b" with no empty field after them. An empty field
// in the middle is kept: "a\0\0b" gives "a", "" and "b", and merge_conflicted_paths needs that
// empty one to know where its paths end.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Takes off the line end that git prints after a hash or a name, so that results can be compared
// and put into further arguments. Spaces stay.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// The parameter `root` is moved from here, so the body has to use root_. The directory must exist
// before init runs in it, and a failing init throws out of the constructor.
GitTwin::GitTwin(std::filesystem::path root, const std::filesystem::path& home) : root_(std::move(root)) {
  const char* path = std::getenv("PATH");
  environment_ = {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
                  "HOME=" + home.string(),
                  "GIT_CONFIG_NOSYSTEM=1",
                  "GIT_CONFIG_GLOBAL=/dev/null",
                  "GIT_TERMINAL_PROMPT=0",
                  "GIT_EDITOR=true",
                  "LC_ALL=C",
                  "TZ=UTC"};
  std::filesystem::create_directories(root_);
  must({"init", "-q", "-b", "main"});
}

ProcessOutput GitTwin::run(const std::vector<std::string>& args) const { return run_in(root_, args); }

// Takes a picture of the files before the command and, on a refusal, a second one after it, then
// undoes the difference between the two. Only files are put back; the index is not written here.
ProcessOutput GitTwin::run_merging(const std::vector<std::string>& args) const {
  const FileMap before = list_tree(root_).files;
  ProcessOutput output = run(args);
  // A merge or revert that stopped at conflicts also has a non-zero status, but it leaves
  // MERGE_HEAD or REVERT_HEAD behind. Its conflict blocks are the result to compare, so they must
  // not be undone.
  if (output.status == 0 || merge_pending() || revert_pending()) return output;
  // What git wrote before it refused goes first: a file it made may stand where a directory of
  // the files it removed was.
  const FileMap after = list_tree(root_).files;
  for (const auto& [path, entry] : after) {
    if (before.count(path) == 0) std::filesystem::remove(root_ / path);
  }
  for (const auto& [path, entry] : before) {
    auto now = after.find(path);
    // A file that still has its old entry is left alone; one that is gone or differs is written
    // again from the bytes read before the command.
    if (now != after.end() && now->second == entry) continue;
    const std::filesystem::path target = root_ / path;
    // git removes a directory once its last file is gone, so the parents may have to be made again
    // before the file can be written.
    std::filesystem::create_directories(target.parent_path());
    write_file(target, entry.bytes, entry.executable);
  }
  return output;
}

// Shared by commands in the main working tree and those in a probe tree. The "-c" settings stand
// before `args` because git takes them only ahead of the subcommand, and given this way they
// outrank the repository's own configuration.
ProcessOutput GitTwin::run_in(const std::filesystem::path& directory, const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"git"};
  for (const auto& setting : kConfiguration) {
    argv.push_back("-c");
    argv.push_back(setting);
  }
  argv.insert(argv.end(), args.begin(), args.end());
  // Each call its own second of commit time: two commits of the same tree, parents and message made
  // within one second would otherwise be one commit, shared by the branches that made them apart.
  std::vector<std::string> environment = environment_;
  // The clock moves on for queries too, not just for commits: the constructor's init gets
  // @1700000001 and the next call @1700000002. The times depend on the number of calls before, so
  // the same sequence of calls gives the same commit hashes again.
  const std::string date = "@" + std::to_string(++commit_clock_) + " +0000";
  environment.push_back("GIT_AUTHOR_DATE=" + date);
  environment.push_back("GIT_COMMITTER_DATE=" + date);
  return run_process(argv, directory, environment);
}

// Returns standard output alone, since callers parse it. For commands whose non-zero status is an
// answer, such as `diff --quiet`, use run instead.
std::string GitTwin::must(const std::vector<std::string>& args) const {
  ProcessOutput output = run(args);
  if (output.status != 0) {
    std::string command = "git";
    for (const auto& arg : args) command += " " + arg;
    throw std::runtime_error(command + " failed (" + std::to_string(output.status) + "): " + output.err + output.out);
  }
  return output.out;
}

// With "-z" paths come unquoted, and "--no-renames" keeps each entry to one field; a rename would
// bring its old path as a second field, which would be read here as an entry of its own. "-uall"
// names the files inside an untracked directory instead of the directory.
std::vector<GitStatusLine> GitTwin::status() const {
  std::vector<GitStatusLine> lines;
  for (const auto& entry : split_nul(must({"status", "--porcelain=v1", "-uall", "-z", "--no-renames"}))) {
    // An entry is two letters, a space and a path, as in " M a", so anything shorter than four
    // characters holds no path.
    if (entry.size() < 4) continue;
    lines.push_back(GitStatusLine{entry[0], entry[1], entry.substr(3)});
  }
  return lines;
}

// Before the first commit there is no HEAD to compare with, so any path in the index counts as
// staged. After that the exit status tells: 0 means the index equals HEAD.
bool GitTwin::has_staged_changes() const {
  if (!has_commit()) return !index_paths().empty();
  return run({"diff", "--cached", "--quiet"}).status != 0;
}

bool GitTwin::has_commit() const { return run({"rev-parse", "-q", "--verify", "HEAD"}).status == 0; }

// Throws before the first commit, when HEAD names nothing yet; ask has_commit first.
std::string GitTwin::head() const { return trimmed(must({"rev-parse", "HEAD"})); }

// Uses run because symbolic-ref fails on a detached HEAD, where the empty output is the answer. On
// a branch without commits it still gives the name.
std::string GitTwin::current_branch() const { return trimmed(run({"symbolic-ref", "--short", "-q", "HEAD"}).out); }

// During a conflict git lists a path once for each of its stages in the index, so the result can
// hold duplicates.
std::vector<std::string> GitTwin::index_paths() const { return split_nul(must({"ls-files", "-z"})); }

std::vector<std::string> GitTwin::conflicted_paths() const {
  return split_nul(must({"diff", "--name-only", "--diff-filter=U", "-z"}));
}

// Looks for the file git keeps while a merge is unfinished. This works in the main working tree,
// where .git is a directory; in an added one, such as the probe tree, .git is a file that points
// elsewhere.
bool GitTwin::merge_pending() const { return std::filesystem::exists(root_ / ".git" / "MERGE_HEAD"); }

bool GitTwin::revert_pending() const { return std::filesystem::exists(root_ / ".git" / "REVERT_HEAD"); }

// A commit counts as its own ancestor, so HEAD itself gives true. A name git can't resolve gives
// false, not an exception.
bool GitTwin::is_ancestor_of_head(const std::string& commit) const {
  return run({"merge-base", "--is-ancestor", commit, "HEAD"}).status == 0;
}

// "^2" names the second parent, which only a merge has.
bool GitTwin::is_merge_commit(const std::string& commit) const {
  return run({"rev-parse", "-q", "--verify", commit + "^2"}).status == 0;
}

// merge-tree merges in the object store alone and exits with 0 only for a clean result. Any other
// status, also that of a name git can't resolve, counts as a conflict.
bool GitTwin::merge_would_conflict(const std::string& branch) const {
  return run({"merge-tree", "--write-tree", "HEAD", branch}).status != 0;
}

std::set<std::string> GitTwin::merge_conflicted_paths(const std::string& branch) const {
  // "<tree>\0<path>\0...\0\0<messages>": the conflicted paths follow the tree, up to an empty field.
  const ProcessOutput merged = run({"merge-tree", "--write-tree", "--name-only", "-z", "HEAD", branch});
  std::set<std::string> out;
  if (merged.status == 0) return out;
  const auto fields = split_nul(merged.out);
  // Field 0 is the tree's hash, so paths start at 1. For "T\0a\0b\0\0..." this takes a and b and
  // stops at the empty field, before the messages.
  for (size_t i = 1; i < fields.size() && !fields[i].empty(); ++i) out.insert(fields[i]);
  return out;
}

// The revert's status is not looked at, since a conflict makes it non-zero; the unmerged paths
// left in the probe's index are the answer.
std::set<std::string> GitTwin::revert_conflicted_paths(const std::string& commit) const {
  const std::filesystem::path probe = root_.parent_path() / "probe-tree";
  // revert_conflicted_paths and probe_revert use the same directory beside root_, so one probe has
  // to end before the next begins. What an interrupted one left there is removed first.
  std::filesystem::remove_all(probe);
  // "--detach" is needed because git refuses to check out in a second working tree a branch that
  // the first one has checked out.
  must({"worktree", "add", "-q", "--detach", probe.string(), "HEAD"});
  run_in(probe, {"revert", "--no-commit", commit});
  std::set<std::string> out;
  for (const auto& path : split_nul(run_in(probe, {"diff", "--name-only", "-z", "--diff-filter=U"}).out)) {
    if (!path.empty()) out.insert(path);
  }
  // Without "--force" git would refuse to remove the tree, as the revert left uncommitted changes
  // in it.
  must({"worktree", "remove", "--force", probe.string()});
  return out;
}

// "-M" turns rename detection on for this command, against the diff.renames=false of the common
// configuration.
std::set<std::string> GitTwin::renamed_from(const std::string& from, const std::string& to) const {
  // "R<score>\0<old>\0<new>\0" per renamed file.
  const auto fields = split_nul(must({"diff", "-M", "--name-status", "-z", "--diff-filter=R", from, to}));
  std::set<std::string> out;
  // Steps over three fields at a time and takes the middle one: "R100\0old\0new\0" gives "old".
  for (size_t i = 0; i + 2 < fields.size(); i += 3) out.insert(fields[i + 1]);
  return out;
}

// Without rename detection a renamed file shows up under both its old and its new path, as a
// deletion and an addition.
std::set<std::string> GitTwin::changed_paths(const std::string& from, const std::string& to) const {
  const auto paths = split_nul(must({"diff", "--no-renames", "--name-only", "-z", from, to}));
  return std::set<std::string>(paths.begin(), paths.end());
}

// Compares paths only: a file that both sides changed in the same way is in the result too.
std::set<std::string> GitTwin::changed_on_both(const std::string& base, const std::string& one,
                                               const std::string& other) const {
  const std::set<std::string> changed = changed_paths(base, one);
  std::set<std::string> out;
  for (const auto& path : changed_paths(base, other)) {
    if (changed.count(path) != 0) out.insert(path);
  }
  return out;
}

// Tries both directions, as either side may be the renaming one. A deletion is a change as well,
// so a file renamed on one side and deleted or renamed on the other also gives true.
bool GitTwin::rename_meets_change(const std::string& base, const std::string& one, const std::string& other) const {
  auto meets = [&](const std::string& renaming, const std::string& changing) {
    const auto olds = renamed_from(base, renaming);
    const auto changed = changed_paths(base, changing);
    return std::any_of(olds.begin(), olds.end(), [&](const std::string& path) { return changed.count(path) != 0; });
  };
  return meets(one, other) || meets(other, one);
}

// Throws when the two share no ancestor, since git then exits with a failure.
std::string GitTwin::merge_base(const std::string& a, const std::string& b) const {
  return trimmed(must({"merge-base", a, b}));
}

bool GitTwin::has_differing_merge_bases(const std::string& a, const std::string& b) const {
  const std::string bases = must({"merge-base", "--all", a, b});
  std::set<std::string> trees;
  size_t start = 0;
  while (start < bases.size()) {
    size_t end = bases.find('\n', start);
    if (end == std::string::npos) end = bases.size();
    // "^{tree}" leads from the commit to its tree. As the trees go into a set, two bases with the
    // same content count once and the result is false.
    if (end > start) trees.insert(trimmed(must({"rev-parse", bases.substr(start, end - start) + "^{tree}"})));
    start = end + 1;
  }
  return trees.size() > 1;
}

// Returns {conflicts, changes nothing}; the two public questions about a revert each take one half
// and each pay for a whole probe.
std::pair<bool, bool> GitTwin::probe_revert(const std::string& commit) const {
  const std::filesystem::path probe = root_.parent_path() / "probe-tree";
  std::filesystem::remove_all(probe);
  must({"worktree", "add", "-q", "--detach", probe.string(), "HEAD"});
  const ProcessOutput reverted = run_in(probe, {"revert", "--no-commit", commit});
  // Any failure of the revert counts as a conflict, also one that git refuses before it touches a
  // file. For such a refusal revert_conflicted_paths gives an empty set, so the two answers can
  // differ.
  const bool conflicts = reverted.status != 0 || !run_in(probe, {"ls-files", "-u"}).out.empty();
  const bool nothing = !conflicts && run_in(probe, {"diff", "--cached", "--quiet", "HEAD"}).status == 0;
  must({"worktree", "remove", "--force", probe.string()});
  return {conflicts, nothing};
}

// Gives a name, not always a hash: "<commit>^" when there is a parent. Callers use it as one side
// of a diff and with ":<path>" added, and both forms work for the empty tree too.
std::string GitTwin::parent_or_empty_tree(const std::string& commit) const {
  if (run({"rev-parse", "-q", "--verify", commit + "^"}).status == 0) return commit + "^";
  // The tree of no files, which git knows by this name without storing it.
  return "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
}

bool GitTwin::made_directory_grown_since(const std::string& commit) const {
  const std::string parent = parent_or_empty_tree(commit);
  const auto added = split_nul(must({"diff", "--name-only", "-z", "--diff-filter=A", parent, commit}));
  const std::set<std::string> added_set(added.begin(), added.end());
  std::set<std::string> made;
  for (const auto& path : added) {
    // Walks through every directory above the file: "a/b/c.txt" gives "a" and then "a/b". Those
    // the parent has nothing under are the ones the commit made.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string directory = path.substr(0, slash);
      if (run({"cat-file", "-e", parent + ":" + directory}).status != 0) made.insert(directory);
    }
  }
  for (const auto& directory : made) {
    for (const auto& path : split_nul(must({"ls-tree", "-r", "-z", "--name-only", "HEAD", "--", directory}))) {
      if (added_set.count(path) == 0) return true;
    }
  }
  return false;
}

// Looks in one direction only; to cover both sides, call it again with the last two arguments
// exchanged.
bool GitTwin::deletes_directory_grown_on(const std::string& base, const std::string& deleting,
                                         const std::string& growing) const {
  const auto directories = split_nul(must({"ls-tree", "-r", "-d", "-z", "--name-only", base}));
  const std::set<std::string> base_files = [&] {
    const auto files = split_nul(must({"ls-tree", "-r", "-z", "--name-only", base}));
    return std::set<std::string>(files.begin(), files.end());
  }();
  for (const auto& directory : directories) {
    // Asks whether anything exists at that path, so a directory replaced by a file of the same
    // name does not count as removed.
    if (run({"cat-file", "-e", deleting + ":" + directory}).status == 0) continue;
    for (const auto& path : split_nul(must({"ls-tree", "-r", "-z", "--name-only", growing, "--", directory}))) {
      if (base_files.count(path) == 0) return true;
    }
  }
  return false;
}

bool GitTwin::removal_meets_directory(const std::string& base, const std::string& one, const std::string& other) const {
  const auto directories_of = [this](const std::string& commit) {
    const auto directories = split_nul(must({"ls-tree", "-r", "-d", "-z", "--name-only", commit}));
    return std::set<std::string>(directories.begin(), directories.end());
  };
  const std::set<std::string> one_directories = directories_of(one);
  const std::set<std::string> other_directories = directories_of(other);
  const std::set<std::string> one_paths = tree_paths(one);
  const std::set<std::string> other_paths = tree_paths(other);
  for (const auto& file : file_paths(base)) {
    // The other side's paths include its directories, so this holds only when that side has
    // nothing at all at the path, neither the file nor a directory in its place.
    if (one_directories.count(file) != 0 && other_paths.count(file) == 0) return true;
    if (other_directories.count(file) != 0 && one_paths.count(file) == 0) return true;
  }
  return false;
}

// Here a file is removed when the side has no file at its path, so a renamed file counts, and so
// does one replaced by a directory.
bool GitTwin::deletion_meets_change(const std::string& base, const std::string& one, const std::string& other) const {
  const std::set<std::string> base_files = file_paths(base);
  const auto removed_on = [&](const std::string& side) {
    std::set<std::string> removed = base_files;
    for (const auto& path : file_paths(side)) removed.erase(path);
    return removed;
  };
  const auto meets = [&](const std::string& removing, const std::string& changing) {
    const std::set<std::string> removed = removed_on(removing);
    const std::set<std::string> kept = file_paths(changing);
    for (const auto& path : changed_paths(base, changing)) {
      // changed_paths lists deletions as well; without the look into `kept`, a file that both
      // sides removed would count.
      if (removed.count(path) != 0 && kept.count(path) != 0) return true;
    }
    return false;
  };
  return meets(one, other) || meets(other, one);
}

// One pass over one side's entries is enough, because a path matters only if both sides have it.
// If base has p as a file, one side edits it and the other makes it a directory, the result is
// true; had the first side left p alone, it would be false.
bool GitTwin::file_meets_directory(const std::string& base, const std::string& one, const std::string& other) const {
  const auto base_entries = tree_entries(base);
  const auto one_entries = tree_entries(one);
  const auto other_entries = tree_entries(other);
  const auto as_base = [&](const std::string& path, const std::pair<std::string, std::string>& entry) {
    auto found = base_entries.find(path);
    return found != base_entries.end() && found->second == entry;
  };
  for (const auto& [path, entry] : one_entries) {
    auto there = other_entries.find(path);
    if (there == other_entries.end() || there->second.first == entry.first) continue;
    if (!as_base(path, entry) && !as_base(path, there->second)) return true;
  }
  return false;
}

bool GitTwin::empty_meets_content(const std::string& base, const std::string& empty, const std::string& full) const {
  const auto base_entries = tree_entries(base);
  const auto empty_entries = tree_entries(empty);
  const auto full_entries = tree_entries(full);
  const std::map<std::string, uint64_t> full_files = file_sizes(full);
  for (const auto& [path, size] : file_sizes(empty)) {
    if (size != 0) continue;
    auto other = full_files.find(path);
    if (other == full_files.end() || other->second == 0) continue;
    auto at_base = base_entries.find(path);
    if (at_base == base_entries.end()) return true;
    // at() can't miss here: the path came from the file lists of these same two commits, and
    // tree_entries lists their files and directories alike. If base equals either side, only the
    // other side changed the file and there is nothing to merge.
    if (at_base->second != empty_entries.at(path) && at_base->second != full_entries.at(path)) return true;
  }
  return false;
}

std::map<std::string, uint64_t> GitTwin::file_sizes(const std::string& commit) const {
  std::map<std::string, uint64_t> sizes;
  for (const auto& entry : split_nul(must({"ls-tree", "-r", "-l", "-z", commit}))) {
    // "<mode> blob <hash> <size, padded>\t<path>"
    const size_t tab = entry.find('\t');
    if (tab == std::string::npos) continue;
    // The size is padded on the left with spaces, so it starts after the last space before the
    // tab: "...      12\tname" gives "12". Spaces in the path come after the tab and don't matter.
    const size_t size_start = entry.find_last_of(' ', tab) + 1;
    sizes[entry.substr(tab + 1)] = std::stoull(entry.substr(size_start, tab - size_start));
  }
  return sizes;
}

// With renames off, a file that moved and changed its bit is reported as deleted and created, not
// as a mode change.
bool GitTwin::changes_mode(const std::string& from, const std::string& to) const {
  return must({"diff", "--no-renames", "--summary", from, to}).find(" mode change ") != std::string::npos;
}

// "-t" adds the directories that "-r" alone would only pass through. The mode is left out, so
// entries that differ just in the executable bit compare as equal.
std::map<std::string, std::pair<std::string, std::string>> GitTwin::tree_entries(const std::string& commit) const {
  std::map<std::string, std::pair<std::string, std::string>> entries;
  for (const auto& entry : split_nul(must({"ls-tree", "-r", "-t", "-z", commit}))) {
    // "<mode> <type> <hash>\t<path>"
    const size_t tab = entry.find('\t');
    const size_t type_start = entry.find(' ');
    const size_t hash_start = type_start == std::string::npos ? std::string::npos : entry.find(' ', type_start + 1);
    // The second space must come before the tab; one found after it belongs to the path, and the
    // entry is not of the expected form.
    if (tab == std::string::npos || hash_start == std::string::npos || hash_start > tab) continue;
    entries[entry.substr(tab + 1)] = {entry.substr(type_start + 1, hash_start - type_start - 1),
                                      entry.substr(hash_start + 1, tab - hash_start - 1)};
  }
  return entries;
}

std::set<std::string> GitTwin::file_paths(const std::string& commit) const {
  const auto paths = split_nul(must({"ls-tree", "-r", "-z", "--name-only", commit}));
  return std::set<std::string>(paths.begin(), paths.end());
}

std::set<std::string> GitTwin::tree_paths(const std::string& commit) const {
  const auto paths = split_nul(must({"ls-tree", "-r", "-t", "-z", "--name-only", commit}));
  return std::set<std::string>(paths.begin(), paths.end());
}

bool GitTwin::revert_would_conflict(const std::string& commit) const { return probe_revert(commit).first; }

bool GitTwin::revert_changes_nothing(const std::string& commit) const { return probe_revert(commit).second; }

FileMap GitTwin::tree_of(const std::string& commit) const {
  FileMap files;
  for (const auto& entry : split_nul(must({"ls-tree", "-r", "-z", commit}))) {
    // "<mode> <type> <hash>\t<path>"
    const size_t tab = entry.find('\t');
    if (tab == std::string::npos || entry.size() < 7) continue;
    const std::string mode = entry.substr(0, 6);
    const size_t hash_start = entry.rfind(' ', tab) + 1;
    const std::string hash = entry.substr(hash_start, tab - hash_start);
    // Only mode 100755 is executable. Every other entry becomes a plain file with its blob's
    // bytes, so a symbolic link would hold its target as text.
    files[entry.substr(tab + 1)] = FileEntry{blob(hash), mode == "100755"};
  }
  return files;
}

// A hash stands for the same bytes for good, so a cached entry never goes stale. The cache spares
// a git process for each file that stays the same from commit to commit, and it keeps all bytes
// for the life of the object.
std::string GitTwin::blob(const std::string& hash) const {
  auto found = blobs_.find(hash);
  if (found != blobs_.end()) return found->second;
  std::string bytes = must({"cat-file", "blob", hash});
  blobs_[hash] = bytes;
  return bytes;
}

}  // namespace vesk::git_compare
