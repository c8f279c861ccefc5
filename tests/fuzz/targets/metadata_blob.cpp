// A stored metadata blob of a repository, branch, revision or file: once its header is accepted,
// every lookup, typed read, listing and reference walk stays within its entries, and the blob can
// still be changed and read again.
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "revision/metadata/metadata_blob.h"

using namespace vesk::revision;

namespace {

constexpr std::string_view kKeys[] = {"message", "timestamp", "branch", "reverted-from", "created-by",
                                      "blob",    "flag",      "absent", ""};

bool within(std::span<const uint8_t> part, std::span<const uint8_t> whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (!check_metadata_header(bytes)) return 0;  // the loader refuses the blob
  for (std::string_view key : kKeys) {
    if (auto typed = metadata_blob_get_typed(bytes, key)) VESK_FUZZ_CHECK(within(typed->first, bytes));
    (void)metadata_blob_get_str(bytes, key);
    (void)metadata_blob_get_u64(bytes, key);
    (void)metadata_blob_get_address(bytes, key);
    (void)metadata_blob_get_flag(bytes, key);
  }
  (void)metadata_blob_get_branch(bytes);
  (void)metadata_blob_get_timestamp(bytes);
  for (const ListedMetadataEntry& entry : listed_metadata_entries(bytes)) VESK_FUZZ_CHECK(within(entry.value, bytes));
  std::vector<vesk::base::AddressWithId> references;
  uint64_t counted = 0;
  collect_metadata_references(bytes, references, counted);
  VESK_FUZZ_CHECK(counted >= references.size());
  (void)format_metadata_entries(MetadataBlob(bytes.begin(), bytes.end()));
  MetadataBlob changed(bytes.begin(), bytes.end());
  metadata_blob_set_string(changed, "message", "changed");
  (void)metadata_blob_remove(changed, "timestamp");
  (void)format_metadata_entries(std::move(changed));
  return 0;
}
