// The revert engine over real stores with a stand-in three-way difference: the difference is asked
// for with the reverted revision as base, its parent as source and the current revision as target;
// the result is a pending revert naming the reverted revision, announced by its begin and applied
// events; a staged change, a pending merge or a failing difference refuse it and leave the anchors.
// Restart recomputes the difference from the revision the pending revert records.
#include "revision/revert/revision_revert.h"

#include <cstring>

#include "revision/branch/branch_diff.h"
#include "revision/merge/pending_merge.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/revert/revert_restart.h"
#include "../merge/merge_fixture.h"
#include "../util/trace_check.h"

namespace vesk::revision::testing {
namespace {

// Holds the payload undecoded; data_of() turns it into a struct once the test knows which type it
// wants.
struct RawRevertEvent {
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
};

std::mutex g_revert_events_lock;
std::vector<RawRevertEvent> g_revert_events;

// Copies the payload's whole inline buffer. Pointers inside it are not followed, so only payloads
// whose fields lie in the buffer itself can be read back later.
void record_revert_event(const VeskEvent& event, std::shared_ptr<const void>) {
  RawRevertEvent seen{event.type, std::vector<uint8_t>(event.data.bytes, event.data.bytes + sizeof event.data.bytes)};
  std::lock_guard guard(g_revert_events_lock);
  g_revert_events.push_back(std::move(seen));
}

class RevisionRevertTest : public MergeTest {
 protected:
  // The base class goes first, since the stores and the repository used below are its own. The
  // revisions then form a chain 1, 2, 3, in which 2 is the one to revert and 3 the current one.
  void SetUp() override {
    MergeTest::SetUp();
    g_revert_events.clear();
    base::set_call_event_sender(&record_revert_event);
    first = stored_revision(1, {});
    reverted = stored_revision(2, first);
    current = stored_revision(3, reverted);
    ASSERT_TRUE(run(store_current_anchor(writable, current)));
    // Notes which three addresses were asked for and reports no change at all, so a revert built
    // on it never has conflicts. It holds `this`, so it must not stay installed longer than the
    // fixture lives.
    install_three_way_diff([this](RepositoryRef, BranchDiffSender, base::Address base, base::Address source,
                                  base::Address target, ThreeWayDiffOptions) -> asio::awaitable<BranchResult<void>> {
      asked.push_back({base, source, target});
      co_return BranchResult<void>{};
    });
  }
  void TearDown() override {
    // Taken out before the base class tears down, while the fixture it points to is still whole.
    install_three_way_diff(nullptr);
    MergeTest::TearDown();
  }

  base::Address stored_revision(uint64_t number, base::Address parent) {
    StateRef state = new_empty_state();
    // The file name contains the number, so each revision has content of its own: f1.txt, f2.txt,
    // f3.txt.
    add_file(state, "f" + std::to_string(number) + ".txt", 0);
    set_state_revision_number(*state, number);
    set_state_parent(*state, parent);
    auto address = run(store_revision_state(state, states));
    EXPECT_TRUE(address.has_value());
    return address.value_or(base::Address{});
  }
  std::vector<uint32_t> revert_event_types() const {
    std::vector<uint32_t> types;
    for (const RawRevertEvent& e : g_revert_events) types.push_back(e.type);
    return types;
  }
  template <class Data>
  Data data_of(uint32_t type) const {
    // Zeroed first, so without a matching event the result is all zeros. With several, the last
    // one wins, as each match overwrites the one before. Data must be trivially copyable and no
    // larger than the recorded buffer.
    Data data{};
    for (const RawRevertEvent& e : g_revert_events) {
      if (e.type == type) std::memcpy(&data, e.bytes.data(), sizeof data);
    }
    return data;
  }
  // Reads the state back from the store through the staged anchor, so the tests check what was
  // written and not the object the revert returned.
  StateRef staged_state() {
    auto state = run(deserialize_state(staged_anchor(), *states));
    EXPECT_TRUE(state.has_value());
    return state.value_or(new_empty_state());
  }

