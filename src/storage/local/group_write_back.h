// The write-back steps both bucketed local stores take for one group: growing the group to the next
// level when its fullest dirty bucket has passed the group's threshold, writing each dirty bucket,
// and keeping track of buckets written without a sync, which the next durable flush writes again;
// and the flush of several groups through one batch of file replacements.
// Generic over the store's group (its `slots`, `dirty` and `unsynced` marks, `threshold` and
// `flush_lock`); the caller holds the group's flush lock (the several-group flush takes them
// itself), and each bucket is read under its own shared lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "storage/local/fan_out.h"
#include "storage/local/local_store_error.h"
#include "storage/local/replace_file.h"

namespace vesk::storage {

// Whether a flush of the group has work: a dirty bucket, a write of the group under way (whose
// dirty marks it has already taken: the flush waits for its flush lock, so that it ends only once
// every change made before it is in place), or, for a durable flush, a bucket written without a sync
// since its last durable write.
template <class Group>
bool flush_due(const Group& group, bool sync) {
  auto marked = [](const auto& mark) { return mark.load() != 0; };
  return group.writes_under_way.load() != 0 || std::any_of(group.dirty.begin(), group.dirty.end(), marked) ||
         (sync && std::any_of(group.unsynced.begin(), group.unsynced.end(), marked));
}

// Counts a write of the group under way from before it takes any dirty mark until its files are in
// place; made under the group's flush lock and ended before that lock is released.
template <class Group>
class WriteUnderWay {
 public:
  explicit WriteUnderWay(Group& group) : group_(&group) { group_->writes_under_way.fetch_add(1); }
  ~WriteUnderWay() {
    if (group_ != nullptr) group_->writes_under_way.fetch_sub(1);
  }
  WriteUnderWay(WriteUnderWay&& other) noexcept : group_(std::exchange(other.group_, nullptr)) {}
  WriteUnderWay(const WriteUnderWay&) = delete;
  WriteUnderWay& operator=(const WriteUnderWay&) = delete;
  WriteUnderWay& operator=(WriteUnderWay&&) = delete;

