// The fill's file writer: it starts with the pass's first hundred files in flight, raises that
// as it goes (the rule itself is the pass's, tested with it), writes every file and gives every
// permit back.
#include "revision/clone/populate_clone.h"

#include <gtest/gtest.h>

#include <string>

#include "../link/link_fixture.h"

namespace vesk::revision::testing {
namespace {

class PopulateClone : public LinkWorkingCopy {
 protected:
  RepositoryRef connected_host() {
    RepositoryContext context = new_repository_context(tree.path(), content, mutable_store, repository_id, id_of(0x11),
                                                       connection_state::Connected{connection}, nullptr, true);
    if (!token) token = run(acquire_write_token(token_dir.path()));
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), token));
  }

  std::shared_ptr<FakeRevisionConnection> connection =
      std::make_shared<FakeRevisionConnection>(std::make_shared<FakeRevisionClient>());
};

TEST_F(PopulateClone, TheWriterRaisesItsFilesInFlightAndGivesEveryPermitBack) {
  constexpr int kFiles = 1000;
  RepositoryRef repository = connected_host();
  auto states = repository_states(repository);
  StateRef state = new_empty_state();
  const NodeId many = add(state, *states, directory_node("many"), "many", kRootNode);
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i);
    add(state, *states, file_node(name), name, many);
  }
  const base::Address address = run(store_revision_state(state, states)).value();
  if (files_in_flight_cap() <= kFilesInFlight) {
    GTEST_SKIP() << "the open-file limit leaves the passes no more than " << kFilesInFlight << " files at once";
  }

  const ClonePassRef pass = new_file_inflight_limiter();
  ASSERT_EQ(pass->file_limit(), kFilesInFlight);
  auto filled = run(populate_clone(repository, state, address, base::Id16{}, CloneFillOptions{}, pass, std::nullopt));
  ASSERT_TRUE(filled) << describe(filled);
  EXPECT_EQ(pass->files_done.load(), uint64_t{kFiles});
  // A writer held at its first hundred files would end with that limit.
  EXPECT_GT(pass->file_limit(), kFilesInFlight);
  EXPECT_EQ(pass->file_inflight.available_permits(), pass->file_limit()) << "every file gave its permit back";
}

}  // namespace
}  // namespace vesk::revision::testing
