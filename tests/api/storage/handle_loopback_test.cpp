// A storage handle's remote paths against a loopback server through the engine's own transport:
// putting content and files, uploading, asking for metadata, copying and obliterating on the server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "api/connection/loopback_server.h"
#include "base/runtime/runtime.h"
#include "revision/repository/remote_connection.h"
#include "revision/util/log_capture.h"
#include "transport/connection/connection_cache.h"
#include "vesk/vesk.h"
#include "api/support/frame_hooks.h"

namespace vesk::api {
namespace {

using testing::LoopbackServer;

// Fills the whole id with one byte, so ids made from different bytes differ and a partition is
// easy to spell out again as a string of equal bytes.
VeskId c_id_of(uint8_t byte) {
  VeskId id{};
  std::memset(id.bytes, byte, sizeof id.bytes);
  return id;
}

// The events of one call, by type, as the bytes of their data records.
struct Seen {
  // Stays 0 when no open event arrives, which the tests take as a failed open.
  uint64_t handle = 0;
  std::vector<VeskStorageObliterateResultEventData> obliterated;
  // Lists keep the order of arrival. The bytes are copied out of the event, so they can be read
  // after the call that sent it has returned.
  std::map<uint32_t, std::vector<std::vector<uint8_t>>> events;

  // T must be the data record that belongs to `type`; nothing here checks the pairing. A type
  // without events gives an empty vector, so callers check the size before they index.
  template <class T>
  std::vector<T> of(uint32_t type) const {
    std::vector<T> out;
    auto found = events.find(type);
    if (found == events.end()) return out;
    for (const auto& bytes : found->second) {
      T data;
      // Copied, not cast: the stored bytes are a plain buffer, in which no T object lives.
      std::memcpy(&data, bytes.data(), sizeof data);
      out.push_back(data);
    }
    return out;
  }
};

// The callback handed to the storage calls of this fixture; `context` has to point to a Seen. Open
// and obliterate events are decoded on the spot, and each event, these two included, is also kept
// as raw bytes.
void record(const VeskEvent* event, void* context) {
  auto* seen = static_cast<Seen*>(context);
  if (event->type == VESK_EVENT_STORAGE_OPEN) {
    VeskStorageOpenEventData data;
    std::memcpy(&data, event->data.bytes, sizeof data);
    seen->handle = data.handle.handle_id;
  } else if (event->type == VESK_EVENT_STORAGE_OBLITERATE) {
    VeskStorageObliterateResultEventData data;
    std::memcpy(&data, event->data.bytes, sizeof data);
    seen->obliterated.push_back(data);
  }
  // Keeps the full data area whatever the type, so the reader decides later which record to
  // decode. The index operator creates the list at the first event of a type.
  seen->events[event->type].emplace_back(event->data.bytes, event->data.bytes + sizeof event->data.bytes);
}

// The length is passed on, so zero bytes inside an id do not end the string.
std::string wire_of(const uint8_t* bytes, size_t size) { return std::string(reinterpret_cast<const char*>(bytes), size); }

// The server's key of `address` in `partition`.
LoopbackServer::ContentKey key_of(const VeskId& partition, const VeskAddressWithId& address) {
  // The context id is part of the key: the same content address under another context, or in
  // another partition, is a different entry. The copy test relies on this to tell the copy from
  // its source.
  return {wire_of(partition.bytes, sizeof partition.bytes), wire_of(address.address.bytes, sizeof address.address.bytes),
          wire_of(address.id.bytes, sizeof address.id.bytes)};
}

// The records logged so far, one per line, for a failure message.
std::string logged_lines(revision::testing::LogCapture& logs) {
  std::string out;
  for (const auto& record : logs.take()) out += "\n  " + record.target + ": " + record.message;
  return out.empty() ? " (nothing logged)" : out;
}

// Repeatable content without a random source. Byte i is seed + (i * 7) % 61, so 'a' gives 'a',
// 'h', 'o' for the first three bytes, and the pattern starts over after 61. Another seed changes
// each byte.
std::string content_of(size_t size, char seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + (i * 7) % 61);
  return out;
}

// The test framework builds a new fixture for each test, so each has its own server, with nothing
// held and no calls counted at the start.
class HandleLoopback : public ::testing::Test {
 protected:
  // The connection opener is shared by the whole process, and HandleRemoteTest puts a fake in its
  // place. Restoring it here makes the handles connect to the loopback server.
  void SetUp() override { testing::restore_frame_connection_opener(); }
  void TearDown() override {
    // Has to happen here: TearDown runs before the fixture's members are destroyed, so the cached
    // connections are drained while the server still exists.
    base::block_on(transport::drain_connection_cache());
    testing::restore_frame_connection_opener();
  }

