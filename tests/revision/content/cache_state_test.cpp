/*
 * Checks that cache_state_from_remote brings the objects of a state into a local store that lacks
 * them, and that it fails when the state's tree cannot be loaded. A small adapter lets the state
 * code work on a repository's content store. The main test writes a state to the shared in-memory
 * server through one repository and reopens it through a second one with its own empty store.
 */
#include <gtest/gtest.h>

#include "revision/content/content_object_store.h"
#include "revision/content/immutable_cache.h"
#include "revision/content/immutable_read.h"
#include "revision/state/create_node.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "revision/util/hashing.h"
#include "content_fixture.h"

namespace vesk::revision {
namespace {

using testing::run;

// A repository's states kept in its content store.
class ContentStates final : public StateRepository {
 public:
  explicit ContentStates(RepositoryRef repository) : repository_(repository), objects_(repository) {}
  base::Id16 repository_id() const override { return repository_->repository_id(); }
  StateObjectStore& objects() override { return objects_; }
  // Every link is answered with an error, so the states used here must not depend on a linked
  // repository.
  asio::awaitable<Result<StateRepositoryRef, error_set::StateError>> connect_linked(base::Id16) override {
    co_return std::unexpected(error_set::make_traced(error_set::StateError(error_set::RepositoryNotFound{})));
  }

 private:
  RepositoryRef repository_;
  ContentObjectStore objects_;
};

class CacheStateTest : public testing::ContentTest {};

TEST_F(CacheStateTest, TheObjectsOfAStateAreFetchedIntoAnEmptyStore) {
  auto writer = std::make_shared<ContentStates>(repository(true, remote_writes()));
  auto state = new_empty_state();
  for (int i = 0; i < 20; ++i) {
    Node record;
    record.flags = node_flags::File;
    const std::string name = "file" + std::to_string(i);
    record.name_hash = hash_name_casefolded(name);
    ASSERT_TRUE(run(create_node(state, *writer, record, name, kRootNode)));
  }
  auto stored = run(store_revision_state(state, writer));
  ASSERT_TRUE(stored);

  auto reader_repo = repository(true);
  ContentStates reader(reader_repo);
  auto reopened = run(deserialize_state(*stored, reader));
  ASSERT_TRUE(reopened);
  auto tree = run(load_tree(*reopened, reader));
  ASSERT_TRUE(tree);
  const auto node_blocks = base::address_with_zero_id(tree->node_block_list);
  EXPECT_FALSE(run(has_local_payload(reader_repo, node_blocks)));
  // Opening the state and its tree has already fetched from the server, so the count starts again
  // here and the single get below belongs to the caching call alone.
  server->gets = 0;
  ASSERT_TRUE(run(cache_state_from_remote(*reopened, reader_repo, reader)));
  EXPECT_TRUE(run(has_local_payload(reader_repo, node_blocks)));
  EXPECT_EQ(server->gets.load(), 1);  // the state has no delta block, metadata or links
}

TEST_F(CacheStateTest, AStateWhoseTreeCannotBeLoadedFails) {
  auto repo = repository(false);
  ContentStates states(repo);
  auto state = new_empty_state();
  // No object was stored under this address and the repository is offline, so there is nowhere to
  // load the tree from.
  state->header.tree.bytes.fill(3);
  auto cached = run(cache_state_from_remote(state, repo, states));
  EXPECT_FALSE(cached);
}

}  // namespace
}  // namespace vesk::revision
