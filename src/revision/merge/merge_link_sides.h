// Whether the sides of a merge's changes lie in a repository other than the one merging: the
// linked repositories its tree mounts. The merge start and the merge restart decide by these what
// they leave to the linked repositories' own merges.
#pragma once

#include "revision/change/node_change.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

inline bool side_in_other_repository(const NodeChangeState& side, const RepositoryContext& repository) {
  return side.repository && side.repository->repository_id() != repository.repository_id();
}

inline bool change_in_other_repository(const NodeChange& change, const RepositoryContext& repository) {
  return side_in_other_repository(change.from, repository) || side_in_other_repository(change.to, repository);
}

inline bool conflict_in_other_repository(const NodeChangePair& conflict, const RepositoryContext& repository) {
  return side_in_other_repository(conflict.first.to, repository) ||
         side_in_other_repository(conflict.second.to, repository);
}

}  // namespace vesk::revision