  // A raw fragment of `payload` that only the server holds, at an address filled with `fill`.
  VeskAddressWithId hold_on_server(const VeskId& partition, uint8_t fill, const VeskId& id, const std::string& payload) {
    // The address is just the fill byte repeated, not derived from the payload. That is enough for
    // tests that ask for the entry by its key.
    VeskAddressWithId address{};
    std::memset(address.address.bytes, fill, sizeof address.address.bytes);
    address.id = id;
    vesk::common::v1::Fragment fragment;
    // Both sizes are the same because the payload is the content as it stands. The metadata and
    // copy tests read the content size back, for example 12 for twelve characters.
    fragment.set_size_payload(payload.size());
    fragment.set_size_content(payload.size());
    server.hold(key_of(partition, address), {fragment, payload});
    return address;
  }

  uint64_t open_handle() {
    // A named string, because the arguments only point at its characters and need them until the
    // open call returns.
    const std::string url = server.url();
    VeskStorageOpenArgs args{};
    // The local store lives in memory, so a test leaves no store files behind and starts with an
    // empty one.
    args.in_memory = 1;
    args.has_remote_config = 1;
    args.remote_config.remote_url = VeskStringView{url.data(), url.size()};
    Seen seen;
    EXPECT_EQ(vesk_storage_open(&common, &args, &seen, &record), 0);
    return seen.handle;
  }

  // Puts `content` into `partition` of `handle` (also to the server with `remote_write`); the put
  // result event.
  VeskStoragePutResultEventData put(uint64_t handle, const VeskId& partition, const std::string& content,
                                    bool remote_write) {
    VeskStoragePutItem item{};
    item.id = 1;
    item.partition = partition;
    // The context comes back as the id of the result's address, which the put test compares with
    // this same value.
    item.context = c_id_of(0x33);
    item.data = reinterpret_cast<const uint8_t*>(content.data());
    item.data_len = content.size();
    item.remote_write = remote_write ? 1 : 0;
    // A list of one: the pointer to the item and a count of 1. The item and the content it points
    // at must outlive the call below.
    VeskStoragePutArgs args{VeskStore{handle}, {&item, 1}};
    Seen seen;
    EXPECT_EQ(vesk_storage_put(&common, &args, &seen, &record), 0);
    auto results = seen.of<VeskStoragePutResultEventData>(VESK_EVENT_STORAGE_PUT);
    // An expectation, not an assertion, since an assertion returns without a value and cannot
    // stand in a function that returns one. If the event is missing the test has failed here
    // already; the zeroed record below only avoids indexing an empty vector.
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? VeskStoragePutResultEventData{} : results[0];
  }
  void close(uint64_t handle) {
    VeskStorageCloseArgs close_args{VeskStore{handle}};
    Seen seen;
    EXPECT_EQ(vesk_storage_close(&common, &close_args, &seen, &record), 0);
  }

