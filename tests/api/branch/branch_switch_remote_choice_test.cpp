// Which latest revision a branch switch lands on when the server knows the branch too, with the
// server a loopback gRPC server that answers the branch lookups: the local and remote latest
// revisions are compared by their numbers and, when the server's is newer, by whether its history
// holds the local one. The side the target came from is reported in events 77 and 78, and a target
// taken from the server becomes the branch's last sync point. A branch that exists only on the
// server gets the branch it was made from created here first.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/connection/loopback_server.h"
#include "api/support/frame_hooks.h"
#include "revision/branch/branch_names.h"
#include "revision/repository/remote_connection.h"
#include "revision/sync/sync_fixture.h"
#include "transport/connection/connection_cache.h"

namespace vesk::revision::testing {
namespace {

using api::testing::LoopbackServer;

// A branch record as the server's revision service sends it.
void fill_switch_branch_record(api::testing::rev_wire::BranchGetResponse& response, const base::Id16& id, const std::string& name,
                 const base::Address& latest, const base::Address& metadata) {
  auto& branch = *response.mutable_branch();
  branch.set_id(base::id16_to_shared_bytes(id));
  branch.set_name(name);
  branch.set_latest(base::address32_to_shared_bytes(latest));
  branch.set_metadata(base::address32_to_shared_bytes(metadata));
}

// The working copy stands on main's first revision; main's local latest is its second. The server
// answers for the branches in `served` and knows no other.
class SwitchRemoteChoice : public api::testing::FrameHooksAfterward, public SyncTest {
 protected:
  struct Served {
    std::string name;
    base::Address latest;
    base::Address metadata;
  };

  void SetUp() override {
    SyncTest::SetUp();
    add_branch("main", branch, {});
    coherent = store_revision({{"a.txt", "three"}, {"keep.txt", "same"}}, second, 3, branch);
    divergent = store_revision({{"a.txt", "other"}, {"keep.txt", "same"}}, first, 3, branch);
    server.branch_get = [this](const api::testing::rev_wire::BranchGetRequest& request,
                               api::testing::rev_wire::BranchGetResponse& response) {
      for (const auto& [id, record] : served) {
        if (request.id() == base::id16_to_shared_bytes(id) || request.name() == record.name) {
          fill_switch_branch_record(response, id, record.name, record.latest, record.metadata);
          return ::grpc::Status::OK;
        }
      }
      return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, "no such branch");
    };
    api::testing::restore_frame_connection_opener();
    auto opened = base::block_on(open_connection(ConnectionTarget{server.url(), "", 0}, repository->repository_id()));
    ASSERT_TRUE(opened.has_value()) << error_set::traced_to_string(opened.error());
    repository = std::make_shared<RepositoryContext>(
        with_write_token(new_repository_context(tree.path(), content, values, repository->repository_id(),
                                                repository->instance_id(), connection_state::Connected{*opened},
                                                nullptr, true),
                         token));
  }
  void TearDown() override {
    base::block_on(transport::drain_connection_cache());
  }

  Result<void, error_set::CallError> switch_to(const std::string& name) {
    BranchSwitchRequest request;
    request.branch = name;
    request.lookup = RevisionLookup{std::nullopt, HeadSource::Local};
    return run(switch_branch(repository, std::move(request)));
  }

  std::optional<base::Address> last_sync(const base::Id16& of) {
    auto loaded = run(load_branch_last_sync(repository, of));
    if (!loaded) return std::nullopt;
    return *loaded;
  }

  // A branch metadata blob held in the store, not recorded as any branch's metadata here.
  base::Address branch_blob(const base::Id16& id, std::string_view name, std::vector<BranchStackEntry> stack) {
    MetadataBlob blob = new_metadata_buffer();
    populate_branch_metadata(blob, id, name, "", "ci", 1, std::move(stack));
    return run(store_metadata_blob(states->objects(), blob)).value();
  }

