// What the state code needs of an open repository to keep its objects in the content store: the
// store, the partition, the remote session source and the read and write options the repository's
// switches and the running call give. A plain value built per use; safe from any task.
#pragma once

#include "revision/repository/repository_context.h"
#include "revision/state/content_object_store.h"

namespace vesk::revision {

ContentStoreAccess state_content_access(const RepositoryRef& repository,
                                        storage::TrackerHandle tracker = {});

// The repository as the state code sees it: its content store, and the repositories its link nodes
// mount reached through its server.
StateRepositoryRef repository_states(RepositoryRef repository);

}  // namespace vesk::revision