  // Neither local nor remote is set, so calls made with it may use both sides. Tests that must
  // stay on one side make their own arguments.
  VeskCommonArgs common{};
  LoopbackServer server;
};

// Put and put-file store the content locally, and on the server exactly when the item asks for it;
// a path that names no readable file is refused.
TEST_F(HandleLoopback, PutAndPutFileReachTheServerWhenTheItemAsks) {
  // Started before the handle is opened, so a failed put can also show what was logged during the
  // open.
  revision::testing::LogCapture logs(base::LogLevel::Debug);
  const uint64_t handle = open_handle();
  ASSERT_NE(handle, 0u);
  // The process id in the name keeps test runs that go on at the same time out of each other's
  // directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vesk-put-file-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* name;
    bool from_file;
    bool remote_write;
  };
  const Case cases[] = {{"put, local", false, false},
                        {"put, remote", false, true},
                        {"put-file, local", true, false},
                        {"put-file, remote", true, true}};
  const VeskId partition = c_id_of(0x11);
  // Moves on with each case so that no two cases put the same content. With equal content,
  // "put-file, local" would find on the server what "put, remote" had sent there, and the check
  // that the server does not hold it would fail.
  char seed = 'a';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = content_of(5000, seed++);
    VeskStoragePutResultEventData result{};
    if (c.from_file) {
      const std::string path = (dir / c.name).string();
      // The stream is a temporary that is closed at the end of this statement, so the file is
      // complete before put-file reads it.
      std::ofstream(path, std::ios::binary) << content;
      VeskStoragePutFileItem item{};
      item.id = 1;
      item.partition = partition;
      item.context = c_id_of(0x33);
      item.path = VeskStringView{path.data(), path.size()};
      item.remote_write = c.remote_write ? 1 : 0;
      VeskStoragePutFileArgs args{VeskStore{handle}, {&item, 1}};
      Seen seen;
      ASSERT_EQ(vesk_storage_put_file(&common, &args, &seen, &record), 0);
      auto results = seen.of<VeskStoragePutResultEventData>(VESK_EVENT_STORAGE_PUT);
      ASSERT_EQ(results.size(), 1u);
      result = results[0];
    } else {
      result = put(handle, partition, content, c.remote_write);
    }
    ASSERT_EQ(result.status, 0);
    const VeskId context = c_id_of(0x33);
    EXPECT_EQ(std::memcmp(&result.address.id, &context, sizeof(VeskId)), 0);
    // Looked up under the address the put reported, so this also checks that the server filed the
    // content under that very key.
    auto held = server.held(key_of(partition, result.address));
    // What the server saw tells a put that never reached it from one it did not keep; the log, why.
    ASSERT_EQ(held.has_value(), c.remote_write) << "the server received " << server.calls("Put").size()
                                                << " put requests and " << server.calls("EnvironmentGet").size()
                                                << " environment queries; logged:" << logged_lines(logs);
    if (held) { EXPECT_EQ(held->fragment.size_content(), content.size()); }

    VeskStorageGetMetadataItem lookup{2, partition, result.address};
    VeskStorageGetMetadataArgs lookup_args{VeskStore{handle}, {&lookup, 1}};
    // Keeps the lookup on the local store. Without it, the server could answer for a remote put
    // and hide that the content was missing locally.
    VeskCommonArgs local_only{};
    local_only.local = 1;
    Seen looked_up;
    ASSERT_EQ(vesk_storage_get_metadata(&local_only, &lookup_args, &looked_up, &record), 0);
    auto metadata = looked_up.of<VeskStorageGetMetadataEventData>(VESK_EVENT_STORAGE_GET_METADATA);
    ASSERT_EQ(metadata.size(), 1u);
    EXPECT_EQ(metadata[0].code, 0) << "the content is in the local store";
    EXPECT_EQ(metadata[0].size_content, content.size());
  }

  // A path in the test's directory that no case has written.
  const std::string missing = (dir / "missing").string();
  VeskStoragePutFileItem item{};
  item.id = 9;
  item.partition = partition;
  item.path = VeskStringView{missing.data(), missing.size()};
  VeskStoragePutFileArgs args{VeskStore{handle}, {&item, 1}};
  Seen seen;
  // The refusal shows twice: in the return value of the call, and as one result event with status
  // 1. The item still gets its event even though nothing was stored.
  EXPECT_NE(vesk_storage_put_file(&common, &args, &seen, &record), 0);
  auto results = seen.of<VeskStoragePutResultEventData>(VESK_EVENT_STORAGE_PUT);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, 1);
  std::filesystem::remove_all(dir);
  close(handle);
}

