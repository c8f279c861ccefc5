#include "storage/local/immutable_store.h"

#include <fmt/format.h>

#include "base/runtime/blocking.h"
#include "base/runtime/interval.h"
#include "base/runtime/spawn.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <shared_mutex>

#include "storage/local/fan_out.h"
#include "storage/local/immutable_bucket.h"
#include "storage/local/payload_check.h"
#include "base/log/log.h"
#include "storage/local/store_log.h"
#include "storage/pack/packstore.h"

namespace vesk::storage {

struct LocalImmutableStore::Slot {
  std::shared_mutex lock;  // the bucket's records
  std::mutex file_lock;    // the bucket's file, taken inside `lock`
  ImmutableBucket bucket;
};

struct LocalImmutableStore::Group {
  uint8_t number = 0;
  std::optional<std::filesystem::path> directory;
  Packstore pack_store;
  std::array<std::atomic<Slot*>, 256> slots{};
  std::array<std::atomic<uint8_t>, 256> dirty{};
  std::atomic<uint64_t> bucket_count{1};
  std::atomic<uint64_t> recorded_level{0};
  uint64_t threshold = 1000;
  uint32_t format_version = 5;
  std::mutex write_state;  // guards `write_pending`; taken with no bucket lock held
  bool write_pending = false;
  std::mutex flush_lock;  // one group flush at a time

