// The scene of the realization tests: a working tree in a temporary directory, a repository over
// local stores rooted there, states built node by node whose file nodes carry content stored in the
// content store, change lists between them, and the events 177 and 178 the engine sends, captured
// through the engine's event sender.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/call_event.h"
#include "revision/content/immutable_write.h"
#include "revision/content/state_content_access.h"
#include "revision/content/store_call_options.h"
#include "revision/realize/realize_changes.h"
#include "revision/repository/write_token.h"
#include "revision/state/create_node.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/util/hashing.h"
#include "storage/local/immutable_store.h"
#include "storage/local/mutable_store.h"
#include "../state/state_fixture.h"
#include "../util/result_text.h"
#include "../util/run_task.h"
#include "../util/temp_dir.h"
#include "../util/trace_check.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {

// The realization events of the test, in the order sent.
struct RealizeEvents {
  struct Entry {
    // An owned copy, so an entry can be read after the event that brought it is gone.
    std::string path;
    uint64_t size = 0;
    uint32_t action = 0;
    bool is_file = false;
  };
  std::vector<Entry> entries;
  std::vector<VeskRealizeProgressEventData> progress;

  // One collection shared by all tests, since the sender is a static function with no fixture to
  // write to. Hold lock() while using it.
  static RealizeEvents& current() {
    static RealizeEvents events;
    return events;
  }
  // Kept outside the struct's members because events() copies the struct, and a mutex cannot be
  // copied.
  static std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
  }
  static void sender(const VeskEvent& event, std::shared_ptr<const void>) {
    std::lock_guard guard(lock());
    if (event.type == kRealizeEntryEvent) {
      auto data = vesk_test::event_payload<VeskRealizeEntryEventData>(event);
      // The event gives the path as pointer and length, so the string is built from both and needs
      // no terminating zero.
      current().entries.push_back({std::string(data.path, data.path_length), data.size, data.action, data.is_file != 0});
    } else if (event.type == kRealizeProgressEvent) {
      auto data = vesk_test::event_payload<VeskRealizeProgressEventData>(event);
      current().progress.push_back(data);
    }
  }
  // Takes no lock: the tests call it on the copy that events() returns.
  std::vector<std::string> entry_paths() const {
    std::vector<std::string> paths;
    for (const auto& entry : entries) paths.push_back(entry.path);
    return paths;
  }
};

// Reads in binary mode, so the bytes come back unchanged. A missing file gives an empty string, so
// an empty result alone does not prove that the file exists.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Owns the tree, the stores, the states and the counters of one test. The helpers report their own
// failures as expectations and return a neutral value, so a test goes on after a failed set-up
// step.
class RealizeTest : public ::testing::Test {
 protected:
  // The members, the repository among them, are built before this body runs. The events of the
  // previous test are cleared first and the sender installed after that.
  RealizeTest() {
    std::lock_guard guard(RealizeEvents::lock());
    RealizeEvents::current() = {};
    base::set_call_event_sender(&RealizeEvents::sender);
  }
  // Runs before the members are destroyed, so nothing sent while they are torn down is recorded.
  ~RealizeTest() override { base::set_call_event_sender(nullptr); }

  // Returns a copy made under the lock, so a test can walk it while more events arrive; a later
  // call may see more.
  RealizeEvents events() {
    std::lock_guard guard(RealizeEvents::lock());
    return RealizeEvents::current();
  }

