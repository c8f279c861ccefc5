// A real local content store opened on a directory, with the repository of the state code over it
// and, on request, more repositories in other partitions of the same store that link nodes of the
// first one reach by id. For the tests that keep states on disk; used from one test thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "memory_repository.h"
#include "revision/state/content_object_store.h"
#include "storage/open/local_immutable_open.h"

namespace vesk::revision::testing {

inline base::Id16 local_repository_id(uint8_t first_byte = 0x42) {
  base::Id16 id;
  id.bytes[0] = first_byte;
  return id;
}

struct OpenStore {
  std::shared_ptr<storage::LocalImmutableStore> store;
  std::shared_ptr<ContentStateRepository> repository;
  std::map<base::Id16, StateRepositoryRef> linked;

  explicit OpenStore(const std::filesystem::path& root) {
    storage::ImmutableOpenOptions options;
    options.root = root;
    auto opened = run(storage::open_local_immutable_store(options));
    if (!opened) throw std::runtime_error("the content store did not open");
    store = *opened;
    repository = repository_in(local_repository_id(), [this](base::Id16 id) -> asio::awaitable<
                                                          Result<StateRepositoryRef, error_set::StateError>> {
      auto it = linked.find(id);
      if (it == linked.end()) {
        co_return std::unexpected(error_set::make_traced(error_set::StateError(error_set::RepositoryNotFound{})));
      }
      co_return it->second;
    });
  }
  OpenStore(const OpenStore&) = delete;
  OpenStore& operator=(const OpenStore&) = delete;

  // A repository over partition `id` of the same store; link nodes of `repository` reach it.
  std::shared_ptr<ContentStateRepository> add_linked(base::Id16 id) {
    auto added = repository_in(id, {});
    linked[id] = added;
    return added;
  }

  void close() {
    EXPECT_TRUE(run(store->flush(true)));
    linked.clear();
    repository.reset();
    store.reset();
  }

  uint32_t stored_flags(const base::Address& address) {
    storage::AddressWithId key;
    key.address.bytes = address.bytes;
    auto answer = run(store->query(local_repository_id().bytes, key, storage::QueryMatch::MatchFull));
    EXPECT_TRUE(answer && answer->match == storage::QueryMatch::MatchFull);
    return answer ? answer->header.flags : 0;
  }

 private:
  std::shared_ptr<ContentStateRepository> repository_in(base::Id16 id, LinkedRepositoryOpener open_linked) {
    ContentStoreAccess access;
    access.store = store;
    access.partition = id;
    return std::make_shared<ContentStateRepository>(id, std::move(access), std::move(open_linked));
  }
};

}  // namespace vesk::revision::testing
