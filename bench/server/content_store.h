// The fragments a loopback server holds, by partition, hash and context (the bytes of the wire),
// and the values of its mutable store. Payloads live in memory, or in one file of a scratch
// directory when one is given, so that a server holding gigabytes does not hold them in memory.
// Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include "vesk/common/v1/common.pb.h"

namespace vesk::loopback {

// Partition, hash and context, as bytes on the wire.
using ContentKey = std::tuple<std::string, std::string, std::string>;

// One fragment: its header and payload as they were put.
struct HeldContent {
  vesk::common::v1::Fragment fragment;
  std::string payload;
};

class ContentStore {
 public:
  // Payloads in memory, or appended to one file in `scratch` when it is not empty.
  explicit ContentStore(const std::filesystem::path& scratch = {});
  ~ContentStore();
  ContentStore(const ContentStore&) = delete;
  ContentStore& operator=(const ContentStore&) = delete;

  void hold(const ContentKey& key, HeldContent content);
  std::optional<HeldContent> held(const ContentKey& key) const;
  bool holds(const ContentKey& key) const;
  // The content of `hash` in `partition` under any context.
  std::optional<HeldContent> held_hash(const std::string& partition, const std::string& hash) const;
  size_t count() const;

  // Mutable values by partition, key and key type.
  std::optional<std::string> mutable_value(const ContentKey& key) const;
  void set_mutable_value(const ContentKey& key, std::string value);
  // Stores `value` when the current value (empty when none) is `expected`; the value held afterwards.
  std::string swap_mutable_value(const ContentKey& key, const std::string& expected, std::string value);

 private:
  struct Entry {
    vesk::common::v1::Fragment fragment;
    std::string payload;  // in memory; empty with a scratch file
    uint64_t offset = 0;  // in the scratch file
    uint64_t length = 0;
  };
  std::optional<HeldContent> read(const Entry& entry) const;

  int scratch_fd_ = -1;
  mutable std::mutex lock_;
  uint64_t end_ = 0;
  std::map<ContentKey, Entry> entries_;
  std::unordered_map<std::string, ContentKey> by_hash_;  // partition + hash -> the first key put
  std::map<ContentKey, std::string> mutable_values_;
};

}  // namespace vesk::loopback
