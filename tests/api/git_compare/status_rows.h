// A status in the one form both sides can be held to: a sorted list of rows "XY path", where X is
// the staged change (M, A, D; U for an unresolved conflict) and Y the working tree's: against the
// staged state M, D or ? (untracked), and for a staged path '*' when the working file differs from
// what is staged. A change of kind T counts as M, a directory's own entry is left out, and a move
// counts as the deletion of its old path and the addition of its new one. One directory entry of
// ours stays, as " D path/", which git never shows: an unstaged deletion of a directory that is on
// disk.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "api/git_compare/git_twin.h"
#include "api/git_compare/vesk_twin.h"

namespace vesk::git_compare {

using StatusRows = std::vector<std::string>;

// Which tree a directory move's files are listed from.
enum class TreeSide { Current, Staged, WorkingTree };
// The files below a directory of one tree, as paths relative to the working-tree root.
using FilesBelow = std::function<std::vector<std::string>(TreeSide side, const std::string& directory)>;
// Whether a directory of that path is in our working tree.
using DirectoryOnDisk = std::function<bool(const std::string& directory)>;

// `with_dirty` false leaves the Y of staged paths out on both sides.
StatusRows rows_of_git(const std::vector<GitStatusLine>& lines, bool with_dirty);
StatusRows rows_of_vesk(const std::vector<StatusChange>& changes, bool with_dirty, const FilesBelow& files_below,
                        const DirectoryOnDisk& directory_on_disk);

// True when a list of our changes holds a directory move, whose files must be listed.
bool has_directory_move(const std::vector<StatusChange>& changes);

// "" when the rows agree; otherwise the rows only one side has and both lists.
std::string describe_row_differences(const StatusRows& ours, const StatusRows& theirs);

// Our changes as the events gave them, one per line, for reports.
std::string describe_changes(const std::vector<StatusChange>& changes);

}  // namespace vesk::git_compare
