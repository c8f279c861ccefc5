// Setting metadata entries on files and directories of the working state: one run per path, all
// runs of a call at once on one shared state, and the changed state stored as the staged state.
// The caller holds the repository's write token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/metadata/metadata_values.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// Path i takes the next `counts[i]` entries of `values`.
struct FileMetadataRequest {
  std::vector<std::string> paths;
  MetadataAssignments values;
  std::vector<uint32_t> counts;
};

// One count per path, and counts that add up to the number of keys, of values and of formats the
// caller gave; else `InvalidArguments` naming the numbers.
MetadataSetResult<void> check_file_metadata_counts(const FileMetadataRequest& request);

// One run: merges `values` into the blob of the node `path` (a file-system path) names in `state`,
// stores the new blob and points the node's record at it, starting over on the fresh blob when
// another run changed the record meanwhile. Returns the node's blob as it now stands. A run that
// fails leaves its record unchanged.
asio::awaitable<MetadataSetResult<MetadataBlob>> set_file_metadata(RepositoryRef repository, StateRef state,
                                                                   std::string path, MetadataAssignments values);

// Checks the counts, then every run of `request`, at most 1,000 unfinished at once, stopping to start runs at the first
// failure; the first failure taken ends the operation and nothing is stored. A changed state
// becomes the staged state. With exactly one path, its blob as it now stands is returned.
asio::awaitable<MetadataSetResult<std::optional<MetadataBlob>>> set_files_metadata(RepositoryRef repository,
                                                                                   FileMetadataRequest request);

}  // namespace vesk::revision
