// The scene of the sync and switch tests: a working tree in a temporary directory over real
// stores, revisions stored with their files' content (optionally on a named branch), a working copy
// standing on one of them, and the sync and switch events the engine sends.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "error_set/traced_text.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "revision/repository/instance_registry.h"
#include "revision/sync/branch_switch.h"
#include "revision/sync/revision_sync.h"
#include "../realize/realize_fixture.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {

// Entries of `begins` and `begin_names` share an index, as do `switches` and `switch_names`. The
// stored payloads keep the name as a bare pointer and length, so read the text from the copied
// strings. `types` gets the number of each event in order of arrival, including events that are
// not unpacked further.
struct SyncEvents {
  std::vector<VeskRevisionSyncBeginEventData> begins;
  std::vector<std::string> begin_names;
  std::vector<VeskRevisionSyncEndEventData> ends;
  std::vector<uint32_t> types;
  std::vector<VeskBranchSwitchEventData> switches;
  std::vector<std::string> switch_names;
  // Event 12: the branch and the other instances it names, as (id, path).
  std::vector<std::pair<base::Id16, std::vector<std::pair<base::Id16, std::string>>>> branch_instances;
  // Event 136: "file -> dependency [tags]".
  std::vector<std::string> edges;
};

// The record is global because the event sender is a plain function pointer and can carry no
// fixture state. The lock guards writers and the copy taken by `sync_events()`.
inline std::mutex g_sync_events_lock;
inline SyncEvents g_sync_events;

// The second argument is not kept, so whatever a test needs from behind the payload's pointers is
// copied into strings and vectors before returning.
inline void record_sync_event(const VeskEvent& event, std::shared_ptr<const void>) {
  std::lock_guard guard(g_sync_events_lock);
  g_sync_events.types.push_back(event.type);
  if (event.type == kSyncBeginEvent) {
    auto data = vesk_test::event_payload<VeskRevisionSyncBeginEventData>(event);
    g_sync_events.begins.push_back(data);
    g_sync_events.begin_names.emplace_back(data.branch_name.ptr, data.branch_name.len);
  } else if (event.type == kSyncEndEvent) {
    auto data = vesk_test::event_payload<VeskRevisionSyncEndEventData>(event);
    g_sync_events.ends.push_back(data);
  } else if (event.type == 12) {
    auto data = vesk_test::event_payload<VeskBranchInstancesEventData>(event);
    base::Id16 branch;
    std::memcpy(branch.bytes.data(), data.branch_id.bytes, 16);
    std::vector<std::pair<base::Id16, std::string>> named;
    // Ids and paths arrive as two separate arrays. Stopping at the shorter one avoids reading past
    // either, and an unpaired entry is dropped.
    for (size_t i = 0; i < data.ids.len && i < data.paths.len; ++i) {
      base::Id16 id;
      std::memcpy(id.bytes.data(), data.ids.data[i].bytes, 16);
      named.emplace_back(id, std::string(data.paths.data[i].ptr, data.paths.data[i].len));
    }
    g_sync_events.branch_instances.emplace_back(branch, std::move(named));
  } else if (event.type == VESK_EVENT_CLONE_DEPENDENCY_FOUND) {
    auto data = vesk_test::event_payload<VeskCloneDependencyEventData>(event);
    std::string edge = std::string(data.file.ptr, data.file.len) + " -> " +
                       std::string(data.dependency.ptr, data.dependency.len) + " [";
    // Tags are joined by commas without spaces: tags x and y give "a -> b [x,y]", and no tags give
    // "a -> b []".
    for (size_t i = 0; i < data.tags.len; ++i) {
      edge += (i == 0 ? "" : ",") + std::string(data.tags.data[i].ptr, data.tags.data[i].len);
    }
    g_sync_events.edges.push_back(edge + "]");
  } else if (event.type == kBranchSwitchBeginEvent || event.type == kBranchSwitchEndEvent) {
    // Begin and end share these vectors, so a completed switch leaves two entries. The matching
    // numbers in `types` tell them apart.
    auto data = vesk_test::event_payload<VeskBranchSwitchEventData>(event);
    g_sync_events.switches.push_back(data);
    g_sync_events.switch_names.emplace_back(data.branch_name.ptr, data.branch_name.len);
  }
}

// Meant for streaming into an assertion message. The error is read only after success is ruled
// out, so it can be called on either outcome.
template <class T, class E>
std::string failure(const Result<T, E>& result) {
  if (result) return "<success>";
  return error_set::traced_to_string(result.error()) + " | " + error_set::traced_debug_string(result.error());
}

// Taking the array by reference with its length makes the compiler reject a buffer that is not
// exactly 32 bytes.
inline base::Address address_of(const uint8_t (&bytes)[32]) {
  base::Address address;
  std::memcpy(address.bytes.data(), bytes, 32);
  return address;
}

