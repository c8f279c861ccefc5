// Which revision of the source branch a merge takes, from its local and remote latests: one of them
// when only one is known or both agree, else the one whose history holds the other. The source
// branch's line is R1 <- R2 <- R3, with X2 a revision on R1 the server never saw.
#include "revision/merge/merge_source.h"

#include "revision/branch/branch_values.h"
#include "revision/content/state_content_access.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "../branch/branch_fixture.h"
#include "../state/state_fixture.h"

namespace vesk::revision::testing {
namespace {

class MergeSource : public BranchTest {
 protected:
  void SetUp() override {
    r1 = store(base::Address{}, 1);
    r2 = store(r1, 2);
    r3 = store(r2, 3);
    x2 = store(r1, 2, 0x01);
  }
  base::Address store(const base::Address& parent, uint64_t number, uint8_t salt = 0) {
    StateRef state = new_empty_state();
    set_state_parent(*state, parent);
    set_state_revision_number(*state, number);
    if (salt != 0) set_state_merge_parent(*state, address_of(salt));
    StateRepositoryRef states = repository_states(repository());
    auto stored = run(store_revision_state(state, states));
    EXPECT_TRUE(stored.has_value());
    return stored.value_or(base::Address{});
  }
  MergeResult<base::Address> choose(bool connected, const base::Id16& current = id_of(0x99)) {
    RepositoryRef on = repository(true, connected ? Remote::Connected : Remote::Offline);
    return run(choose_merge_source(on, source, current));
  }

  const base::Id16 source = id_of(0x21);
  base::Address r1, r2, r3, x2;
};

TEST_F(MergeSource, TheLatestThatHoldsTheOtherIsTaken) {
  struct Case {
    const char* name;
    std::optional<base::Address> local, remote;
    bool connected;
    base::Address chosen;
  };
  const Case cases[] = {
      {"local only, offline", r2, std::nullopt, false, r2},
      {"local only, the server lacks the branch", r2, std::nullopt, true, r2},
      {"remote only", std::nullopt, r3, true, r3},
      {"both the same", r3, r3, true, r3},
      {"local behind the remote", r1, r3, true, r3},
      {"local ahead of the remote", r3, r1, true, r3},
  };
  for (const Case& c : cases) {
    server->by_id.clear();
    put_value(kBranchHeadValue, source, c.local.value_or(base::Address{}));
    if (c.remote) server->by_id[source] = RemoteBranchInfo{source, *c.remote, base::Address{}, false};
    auto chosen = choose(c.connected);
    ASSERT_TRUE(chosen.has_value()) << c.name << ": " << describe(chosen);
    EXPECT_EQ(*chosen, c.chosen) << c.name;
  }
}

// Latests on two lines: the search gives up below the other's number; merging a branch's own
// divergent remote line (a sync) takes the remote one, merging another branch fails.
TEST_F(MergeSource, DivergentLatestsAreRefusedUnlessTheBranchIsTheCurrentOne) {
  put_value(kBranchHeadValue, source, x2);
  server->by_id[source] = RemoteBranchInfo{source, r3, base::Address{}, false};
  auto refused = choose(true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trace_has(refused.error(), "locating divergent source revision")) << describe(refused);

  auto own = choose(true, source);
  ASSERT_TRUE(own.has_value()) << describe(own);
  EXPECT_EQ(*own, r3);
}

TEST_F(MergeSource, WithoutAnyLatestTheBranchRecordDecidesTheText) {
  auto unknown = choose(true);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(describe(unknown).find("Branch not found"), std::string::npos) << describe(unknown);

  put_value(kBranchMetadataValue, source, address_of(0x55));
  auto headless = choose(true);
  ASSERT_FALSE(headless.has_value());
  EXPECT_NE(describe(headless).find("Unable to load latest revision"), std::string::npos) << describe(headless);
}

}  // namespace
}  // namespace vesk::revision::testing
