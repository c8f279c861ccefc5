// Builds a content store in the layout of older clients: every payload in one store-wide pack
// directory, the buckets pointing into it. Made by writing a store normally and then moving its
// payloads; blocking, for tests only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <vector>

#include "storage/fragment/content_address.h"
#include "storage/local/fan_out.h"
#include "storage/local/immutable_bucket.h"
#include "storage/local/immutable_store.h"
#include "storage/local/replace_file.h"

namespace vesk::storage::testing {

struct StoredPayload {
  AddressWithId address;
  std::vector<uint8_t> payload;
};

inline const PartitionId kOldLayoutPartition = {7, 7, 7};

// Writes `count` fragments into a new store at `immutable_dir` and returns them.
inline std::vector<StoredPayload> write_fragments(const std::filesystem::path& immutable_dir, size_t count) {
  ImmutableStoreOptions options;
  options.root = immutable_dir;
  auto store = LocalImmutableStore::open(options);
  EXPECT_TRUE(store);
  std::vector<StoredPayload> written;
  for (size_t i = 0; i < count; ++i) {
    std::vector<uint8_t> payload(100 + i * 37);
    for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<uint8_t>(i * 31 + k);
    AddressWithId address{content_address(payload), {}};
    Fragment header{0, static_cast<uint32_t>(payload.size()), payload.size()};
    EXPECT_TRUE((*store)->put_now(kOldLayoutPartition, address, header, payload, false));
    written.push_back({address, std::move(payload)});
  }
  // The same content under a second id: two records with one address share a payload.
  AddressWithId twin = written.front().address;
  twin.id.bytes[0] = 1;
  EXPECT_TRUE((*store)->put_now(kOldLayoutPartition, twin, Fragment{0, static_cast<uint32_t>(written.front().payload.size()),
                                                                    written.front().payload.size()},
                                written.front().payload, false));
  written.push_back({twin, written.front().payload});
  EXPECT_TRUE((*store)->flush_now(true));
  return written;
}

inline std::vector<uint8_t> read_at(const std::filesystem::path& path, uint64_t offset, size_t size) {
  std::vector<uint8_t> bytes(size);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(read_exact(fd, bytes.data(), size, offset), 0) << path;
  ::close(fd);
  return bytes;
}

// Moves every payload of the store into `immutable_dir`/pack/1 and removes the group pack files.
inline void move_to_old_layout(const std::filesystem::path& immutable_dir) {
  namespace fs = std::filesystem;
  const fs::path old_pack = immutable_dir / "pack";
  fs::create_directories(old_pack);
  int out = ::open((old_pack / "1").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  uint64_t end = 0;
  for (unsigned g = 0; g < 256; ++g) {
    const fs::path group_dir = group_directory(immutable_dir, static_cast<uint8_t>(g));
    if (!fs::is_directory(group_dir)) continue;
    for (const auto& item : fs::directory_iterator(group_dir)) {
      const std::string name = item.path().filename().string();
      if (!name.starts_with("index_") || name.find('.') != std::string::npos) continue;
      auto bucket = read_bucket_file(item.path());
      ASSERT_TRUE(bucket);
      std::map<std::pair<uint32_t, uint32_t>, uint32_t> moved;
      for (auto& record : bucket->records) {
        if (!record.data.has_location()) continue;
        auto key = std::make_pair(record.data.pack_file, record.data.pack_offset);
        if (!moved.contains(key)) {
          auto bytes = read_at(group_dir / "pack" / std::to_string(record.data.pack_file), record.data.pack_offset,
                               record.data.size_payload);
          ASSERT_EQ(write_all(out, bytes.data(), bytes.size(), end), 0);
          moved[key] = static_cast<uint32_t>(end);
          end += bytes.size();
        }
        record.data.pack_file = 1;
        record.data.pack_offset = moved[key];
      }
      ImmutableBucket rewritten{bucket->records, bucket->sorted_index, true};
      ASSERT_TRUE(write_bucket_file(rewritten, bucket->version, item.path(), true));
    }
    fs::remove_all(group_dir / "pack");
  }
  ::close(out);
}

}  // namespace vesk::storage::testing