  base::Address first, reverted, current;
  std::vector<std::array<base::Address, 3>> asked;
};

TEST_F(RevisionRevertTest, ARevertIsPendingOnTheCurrentRevisionAndNamesTheRevertedOne) {
  auto prepared = run(start_revision_revert(writable, reverted));
  ASSERT_TRUE(prepared.has_value()) << describe(prepared);
  ASSERT_EQ(asked.size(), 1u);
  // The step from revision 2 back to 1 is to be applied on top of 3, hence 2 as base, 1 as source
  // and 3 as target.
  EXPECT_EQ(asked[0][0], reverted);
  EXPECT_EQ(asked[0][1], first);
  EXPECT_EQ(asked[0][2], current);
  EXPECT_FALSE(prepared->conflicts);

  EXPECT_EQ(staged_anchor(), prepared->staged_address);
  StateRef staged = staged_state();
  EXPECT_EQ(pending_merge_kind(*staged), PendingMergeKind::Revert);
  EXPECT_EQ(state_parent(*staged), current);
  // The reverted revision is not recorded as a merge parent. It is found in the staged state's
  // metadata under "reverted-from", checked next.
  EXPECT_EQ(state_merge_parent(*staged), base::Address{});
  auto blob = run(load_metadata_blob(states->objects(), state_metadata_address(*staged)));
  ASSERT_TRUE(blob.has_value());
  auto from = metadata_blob_get_address(*blob, "reverted-from");
  ASSERT_TRUE(from.has_value());
  EXPECT_EQ(*from, reverted);

  const auto types = revert_event_types();
  // Iterators into one vector, so comparing them below compares the order in which the events were
  // sent.
  const auto begin = std::find(types.begin(), types.end(), uint32_t(VESK_EVENT_REVISION_REVERT_BEGIN));
  const auto applied = std::find(types.begin(), types.end(), uint32_t(VESK_EVENT_REVISION_REVERT_APPLIED));
  ASSERT_NE(begin, types.end());
  ASSERT_NE(applied, types.end());
  EXPECT_LT(begin, applied);
  EXPECT_EQ(std::count(types.begin(), types.end(), uint32_t(VESK_EVENT_REVERT_CONFLICT)), 0);
  const auto started = data_of<VeskRevisionRevertBeginEventData>(VESK_EVENT_REVISION_REVERT_BEGIN);
  EXPECT_EQ(std::memcmp(started.branch.bytes, id_of(0x42).bytes.data(), 16), 0);
  EXPECT_EQ(std::memcmp(started.revision.bytes, reverted.bytes.data(), 32), 0);
  // Number 2 is the reverted revision's own, not the 3 of the current one.
  EXPECT_EQ(started.revision_number, 2u);
  const auto done = data_of<VeskRevisionRevertAppliedEventData>(VESK_EVENT_REVISION_REVERT_APPLIED);
  EXPECT_EQ(std::memcmp(done.staged_state.bytes, prepared->staged_address.bytes.data(), 32), 0);
  EXPECT_EQ(done.conflicts, 0);
}

TEST_F(RevisionRevertTest, ARevisionWithoutParentIsRevertedAgainstTheEmptyState) {
  auto prepared = run(start_revision_revert(writable, first));
  ASSERT_TRUE(prepared.has_value()) << describe(prepared);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0][0], first);
  // Revision 1 has no parent, so the source is the empty address, while base and target are chosen
  // as usual.
  EXPECT_EQ(asked[0][1], base::Address{});
  EXPECT_EQ(asked[0][2], current);
}

