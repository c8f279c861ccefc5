// A bucket file of the local key-value store, read back from disk: a file that loads holds only
// entries its index reaches, each once, and lookups of its own keys and of changed keys stay within it.
#include <set>

#include "fuzz_input.h"
#include "scratch_directory.h"
#include "storage/local/mutable_bucket.h"

using namespace vesk::storage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vesk::fuzz::ScratchDirectory scratch;
  const auto path = scratch.write("index_00", std::span(data, size));
  auto read = read_mutable_bucket_file(path);
  scratch.clear();
  if (!read) return 0;
  VESK_FUZZ_CHECK(read->entries.size() == read->index.size());
  const std::set<uint32_t> seen(read->index.begin(), read->index.end());
  VESK_FUZZ_CHECK(seen.size() == read->entries.size());
  if (!seen.empty()) VESK_FUZZ_CHECK(*seen.rbegin() < read->entries.size());
  for (MutableEntry key : read->entries) {
    for (int changed = 0; changed < 2; ++changed) {
      const MutableLookup found = lookup_mutable_entry(*read, key.key, key.partition);
      VESK_FUZZ_CHECK(found.insert_at <= read->index.size());
      if (found.found) VESK_FUZZ_CHECK(found.position < read->index.size());
      key.key[31] ^= 0xA5;
    }
  }
  return 0;
}
