// Helpers of the compaction tests: a store with payloads spread over chosen groups and a share of
// them written twice (the first copy then takes space no record points at), checks that every live
// payload reads back byte for byte, and the bytes held in a store's pack files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "storage/local/fan_out.h"
#include "storage/local/immutable_store.h"
#include "storage/local/store_test_support.h"

namespace vesk::storage::testing {

struct PayloadSet {
  uint8_t group = 0;
  uint32_t count = 0;      // records
  uint32_t rewritten = 0;  // of them written a second time

  AddressWithId address(uint32_t n) const { return address_at(group, static_cast<uint8_t>(n * 37), n); }
  std::vector<uint8_t> payload(uint32_t n) const {
    std::string text(40 + n % 97, static_cast<char>('a' + n % 26));
    return bytes_of(text + std::to_string(n) + "/" + std::to_string(group));
  }
  uint64_t live_bytes() const {
    uint64_t total = 0;
    for (uint32_t n = 0; n < count; ++n) total += payload(n).size();
    return total;
  }

  bool put(LocalImmutableStore& store, uint32_t n, bool force) const {
    auto bytes = payload(n);
    Fragment header{0, static_cast<uint32_t>(bytes.size()), bytes.size()};
    return store.put_now(partition(1), address(n), header, bytes, force).has_value();
  }
  bool put_all(LocalImmutableStore& store) const {
    for (uint32_t n = 0; n < count; ++n) {
      if (!put(store, n, false)) return false;
    }
    for (uint32_t n = 0; n < rewritten; ++n) {
      if (!put(store, n, true)) return false;
    }
    return true;
  }
  // How many records read back with their own payload.
  uint32_t readable(LocalImmutableStore& store) const {
    uint32_t held = 0;
    for (uint32_t n = 0; n < count; ++n) {
      auto got = store.get_now(partition(1), address(n), QueryMatch::MatchFull);
      held += got && got->payload == payload(n);
    }
    return held;
  }
};

// The bytes of every pack file of a group.
inline uint64_t pack_bytes_on_disk(const std::filesystem::path& root, uint8_t group) {
  uint64_t total = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(group_directory(root, group) / "pack", ec)) {
    total += entry.file_size();
  }
  return total;
}

// Keeps every record out of the size eviction (none carries the state bit), so that a run only
// rewrites pack files; every group in one step unless told otherwise.
inline ImmutableStoreSettings rewrite_only_settings(uint64_t parallel_groups = 256) {
  ImmutableStoreSettings settings;
  settings.evict_state_bit_only = true;
  settings.compaction_parallel_groups = parallel_groups;
  return settings;
}

// A budget whose group target is exactly `group_target` at the default 70 percent.
constexpr uint64_t max_size_for_group_target(uint64_t group_target) { return (group_target * 256 * 100 + 69) / 70; }

// Every group holding a payload is rewritten, groups without one are passed over.
constexpr uint64_t kRewriteEveryGroup = max_size_for_group_target(1);

// Runs steps from the stored resume point until the run is finished; the number of steps.
inline int compact_to_end(LocalImmutableStore& store, uint64_t max_size) {
  std::optional<uint64_t> resume = run(store.compaction_resume_point());
  int steps = 0;
  for (;;) {
    ++steps;
    auto stepped = run(store.compact(max_size, resume, false, nullptr));
    EXPECT_TRUE(stepped) << outcome(stepped);
    if (!stepped || !*stepped) return steps;
    resume = *stepped;
  }
}

}  // namespace vesk::storage::testing
