// The metadata record of a new revision: branch, time, message, who committed it, the Perforce
// changelist of the environment and the caller's own keys, in that order, each replacing what the
// record already held. Builds a plain value; stores nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/commit/commit_errors.h"
#include "revision/commit/commit_records.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// Caller keys with their value texts and C format codes (0 binary, 1 numeric, 2 string), by position.
struct MetadataArrays {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  std::vector<uint32_t> formats;
};

asio::awaitable<CommitResult<MetadataRef>> write_revision_metadata(MetadataBlob metadata, RepositoryRef repository,
                                                                   base::Id16 branch, std::string message,
                                                                   MetadataArrays arrays);

// The commit's form: starts from the metadata the staged state carries (left there by a merge,
// cherry-pick or revert), else from an empty record.
asio::awaitable<CommitResult<MetadataRef>> prepare_revision_metadata(StateRef staged, RepositoryRef repository,
                                                                     base::Id16 branch, std::string message,
                                                                     MetadataArrays arrays);

}  // namespace vesk::revision
