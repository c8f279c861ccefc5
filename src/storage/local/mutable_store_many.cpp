#include <algorithm>
#include <numeric>
#include <vector>

#include "storage/local/mutable_store.h"
#include "storage/local/mutable_store_internal.h"
#include "storage/local/store_key.h"

namespace vesk::storage {
namespace {

using SharedHold = std::shared_lock<std::shared_mutex>;

// The search of one key in its bucket: the range of index positions still open, over the bucket's
// key column, for the first position whose leading word is not below the key's.
struct ColumnSearch {
  const MutableBucket* bucket = nullptr;
  uint64_t word = 0;
  size_t low = 0;
  size_t high = 0;

  bool open() const { return low < high; }
  size_t middle() const { return low + (high - low) / 2; }
};

// Narrows every search by one step at a time, all of them together: the column words of a step are
// asked of memory for every search before any is compared.
void search_together(std::span<ColumnSearch> searches) {
  for (bool any_open = true; any_open;) {
    for (const ColumnSearch& search : searches) {
      if (search.open()) __builtin_prefetch(&search.bucket->index_keys[search.middle()]);
    }
    any_open = false;
    for (ColumnSearch& search : searches) {
      if (!search.open()) continue;
      const size_t middle = search.middle();
      if (search.bucket->index_keys[middle] < search.word) {
        search.low = middle + 1;
      } else {
        search.high = middle;
      }
      any_open = any_open || search.open();
    }
  }
}

// Asks memory for the entry at each search's end, where its key is when the bucket holds it: first
// the entry numbers, then the entries.
void prefetch_found_entries(std::span<const ColumnSearch> searches) {
  for (const ColumnSearch& search : searches) {
    if (search.bucket != nullptr && search.low < search.bucket->index.size()) {
      __builtin_prefetch(&search.bucket->index[search.low]);
    }
  }
  for (const ColumnSearch& search : searches) {
    if (search.bucket != nullptr && search.low < search.bucket->index.size()) {
      __builtin_prefetch(&search.bucket->entries[search.bucket->index[search.low]]);
    }
  }
}

bool is_all_zero_value(const MutableValue& value) {
  return std::all_of(value.begin(), value.end(), [](uint8_t b) { return b == 0; });
}

std::optional<MutableValue> value_if_set(const MutableValue& value) {
  if (is_all_zero_value(value)) return std::nullopt;
  return value;
}

// The value under `stored_key` and `partition`, from the first index position whose leading word is
// not below the key's: the entries whose words tie lie from there on.
std::optional<MutableValue> value_from(const MutableBucket& bucket, size_t position, const KeyHash& stored_key,
                                       const PartitionId& partition) {
  const uint64_t word = leading_key_word(stored_key.data());
  for (; position < bucket.index.size() && bucket.index_keys[position] == word; ++position) {
    const MutableEntry& entry = bucket.entries[bucket.index[position]];
    if (entry.key == stored_key && entry.partition == partition) return value_if_set(entry.value);
  }
  return std::nullopt;
}

// The value under `stored_key` in a bucket without a key column, searched through its entries.
std::optional<MutableValue> value_by_entries(const MutableBucket& bucket, const KeyHash& stored_key,
                                             const PartitionId& partition) {
  const MutableLookup found = lookup_mutable_entry(bucket, stored_key, partition);
  if (!found.found) return std::nullopt;
  return value_if_set(bucket.entries[bucket.index[found.position]].value);
}

bool same_bucket_key(const KeyHash& a, const KeyHash& b) { return a[0] == b[0] && a[1] == b[1]; }

}  // namespace

void LocalMutableStore::get_many_if_at_hand(const PartitionId& partition, std::span<const KeyHash> keys,
                                            uint32_t key_type, std::span<MutableAnswerAtHand> answers) {
  std::vector<KeyHash> stored(keys.size());
  std::transform(keys.begin(), keys.end(), stored.begin(), [key_type](const KeyHash& key) {
    return lookup_key(key, key_type);
  });
  // The keys of one bucket come together: a bucket is chosen by the group byte and, through the
  // group's level, by the second byte in order.
  std::vector<uint32_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&stored](uint32_t a, uint32_t b) {
    return std::pair(stored[a][0], stored[a][1]) < std::pair(stored[b][0], stored[b][1]);
  });
  std::vector<HeldBucket<SharedHold>> holds;
  holds.reserve(keys.size());
  const HeldBucket<SharedHold>* current = nullptr;  // the bucket of the key before, when at hand
  std::vector<ColumnSearch> searches(keys.size());
  for (size_t at = 0; at < order.size(); ++at) {
    const uint32_t number = order[at];
    answers[number] = MutableAnswerAtHand{};
    if (at == 0 || !same_bucket_key(stored[order[at - 1]], stored[number])) {
      current = nullptr;
      if (auto held = bucket_at_hand<SharedHold>(stored[number])) current = &holds.emplace_back(std::move(*held));
    }
    if (current == nullptr) continue;
    const MutableBucket& bucket = current->slot->bucket;
    answers[number].at_hand = true;
    if (column_stands_for(bucket.index_keys, bucket.index)) {
      searches[number] = ColumnSearch{&bucket, leading_key_word(stored[number].data()), 0, bucket.index.size()};
    } else {
      answers[number].value = value_by_entries(bucket, stored[number], partition);
    }
  }
  search_together(searches);
  prefetch_found_entries(searches);
  for (size_t number = 0; number < keys.size(); ++number) {
    const ColumnSearch& search = searches[number];
    if (search.bucket == nullptr) continue;
    answers[number].value = value_from(*search.bucket, search.low, stored[number], partition);
  }
}

}  // namespace vesk::storage
