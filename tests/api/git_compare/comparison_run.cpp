/*
 * Drives one step at a time through a git twin and our twin and turns any disagreement into a
 * StepOutcome. A step enters through apply, which drops the cached view, sends the step to a tree
 * change or an operation, and catches what is thrown on the way. Operations run on both twins,
 * then compare answers; commits_ ties each git commit to our revision, and later lookups by git
 * commit go through it. Two flags, tree_changed_since_scan_ and kind_changed_, decide whether
 * answers given without a scan can be compared. Code that changes a twin after world() was read
 * has to invalidate again, or the next reader gets the old state.
 */
#include "api/git_compare/comparison_run.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "api/git_compare/status_rows.h"

namespace vesk::git_compare {
namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes of non-ASCII names can be where char is signed.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool is_marker_line(std::string_view line) {
  for (std::string_view marker : {"<<<<<<<", "|||||||", "=======", ">>>>>>>"}) {
    // A marker is exactly seven characters, then the end of the line or a space: "======= x"
    // counts, "========" does not. A line shorter than seven just yields a shorter substr and
    // fails the comparison.
    if (line.substr(0, 7) == marker && (line.size() == 7 || line[7] == ' ')) return true;
  }
  return false;
}

// A file's bytes with the labels of its conflict marker lines cut off, which name each side's
// revision in a tool's own way.
std::string without_marker_labels(const std::string& bytes) {
  // Copies line by line, so ">>>>>>> topic\n" becomes ">>>>>>>\n" and other lines stay as they
  // are. A last line without a newline stays without one, so a difference in the final newline
  // still shows.
  std::string out;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    const bool has_newline = end != std::string::npos;
    if (!has_newline) end = bytes.size();
    std::string_view line(bytes.data() + start, end - start);
    out += is_marker_line(line) ? std::string(line.substr(0, 7)) : std::string(line);
    if (has_newline) out += '\n';
    start = end + 1;
  }
  return out;
}

// Takes the map by value, so the caller's listing keeps its full bytes and only the copy to
// compare is cut.
FileMap comparable(FileMap files) {
  for (auto& [path, entry] : files) entry.bytes = without_marker_labels(entry.bytes);
  return files;
}

std::vector<std::string> files_below(const FileMap& files, const std::string& directory) {
  std::vector<std::string> out;
  // The slash keeps siblings apart: for "src" the prefix "src/" matches "src/a" but not "srcs/a".
  const std::string prefix = directory + "/";
  for (const auto& [path, entry] : files) {
    if (path.rfind(prefix, 0) == 0) out.push_back(path);
  }
  return out;
}

// Our copies of the sides of a conflicted file ("path~base", "path~mine", "path~theirs"), which
// the library writes beside it until the conflict is committed; git keeps its sides in the index.
bool is_conflict_side_file(const std::string& path, const std::set<std::string>& conflicted) {
  for (std::string_view suffix : {"~base", "~mine", "~theirs"}) {
    // The suffix alone is not enough: "notes~base" is set aside only while "notes" itself is in
    // conflict, so an ordinary file with such a name is still compared.
    if (path.ends_with(suffix) && conflicted.count(path.substr(0, path.size() - suffix.size())) != 0) return true;
  }
  return false;
}

}  // namespace

ComparisonRun::ComparisonRun(const std::filesystem::path& scratch, const KindSelection& selection)
    : scratch_(scratch), selection_(selection) {
  std::filesystem::create_directories(scratch_ / "home");
  std::filesystem::create_directories(scratch_ / "away-git");
  std::filesystem::create_directories(scratch_ / "away-vesk");
  git_ = std::make_unique<GitTwin>(scratch_ / "git", scratch_ / "home");
  vesk_ = std::make_unique<VeskTwin>(scratch_ / "vesk");
  // A repository that cannot be created ends the construction with an exception. This happens
  // outside apply, so it is not turned into a "harness" mismatch and reaches whoever builds the
  // run.
  CallAnswer created = vesk_->create();
  if (created.code != 0) throw std::runtime_error("cannot create our repository: " + created.text());
  current_branch_ = "main";
}

ComparisonRun::~ComparisonRun() {
  if (vesk_) vesk_->release();
}

