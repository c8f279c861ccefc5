// A repository over real stores with a temporary working tree, for the merge engine tests: a
// current anchor on an empty revision, a staged state built node by node with merge flags and
// stored as the staged anchor, and the events the running call sent.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/call_event.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_diff.h"
#include "revision/content/immutable_write.h"
#include "revision/content/state_content_access.h"
#include "revision/content/store_call_options.h"
#include "revision/state/create_node.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "../branch/branch_fixture.h"
#include "../state/state_fixture.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {

// Gives merge tests a writable repository and a record of the events a call sends. SetUp empties
// the global event list, installs record_merge_event as the sender and builds the context. Tests
// then build states in memory with add_file and add_directory, publish one with store_staged, run
// a call and read the outcome back through the anchor or the event list. Each event is flattened
// into a MergeEvent, whose fields keep their defaults where the event type does not fill them.
struct MergeEvent {
  uint32_t type = 0;
  std::string path;
  VeskMergeStagedEventData staged{};
  uint64_t count = 0;                      // the merge-into counts (33, 35, 36, 38, 40, 41)
  VeskBranchMergeIntoEndEventData end{};   // event 39
};

// Taken for each append. The fixture reads and clears the list without it, so do that only when no
// call is still sending.
inline std::mutex g_merge_events_lock;
// Global because the recorder is a free function that knows no fixture.
inline std::vector<MergeEvent> g_merge_events;

// Events of other types are recorded with their type alone. The shared_ptr is not kept, so path
// text is copied out of the payload.
inline void record_merge_event(const VeskEvent& event, std::shared_ptr<const void>) {
  MergeEvent seen;
  seen.type = event.type;
  if (event.type == VESK_EVENT_BRANCH_MERGE_RESOLVE_END || event.type == VESK_EVENT_BRANCH_MERGE_UNRESOLVE_END) {
    std::memcpy(&seen.staged, event.data.bytes, sizeof seen.staged);
  } else if (event.type == VESK_EVENT_PATH_CHANGED || event.type == VESK_EVENT_BRANCH_MERGE_RESOLVE_FILE ||
             event.type == VESK_EVENT_BRANCH_MERGE_UNRESOLVE_FILE || event.type == VESK_EVENT_BRANCH_MERGE_CONFLICT) {
    auto data = vesk_test::event_payload<VeskMergePathEventData>(event);
    if (data.path.ptr) seen.path.assign(data.path.ptr, data.path.len);
  } else if (event.type == VESK_EVENT_BRANCH_MERGE_INTO_FIRST + 1) {
    auto data = vesk_test::event_payload<VeskBranchMergeIntoFileEventData>(event);
    if (data.path.ptr) seen.path.assign(data.path.ptr, data.path.len);
  } else if (event.type == VESK_EVENT_BRANCH_MERGE_INTO_FIRST + 6) {
    // Offsets 1 and 6 (events 34 and 39) lie inside the merge-into range but carry no plain count,
    // so they must be tested before the range is.
    seen.end = vesk_test::event_payload<VeskBranchMergeIntoEndEventData>(event);
  } else if (event.type >= VESK_EVENT_BRANCH_MERGE_INTO_FIRST && event.type <= VESK_EVENT_BRANCH_MERGE_INTO_LAST) {
    std::memcpy(&seen.count, event.data.bytes, sizeof seen.count);
  }
  std::lock_guard guard(g_merge_events_lock);
  g_merge_events.push_back(std::move(seen));
}

// A three-way difference that cannot run, as while none is installed (the engine's own may have
// been installed by an earlier test of the same process).
inline void install_failing_three_way_diff() {
  install_three_way_diff([](RepositoryRef, BranchDiffSender, base::Address, base::Address, base::Address,
                            ThreeWayDiffOptions) -> asio::awaitable<BranchResult<void>> {
    // The failure arrives as a result when the difference is awaited. It stays installed after the
    // test, until another one is installed.
    co_return std::unexpected(error_set::new_traced<error_set::BranchError>(error_set::NotSupported{"three-way diff"}));
  });
}

