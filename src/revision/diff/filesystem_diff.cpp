/*
 * Writes the debug lines around diff_against_filesystem, outside its header template, so that the
 * instantiations for different error sets share one copy and the header does not have to include
 * the log.
 */
#include "revision/diff/filesystem_diff.h"

#include "base/log/log.h"

namespace vesk::revision::detail {
namespace {
constexpr std::string_view kFilesystemDiffTarget = "vesk_revision::diff";
}  // namespace

void log_filesystem_diff_start(const std::optional<RepoPath>& path) {
  if (path) {
    VESK_LOG_DEBUG(kFilesystemDiffTarget, "Calculating deltas against filesystem path: {}", path->text());
  } else {
    VESK_LOG_DEBUG(kFilesystemDiffTarget, "Calculating deltas against filesystem for full repository");
  }
}

void log_filesystem_diff_found(size_t changes) {
  VESK_LOG_DEBUG(kFilesystemDiffTarget, "Found {} file system changes", changes);
}

}  // namespace vesk::revision::detail
