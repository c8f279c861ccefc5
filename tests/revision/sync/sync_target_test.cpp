// The sync target chosen from a branch's local and remote latests, by the head status, the force
// switch and where the histories meet. The branch's histories: B <- L1 <- L2 only here, and
// B <- R1 <- R2 only on the server.
#include "revision/sync/sync_target.h"

#include "revision/branch/branch_values.h"
#include "revision/content/state_content_access.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "../branch/branch_fixture.h"
#include "../state/state_fixture.h"

namespace vesk::revision::testing {
namespace {

class SyncTargetChoice : public BranchTest {
 protected:
  void SetUp() override {
    // L1 and R1 both have parent B and number 2. Their lines, 1 and 2, are what gives them
    // different addresses; without that the two histories would be one.
    b = store(base::Address{}, 1, 0);
    l1 = store(b, 2, 1);
    l2 = store(l1, 3, 1);
    r1 = store(b, 2, 2);
    r2 = store(r1, 3, 2);
  }
  // `line` keeps revisions of equal parents and numbers apart.
  base::Address store(const base::Address& parent, uint64_t number, uint8_t line) {
    StateRef state = new_empty_state();
    set_state_parent(*state, parent);
    set_state_revision_number(*state, number);
    if (line != 0) set_state_metadata_address(*state, address_of(line));
    auto stored = run(store_revision_state(state, repository_states(repository())));
    EXPECT_TRUE(stored.has_value());
    return stored.value_or(base::Address{});
  }

  const base::Id16 branch = id_of(0x61);
  base::Address b, l1, l2, r1, r2;
};

TEST_F(SyncTargetChoice, TheRowsOfTheChoice) {
  const base::Address none{};
  // `local` and `remote` are the branch's two latests and `current` is where the working copy
  // stands. A `none` remote means the server is given no entry for the branch.
  struct Case {
    const char* name;
    bool status_set;
    base::Address local, remote, current;
    bool force;
    bool connected;
    base::Address target;
    bool from_remote;
  };
  // The last two rows differ only in `current`. At L2 the local latest has nothing further to
  // offer, so the choice goes to R2; at L1 there is still L2 ahead, so it stays local. With force,
  // the same position L1 leads to R2.
  const Case cases[] = {
      {"status clear, remote present: remote even when local is newer", false, l2, r1, l2, false, true, r1, true},
      {"offline: local", true, l2, none, l2, false, false, l2, false},
      {"no remote latest: local", true, l2, none, l2, false, true, l2, false},
      {"status set, no local: remote", true, none, r2, none, false, true, r2, true},
      {"same revision on both sides: local", true, r2, r2, r2, false, true, r2, false},
      {"remote ahead: remote", true, b, r2, b, false, true, r2, true},
      {"local ahead: local", true, l2, b, l2, false, true, l2, false},
      {"local ahead, forced: remote", true, l2, b, l2, true, true, b, true},
      {"diverged, forced: remote", true, l2, r2, l1, true, true, r2, true},
      {"diverged, at the local latest: remote", true, l2, r2, l2, false, true, r2, true},
      {"diverged, behind the local latest: local", true, l2, r2, l1, false, true, l2, false},
  };
  for (const Case& c : cases) {
    // The rows share one server and one store. Without clearing, a branch entry from an earlier
    // row would pass for this row's remote, and its requests would break the offline check below.
    server->by_id.clear();
    server->requests.clear();
    // The local values are overwritten for each row instead of cleared. A row without a local
    // latest writes a zero address, which has to count as no latest.
    put_value(kBranchHeadValue, branch, c.local);
    base::Address status{};
    // The status is stored as an address-sized value: first byte 1 for set, all zero for clear.
    status.bytes[0] = c.status_set ? 1 : 0;
    put_value(kBranchHeadStatusValue, branch, status);
    if (c.remote != none) server->by_id[branch] = RemoteBranchInfo{branch, c.remote, base::Address{}, false};
    SyncOptions options;
    options.force = c.force;
    RepositoryRef on = repository(true, c.connected ? Remote::Connected : Remote::Offline);
    auto chosen = run(choose_sync_target(on, c.current, branch, options));
    ASSERT_TRUE(chosen.has_value()) << c.name << ": " << describe(chosen);
    EXPECT_EQ(chosen->revision, c.target) << c.name;
    EXPECT_EQ(chosen->from_remote, c.from_remote) << c.name;
    if (!c.connected) { EXPECT_TRUE(server->requests.empty()) << c.name << ": the server is not asked offline"; }
  }
}

TEST_F(SyncTargetChoice, NeitherLatestIsNoRemote) {
  // This test writes no head value and no server entry for the branch, so there is no candidate on
  // either side. The result must be an error, not a zero revision.
  auto chosen = run(choose_sync_target(repository(), b, branch, SyncOptions{}));
  ASSERT_FALSE(chosen.has_value());
  EXPECT_EQ(chosen.error().inner.kind(), error_set::ErrorKind::NoRemote);
}

}  // namespace
}  // namespace vesk::revision::testing
