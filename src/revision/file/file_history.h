// The history of one file: the revisions that changed it, newest first, each reported as a file
// history event followed by the revision's and the file's metadata entries. The walk follows the
// chain of previous changes that each revision keeps per file node, from a start revision (given,
// the latest of a branch, or the latest of the current branch); a file missing from the start is
// searched for in a bounded number of ancestors. Reads only; runs in the calling task.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/history/revision_spec.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

using FileHistoryResult = Result<void, error_set::FileHistoryError>;

// Sends the entries of one metadata blob to the caller as metadata entry events.
using FileMetadataSender = std::function<Result<void, error_set::MetadataError>(std::span<const uint8_t> blob)>;

struct FileHistoryRequest {
  std::string path;  // as the caller gave it, against the working-tree root
  std::optional<std::string> revision;
  std::optional<std::string> branch;
  uint32_t length = 0;  // 0: 100
  uint32_t depth = 0;   // ancestors searched for a missing file; 0: 10
  RevisionLookup lookup;
  bool local_latest = false;   // start from the local head of the branch
  bool remote_latest = false;  // start from the server's head of the branch
};

asio::awaitable<FileHistoryResult> file_history(RepositoryRef repository, FileHistoryRequest request,
                                                FileMetadataSender send_metadata);

// A plain text error of this module, `Internal` in the caller's set.
error_set::Traced<error_set::FileHistoryError> new_file_history_error(std::string_view message);

}  // namespace vesk::revision
