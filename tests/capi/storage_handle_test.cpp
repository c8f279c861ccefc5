// Storage handles through the shared library: opening and closing, the content and key-value item
// calls with their per-item outcomes and summaries, calls on closed handles, the call modes, a
// handle with a remote that no transport can reach, and the library shutdown closing open handles.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>

#include "capi/frame_host.h"

namespace {

using vesk_test::Common;
using vesk_test::Recorder;
using vesk_test::ScopedEnv;
using vesk_test::TempDir;
using vesk_test::view_of;

// Copies the payload out with memcpy, so the event's bytes need no particular alignment. `Data`
// has to be the struct that belongs to the event at `i`; nothing here compares the two. Pointers
// inside the struct are copied as pointers, not followed.
template <class Data>
Data data_of(Recorder& recorder, size_t i) {
  Data data;
  std::memcpy(&data, recorder.event(i).data.bytes, sizeof data);
  return data;
}

// Every event of `type`, in order.
template <class Data>
std::vector<Data> events_of(Recorder& recorder, uint32_t type) {
  // `Data` and `type` are chosen separately by the caller and must belong together. A type that
  // was not recorded gives an empty vector, so a test that reads element 0 needs that event to
  // have arrived.
  std::vector<Data> out;
  for (size_t i = 0; i < recorder.count(); ++i) {
    if (recorder.type(i) == type) out.push_back(data_of<Data>(recorder, i));
  }
  return out;
}

// Searches for the bare lower-case word anywhere in a message, so "Executing command: ..." counts,
// and so would any other log line that happens to contain "command".
bool has_command_line(Recorder& recorder) {
  for (const auto& message : recorder.log_messages()) {
    if (message.find("command") != std::string::npos) return true;
  }
  return false;
}

// Dereferences the search result directly, so the call behind `recorder` must have delivered a
// result event.
std::string result_text(Recorder& recorder) { return recorder.text(*recorder.find(VESK_EVENT_RESULT)); }

// Repeats one byte through the whole id, so equal arguments give equal ids. Byte 0 would give the
// all-zero id, which the tests below use as a partition the library refuses.
VeskId id_of(uint8_t byte) {
  VeskId id{};
  std::memset(id.bytes, byte, sizeof id.bytes);
  return id;
}

// The address counterpart of `id_of`. Keep the byte non-zero for ordinary keys: an all-zero
// address is what a put of empty content returns and what compare-and-swap takes as "no value
// yet".
VeskAddress key_of(uint8_t byte) {
  VeskAddress key{};
  std::memset(key.bytes, byte, sizeof key.bytes);
  return key;
}

// Fills the buffer from a small generator whose 32-bit arithmetic wraps, so the same size and seed
// give the same bytes on every run. With one seed, a shorter result is a prefix of a longer one,
// so contents that must differ early need different seeds.
std::vector<uint8_t> content_of(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte of the state, because the low bits of a generator that wraps at a power
    // of two repeat after short cycles.
    byte = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

// Each helper zero-initialises its argument structs, so a field that is not set reaches the
// library as zero. The fixture does not close handles; that is left to the test bodies. Helpers
// that return values use EXPECT, since a gtest ASSERT can only return from a void function.
class StorageHandles : public ::testing::Test {
 protected:
  // Applies a zeroed log configuration, with `enabled` at 0, before each test. A fatal failure
  // here keeps the test body from running.
  void SetUp() override {
    VeskLogConfig config{};
    ASSERT_EQ(vesk_log_configure(&config), 0);
  }

  // Opens a handle with the given call switches, in memory unless `repository` names a working tree;
  // 0 when the open failed.
  uint64_t open_handle(VeskCommonArgs common = {}, const std::string& remote_url = {},
                       const std::string& repository = {}) {
    VeskStorageOpenArgs args{};
    // Exactly one of the two must be given, since the open refuses both together and neither. An
    // empty `repository` therefore sets `in_memory` to 1, and any path sets it to 0.
    args.in_memory = repository.empty() ? 1 : 0;
    args.repository_path = view_of(repository);
    // The flag is raised only together with a URL, because the open refuses a remote configuration
    // whose URL is empty.
    if (!remote_url.empty()) {
      args.has_remote_config = 1;
      args.remote_config.remote_url = view_of(remote_url);
    }
    Recorder recorder;
    if (vesk_storage_open(&common, &args, recorder.context(), Recorder::callback()) != 0) return 0;
    auto opened = events_of<VeskStorageOpenEventData>(recorder, VESK_EVENT_STORAGE_OPEN);
    // Demands exactly one open event, so a missing or repeated one also counts as a failed open.
    // Zero can stand for failure because the library refuses it as an unknown handle.
    return opened.size() == 1 ? opened[0].handle.handle_id : 0;
  }

  // Hands back the raw code without checking it, so the same helper serves closings that must
  // succeed and those that must be refused. The caller owns the recorder and can read the error
  // text and log lines afterwards.
  int32_t close_handle(uint64_t id, Recorder& recorder) {
    VeskCommonArgs common{};
    VeskStorageCloseArgs args{VeskStore{id}};
    return vesk_storage_close(&common, &args, recorder.context(), Recorder::callback());
  }

  // The vector is taken by value and so lives until the call returns, but the content its items
  // point to stays with the caller. The default `common` sets neither `local` nor `remote`.
  int32_t put(uint64_t handle, std::vector<VeskStoragePutItem> items, Recorder& recorder, VeskCommonArgs common = {}) {
    VeskStoragePutArgs args{VeskStore{handle}, {items.data(), items.size()}};
    return vesk_storage_put(&common, &args, recorder.context(), Recorder::callback());
  }

  // An empty `items` is passed on as a batch of length 0, which the call mode test uses to see how
  // a batch without items is answered.
  int32_t get(uint64_t handle, std::vector<VeskStorageGetItem> items, Recorder& recorder, VeskCommonArgs common = {}) {
    VeskStorageGetArgs args{VeskStore{handle}, {items.data(), items.size()}};
    return vesk_storage_get(&common, &args, recorder.context(), Recorder::callback());
  }

  // Puts `bytes` under partition 1 and returns its address.
  VeskAddressWithId put_bytes(uint64_t handle, const std::vector<uint8_t>& bytes) {
    Recorder recorder;
    VeskStoragePutItem item{};
    item.id = 1;
    item.partition = id_of(1);
    // This context comes back as the `id` half of the returned address, so every address made by
    // this helper carries `id_of(9)`.
    item.context = id_of(9);
    item.data = bytes.data();
    item.data_len = bytes.size();
    EXPECT_EQ(put(handle, {item}, recorder), 0);
    auto results = events_of<VeskStoragePutResultEventData>(recorder, VESK_EVENT_STORAGE_PUT);
    EXPECT_EQ(results.size(), 1u);
    // Falls back to a zeroed address when no result came, so a failed put is reported by the
    // checks above instead of reading past an empty vector.
    return results.empty() ? VeskAddressWithId{} : results[0].address;
  }

  // Held as a member so that it is in place before `SetUp` runs and is released only after the
  // test body has finished.
  ScopedEnv local_mode_{"VESK_USE_SERVICE", std::nullopt};
};

// Checks that ids only grow and that a closed id stays refused. A caller holding a stale id
// therefore gets an error and does not reach somebody else's newer handle.
TEST_F(StorageHandles, OpenReportsGrowingIdsAndCloseTwiceIsUnknown) {
  const uint64_t first = open_handle();
  const uint64_t second = open_handle();
  ASSERT_NE(first, 0u);
  EXPECT_GT(second, first);
  Recorder closing;
  EXPECT_EQ(close_handle(first, closing), 0);
  Recorder again;
  EXPECT_EQ(close_handle(first, again), 1);
  // Closing has its own wording, "already closed"; the other calls on a dead handle say "has been
  // closed". The two texts are compared exactly, so they must not be merged.
  EXPECT_EQ(result_text(again), "invalid arguments: storage handle is unknown or already closed");
  // Opened after `first` was closed, yet still above `second`: the freed id is not handed out
  // again.
  EXPECT_GT(open_handle(), second);
  Recorder other;
  EXPECT_EQ(close_handle(second, other), 0);
}

// Builds the arguments by hand, because `open_handle` keeps them consistent and drops the error
// text that has to be checked here.
TEST_F(StorageHandles, OpenRefusesContradictoryArguments) {
  TempDir temp;
  const std::string repository = temp.path().string();
  const std::string url = "https://example.invalid/repo";
  // `with_remote` is separate from `url` so that a row can raise the flag and leave the URL empty,
  // the very combination one of the rules forbids.
  struct Case {
    const char* name;
    std::string path;
    uint8_t in_memory;
    uint8_t local, remote;
    bool with_remote;
    std::string url;
    std::string message;
  };
  // The temporary directory holds no `.vesk`. The first row passes the same path as the last but
  // is refused for its `in_memory` value, so contradictory arguments are reported before the
  // directory is examined.
  const std::vector<Case> cases = {
      {"path with in_memory", repository, 1, 0, 0, false, "",
       "invalid arguments: `repository_path` non-empty requires `in_memory == 0`; `repository_path` empty requires "
       "`in_memory == 1`"},
      {"neither path nor in_memory", "", 0, 0, 0, false, "",
       "invalid arguments: `repository_path` non-empty requires `in_memory == 0`; `repository_path` empty requires "
       "`in_memory == 1`"},
      {"local and remote", "", 1, 1, 1, false, "",
       "invalid arguments: open with `globals.local=1` and `globals.remote=1` is not allowed; the bound state cannot "
       "be both local-only and remote-only"},
      {"remote without configuration", "", 1, 0, 1, false, "",
       "invalid arguments: `globals.remote=1` requires `has_remote_config != 0`"},
      {"empty remote URL", "", 1, 0, 0, true, "",
       "invalid arguments: `remote_config.remote_url` must be non-empty when `has_remote_config != 0`"},
      {"no repository directory", repository, 0, 0, 0, false, "",
       "invalid arguments: no vesk repository at " + repository + " (missing .vesk)"},
  };
  for (const Case& c : cases) {
    VeskCommonArgs common{};
    common.local = c.local;
    common.remote = c.remote;
    VeskStorageOpenArgs args{};
    args.repository_path = view_of(c.path);
    args.in_memory = c.in_memory;
    args.has_remote_config = c.with_remote ? 1 : 0;
    args.remote_config.remote_url = view_of(c.url);
    Recorder recorder;
    EXPECT_EQ(vesk_storage_open(&common, &args, recorder.context(), Recorder::callback()), 1) << c.name;
    EXPECT_EQ(result_text(recorder), c.message) << c.name;
    // A refused open must not announce a handle, or the host would hold an id it has no use for.
    EXPECT_FALSE(recorder.find(VESK_EVENT_STORAGE_OPEN)) << c.name;
  }
}

// Handles on one repository share its stores, which keep what was put once the handles are closed.
TEST_F(StorageHandles, RepositoryHandlesShareTheRepositorysOwnStores) {
  TempDir temp;
  // An empty `.vesk` directory is enough for the open to accept the path; without it the open
  // fails with "missing .vesk".
  std::filesystem::create_directory(temp.path() / ".vesk");
  const std::string repository = temp.path().string();
  const uint64_t writer = open_handle({}, {}, repository);
  const uint64_t reader = open_handle({}, {}, repository);
  ASSERT_NE(writer, 0u);
  ASSERT_NE(reader, 0u);
  const auto content = content_of(5000, 3);
  const VeskAddressWithId address = put_bytes(writer, content);
  // Returns the item's code, or -1 unless exactly one result arrived, so a missing result cannot
  // pass for success. Only the code is looked at here, not the bytes.
  auto read_back = [&](uint64_t handle) {
    Recorder recorder;
    VeskStorageGetItem item{};
    item.id = 1;
    item.partition = id_of(1);
    item.address = address;
    EXPECT_EQ(get(handle, {item}, recorder), 0) << result_text(recorder);
    auto results = events_of<VeskStorageGetResultEventData>(recorder, VESK_EVENT_STORAGE_GET_RESULT);
    return results.size() == 1 ? results[0].code : -1;
  };
  // `reader` was opened before the put and still finds the content, so the handles do not work on
  // separate snapshots taken when they were opened.
  EXPECT_EQ(read_back(reader), 0);
  Recorder closing_writer, closing_reader;
  // Both handles must be closed before the reopen below. With one still open, the later read could
  // be served from shared memory and would prove nothing about what the repository keeps.
  EXPECT_EQ(close_handle(writer, closing_writer), 0);
  EXPECT_EQ(close_handle(reader, closing_reader), 0);
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / ".vesk" / "immutable"));