StepOutcome ComparisonRun::apply(const Step& step) {
  // Done before the step runs, so a step that throws halfway still leaves no view from before it
  // in the cache.
  invalidate();
  try {
    return is_tree_change(step.kind) ? apply_tree_change(step) : apply_operation(step);
  } catch (const std::exception& error) {
    return mismatch_of("harness", error.what());
  }
}

StepOutcome ComparisonRun::apply_operation(const Step& step) {
  StepOutcome outcome = run_operation(step);
  // Set after the operation whatever its outcome, since a step that ends in a mismatch may already
  // have written files. An exception skips this line.
  if (writes_working_tree(step.kind) && !selection_.has("no-scan-after-history")) tree_changed_since_scan_ = true;
  return outcome;
}

StepOutcome ComparisonRun::run_operation(const Step& step) {
  switch (step.kind) {
    case StepKind::Status:
      return status(step);
    case StepKind::StagePaths:
    case StepKind::StageAll:
      return stage(step);
    case StepKind::Commit:
      return commit();
    case StepKind::BranchCreate:
      return branch_create(step);
    case StepKind::Switch:
      return branch_switch(step);
    case StepKind::Merge:
      return merge(step);
    case StepKind::Resolve:
      return resolve();
    case StepKind::Abort:
      return abort_pending();
    case StepKind::BranchReset:
      return branch_reset(step);
    case StepKind::Revert:
      return revert(step);
    case StepKind::Sync:
      return sync(step);
    case StepKind::Restore:
      return restore();
    default:
      return passed_over();
  }
}

const WorldView& ComparisonRun::world() {
  // The view is rebuilt at most once between invalidations. Callers get a reference to the one
  // cached object, so its contents change under them when it is rebuilt.
  if (world_valid_) return world_;
  world_ = WorldView{};
  world_.tree = list_tree(git_->root());
  for (auto& path : git_->index_paths()) world_.index.insert(path);
  world_.has_commit = git_->has_commit();
  if (world_.has_commit) {
    for (auto& [path, entry] : git_->tree_of("HEAD")) world_.head.insert(path);
  }
  for (const auto& line : git_->status()) {
    if (line.index != ' ' && line.index != '?') {
      world_.staged = true;
      world_.staged_paths.insert(line.path);
    }
    if (line.worktree != ' ') world_.local_changes = true;
    if (line.worktree != ' ' && line.worktree != '?') world_.tracked_changes = true;
  }
  world_.merge_pending = git_->merge_pending();
  world_.revert_pending = git_->revert_pending();
  world_.detached = detached_;
  world_.branch = current_branch_;
  world_.branches = branches_;
  for (const auto& branch : branches_) {
    // The exit status is 0 when the branch head is contained in HEAD; any other status, an error
    // included, counts the branch as unmerged. Without a commit there is no HEAD to ask about, so
    // the set stays empty.
    if (branch != current_branch_ && world_.has_commit &&
        git_->run({"merge-base", "--is-ancestor", "refs/heads/" + branch, "HEAD"}).status != 0) {
      world_.unmerged_branches.insert(branch);
    }
  }
  world_.commits = commits_;
  world_.branch_points = branch_points_;
  world_.away = away_;
  // Set last, so an exception while the view is being filled leaves it invalid and the next call
  // starts over.
  world_valid_ = true;
  return world_;
}

std::string ComparisonRun::our_revision_of(const std::string& git_commit) const {
  // "^{commit}" peels a tag down to its commit and makes a name that leads to no commit fail,
  // which gives the empty answer below.
  const ProcessOutput resolved = git_->run({"rev-parse", "-q", "--verify", git_commit + "^{commit}"});
  if (resolved.status != 0) return {};
  std::string hash = resolved.out;
  while (!hash.empty() && hash.back() == '\n') hash.pop_back();
  // Searched from the end, so the latest record wins should one git commit be recorded more than
  // once.
  auto record = std::find_if(commits_.rbegin(), commits_.rend(), [&](const CommitRecord& each) { return each.git == hash; });
  return record == commits_.rend() ? std::string() : record->vesk;
}

