// A revert whose change collides with a later one, over stored contents: the reverted revision
// changed a line that the current revision changed again, so taking it back leaves the file in
// conflict. The revert stays pending with the conflict flag, its applied event says so, each path
// in conflict is reported once, and the resolve cycle of the pending revert sends the revert's events.
#include <cstring>

#include "error_set/traced_text.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_diff.h"
#include "revision/merge/conflict_resolution.h"
#include "revision/merge/conflict_unresolve.h"
#include "revision/merge/merge_abort.h"
#include "revision/merge/pending_merge.h"
#include "revision/revert/revision_revert.h"
#include "revision/stage/merge_resolution.h"
#include "revision/state/store_state.h"
#include "../realize/realize_fixture.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {
namespace {

struct SeenRevertEvent {
  uint32_t type = 0;
  std::string path;
  uint8_t conflicts = 0;
};

// At namespace scope because the sender is a plain function and cannot capture the fixture. SetUp
// empties the list, so each test sees its own events.
std::mutex g_conflict_events_lock;
std::vector<SeenRevertEvent> g_conflict_events;

// Records every event, but reads a payload only for the types handled below, since the payload
// must be read as the struct that belongs to the type. Other events keep an empty path and a
// conflicts value of 0.
void record_conflict_event(const VeskEvent& event, std::shared_ptr<const void>) {
  SeenRevertEvent seen;
  seen.type = event.type;
  if (event.type == VESK_EVENT_REVERT_CONFLICT || event.type == VESK_EVENT_REVERT_RESOLVE_FILE ||
      event.type == VESK_EVENT_REVERT_UNRESOLVE_FILE) {
    auto data = vesk_test::event_payload<VeskMergePathEventData>(event);
    if (data.path.ptr) seen.path.assign(data.path.ptr, data.path.len);
  } else if (event.type == VESK_EVENT_REVISION_REVERT_APPLIED) {
    auto data = vesk_test::event_payload<VeskRevisionRevertAppliedEventData>(event);
    seen.conflicts = data.conflicts;
  }
  std::lock_guard guard(g_conflict_events_lock);
  g_conflict_events.push_back(std::move(seen));
}

template <class T, class E>
std::string failure_of(const Result<T, E>& result) {
  return result ? std::string("<success>") : error_set::traced_to_string(result.error());
}

class RevertConflictTest : public RealizeTest {
 protected:
  // Builds a chain of three revisions that differ in the second line of "f": X in the parent, b in
  // the reverted revision, Y in the current one. Reverting asks for b to X, while the current
  // revision already holds b to Y, so both changes hit the same line.
  void SetUp() override {
    g_conflict_events.clear();
    base::set_call_event_sender(&record_conflict_event);
    // Stored oldest first, because each revision needs the address of the one before it as its
    // parent.
    parent_address = stored(parent, "a\nX\nc\n", 1, {});
    reverted_address = stored(reverted, "a\nb\nc\n", 2, parent_address);
    current_address = stored(current, "a\nY\nc\n", 3, reverted_address);
    ASSERT_TRUE(run(store_current_anchor(repository, current_address)));
    ASSERT_TRUE(run(store_current_anchor_branch(repository, kBranch)));
    // The working file matches the current revision, so the revert does not start on a local edit.
    tree.write("f", "a\nY\nc\n");
    // The reverted change taken back (to the parent's content) against the later change.
    const NodeChangePair conflict{leg(parent, parent_node), leg(current, current_node)};
    // The installed difference ignores its addresses and sends one prepared conflict. The pair is
    // a capture, and captures live in the closure, not in the coroutine's frame, so the closure
    // has to outlive a running difference.
    install_three_way_diff([conflict](RepositoryRef, BranchDiffSender sender, base::Address, base::Address,
                                      base::Address, ThreeWayDiffOptions) -> asio::awaitable<BranchResult<void>> {
      // A new copy is sent on each call, since one test starts the revert twice.
      co_await sender.send(BranchDiffItem(std::make_unique<NodeChangePair>(conflict)));
      co_return BranchResult<void>{};
    });
  }
  // The installed difference is not tied to the fixture, so it is taken out again or the next test
  // would still run with it.
  void TearDown() override { install_three_way_diff(nullptr); }

  base::Address stored(const StateRef& state, const std::string& text, uint64_t number, base::Address parent_of) {
    // The node's id is needed later by leg(), so it is kept in the member that belongs to the
    // state. States are told apart by identity, not by content.
    const NodeId node = add_file(state, "f", text, kRootNode);
    if (state == parent) parent_node = node;
    if (state == reverted) reverted_node = node;
    if (state == current) current_node = node;
    set_state_revision_number(*state, number);
    set_state_parent(*state, parent_of);
    auto address = run(store_revision_state(state, states));
    // A function that returns a value cannot use the ASSERT macros, so a failed store is reported
    // here and an empty address handed on.
    EXPECT_TRUE(address.has_value());
    return address.value_or(base::Address{});
  }
  // The change of `f` from the reverted revision to `to_state`.
  NodeChange leg(const StateRef& to_state, NodeId to) {
    // Both legs of the conflict start at the reverted revision's node. They differ only in where
    // they lead: to the parent for the change taken back, to the current revision for the later
    // one.
    NodeChange c;
    c.action = NodeChangeAction::Keep;
    c.path = repo_path_from_str("f");
    c.from = side(reverted, reverted_node);
    c.to = side(to_state, to);
    return c;
  }
  // Gives one entry per event of the type, even when the event has no path, so the size also
  // counts events such as the end of a resolve.
  std::vector<std::string> paths_of(uint32_t type) const {
    std::vector<std::string> paths;
    for (const SeenRevertEvent& e : g_conflict_events) {
      if (e.type == type) paths.push_back(e.path);
    }
    return paths;
  }