  const uint64_t reopened = open_handle({}, {}, repository);
  ASSERT_NE(reopened, 0u);
  EXPECT_EQ(read_back(reopened), 0);
  Recorder closing;
  EXPECT_EQ(close_handle(reopened, closing), 0);
}

// Reads one small and one large content with `streaming` off and on, then writes the large one to
// a file, and finally covers metadata and flush on the same in-memory handle.
TEST_F(StorageHandles, PutThenGetBufferedStreamedAndIntoAFile) {
  const uint64_t handle = open_handle();
  ASSERT_NE(handle, 0u);
  const auto small = content_of(1000, 1);
  // 0x50000 is 327680 bytes, against 1000 for the small one, so the two sizes cannot be confused
  // when headers are matched to items.
  const auto large = content_of(0x50000, 2);
  const VeskAddressWithId small_address = put_bytes(handle, small);
  const VeskAddressWithId large_address = put_bytes(handle, large);
  const VeskId context = id_of(9);
  EXPECT_EQ(std::memcmp(&small_address.id, &context, sizeof(VeskId)), 0);

  for (uint8_t streaming : {0, 1}) {
    Recorder recorder;
    std::vector<VeskStorageGetItem> items(2);
    items[0].id = 10;
    items[0].partition = id_of(1);
    items[0].address = small_address;
    items[1].id = 11;
    items[1].partition = id_of(1);
    items[1].address = large_address;
    for (auto& item : items) item.streaming = streaming;
    ASSERT_EQ(get(handle, items, recorder), 0) << result_text(recorder);
    auto headers = events_of<VeskStorageGetHeaderEventData>(recorder, VESK_EVENT_STORAGE_GET_BEGIN);
    auto pieces = events_of<VeskStorageGetDataEventData>(recorder, VESK_EVENT_STORAGE_GET_DATA);
    auto results = events_of<VeskStorageGetResultEventData>(recorder, VESK_EVENT_STORAGE_GET_RESULT);
    ASSERT_EQ(headers.size(), 2u);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& header : headers) {
      // Matches by id and not by position, so headers may arrive in either order: id 10 must
      // announce 1000 bytes and id 11 must announce 327680.
      const uint64_t expected = header.id == 10 ? small.size() : large.size();
      EXPECT_EQ(header.size, expected);
      uint64_t delivered = 0;
      for (const auto& piece : pieces) {
        // Pieces of the two items may be interleaved, so those of the other item are skipped.
        // Within one item, each offset must equal the sum of the lengths before it: after pieces
        // of 100 and 50 bytes the next must start at 150. A gap, an overlap or a swapped order
        // fails.
        if (piece.id != header.id) continue;
        EXPECT_EQ(piece.offset, delivered);
        delivered += piece.length;
      }
      // The offsets alone would not notice missing pieces at the end, so the total is compared
      // with the full size as well.
      EXPECT_EQ(delivered, expected) << "streaming " << int(streaming);
    }
    for (const auto& result : results) EXPECT_EQ(result.code, 0);
  }

  TempDir temp;
  const std::string target = (temp.path() / "large.bin").string();
  VeskStorageGetFileItem file_item{};
  file_item.id = 20;
  file_item.partition = id_of(1);
  file_item.address = large_address;
  file_item.path = view_of(target);
  VeskStorageGetFileArgs file_args{VeskStore{handle}, {&file_item, 1}};
  VeskCommonArgs common{};
  Recorder file_recorder;
  ASSERT_EQ(vesk_storage_get_file(&common, &file_args, file_recorder.context(), Recorder::callback()), 0);
  std::ifstream written(target, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. Stream buffer iterators read raw bytes, so whitespace in the content is not
  // skipped.
  const std::vector<uint8_t> read_back((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read_back, large);

  VeskStorageGetMetadataItem metadata_item{7, id_of(1), small_address};
  VeskStorageGetMetadataArgs metadata_args{VeskStore{handle}, {&metadata_item, 1}};
  Recorder metadata;
  ASSERT_EQ(vesk_storage_get_metadata(&common, &metadata_args, metadata.context(), Recorder::callback()), 0);
  auto headers = events_of<VeskStorageGetMetadataEventData>(metadata, VESK_EVENT_STORAGE_GET_METADATA);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].code, 0);
  EXPECT_EQ(headers[0].size_content, small.size());

  Recorder flush;
  VeskStorageFlushArgs flush_args{VeskStore{handle}};
  // Flushing a handle that lives only in memory is accepted and succeeds.
  EXPECT_EQ(vesk_storage_flush(&common, &flush_args, flush.context(), Recorder::callback()), 0);
  Recorder closing;
  EXPECT_EQ(close_handle(handle, closing), 0);
}

