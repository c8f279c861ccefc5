#include <algorithm>
#include <array>
#include <span>
#include <utility>
#include <vector>

#include "storage/local/mutable_store.h"
#include "storage/local/mutable_store_internal.h"
#include "storage/local/store_key.h"

namespace vesk::storage {
namespace {

using SharedHold = std::shared_lock<std::shared_mutex>;

// The search of one key in its bucket's key column: where the search starts, and then the first
// index position whose leading word is not below the key's.
struct ColumnSearch {
  const MutableBucket* bucket = nullptr;
  uint64_t word = 0;
  size_t position = 0;
  uint32_t number = 0;  // the key's place in the batch
};

// Where the key's word would lie in the column if the column's words were spread evenly between its
// first and last: the stored keys are hashes, so the search seldom has far to go from there.
size_t interpolated_position(const std::vector<uint64_t>& column, uint64_t word) {
  if (column.empty()) return 0;
  const uint64_t first = column.front();
  const uint64_t last = column.back();
  if (word <= first) return 0;
  if (word > last) return column.size();
  const double share = static_cast<double>(word - first) / static_cast<double>(last - first);
  const auto guess = static_cast<size_t>(share * static_cast<double>(column.size() - 1));
  return std::min(guess, column.size() - 1);
}

// The first position of the sorted `column` whose word is not below `word`, searched from `start`
// outwards in doubling steps and then by halves: a few words from a good start, never more steps
// than twice a search by halves of the whole column.
size_t first_not_below(const std::vector<uint64_t>& column, uint64_t word, size_t start) {
  const size_t size = column.size();
  if (start >= size) return size;
  size_t low = 0;   // every word before `low` is below `word`
  size_t high = 0;  // `high` is the column's end or holds a word not below `word`
  if (column[start] < word) {
    low = start + 1;
    high = low;
    for (size_t step = 1; high < size && column[high] < word; step *= 2) {
      low = high + 1;
      high = low + step;
    }
    high = std::min(high, size);
  } else {
    high = start;
    low = start;
    for (size_t step = 1; low > 0 && column[low - 1] >= word; step *= 2) {
      high = low - 1;
      low = high > step ? high - step : 0;
    }
  }
  const auto begin = column.begin();
  return static_cast<size_t>(std::lower_bound(begin + static_cast<std::ptrdiff_t>(low),
                                              begin + static_cast<std::ptrdiff_t>(high), word) - begin);
}

// The words of one cache line, and how far from its start a search is taken to reach.
constexpr size_t kWordsPerLine = 64 / sizeof(uint64_t);
constexpr size_t kSearchReach = 2 * kWordsPerLine;

// Asks memory for both cache lines an entry may lie across: an 80-byte entry starts at any multiple
// of 16 bytes within a line, and its value, which the search reads last, mostly lies in the second.
void prefetch_entry(const MutableEntry& entry) {
  const auto* bytes = reinterpret_cast<const char*>(&entry);
  __builtin_prefetch(bytes);
  __builtin_prefetch(bytes + sizeof(MutableEntry) - 1);
}

// Runs every search in steps that each ask memory for what all the searches read next before any of
// them reads it: the first and last words of each column, which place the start; the words around
// each start; then the position found, then its entry.
void search_together(std::span<ColumnSearch> searches) {
  for (const ColumnSearch& search : searches) {
    if (search.bucket == nullptr || search.bucket->index_keys.empty()) continue;
    __builtin_prefetch(&search.bucket->index_keys.front());
    __builtin_prefetch(&search.bucket->index_keys.back());
  }
  for (ColumnSearch& search : searches) {
    if (search.bucket == nullptr) continue;
    const std::vector<uint64_t>& column = search.bucket->index_keys;
    search.position = interpolated_position(column, search.word);
    // The search mostly ends within a few lines of its start, on either side.
    const size_t from = search.position > kSearchReach ? search.position - kSearchReach : 0;
    const size_t to = std::min(search.position + kSearchReach, column.size());
    for (size_t word = from; word < to; word += kWordsPerLine) __builtin_prefetch(&column[word]);
  }
  for (ColumnSearch& search : searches) {
    if (search.bucket == nullptr) continue;
    search.position = first_not_below(search.bucket->index_keys, search.word, search.position);
    if (search.position < search.bucket->index.size()) __builtin_prefetch(&search.bucket->index[search.position]);
  }
  for (const ColumnSearch& search : searches) {
    if (search.bucket != nullptr && search.position < search.bucket->index.size()) {
      prefetch_entry(search.bucket->entries[search.bucket->index[search.position]]);
    }
  }
}

std::optional<MutableValue> value_if_set(const MutableValue& value) {
  if (is_unset_value(value)) return std::nullopt;
  return value;
}

// The value under `stored_key` and `partition`, from the first index position whose leading word is
// not below the key's: the entries whose words tie lie from there on.
std::optional<MutableValue> value_from(const MutableBucket& bucket, size_t position, const KeyHash& stored_key,
                                       const PartitionId& partition) {
  const uint64_t word = leading_key_word(stored_key.data());
  for (; position < bucket.index.size() && bucket.index_keys[position] == word; ++position) {
    const MutableEntry& entry = bucket.entries[bucket.index[position]];
    if (same_bytes(entry.key, stored_key) && same_bytes(entry.partition, partition)) return value_if_set(entry.value);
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

// The most buckets a batched lookup holds under their locks at once: enough for the searches of a
// round to wait on memory together, and a lookup over hundreds of buckets never holds hundreds of
// locks (more than a lock-order checker follows per thread).
constexpr size_t kHeldBucketsAtOnce = 32;

// Whether the key at `at` of the lookup order is the first of its bucket: the order carries each
// key's group byte and second byte above its number.
bool opens_bucket(std::span<const uint64_t> order, size_t at) {
  return at == 0 || order[at - 1] >> 32 != order[at] >> 32;
}

// Moves `from` into `to` ordered by the byte of each word at bit `shift`, keeping the order of words
// whose bytes tie.
void place_by_byte(std::span<const uint64_t> from, std::span<uint64_t> to, unsigned shift) {
  std::array<size_t, 256> starts{};
  for (const uint64_t word : from) ++starts[(word >> shift) & 0xff];
  size_t start = 0;
  for (size_t& count : starts) start += std::exchange(count, start);
  for (const uint64_t word : from) to[starts[(word >> shift) & 0xff]++] = word;
}

// The lookup order of the batch: each key's group byte and second byte above its number, sorted as
// plain words. Placed by the second byte and then, keeping that order, by the group byte: two
// linear passes, where a comparison sort of a directory's keys, whose bytes are random, mostly
// mispredicts its branches.
std::vector<uint64_t> lookup_order(std::span<const KeyHash> stored) {
  std::vector<uint64_t> numbered(stored.size());
  for (size_t number = 0; number < stored.size(); ++number) {
    numbered[number] = uint64_t{stored[number][0]} << 40 | uint64_t{stored[number][1]} << 32 | number;
  }
  std::vector<uint64_t> order(stored.size());
  place_by_byte(numbered, order, 32);
  place_by_byte(order, numbered, 40);
  return numbered;
}

}  // namespace

void LocalMutableStore::prefetch_buckets(std::span<const KeyHash> stored, std::span<const uint64_t> order) {
  // Each step asks memory for what the next one reads, for every bucket before the next step
  // reads any: the group's level, the slot the level chooses, then the slot's lock and key column.
  struct Wanted {
    Group* group;
    uint8_t second_byte;
    std::atomic<Slot*>* cell = nullptr;
  };
  std::vector<Wanted> wanted;
  wanted.reserve(order.size());
  for (size_t at = 0; at < order.size(); ++at) {
    if (!opens_bucket(order, at)) continue;
    const KeyHash& key = stored[static_cast<uint32_t>(order[at])];
    Group* group = groups_.find(key[0]);
    if (group == nullptr) continue;
    __builtin_prefetch(&group->level);
    wanted.push_back(Wanted{group, key[1]});
  }
  for (Wanted& one : wanted) {
    const uint64_t level = one.group->level.load(std::memory_order_relaxed);
    one.cell = &one.group->slots[bucket_for(one.second_byte, level)];
    __builtin_prefetch(one.cell);
  }
  for (const Wanted& one : wanted) {
    if (Slot* s = one.cell->load(std::memory_order_relaxed)) {
      // The lock, then the bucket's vectors, whose heads lie across the slot's next lines.
      __builtin_prefetch(&s->lock);
      __builtin_prefetch(&s->bucket.entries);
      __builtin_prefetch(&s->bucket.index);
      __builtin_prefetch(&s->bucket.index_keys);
    }
  }
}

void LocalMutableStore::get_many_if_at_hand(const PartitionId& partition, std::span<const KeyHash> keys,
                                            uint32_t key_type, std::span<MutableAnswerAtHand> answers) {
  // The keys as the store holds them, each given its type in place: a key put together apart and
  // then copied in would be read back whole just after one of its bytes was written, which stalls.
  std::vector<KeyHash> stored(keys.begin(), keys.end());
  for (KeyHash& key : stored) set_key_type(key, key_type);
  // The keys of one bucket come together: a bucket is chosen by the group byte and, through the
  // group's level, by the second byte in order. Each key's place in the order carries those two
  // bytes above its number, so that the order is one sort of plain words.
  const std::vector<uint64_t> order = lookup_order(stored);
  prefetch_buckets(stored, order);
  // In rounds of at most `kHeldBucketsAtOnce` buckets, each ending at a bucket's first key: the
  // searches of a round wait on memory together, and their buckets are let go before the next.
  // Each lock is made where it is kept: one made apart and moved in would be read back whole just
  // after its parts were written, which stalls.
  std::vector<SharedHold> holds;
  holds.reserve(std::min(keys.size(), kHeldBucketsAtOnce));
  std::vector<ColumnSearch> searches;
  searches.reserve(keys.size());
  for (size_t at = 0; at < order.size();) {
    const MutableBucket* current = nullptr;  // the bucket of the key before, when at hand
    for (; at < order.size(); ++at) {
      const auto number = static_cast<uint32_t>(order[at]);
      if (opens_bucket(order, at)) {
        if (holds.size() == kHeldBucketsAtOnce) break;
        current = nullptr;
        if (const std::optional<SlotAtHand> found = slot_at_hand(stored[number])) {
          const SharedHold& lock = holds.emplace_back(found->slot->lock, std::try_to_lock);
          if (locked_at_hand(*found, lock)) {
            current = &found->slot->bucket;
          } else {
            holds.pop_back();
          }
        }
      }
      answers[number] = MutableAnswerAtHand{};
      if (current == nullptr) continue;
      const MutableBucket& bucket = *current;
      answers[number].at_hand = true;
      if (column_stands_for(bucket.index_keys, bucket.index)) {
        searches.push_back(ColumnSearch{&bucket, leading_key_word(stored[number].data()), 0, number});
      } else {
        answers[number].value = value_by_entries(bucket, stored[number], partition);
      }
    }
    search_together(searches);
    for (const ColumnSearch& search : searches) {
      answers[search.number].value = value_from(*search.bucket, search.position, stored[search.number], partition);
    }
    searches.clear();
    holds.clear();
  }
}

}  // namespace vesk::storage
