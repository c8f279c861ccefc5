// The remote side of a storage handle: its two connection caches, the call's connection setting
// on every connection it opens, and the source partitions a copy prepares before its items run.
#include "api/storage/handle_remote.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "api/support/frame_hooks.h"
#include "base/runtime/runtime.h"
#include "revision/branch/branch_fixture.h"
#include "vesk/vesk.h"

namespace vesk::api {
namespace {

// One attempt to connect, as the opener was asked for it. Attempts that then fail are recorded
// too.
struct Opened {
  base::Id16 partition;
  uint32_t setting = 0;
  std::string url;
  std::string identity;
};

// The engine's form of the id that c_id_filled_with makes for the C interface. With the same byte
// in both, a partition passed in through a call can be recognised in the recorded attempts.
base::Id16 partition_of(uint8_t byte) {
  base::Id16 id;
  id.bytes.fill(byte);
  return id;
}

VeskId c_id_filled_with(uint8_t byte) {
  VeskId id{};
  std::memset(id.bytes, byte, sizeof id.bytes);
  return id;
}

// Puts a fake opener in place of the real one, so no network is needed. The opener is a static
// function without a fixture object, which is why the log, the switch and their lock are static as
// well.
class HandleRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The statics outlive a test, so leftovers of the previous one are cleared before the opener
      // is installed. The braces release the lock before that step.
      std::lock_guard guard(lock());
      opened().clear();
      failing() = false;
    }
    revision::set_connection_opener(&open);
  }
  // Takes the fake out again, so that later tests in the same process get the usual opener.
  void TearDown() override { testing::restore_frame_connection_opener(); }

  static std::mutex& lock() {
    static std::mutex held;
    return held;
  }
  // Hands out the list itself, so lock() must be held while it is used. Tests go through
  // attempts(), which returns a copy.
  static std::vector<Opened>& opened() {
    static std::vector<Opened> all;
    return all;
  }
  // Also to be used under lock(); tests change it through fail_connections().
  static bool& failing() {
    static bool fail = false;
    return fail;
  }
  static std::vector<Opened> attempts() {
    std::lock_guard guard(lock());
    return opened();
  }
  static void fail_connections(bool fail) {
    std::lock_guard guard(lock());
    failing() = fail;
  }
  // Records the attempt before it decides on the outcome, so refused attempts count in the tests.
  // The switch is read in the same locked section, which ends before the coroutine returns.
  static storage::Task<revision::ConnectOutcome> open(revision::ConnectionTarget target, base::Id16 partition) {
    bool fail = false;
    {
      std::lock_guard guard(lock());
      opened().push_back({partition, target.connection_setting, target.remote_url, target.identity});
      fail = failing();
    }
    if (fail) co_return std::unexpected(error_set::new_traced<storage::TransportError>(error_set::Disconnected{}));
    // A new object for each success, so two equal references mean that a cache handed out the same
    // connection again.
    co_return revision::RemoteConnectionRef(std::make_shared<revision::testing::FakeRevisionConnection>(nullptr));
  }

  // Events the storage calls send; the handle id of an open.
  static void callback(const VeskEvent* event, void* context) {
    // The context must be a uint64_t. Other events leave it alone, so calls that open nothing can
    // pass a variable they never read.
    auto* handle = static_cast<uint64_t*>(context);
    if (event->type != VESK_EVENT_STORAGE_OPEN) return;
    VeskStorageOpenEventData data;
    std::memcpy(&data, event->data.bytes, sizeof data);
    *handle = data.handle.handle_id;
  }
};

