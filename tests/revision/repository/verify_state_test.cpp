// Verifying a repository through its context: the staging marks a committed state must not carry,
// name hashes, paths, and the repair of clashing names, stored as the new staged state only when the
// repository is open for writing; events 144 and 145 frame a successful run.
#include "revision/repository/verify_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/call_event.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/repository/write_token.h"
#include "revision/state/node_blocks.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "storage/local/mutable_store.h"
#include "storage/local/immutable_store.h"
#include "../state/state_fixture.h"
#include "../util/temp_dir.h"

namespace vesk::revision::testing {
namespace {

struct SeenEvent {
  uint32_t type;
  base::Address staged;
};
// Global because record is a free function with no access to the fixture; SetUp empties it so that
// events do not carry over between tests.
std::vector<SeenEvent> g_events;

// Keeps only the two framing events. The first one is stored with a zero address; the last one
// carries 32 bytes, the address of the newly staged state or zero when none was stored.
void record(const VeskEvent& event, std::shared_ptr<const void>) {
  if (event.type != VESK_EVENT_REPOSITORY_VERIFY_FIRST && event.type != VESK_EVENT_REPOSITORY_VERIFY_LAST) return;
  SeenEvent seen{event.type, {}};
  if (event.type == VESK_EVENT_REPOSITORY_VERIFY_LAST) std::memcpy(seen.staged.bytes.data(), event.data.bytes, 32);
  g_events.push_back(seen);
}

// For runs that must settle everything without a prompt. Being asked fails the test, and the empty
// string is there only to satisfy the return type.
CaseClashPrompt never_asked() {
  return [](std::string_view, NodeId, std::string_view, NodeId) {
    ADD_FAILURE() << "asked about a clash";
    return std::string();
  };
}

class VerifyState : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    base::set_call_event_sender(&record);
    base::Id16 repository_id;
    repository_id.bytes.fill(0x5A);
    base::Id16 instance_id;
    instance_id.bytes.fill(0x11);
    storage::StoreHandle content = storage::LocalImmutableStore::open(storage::ImmutableStoreOptions{}).value();
    MutableStoreHandle values = storage::LocalMutableStore::open({}).value();
    auto build = [&] {
      return new_repository_context(dir.path(), content, values, repository_id, instance_id,
                                    connection_state::Offline{}, nullptr, true);
    };
    // Both contexts are built over the same two stores and differ only in the write token, so what
    // is committed through the writable one is also what the read-only one verifies.
    writable = std::make_shared<RepositoryContext>(with_write_token(build(), run(acquire_write_token(dir.path()))));
    read_only = std::make_shared<RepositoryContext>(build());
    states = repository_states(writable);
  }
  // Unhooks record, so calls made after this test no longer reach the list.
  void TearDown() override { base::set_call_event_sender(nullptr); }

  NodeId add_node(const Node& record, std::string_view name, NodeId parent) {
    auto id = run(create_node(state, *states, record, name, parent));
    EXPECT_TRUE(id.has_value()) << name;
    return id.value_or(kNoNode);
  }
  // Replaces all the flags rather than adding to them, so the caller must include the File flag.
  // Only the block in memory changes; commit has to follow for verification to see it.
  void set_flags(NodeId id, NodeFlags flags) {
    auto block = *run(get_node_block(state, *states, node_block_of(id)));
    block->with_write([&](NodeBlockData& d) {
      // n is a copy, hence the set_node afterwards; without it the new flags would be lost.
      Node n = d.node(node_slot_of(id));
      n.flags = flags;
      d.set_node(node_slot_of(id), n);
    });
  }
  // Stores the tree built so far as the current state.
  base::Address commit() {
    // The state is stored first because its address is what the current anchor records. The branch
    // is then set to a fixed id beside it.
    auto stored = run(store_revision_state(state, states));
    EXPECT_TRUE(stored.has_value());
    EXPECT_TRUE(run(store_current_anchor(writable, *stored)).has_value());
    base::Id16 branch;
    branch.bytes.fill(0xB0);
    EXPECT_TRUE(run(store_current_anchor_branch(writable, branch)).has_value());
    return stored.value_or(base::Address{});
  }
  // Empty when no staged state has been recorded, which is how the tests tell that a run left
  // nothing behind.
  std::optional<base::Address> staged_anchor() { return *run(load_staged_anchor(writable)); }
  std::string failure_text(const Result<void, error_set::CallError>& result) {
    return result ? std::string() : error_text(result.error());
  }

  TempDir dir;
  RepositoryRef writable, read_only;
  StateRepositoryRef states;
  StateRef state = new_empty_state();
};