const std::set<std::string>& ComparisonRun::our_directories(const std::string& git_commit) {
  // A static empty set gives the reference something to point at after the return.
  static const std::set<std::string> kNone;
  const std::string revision = our_revision_of(git_commit);
  if (revision.empty()) return kNone;
  return dumped_directories(revision);
}

const std::map<std::string, std::string>& ComparisonRun::our_files(const std::string& git_commit) {
  static const std::map<std::string, std::string> kNone;
  const std::string revision = our_revision_of(git_commit);
  if (revision.empty()) return kNone;
  // Cached by revision and kept for the whole run; invalidate leaves this map alone.
  auto known = our_files_.find(revision);
  if (known != our_files_.end()) return known->second;
  const CallAnswer dumped = vesk_->dump(revision);
  if (dumped.code != 0) throw std::runtime_error("dump of " + revision + ": " + dumped.text());
  std::map<std::string, std::string> files;
  for (const auto& node : dumped.nodes) {
    if (!node.file) continue;
    std::string path = node.path;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    // Leading slashes are gone by now, so the keys have the form "dir/file".
    files[path] = node.detail;
  }
  return our_files_[revision] = std::move(files);
}

// The returned reference lasts only until the next invalidate, which erases the "" entry; copy the
// set to keep it across a step.
const std::set<std::string>& ComparisonRun::our_staged_directories() { return dumped_directories(""); }

const std::set<std::string>& ComparisonRun::dumped_directories(const std::string& revision) {
  auto known = our_directories_.find(revision);
  if (known != our_directories_.end()) return known->second;
  const CallAnswer dumped = vesk_->dump(revision);
  if (dumped.code != 0) {
    throw std::runtime_error("dump of " + (revision.empty() ? std::string("our staged state") : revision) + ": " + dumped.text());
  }
  std::set<std::string> directories;
  for (const auto& node : dumped.nodes) {
    std::string path = node.path;
    // A directory is told by its trailing slash. For the staged state, directories that are not
    // marked staged are left out too.
    if (!path.ends_with('/') || (revision.empty() && !node.staged)) continue;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    while (!path.empty() && path.back() == '/') path.pop_back();
    // "/a/b/" has become "a/b"; the root "/" has become empty and is dropped.
    if (!path.empty()) directories.insert(path);
  }
  return our_directories_[revision] = std::move(directories);
}

bool ComparisonRun::without_scan_comparable() const {
  // A scan clears the first flag but not kind_changed_, so after a replaced kind, answers without
  // a scan stay uncompared unless the selection asks for them.
  return !tree_changed_since_scan_ && (!kind_changed_ || selection_.has("no-scan-kind-change"));
}

StepOutcome ComparisonRun::status(const Step& step) {
  const bool scan = step.flag;
  CallAnswer ours = vesk_->status(scan, step.flag2);
  if (ours.code != 0) return mismatch_of("status", "our status failed: " + ours.text() + "\n");
  // Our status has still run and had to succeed; only the comparison of its rows is dropped.
  if (!scan && !without_scan_comparable()) return {};
  // Cleared before the rows are compared, because the scan has taken place whether or not they
  // agree.
  if (scan) tree_changed_since_scan_ = false;
  std::map<TreeSide, FileMap> trees;
  // Each side is listed on first use and then kept for this status, so a side nobody asks about
  // costs nothing. An unreadable side throws, which apply reports as "harness".
  auto listing = [&](TreeSide side) -> const FileMap& {
    if (trees.count(side) == 0) {
      std::string error;
      if (side == TreeSide::WorkingTree) {
        trees[side] = list_tree(vesk_->root()).files;
      } else {
        trees[side] = vesk_->tree_of(side == TreeSide::Staged ? "" : ours.current_revision, error);
      }
      if (!error.empty()) throw std::runtime_error(error);
    }
    return trees[side];
  };
  const bool with_dirty = selection_.has("dirty");
  const std::set<std::string> conflicted = pending_conflicts();
  // Our side copies have no counterpart in git's status, so they must go before the rows are
  // built.
  std::erase_if(ours.changes, [&](const StatusChange& change) { return is_conflict_side_file(change.path, conflicted); });
  const StatusRows our_rows = rows_of_vesk(
      ours.changes, with_dirty,
      [&](TreeSide side, const std::string& directory) { return files_below(listing(side), directory); },
      [&](const std::string& directory) { return entry_kind(vesk_->root() / directory) == EntryKind::Directory; });
  const StatusRows git_rows = rows_of_git(git_->status(), with_dirty);
  const std::string differences = describe_row_differences(our_rows, git_rows);
  // Setting the variable to any value prints both answers to stderr; the outcome is unaffected.
  if (std::getenv("VESK_GIT_COMPARE_TRACE") != nullptr) {
    std::cerr << "status" << (scan ? "" : " without scan") << ":\n" << describe_changes(ours.changes) << "  git:";
    for (const auto& row : git_rows) std::cerr << " [" << row << "]";
    std::cerr << "\n";
  }
  if (differences.empty()) return {};
  return mismatch_of("status", differences + "  our events:\n" + describe_changes(ours.changes));
}