TEST_F(HandleRemoteTest, EachCacheOpensOneConnectionPerPartitionWithTheCallsSetting) {
  HandleRemote remote;
  remote.remote_url = "grpc://server.example";
  remote.identity = "ann";
  auto connect = [&](HandleConnectionCache& cache, uint8_t partition, uint32_t setting) {
    return base::block_on(handle_connection(remote, cache, partition_of(partition), setting));
  };
  auto first = connect(remote.store_connections, 1, 7);
  // Asks with setting 8, but the cached connection is handed out and the opener is not called.
  // That is why 8 is absent from the settings expected below.
  auto again = connect(remote.store_connections, 1, 8);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(*first, *again) << "the store cache hands out the connection it opened";
  auto obliterating = connect(remote.obliterate_connections, 1, 9);
  ASSERT_TRUE(obliterating);
  EXPECT_NE(*obliterating, *first) << "the obliterate cache is a cache of its own";

  // Partition 2 has no connection yet, so this request must reach the opener and fail. The retry
  // after it succeeds only if the failure was not cached.
  fail_connections(true);
  EXPECT_FALSE(connect(remote.store_connections, 2, 7));
  fail_connections(false);
  EXPECT_TRUE(connect(remote.store_connections, 2, 7)) << "a failed attempt leaves nothing cached";

  const std::vector<Opened> seen = attempts();
  // Five requests but four attempts: the second request was served from the cache. The failed
  // attempt and its retry both count, which gives 7 twice at the end of the settings.
  ASSERT_EQ(seen.size(), 4u);
  const uint32_t settings[] = {7, 9, 7, 7};
  const uint8_t partitions[] = {1, 1, 2, 2};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].setting, settings[i]) << i;
    EXPECT_EQ(seen[i].partition, partition_of(partitions[i])) << i;
    EXPECT_EQ(seen[i].url, "grpc://server.example") << i;
    EXPECT_EQ(seen[i].identity, "ann") << i;
  }
}

TEST_F(HandleRemoteTest, ACopyPreparesEachCrossPartitionSourceOnceBeforeItsItems) {
  // Set before the handle is opened, and the open must succeed all the same. As no attempt leaves
  // a connection to reuse, preparing a source twice would show up as a second attempt.
  fail_connections(true);
  const std::string url = "grpc://server.example";
  VeskCommonArgs common{};
  common.connection_option = 5;
  VeskStorageOpenArgs open_args{};
  open_args.in_memory = 1;
  open_args.has_remote_config = 1;
  open_args.remote_config.remote_url = VeskStringView{url.data(), url.size()};
  uint64_t handle = 0;
  ASSERT_EQ(vesk_storage_open(&common, &open_args, &handle, &callback), 0);
  ASSERT_NE(handle, 0u);

  auto item = [](uint64_t id, uint8_t source, uint8_t target) {
    VeskStorageCopyItem copy{};
    copy.id = id;
    copy.source_partition = c_id_filled_with(source);
    copy.target_partition = c_id_filled_with(target);
    std::memset(copy.source_address.address.bytes, 0x33, sizeof copy.source_address.address.bytes);
    copy.target_context = c_id_filled_with(0x44);
    return copy;
  };
  // The first two items share the source 0xA1 and differ in their target, so that source is to be
  // prepared once. The third copies within 0xD1 and so crosses no partition.
  const std::vector<VeskStorageCopyItem> items{item(1, 0xA1, 0xB1), item(2, 0xA1, 0xC1), item(3, 0xD1, 0xD1)};
  VeskStorageCopyArgs copy_args{VeskStore{handle}, {items.data(), items.size()}};
  uint64_t unused = 0;
  EXPECT_NE(vesk_storage_copy(&common, &copy_args, &unused, &callback), 0) << "no connection can be made";

  const std::vector<Opened> seen = attempts();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().partition, partition_of(0xA1)) << "the source is prepared before any item runs";
  const auto sources = std::count_if(seen.begin(), seen.end(),
                                     [](const Opened& o) { return o.partition == partition_of(0xA1); });
  EXPECT_EQ(sources, 1) << "one preparation per distinct source";
  // The setting comes from the call's connection_option, and it must reach each attempt, not just
  // the one that prepares the source.
  for (const Opened& o : seen) EXPECT_EQ(o.setting, 5u);

  VeskStorageCloseArgs close_args{VeskStore{handle}};
  EXPECT_EQ(vesk_storage_close(&common, &close_args, &unused, &callback), 0);
}

// The first trace entry and message of a call's result.
struct ResultOrigin {
  // The defaults stay when no result event arrives, and then fail the comparison with code 1.
  int32_t code = 0;
  std::string message;
  std::string file;
  uint32_t line = 0;
  uint32_t column = 0;
};

