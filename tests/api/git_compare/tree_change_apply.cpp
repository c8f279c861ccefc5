// The changes of the working tree, applied alike to both trees once they fit both.
#include <filesystem>

#include "api/git_compare/comparison_run.h"

namespace vesk::git_compare {
namespace {

namespace fs = std::filesystem;

// No part of the path's parent is a file, so that a file or directory can be made there.
bool parents_allow(const fs::path& root, const std::string& path) {
  // For "a/b/c.txt" the walk looks at root/a and then root/a/b. A part that is missing passes,
  // since apply_change makes missing parents itself. A path at the top has an empty parent, so the
  // loop does not run and the answer is true.
  fs::path at = root;
  for (const auto& part : fs::path(path).parent_path()) {
    at /= part;
    if (entry_kind(at) == EntryKind::File) return false;
  }
  return true;
}

// The added slash keeps apart names that only begin alike: "ab/x" does not begin with "a/" and so
// is not inside "a". A directory is not inside itself either.
bool is_inside(const std::string& path, const std::string& directory) { return path.rfind(directory + "/", 0) == 0; }

// Whether the step's paths fit the tree at `root` (with its directories moved away in `away`).
bool change_fits(const fs::path& root, const fs::path& away, const Step& step) {
  const EntryKind at = entry_kind(root / step.path);
  switch (step.kind) {
    case StepKind::NewFile:
    case StepKind::EmptyFile:
      return at == EntryKind::Missing && parents_allow(root, step.path);
    case StepKind::Edit:
    case StepKind::SameSizeEdit:
    case StepKind::SameSizeOldTimes:
    case StepKind::Truncate:
    case StepKind::Chmod:
    case StepKind::Remove:
    case StepKind::FileToDirectory:
      return at == EntryKind::File;
    // The new name must be free, so a rename of a file to its own name does not fit.
    case StepKind::Rename:
    case StepKind::CaseRename:
      return at == EntryKind::File && entry_kind(root / step.other) == EntryKind::Missing && parents_allow(root, step.other);
    case StepKind::RenameDirectory:
      // Moving "a" to "a/b" would pass the first three tests, as "a/b" is missing and "a" is a
      // directory. Only the last one refuses it, and fs::rename would fail on it.
      return at == EntryKind::Directory && entry_kind(root / step.other) == EntryKind::Missing &&
             parents_allow(root, step.other) && !is_inside(step.other, step.path);
    case StepKind::RemoveDirectory:
    case StepKind::DirectoryToFile:
      return at == EntryKind::Directory;
    case StepKind::DirectoryAway:
      // A directory moved away before may hold a file where this one's parent would go.
      return at == EntryKind::Directory && parents_allow(away, step.path);
    case StepKind::DirectoryBack:
      return at == EntryKind::Missing && entry_kind(away / step.path) == EntryKind::Directory && parents_allow(root, step.path);
    default:
      return false;
  }
}

void apply_change(const fs::path& root, const fs::path& away, const Step& step) {
  const fs::path target = root / step.path;
  switch (step.kind) {
    case StepKind::NewFile:
    case StepKind::Edit:
    case StepKind::EmptyFile:
    case StepKind::SameSizeEdit:
      // Only NewFile takes the executable bit from the step. The others keep the bit the target
      // has before it is written, and for EmptyFile, whose target does not exist yet,
      // is_executable gives false.
      write_file(target, step.content, step.kind == StepKind::NewFile ? step.flag : is_executable(target));
      break;
    case StepKind::SameSizeOldTimes:
      rewrite_keeping_times(target, step.content);
      break;
    case StepKind::Truncate:
      // resize_file also grows a file: a number above the present size adds zero bytes at the end.
      fs::resize_file(target, step.number);
      break;
    case StepKind::Chmod:
      set_executable(target, step.flag);
      break;
    case StepKind::Remove:
      fs::remove(target);
      break;
    case StepKind::RemoveDirectory:
      fs::remove_all(target);
      break;
    case StepKind::Rename:
    case StepKind::CaseRename:
    case StepKind::RenameDirectory:
      // fs::rename does not make the parent directories of the new name, so they must exist first.
      fs::create_directories((root / step.other).parent_path());
      fs::rename(target, root / step.other);
      break;
    case StepKind::FileToDirectory:
      // The file has to go first, because write_file then makes a directory of the same name to
      // hold `step.other`.
      fs::remove(target);
      write_file(target / step.other, step.content, false);
      break;
    case StepKind::DirectoryToFile:
      fs::remove_all(target);
      write_file(target, step.content, false);
      break;
    case StepKind::DirectoryAway:
      // A directory left here by an earlier move is deleted first, since a rename onto a directory
      // that is not empty fails.
      fs::remove_all(away / step.path);
      fs::create_directories((away / step.path).parent_path());
      fs::rename(target, away / step.path);
      break;
    case StepKind::DirectoryBack:
      fs::create_directories(target.parent_path());
      fs::rename(away / step.path, target);
      break;
    default:
      break;
  }
}

}  // namespace

// Both trees are tested before either is touched, so a step that fits only one of them changes
// neither and is passed over.
StepOutcome ComparisonRun::apply_tree_change(const Step& step) {
  const fs::path git_away = scratch_ / "away-git";
  const fs::path vesk_away = scratch_ / "away-vesk";
  if (!change_fits(git_->root(), git_away, step) || !change_fits(vesk_->root(), vesk_away, step)) {
    return passed_over();
  }
  // The wait comes before the rewrites, and looks only at git's tree, as it serves git's way of
  // comparing change times.
  if (step.kind == StepKind::SameSizeOldTimes) wait_past_change_time(git_->root() / step.path);
  apply_change(git_->root(), git_away, step);
  apply_change(vesk_->root(), vesk_away, step);
  if (step.kind == StepKind::DirectoryAway) away_.insert(step.path);
  if (step.kind == StepKind::DirectoryBack) away_.erase(step.path);
  // Raised for every step applied, even an Edit that writes the bytes the file already had.
  tree_changed_since_scan_ = true;
  if (step.kind == StepKind::FileToDirectory || step.kind == StepKind::DirectoryToFile) kind_changed_ = true;
  return {};
}

}  // namespace vesk::git_compare
