// A linked repository's changed state stored for the host: a staged state of the linked repository
// on top of the revision the link pointed at, mounted by the host's link node and entry.
#include "revision/link/linked_state_store.h"

#include <gtest/gtest.h>

#include "revision/state/node_blocks.h"
#include "revision/state/state_load.h"
#include "link_fixture.h"

namespace vesk::revision::testing {
namespace {

using LinkedStateStore = LinkTest;

TEST_F(LinkedStateStore, StagedLinkedStateIsMountedByTheLinkNode) {
  const base::Address revision = store_linked_revision();
  auto host_states = repository_states(host());
  StateRef host_state = new_empty_state();
  const NodeId ext = add(host_state, *host_states, link_node("ext", linked_id, revision, src_node), "ext", kRootNode);
  put_link_list(*host_state, {LinkEntry{linked_id, id_of(0x21), revision, ext, 0, 0}});

  auto linked_states = repository_states(linked_repository());
  StateRef changed = run(deserialize_state(revision, *linked_states)).value();
  set_state_revision_number(*changed, 9);
  add(changed, *linked_states, file_node("new.c"), "new.c", src_node);
  auto stored = run(store_linked_state(host(), {linked_id, changed, revision, host_state, ext, id_of(0x22)}));
  ASSERT_TRUE(stored.has_value()) << describe(stored);

  StateRef reread = run(deserialize_state(*stored, *linked_states)).value();
  EXPECT_EQ(state_parent(*reread), revision);
  EXPECT_EQ(state_revision_number(*reread), 0u);
  EXPECT_EQ(run(read_node_in_state(host_state, *host_states, ext)).value().address,
            (base::AddressWithId{*stored, linked_id}));
  EXPECT_EQ(run(load_link_list(host_state, *host_states)).value(),
            (std::vector<LinkEntry>{LinkEntry{linked_id, id_of(0x22), *stored, ext, 0, 0}}));
}

}  // namespace
}  // namespace vesk::revision::testing
