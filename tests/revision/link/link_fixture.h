// A working copy with links for the link tests: the branch tests' stores and server, a temporary
// working tree, and helpers that build a linked repository's revision and host states holding link
// nodes with their link-list entries, as link add and commit leave them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/call_event.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/node/node_flags.h"
#include "revision/state/create_node.h"
#include "revision/state/state_links.h"
#include "revision/state/store_state.h"
#include "revision/path/resolve.h"
#include "revision/util/hashing.h"
#include "../branch/branch_fixture.h"

namespace vesk::revision::testing {

// The events of type 118 and 119 the running test received, with their texts copied.
struct SeenLinkEvent {
  uint32_t type = 0;
  std::vector<std::string> texts;
  VeskLinkChangeEventData change{};
  VeskLinkListEntryEventData entry{};
};

inline std::vector<SeenLinkEvent>& seen_link_events() {
  static std::vector<SeenLinkEvent> events;
  return events;
}

inline std::string copy_c_text(const VeskCString& text) {
  return text.ptr == nullptr ? std::string("<null>") : std::string(text.ptr, text.len);
}

inline void record_link_event(const VeskEvent& event, std::shared_ptr<const void>) {
  SeenLinkEvent seen;
  seen.type = event.type;
  if (event.type == VESK_EVENT_LINK_CHANGE) {
    std::memcpy(&seen.change, event.data.bytes, sizeof seen.change);
    seen.texts.push_back(copy_c_text(seen.change.path));
    EXPECT_EQ(seen.change.path.ptr[seen.change.path.len], '\0');
  } else if (event.type == VESK_EVENT_LINK_LIST_ENTRY) {
    std::memcpy(&seen.entry, event.data.bytes, sizeof seen.entry);
    for (const VeskCString* text : {&seen.entry.path, &seen.entry.source_path, &seen.entry.branch_name}) {
      seen.texts.push_back(copy_c_text(*text));
      EXPECT_EQ(text->ptr[text->len], '\0');
    }
  } else {
    return;
  }
  seen_link_events().push_back(std::move(seen));
}

inline Node directory_node(std::string_view name) {
  Node n;
  n.name_hash = hash_name_casefolded(name);
  return n;
}

inline Node file_node(std::string_view name) {
  Node n;
  n.flags = node_flags::File;
  n.name_hash = hash_name_casefolded(name);
  return n;
}

inline Node link_node(std::string_view name, const base::Id16& linked, const base::Address& revision, NodeId target,
                      NodeFlags extra = 0) {
  Node n;
  n.flags = NodeFlags(node_flags::Link | extra);
  n.name_hash = hash_name_casefolded(name);
  n.address = base::AddressWithId{revision, linked};
  n.child = target;
  return n;
}

// A repository path of the tests' literal texts; the empty text is the root.
inline RepoPath test_path(std::string_view text) {
  return text.empty() ? empty_repo_path() : repo_path_from_relative(text).value();
}

class LinkWorkingCopy : public BranchTest {
 protected:
  // The working copy's context with its working tree; offline, so linked repositories share the stores.
  RepositoryRef host(bool with_tree = true) {
    std::optional<std::filesystem::path> root;
    if (with_tree) root = tree.path();
    RepositoryContext context = new_repository_context(root, content, mutable_store, repository_id, id_of(0x11),
                                                       connection_state::Offline{}, nullptr, true);
    if (!token) token = run(acquire_write_token(token_dir.path()));
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), token));
  }
  RepositoryRef linked_repository() {
    RepositoryContext context = new_repository_context(std::nullopt, content, mutable_store, linked_id, id_of(0x12),
                                                       connection_state::Offline{}, nullptr, true);
    if (!token) token = run(acquire_write_token(token_dir.path()));
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), token));
  }

  // A revision of the linked repository: src/ { lib.c }, docs/; its address.
  base::Address store_linked_revision() {
    auto states = repository_states(linked_repository());
    StateRef state = new_empty_state();
    src_node = add(state, *states, directory_node("src"), "src", kRootNode);
    add(state, *states, file_node("lib.c"), "lib.c", src_node);
    add(state, *states, directory_node("docs"), "docs", kRootNode);
    auto stored = run(store_revision_state(state, states));
    EXPECT_TRUE(stored.has_value()) << describe(stored);
    return stored.value_or(base::Address{});
  }

  NodeId add(StateRef state, StateRepository& states, const Node& record, std::string_view name, NodeId parent) {
    auto id = run(create_node(state, states, record, name, parent));
    EXPECT_TRUE(id.has_value()) << name;
    return id.value_or(kNoNode);
  }

  // Stores `state` with `links` as its link list; its address.
  base::Address store_host_state(StateRef state, std::vector<LinkEntry> links) {
    put_link_list(*state, std::move(links));
    mark_state_header_dirty(*state);
    auto stored = run(store_revision_state(state, repository_states(host())));
    EXPECT_TRUE(stored.has_value()) << describe(stored);
    return stored.value_or(base::Address{});
  }

  // The current anchor at `address` on the branch `current_branch`.
  void anchor_current(const base::Address& address) {
    ASSERT_TRUE(run(store_current_anchor(host(), address)).has_value());
    ASSERT_TRUE(run(store_current_anchor_branch(host(), current_branch)).has_value());
  }
  void anchor_staged(const base::Address& address) {
    ASSERT_TRUE(run(store_staged_anchor(host(), address)).has_value());
  }

  std::filesystem::path in_tree(std::string_view relative) const { return tree.path() / relative; }
  TempDir tree;
  base::Id16 linked_id = id_of(0x6B);
  base::Id16 current_branch = id_of(0x31);
  NodeId src_node = kNoNode;
};

// The same with the link events recorded by `record_link_event`, for tests that run without a call.
class LinkTest : public LinkWorkingCopy {
 protected:
  void SetUp() override {
    seen_link_events().clear();
    base::set_call_event_sender(&record_link_event);
  }
  void TearDown() override { base::set_call_event_sender(nullptr); }
};

}  // namespace vesk::revision::testing
