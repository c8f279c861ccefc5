// Storing a test state as a revision of a branch: its number, parent and branch metadata set.
#pragma once

#include <cstdint>

#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/state.h"
#include "revision/state/store_state.h"
#include "../util/run_task.h"

namespace vesk::revision::testing {

// Gives `state` its revision number, parent and branch, and stores it.
inline base::Address store_branch_revision(const RepositoryRef& repository, StateRef state, uint64_t number,
                                           base::Address parent, const base::Id16& branch) {
  auto states = repository_states(repository);
  set_state_revision_number(*state, number);
  set_state_parent(*state, parent);
  MetadataBlob blob = new_metadata_buffer();
  metadata_blob_set_branch(blob, branch);
  set_state_metadata_address(*state, run(store_metadata_blob(states->objects(), blob)).value());
  mark_state_header_dirty(*state);
  return run(store_revision_state(state, states)).value();
}

}  // namespace vesk::revision::testing