  LoopbackServer server;
  std::map<base::Id16, Served> served;
  base::Address coherent, divergent;
};

enum class SwitchRemoteHead { Absent, First, Second, Coherent, Divergent };

struct SwitchChoiceCase {
  const char* name;
  SwitchRemoteHead remote;
  SwitchRemoteHead target;
  bool from_remote;
};

class SwitchRemoteChoiceTable : public SwitchRemoteChoice, public ::testing::WithParamInterface<SwitchChoiceCase> {
 protected:
  base::Address address_of(SwitchRemoteHead remote) const {
    switch (remote) {
      case SwitchRemoteHead::Absent: return base::Address{};
      case SwitchRemoteHead::First: return first;
      case SwitchRemoteHead::Second: return second;
      case SwitchRemoteHead::Coherent: return coherent;
      case SwitchRemoteHead::Divergent: return divergent;
    }
    return base::Address{};
  }
};

TEST_P(SwitchRemoteChoiceTable, TheTargetAndItsSideFollowTheTwoLatestRevisions) {
  const SwitchChoiceCase& c = GetParam();
  const base::Address remote = address_of(c.remote);
  if (c.remote != SwitchRemoteHead::Absent) served[branch] = Served{"main", remote, base::Address{}};
  const base::Address target = address_of(c.target);

  auto switched = switch_to("main");
  ASSERT_TRUE(switched.has_value()) << failure(switched);

  EXPECT_EQ(current(), target);
  EXPECT_EQ(run(load_branch_head(repository, branch)).value_or(base::Address{}), target);
  EXPECT_EQ(read_text(at("a.txt")), target == second ? "two" : target == coherent ? "three" : "other");
  const SyncEvents sent = sync_events();
  ASSERT_EQ(sent.switches.size(), 2u) << "events 77 and 78";
  for (const VeskBranchSwitchEventData& event : sent.switches) {
    EXPECT_EQ(event.from_remote, c.from_remote ? 1u : 0u);
    EXPECT_EQ(std::memcmp(event.revision, target.bytes.data(), 32), 0);
    EXPECT_EQ(std::memcmp(event.remote_latest, remote.bytes.data(), 32), 0);
    const base::Address& latest = c.from_remote ? remote : second;
    EXPECT_EQ(std::memcmp(event.latest, latest.bytes.data(), 32), 0);
  }
  if (c.from_remote) {
    EXPECT_EQ(last_sync(branch), target);
  } else {
    EXPECT_NE(last_sync(branch), target);
  }
  EXPECT_FALSE(server.calls("BranchGet").empty());
}

std::vector<SwitchChoiceCase> switch_choice_cases() {
  using enum SwitchRemoteHead;
  return {SwitchChoiceCase{"EqualHeadsCountAsARemoteSync", Second, Second, true},
          SwitchChoiceCase{"ALocalHeadAheadWins", First, Second, false},
          SwitchChoiceCase{"ANewerRemoteHeadDescendingFromTheLocalOneWins", Coherent, Coherent, true},
          SwitchChoiceCase{"ANewerRemoteHeadOfAnotherLineLosesToTheLocalOne", Divergent, Second, false},
          SwitchChoiceCase{"ABranchTheServerLacksGoesToTheLocalHead", Absent, Second, false}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchRemoteChoiceTable, ::testing::ValuesIn(switch_choice_cases()),
    [](const ::testing::TestParamInfo<SwitchChoiceCase>& info) { return std::string(info.param.name); });

// A branch only the server holds, made from another branch this repository lacks as well: the
// parent is created here at the server's head of it before the working tree moves to the branch.
TEST_F(SwitchRemoteChoice, ABranchOnlyTheServerHoldsGetsItsParentCreatedHereFirst) {
  base::Id16 parent;
  parent.bytes.fill(0x51);
  base::Id16 child;
  child.bytes.fill(0x52);
  const base::Address parent_head = store_revision({{"a.txt", "parent"}}, base::Address{}, 1, parent);
  const base::Address child_head = store_revision({{"a.txt", "child"}}, parent_head, 2, child);
  served[parent] = Served{"base-line", parent_head, branch_blob(parent, "base-line", {})};
  served[child] = Served{"child", child_head, branch_blob(child, "child", {{parent_head, parent}})};

  auto switched = switch_to("child");
  ASSERT_TRUE(switched.has_value()) << failure(switched);

  EXPECT_EQ(run(lookup_branch_id(repository, "base-line")).value_or(base::Id16{}), parent);
  EXPECT_EQ(run(load_branch_head(repository, parent)).value_or(base::Address{}), parent_head);
  EXPECT_EQ(current(), child_head);
  EXPECT_EQ(read_text(at("a.txt")), "child");
  EXPECT_EQ(last_sync(child), child_head);
  const SyncEvents sent = sync_events();
  ASSERT_FALSE(sent.switches.empty());
  EXPECT_EQ(sent.switches.front().from_remote, 1u);
  EXPECT_EQ(std::memcmp(sent.switches.front().latest, child_head.bytes.data(), 32), 0);
}

}  // namespace
}  // namespace vesk::revision::testing
