// One step of a comparison run: a change of the working tree, or an operation that both sides run
// (status, stage, commit, branches and history). A step is concrete (its paths and bytes are fixed
// when it is made), so that a recorded list replays alike; a step whose paths no longer fit the tree
// when it is replayed is passed over on both sides. Steps print as one line each and parse back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::git_compare {

enum class StepKind {
  // Changes of the working tree.
  NewFile,            // path, content, flag: executable
  Edit,               // path, content of another size
  EmptyFile,          // path: a new empty file
  SameSizeEdit,       // path, content of the same size
  SameSizeOldTimes,   // path, content of the same size, the old access and modification times put back
  Truncate,           // path, number: the new length
  Chmod,              // path, flag: executable
  Remove,             // path of a file
  RemoveDirectory,    // path of a directory
  Rename,             // path to other, a file
  RenameDirectory,    // path to other, a directory
  CaseRename,         // path to other, a file, the names equal but for letter case
  FileToDirectory,    // path (a file) replaced by a directory holding other with content
  DirectoryToFile,    // path (a directory) replaced by a file with content
  DirectoryAway,      // path (a directory) moved out of the tree
  DirectoryBack,      // path moved back where it was
  // Operations of both sides.
  Status,             // flag: scan the working tree; flag2: check the dirty marks
  StagePaths,         // paths
  StageAll,
  Commit,
  BranchCreate,       // other: the new branch, which becomes current
  Switch,             // other: the branch; flag: reset (drop local changes)
  Merge,              // other: the branch merged into the current one
  Resolve,            // every conflicted path written with its resolution, resolved and committed
  Abort,              // the pending merge or revert taken back
  BranchReset,        // number: the commit (in the run's order) the current branch is reset to
  Revert,             // number: the commit reverted
  Sync,               // number: the commit the working tree is brought to; flag: the branch's latest instead
  Restore,            // the revision the working tree shows committed as the branch's new head
};

struct Step {
  StepKind kind = StepKind::Status;
  std::string path;
  std::string other;
  std::string content;
  std::vector<std::string> paths;
  bool flag = false;
  bool flag2 = false;
  uint32_t number = 0;
  bool operator==(const Step&) const = default;
};

// The kind's name, as the step lines and the kind selection spell it.
std::string_view kind_name(StepKind kind);
std::optional<StepKind> kind_named(std::string_view name);
// Every kind, in declaration order.
const std::vector<StepKind>& all_kinds();
// True for the kinds that change the working tree only.
bool is_tree_change(StepKind kind);
// True for the branch and history steps, which write the working tree themselves.
bool writes_working_tree(StepKind kind);

// One line: the kind's name and its fields as key=value with %XX escapes.
std::string step_line(const Step& step);
// A readable form for reports: the kind and its fields with the bytes shown in short.
std::string describe_step(const Step& step);
// Parses a line of `step_line`; none for a line that is not one.
std::optional<Step> parse_step_line(std::string_view line);

}  // namespace vesk::git_compare