// Each test starts with the working copy one revision behind its branch: it stands on `first`
// while the branch head is `second`. Going forward therefore changes a.txt, adds b.txt and leaves
// keep.txt alone.
class SyncTest : public RealizeTest {
 protected:
  // GoogleTest builds a new fixture for each test, so the global record is emptied here before the
  // sender is installed. Otherwise events of an earlier test would be counted in this one.
  SyncTest() {
    std::lock_guard guard(g_sync_events_lock);
    g_sync_events = {};
    base::set_call_event_sender(&record_sync_event);
  }

  void SetUp() override {
    first = store_revision({{"a.txt", "one"}, {"keep.txt", "same"}}, base::Address{}, 1, branch);
    // `first` has to be stored already, since its address becomes the parent of `second`.
    second = store_revision({{"a.txt", "two"}, {"b.txt", "bee"}, {"keep.txt", "same"}}, first, 2, branch);
    ASSERT_TRUE(run(store_branch_head(repository, branch, second, true)).has_value());
    stand_on(first, {{"a.txt", "one"}, {"keep.txt", "same"}});
  }

  // `on` non-zero: the revision's metadata names that branch and the message "revision <number>".
  base::Address store_revision(const std::vector<std::pair<std::string, std::string>>& files,
                               const base::Address& parent, uint64_t number, const base::Id16& on = {}) {
    StateRef state = new_empty_state();
    for (const auto& [name, text] : files) add_file(state, name, text, kRootNode);
    // An all-zero id means no branch, and the state then gets no metadata address. The blob is
    // stored before the state because the state records the blob's address.
    if (on != base::Id16{}) {
      MetadataBlob blob = new_metadata_buffer();
      metadata_blob_set_branch(blob, on);
      metadata_blob_set_string(blob, "message", "revision " + std::to_string(number));
      auto address = run(store_metadata_blob(states->objects(), blob));
      EXPECT_TRUE(address.has_value());
      set_state_metadata_address(*state, address.value_or(base::Address{}));
    }
    set_state_parent(*state, parent);
    set_state_revision_number(*state, number);
    auto stored = run(store_revision_state(state, states));
    EXPECT_TRUE(stored.has_value());
    // ASSERT macros cannot be used in a function that returns a value, so a failed store is
    // reported by EXPECT and yields a zero address.
    return stored.value_or(base::Address{});
  }

  // Writes the given files over the tree without removing others, then records where the copy
  // stands. The branch recorded is the member `branch`, whatever branch the revision's metadata
  // names. A failed ASSERT leaves this function only, not the calling test.
  void stand_on(const base::Address& revision, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, text] : files) std::ofstream(at(name), std::ios::binary) << text;
    ASSERT_TRUE(run(store_current_anchor(repository, revision)).has_value());
    ASSERT_TRUE(run(store_current_anchor_branch(repository, branch)).has_value());
  }

  // The metadata goes in first, so a failure there returns before the name is mapped to an id that
  // has none.
  void add_branch(std::string_view name, const base::Id16& id, std::vector<BranchStackEntry> stack) {
    MetadataBlob blob = new_metadata_buffer();
    populate_branch_metadata(blob, id, name, "", "ci", 1, std::move(stack));
    ASSERT_TRUE(run(store_branch_metadata(repository, id, std::move(blob))).has_value());
    ASSERT_TRUE(run(store_branch_name_mapping(repository, std::string(name), id)).has_value());
  }

  RealizeResult<void> sync(SyncOptions options = {}) { return run(sync_revision(repository, std::move(options))); }

  // An anchor that cannot be loaded gives a zero address, so a comparison with a stored revision
  // fails instead of reading a missing value.
  base::Address current() {
    auto anchor = run(load_current_anchor(repository));
    return anchor ? anchor->address : base::Address{};
  }

  // Registers this working copy and another one of the repository, which stands on `on`; returns
  // the other one's id and path.
  std::pair<base::Id16, std::string> register_other_instance(const base::Id16& on) {
    // The other instance shares this one's content store, value store and repository id. Its path
    // and instance id set it apart, and its branch is stored through its own context.
    base::Id16 id;
    id.bytes.fill(0x77);
    RepositoryRef other = std::make_shared<RepositoryContext>(
        with_write_token(new_repository_context(other_tree.path(), content, values, repository->repository_id(), id,
                                                connection_state::Offline{}, nullptr, true),
                         token));
    EXPECT_TRUE(run(register_instance(other, other_tree.path().string(), id)).has_value());
    EXPECT_TRUE(run(store_current_anchor_branch(other, on)).has_value());
    EXPECT_TRUE(run(register_instance(repository, tree.path().string(), repository->instance_id())).has_value());
    return {id, other_tree.path().string()};
  }

  // Returns a copy made under the lock, so a test can inspect it while further events arrive.
  SyncEvents sync_events() {
    std::lock_guard guard(g_sync_events_lock);
    return g_sync_events;
  }

  // This initializer runs before the constructor body and `SetUp`, which pass the id on. It must
  // stay non-zero, or `store_revision` would take it for no branch.
  base::Id16 branch = [] {
    base::Id16 id;
    id.bytes.fill(0x42);
    return id;
  }();
  base::Address first, second;
  TempDir other_tree;
};

}  // namespace vesk::revision::testing