// An upload sends what only the local store holds; a second upload of it has nothing to send.
TEST_F(HandleLoopback, UploadSendsLocalContentToTheServer) {
  const uint64_t handle = open_handle();
  ASSERT_NE(handle, 0u);
  const VeskId partition = c_id_of(0x22);
  const std::string content = content_of(3000, 'k');
  const auto put_result = put(handle, partition, content, false);
  ASSERT_EQ(put_result.status, 0);
  // The starting point of the test: if the server already held the content, the first upload would
  // have nothing to send.
  ASSERT_FALSE(server.held(key_of(partition, put_result.address)));

  VeskStorageUploadItem item{7, partition, put_result.address};
  VeskStorageUploadArgs args{VeskStore{handle}, {&item, 1}};
  // The same arguments go in twice, and the loop value is the expected flag: 0 for the upload that
  // sends, 1 for the one that is skipped. Both report status 0, so skipping counts as success.
  for (const uint8_t skipped : {0, 1}) {
    Seen seen;
    ASSERT_EQ(vesk_storage_upload(&common, &args, &seen, &record), 0);
    auto results = seen.of<VeskStorageUploadResultEventData>(VESK_EVENT_STORAGE_UPLOAD);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, 0);
    EXPECT_EQ(results[0].skipped, skipped);
  }
  auto held = server.held(key_of(partition, put_result.address));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->fragment.size_content(), content.size());
  // One put request for two uploads, so the skipped one did not send the content again.
  EXPECT_EQ(server.calls("Put").size(), 1u);
  close(handle);
}

// Metadata the local store lacks comes from the server; what neither holds is reported missing.
TEST_F(HandleLoopback, GetMetadataAsksTheServerForWhatTheHandleLacks) {
  const uint64_t handle = open_handle();
  ASSERT_NE(handle, 0u);
  const VeskId partition = c_id_of(0x44);
  const VeskAddressWithId remote_only = hold_on_server(partition, 0x71, c_id_of(0x05), std::string(12, 'x'));
  VeskAddressWithId nowhere = remote_only;
  // Changes the first byte only, from 0x71 to 0x72. Partition and context stay the same, so the
  // address alone makes the difference between the two cases.
  nowhere.address.bytes[0] = 0x72;

  struct Case {
    const char* name;
    VeskAddressWithId address;
    int32_t code;
    uint64_t size_content;
  };
  const Case cases[] = {{"held by the server", remote_only, 0, 12}, {"held nowhere", nowhere, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VeskStorageGetMetadataItem item{3, partition, c.address};
    VeskStorageGetMetadataArgs args{VeskStore{handle}, {&item, 1}};
    Seen seen;
    // The return value is not compared; the code in the item's own event tells the two cases
    // apart, 0 for found and 2 for missing.
    vesk_storage_get_metadata(&common, &args, &seen, &record);
    auto metadata = seen.of<VeskStorageGetMetadataEventData>(VESK_EVENT_STORAGE_GET_METADATA);
    ASSERT_EQ(metadata.size(), 1u);
    EXPECT_EQ(metadata[0].code, c.code);
    EXPECT_EQ(metadata[0].size_content, c.size_content);
  }
  // One request for each lookup: neither case was answered from the local store.
  EXPECT_EQ(server.calls("GetMetadata").size(), 2u);
  close(handle);
}

// A copy is made on the server when it holds the source; when only the local store does, the
// content goes to the server under the target context instead.
TEST_F(HandleLoopback, CopyOnTheServerOrByValueFromTheLocalStore) {
  const uint64_t handle = open_handle();
  ASSERT_NE(handle, 0u);
  const VeskId source = c_id_of(0x55);
  const VeskId target = c_id_of(0x66);
  const VeskId target_context = c_id_of(0x0C);

  const VeskAddressWithId on_server = hold_on_server(source, 0x3A, c_id_of(0x01), "abcd");
  const std::string content = content_of(2000, 'q');
  // Put without the remote write, so the server has no entry for this address when the copy is
  // asked for.
  const VeskAddressWithId local_only = put(handle, source, content, false).address;

  struct Case {
    const char* name;
    VeskAddressWithId address;
    uint64_t size_content;
  };
  const Case cases[] = {{"held by the server", on_server, 4}, {"held locally only", local_only, content.size()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VeskStorageCopyItem item{5, source, target, c.address, target_context};
    VeskStorageCopyArgs args{VeskStore{handle}, {&item, 1}};
    Seen seen;
    EXPECT_EQ(vesk_storage_copy(&common, &args, &seen, &record), 0);
    auto results = seen.of<VeskStorageCopyEventData>(VESK_EVENT_STORAGE_COPY);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].code, 0);
    // The copy keeps the content address and takes over the target context, so the expected key
    // differs from the source in partition and context only.
    VeskAddressWithId copied = c.address;
    copied.id = target_context;
    auto held = server.held(key_of(target, copied));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->fragment.size_content(), c.size_content);
  }
  // The server is asked to copy in both cases, also for the source it lacks. That case still ends
  // with code 0 and with the content held under the target key.
  EXPECT_EQ(server.calls("Copy").size(), 2u);
  close(handle);
}

