// Helpers of the revision-tree tests: a host callback that keeps every event of a call with the
// text it carried (copied during the callback, when it is still valid), an in-memory storage handle
// opened through the exports, and revision states written into its content store, with links into
// other repositories' states of the same store. Used from one test thread.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "api/storage/storage_handle.h"
#include "api/support/event_host.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/node/node_flags.h"
#include "revision/node/node_id.h"
#include "revision/state/content_object_store.h"
#include "revision/state/create_node.h"
#include "revision/state/node_blocks.h"
#include "revision/state/store_state.h"
#include "revision/util/hashing.h"
#include "revision/util/run_task.h"
#include "support/scoped_env.h"
#include "vesk/vesk.h"

namespace vesk::api::testing {

using revision::testing::run;

// Where the text of a revision-tree event lies: a child's or node's name, a node's path, the
// revision's creator.
inline std::optional<size_t> tree_text_offset(uint32_t type) {
  switch (type) {
    case VESK_EVENT_REVISION_TREE_CHILD:
      return offsetof(VeskRevisionTreeChildEventData, name);
    case VESK_EVENT_REVISION_TREE_NODE_INFO:
      return offsetof(VeskRevisionTreeNodeInfoEventData, name);
    case VESK_EVENT_REVISION_TREE_NODE_PATH:
      return offsetof(VeskRevisionTreeNodePathEventData, path);
    case VESK_EVENT_REVISION_TREE_INFO:
      return offsetof(VeskRevisionTreeInfoEventData, created_by);
    default:
      return std::nullopt;
  }
}

using Host = EventHost<&tree_text_offset>;

inline base::Id16 repository_id(uint8_t first_byte) {
  base::Id16 id;
  id.bytes[0] = first_byte;
  id.bytes[15] = 0x7E;
  return id;
}

inline VeskId c_id(const base::Id16& id) {
  VeskId out;
  std::memcpy(out.bytes, id.bytes.data(), sizeof out.bytes);
  return out;
}

inline VeskAddress c_address(const base::Address& address) {
  VeskAddress out;
  std::memcpy(out.bytes, address.bytes.data(), sizeof out.bytes);
  return out;
}

inline base::Id16 id_of(const VeskId& id) {
  base::Id16 out;
  std::memcpy(out.bytes.data(), id.bytes, sizeof id.bytes);
  return out;
}

inline base::Address address_of(const VeskAddress& address) {
  base::Address out;
  std::memcpy(out.bytes.data(), address.bytes, sizeof address.bytes);
  return out;
}

inline revision::Node file_node(std::string_view name, uint64_t size, uint16_t mode = 0644) {
  revision::Node node;
  node.flags = revision::node_flags::File;
  node.mode = mode;
  node.name_hash = revision::hash_name_casefolded(name);
  node.size = size;
  node.address.address.bytes[0] = uint8_t(size);
  node.address.address.bytes[31] = 0xA5;
  node.address.id.bytes[0] = 0xF1;
  return node;
}

inline revision::Node directory_node(std::string_view name) {
  revision::Node node;
  node.name_hash = revision::hash_name_casefolded(name);
  return node;
}

// A link node mounting node `mounted` of the state at `revision` of repository `linked`.
inline revision::Node link_node(std::string_view name, const base::Id16& linked, const base::Address& revision,
                                revision::NodeId mounted) {
  revision::Node node = directory_node(name);
  node.flags = revision::node_flags::Link;
  node.child = mounted;
  node.address = base::AddressWithId{revision, linked};
  return node;
}

// A state being built in repository `id` of the store.
class StateBuilder {
 public:
  StateBuilder(std::shared_ptr<revision::StateRepository> repository)
      : repository_(std::move(repository)), state_(revision::new_empty_state()) {}

  revision::NodeId add(const revision::Node& node, std::string_view name, revision::NodeId parent = 0) {
    auto id = run(revision::create_node(state_, *repository_, node, name, parent));
    EXPECT_TRUE(id.has_value()) << name;
    return id.value_or(revision::kNoNode);
  }

  // Gives node `id` the stored name `name` without any check: the state a damaged store or a
  // hostile peer could hand over.
  void store_raw_name(revision::NodeId id, std::string_view name) {
    auto block = run(revision::read_node_name_entry(state_, *repository_, revision::node_block_of(id)));
    ASSERT_TRUE(block.has_value());
    revision::change_node_block(*state_, *block, revision::node_block_of(id), [&](revision::NodeBlockData& data) {
      revision::Node node = data.node(revision::node_slot_of(id));
      auto range = data.store_node_name(revision::node_slot_of(id), name, node.name_offset, node.name_length);
      ASSERT_TRUE(range.has_value());
      node.name_offset = range->first;
      node.name_length = range->second;
      data.set_node(revision::node_slot_of(id), node);
    });
  }