// The item keeps a null `data` and a `data_len` of 0, which is a valid put. A null pointer is
// refused only when a length comes with it, as the failed items test shows.
TEST_F(StorageHandles, EmptyContentIsNeverStoredAndAlwaysFound) {
  const uint64_t handle = open_handle();
  VeskStoragePutItem item{};
  item.id = 3;
  item.partition = id_of(1);
  item.context = id_of(5);
  Recorder put_recorder;
  ASSERT_EQ(put(handle, {item}, put_recorder), 0);
  auto stored = events_of<VeskStoragePutResultEventData>(put_recorder, VESK_EVENT_STORAGE_PUT);
  ASSERT_EQ(stored.size(), 1u);
  // Empty content has the all-zero address, while the context is still returned in `id`, so the
  // caller gets an address it can use like any other.
  EXPECT_TRUE(std::all_of(std::begin(stored[0].address.address.bytes), std::end(stored[0].address.address.bytes),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(std::memcmp(&stored[0].address.id, &item.context, sizeof(VeskId)), 0);

  VeskStorageGetItem get_item{};
  get_item.id = 4;
  get_item.partition = id_of(1);
  get_item.address = stored[0].address;
  Recorder get_recorder;
  ASSERT_EQ(get(handle, {get_item}, get_recorder), 0);
  // Compares the whole event sequence. A data event is delivered even though there are no bytes,
  // so a host can count on begin, data and result for this item too.
  EXPECT_EQ(get_recorder.types(), (std::vector<uint32_t>{VESK_EVENT_STORAGE_GET_BEGIN, VESK_EVENT_STORAGE_GET_DATA,
                                                         VESK_EVENT_STORAGE_GET_RESULT, VESK_EVENT_RESULT,
                                                         VESK_EVENT_END}));
  auto piece = events_of<VeskStorageGetDataEventData>(get_recorder, VESK_EVENT_STORAGE_GET_DATA);
  EXPECT_EQ(piece[0].length, 0u);
  // The pointer must be non-null even at length 0, so a host may pass it on to code that does not
  // accept null.
  EXPECT_NE(piece[0].data, nullptr);
  Recorder closing;
  close_handle(handle, closing);
}

TEST_F(StorageHandles, FailedItemsAreSummarisedByTheirWorstStatus) {
  const uint64_t handle = open_handle();
  const auto bytes = content_of(100, 3);
  VeskStorageGetItem missing{};
  missing.id = 1;
  missing.partition = id_of(1);
  missing.address.address = key_of(0x42);
  // The partition is left all zero, which makes this item an invalid argument (code 1) and not
  // merely missing content (code 2).
  VeskStorageGetItem zero_partition{};
  zero_partition.id = 2;
  zero_partition.address.address = key_of(0x42);
  {
    Recorder recorder;
    // The same item twice is not merged: each copy gets its own result and both count in "2/2".
    // When items fail only because nothing is found, the call returns -1.
    EXPECT_EQ(get(handle, {missing, missing}, recorder), -1);
    EXPECT_EQ(result_text(recorder), "2/2 get items failed");
    auto results = events_of<VeskStorageGetResultEventData>(recorder, VESK_EVENT_STORAGE_GET_RESULT);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& result : results) EXPECT_EQ(result.code, 2);
    EXPECT_FALSE(recorder.find(VESK_EVENT_STORAGE_GET_BEGIN));
  }
  {
    Recorder recorder;
    // One invalid item among two missing ones turns the whole call into 1 and adds the "invalid
    // arguments" prefix, while the count still covers all three failures.
    EXPECT_EQ(get(handle, {missing, zero_partition, missing}, recorder), 1);
    EXPECT_EQ(result_text(recorder), "invalid arguments: 3/3 get items failed");
  }
  {
    VeskStoragePutItem null_data{};
    null_data.id = 5;
    null_data.partition = id_of(1);
    null_data.data_len = 10;
    VeskStoragePutItem good{};
    good.id = 6;
    good.partition = id_of(1);
    good.data = bytes.data();
    good.data_len = bytes.size();
    Recorder recorder;
    // The invalid item does not hold back the good one: item 6 reports 0, item 5 reports 1, and
    // the summary counts one failure out of two.
    EXPECT_EQ(put(handle, {good, null_data}, recorder), 1);
    EXPECT_EQ(result_text(recorder), "invalid arguments: 1/2 put items failed");
    for (const auto& result : events_of<VeskStoragePutResultEventData>(recorder, VESK_EVENT_STORAGE_PUT)) {
      EXPECT_EQ(result.status, result.id == 6 ? 0 : 1);
    }
  }
  Recorder closing;
  close_handle(handle, closing);
}

TEST_F(StorageHandles, KeyValueLoadStoreCompareAndSwapAndList) {
  const uint64_t handle = open_handle();
  VeskCommonArgs common{};
  const VeskId partition = id_of(3);
  const uint32_t type = VESK_KEY_TYPE_BRANCH_ID;

  VeskStorageMutableLoadItem absent{1, partition, key_of(1), type, {}};
  // `load_args` points at `absent` and is used again after the store and in the remote refusal
  // below, so `absent` has to stay alive and unchanged until then.
  VeskStorageMutableLoadArgs load_args{VeskStore{handle}, {&absent, 1}};
  Recorder load_absent;
  EXPECT_EQ(vesk_storage_mutable_load(&common, &load_args, load_absent.context(), Recorder::callback()), -1);
  EXPECT_EQ(result_text(load_absent), "1/1 mutable_load items failed");
  EXPECT_EQ(events_of<VeskStorageMutableValueEventData>(load_absent, VESK_EVENT_STORAGE_MUTABLE_LOAD)[0].code, 2);

  // The third item has an all-zero partition and is refused, but the first two are stored all the
  // same. The load and the listing further down depend on them.
  std::vector<VeskStorageMutableStoreItem> stores = {{2, partition, key_of(1), key_of(0xA1), type, {}},
                                                     {3, partition, key_of(2), key_of(0xA2), type, {}},
                                                     {4, VeskId{}, key_of(3), key_of(0xA3), type, {}}};
  VeskStorageMutableStoreArgs store_args{VeskStore{handle}, {stores.data(), stores.size()}};
  Recorder storing;
  EXPECT_EQ(vesk_storage_mutable_store(&common, &store_args, storing.context(), Recorder::callback()), 1);
  EXPECT_EQ(result_text(storing), "invalid arguments: 1/3 mutable_store items failed");

  Recorder loading;
  EXPECT_EQ(vesk_storage_mutable_load(&common, &load_args, loading.context(), Recorder::callback()), 0);
  auto loaded = events_of<VeskStorageMutableValueEventData>(loading, VESK_EVENT_STORAGE_MUTABLE_LOAD);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(std::memcmp(&loaded[0].value, &stores[0].value, sizeof(VeskAddress)), 0);

  // A compare-and-swap on an absent key with an all-zero expectation creates it; the same call again
  // reports the stored value and changes nothing.
  VeskStorageMutableCompareAndSwapItem create{5, partition, key_of(7), VeskAddress{}, key_of(0xB7), type, {}};
  VeskStorageMutableCompareAndSwapArgs cas_args{VeskStore{handle}, {&create, 1}};
  for (int round = 0; round < 2; ++round) {
    Recorder swapping;
    EXPECT_EQ(vesk_storage_mutable_compare_and_swap(&common, &cas_args, swapping.context(), Recorder::callback()), 0);
    auto swapped = events_of<VeskStorageMutableValueEventData>(swapping, VESK_EVENT_STORAGE_MUTABLE_COMPARE_AND_SWAP);
    ASSERT_EQ(swapped.size(), 1u);
    // The code is 0 in both rounds, so a swap that did not take place is not an error. The caller
    // learns the outcome by comparing the returned value with its expectation: round 0 returns
    // zero, which matches, and round 1 returns the 0xB7 value, which does not.
    EXPECT_EQ(swapped[0].code, 0);
    const VeskAddress expected = round == 0 ? VeskAddress{} : create.value;
    EXPECT_EQ(std::memcmp(&swapped[0].value, &expected, sizeof(VeskAddress)), 0) << round;
  }

  // Only the first request has matches: keys 1 and 2 from the store and key 7 from the
  // compare-and-swap, three in all. The untyped request returns none of them, so it is no wildcard
  // over the types.
  std::vector<VeskStorageMutableListItem> lists = {{8, partition, type, {}},
                                                   {9, partition, VESK_KEY_TYPE_UNTYPED, {}},
                                                   {10, id_of(4), type, {}}};
  VeskStorageMutableListArgs list_args{VeskStore{handle}, {lists.data(), lists.size()}};
  Recorder listing;
  EXPECT_EQ(vesk_storage_mutable_list(&common, &list_args, listing.context(), Recorder::callback()), 0);
  auto entries = events_of<VeskStorageMutableListEntryEventData>(listing, VESK_EVENT_STORAGE_MUTABLE_LIST_ENTRY);
  EXPECT_EQ(entries.size(), 3u);
  for (const auto& entry : entries) EXPECT_EQ(entry.id, 8u);
  auto ends = events_of<VeskStorageMutableCodeEventData>(listing, VESK_EVENT_STORAGE_MUTABLE_LIST_END);
  // Each request gets its own end event, including the two that list nothing, so a host can wait
  // for one end per request.
  EXPECT_EQ(ends.size(), 3u);

  VeskCommonArgs remote{};
  remote.remote = 1;
  Recorder refused;
  // The listing is refused for being remote at all, whereas the load below is refused only because
  // this handle has no remote configuration.
  EXPECT_EQ(vesk_storage_mutable_list(&remote, &list_args, refused.context(), Recorder::callback()), 1);
  EXPECT_EQ(result_text(refused), "invalid arguments: mutable_list is only supported on the local store");
  Recorder refused_load;
  EXPECT_EQ(vesk_storage_mutable_load(&remote, &load_args, refused_load.context(), Recorder::callback()), 1);
  EXPECT_EQ(result_text(refused_load),
            "invalid arguments: remote mutable_load requires a handle opened with `remote_config`");
  Recorder closing;
  close_handle(handle, closing);
}

TEST_F(StorageHandles, CopyAndObliterateInTheLocalStore) {
  const uint64_t handle = open_handle();
  const auto bytes = content_of(500, 4);
  const VeskAddressWithId address = put_bytes(handle, bytes);
  VeskCommonArgs common{};

  VeskStorageCopyItem copy{1, id_of(1), id_of(2), address, id_of(6)};
  // Source and target are the same partition with the same id, so this would copy the content onto
  // itself and is refused with 1. The other copy in the batch still succeeds.
  VeskStorageCopyItem same{2, id_of(1), id_of(1), address, address.id};
  std::vector<VeskStorageCopyItem> copies = {copy, same};
  VeskStorageCopyArgs copy_args{VeskStore{handle}, {copies.data(), copies.size()}};
  Recorder copying;
  EXPECT_EQ(vesk_storage_copy(&common, &copy_args, copying.context(), Recorder::callback()), 1);
  for (const auto& result : events_of<VeskStorageCopyEventData>(copying, VESK_EVENT_STORAGE_COPY)) {
    EXPECT_EQ(result.code, result.id == 1 ? 0 : 1);
  }
  VeskAddressWithId copied = address;
  // A copy keeps the content address and changes only the `id` to the target context, so the
  // copy's address can be built without reading it from the event.
  copied.id = id_of(6);
  VeskStorageGetItem copied_item{};
  copied_item.id = 3;
  copied_item.partition = id_of(2);
  copied_item.address = copied;
  Recorder reading;
  EXPECT_EQ(get(handle, {copied_item}, reading), 0) << result_text(reading);

  // Content that no copy shares, so that obliterating it leaves nothing to read.
  const VeskAddressWithId alone = put_bytes(handle, content_of(600, 8));
  VeskStorageObliterateItem gone{4, id_of(1), alone};
  VeskStorageObliterateItem invalid{5, VeskId{}, address};
  std::vector<VeskStorageObliterateItem> items = {gone, invalid};
  VeskStorageObliterateArgs obliterate_args{VeskStore{handle}, {items.data(), items.size()}};
  Recorder removing;
  EXPECT_EQ(vesk_storage_obliterate(&common, &obliterate_args, removing.context(), Recorder::callback()), 1);
  for (const auto& result : events_of<VeskStorageObliterateResultEventData>(removing, VESK_EVENT_STORAGE_OBLITERATE)) {
    if (result.id == 4) {
      EXPECT_EQ(result.status, 0);
      // The local removal is done and the remote one is skipped, since the handle was opened
      // without a remote. The invalid item below also reports the remote as skipped, but nothing
      // as done.
      EXPECT_EQ(result.local_done, 1);
      EXPECT_EQ(result.remote_skipped, 1);
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.local_done + result.remote_done + result.local_skipped, 0);
      EXPECT_EQ(result.remote_skipped, 1);
    }
  }
  VeskStorageGetItem original{};
  original.id = 6;
  original.partition = id_of(1);
  original.address = alone;
  Recorder after;
  // Returns -1 and not 1: the arguments are valid, and the content is simply no longer there.
  EXPECT_EQ(get(handle, {original}, after), -1);
  Recorder closing;
  close_handle(handle, closing);
}