TEST_F(RevisionRevertTest, RefusalsLeaveTheAnchorsAndSendNoBegin) {
  struct Case {
    const char* name;
    bool staged;
    NodeFlags node_flags;
    uint32_t header_flags;
    bool without_diff;
    std::string expected;  // the message, or a frame of the trace
  };
  // The staged-change check comes first, so a pending merge with staged merge nodes is refused by it.
  const Case cases[] = {
      {"staged change", true, node_flags::StagedAdd, 0, false, "Cannot merge with staged state"},
      {"staged merge nodes", true, node_flags::StagedMerge, 0x5, false, "Cannot merge with staged state"},
      {"pending merge", true, 0, 0x5, false, "A merge is already in progress"},
      {"pending revert", true, 0, 0x11, false, "A merge is already in progress"},
      {"no difference", false, 0, 0, true, "running diff3 for revert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left staged. Without this, the last case, which stages nothing
    // itself, would be refused for the pending revert of the previous one.
    ASSERT_TRUE(run(store_staged_anchor(writable, base::Address{})));
    base::Address before;
    if (c.staged) {
      StateRef staged = new_empty_state();
      add_file(staged, "s.txt", c.node_flags);
      // Added on top of the new state's flags; a value of 0 leaves a staged state with no merge
      // pending.
      staged->header.flags |= c.header_flags;
      before = store_staged(staged);
    }
    // Replaces the recording difference, and the loop never puts it back, so a case that uses it
    // has to come last.
    if (c.without_diff) install_failing_three_way_diff();
    g_revert_events.clear();
    auto prepared = run(start_revision_revert(writable, reverted));
    ASSERT_FALSE(prepared.has_value());
    EXPECT_TRUE(failure_text(prepared) == c.expected || trace_has(prepared.error(), c.expected))
        << describe(prepared);
    EXPECT_EQ(staged_anchor(), before);
    const auto types = revert_event_types();
    EXPECT_EQ(std::count(types.begin(), types.end(), uint32_t(VESK_EVENT_REVISION_REVERT_APPLIED)), 0);
    // The other refusals come before anything is announced. With a failing difference the work has
    // already begun, so a begin event is allowed there, but never an applied one.
    if (!c.without_diff) {
      EXPECT_EQ(std::count(types.begin(), types.end(), uint32_t(VESK_EVENT_REVISION_REVERT_BEGIN)), 0);
    }
  }
}

TEST_F(RevisionRevertTest, RestartRecomputesFromTheRecordedRevision) {
  ASSERT_TRUE(run(start_revision_revert(writable, reverted)).has_value());
  const base::Address pending = staged_anchor();
  // Drops the request made by the first start, so that entry 0 below is the one from the restart.
  asked.clear();
  // No revision has an "f9.txt", and the recording difference reports no changes, so the restart
  // runs in full without finding anything to redo.
  auto restarted = run(restart_pending_revert(writable, {"f9.txt"}));
  ASSERT_TRUE(restarted.has_value()) << describe(restarted);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0][0], reverted);
  EXPECT_EQ(asked[0][1], first);
  EXPECT_EQ(asked[0][2], current);
  // Nothing of the difference touched the path, so nothing was stored again.
  EXPECT_EQ(staged_anchor(), pending);
}

TEST_F(RevisionRevertTest, RestartNeedsAPendingRevert) {
  // Nothing is staged yet, so this answer is about having no merge at all; the second call below
  // meets a pending one of the wrong kind.
  EXPECT_EQ(failure_text(run(restart_pending_revert(writable, {"a.txt"}))), "No merge is in progress");
  StateRef staged = new_empty_state();
  add_file(staged, "a.txt", node_flags::StagedMergeConflict);
  // Unlike the 0x11 of the pending revert in the table above, 0x7 leaves bit 4 clear.
  staged->header.flags |= 0x7;
  const base::Address before = store_staged(staged);
  EXPECT_EQ(failure_text(run(restart_pending_revert(writable, {"a.txt"}))), "Invalid merge type");
  EXPECT_EQ(staged_anchor(), before);
  // Both refusals come before the difference is asked for.
  EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace vesk::revision::testing