 private:
  Group* group_;
};

// Records how bucket `b` was last written.
template <class Group>
void note_bucket_written(Group& group, uint32_t b, bool durable) {
  group.unsynced[b].store(durable ? 0 : 1);
}

// Writes bucket `b` with `write()` when it is dirty, under its slot's file lock: a failed write
// leaves it dirty for the next flush, a successful one records whether it was durable.
template <class Group, class Slot, class Write>
StoreResult<void> write_bucket_if_dirty(Group& group, uint32_t b, Slot& s, bool durable, Write write) {
  std::lock_guard file(s.file_lock);
  if (group.dirty[b].exchange(0) == 0) return {};
  auto written = write();
  if (!written) {
    group.dirty[b].store(1);
    return written;
  }
  note_bucket_written(group, b, durable);
  return written;
}

// Before a durable flush: every bucket written without a sync is dirty again, so that this flush
// writes it durably.
template <class Group>
void mark_unsynced_dirty(Group& group) {
  for (size_t b = 0; b < group.unsynced.size(); ++b) {
    if (group.unsynced[b].exchange(0) != 0) group.dirty[b].store(1);
  }
}

// The record count of the fullest dirty bucket among the group's first `level`.
template <class Group, class RecordCount>
size_t fullest_dirty_bucket(Group& group, uint64_t level, RecordCount record_count) {
  size_t largest = 0;
  for (uint32_t b = 0; b < level; ++b) {
    auto* s = group.slots[b].load();
    if (!s || group.dirty[b].load() == 0) continue;
    std::shared_lock lock(s->lock);
    largest = std::max(largest, record_count(s->bucket));
  }
  return largest;
}

// The group's level after `fan_out(level, next)` has grown it, when due; `level` when not.
template <class Group, class RecordCount, class FanOut>
StoreResult<uint64_t> grow_when_due(Group& group, uint64_t level, RecordCount record_count, FanOut fan_out) {
  if (level >= 256) return level;
  const size_t largest = fullest_dirty_bucket(group, level, record_count);
  if (largest <= group.threshold) return level;
  const uint64_t next = next_fan_out_level(level, largest, group.threshold);
  if (next <= level) return level;
  VESK_TRY_VOID(fan_out(level, next));
  return next;
}

// Splits the group's first `level` buckets among its first `new_level`, every one of them held
// exclusively meanwhile: bucket `b` is `slot_of(b)`, read from its file by `load(b, slot)` before
// anything moves. Each item goes to the bucket that its choice byte picks at the new level, each old
// bucket lets its storage go as soon as its items have moved (so that the group is held about once,
// not twice, while it is split), and each bucket of the new level is put in key order and marked
// dirty. Each new bucket's items are counted first, so that its vector holds them without spare
// room. `publish` makes the new level the group's while every bucket is still held: a put or a
// lookup that chose its bucket by the old level and waits for its lock then sees the level moved
// and chooses again, where one let in before the level moved would put its item in a bucket that
// no longer stands for its key.
template <class Group, class SlotOf, class Load, class Publish>
StoreResult<void> split_group_buckets(Group& group, uint64_t level, uint64_t new_level, SlotOf slot_of, Load load,
                                      Publish publish) {
  using Slot = std::remove_reference_t<decltype(slot_of(uint32_t{0}))>;
  std::vector<std::unique_lock<std::shared_mutex>> locks;
  std::vector<Slot*> slots;
  for (uint32_t b = 0; b < new_level; ++b) {
    Slot& s = slot_of(b);
    locks.emplace_back(s.lock);
    VESK_TRY_VOID(load(b, s));
    slots.push_back(&s);
  }
  using Items = std::remove_reference_t<decltype(bucket_items(slots.front()->bucket))>;
  std::vector<size_t> sizes(new_level);
  for (uint32_t b = 0; b < level; ++b) {
    for (const auto& item : bucket_items(slots[b]->bucket)) ++sizes[bucket_for(bucket_choice_byte(item), new_level)];
  }
  std::vector<Items> lists(new_level);
  for (uint32_t b = 0; b < new_level; ++b) lists[b].reserve(sizes[b]);
  for (uint32_t b = 0; b < level; ++b) {
    auto& old = slots[b]->bucket;
    for (auto& item : bucket_items(old)) lists[bucket_for(bucket_choice_byte(item), new_level)].push_back(std::move(item));
    release_bucket_items(old);
  }
  for (uint32_t b = 0; b < new_level; ++b) {
    take_bucket_items(slots[b]->bucket, std::move(lists[b]));
    slots[b]->bucket.loaded = true;
    group.dirty[b].store(1);
  }
  publish();
  return {};
}

// Moves the group to `level` with `commit_group_level`, with the recorded level as the commit leaves
// it; `writer` brings the store's messages, directory sync and step before the renames. Bucket `b`
// (its slot `slot_of(b)`, under the slot's lock) is written when it is dirty or lies below the
// recorded level: read from its old file by `load(b, slot)`, left out when `empty(bucket)` above the
// recorded level, else staged by `stage_file(bucket, target, batch)` under the slot's file lock with
// its dirty mark taken, which a failed staging gives back.
template <class Group, class SlotOf, class Load, class Empty, class StageFile>
StoreResult<void> commit_group_to_level(Group& group, uint64_t level, bool sync, NewBucketWriter writer,
                                        SlotOf slot_of, Load load, Empty empty, StageFile stage_file) {
  writer.stage = [&](uint32_t b, bool below_recorded, const std::filesystem::path& target,
                     FileReplacements& batch) -> StoreResult<bool> {
    auto& s = slot_of(b);
    std::unique_lock lock(s.lock);
    if (!below_recorded && group.dirty[b].load() == 0) return false;
    if (auto loaded = load(b, s); !loaded) return std::unexpected(std::move(loaded.error()));
    if (empty(s.bucket) && !below_recorded) return false;
    std::lock_guard file(s.file_lock);
    group.dirty[b].store(0);
    auto staged = stage_file(s.bucket, target, batch);
    if (!staged) {
      group.dirty[b].store(1);
      return std::unexpected(std::move(staged.error()));
    }
    return true;
  };
  writer.written = [&](uint32_t b, bool durable) { note_bucket_written(group, b, durable); };
  writer.mark_dirty = [&](uint32_t b) { group.dirty[b].store(1); };
  uint64_t recorded = group.recorded_level.load();
  auto committed = commit_group_level(*group.directory, level, recorded, sync, writer);
  group.recorded_level.store(recorded);
  return committed;
}

// The buckets of one group staged into a batch of file replacements, in staging order; their batch
// numbers run from `first` on. `failure` is the first failed stage.
struct StagedBuckets {
  std::vector<uint32_t> buckets;
  size_t first = 0;
  std::optional<StoreError> failure;
};

// Stages every dirty bucket among the first `level` into `batch` (made for the store's bucket
// files): each by `stage(bucket, slot, batch)`, which returns its batch number, under the bucket's
// shared lock and file lock, its dirty mark taken. A bucket that failed is dirty again; the others
// are tried all the same.
template <class Group, class Stage>
StagedBuckets stage_dirty_buckets(Group& group, uint64_t level, FileReplacements& batch, Stage stage) {
  StagedBuckets staged;
  for (uint32_t b = 0; b < level; ++b) {
    auto* s = group.slots[b].load();
    if (!s || group.dirty[b].load() == 0) continue;
    std::shared_lock lock(s->lock);
    std::lock_guard file(s->file_lock);
    if (group.dirty[b].exchange(0) == 0) continue;
    auto written = stage(b, *s, batch);
    if (written) {
      if (staged.buckets.empty()) staged.first = *written;
      staged.buckets.push_back(b);
      continue;
    }
    group.dirty[b].store(1);
    if (!staged.failure) staged.failure = std::move(written.error());
  }
  return staged;
}

// Marks every staged bucket dirty again, for a batch that will not put them in place.
template <class Group>
void mark_staged_dirty(Group& group, const StagedBuckets& staged) {
  for (uint32_t b : staged.buckets) group.dirty[b].store(1);
}

// Takes in the outcomes of a finished batch for the group's staged buckets (`outcomes`, one per
// bucket in staging order): a bucket put in place records whether it was durable, one that failed
// is dirty again and its error becomes `staged.failure` unless there is one. True when any bucket
// was put in place.
template <class Group>
bool settle_staged_buckets(Group& group, StagedBuckets& staged, std::span<StoreResult<void>> outcomes, bool durable) {
  bool renamed = false;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i]) {
      note_bucket_written(group, staged.buckets[i], durable);
      renamed = true;
      continue;
    }
    group.dirty[staged.buckets[i]].store(1);
    if (!staged.failure) staged.failure = std::move(outcomes[i].error());
  }
  return renamed;
}

