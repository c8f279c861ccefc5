// Listing links: one event per entry of the staged (else current) state in list order, with the
// link's path, the mounted directory ("/" for the linked root), the branch (the working copy's when
// the entry has none) and its name when readable; an entry that cannot be read ends the listing.
#include "revision/link/link_list.h"

#include <gtest/gtest.h>

#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/metadata/metadata_blob.h"
#include "link_fixture.h"

namespace vesk::revision::testing {
namespace {

// The tests build a linked revision, host nodes that mount parts of it and a link list over those
// nodes, then run `list_links` and inspect the events. Each state is stored before it is anchored,
// because the anchor takes the address that storing returns. The events arrive through the sender
// set by `LinkTest`, which collects them in one static vector and clears it before each test.
class LinkList : public LinkTest {
 protected:
  void name_linked_branch(const base::Id16& branch, std::string_view name) {
    MetadataBlob blob = new_metadata_buffer();
    populate_branch_metadata(blob, branch, name, "", "ci", 1, {});
    // The name goes into the linked repository's metadata, even when the branch id is the one the
    // host itself is on.
    ASSERT_TRUE(run(store_branch_metadata(linked_repository(), branch, blob)).has_value());
  }
  LinkResult<void> list() { return run(list_links(host())); }
};

TEST_F(LinkList, RepositoryWithoutLinksSendsNothing) {
  // Only the current anchor is set, so this listing reads the current state and not a staged one.
  anchor_current(store_host_state(new_empty_state(), {}));
  auto listed = list();
  ASSERT_TRUE(listed.has_value()) << describe(listed);
  EXPECT_TRUE(seen_link_events().empty());
}

TEST_F(LinkList, EntriesOfTheStagedStateAreReportedInListOrder) {
  const base::Address revision = store_linked_revision();
  auto states = repository_states(host());
  StateRef state = new_empty_state();
  const NodeId whole = add(state, *states, link_node("whole", linked_id, revision, kRootNode), "whole", kRootNode);
  const NodeId part = add(state, *states, link_node("part", linked_id, revision, src_node), "part", kRootNode);
  const base::Id16 own_branch = id_of(0x32);
  name_linked_branch(current_branch, "main");
  // This entry has no branch of its own and is reported with `current_branch`, whose name was
  // stored above. The other has branch 0x32, which was never named, so its name comes out empty.
  LinkEntry followed{linked_id, base::Id16{}, revision, whole, 0, 0};
  LinkEntry pinned{linked_id, own_branch, revision, part, kLinkDisableAutoFollow, 0};
  anchor_current(store_host_state(new_empty_state(), {}));
  // The list order is the reverse of the order in which the nodes were created, so events sent in
  // node order would fail. The current state has no links, so both events must come from the
  // staged one.
  anchor_staged(store_host_state(state, {pinned, followed}));

  auto listed = list();
  ASSERT_TRUE(listed.has_value()) << describe(listed);
  const auto& events = seen_link_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].texts, (std::vector<std::string>{"part", "src", ""}));
  EXPECT_EQ(events[0].entry.node, part);
  EXPECT_EQ(events[0].entry.target_node, src_node);
  EXPECT_EQ(std::memcmp(events[0].entry.branch, own_branch.bytes.data(), 16), 0);
  EXPECT_EQ(events[0].entry.disable_branching, 1u);
  EXPECT_EQ(std::memcmp(events[0].entry.revision, revision.bytes.data(), 32), 0);
  EXPECT_EQ(events[1].texts, (std::vector<std::string>{"whole", "/", "main"}));
  EXPECT_EQ(std::memcmp(events[1].entry.branch, current_branch.bytes.data(), 16), 0);
  EXPECT_EQ(std::memcmp(events[1].entry.repository, linked_id.bytes.data(), 16), 0);
  EXPECT_EQ(events[1].entry.disable_branching, 0u);
}

TEST_F(LinkList, UnreadableEntryEndsTheListingAfterTheEarlierEvents) {
  const base::Address revision = store_linked_revision();
  auto states = repository_states(host());
  StateRef state = new_empty_state();
  const NodeId ext = add(state, *states, link_node("ext", linked_id, revision, src_node), "ext", kRootNode);
  LinkEntry good{linked_id, id_of(0x32), revision, ext, 0, 0};
  // The state has no node 7000, so this entry cannot be resolved.
  LinkEntry broken{linked_id, id_of(0x32), revision, 7000, 0, 0};
  // The readable entry after the broken one shows that the listing stops: skipping the broken
  // entry would give two events instead of one.
  anchor_current(store_host_state(state, {good, broken, good}));

  auto listed = list();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(seen_link_events().size(), 1u);
}

}  // namespace
}  // namespace vesk::revision::testing
