/*
 * Brings git's status lines and our status changes into rows of one shape, so that the two can be
 * compared as plain sorted lists. `rows_of_git` turns a line into at most one row. `rows_of_vesk`
 * collects the changes in a RowBuilder first, because the staged and the unstaged change of a path
 * come separately and can be joined only when all are known. Both sides need the same
 * `with_dirty`, or their staged rows differ in Y. The describe functions put the outcome into
 * words for a report.
 */
#include "api/git_compare/status_rows.h"

#include <algorithm>
#include <map>
#include <set>

namespace vesk::git_compare {
namespace {

// The numbers the changes carry for action and kind. The name tables in `describe_changes` are
// indexed by the same numbers and have to follow a change here.
constexpr uint32_t kModify = 0, kAdd = 1, kDelete = 2, kMove = 3, kCopy = 4;
constexpr uint32_t kDirectory = 0;

// The two-letter codes git gives to conflicted paths. `rows_of_git` folds them all into "UU",
// since our changes carry just one unresolved mark.
bool is_unmerged(char x, char y) {
  static const std::set<std::string> unmerged = {"DD", "AU", "UD", "UA", "DU", "AA", "UU"};
  // The braces make a string of two characters; in parentheses the first would be taken as a
  // repeat count.
  return unmerged.count(std::string{x, y}) != 0;
}

char plain_letter(char letter) { return letter == 'T' ? 'M' : letter; }

std::string row(char x, char y, const std::string& path) { return std::string{x, y, ' '} + path; }

StatusRows sorted(StatusRows rows) {
  // Sorting is a condition of the comparison: list equality and the set differences in
  // `describe_row_differences` both depend on it.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Our rows while they are built: the staged rows (git has one per path at most, so a second one of
// ours shows), and the unstaged rows beside them.
struct RowBuilder {
  std::multimap<std::string, char> staged;    // path -> X
  std::map<std::string, bool> differs;        // path -> the working file differs from what is staged
  std::multimap<std::string, char> unstaged;  // path -> Y
  std::set<std::string> unresolved;

  void add_staged(const std::string& path, char letter, bool dirty) {
    staged.emplace(path, letter);
    if (dirty) differs[path] = true;
  }
  bool has_staged_not_deleted(const std::string& path) const {
    auto [first, last] = staged.equal_range(path);
    return std::any_of(first, last, [](const auto& entry) { return entry.second != 'D'; });
  }
  void add_unstaged(const std::string& path, char letter) { unstaged.emplace(path, letter); }

  StatusRows rows(bool with_dirty) const {
    StatusRows out;
    for (const auto& path : unresolved) out.push_back(row('U', 'U', path));
    std::set<std::string> merged_into_staged;
    for (const auto& [path, letter] : unstaged) {
      // A conflict row stands for everything else reported about its path.
      if (unresolved.count(path) != 0) continue;
      // An edit or deletion on top of a staged row is folded into that row, as git puts both on
      // one line: staged 'A' with unstaged 'M' gives "A* path". An untracked file, or a path
      // staged only as deleted, keeps a row of its own.
      if (letter != '?' && has_staged_not_deleted(path)) {
        merged_into_staged.insert(path);
      } else {
        out.push_back(row(' ', letter, path));
      }
    }
    for (const auto& [path, letter] : staged) {
      if (unresolved.count(path) != 0) continue;
      // The mark has two sources: the staged change's own dirty flag, and an unstaged change
      // folded in above.
      const bool dirty = differs.count(path) != 0 || merged_into_staged.count(path) != 0;
      out.push_back(row(letter, with_dirty && dirty ? '*' : ' ', path));
    }
    return sorted(out);
  }
};

// The porcelain letter of a change's action; an addition is `added` ('A' staged, '?' unstaged).
char action_letter(uint32_t action, char added) {
  switch (action) {
    case kModify:
      return 'M';
    case kDelete:
      return 'D';
    // Reached by additions and copies, so a copy counts as a new file at its path. Moves are taken
    // out earlier by `rows_of_vesk`.
    default:
      return added;
  }
}

void add_move(RowBuilder& builder, const StatusChange& change, const FilesBelow& files_below) {
  const bool directory = change.kind == kDirectory;
  std::vector<std::string> added = {change.path};
  std::vector<std::string> removed = {change.from_path};
  if (directory) {
    // Each list comes from the tree that holds the files at that path. A staged move leads from
    // the current tree to the staged one, an unstaged move from the staged tree to the working
    // tree.
    added = files_below(change.staged ? TreeSide::Staged : TreeSide::WorkingTree, change.path);
    removed = files_below(change.staged ? TreeSide::Current : TreeSide::Staged, change.from_path);
  }
  for (const auto& path : added) {
    if (change.staged) {
      builder.add_staged(path, 'A', change.dirty);
    } else {
      builder.add_unstaged(path, '?');
    }
  }
  for (const auto& path : removed) {
    if (change.staged) {
      // The dirty mark belongs to the file at its new path, so the deletion goes in without it.
      builder.add_staged(path, 'D', false);
    } else {
      builder.add_unstaged(path, 'D');
    }
  }
}

}  // namespace

StatusRows rows_of_git(const std::vector<GitStatusLine>& lines, bool with_dirty) {
  StatusRows out;
  for (const auto& line : lines) {
    if (line.index == '!') continue;
    // Tested before the staged letters, because codes such as AU or DD would otherwise pass for a
    // staged addition or deletion.
    if (is_unmerged(line.index, line.worktree)) {
      out.push_back(row('U', 'U', line.path));
    } else if (line.index == '?') {
      out.push_back(row(' ', '?', line.path));
    } else if (line.index != ' ') {
      // Both AM and AD become "A* path": the mark says that the file differs, not how.
      const bool dirty = line.worktree != ' ';
      out.push_back(row(plain_letter(line.index), with_dirty && dirty ? '*' : ' ', line.path));
    } else {
      out.push_back(row(' ', plain_letter(line.worktree), line.path));
    }
  }
  return sorted(out);
}

StatusRows rows_of_vesk(const std::vector<StatusChange>& changes, bool with_dirty, const FilesBelow& files_below,
                        const DirectoryOnDisk& directory_on_disk) {
  RowBuilder builder;
  for (const auto& change : changes) {
    if (change.unresolved) {
      builder.unresolved.insert(change.path);
      continue;
    }
    if (change.action == kMove) {
      add_move(builder, change, files_below);
      continue;
    }
    if (change.kind == kDirectory) {
      if (!change.staged && change.action == kDelete && directory_on_disk(change.path)) {
        // The trailing slash sets this row apart from the deletion of a file with the same name.
        builder.add_unstaged(change.path + "/", 'D');
      }
      continue;
    }
    if (change.staged) {
      builder.add_staged(change.path, action_letter(change.action, 'A'), change.dirty);
    } else {
      builder.add_unstaged(change.path, action_letter(change.action, '?'));
    }
  }
  return builder.rows(with_dirty);
}

bool has_directory_move(const std::vector<StatusChange>& changes) {
  return std::any_of(changes.begin(), changes.end(),
                     [](const StatusChange& change) { return change.action == kMove && change.kind == kDirectory; });
}

std::string describe_row_differences(const StatusRows& ours, const StatusRows& theirs) {
  if (ours == theirs) return "";
  std::string out;
  StatusRows only_ours;
  StatusRows only_theirs;
  // Repeats count here: a row that ours has twice and git once is listed once as only ours.
  std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(only_ours));
  std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(only_theirs));
  for (const auto& line : only_ours) out += "  only ours: [" + line + "]\n";
  for (const auto& line : only_theirs) out += "  only git:  [" + line + "]\n";
  out += "  ours:";
  for (const auto& line : ours) out += " [" + line + "]";
  out += "\n  git: ";
  for (const auto& line : theirs) out += " [" + line + "]";
  return out + "\n";
}

std::string describe_changes(const std::vector<StatusChange>& changes) {
  static const char* actions[] = {"modified", "added", "deleted", "moved", "copied"};
  static const char* kinds[] = {"dir", "file", "link"};
  std::string out;
  for (const auto& change : changes) {
    out += "    ";
    // Numbers beyond the tables print as "?" instead of indexing past their end.
    out += change.action < 5 ? actions[change.action] : "?";
    out += " ";
    out += change.kind < 3 ? kinds[change.kind] : "?";
    out += " " + change.path;
    if (!change.from_path.empty()) out += " from " + change.from_path;
    if (change.staged) out += " [staged]";
    if (change.dirty) out += " [dirty]";
    if (change.merge) out += " [merge]";
    if (change.conflict) out += " [conflict]";
    if (change.unresolved) out += " [unresolved]";
    out += "\n";
  }
  return out;
}

}  // namespace vesk::git_compare