TEST_F(StorageHandles, CallModesOfTheHandleAndTheCall) {
  VeskCommonArgs bound_local{};
  bound_local.local = 1;
  const uint64_t handle = open_handle(bound_local);
  ASSERT_NE(handle, 0u);
  // The address stays all zero, which is that of empty content. A read of it succeeds although
  // nothing was put, so the accepted row can expect code 0.
  VeskStorageGetItem item{};
  item.id = 1;
  item.partition = id_of(1);
  struct Case {
    uint8_t local, remote;
    int32_t code;
    std::string message;
  };
  // The handle is already bound to local. In the first row the call asks for remote, which is
  // valid alone but clashes with the handle. In the second the call contradicts itself, and that
  // message is given even though the handle clashes too.
  const std::vector<Case> cases = {
      {0, 1, 1,
       "invalid arguments: combined bound + per-call flags require both local-only and remote-only behavior; tighten "
       "the per-call flags so they do not contradict the handle's bound state"},
      {1, 1, 1,
       "invalid arguments: per-call `globals.local=1` with `globals.remote=1` is not allowed; the call cannot be both "
       "local-only and remote-only"},
      {0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    VeskCommonArgs common{};
    common.local = c.local;
    common.remote = c.remote;
    Recorder recorder;
    EXPECT_EQ(get(handle, {item}, recorder, common), c.code);
    if (c.code != 0) {
      EXPECT_EQ(result_text(recorder), c.message);
      EXPECT_FALSE(recorder.find(VESK_EVENT_STORAGE_GET_RESULT));
      // An empty batch is answered before the switches are looked at.
      Recorder empty;
      EXPECT_EQ(get(handle, {}, empty, common), 0);
    }
  }
  Recorder closing;
  close_handle(handle, closing);
}

TEST_F(StorageHandles, ARemoteThatCannotBeReachedFailsTheItemsThatNeedIt) {
  // Names under `.invalid` are reserved and never resolve. The open still succeeds, so an
  // unreachable remote shows up only in the calls that need it.
  const uint64_t handle = open_handle({}, "https://storage.example.invalid/repo");
  ASSERT_NE(handle, 0u);
  VeskCommonArgs remote{};
  remote.remote = 1;
  VeskStorageMutableLoadItem load{1, id_of(1), key_of(1), VESK_KEY_TYPE_BRANCH_ID, {}};
  VeskStorageMutableLoadArgs load_args{VeskStore{handle}, {&load, 1}};
  Recorder loading;
  EXPECT_EQ(vesk_storage_mutable_load(&remote, &load_args, loading.context(), Recorder::callback()), -1);
  // Code 3 keeps a remote that cannot be reached apart from code 2, which means the key was looked
  // up and not found.
  EXPECT_EQ(events_of<VeskStorageMutableValueEventData>(loading, VESK_EVENT_STORAGE_MUTABLE_LOAD)[0].code, 3);

  // Content put with a remote write is still stored locally; its upload fails at the session.
  const auto bytes = content_of(300, 5);
  VeskStoragePutItem item{};
  item.id = 2;
  item.partition = id_of(1);
  item.data = bytes.data();
  item.data_len = bytes.size();
  VeskCommonArgs local{};
  local.local = 1;
  Recorder putting;
  EXPECT_EQ(put(handle, {item}, putting, local), 0);
  const auto address = events_of<VeskStoragePutResultEventData>(putting, VESK_EVENT_STORAGE_PUT)[0].address;

  VeskStorageUploadItem upload{3, id_of(1), address};
  VeskStorageUploadArgs upload_args{VeskStore{handle}, {&upload, 1}};
  VeskCommonArgs common{};
  Recorder uploading;
  EXPECT_EQ(vesk_storage_upload(&common, &upload_args, uploading.context(), Recorder::callback()), -1);
  EXPECT_EQ(events_of<VeskStorageUploadResultEventData>(uploading, VESK_EVENT_STORAGE_UPLOAD)[0].status, 3);
  Recorder local_upload;
  // The same upload that failed at the remote is now refused as an invalid argument, because an
  // upload cannot be done by a call limited to local.
  EXPECT_EQ(vesk_storage_upload(&local, &upload_args, local_upload.context(), Recorder::callback()), 1);
  EXPECT_EQ(result_text(local_upload),
            "invalid arguments: upload incompatible with `offline`/`local` flag set on handle or call");

  const uint64_t without_remote = open_handle();
  // Even an empty batch is refused here, unlike the empty get in the call mode test: upload looks
  // for the remote configuration before it looks at the number of items.
  VeskStorageUploadArgs empty_upload{VeskStore{without_remote}, {nullptr, 0}};
  Recorder refused;
  EXPECT_EQ(vesk_storage_upload(&common, &empty_upload, refused.context(), Recorder::callback()), 1);
  EXPECT_EQ(result_text(refused), "invalid arguments: upload requires a handle opened with `remote_config`");
  Recorder first, second;
  close_handle(handle, first);
  close_handle(without_remote, second);
}

TEST_F(StorageHandles, CallsOnAClosedHandleFailWithoutCommandLines) {
  const uint64_t handle = open_handle();
  Recorder closing;
  ASSERT_EQ(close_handle(handle, closing), 0);
  const auto close_logs = closing.log_messages();
  ASSERT_GE(close_logs.size(), 3u);
  // Closing a live handle does log a command line. This is the contrast that gives the
  // `has_command_line` checks below their meaning.
  EXPECT_EQ(close_logs[0], "Executing command: vesk::storage::close::close 0.8.5+312");

  VeskCommonArgs common{};
  VeskStorageGetItem item{};
  for (uint64_t id : {handle, uint64_t{0}}) {
    Recorder recorder;
    EXPECT_EQ(get(id, {item}, recorder), 1);
    EXPECT_EQ(result_text(recorder), "invalid arguments: storage handle is unknown or has been closed");
    EXPECT_FALSE(has_command_line(recorder));
    // The batch holds one item, yet no item result is delivered: the handle is checked first and
    // the call ends with its result alone.
    EXPECT_EQ(recorder.types(), (std::vector<uint32_t>{VESK_EVENT_RESULT, VESK_EVENT_END}));
  }
  VeskStorageFlushArgs flush_args{VeskStore{handle}};
  Recorder flushing;
  EXPECT_EQ(vesk_storage_flush(&common, &flush_args, flushing.context(), Recorder::callback()), 1);
  EXPECT_FALSE(has_command_line(flushing));
}

// Leaves both handles open on purpose, with content in them, so that the shutdown has something to
// close.
TEST_F(StorageHandles, ShutdownClosesTheHandlesStillOpen) {
  const uint64_t first = open_handle();
  const uint64_t second = open_handle();
  put_bytes(first, content_of(100, 6));
  put_bytes(second, content_of(100, 7));
  EXPECT_EQ(vesk_shutdown(), 0);
  for (uint64_t id : {first, second}) {
    Recorder recorder;
    // The library still answers after its shutdown, and the ids are treated exactly like those of
    // handles closed by hand.
    EXPECT_EQ(close_handle(id, recorder), 1);
    EXPECT_EQ(result_text(recorder), "invalid arguments: storage handle is unknown or already closed");
  }
  // A second shutdown with no handle left open succeeds as well.
  EXPECT_EQ(vesk_shutdown(), 0);
}

}  // namespace