  // Called from the initializer of `repository`, so it may use only members declared above that
  // one.
  RepositoryRef make_repository() {
    base::Id16 repository_id;
    repository_id.bytes.fill(0x5A);
    base::Id16 instance_id;
    instance_id.bytes.fill(0x11);
    RepositoryContext context = new_repository_context(tree.path(), content, values, repository_id, instance_id,
                                                       connection_state::Offline{}, nullptr, true);
    // Acquired once and kept in the fixture; a further repository made by the same test reuses it.
    if (!token) token = run(acquire_write_token(token_dir.path()));
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), token));
  }

  NodeId add_node(const StateRef& state, const Node& record, std::string_view name, NodeId parent) {
    auto id = run(create_node(state, *states, record, name, parent));
    EXPECT_TRUE(id.has_value()) << name;
    // A failed creation gives kNoNode, the same value the change helpers take for "no node on this
    // side".
    return id.value_or(kNoNode);
  }
  // A file node whose content is in the content store.
  NodeId add_file(const StateRef& state, std::string_view name, const std::string& text, NodeId parent,
                  uint16_t mode = 0) {
    return add_node(state, stored_file(name, text, mode), name, parent);
  }
  NodeId add_dir(const StateRef& state, std::string_view name, NodeId parent) {
    return add_node(state, directory_record(name), name, parent);
  }
  // Stores the content first and then copies its address into the record, so a node made from it
  // can be realized at once. Empty text skips the store and leaves the default address.
  Node stored_file(std::string_view name, const std::string& text, uint16_t mode = 0) {
    Node node;
    node.flags = node_flags::File;
    node.mode = mode;
    node.name_hash = hash_name_casefolded(name);
    node.size = text.size();
    if (!text.empty()) {
      const auto* data = reinterpret_cast<const uint8_t*>(text.data());
      auto stored = run(write_immutable_content(store_write_options(repository), repository,
                                                storage::SharedBytes::copy_of({data, text.size()}), base::Id16{}));
      EXPECT_TRUE(stored.has_value());
      if (stored) node.address = stored->address;
    }
    return node;
  }
  Node node_of(const StateRef& state, NodeId id) {
    auto record = run(read_node_in_state(state, *states, id));
    EXPECT_TRUE(record.has_value());
    return record.value_or(Node{});
  }
  NodeId node_at(const StateRef& state, std::string_view path) {
    // A path that is absent and a lookup that failed both come back as kNoNode.
    auto found = run(find_node_link(state, *states, path));
    return found ? found->node : kNoNode;
  }

  // Copies flags and address out of the node as it is now, so the node must exist before the
  // change is built. For kNoNode they keep their defaults, while repository and state are still
  // set.
  NodeChangeState side(const StateRef& state, NodeId node) {
    NodeChangeState s;
    s.repository = repository;
    s.state = state;
    s.node = node;
    if (node != kNoNode) {
      const Node record = node_of(state, node);
      s.flags = record.flags;
      s.address = record.address;
    }
    return s;
  }
  // A change from `from` (node of `source`, kNoNode for none) to `to` (node of `target`).
  NodeChange change(NodeChangeAction action, std::string_view path, NodeId from, NodeId to) {
    // Does not set from_path and does not compare `path` with the nodes' names; a move that should
    // rename needs from_path added by the test.
    NodeChange c;
    c.action = action;
    c.path = repo_path_from_str(path);
    c.from = side(source, from);
    c.to = side(target, to);
    return c;
  }

  // Waits for the pass to end. Without a staged state nothing is staged, and the counters stay
  // readable in `progress` afterwards.
  RealizeResult<void> realize(std::vector<NodeChange> changes, StateRef staged = nullptr,
                              RealizeOptions options = {}) {
    auto list = std::make_shared<const std::vector<NodeChange>>(std::move(changes));
    return run(realize_changes(repository, provider, list, std::move(staged), progress, options));
  }

  std::filesystem::path at(const std::string& path) const { return tree.path() / path; }

  // Members are initialized in this order, and the later ones use the earlier: the repository
  // needs tree, token directory, stores and token, and `states` needs the repository.
  TempDir tree;
  TempDir token_dir;
  storage::StoreHandle content = storage::LocalImmutableStore::open(storage::ImmutableStoreOptions{}).value();
  MutableStoreHandle values = storage::LocalMutableStore::open({}).value();
  // Empty until make_repository() fills it, so it has to stand above `repository`, whose
  // initializer makes that call.
  std::optional<WriteToken> token;
  RepositoryRef repository = make_repository();
  StateRepositoryRef states = repository_states(repository);
  std::shared_ptr<const FilesystemProvider> provider = std::make_shared<FilesystemProvider>(tree.path());
  RealizeProgressRef progress = new_realize_progress();
  // The two ends of a change list: change() reads `from` nodes here and `to` nodes in `target`, so
  // an id from one must not be passed for the other.
  StateRef source = new_empty_state();
  StateRef target = new_empty_state();
};

}  // namespace vesk::revision::testing