  Group(uint8_t n, std::optional<std::filesystem::path> dir, std::shared_ptr<MaintenanceTracker> tracker)
      : number(n), directory(std::move(dir)),
        pack_store(directory ? std::optional(*directory / "pack") : std::nullopt, 1, std::move(tracker)) {}
  ~Group() {
    for (auto& s : slots) delete s.load();
  }
  bool any_dirty() const {
    return std::any_of(dirty.begin(), dirty.end(), [](const auto& d) { return d.load() != 0; });
  }
};

struct LocalImmutableStore::SharedBucket {
  Group* group;
  uint32_t bucket;
  Slot* slot;
  std::shared_lock<std::shared_mutex> lock;
};

struct LocalImmutableStore::ExclusiveBucket {
  Group* group;
  uint32_t bucket;
  Slot* slot;
  std::unique_lock<std::shared_mutex> lock;
};

namespace {

constexpr uint32_t kStateMask = 0x1C0000;

uint64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

// A copy of a record's data; `last_access` may be stored concurrently by other lookups.
ImmutableData snapshot(ImmutableData& data) {
  ImmutableData copy = data;
  copy.last_access = std::atomic_ref<uint64_t>(data.last_access).load(std::memory_order_acquire);
  return copy;
}

ImmutableData tombstone_view() { return ImmutableData{.flags = kEntryTombstone}; }

bool is_tombstone(const ImmutableData& data) { return (data.flags & kEntryTombstone) != 0; }

StoreResult<void> check_fragment_payload(const Fragment& header, size_t length) {
  if (header.size_payload > FRAGMENT_SIZE_THRESHOLD) {
    return std::unexpected(oversized_error(
                                       fmt::format("fragment size_payload {} exceeds FRAGMENT_SIZE_THRESHOLD {}",
                                                   header.size_payload, FRAGMENT_SIZE_THRESHOLD)));
  }
  if (length != header.size_payload) {
    return std::unexpected(store_error(
        fmt::format("fragment payload length mismatch: buffer {} vs size_payload {}", length, header.size_payload)));
  }
  return {};
}

}  // namespace

DelayedRunner runtime_delayed_runner() {
  return [](std::chrono::seconds delay, std::function<void()> task) {
    base::spawn_detached([](std::chrono::seconds wait, std::function<void()> job) -> asio::awaitable<void> {
      co_await base::sleep_for(wait);
      co_await base::run_blocking(job);
    }(delay, std::move(task)));
  };
}

LocalImmutableStore::LocalImmutableStore(ImmutableStoreOptions options) : options_(std::move(options)) {}

LocalImmutableStore::~LocalImmutableStore() = default;

StoreResult<std::shared_ptr<LocalImmutableStore>> LocalImmutableStore::open(ImmutableStoreOptions options) {
  std::shared_ptr<LocalImmutableStore> store(new LocalImmutableStore(std::move(options)));
  const auto& root = store->options_.root;
  std::error_code ec;
  const bool index_exists = root && std::filesystem::is_directory(*root / "index", ec);
  bool any_marker = false;
  for (unsigned g = 0; g < 256; ++g) {
    std::optional<std::filesystem::path> dir;
    if (root) dir = group_directory(*root, static_cast<uint8_t>(g));
    auto group = std::make_unique<Group>(static_cast<uint8_t>(g), dir, store->options_.tracker);
    group->threshold = std::max<uint64_t>(store->options_.fan_out_threshold, 1);
    group->bucket_count = store->options_.default_level;
    if (dir) {
      if (std::filesystem::is_directory(*dir, ec)) {
        auto recovered = recover_pending_level(*dir, false);
        if (!recovered) {
          return std::unexpected(with_context(std::move(recovered.error()),
                                              "Failed to recover pending level transition for group"));
        }
      }
      auto marker = read_level_marker(*dir);
      if (!marker) return std::unexpected(with_context(std::move(marker.error()), "Failed to read level marker for group"));
      if (*marker) {
        any_marker = true;
        group->bucket_count = **marker;
        group->recorded_level = **marker;
      } else if (index_exists) {
        group->bucket_count = 256;
      }
    }
    store->groups_[g] = std::move(group);
  }
  const uint32_t format = (!index_exists || any_marker) ? 5 : 4;
  for (auto& group : store->groups_) group->format_version = format;
  return store;
}

StoreTypeId LocalImmutableStore::type_id() const {
  return {0x6c, 0x6f, 0x63, 0x61, 0x6c, 0x2d, 0x69, 0x6d, 0x6d, 0x75, 0x74, 0x61, 0x62, 0x6c, 0x65, 0x01};
}

uint64_t LocalImmutableStore::group_level(uint8_t group) const {
  return groups_[group]->bucket_count.load(std::memory_order_acquire);
}

std::filesystem::path LocalImmutableStore::bucket_path(const Group& group, uint32_t bucket) const {
  return bucket_file_path(*options_.root, group.number, static_cast<uint8_t>(bucket));
}

LocalImmutableStore::Slot& LocalImmutableStore::slot(Group& group, uint32_t bucket) {
  auto& cell = group.slots[bucket];
  Slot* existing = cell.load(std::memory_order_acquire);
  if (existing) return *existing;
  auto fresh = std::make_unique<Slot>();
  if (cell.compare_exchange_strong(existing, fresh.get(), std::memory_order_acq_rel)) return *fresh.release();
  return *existing;
}

StoreResult<void> LocalImmutableStore::ensure_loaded(Group& group, uint32_t bucket, Slot& s) {
  if (!options_.root || s.bucket.loaded) return {};
  std::lock_guard file(s.file_lock);
  if (s.bucket.loaded) return {};
  VESK_TRY(content, read_bucket_file(bucket_path(group, bucket)));
  s.bucket.records = std::move(content.records);
  s.bucket.sorted_index = std::move(content.sorted_index);
  s.bucket.version = content.version;
  s.bucket.loaded = true;
  auto& tracker = options_.tracker;
  if (tracker && !s.bucket.records.empty() && tracker->max_capacity.load() != 0) {
    tracker->add_index_records(s.bucket.records.size());
  }
  return {};
}

StoreResult<LocalImmutableStore::SharedBucket> LocalImmutableStore::lock_shared(const AddressWithId& address) {
  Group& group = *groups_[address.address.bytes[0]];
  for (;;) {
    uint64_t level = group.bucket_count.load(std::memory_order_acquire);
    uint32_t bucket = bucket_for(address.address.bytes[1], level);
    Slot& s = slot(group, bucket);
    std::shared_lock lock(s.lock);
    if (group.bucket_count.load(std::memory_order_acquire) != level) continue;
    if (options_.root && !s.bucket.loaded) {
      lock.unlock();
      std::unique_lock exclusive(s.lock);
      if (auto loaded = ensure_loaded(group, bucket, s); !loaded) return std::unexpected(std::move(loaded.error()));
      continue;
    }
    return SharedBucket{&group, bucket, &s, std::move(lock)};
  }
}

StoreResult<LocalImmutableStore::ExclusiveBucket> LocalImmutableStore::lock_exclusive(const AddressWithId& address) {
  Group& group = *groups_[address.address.bytes[0]];
  for (;;) {
    uint64_t level = group.bucket_count.load(std::memory_order_acquire);
    uint32_t bucket = bucket_for(address.address.bytes[1], level);
    Slot& s = slot(group, bucket);
    std::unique_lock lock(s.lock);
    if (group.bucket_count.load(std::memory_order_acquire) != level) continue;
    if (auto loaded = ensure_loaded(group, bucket, s); !loaded) return std::unexpected(std::move(loaded.error()));
    return ExclusiveBucket{&group, bucket, &s, std::move(lock)};
  }
}

StoreResult<LocalImmutableStore::Lookup> LocalImmutableStore::lookup_entry(const PartitionId& partition,
                                                                         const AddressWithId& address,
                                                                         QueryMatch mode) {
  if (mode == QueryMatch::MatchNone) return std::unexpected(store_error("Invalid query"));
  VESK_TRY(held, lock_shared(address));
  BucketLookup found = bucket_lookup(held.slot->bucket, partition, address, static_cast<uint32_t>(mode));
  Lookup result{.group = held.group->number, .data = {}, .match = found.match};
  if (found.match == QueryMatch::MatchNone) return result;
  ImmutableStoreEntry& record = held.slot->bucket.records[held.slot->bucket.sorted_index[found.position]];
  if (is_tombstone(record.data)) {
    result.data = tombstone_view();
    return result;
  }
  if (options_.settings.track_access_time) {
    std::atomic_ref<uint64_t>(record.data.last_access).store(now_seconds(), std::memory_order_release);
    held.group->dirty[held.bucket].store(1);
  }
  result.data = snapshot(record.data);
  return result;
}

StoreResult<std::vector<uint8_t>> LocalImmutableStore::load_payload(uint8_t group, const ImmutableData& data) {
  if (data.pack_file == 0) return std::unexpected(store_error("Load failed, no data stored locally"));
  return forward(groups_[group]->pack_store.read(data.pack_file, data.pack_offset, data.size_payload),
                    "Read from packstore failed");
}

StoreResult<QueryMatch> LocalImmutableStore::query_match_now(const PartitionId& partition,
                                                             const AddressWithId& address, QueryMatch mode) {
  auto found = lookup_entry(partition, address, mode);
  if (!found) {
    return std::unexpected(with_context(std::move(found.error()),
                                        fmt::format("Failed to query immutable store {}.", hex_of(address))));
  }
  return found->match;
}

StoreResult<QueryAnswer> LocalImmutableStore::query_now(const PartitionId& partition, const AddressWithId& address,
                                                        QueryMatch mode) {
  auto found = lookup_entry(partition, address, mode);
  if (!found) {
    return std::unexpected(with_context(std::move(found.error()),
                                        fmt::format("Failed to query immutable store {}.", hex_of(address))));
  }
  const ImmutableData& data = found->data;
  uint32_t flags = data.flags;
  if (data.pack_file != 0) flags |= kEntryPayloadLocal;
  if (options_.settings.report_state_bit) flags |= kEntryRemoteHeld;
  return QueryAnswer{Fragment{flags, data.size_payload, data.size_content}, found->match};
}

StoreResult<StoredFragment> LocalImmutableStore::get_now(const PartitionId& partition, const AddressWithId& address,
                                                         QueryMatch mode) {
  auto found = lookup_entry(partition, address, mode);
  if (!found) {
    return std::unexpected(with_context(std::move(found.error()),
                                        fmt::format("Failed to query immutable store for get {}.", hex_of(address))));
  }
  if (found->match != mode) return std::unexpected(address_not_found(address));
  const ImmutableData& data = found->data;
  uint32_t flags = data.flags | (options_.settings.report_state_bit ? kEntryRemoteHeld : 0);
  Fragment header{flags, data.size_payload, data.size_content};
  if (data.pack_file == 0) return std::unexpected(payload_not_found(address.address));
  if (auto checked = check_fragment_payload(header, header.size_payload); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto payload = load_payload(found->group, data);
  if (!payload) {
    return std::unexpected(with_context(std::move(payload.error()), "Failed to load payload from local storage."));
  }
  if (auto checked = check_fragment_payload(header, payload->size()); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return StoredFragment{header, std::move(*payload)};
}

StoreResult<void> LocalImmutableStore::put_now(const PartitionId& partition, const AddressWithId& address,
                                               Fragment header, std::optional<std::span<const uint8_t>> payload,
                                               bool force) {
  if (header.flags & kEntryReduceFlags) header.flags &= 0x1F03FF;
  if (payload) {
    if (auto checked = check_fragment_payload(header, payload->size()); !checked) return checked;
  } else if (header.size_payload > FRAGMENT_SIZE_THRESHOLD) {
    return std::unexpected(oversized_error(fmt::format("fragment size_payload {} exceeds FRAGMENT_SIZE_THRESHOLD {} on put",
                                                    header.size_payload, FRAGMENT_SIZE_THRESHOLD)));
  }
  if (force && payload) {
    VESK_LOG_DEBUG(kImmutableTarget, "Force overwrite fragment in local store");
    return forward(store_entry(partition, address, header, payload, true),
                      fmt::format("Failed to store in immutable store for put {}", hex_of(address)));
  }
  auto found = lookup_entry(partition, address, QueryMatch::MatchFull);
  if (!found) {
    return std::unexpected(with_context(std::move(found.error()),
                                        fmt::format("Failed to find in immutable store for put {}.", hex_of(address))));
  }
  const ImmutableData& existing = found->data;
  if (found->match != QueryMatch::MatchNone && existing.size_content != header.size_content) {
    if (!is_tombstone(existing)) return std::unexpected(store_error("Hash collision"));
    VESK_LOG_WARN(kImmutableTarget, "Overwriting obliterated fragment at {}", hex_of(address));
  }
  if (found->match == QueryMatch::MatchFull) {
    const bool needs_store = (existing.pack_file == 0 && payload) ||
                             (!(existing.flags & kEntryRemoteHeld) && (header.flags & kEntryRemoteHeld)) || force;
    if (!needs_store) return {};
    header.flags |= existing.flags & kEntryRemoteHeld;
  }
  return forward(store_entry(partition, address, header, payload, force),
                    fmt::format("Failed to store in immutable store for put {}.", hex_of(address)));
}

StoreResult<void> LocalImmutableStore::store_entry(const PartitionId& partition, const AddressWithId& address,
                                                   const Fragment& header,
                                                   std::optional<std::span<const uint8_t>> payload, bool force) {
  if (header.size_payload == 0) return std::unexpected(store_error("Invalid payload"));
  if (header.size_payload > FRAGMENT_SIZE_THRESHOLD) {
    return std::unexpected(oversized_error(
                                       fmt::format("fragment size_payload {} exceeds FRAGMENT_SIZE_THRESHOLD {}",
                                                   header.size_payload, FRAGMENT_SIZE_THRESHOLD)));
  }
  if (payload && payload->size() != header.size_payload) {
    return std::unexpected(store_error(fmt::format("fragment payload length mismatch on store: buffer {} vs size_payload {}",
                                                   payload->size(), header.size_payload)));
  }
  VESK_TRY(held, lock_exclusive(address));
  ImmutableBucket& bucket = held.slot->bucket;
  BucketLookup found = bucket_lookup(bucket, partition, address, 3);
  ImmutableData d{.flags = header.flags, .size_payload = header.size_payload, .size_content = header.size_content};
  ImmutableStoreEntry* e = found.match == QueryMatch::MatchNone
                               ? nullptr
                               : &bucket.records[bucket.sorted_index[found.position]];
  if (e && e->data.size_content != d.size_content) {
    if (!is_tombstone(e->data)) {
      return std::unexpected(store_error(fmt::format(
          "Hash collision in immutable store for {} size {}, previous entry has size {}", hex_of(address.address),
          d.size_content, e->data.size_content)));
    }
    VESK_LOG_WARN(kImmutableTarget, "Overwriting obliterated fragment for address: {}", hex_of(address));
  }

  bool write_payload = false;
  bool adopt = false;
  bool needs_proof = false;
  bool payloadless_check = false;
  switch (found.match) {
    case QueryMatch::MatchFull:
      if ((e->data.flags ^ d.flags) & kStateMask) {
        e->data.flags = (e->data.flags & kPayloadFlagsMask) | (d.flags & kStateMask);
        held.group->dirty[held.bucket].store(1);
      }
      if (!payload || !(force || !e->data.has_location())) return {};
      write_payload = true;
      break;
    case QueryMatch::MatchPartition:
      if (payload && force) {
        write_payload = true;
      } else if (e->data.has_location()) {
        adopt = true;
      } else {
        write_payload = payload.has_value();
      }
      break;
    case QueryMatch::MatchHash:
      if (payload && force) {
        write_payload = true;
      } else if (e->data.has_location()) {
        adopt = true;
        needs_proof = payload.has_value();
        payloadless_check = !payload;
      } else {
        write_payload = payload.has_value();
        payloadless_check = !payload;
      }
      break;
    case QueryMatch::MatchNone:
      write_payload = payload.has_value();
      payloadless_check = !payload;
      break;
  }

  if (needs_proof) {
    // A partition that does not hold the content yet must show it has it before it shares it.
    auto proved = payload_address(header, *payload);
    if (!proved || !(*proved == address.address)) {
      return std::unexpected(store_error(fmt::format("Payload does not match address {}", hex_of(address.address))));
    }
  }
  if (adopt) {
    d.pack_file = e->data.pack_file;
    d.pack_offset = e->data.pack_offset;
    d.size_payload = e->data.size_payload;
    d.flags = (e->data.flags & kPayloadFlagsMask) | (d.flags & kStateMask);
  }
  if (write_payload) {
    auto location = held.group->pack_store.append(payload->first(header.size_payload));
    if (!location) {
      return std::unexpected(
          with_context(std::move(location.error()), "Failed storing immutable data, packstore write failed"));
    }
    d.pack_file = location->file;
    d.pack_offset = location->offset;
  }
  if (payloadless_check && !options_.settings.allow_payloadless_put) {
    VESK_LOG_ERROR(kImmutableTarget, "Partial deduplication not allowed without payload proof for {}", hex_of(address));
    return std::unexpected(store_error("Payload is required"));
  }

  d.last_access = now_seconds();
  size_t written_at = found.position;
  if (found.match == QueryMatch::MatchFull) {
    e->data = d;
  } else {
    insert_record(bucket, found.insert_at, ImmutableStoreEntry{address, partition, d});
    written_at = found.insert_at;
  }
  if (d.pack_file != 0) {
    auto visit = [&](size_t position) {
      ImmutableStoreEntry& other = bucket.records[bucket.sorted_index[position]];
      if (other.address.address != address.address) return false;
      // An obliterated record stays obliterated: the walk passes over it.
      if (!is_tombstone(other.data) && (other.data.pack_file != d.pack_file || other.data.pack_offset != d.pack_offset)) {
        copy_location(other.data, d);
      }
      return true;
    };
    for (size_t p = written_at; p > 0 && visit(p - 1); --p) {
    }
    for (size_t p = written_at + 1; p < bucket.sorted_index.size() && visit(p); ++p) {
    }
  }
  held.group->dirty[held.bucket].store(1);
  const uint8_t group_number = held.group->number;
  held.lock.unlock();

  if (!(d.flags & kEntryRemoteHeld) || options_.settings.write_state_bit_entries) schedule_group_write(group_number);
  if (options_.settings.verify_write && d.pack_file != 0 && !is_tombstone(d)) return verify_written(partition, address);
  return {};
}

StoreResult<void> LocalImmutableStore::verify_written(const PartitionId& partition, const AddressWithId& address) {
  auto actual = [&]() -> StoreResult<Address> {
    VESK_TRY(found, lookup_entry(partition, address, QueryMatch::MatchFull));
    VESK_TRY(payload, load_payload(found.group, found.data));
    return payload_address(Fragment{found.data.flags, found.data.size_payload, found.data.size_content}, payload);
  }();
  if (!actual) {
    VESK_LOG_WARN(kImmutableTarget, "Store write verify failed: {}\n", describe(actual.error()));
    return std::unexpected(with_context(std::move(actual.error()), "Failed to verify written data"));
  }
  if (!(*actual == address.address)) {
    VESK_LOG_WARN(kImmutableTarget, "Store write verify failed: Hash verification failed {} != {}\n",
                  hex_of(*actual), hex_of(address.address));
    return std::unexpected(store_error("Failed to verify written data"));
  }
  return {};
}

void LocalImmutableStore::schedule_group_write(uint8_t group_number) {
  if (!options_.root || !options_.run_later) return;
  Group& group = *groups_[group_number];
  {
    std::lock_guard lock(group.write_state);
    if (group.write_pending) return;
    group.write_pending = true;
  }
  std::weak_ptr<LocalImmutableStore> weak = weak_from_this();
  options_.run_later(std::chrono::seconds(options_.settings.index_write_delay), [weak, group_number] {
    auto store = weak.lock();
    if (!store) return;
    {
      std::lock_guard lock(store->groups_[group_number]->write_state);
      store->groups_[group_number]->write_pending = false;
    }
    (void)store->flush_group(group_number, false);
  });
}

StoreResult<void> LocalImmutableStore::write_if_dirty(Group& group, uint32_t bucket, Slot& s, bool sync) {
  if (s.bucket.records.empty() && group.dirty[bucket].load() == 0) return {};
  std::lock_guard file(s.file_lock);
  if (group.dirty[bucket].exchange(0) == 0) return {};
  auto written = write_bucket_file(s.bucket, group.format_version, bucket_path(group, bucket), sync);
  if (!written) group.dirty[bucket].store(1);
  return written;
}

StoreResult<void> LocalImmutableStore::fan_out(Group& group, uint64_t level, uint64_t new_level) {
  std::vector<std::unique_lock<std::shared_mutex>> locks;
  std::vector<Slot*> slots;
  for (uint32_t b = 0; b < new_level; ++b) {
    Slot& s = slot(group, b);
    locks.emplace_back(s.lock);
    if (auto loaded = ensure_loaded(group, b, s); !loaded) return loaded;
    slots.push_back(&s);
  }
  std::vector<std::vector<ImmutableStoreEntry>> lists(new_level);
  for (uint32_t b = 0; b < level; ++b) {
    for (const ImmutableStoreEntry& record : slots[b]->bucket.records) {
      lists[bucket_for(record.address.address.bytes[1], new_level)].push_back(record);
    }
  }
  for (uint32_t b = 0; b < new_level; ++b) {
    ImmutableBucket& bucket = slots[b]->bucket;
    bucket.records = std::move(lists[b]);
    bucket.sorted_index.resize(bucket.records.size());
    std::iota(bucket.sorted_index.begin(), bucket.sorted_index.end(), 0u);
    std::stable_sort(bucket.sorted_index.begin(), bucket.sorted_index.end(), [&](uint32_t a, uint32_t c) {
      return record_key_less(bucket.records[a], bucket.records[c]);
    });
    bucket.loaded = true;
    group.dirty[b].store(1);
  }
  group.bucket_count.store(new_level, std::memory_order_release);
  return {};
}

StoreResult<void> LocalImmutableStore::commit_group(Group& group, bool sync) {
  auto write_new = [&](uint32_t b, bool below_recorded, bool durable) -> StoreResult<bool> {
    Slot& s = slot(group, b);
    std::unique_lock lock(s.lock);
    if (!below_recorded && group.dirty[b].load() == 0) return false;
    if (auto loaded = ensure_loaded(group, b, s); !loaded) return std::unexpected(std::move(loaded.error()));
    if (s.bucket.records.empty() && !below_recorded) return false;
    std::lock_guard file(s.file_lock);
    group.dirty[b].store(0);
    auto written = write_bucket_file(s.bucket, group.format_version, new_bucket_file_path(bucket_path(group, b)), durable);
    if (!written) {
      group.dirty[b].store(1);
      return std::unexpected(std::move(written.error()));
    }
    return true;
  };
  auto mark_dirty = [&](uint32_t b) { group.dirty[b].store(1); };
  uint64_t recorded = group.recorded_level.load();
  auto committed = commit_group_level(*group.directory, group.bucket_count.load(), recorded, sync, write_new, mark_dirty);
  group.recorded_level.store(recorded);
  return committed;
}

StoreResult<void> LocalImmutableStore::flush_group(uint8_t group_number, bool sync) {
  Group& group = *groups_[group_number];
  std::lock_guard flushing(group.flush_lock);
  if (sync) (void)group.pack_store.sync_all(true);
  uint64_t level = group.bucket_count.load();
  if (level < 256) {
    size_t largest = 0;
    for (uint32_t b = 0; b < level; ++b) {
      Slot* s = group.slots[b].load();
      if (!s || group.dirty[b].load() == 0) continue;
      std::shared_lock lock(s->lock);
      largest = std::max(largest, s->bucket.records.size());
    }
    if (largest > group.threshold) {
      uint64_t next = next_fan_out_level(level, largest, group.threshold);
      if (next > level) {
        if (auto grown = fan_out(group, level, next); !grown) return grown;
        level = next;
      }
    }
  }
  if (group.format_version == 5 && level != group.recorded_level.load()) return commit_group(group, sync);
  std::optional<StoreError> first;
  for (uint32_t b = 0; b < level; ++b) {
    Slot* s = group.slots[b].load();
    if (!s || group.dirty[b].load() == 0) continue;
    std::shared_lock lock(s->lock);
    auto written = write_if_dirty(group, b, *s, sync);
    if (!written && !first) first = std::move(written.error());
  }
  if (first) return std::unexpected(std::move(*first));
  return {};
}

StoreResult<void> LocalImmutableStore::flush_now(bool sync) {
  if (!options_.root) return {};
  std::optional<StoreError> first;
  for (auto& group : groups_) {
    if (!group->any_dirty()) continue;
    auto flushed = flush_group(group->number, sync);
    if (!flushed && !first) first = std::move(flushed.error());
  }
  if (first) return std::unexpected(with_context(std::move(*first), "Failed to flush store to disk"));
  return {};
}

uint64_t LocalImmutableStore::total_size_now() {
  uint64_t total = 0;
  for (auto& group : groups_) {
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
  for (auto& group : groups_) {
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

asio::awaitable<StoreResult<QueryMatch>> LocalImmutableStore::query_match(PartitionId partition, AddressWithId address,
                                                                          QueryMatch mode) {
  auto self = shared_from_this();
  co_return co_await base::run_blocking([&] { return query_match_now(partition, address, mode); });
}

asio::awaitable<StoreResult<std::vector<QueryMatch>>> LocalImmutableStore::query_batch(
    PartitionId partition, std::vector<AddressWithId> addresses, QueryMatch mode) {
  auto self = shared_from_this();
  co_return co_await base::run_blocking([&]() -> StoreResult<std::vector<QueryMatch>> {
    std::vector<QueryMatch> answers;
    answers.reserve(addresses.size());
    for (const AddressWithId& address : addresses) {
      VESK_TRY(match, query_match_now(partition, address, mode));
      answers.push_back(match);
    }
    return answers;
  });
}

asio::awaitable<StoreResult<QueryAnswer>> LocalImmutableStore::query(PartitionId partition, AddressWithId address,
                                                                     QueryMatch mode) {
  auto self = shared_from_this();
  co_return co_await base::run_blocking([&] { return query_now(partition, address, mode); });
}

asio::awaitable<StoreResult<StoredFragment>> LocalImmutableStore::get(PartitionId partition, AddressWithId address,
                                                                      QueryMatch mode) {
  auto self = shared_from_this();
  co_return co_await base::run_blocking([&] { return get_now(partition, address, mode); });
}

asio::awaitable<StoreResult<void>> LocalImmutableStore::put(PartitionId partition, AddressWithId address,
                                                            Fragment header,
                                                            std::optional<std::span<const uint8_t>> payload,
                                                            bool force) {
  auto self = shared_from_this();
  co_return co_await base::run_blocking([&] { return put_now(partition, address, header, payload, force); });
}

asio::awaitable<StoreResult<void>> LocalImmutableStore::flush(bool sync) {
  auto self = shared_from_this();
  co_return co_await base::run_blocking([&] { return flush_now(sync); });
}

asio::awaitable<StoreResult<uint64_t>> LocalImmutableStore::total_size() {
  auto self = shared_from_this();
  co_return co_await base::run_blocking([&] { return total_size_now(); });
}

asio::awaitable<StoreResult<void>> LocalImmutableStore::shutdown() {
  shutting_down_.store(true);
  co_return StoreResult<void>{};
}

}  // namespace vesk::storage
