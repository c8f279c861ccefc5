// The linked working tree with the host's branch named main and a second branch, topic, whose head
// is the host's revision with a directory docs added; and what the host's current revision holds.
#pragma once

#include <string>
#include <utility>

#include "api/link/linked_working_tree.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"

namespace vesk::api::testing {

class LinkedTopic : public LinkedWorkingTree {
 protected:
  void SetUp() override {
    LinkedWorkingTree::SetUp();
    with_repository([&](revision::RepositoryRef host) { add_topic(host); });
  }

  // Branch topic: the host's revision with a directory docs added.
  void add_topic(const revision::RepositoryRef& host) {
    auto states = revision::repository_states(host);
    revision::StateRef state = run(revision::deserialize_state(host_revision, *states)).value();
    add(state, *states, directory_node("docs"), "docs", revision::kRootNode);
    revision::set_state_revision_number(*state, 2);
    revision::set_state_parent(*state, host_revision);
    revision::mark_state_header_dirty(*state);
    topic_head = run(revision::store_revision_state(state, states)).value();
    ASSERT_TRUE(run(revision::store_branch_head(host, topic, topic_head, true)).has_value());
    ASSERT_TRUE(run(revision::store_branch_head(host, branch, host_revision, true)).has_value());
    for (const auto& [id, name] : {std::pair{branch, "main"}, std::pair{topic, "topic"}}) {
      revision::MetadataBlob blob = revision::new_metadata_buffer();
      revision::populate_branch_metadata(blob, id, name, "", "ci", 1, {});
      ASSERT_TRUE(run(revision::store_branch_metadata(host, id, blob)).has_value());
      ASSERT_TRUE(run(revision::store_branch_name_mapping(host, name, id)).has_value());
    }
  }

  // Whether the host's current revision holds docs, and where it pins ext.
  std::pair<bool, base::Address> committed_host() {
    std::pair<bool, base::Address> seen;
    with_repository([&](revision::RepositoryRef host) {
      auto states = revision::repository_states(host);
      revision::StateRef current = run(revision::load_link_states(host, *states)).value().current;
      auto docs = run(revision::find_node_link(current, *states, "docs"));
      seen.first = docs.has_value() && docs->node != revision::kNoNode;
      seen.second = run(revision::read_node_in_state(current, *states, ext)).value().address.address;
    });
    return seen;
  }

  base::Id16 topic = id_of(0x32);
  base::Address topic_head;
};

}  // namespace vesk::api::testing
