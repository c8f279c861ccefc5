// Doubles for the instance tests: repositories over one in-memory store pair, registrations written
// as the engine writes them or as raw blobs no writer would make, working-copy directories that exist
// or not, and a recorder of the events sent to the caller.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "base/call_event.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/repository/instance_events.h"
#include "revision/repository/instance_registry.h"
#include "revision/repository/store_keys.h"
#include "../branch/branch_fixture.h"
#include "../util/raw_metadata_blob.h"
#include "../util/temp_dir.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {

// A key-value store in memory that counts its flushes and can be told to fail them.
class FlushCountingStore final : public MemoryMutableStore {
 public:
  asio::awaitable<storage::StoreResult<void>> flush(bool) override {
    ++flushes;
    if (fail_flush) co_return std::unexpected(store_failure(error_set::ErrorKind::Internal));
    co_return storage::StoreResult<void>{};
  }
  std::atomic<int> flushes{0};
  bool fail_flush = false;
};

// One event of type 143 or 12 as the caller saw it.
struct SeenInstanceEvent {
  uint32_t type = 0;
  base::Id16 id;  // 143: the instance; 12: the branch
  std::string path;
  std::string branch_name;
  base::Id16 branch;
  base::Address current;
  uint8_t stale = 0;
  std::vector<base::Id16> ids;  // 12
  std::vector<std::string> paths;
};

inline std::vector<SeenInstanceEvent>& seen_instance_events() {
  static std::vector<SeenInstanceEvent> seen;
  return seen;
}

inline std::string text_of(const VeskCString& text) {
  EXPECT_NE(text.ptr, nullptr);
  EXPECT_EQ(text.ptr[text.len], '\0');
  return std::string(text.ptr, text.len);
}

inline void record_instance_event(const VeskEvent& event, std::shared_ptr<const void>) {
  SeenInstanceEvent seen;
  seen.type = event.type;
  if (event.type == kRepositoryInstanceEvent) {
    auto data = vesk_test::event_payload<VeskRepositoryInstanceEventData>(event);
    std::memcpy(seen.id.bytes.data(), data.instance_id.bytes, 16);
    seen.path = text_of(data.path);
    seen.branch_name = text_of(data.branch_name);
    std::memcpy(seen.branch.bytes.data(), data.branch_id.bytes, 16);
    std::memcpy(seen.current.bytes.data(), data.current.bytes, 32);
    seen.stale = data.stale;
  } else if (event.type == kBranchInstancesEvent) {
    auto data = vesk_test::event_payload<VeskBranchInstancesEventData>(event);
    std::memcpy(seen.id.bytes.data(), data.branch_id.bytes, 16);
    EXPECT_EQ(data.ids.len, data.paths.len);
    for (size_t i = 0; i < data.ids.len; ++i) {
      base::Id16 id;
      std::memcpy(id.bytes.data(), data.ids.data[i].bytes, 16);
      seen.ids.push_back(id);
      seen.paths.push_back(text_of(data.paths.data[i]));
    }
  }
  seen_instance_events().push_back(std::move(seen));
}

class InstanceTest : public BranchTest {
 protected:
  InstanceTest() { mutable_store = store; }
  void SetUp() override {
    seen_instance_events().clear();
    base::set_call_event_sender(&record_instance_event);
  }
  void TearDown() override { base::set_call_event_sender(nullptr); }

  // A context of the instance `instance` over the test's stores.
  RepositoryRef instance_context(base::Id16 instance, bool writable = true) {
    RepositoryContext context = new_repository_context(std::nullopt, content, mutable_store, repository_id, instance,
                                                       connection_state::Offline{}, nullptr, true);
    if (writable) {
      if (!token) token = run(acquire_write_token(token_dir.path()));
      context = with_write_token(std::move(context), token);
    }
    return std::make_shared<RepositoryContext>(std::move(context));
  }

  // Stores `blob` in the content store and registers its address for `id`.
  void put_registration_blob(const base::Id16& id, const MetadataBlob& blob) {
    ContentObjectStore objects(state_content_access(instance_context(id)));
    auto address = run(store_metadata_blob(objects, blob));
    ASSERT_TRUE(address.has_value()) << describe(address);
    store->put(repository_id, instance_metadata_store_key(kStoreKeyNamespace, id), address->bytes);
  }
  // A registration as a foreign writer might make it: the three entries with the given id text.
  void put_registration(const base::Id16& id, const std::string& id_text, const std::string& path) {
    put_registration_blob(id, raw_blob({{"instance-id", bytes_of(id_text), 6},
                                        {"path", bytes_of(path), 6},
                                        {"created", std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}, 5}}));
  }
  void put_registration(const base::Id16& id, const std::string& path) {
    put_registration(id, base::id16_to_hex_string(id), path);
  }
  void put_anchor(const base::Id16& instance, std::string_view name, storage::MutableValue value) {
    store->put(repository_id, repository_store_key(kStoreKeyNamespace, name, instance), value);
  }
  void put_branch_anchor(const base::Id16& instance, const base::Id16& branch) {
    storage::MutableValue value{};
    std::copy(branch.bytes.begin(), branch.bytes.end(), value.begin());
    put_anchor(instance, kAnchorCurrentBranchValue, value);
  }
  storage::MutableValue anchor(const base::Id16& instance, std::string_view name) const {
    return store->raw(repository_id, repository_store_key(kStoreKeyNamespace, name, instance))
        .value_or(storage::MutableValue{});
  }
  storage::MutableValue registration(const base::Id16& id) const {
    return store->raw(repository_id, instance_metadata_store_key(kStoreKeyNamespace, id))
        .value_or(storage::MutableValue{});
  }

  static std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

  // A working-copy directory that exists, and a path that does not.
  std::string existing_path(const std::string& name) {
    auto path = copies.path() / name;
    std::filesystem::create_directories(path);
    return path.native();
  }
  std::string gone_path(const std::string& name) { return (copies.path() / name).native(); }

  std::shared_ptr<FlushCountingStore> store = std::make_shared<FlushCountingStore>();
  TempDir copies;
};

}  // namespace vesk::revision::testing