std::vector<std::string> ComparisonRun::git_pathspec(const std::vector<std::string>& paths) {
  // git takes letter case as it is; our staging of a name also stages the entry spelled in another
  // case, so git is given those spellings too.
  std::set<std::string> spec(paths.begin(), paths.end());
  for (const auto& path : paths) {
    const std::string folded = lower(path);
    for (const auto& tracked : world().index) {
      const std::string tracked_folded = lower(tracked);
      // For the path "Src" a tracked "src/a.txt" is added, since "src/a.txt" begins with "src/"; a
      // tracked "srcs/b" is not. The set drops spellings already given.
      if (tracked_folded == folded || tracked_folded.rfind(folded + "/", 0) == 0) spec.insert(tracked);
    }
  }
  return std::vector<std::string>(spec.begin(), spec.end());
}

// Mind the flag: here it means staging without a scan, while in status it asks for one. Only
// success or failure is compared; what was staged shows in a later status or commit.
StepOutcome ComparisonRun::stage(const Step& step) {
  // Staging without a scan of its own stages what the last scan marked, so it is held to git only
  // while the tree has not changed since a status scanned it.
  if (step.flag && !without_scan_comparable()) return passed_over();
  std::vector<std::string> paths;
  if (step.kind == StepKind::StageAll) {
    // The empty path stands for the whole tree on our side; git gets a plain "add -A" with no
    // pathspec.
    paths.push_back("");
  } else {
    const WorldView& view = world();
    for (const auto& path : step.paths) {
      // Directories are not compared (git keeps no record of them, so an empty one may stay on one
      // side only): a path is staged when both trees have it, or git tracks something there.
      const bool on_disk = entry_kind(git_->root() / path) != EntryKind::Missing &&
                           entry_kind(vesk_->root() / path) != EntryKind::Missing;
      const bool tracked = std::any_of(view.index.begin(), view.index.end(), [&](const std::string& each) {
        return each == path || each.rfind(path + "/", 0) == 0;
      });
      if (on_disk || tracked) paths.push_back(path);
    }
    // Going on with no paths would be wrong, as "git add -A --" without a pathspec stages the
    // whole tree.
    if (paths.empty()) return passed_over();
  }
  std::vector<std::string> args = {"add", "-A"};
  if (step.kind == StepKind::StagePaths) {
    args.push_back("--");
    for (auto& path : git_pathspec(paths)) args.push_back(path);
  }
  const ProcessOutput theirs = git_->run(args);
  const CallAnswer ours = vesk_->stage(paths, !step.flag);
  // Needed a second time: world() may have been refilled above, before the add changed the index.
  invalidate();
  if ((ours.code == 0) == (theirs.status == 0)) return {};
  return mismatch_of("stage", "ours: " + ours.text() + "\n  git: exit " + std::to_string(theirs.status) + " " + theirs.err + "\n");
}