TEST_F(VerifyState, ASoundStateEndsWithTheZeroAddress) {
  const NodeId docs = add_node(directory_record("docs"), "docs", kRootNode);
  add_node(file_record("a.txt"), "a.txt", docs);
  add_node(file_record("b.txt"), "b.txt", kRootNode);
  commit();
  ASSERT_TRUE(run(verify_repository_state(writable, std::nullopt, true, never_asked())).has_value());
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[0].type, VESK_EVENT_REPOSITORY_VERIFY_FIRST);
  EXPECT_EQ(g_events[1].type, VESK_EVENT_REPOSITORY_VERIFY_LAST);
  EXPECT_EQ(g_events[1].staged, base::Address{});
  EXPECT_FALSE(staged_anchor().has_value());
}

TEST_F(VerifyState, ACommittedStateWithStagingMarksFails) {
  const struct {
    NodeFlags flags;
    const char* message;
  } cases[] = {
      {NodeFlags(node_flags::File | node_flags::StagedDelete),
       "Repository verification failed: Block 0 node 2 has deleted flag: docs/a.txt 0x91)"},
      {NodeFlags(node_flags::File | node_flags::StagedModify),
       "Repository verification failed: Block 0 node 2 has staged flag: docs/a.txt 0x31)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    g_events.clear();
    // Each case needs a fresh tree. Nodes are numbered as they are added, docs as 1 and a.txt as
    // 2, and leftovers from the previous case would shift the "node 2" in the message.
    state = new_empty_state();
    const NodeId docs = add_node(directory_record("docs"), "docs", kRootNode);
    const NodeId file = add_node(file_record("a.txt"), "a.txt", docs);
    set_flags(file, c.flags);
    commit();
    auto verified = run(verify_repository_state(writable, std::nullopt, false, never_asked()));
    EXPECT_EQ(failure_text(verified), c.message);
    ASSERT_EQ(g_events.size(), 1u);  // no end event for a failed run
  }
}

TEST_F(VerifyState, AWrongNameHashFailsAndAPathRestrictsTheCheck) {
  add_node(file_record("good"), "good", kRootNode);
  const NodeId bad_dir = add_node(directory_record("bad"), "bad", kRootNode);
  Node wrong = file_record("inner");
  // create_node leaves this hash as given, so the wrong value is stored and comes back as "found
  // 7" in the message.
  wrong.name_hash = 7;
  add_node(wrong, "inner", bad_dir);
  commit();
  auto whole = run(verify_repository_state(writable, std::nullopt, false, never_asked()));
  // The nodes were added as good, bad and inner, which makes inner node 3.
  EXPECT_EQ(failure_text(whole), "Repository verification failed: Block 0 node 3 has invalid name hash for name: inner hash is " +
                                     std::to_string(hash_name_casefolded("inner")) + " found 7");
  // The bad hash is still in the same state, but a check limited to "good" never reaches bad/inner
  // and succeeds.
  EXPECT_TRUE(run(verify_repository_state(writable, repo_path_from_str("good"), false, never_asked())).has_value());
  auto missing = run(verify_repository_state(writable, repo_path_from_str("nowhere"), false, never_asked()));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(trace_has(missing.error(), "Invalid repository path"));
}

TEST_F(VerifyState, IdenticalNamesAreRepairedIntoANewStagedStateWhenWritable) {
  const NodeId kept = add_node(file_record("same"), "same", kRootNode);
  const NodeId dropped = add_node(file_record("same"), "same", kRootNode);
  const base::Address current = commit();

  // The read-only run has to come first, while nothing is staged. It accepts the clash and
  // succeeds, yet reports the zero address and leaves no staged anchor.
  ASSERT_TRUE(run(verify_repository_state(read_only, std::nullopt, false, never_asked())).has_value());
  EXPECT_EQ(g_events.back().staged, base::Address{});
  EXPECT_FALSE(staged_anchor().has_value());

  g_events.clear();
  ASSERT_TRUE(run(verify_repository_state(writable, std::nullopt, false, never_asked())).has_value());
  const base::Address healed = g_events.back().staged;
  ASSERT_NE(healed, base::Address{});
  // The address in the end event and the staged anchor must agree, so a listener can load the
  // repaired state from the event alone.
  EXPECT_EQ(staged_anchor(), healed);
  auto reloaded = run(deserialize_state(healed, *states));
  ASSERT_TRUE(reloaded.has_value());
  // The repaired state is a child of the committed one and has revision number 0, so the commit
  // itself stays as it was.
  EXPECT_EQ(state_parent(**reloaded), current);
  EXPECT_EQ(state_revision_number(**reloaded), 0u);
  // Of two identical names the node added first survives without any staging mark, and the later
  // one is marked as deleted rather than removed, so it can still be read by its id.
  EXPECT_TRUE(has_all(run(read_node_in_state(*reloaded, *states, dropped))->flags, node_flags::StagedDelete));
  EXPECT_FALSE(run(read_node_in_state(*reloaded, *states, kept))->flags & node_flags::Staged);
}

}  // namespace
}  // namespace vesk::revision::testing