  const base::Id16 kBranch = [] {
    base::Id16 id;
    id.bytes.fill(0x42);
    return id;
  }();
  StateRef parent = new_empty_state();
  StateRef reverted = new_empty_state();
  StateRef current = new_empty_state();
  NodeId parent_node = kNoNode, reverted_node = kNoNode, current_node = kNoNode;
  base::Address parent_address, reverted_address, current_address;
};

TEST_F(RevertConflictTest, ACollidingRevertStaysPendingWithItsConflictReported) {
  auto prepared = run(start_revision_revert(repository, reverted_address));
  ASSERT_TRUE(prepared.has_value()) << failure_of(prepared);
  EXPECT_TRUE(prepared->conflicts);
  EXPECT_TRUE(state_has_conflicts(*prepared->staged));
  EXPECT_EQ(pending_merge_kind(*prepared->staged), PendingMergeKind::Revert);
  // The mask 0x1E covers bits 1 to 4. The result 0x12 means that bits 1 and 4 are set and bits 2
  // and 3 are clear; bit 0 is not checked.
  EXPECT_EQ(prepared->staged->header.flags & 0x1E, 0x12u);

  const std::string merged = read_text(at("f"));
  EXPECT_NE(merged.find("<<<<<<<"), std::string::npos) << merged;
  // The two whole versions lie beside the merged file: "mine" is the current revision's text with
  // Y, "theirs" the text of the reverted revision's parent with X.
  EXPECT_EQ(read_text(at("f~mine")), "a\nY\nc\n");
  EXPECT_EQ(read_text(at("f~theirs")), "a\nX\nc\n");

  // Starts at a value that is neither 0 nor 1, so the check below also fails when no applied event
  // was sent.
  uint8_t applied_conflicts = 0xFF;
  for (const SeenRevertEvent& e : g_conflict_events) {
    if (e.type == VESK_EVENT_REVISION_REVERT_APPLIED) applied_conflicts = e.conflicts;
  }
  EXPECT_EQ(applied_conflicts, 1);
  EXPECT_EQ(paths_of(VESK_EVENT_REVERT_CONFLICT), std::vector<std::string>{"f"});

  // Once the user has settled the file, the resolve cycle works on it as a revert.
  tree.write("f", "a\nZ\nc\n");
  const std::string file = at("f").string();
  auto resolved = run(resolve_merge_conflicts(repository, {file}, PendingMergeKind::Revert));
  ASSERT_TRUE(resolved.has_value()) << failure_of(resolved);
  EXPECT_EQ(paths_of(VESK_EVENT_REVERT_RESOLVE_FILE), std::vector<std::string>{"f"});
  EXPECT_EQ(paths_of(VESK_EVENT_REVERT_RESOLVE_END).size(), 1u);
  // Unresolving works on the path just resolved, so it has to follow the resolve.
  auto unresolved = run(unresolve_merge_conflicts(repository, {file}, PendingMergeKind::Revert));
  ASSERT_TRUE(unresolved.has_value()) << failure_of(unresolved);
  EXPECT_EQ(paths_of(VESK_EVENT_REVERT_UNRESOLVE_FILE), std::vector<std::string>{"f"});
  // The revert is still pending, so asking for the same path as a merge fails on the kind, not for
  // lack of anything pending.
  auto as_merge = run(resolve_merge_conflicts(repository, {file}, PendingMergeKind::Merge));
  ASSERT_FALSE(as_merge.has_value());
  EXPECT_NE(failure_of(as_merge).find("Invalid merge type"), std::string::npos);
}

// Taking one side: "theirs" of a revert is the reverted revision's parent, "mine" the current one.
TEST_F(RevertConflictTest, AConflictTakesTheChosenSidesContent) {
  struct Case {
    ResolveSide side;
    std::string content;
  };
  // Each pass starts the revert afresh and settles it with one side: RevertedParent gives the line
  // X, Parent the line Y.
  for (const Case& c : {Case{ResolveSide::RevertedParent, "a\nX\nc\n"}, Case{ResolveSide::Parent, "a\nY\nc\n"}}) {
    auto prepared = run(start_revision_revert(repository, reverted_address));
    ASSERT_TRUE(prepared.has_value()) << failure_of(prepared);
    ASSERT_TRUE(prepared->conflicts);
    auto resolved = run(stage_merge_resolution(repository, {at("f").string()}, c.side));
    ASSERT_TRUE(resolved.has_value()) << failure_of(resolved);
    EXPECT_EQ(read_text(at("f")), c.content);
    // Settling the conflict also removes both side files, whichever side was chosen.
    EXPECT_FALSE(std::filesystem::exists(at("f~mine")));
    EXPECT_FALSE(std::filesystem::exists(at("f~theirs")));
    // The pending revert must be gone before the next pass, because a revert is refused while
    // another is pending.
    auto aborted = run(abort_merge(repository, PendingMergeKind::Revert, false));
    ASSERT_TRUE(aborted.has_value()) << failure_of(aborted);
  }
}

}  // namespace
}  // namespace vesk::revision::testing