void remember_result(const VeskEvent* event, void* context) {
  if (event->type != VESK_EVENT_RESULT) return;
  VeskResultEventData data;
  std::memcpy(&data, event->data.bytes, sizeof data);
  auto* origin = static_cast<ResultOrigin*>(context);
  origin->code = data.code;
  // Copied, because the event only lends a pointer and a length. The message is taken before the
  // trace is looked at, so a failure can show it even when the trace is empty.
  origin->message.assign(data.result.message.ptr, data.result.message.len);
  if (data.result.trace.len == 0) return;
  const VeskTraceEntry& first = data.result.trace.data[0];
  origin->file.assign(first.file.ptr, first.file.len);
  origin->line = first.line;
  origin->column = first.column;
}

TEST_F(HandleRemoteTest, RefusedCallsRecordTheirOperationsFixedOrigin) {
  uint64_t handle = 0;
  VeskCommonArgs plain{};
  VeskStorageOpenArgs open_args{};
  open_args.in_memory = 1;
  ASSERT_EQ(vesk_storage_open(&plain, &open_args, &handle, &callback), 0);
  const std::string url = "grpc://server.example";
  // The same arguments again, now with a remote. The first handle was opened before this and has
  // none, so a remote-only call on it has to be refused; the second serves the opposite case, a
  // local-only upload.
  open_args.has_remote_config = 1;
  open_args.remote_config.remote_url = VeskStringView{url.data(), url.size()};
  uint64_t remote_handle = 0;
  ASSERT_EQ(vesk_storage_open(&plain, &open_args, &remote_handle, &callback), 0);
  VeskCommonArgs remote_only{};
  remote_only.remote = 1;
  VeskCommonArgs local_only{};
  local_only.local = 1;

  // The items can stay zeroed, since each call is expected to be refused for its local or remote
  // setting.
  VeskStorageMutableLoadItem load{};
  VeskStorageMutableStoreItem store{};
  VeskStorageMutableListItem list{};
  VeskStorageMutableCompareAndSwapItem swap{};
  VeskStorageUploadItem upload{};
  struct Case {
    const char* file;
    uint32_t line;
    // Each operation has its own argument type, so the calls are wrapped to fit in one table.
    std::function<int32_t(ResultOrigin&)> call;
  };
  const VeskStore store_handle{handle};
  const std::vector<Case> cases{
      {"vesk/src/storage/mutable_load", 110,
       [&](ResultOrigin& o) {
         VeskStorageMutableLoadArgs args{store_handle, {&load, 1}};
         return vesk_storage_mutable_load(&remote_only, &args, &o, &remember_result);
       }},
      {"vesk/src/storage/mutable_store", 111,
       [&](ResultOrigin& o) {
         VeskStorageMutableStoreArgs args{store_handle, {&store, 1}};
         return vesk_storage_mutable_store(&remote_only, &args, &o, &remember_result);
       }},
      {"vesk/src/storage/mutable_list", 113,
       [&](ResultOrigin& o) {
         VeskStorageMutableListArgs args{store_handle, {&list, 1}};
         return vesk_storage_mutable_list(&remote_only, &args, &o, &remember_result);
       }},
      {"vesk/src/storage/mutable_compare_and_swap", 117,
       [&](ResultOrigin& o) {
         VeskStorageMutableCompareAndSwapArgs args{store_handle, {&swap, 1}};
         return vesk_storage_mutable_compare_and_swap(&remote_only, &args, &o, &remember_result);
       }},
      {"vesk/src/storage/upload", 120,
       [&](ResultOrigin& o) {
         VeskStorageUploadArgs args{VeskStore{remote_handle}, {&upload, 1}};
         return vesk_storage_upload(&local_only, &args, &o, &remember_result);
       }},
  };
  for (const Case& c : cases) {
    // A new origin for each case, so a call that reports nothing cannot pass on the values of the
    // one before.
    ResultOrigin origin;
    EXPECT_EQ(c.call(origin), 1) << c.file;
    EXPECT_EQ(origin.code, 1) << c.file << ": " << origin.message;
    EXPECT_EQ(origin.file, c.file) << origin.message;
    EXPECT_EQ(origin.line, c.line) << c.file;
    EXPECT_EQ(origin.column, 28u) << c.file;
  }
  uint64_t unused = 0;
  for (const uint64_t opened : {handle, remote_handle}) {
    VeskStorageCloseArgs close_args{VeskStore{opened}};
    EXPECT_EQ(vesk_storage_close(&plain, &close_args, &unused, &callback), 0);
  }
}

}  // namespace
}  // namespace vesk::api
