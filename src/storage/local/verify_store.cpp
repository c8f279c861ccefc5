/*
 * Reads back the payloads that the store's index records point to, checks each against its address
 * and, on request, drops the records of damaged ones. The walk runs as a blocking job and only
 * collects failures under shared bucket locks. Overlap reports and healing follow once the walk
 * has let go of its locks, so healing never asks for an exclusive lock while the walk holds a
 * shared one. Since the index may change in between, each failure is kept as a copy, and healing
 * finds records by address and pack location, not by their old position.
 */
#include "storage/local/verify_store.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "base/log/log.h"
#include "storage/local/immutable_entry_debug.h"
#include "base/runtime/blocking.h"
#include "storage/local/immutable_store_internal.h"
#include "storage/local/payload_check.h"
#include "storage/local/store_log.h"

namespace vesk::storage {

using namespace store_internal;

PayloadVerdict check_stored_payload(const Address& hash, const ImmutableData& data, std::span<const uint8_t> payload) {
  PayloadVerdict verdict;
  // Without a codec the stored bytes are the content itself and are hashed directly. Their length
  // needs no check of its own, since bytes of another length would not give the same hash.
  if ((data.flags & FRAGMENT_CODEC_MASK) == 0) {
    if (!(hash_content(payload) == hash)) verdict.fault = PayloadFault::RawHashMismatch;
    return verdict;
  }
  // The checks go from decoding to length to hash, and the first that fails names the fault. With
  // a `size_content` of 100, a payload that decodes to 90 bytes gives `SizeMismatch` and a
  // `decoded_size` of 90, and no hash is computed.
  auto content = decode_payload(Fragment{data.flags, data.size_payload, data.size_content}, payload);
  if (!content) {
    verdict.fault = PayloadFault::DecodeFailed;
    verdict.decode_error = describe(content.error());
  } else if (content->size() != data.size_content) {
    verdict.fault = PayloadFault::SizeMismatch;
    verdict.decoded_size = content->size();
  } else if (!(hash_content(*content) == hash)) {
    verdict.fault = PayloadFault::DecodedHashMismatch;
  }
  return verdict;
}

std::string immutable_data_text(const ImmutableData& data) {
  std::string text;
  append_immutable_data_debug(text, data);
  return text;
}

std::string first_bytes_text(std::span<const uint8_t> payload) {
  // `first` must not be asked for more bytes than the span has, hence the minimum. An empty
  // payload gives "[]".
  return fmt::format("[{}]", fmt::join(payload.first(std::min<size_t>(payload.size(), 64)), ", "));
}

// A copy of what identifies a failed record, so that it can still be used after the bucket lock is
// released and the record has moved or gone.
struct LocalImmutableStore::InvalidEntry {
  Address hash;
  uint8_t group = 0;
  uint32_t bucket = 0;
  ImmutableData data;
};

// Records without a payload count as examined only. Of 10 records, 2 without payload and 1
// damaged, `examined` is 10, `verified` 7 and `invalid` holds 1.
struct LocalImmutableStore::VerifyTally {
  uint32_t examined = 0;
  uint32_t verified = 0;
  std::vector<InvalidEntry> invalid;
};

namespace {

// Logs what is wrong with a payload; true when it is sound.
bool report_payload(const PayloadVerdict& verdict, uint8_t group, uint32_t bucket, const ImmutableData& d,
                    std::span<const uint8_t> payload) {
  switch (verdict.fault) {
    case PayloadFault::None:
      return true;
    case PayloadFault::RawHashMismatch:
      VESK_LOG_WARN(kImmutableTarget,
                    "Raw data failed hash validation: group {} bucket {} payload size {} content size {} packfile {} "
                    "offset {} size {}",
                    group, bucket, d.size_payload, d.size_content, d.pack_file, d.pack_offset, d.size_payload);
      break;
    case PayloadFault::DecodeFailed:
      VESK_LOG_WARN(kImmutableTarget,
                    "Failed decompress payload data: group {} bucket {} payload size {} content size {} packfile {} "
                    "offset {} size {}: {}",
                    group, bucket, d.size_payload, d.size_content, d.pack_file, d.pack_offset, d.size_payload,
                    verdict.decode_error);
      break;
    case PayloadFault::SizeMismatch:
      VESK_LOG_WARN(kImmutableTarget,
                    "Decompressed data failed data size validation: group {} bucket {} payload size {} content size "
                    "{} packfile {} offset {} size {} decompressed size {}",
                    group, bucket, d.size_payload, d.size_content, d.pack_file, d.pack_offset, d.size_payload,
                    verdict.decoded_size);
      // This case returns before the byte dump below, which the other faults reach through
      // `break`.
      return false;
    case PayloadFault::DecodedHashMismatch:
      VESK_LOG_WARN(kImmutableTarget,
                    "Decompressed data failed hash validation: group {} bucket {} payload size {} content size {} "
                    "packfile {} offset {} size {}",
                    group, bucket, d.size_payload, d.size_content, d.pack_file, d.pack_offset, d.size_payload);
      break;
  }
  // Stored bytes may be anyone's content: they are shown only at detail level.
  VESK_LOG_DEBUG(kImmutableTarget, "First 64 bytes {}", first_bytes_text(payload));
  return false;
}

// Treats both payloads as half-open ranges, so neighbours that merely touch do not intersect:
// offset 100 with size 50 meets a payload at 149 but not one at 150. The sums are made in 64 bits
// so that an offset near a 32-bit limit cannot wrap.
bool spans_intersect(const ImmutableData& a, const ImmutableData& b) {
  return a.pack_file == b.pack_file && uint64_t(a.pack_offset) < uint64_t(b.pack_offset) + b.size_payload &&
         uint64_t(b.pack_offset) < uint64_t(a.pack_offset) + a.size_payload;
}

// Only the content address and the pack location are compared, not the rest of the record's key.
// Several records of one stored payload therefore match together: they are not reported as
// overlapping each other, and healing removes them together.
bool shares_payload(const ImmutableStoreEntry& record, const Address& hash, const ImmutableData& data) {
  return record.address.address == hash && record.data.pack_file == data.pack_file &&
         record.data.pack_offset == data.pack_offset;
}

}  // namespace

asio::awaitable<StoreResult<void>> LocalImmutableStore::verify(bool heal) {
  // `self` keeps the store alive while the coroutine is suspended. The job may capture by
  // reference because this frame waits for it to end.
  auto self = shared_from_this();
  auto job = [&] { verify_now(heal); };
  co_await base::run_blocking(std::move(job));
  // Damage found does not make the result an error; it is told in the log only.
  co_return StoreResult<void>{};
}

void LocalImmutableStore::verify_now(bool heal) {
  (void)load_all_buckets();
  VerifyTally tally;
  for (const Group* group : groups_.made()) verify_group(group->number, tally);
  VESK_LOG_DEBUG(kImmutableTarget, "Verified {} fragments with payloads of {} total fragments", tally.verified,
                 tally.examined);
  if (!tally.invalid.empty()) {
    VESK_LOG_DEBUG(kImmutableTarget, "{} invalid fragments", tally.invalid.size());
    // With healing, each entry is reported before it is removed. If damaged payloads A and B
    // overlap, A's report names B, but once A's records are gone B's report no longer finds them.
    for (const InvalidEntry& entry : tally.invalid) {
      report_overlaps(entry);
      if (heal) heal_entry(entry);
    }
    // Healing so far has only marked buckets dirty; one flush after the loop serves them all.
    if (heal) {
      (void)flush_now(true);
      VESK_LOG_DEBUG(kImmutableTarget, "Store healing complete");
    }
  }
  VESK_LOG_DEBUG(kImmutableTarget, "Store verification complete");
}

// `group_number` is of a made group.
void LocalImmutableStore::verify_group(uint8_t group_number, VerifyTally& tally) {
  Group& group = *groups_.find(group_number);
  // The count is read once, so buckets added during the walk are not visited.
  const uint64_t level = group.bucket_count.load(std::memory_order_acquire);
  for (uint32_t b = 0; b < level; ++b) {
    Slot& s = slot(group, b);
    // The lock stays held while the bucket's payloads are loaded and checked, so whoever needs
    // this bucket exclusively waits that long.
    std::shared_lock lock(s.lock);
    for (ImmutableStoreEntry& record : s.bucket.records) {
      ++tally.examined;
      // One copy serves the load, the check, the log and the saved entry, so that all four speak
      // of the same location.
      const ImmutableData data = snapshot(record.data);
      // Pack file 0 marks a record that has no payload to read.
      if (data.pack_file == 0) continue;
      auto payload = load_payload(group_number, data);
      bool sound = false;
      if (!payload) {
        VESK_LOG_WARN(kImmutableTarget, "Failed to load data for verification: packfile {} offset {} payload size {}",
                      data.pack_file, data.pack_offset, data.size_payload);
      } else {
        sound = report_payload(check_stored_payload(record.address.address, data, *payload), group_number, b, data,
                               *payload);
      }
      if (sound) {
        ++tally.verified;
      } else {
        // A payload that could not be loaded lands here just like a damaged one, so healing drops
        // its records too.
        tally.invalid.push_back({record.address.address, group_number, b, data});
      }
    }
  }
}

// Searches only the entry's own group, as payloads are loaded by group number and pack file
// together.
void LocalImmutableStore::report_overlaps(const InvalidEntry& entry) {
  // The group was verified: it is made.
  Group* found = groups_.find(entry.group);
  if (found == nullptr) return;
  Group& group = *found;
  const uint64_t level = group.bucket_count.load(std::memory_order_acquire);
  for (uint32_t b = 0; b < level; ++b) {
    // A slot that does not exist yet holds no records, so it is skipped and not created.
    Slot* s = group.slots[b].load(std::memory_order_acquire);
    if (!s) continue;
    std::shared_lock lock(s->lock);
    const auto& records = s->bucket.records;
    for (size_t i = 0; i < records.size(); ++i) {
      if (!spans_intersect(entry.data, records[i].data) || shares_payload(records[i], entry.hash, entry.data)) continue;
      VESK_LOG_WARN(kImmutableTarget, "Data overlap, failing data {} overlaps with data {} in group {} bucket {} entry {}",
                    immutable_data_text(entry.data), immutable_data_text(records[i].data), entry.group, b, i);
    }
  }
}

void LocalImmutableStore::heal_entry(const InvalidEntry& entry) {
  // The bucket is looked up again from the address, because the group may have grown since the
  // walk.
  auto held = lock_exclusive(AddressWithId{entry.hash, {}});
  if (!held) return;
  auto damaged = [&](const ImmutableStoreEntry& record) { return shares_payload(record, entry.hash, entry.data); };
  // If the content has meanwhile been stored at another place, nothing matches and the newer
  // record stays. An unchanged bucket is not marked dirty.
  if (remove_records(held->slot->bucket, damaged) == 0) return;
  held->group->dirty[held->bucket].store(1);
}

}  // namespace vesk::storage
