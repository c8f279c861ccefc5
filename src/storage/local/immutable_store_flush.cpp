// Persisting the local content store: in-place bucket writes, the growth of a group to more buckets
// and its commit, flushes, and whole-store loading and counting.
#include "storage/local/immutable_store.h"


#include <fmt/format.h>

#include <span>
#include <vector>

#include "base/log/log.h"
#include "storage/local/fan_out.h"
#include "storage/local/group_write_back.h"
#include "storage/local/immutable_store_internal.h"
#include "storage/local/payload_check.h"
#include "storage/local/store_log.h"
#include "storage/local/bucket_slots.h"

namespace vesk::storage {

using namespace store_internal;

StoreResult<void> LocalImmutableStore::write_if_dirty(Group& group, uint32_t bucket, Slot& s, bool sync) {
  if (s.bucket.records.empty() && group.dirty[bucket].load() == 0) return {};
  return write_bucket_if_dirty(group, bucket, s, sync, [&] {
    return write_bucket_file(s.bucket, group.format_version, bucket_path(group, bucket), sync);
  });
}

StoreResult<void> LocalImmutableStore::fan_out(Group& group, uint64_t level, uint64_t new_level) {
  VESK_TRY_VOID(split_group_buckets(
      group, level, new_level, [&](uint32_t b) -> Slot& { return slot(group, b); },
      [&](uint32_t b, Slot& s) { return ensure_loaded(group, b, s); },
      [&] { group.bucket_count.store(new_level, std::memory_order_release); }));
  return {};
}

StoreResult<void> LocalImmutableStore::commit_group(Group& group, bool sync,
                                                   std::function<StoreResult<void>()> before_renames) {
  NewBucketWriter writer;
  writer.messages = kBucketWriteMessages;
  writer.sync_directory = sync_bucket_directory;
  writer.before_renames = std::move(before_renames);
  return commit_group_to_level(
      group, group.bucket_count.load(), sync, std::move(writer), [&](uint32_t b) -> Slot& { return slot(group, b); },
      [&](uint32_t b, Slot& s) { return ensure_loaded(group, b, s); },
      [](const ImmutableBucket& bucket) { return bucket.records.empty(); },
      [&](const ImmutableBucket& bucket, const std::filesystem::path& target, FileReplacements& batch) {
        return stage_bucket_file(bucket, group.format_version, target, batch);
      });
}

StoreResult<uint64_t> LocalImmutableStore::grow_for_flush(Group& group, bool sync) {
  if (sync) mark_unsynced_dirty(group);
  const uint64_t level = group.bucket_count.load();
  if (group.compacting.load()) return level;
  auto records = [](const ImmutableBucket& bucket) { return bucket.records.size(); };
  auto grow = [&](uint64_t from, uint64_t to) { return fan_out(group, from, to); };
  return grow_when_due(group, level, records, grow);
}

StoreResult<void> LocalImmutableStore::flush_group(uint8_t group_number, bool sync) {
  const uint8_t numbers[] = {group_number};
  return flush_groups(numbers, sync);
}

StoreResult<void> LocalImmutableStore::flush_groups(std::span<const uint8_t> numbers, bool sync,
                                                  std::shared_ptr<SyncGate> gate) {
  std::vector<Group*> groups;
  for (uint8_t number : numbers) {
    VESK_TRY(group, groups_.get(number));
    groups.push_back(group);
  }
  // Payloads reach the disk before any bucket file that points at them replaces its path.
  auto sync_payloads = [sync](Group& group) -> StoreResult<void> {
    if (!sync) return {};
    return group.pack_store.sync_all(true);
  };
  auto prepare = [&](Group& group) -> StoreResult<std::optional<uint64_t>> {
    VESK_TRY(level, grow_for_flush(group, sync));
    if (group.format_version != 5 || level == group.recorded_level.load()) return level;
    VESK_TRY_VOID(commit_group(group, sync, [&] { return sync_payloads(group); }));
    return std::nullopt;
  };
  auto stage = [&](Group& group, uint32_t b, Slot& s, FileReplacements& into) {
    return stage_bucket_file(s.bucket, group.format_version, bucket_path(group, b), into);
  };
  auto sync_directory = [](Group& group) { sync_bucket_directory(*group.directory); };
  FileReplacements batch(sync, "bucket", kBucketWriteMessages, std::move(gate));
  return flush_groups_together(std::span<Group* const>(groups), batch, sync, prepare, stage, sync_payloads,
                               sync_directory);
}

// The groups that have work for a flush, in ascending order.
std::vector<uint8_t> LocalImmutableStore::groups_due(bool sync) const {
  std::vector<uint8_t> due;
  for (const auto& group : groups_.made()) {
    if (flush_due(*group, sync)) due.push_back(group->number);
  }
  return due;
}

StoreResult<void> LocalImmutableStore::flush_now(bool sync) {
  if (!options_.root) return {};
  auto flush_batch = [&](std::span<const uint8_t> batch) { return flush_groups(batch, sync); };
  auto flushed = flush_batches_in_turn(groups_due(sync), flush_batch);
  if (!flushed) return std::unexpected(with_context(std::move(flushed.error()), "Failed to flush store to disk"));
  return {};
}

uint64_t LocalImmutableStore::total_size_now() {
  uint64_t total = 0;
  for (auto& group : groups_.made()) {
    for (auto& cell : group->slots) {
      Slot* s = cell.load();
      if (!s) continue;
      std::shared_lock lock(s->lock);
      total += s->bucket.records.size();
    }
  }
  return total;
}

StoreResult<void> LocalImmutableStore::load_all_buckets() {
  if (!options_.root) return {};
  std::optional<StoreError> first;
  // Every group, on disk or not: a full load opens (and so creates) each group's pack directory.
  for (unsigned number = 0; number < 256; ++number) {
    auto got = groups_.get(static_cast<uint8_t>(number));
    if (!got) {
      if (!first) first = with_context(std::move(got.error()), "Failed to deserialize storage bucket");
      continue;
    }
    Group* group = *got;
    if (auto opened = group->pack_store.open(); !opened) {
      return std::unexpected(with_context(std::move(opened.error()), "Failed to deserialize storage bucket"));
    }
    uint64_t level = group->bucket_count.load();
    for (uint32_t b = 0; b < level; ++b) {
      Slot& s = slot(*group, b);
      std::unique_lock lock(s.lock);
      auto loaded = ensure_loaded(*group, b, s);
      if (!loaded && !first) first = with_context(std::move(loaded.error()), "Failed to deserialize storage bucket");
    }
  }
  if (first) return std::unexpected(std::move(*first));
  return {};
}

// The asynchronous forms run the blocking ones; each holds its own reference to the store.

}  // namespace vesk::storage
