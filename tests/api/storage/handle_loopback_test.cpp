// A storage handle's remote paths against a loopback server through the engine's own transport:
// obliterating on the server, and how often the handle connects for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/connection/engine_connection.h"
#include "api/connection/loopback_server.h"
#include "base/runtime/runtime.h"
#include "revision/repository/remote_connection.h"
#include "transport/connection/connection_cache.h"
#include "vesk/vesk.h"

namespace vesk::api {
namespace {

using testing::LoopbackServer;

VeskId c_id_of(uint8_t byte) {
  VeskId id{};
  std::memset(id.bytes, byte, sizeof id.bytes);
  return id;
}

struct Seen {
  uint64_t handle = 0;
  std::vector<VeskStorageObliterateResultEventData> obliterated;
};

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
}

class HandleLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    revision::set_connection_opener(nullptr);
    install_connection_opener();
  }
  void TearDown() override {
    base::block_on(transport::drain_connection_cache());
    revision::set_connection_opener(nullptr);
  }

  uint64_t open_handle() {
    const std::string url = server.url();
    VeskStorageOpenArgs args{};
    args.in_memory = 1;
    args.has_remote_config = 1;
    args.remote_config.remote_url = VeskStringView{url.data(), url.size()};
    Seen seen;
    EXPECT_EQ(vesk_storage_open(&common, &args, &seen, &record), 0);
    return seen.handle;
  }

  VeskCommonArgs common{};
  LoopbackServer server;
};

TEST_F(HandleLoopback, ObliterateRemovesOnTheServerForEachItemsPartition) {
  const uint64_t handle = open_handle();
  ASSERT_NE(handle, 0u);
  std::vector<VeskStorageObliterateItem> items(3);
  const uint8_t partitions[] = {0x11, 0x22, 0x11};
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].id = i + 1;
    items[i].partition = c_id_of(partitions[i]);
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
  ASSERT_EQ(calls.size(), 3u);
  std::vector<std::string> partitions_seen;
  for (const auto& call : calls) partitions_seen.push_back(call.header("vesk-partition-bin").value_or(""));
  for (const uint8_t partition : {0x11, 0x22}) {
    const std::string wire(16, static_cast<char>(partition));
    EXPECT_NE(std::find(partitions_seen.begin(), partitions_seen.end(), wire), partitions_seen.end());
  }

  VeskStorageCloseArgs close_args{VeskStore{handle}};
  EXPECT_EQ(vesk_storage_close(&common, &close_args, &seen, &record), 0);
}

}  // namespace
}  // namespace vesk::api