// Writes every dirty bucket among the first `level` as one batch (`stage_dirty_buckets`); then
// `before_finish()` runs (its failure ends the write with every staged bucket dirty again), and the
// batch is finished, which syncs the files one after another and renames them, so that their syncs
// share journal commits. With `durable`, `sync_directory()` syncs the group's directory once after
// the renames. The caller's hold of the group's flush lock keeps every other write of the group's
// files out until the renames are done. All are tried; the first failure is the result.
template <class Group, class Stage, class BeforeFinish, class SyncDirectory>
StoreResult<void> write_dirty_buckets(Group& group, uint64_t level, FileReplacements& batch, bool durable,
                                      Stage stage, BeforeFinish before_finish, SyncDirectory sync_directory) {
  StagedBuckets staged = stage_dirty_buckets(group, level, batch, stage);
  if (auto ready = before_finish(); !ready) {
    mark_staged_dirty(group, staged);
    return ready;
  }
  std::vector<StoreResult<void>> outcomes = batch.finish();
  if (settle_staged_buckets(group, staged, outcomes, durable) && durable) sync_directory();
  if (staged.failure) return std::unexpected(std::move(*staged.failure));
  return {};
}

// The first flush of a group in this process removes the `.new` bucket files that a commit cut short
// before its level was pending left in the group's directory (the opening no longer lists the
// directory for them); the caller holds the group's flush lock.
template <class Group>
StoreResult<void> remove_abandoned_files_once(Group& group) {
  if (!group.directory || group.abandoned_files_removed) return {};
  VESK_TRY_VOID(purge_new_bucket_files(*group.directory));
  group.abandoned_files_removed = true;
  return {};
}