StepOutcome ComparisonRun::commit() {
  const bool git_has_changes = git_->has_staged_changes();
  // Counts attempts, not commits, so numbers are skipped when a commit is refused. Both sides get
  // the same message.
  const std::string message = "commit " + std::to_string(++commit_counter_);
  const CallAnswer ours = vesk_->commit(message);
  // With nothing staged in git, a refusal from us is the agreement looked for, and git is not
  // asked to commit. The rest of the branch only gathers evidence for the report.
  if (!git_has_changes) {
    if (ours.code != 0) return {};
    std::string error;
    const FileMap our_tree = vesk_->tree_of(ours.revision, error);
    const FileMap git_tree = git_->has_commit() ? git_->tree_of("HEAD") : FileMap{};
    std::string nodes;
    for (const auto& node : vesk_->dump(ours.revision).nodes) nodes += " " + node.path;
    return mismatch_of("commit", "ours committed revision " + ours.revision + " where git has nothing staged; its nodes:" +
                                     nodes + "\n" + error + describe_file_differences(our_tree, git_tree, "ours", "git HEAD"));
  }
  if (ours.code != 0) {
    return mismatch_of("commit", "git commits the staged changes, ours: " + ours.text() + "\n  " + our_head_after_failure() + "\n");
  }
  // Runs only after ours succeeded, so a failure on our side leaves git uncommitted. It must come
  // before record_commit, which reads git's new head.
  git_->must({"commit", "-q", "-m", message});
  return record_commit("commit", ours);
}

std::string ComparisonRun::our_head_after_failure() {
  const size_t before = git_->has_commit() ? head_record() : commits_.size();
  // head_record gives the count of commits when there is none to find, so an index past the end
  // means we expect no head.
  const std::string expected = before < commits_.size() ? commits_[before].vesk : "";
  std::string now = vesk_->status(false, false).current_revision;
  // A current revision of only zeros is read as no commit, to match the empty string used for that
  // in expected.
  if (std::all_of(now.begin(), now.end(), [](char c) { return c == '0'; })) now.clear();
  if (now == expected) return "our head stays where it was";
  return "our head moved from " + (expected.empty() ? std::string("none") : expected) + " to " +
         (now.empty() ? std::string("none") : now);
}

StepOutcome ComparisonRun::record_commit(const std::string& what, const CallAnswer& ours) {
  invalidate();
  const std::string head = git_->head();
  std::string error;
  const FileMap our_tree = vesk_->tree_of(ours.revision, error);
  if (!error.empty()) return mismatch_of(what + " tree", "reading our revision back: " + error + "\n");
  // Recorded before the trees are compared, so even a differing pair can be looked up later; a
  // revision that cannot be read back is not recorded.
  commits_.push_back(CommitRecord{ours.revision, head, current_branch_});
  const std::string differences = describe_file_differences(our_tree, git_->tree_of(head), "ours", "git");
  if (differences.empty()) return {};
  return mismatch_of(what + " tree", "the committed trees differ:\n" + differences);
}

std::set<std::string> ComparisonRun::pending_conflicts() const {
  // Outside a merge or revert the set is empty, so no side file is set aside and all our files are
  // compared.
  if (!git_->merge_pending() && !git_->revert_pending()) return {};
  const auto paths = git_->conflicted_paths();
  return std::set<std::string>(paths.begin(), paths.end());
}

std::string ComparisonRun::working_tree_differences() const {
  // Both listings go through the same cutting of labels, so only the text after a marker is
  // forgiven; a missing marker or a changed line still differs.
  FileMap ours = comparable(list_tree(vesk_->root()).files);
  const std::set<std::string> conflicted = pending_conflicts();
  std::erase_if(ours, [&](const auto& entry) { return is_conflict_side_file(entry.first, conflicted); });
  const FileMap theirs = comparable(list_tree(git_->root()).files);
  return describe_file_differences(ours, theirs, "ours", "git");
}

std::string ComparisonRun::conflict_differences() {
  CallAnswer ours = vesk_->status(false, false);
  std::set<std::string> our_paths;
  for (const auto& change : ours.changes) {
    // Changes without the unresolved mark are ignored here. Sets on both sides make order and
    // repeated paths irrelevant, and equal sets give "".
    if (change.unresolved) our_paths.insert(change.path);
  }
  const auto git_list = git_->conflicted_paths();
  const std::set<std::string> git_paths(git_list.begin(), git_list.end());
  if (our_paths == git_paths) return "";
  std::string out = "  conflicted paths, ours:";
  for (const auto& path : our_paths) out += " " + path;
  out += "\n  git:";
  for (const auto& path : git_paths) out += " " + path;
  return out + "\n";
}

}  // namespace vesk::git_compare
