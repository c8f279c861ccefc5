// Helpers of the local store tests: a temporary directory per test, addresses built from a few
// bytes, and a way to run one store coroutine to its end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/runtime/runtime.h"
#include "storage/local/immutable_store.h"
#include "storage/local/local_store_error.h"
#include "storage/local/mutable_store.h"
#include "storage/local/payload_check.h"
#include "storage/local/store_key.h"

namespace vesk::storage::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-store-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline ImmutableStoreOptions content_store_at(const std::filesystem::path& root, ImmutableStoreSettings settings = {},
                                              DelayedRunner run_later = nullptr) {
  ImmutableStoreOptions options;
  options.root = root;
  options.settings = settings;
  options.run_later = std::move(run_later);
  return options;
}

inline MutableStoreOptions kv_store_at(const std::filesystem::path& root, uint64_t flush_interval = 0,
                                       DelayedRunner run_later = nullptr) {
  MutableStoreOptions options;
  options.root = root;
  options.flush_interval = flush_interval;
  options.run_later = std::move(run_later);
  return options;
}

// A key-value store key of `group` and `second` byte, told apart by `n`; its other bytes are zero.
inline KeyHash key(uint8_t group, uint8_t second, uint8_t n) {
  KeyHash k{};
  k[0] = group;
  k[1] = second;
  k[3] = n;
  return k;
}

// A key-value store value told apart by its last byte.
inline MutableValue value(uint8_t n) {
  MutableValue v{};
  v[31] = n;
  return v;
}

inline std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The address of `content`, as a store keys it.
inline AddressWithId address_of(std::span<const uint8_t> content, uint8_t id = 0) {
  AddressWithId address;
  address.address = hash_content(content);
  address.id.bytes[0] = id;
  return address;
}

// An address whose first two bytes are chosen (group and bucket) and the rest made from `n`.
inline AddressWithId address_at(uint8_t group, uint8_t second, uint32_t n, uint8_t id = 0) {
  AddressWithId address;
  address.address.bytes[0] = group;
  address.address.bytes[1] = second;
  for (int i = 0; i < 4; ++i) address.address.bytes[2 + i] = static_cast<uint8_t>(n >> (8 * i));
  address.id.bytes[0] = id;
  return address;
}

inline PartitionId partition(uint8_t n) {
  PartitionId p{};
  p[0] = n;
  return p;
}

inline std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

template <class T>
T run(asio::awaitable<T> task) {
  return base::block_on(std::move(task));
}

// The error's text with its context messages, or "ok".
template <class T>
std::string outcome(const StoreResult<T>& result) {
  return result ? "ok" : describe(result.error());
}

}  // namespace vesk::storage::testing

#include "base/log/log.h"

namespace vesk::storage::testing {

// Collects the log records of warning level and above while it lives.
class WarningLog {
 public:
  WarningLog() {
    records().clear();
    base::set_log_level(base::LogLevel::Debug);
    base::set_log_sink(&collect);
  }
  ~WarningLog() { base::set_log_sink(nullptr); }
  const std::vector<std::string>& messages() const { return records(); }
  void clear() { records().clear(); }

 private:
  static std::vector<std::string>& records() {
    static std::vector<std::string> all;
    return all;
  }
  static void collect(uint32_t level, std::string_view, std::string_view message) {
    if (level >= 4) records().emplace_back(message);
  }
};

}  // namespace vesk::storage::testing
