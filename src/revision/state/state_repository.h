// The repository a state belongs to, as the state code sees it: its id, the store of its objects,
// and the way to reach a repository that one of its link nodes mounts. Shared by every task that
// works on the repository's states; always held by a shared pointer.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/state/state_object_store.h"

namespace vesk::revision {

class StateRepository;
using StateRepositoryRef = std::shared_ptr<StateRepository>;

class StateRepository : public std::enable_shared_from_this<StateRepository> {
 public:
  virtual ~StateRepository() = default;
  virtual base::Id16 repository_id() const = 0;
  virtual StateObjectStore& objects() = 0;
  // The repository with id `linked`, mounted by a link node of this one.
  virtual asio::awaitable<Result<StateRepositoryRef, error_set::StateError>> connect_linked(
      base::Id16 linked) = 0;
};

}  // namespace vesk::revision
