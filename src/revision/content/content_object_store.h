// The objects of a repository's revision states kept in its content store: the state code's reads,
// writes and presence checks go through the immutable content paths with the repository's own
// options. Shared by every task of the repository; safe to call concurrently.
#pragma once

#include "revision/content/repository_context.h"
#include "revision/state/state_object_store.h"

namespace vesk::revision {

class ContentObjectStore final : public StateObjectStore {
 public:
  explicit ContentObjectStore(RepositoryRef repository) : repository_(std::move(repository)) {}

  asio::awaitable<ObjectResult> read(base::AddressWithId address) override;
  // Stored under the zero id, the marks becoming fragment flags 0x10000 and 0x20000.
  asio::awaitable<AddressResult> write(SharedBytes content, StateWriteMarks marks) override;
  asio::awaitable<bool> contains(base::Address address) override;

 private:
  RepositoryRef repository_;
};

}  // namespace vesk::revision