class MergeTest : public BranchTest {
 protected:
  // The token has to be in the context before the state repository is made from it and before the
  // anchor is written. A derived SetUp calls this one first.
  void SetUp() override {
    g_merge_events.clear();
    base::set_call_event_sender(&record_merge_event);
    if (!token) token = run(acquire_write_token(token_dir.path()));
    RepositoryContext built = new_repository_context(tree.path(), content, mutable_store, repository_id, id_of(0x11),
                                                     connection_state::Offline{}, std::make_shared<FilterPair>(), true);
    writable = std::make_shared<RepositoryContext>(with_write_token(std::move(built), token));
    states = repository_states(writable);
    ASSERT_TRUE(run(store_current_anchor_branch(writable, id_of(0x42))));
  }
  // Without this, later tests that do not use the fixture would go on filling the list.
  void TearDown() override { base::set_call_event_sender(nullptr); }

  NodeId add_file(const StateRef& state, std::string_view name, NodeFlags flags, NodeId parent = kRootNode) {
    Node record = file_record(name, 3);
    // Added to the flags the record already has, so its kind is kept.
    record.flags |= flags;
    auto id = run(create_node(state, *states, record, name, parent));
    EXPECT_TRUE(id.has_value()) << name;
    return id.value_or(kNoNode);
  }
  NodeId add_directory(const StateRef& state, std::string_view name, NodeFlags flags = 0, NodeId parent = kRootNode) {
    Node record = directory_record(name);
    record.flags |= flags;
    auto id = run(create_node(state, *states, record, name, parent));
    EXPECT_TRUE(id.has_value()) << name;
    return id.value_or(kNoNode);
  }

  // Stores `text` in the repository's content store.
  base::AddressWithId content_of(std::string_view text) {
    auto stored = run(write_immutable_content(
        store_write_options(writable), writable,
        storage::SharedBytes::copy_of(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())),
        base::Id16{}));
    EXPECT_TRUE(stored.has_value());
    return stored ? stored->address : base::AddressWithId{};
  }

  // The state is stored first because the anchor holds its address. Changes made to the state
  // afterwards are not in the staged revision.
  base::Address store_staged(const StateRef& state) {
    auto address = run(store_revision_state(state, states));
    EXPECT_TRUE(address.has_value());
    EXPECT_TRUE(run(store_staged_anchor(writable, address.value_or(base::Address{}))));
    return address.value_or(base::Address{});
  }
  // A failed load and an absent anchor both give the zero address.
  base::Address staged_anchor() {
    auto anchor = run(load_staged_anchor(writable));
    return anchor && *anchor ? **anchor : base::Address{};
  }
  // The flags of the node at `path` in the state the staged anchor names.
  NodeFlags staged_flags(std::string_view path) {
    // Loads the state anew, so it shows what a call stored and not what the test still holds in
    // memory.
    auto state = run(deserialize_state(staged_anchor(), *states));
    EXPECT_TRUE(state.has_value());
    auto found = run(find_node_link(*state, *states, path));
    EXPECT_TRUE(found.has_value()) << path;
    auto node = run(read_node_in_state(*state, *states, found->node));
    // Zero would pass for a node without flags, so an unreadable node gives 0xFFFF.
    return node ? node->flags : NodeFlags(0xFFFF);
  }
  void write_file(std::string_view path, std::string_view text) {
    std::filesystem::create_directories((tree.path() / path).parent_path());
    // Binary mode keeps line ends as given, and the temporary stream closes the file before the
    // function returns.
    std::ofstream(tree.path() / path, std::ios::binary) << text;
  }
  std::vector<uint32_t> event_types() const {
    std::vector<uint32_t> types;
    for (const MergeEvent& e : g_merge_events) types.push_back(e.type);
    return types;
  }
  std::vector<std::string> paths_of(uint32_t type) const {
    std::vector<std::string> paths;
    for (const MergeEvent& e : g_merge_events) {
      if (e.type == type) paths.push_back(e.path);
    }
    return paths;
  }

  TempDir tree;
  RepositoryRef writable;
  // Made from writable: a fixture that replaces the context must make this again.
  StateRepositoryRef states;
};

// Success gives a marker text, so a comparison with an expected error fails readably.
template <class T>
std::string failure_text(const Result<T, error_set::MergeError>& result) {
  return result ? std::string("<success>") : error_text(result.error());
}

}  // namespace vesk::revision::testing