// Flushes several groups of a store with one batch of file replacements, so that the syncs of all
// their files share the file system's journal commits instead of waiting for one commit per group.
// For each group in turn, under its flush lock (taken in the order given, held until the batch has
// put every file in place), once its abandoned files are removed: `prepare(group)` readies it and
// returns the level whose dirty buckets are to be staged, or none when it flushed the group by other
// means (a failure is kept and the group left); its dirty buckets are staged by
// `stage(group, bucket, slot, batch)`; then `before_finish(group)` runs, and when it fails the group's
// files are withdrawn from the batch and its buckets stay dirty. With `durable`,
// `sync_directory(group)` syncs each group directory that got a file. Every group is tried; the first
// failure is the result.
template <class Group, class Prepare, class Stage, class BeforeFinish, class SyncDirectory>
StoreResult<void> flush_groups_together(std::span<Group* const> groups, FileReplacements& batch, bool durable,
                                        Prepare prepare, Stage stage, BeforeFinish before_finish,
                                        SyncDirectory sync_directory) {
  struct Staging {
    Group* group;
    StagedBuckets staged;
  };
  std::vector<std::unique_lock<std::mutex>> held;
  // Declared after the locks, so that each write is counted as ended before its lock is released.
  std::vector<WriteUnderWay<Group>> under_way;
  std::vector<Staging> staging;
  std::optional<StoreError> first;
  auto keep = [&](StoreError error) {
    if (!first) first = std::move(error);
  };
  for (Group* group : groups) {
    held.emplace_back(group->flush_lock);
    under_way.emplace_back(*group);
    if (auto removed = remove_abandoned_files_once(*group); !removed) {
      keep(std::move(removed.error()));
      continue;
    }
    StoreResult<std::optional<uint64_t>> level = prepare(*group);
    if (!level) {
      keep(std::move(level.error()));
      continue;
    }
    if (!*level) continue;
    auto stage_in_group = [&](uint32_t b, auto& slot, FileReplacements& into) { return stage(*group, b, slot, into); };
    StagedBuckets staged = stage_dirty_buckets(*group, **level, batch, stage_in_group);
    if (auto ready = before_finish(*group); !ready) {
      batch.withdraw(staged.first, staged.first + staged.buckets.size());
      mark_staged_dirty(*group, staged);
      keep(std::move(ready.error()));
      continue;
    }
    staging.push_back(Staging{.group = group, .staged = std::move(staged)});
  }
  std::vector<StoreResult<void>> outcomes = batch.finish();
  for (Staging& part : staging) {
    std::span<StoreResult<void>> own(outcomes.data() + part.staged.first, part.staged.buckets.size());
    if (settle_staged_buckets(*part.group, part.staged, own, durable) && durable) sync_directory(*part.group);
    if (part.staged.failure) keep(std::move(*part.staged.failure));
  }
  if (first) return std::unexpected(std::move(*first));
  return {};
}

// The blocking jobs of one flush of a whole store; each flushes a run of neighbouring groups. Their
// syncs go on side by side: a sync that comes after the journal commit which carried its file still
// waits for the device to flush its cache, and flushes asked for at once are served together, so
// that a few more jobs than processors keep a flush of many small files from waiting out one device
// flush per file.
inline constexpr size_t kFlushJobs = 8;

// Splits `due` (group numbers) into at most `jobs` runs of neighbours, for flushes running at once.
inline std::vector<std::vector<uint8_t>> flush_runs(const std::vector<uint8_t>& due, size_t jobs) {
  std::vector<std::vector<uint8_t>> runs;
  const size_t per_run = (due.size() + jobs - 1) / std::max<size_t>(jobs, 1);
  for (size_t from = 0; from < due.size(); from += per_run) {
    runs.emplace_back(due.begin() + static_cast<std::ptrdiff_t>(from),
                      due.begin() + static_cast<std::ptrdiff_t>(std::min(due.size(), from + per_run)));
  }
  return runs;
}

// The most groups whose flush locks one thread holds at once in a flush on the calling thread.
inline constexpr size_t kGroupsInTurn = 32;

// Flushes `due` on the calling thread in batches of at most `kGroupsInTurn` neighbouring groups, one
// after another: the thread then holds at most that many flush locks at once, as each job of a
// whole-store flush does, and a lock-order checker can follow them. Every batch is tried; the first
// failure is the result.
template <class FlushBatch>
StoreResult<void> flush_batches_in_turn(const std::vector<uint8_t>& due, FlushBatch flush_batch) {
  std::optional<StoreError> first;
  for (size_t from = 0; from < due.size(); from += kGroupsInTurn) {
    const size_t count = std::min(kGroupsInTurn, due.size() - from);
    StoreResult<void> flushed = flush_batch(std::span<const uint8_t>(due.data() + from, count));
    if (!flushed && !first) first = std::move(flushed.error());
  }
  if (first) return std::unexpected(std::move(*first));
  return {};
}

}  // namespace vesk::storage
