/*
 * Builds the label on its own copy of the path text and takes the lock only when a revision is
 * given.
 */
#include "revision/path/path_at_revision.h"

#include <mutex>

namespace vesk::revision {

std::string format_path_at_revision(const RepoPath& path, const std::shared_ptr<const LockedRevisionText>& revision) {
  std::string label(path.text());
  if (revision == nullptr) return label;
  std::shared_lock guard(revision->lock);
  label += '@';
  label += revision->text;
  return label;
}

}  // namespace vesk::revision