// Three addresses in two partitions, none of them held locally or by the server. Each item must
// still report both sides as done, so obliterating what is not there counts as success.
TEST_F(HandleLoopback, ObliterateRemovesOnTheServerForEachItemsPartition) {
  const uint64_t handle = open_handle();
  ASSERT_NE(handle, 0u);
  std::vector<VeskStorageObliterateItem> items(3);
  // The first and the last item share a partition, so a call that handled just one item per
  // partition would come up short in the counts below.
  const uint8_t partitions[] = {0x11, 0x22, 0x11};
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].id = i + 1;
    items[i].partition = c_id_of(partitions[i]);
    // Gives the items the addresses 0x50, 0x51 and 0x52, each byte repeated, so no two of them
    // name the same content.
    std::memset(items[i].address.address.bytes, static_cast<int>(0x50 + i), sizeof items[i].address.address.bytes);
    items[i].address.id = c_id_of(0x66);
  }
  VeskStorageObliterateArgs args{VeskStore{handle}, {items.data(), items.size()}};
  Seen seen;
  ASSERT_EQ(vesk_storage_obliterate(&common, &args, &seen, &record), 0);

  ASSERT_EQ(seen.obliterated.size(), 3u);
  for (const auto& result : seen.obliterated) {
    EXPECT_EQ(result.status, 0) << result.id;
    EXPECT_EQ(result.remote_done, 1u) << result.id;
    EXPECT_EQ(result.local_done, 1u) << result.id << ": an address the local store lacks is gone";
  }
  const auto calls = server.calls("Obliterate");
  // One request for each item, not for each partition: three requests although there are only two
  // partitions.
  ASSERT_EQ(calls.size(), 3u);
  std::vector<std::string> partitions_seen;
  // A request without the header adds an empty string, which matches neither partition below.
  for (const auto& call : calls) partitions_seen.push_back(call.header("vesk-partition-bin").value_or(""));
  for (const uint8_t partition : {0x11, 0x22}) {
    // The header carries the partition as its 16 raw bytes. Searching instead of comparing
    // positions leaves the order of the requests open.
    const std::string wire(16, static_cast<char>(partition));
    EXPECT_NE(std::find(partitions_seen.begin(), partitions_seen.end(), wire), partitions_seen.end());
  }

  VeskStorageCloseArgs close_args{VeskStore{handle}};
  EXPECT_EQ(vesk_storage_close(&common, &close_args, &seen, &record), 0);
}

}  // namespace
}  // namespace vesk::api
