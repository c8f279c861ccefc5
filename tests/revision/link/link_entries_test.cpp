// The link records of one state: entries added with the one-revision-per-repository rule, taken
// out by their key, and a link node re-pointed together with its entry.
#include "revision/link/link_entries.h"

#include <gtest/gtest.h>

#include "revision/link/link_node.h"
#include "revision/state/node_blocks.h"
#include "revision/state/state_links.h"
#include "../repository/repository_fixture.h"
#include "../state/state_fixture.h"

namespace vesk::revision::testing {
namespace {

// The tests change the link list of an in-memory state and read the whole list back, so both the
// entries and their order are compared. Ids and addresses grow from single bytes: two entries with
// the same `link` byte belong to one repository, and they diverge once their `revision` bytes
// differ. Lists are built through `insert` where its rule is under test and placed directly with
// `put_link_list` elsewhere. Nothing has to be stored or anchored first.
LinkEntry entry_of(uint8_t link, uint8_t revision, NodeId node, uint8_t branch = 0x20) {
  LinkEntry entry;
  entry.link_id = id_of(link);
  entry.branch = id_of(branch);
  entry.signature = address_of(revision);
  entry.local_node = node;
  return entry;
}

class LinkEntries : public ::testing::Test {
 protected:
  std::vector<LinkEntry> links() { return run(load_link_list(state, *repo)).value(); }
  StateResult<void> insert(const LinkEntry& entry) { return run(insert_link_entry(state, *repo, entry)); }

  std::shared_ptr<MemoryRepository> repo = new_memory_repository();
  StateRef state = new_empty_state();
};

TEST_F(LinkEntries, OneRepositoryMayBeLinkedAtSeveralPathsOnlyAtOneRevision) {
  ASSERT_TRUE(insert(entry_of(1, 0xA0, 5)).has_value());
  ASSERT_TRUE(insert(entry_of(1, 0xA0, 9)).has_value());
  ASSERT_TRUE(insert(entry_of(2, 0xB0, 7)).has_value());
  ASSERT_TRUE(insert(entry_of(1, 0xA0, 9)).has_value());  // the same link again changes nothing
  // Four inserts leave three entries in the order they were added, because the repeated one is not
  // appended again.
  EXPECT_EQ(links(), (std::vector<LinkEntry>{entry_of(1, 0xA0, 5), entry_of(1, 0xA0, 9), entry_of(2, 0xB0, 7)}));

  // Node 11 is free, yet the entry is refused: repository 1 is already listed at 0xA0 and this one
  // asks for 0xA1.
  auto diverging = insert(entry_of(1, 0xA1, 11));
  ASSERT_FALSE(diverging.has_value());
  EXPECT_EQ(diverging.error().inner.kind(), error_set::ErrorKind::Internal);
  // The kind is the general `Internal`, so the text is what identifies this refusal.
  EXPECT_EQ(error_text(diverging.error()), "Link divergence");
  EXPECT_EQ(links().size(), 3u);
}

TEST_F(LinkEntries, InsertWritesTheReservedWordAsZero) {
  LinkEntry entry = entry_of(3, 0xC0, 4);
  entry.reserved = 77;
  entry.flags = kLinkDisableAutoFollow;
  ASSERT_TRUE(insert(entry).has_value());
  entry.reserved = 0;
  EXPECT_EQ(links(), std::vector<LinkEntry>{entry});
}

TEST_F(LinkEntries, RemovingTakesOutOnlyTheEntryOfTheKey) {
  put_link_list(*state, {entry_of(1, 0xA0, 5), entry_of(1, 0xA0, 9), entry_of(2, 0xB0, 7)});
  // The key is the repository together with the local node. Id 1 alone would match two entries;
  // node 9 picks the second.
  ASSERT_TRUE(run(remove_link_entry(state, *repo, id_of(1), 9)).has_value());
  EXPECT_EQ(links(), (std::vector<LinkEntry>{entry_of(1, 0xA0, 5), entry_of(2, 0xB0, 7)}));

  // Both halves of this key occur in the list, but not together: node 5 belongs to repository 1
  // and repository 2 sits at node 7.
  auto missing = run(remove_link_entry(state, *repo, id_of(2), 5));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().inner.kind(), error_set::ErrorKind::LinkNotFound);
  EXPECT_EQ(links().size(), 2u);
}

TEST_F(LinkEntries, UpdatedLinkNodeAndEntryNameTheSameRevision) {
  Node record = directory_record("ext");
  record.flags = node_flags::Link;
  record.address = base::AddressWithId{address_of(0xA0), id_of(1)};
  const NodeId node = add(state, *repo, record, "ext", kRootNode);
  // The entry must carry the id that `add` returned, since the update finds it by repository and
  // node.
  put_link_list(*state, {entry_of(1, 0xA0, node)});

  ASSERT_TRUE(run(update_link_node(state, *repo, node, address_of(0xA7), id_of(1), id_of(0x30))).has_value());
  const Node updated = run(read_node_in_state(state, *repo, node)).value();
  EXPECT_EQ(updated.address.address, address_of(0xA7));
  EXPECT_EQ(updated.address.id, id_of(1));
  EXPECT_EQ(links(), std::vector<LinkEntry>{entry_of(1, 0xA7, node, 0x30)});
  // The list changed along with the node, so the header has to be marked for writing;
  // `store_host_state` in the link fixture does this by hand after `put_link_list`.
  EXPECT_TRUE(state_header_is_dirty(*state));

  auto unknown = run(update_link_node(state, *repo, node, address_of(0xA8), id_of(2), id_of(0x30)));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().inner.kind(), error_set::ErrorKind::LinkNotFound);
}

}  // namespace
}  // namespace vesk::revision::testing
