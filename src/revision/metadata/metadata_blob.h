// The key-value metadata of repositories, branches, revisions and files: an empty buffer, or the
// header (magic, version 1) followed by entries of key length, value length, value type, key and
// value, one entry per key in insertion order. A blob is a plain value owned by one task at a time;
// nothing here locks, and the readers never look past the end of the bytes they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/node/node_block.h"

namespace vesk::revision {

inline constexpr uint32_t kMetadataMagic = 0x6D657461;
inline constexpr uint32_t kMetadataVersion = 1;
inline constexpr size_t kMetadataHeaderSize = 8;
inline constexpr size_t kMetadataEntryHeadSize = 12;
// The largest blob that is stored.
inline constexpr size_t kMetadataBlobLimit = 0x100000;
// The longest key or value one entry can hold.
inline constexpr size_t kMetadataFieldLimit = UINT32_MAX;

// The value type of an entry; types no writer uses read as `Binary` where a type is reported.
enum class MetadataValueType : uint8_t {
  AddressWithId = 1,
  Flag = 2,
  Id = 3,
  Address = 4,
  Numeric = 5,
  String = 6,
  Binary = 255,
};

using MetadataBlob = ByteBuffer;

template <class T>
using MetadataResult = Result<T, error_set::MetadataError>;

// The well-known fields of a revision's metadata.
struct RevisionMetadataFields {
  std::string message;
  std::optional<std::string> created_by;
  std::optional<std::string> committed_by;
  std::optional<std::string> reviewed_by;
  std::optional<std::string> merged_by;
  std::optional<std::string> p4_changelist;
  std::optional<std::string> change_request;
  uint64_t timestamp = 0;
  base::Id16 branch;
  base::Address reverted_from;
  base::Address cherry_picked_from;
  friend bool operator==(const RevisionMetadataFields&, const RevisionMetadataFields&) = default;
};

// An empty blob with room for 65,536 bytes; the header is written by the first insertion.
MetadataBlob new_metadata_buffer();

// Success for empty bytes, or at least 8 bytes with the magic and version 1; else "bad metadata
// header".
MetadataResult<void> check_metadata_header(std::span<const uint8_t> blob);

// The value of the key's entry (a view into `blob`); FileNotFound "metadata key" when absent.
MetadataResult<std::span<const uint8_t>> metadata_blob_get(std::span<const uint8_t> blob,
                                                           std::string_view key);
// The value and its type (0 and types above 6 as 255).
MetadataResult<std::pair<std::span<const uint8_t>, uint8_t>> metadata_blob_get_typed(
    std::span<const uint8_t> blob, std::string_view key);

// Inserts or replaces the key's entry: a value of the same length in place, any other at the end.
// An entry stores its key and value lengths in 32 bits: a longer key or value is refused as
// Oversized and the blob is left unchanged.
MetadataResult<void> metadata_blob_set(MetadataBlob& blob, std::string_view key, std::span<const uint8_t> value,
                                       uint8_t type);
// True when an entry was removed.
bool metadata_blob_remove(MetadataBlob& blob, std::string_view key);

// Typed forms of `metadata_blob_set`, with its refusal.
MetadataResult<void> metadata_blob_set_address_with_id(MetadataBlob& blob, std::string_view key,
                                                       const base::AddressWithId& value);
MetadataResult<void> set_metadata_flag(MetadataBlob& blob, std::string_view key, bool value);
MetadataResult<void> set_metadata_id(MetadataBlob& blob, std::string_view key, const base::Id16& value);
MetadataResult<void> metadata_blob_set_branch(MetadataBlob& blob, const base::Id16& branch);
MetadataResult<void> metadata_blob_set_address(MetadataBlob& blob, std::string_view key, const base::Address& value);
MetadataResult<void> metadata_blob_set_u64(MetadataBlob& blob, std::string_view key, uint64_t value);
MetadataResult<void> metadata_blob_set_string(MetadataBlob& blob, std::string_view key, std::string_view value);
MetadataResult<void> metadata_blob_set_binary(MetadataBlob& blob, std::string_view key,
                                              std::span<const uint8_t> value);

// Converters of one value; a value of the wrong size (or not UTF-8) is "metadata type mismatch".
MetadataResult<base::AddressWithId> metadata_value_as_address_with_id(std::span<const uint8_t> v);
MetadataResult<bool> metadata_value_as_flag(std::span<const uint8_t> v);
MetadataResult<base::Id16> metadata_value_as_id(std::span<const uint8_t> v);
MetadataResult<base::Address> metadata_value_as_address(std::span<const uint8_t> v);
MetadataResult<uint64_t> metadata_value_as_u64(std::span<const uint8_t> v);

// A lookup followed by its converter; the lookup failure passes on unchanged.
MetadataResult<bool> metadata_blob_get_flag(std::span<const uint8_t> blob, std::string_view key);
MetadataResult<base::Id16> metadata_blob_get_id(std::span<const uint8_t> blob,
                                                std::string_view key);
MetadataResult<base::Id16> metadata_blob_get_branch(std::span<const uint8_t> blob);
MetadataResult<base::Address> metadata_blob_get_address(std::span<const uint8_t> blob,
                                                        std::string_view key);
MetadataResult<uint64_t> metadata_blob_get_u64(std::span<const uint8_t> blob,
                                               std::string_view key);
MetadataResult<uint64_t> metadata_blob_get_timestamp(std::span<const uint8_t> blob);
// The text is borrowed from the blob.
MetadataResult<std::string_view> metadata_blob_get_str(std::span<const uint8_t> blob,
                                                       std::string_view key);

// Appends the content addresses held by entries of type 1 to `out`. `counted` grows by one for
// every such entry except those whose address is all zero, so a value of the wrong size shows as a
// count larger than what was appended.
void collect_metadata_references(std::span<const uint8_t> blob,
                                 std::vector<base::AddressWithId>& out, uint64_t& counted);

// One entry of a listing, as views into the blob: a UTF-8 key, the value bytes and the reported
// value type (1 to 6, any other stored type as 255).
struct ListedMetadataEntry {
  std::string_view key;
  std::span<const uint8_t> value;
  uint8_t type = 0;
};

// The listable entries in blob order: none in a blob of 20 bytes or fewer; the walk stops at an
// entry that runs past the end, and skips keys that are not UTF-8 and, when `only_key` is given,
// every other key.
std::vector<ListedMetadataEntry> listed_metadata_entries(std::span<const uint8_t> blob,
                                                         std::optional<std::string_view> only_key = {});

// The well-known revision fields; what cannot be read is left at its default.
RevisionMetadataFields format_metadata_entries(MetadataBlob blob);

}  // namespace vesk::revision