  // Points node `id`'s parent field at `parent` without touching any child chain: a node its
  // recorded parent does not hold, as a damaged store could hand over.
  void store_raw_parent(revision::NodeId id, revision::NodeId parent) {
    auto block = run(revision::get_node_block(state_, *repository_, revision::node_block_of(id)));
    ASSERT_TRUE(block.has_value());
    revision::change_node_block(*state_, *block, revision::node_block_of(id), [&](revision::NodeBlockData& data) {
      revision::Node node = data.node(revision::node_slot_of(id));
      node.parent = parent;
      data.set_node(revision::node_slot_of(id), node);
    });
  }

  // Stores `blob` and names it as the state's metadata.
  void set_metadata(const revision::MetadataBlob& blob) {
    auto address = run(revision::store_metadata_blob(repository_->objects(), blob));
    ASSERT_TRUE(address.has_value());
    revision::set_state_metadata_address(*state_, *address);
  }

  revision::State& state() { return *state_; }

  base::Address store() {
    auto address = run(revision::store_revision_state(state_, repository_));
    EXPECT_TRUE(address.has_value());
    return address.value_or(base::Address{});
  }

 private:
  std::shared_ptr<revision::StateRepository> repository_;
  revision::StateRef state_;
};

// An in-memory storage handle opened through the exports, and the repositories of its content
// store that the tests write states into.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VeskLogConfig config{};
    ASSERT_EQ(vesk_log_configure(&config), 0);
    storage_id_ = open_storage();
    ASSERT_NE(storage_id_, 0u);
  }

  void TearDown() override {
    if (storage_id_ == 0) return;
    Host host;
    VeskCommonArgs common{};
    VeskStorageCloseArgs args{VeskStore{storage_id_}};
    vesk_storage_close(&common, &args, &host, &Host::callback);
  }

  static uint64_t open_storage() {
    VeskStorageOpenArgs args{};
    args.in_memory = 1;
    Host host;
    VeskCommonArgs common{};
    if (vesk_storage_open(&common, &args, &host, &Host::callback) != 0) return 0;
    auto opened = host.data_of<VeskStorageOpenEventData>(VESK_EVENT_STORAGE_OPEN);
    return opened.size() == 1 ? opened[0].handle.handle_id : 0;
  }

  std::shared_ptr<revision::StateRepository> repository(const base::Id16& id) {
    StorageHandleRef handle = get_storage_handle(storage_id_);
    EXPECT_TRUE(handle);
    revision::ContentStoreAccess access;
    access.store = handle->immutable_store;
    access.partition = id;
    return std::make_shared<revision::ContentStateRepository>(id, std::move(access));
  }

  StateBuilder builder(const base::Id16& id) { return StateBuilder(repository(id)); }

  // Loads the revision; the handle id, or 0 with the call's code in `code`.
  uint64_t load(const base::Id16& repository, const base::Address& revision, int32_t* code = nullptr,
                uint64_t storage = 0) {
    Host host;
    VeskCommonArgs common{};
    VeskRevisionTreeLoadArgs args{VeskStore{storage != 0 ? storage : storage_id_}, c_id(repository),
                                  c_address(revision)};
    const int32_t result = vesk_revision_tree_load(&common, &args, &host, &Host::callback);
    if (code != nullptr) *code = result;
    auto loaded = host.data_of<VeskRevisionTreeLoadEventData>(VESK_EVENT_REVISION_TREE_LOAD);
    if (result != 0) {
      EXPECT_TRUE(loaded.empty());
      last_text_ = host.result_text();
      return 0;
    }
    EXPECT_EQ(loaded.size(), 1u);
    return loaded.empty() ? 0 : loaded[0].handle.handle_id;
  }

  int32_t close(uint64_t tree, Host& host, uint64_t id = 77) {
    VeskCommonArgs common{};
    VeskRevisionTreeCloseArgs args{id, VeskRevisionTree{tree}};
    return vesk_revision_tree_close(&common, &args, &host, &Host::callback);
  }

  int32_t close(uint64_t tree) {
    Host host;
    return close(tree, host);
  }

  uint64_t storage_id_ = 0;
  std::string last_text_;
  vesk_test::ScopedEnv local_mode_{"VESK_USE_SERVICE", std::nullopt};
};

}  // namespace vesk::api::testing
