/*
 * Reads and edits metadata kept as one flat byte buffer, with no index beside it. Lookups,
 * listings and reference collection share one bounds-checked walk that starts behind the header,
 * so an entry that runs past the end hides whatever follows it. The typed setters turn their value
 * into bytes and go through `metadata_blob_set`, which alone decides between overwriting, moving
 * and appending; the typed getters look the key up and then check the size or the encoding of what
 * they found. Keys and values are handed out as views into the buffer, so they hold only until it
 * is next changed or destroyed.
 */
#include "revision/metadata/metadata_blob.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/utf8.h"
#include "revision/node/le_bytes.h"

namespace vesk::revision {
namespace {

using error_set::MetadataError;

inline constexpr size_t kNewBufferCapacity = 65536;
inline constexpr size_t kFirstEntryCapacity = 4000;
inline constexpr size_t kGrowthStep = 4000;
// Blobs no longer than this hold no entry worth listing.
inline constexpr size_t kListableAbove = 20;

// The decoded head of one entry and where it starts. The offsets are positions in the blob it was
// read from, so an `Entry` is stale once bytes before or inside it are erased.
struct Entry {
  size_t offset = 0;
  uint32_t key_length = 0;
  uint32_t value_length = 0;
  uint32_t type = 0;

  // Widening the first length makes the whole sum `size_t`, so two large 32-bit lengths are not
  // added in 32 bits.
  size_t size() const { return kMetadataEntryHeadSize + size_t(key_length) + value_length; }
  size_t key_offset() const { return offset + kMetadataEntryHeadSize; }
  size_t value_offset() const { return key_offset() + key_length; }
};

// The entry at `offset` when its head and body lie inside the blob.
std::optional<Entry> entry_at(std::span<const uint8_t> blob, size_t offset) {
  // The blob size is tested first so that the subtraction cannot go below zero, and comparing
  // `offset` with the difference avoids adding to an offset that might wrap.
  if (blob.size() < kMetadataEntryHeadSize || offset > blob.size() - kMetadataEntryHeadSize) {
    return std::nullopt;
  }
  Entry e{offset, load_u32(&blob[offset]), load_u32(&blob[offset + 4]), load_u32(&blob[offset + 8])};
  // Summed in 64 bits because both lengths come from the bytes and may be close to 4 GiB. For an
  // entry at offset 8 with a 3-byte key and an 8-byte value the end is 8 + 12 + 3 + 8 = 31, so the
  // blob needs at least 31 bytes.
  const uint64_t end = uint64_t(offset) + kMetadataEntryHeadSize + e.key_length + e.value_length;
  if (end > blob.size()) return std::nullopt;
  return e;
}

// Calls `visit` for each entry in order until one runs past the end or `visit` returns false.
template <class F>
void for_each_entry(std::span<const uint8_t> blob, F&& visit) {
  // The header is skipped, not verified; that is the task of `check_metadata_header`. A blob of 8
  // bytes or fewer visits nothing. Each step advances by at least the 12 head bytes, so the loop
  // ends even when both lengths are zero.
  for (size_t offset = kMetadataHeaderSize; offset < blob.size();) {
    auto e = entry_at(blob, offset);
    if (!e || !visit(*e)) return;
    offset += e->size();
  }
}

// Relies on `entry_at` having accepted `e` for this same blob; no bounds are tested again here or
// in `value_of`.
std::string_view key_of(std::span<const uint8_t> blob, const Entry& e) {
  return {reinterpret_cast<const char*>(blob.data() + e.key_offset()), e.key_length};
}

std::span<const uint8_t> value_of(std::span<const uint8_t> blob, const Entry& e) {
  return blob.subspan(e.value_offset(), e.value_length);
}

// Returns the first match and stops the walk there, so should a blob hold the same key twice,
// lookup, replacement and removal all act on the earlier entry.
std::optional<Entry> find_entry(std::span<const uint8_t> blob, std::string_view key) {
  std::optional<Entry> found;
  for_each_entry(blob, [&](const Entry& e) {
    if (key_of(blob, e) == key) found = e;
    return !found;
  });
  return found;
}

// The range is tested on the full 32 bits before narrowing; a stored 257 therefore reports 255 and
// not 1.
uint8_t reported_type(uint32_t type) { return type >= 1 && type <= 6 ? uint8_t(type) : 255; }

error_set::Traced<MetadataError> type_mismatch() {
  return error_set::internal_from_text<MetadataError>("metadata type mismatch");
}

// Meant for an empty blob: the resize leaves exactly the 8 header bytes, and the two stores fill
// them all. The reserve keeps a larger capacity, such as the one from `new_metadata_buffer`, and
// otherwise raises it to 4000.
void write_header(MetadataBlob& blob) {
  blob.reserve(std::max(blob.capacity(), kFirstEntryCapacity));
  blob.resize(kMetadataHeaderSize);
  store_u32(blob.data(), kMetadataMagic);
  store_u32(blob.data() + 4, kMetadataVersion);
}

// Later entries slide down to close the gap, which keeps their order but makes every `Entry` and
// view taken behind this point wrong.
void remove_entry(MetadataBlob& blob, const Entry& e) {
  blob.erase(blob.begin() + ptrdiff_t(e.offset), blob.begin() + ptrdiff_t(e.offset + e.size()));
}

// `key` and `value` must not point into `blob`, since growing it may move its bytes before they
// are copied.
void append_entry(MetadataBlob& blob, std::string_view key, std::span<const uint8_t> value,
                  uint8_t type) {
  const size_t size = kMetadataEntryHeadSize + key.size() + value.size();
  // The size never exceeds the capacity, so adding at least `size` to the capacity always makes
  // enough room. With 3990 of 4000 bytes used, an entry of 5000 raises the capacity to 9000, and
  // one of 100 raises it to 8000.
  if (blob.size() + size > blob.capacity()) {
    blob.reserve(blob.capacity() + std::max(kGrowthStep, size));
  }
  const size_t offset = blob.size();
  blob.resize(offset + size);
  uint8_t* p = blob.data() + offset;
  // The narrowing loses nothing because `metadata_blob_set` has already refused lengths above 32
  // bits.
  store_u32(p, uint32_t(key.size()));
  store_u32(p + 4, uint32_t(value.size()));
  store_u32(p + 8, type);
  std::memcpy(p + kMetadataEntryHeadSize, key.data(), key.size());
  if (!value.empty()) std::memcpy(p + kMetadataEntryHeadSize + key.size(), value.data(), value.size());
}

// The stored type is dropped by the lookup and not compared, so the converter judges by the bytes
// alone: a 16-byte string value reads as an id without an error.
template <class T, class Convert>
MetadataResult<T> get_converted(std::span<const uint8_t> blob, std::string_view key,
                                Convert convert) {
  VESK_TRY(value, metadata_blob_get(blob, key));
  return convert(value);
}

// The size must match exactly before the copy, since `out` has room for N bytes and no more.
template <size_t N>
MetadataResult<std::array<uint8_t, N>> fixed_value(std::span<const uint8_t> v) {
  if (v.size() != N) return std::unexpected(type_mismatch());
  std::array<uint8_t, N> out;
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

// Gives an owned copy, so the text outlives the blob it was read from.
std::optional<std::string> utf8_text(std::span<const uint8_t> v) {
  std::string_view text(reinterpret_cast<const char*>(v.data()), v.size());
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

// Selects the field by key name and ignores the stored type; a key that matches nothing is
// skipped. Should a key occur twice, the later entry is applied over the earlier one.
void fill_field(RevisionMetadataFields& fields, std::string_view key,
                std::span<const uint8_t> value) {
  const std::pair<std::string_view, std::optional<std::string> RevisionMetadataFields::*> texts[] = {
      {"created-by", &RevisionMetadataFields::created_by},
      {"committed-by", &RevisionMetadataFields::committed_by},
      {"reviewed-by", &RevisionMetadataFields::reviewed_by},
      {"merged-by", &RevisionMetadataFields::merged_by},
      {"p4-changelist", &RevisionMetadataFields::p4_changelist},
      {"change-request", &RevisionMetadataFields::change_request}};
  for (const auto& [name, field] : texts) {
    if (key == name) {
      // Assigned even when the text is not UTF-8, which leaves the field empty as if the key were
      // absent.
      fields.*field = utf8_text(value);
      return;
    }
  }
  if (key == "message") {
    // Unlike the optional texts, a message that is not UTF-8 leaves a visible marker, so it can be
    // told from a missing message, which stays an empty string.
    fields.message = utf8_text(value).value_or("<binary>");
  } else if (key == "timestamp") {
    // A value of the wrong size is dropped together with its error; the field keeps what it had.
    // The id and address fields below do the same.
    if (auto n = metadata_value_as_u64(value)) fields.timestamp = *n;
  } else if (key == "branch") {
    if (auto id = metadata_value_as_id(value)) fields.branch = *id;
  } else if (key == "reverted-from") {
    if (auto a = metadata_value_as_address(value)) fields.reverted_from = *a;
  } else if (key == "cherry-picked-from") {
    if (auto a = metadata_value_as_address(value)) fields.cherry_picked_from = *a;
  }
}

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Reserving leaves the size at zero, and it is that emptiness which `metadata_blob_set` takes as
// the sign to write the header.
MetadataBlob new_metadata_buffer() {
  MetadataBlob blob;
  blob.reserve(kNewBufferCapacity);
  return blob;
}

MetadataResult<void> check_metadata_header(std::span<const uint8_t> blob) {
  if (blob.empty()) return {};
  // The size test has to come first, as the two loads read bytes 0 to 7.
  if (blob.size() >= kMetadataHeaderSize && load_u32(blob.data()) == kMetadataMagic &&
      load_u32(blob.data() + 4) == kMetadataVersion) {
    return {};
  }
  return std::unexpected(error_set::internal_from_text<MetadataError>("bad metadata header"));
}

MetadataResult<std::span<const uint8_t>> metadata_blob_get(std::span<const uint8_t> blob,
                                                           std::string_view key) {
  VESK_TRY(typed, metadata_blob_get_typed(blob, key));
  return typed.first;
}

MetadataResult<std::pair<std::span<const uint8_t>, uint8_t>> metadata_blob_get_typed(
    std::span<const uint8_t> blob, std::string_view key) {
  auto e = find_entry(blob, key);
  if (!e) {
    return std::unexpected(
        error_set::make_traced(MetadataError(error_set::FileNotFound{"metadata key"})));
  }
  return std::pair{value_of(blob, *e), reported_type(e->type)};
}

// Setting "a" to 3 bytes in an empty blob gives 8 + 12 + 1 + 3 = 24 bytes. Setting it to 3 other
// bytes keeps the 24 bytes and the position; setting it to 5 bytes removes the old entry and
// appends a new one, for 26 bytes, behind any other keys.
MetadataResult<void> metadata_blob_set(MetadataBlob& blob, std::string_view key, std::span<const uint8_t> value,
                                       uint8_t type) {
  // One comparison covers both fields, and it runs before the blob is touched, so a refusal
  // changes nothing.
  const size_t longest = std::max(key.size(), value.size());
  if (longest > kMetadataFieldLimit) {
    return std::unexpected(error_set::make_traced(MetadataError(error_set::Oversized{
        fmt::format("metadata entry field of {} bytes exceeds {} byte limit", longest, kMetadataFieldLimit)})));
  }
  if (blob.empty()) {
    write_header(blob);
  } else if (auto e = find_entry(blob, key)) {
    if (e->value_length == value.size()) {
      // An empty span may carry a null pointer, which `memcpy` must not be given even for zero
      // bytes.
      if (!value.empty()) std::memcpy(blob.data() + e->value_offset(), value.data(), value.size());
      // The type is rewritten too, because a value of equal length may come with another type.
      store_u32(blob.data() + e->offset + 8, type);
      return {};
    }
    // `e` must not be used after this, as its offsets now describe other bytes.
    remove_entry(blob, *e);
  }
  append_entry(blob, key, value, type);
  return {};
}

// Removing the last entry leaves the 8-byte header in place. The blob is then not empty, so a
// later insertion appends directly and writes no second header.
bool metadata_blob_remove(MetadataBlob& blob, std::string_view key) {
  if (blob.size() <= kMetadataHeaderSize) return false;
  auto e = find_entry(blob, key);
  if (!e) return false;
  remove_entry(blob, *e);
  return true;
}

MetadataResult<void> metadata_blob_set_address_with_id(MetadataBlob& blob, std::string_view key,
                                                       const base::AddressWithId& value) {
  // The address fills bytes 0 to 31 and the id bytes 32 to 47, the 48 bytes that
  // `metadata_value_as_address_with_id` requires.
  std::array<uint8_t, 48> bytes;
  std::copy(value.address.bytes.begin(), value.address.bytes.end(), bytes.begin());
  std::copy(value.id.bytes.begin(), value.id.bytes.end(), bytes.begin() + 32);
  return metadata_blob_set(blob, key, bytes, uint8_t(MetadataValueType::AddressWithId));
}

MetadataResult<void> set_metadata_flag(MetadataBlob& blob, std::string_view key, bool value) {
  const uint8_t byte = value ? 1 : 0;
  return metadata_blob_set(blob, key, {&byte, 1}, uint8_t(MetadataValueType::Flag));
}

MetadataResult<void> set_metadata_id(MetadataBlob& blob, std::string_view key, const base::Id16& value) {
  return metadata_blob_set(blob, key, value.bytes, uint8_t(MetadataValueType::Id));
}

MetadataResult<void> metadata_blob_set_branch(MetadataBlob& blob, const base::Id16& branch) {
  return set_metadata_id(blob, "branch", branch);
}

MetadataResult<void> metadata_blob_set_address(MetadataBlob& blob, std::string_view key, const base::Address& value) {
  return metadata_blob_set(blob, key, value.bytes, uint8_t(MetadataValueType::Address));
}

MetadataResult<void> metadata_blob_set_u64(MetadataBlob& blob, std::string_view key, uint64_t value) {
  std::array<uint8_t, 8> bytes;
  // Must stay the counterpart of the `load_u64` in `metadata_value_as_u64`, or stored numbers read
  // back with another byte order.
  store_u64(bytes.data(), value);
  return metadata_blob_set(blob, key, bytes, uint8_t(MetadataValueType::Numeric));
}

MetadataResult<void> metadata_blob_set_string(MetadataBlob& blob, std::string_view key, std::string_view value) {
  return metadata_blob_set(blob, key, bytes_of(value), uint8_t(MetadataValueType::String));
}

MetadataResult<void> metadata_blob_set_binary(MetadataBlob& blob, std::string_view key,
                                              std::span<const uint8_t> value) {
  return metadata_blob_set(blob, key, value, uint8_t(MetadataValueType::Binary));
}

MetadataResult<base::AddressWithId> metadata_value_as_address_with_id(std::span<const uint8_t> v) {
  // Demands the exact size, so a longer value is refused instead of being read by its first 48
  // bytes.
  if (v.size() != 48) return std::unexpected(type_mismatch());
  return base::read_address_with_id_prefix(v);
}

MetadataResult<bool> metadata_value_as_flag(std::span<const uint8_t> v) {
  if (v.size() != 1) return std::unexpected(type_mismatch());
  // Any nonzero byte counts as true, although `set_metadata_flag` writes just 0 or 1.
  return v[0] != 0;
}

MetadataResult<base::Id16> metadata_value_as_id(std::span<const uint8_t> v) {
  VESK_TRY(bytes, fixed_value<16>(v));
  return base::Id16{bytes};
}

MetadataResult<base::Address> metadata_value_as_address(std::span<const uint8_t> v) {
  VESK_TRY(bytes, fixed_value<32>(v));
  return base::Address{bytes};
}

MetadataResult<uint64_t> metadata_value_as_u64(std::span<const uint8_t> v) {
  if (v.size() != 8) return std::unexpected(type_mismatch());
  return load_u64(v.data());
}

MetadataResult<bool> metadata_blob_get_flag(std::span<const uint8_t> blob, std::string_view key) {
  return get_converted<bool>(blob, key, metadata_value_as_flag);
}

MetadataResult<base::Id16> metadata_blob_get_id(std::span<const uint8_t> blob,
                                                std::string_view key) {
  return get_converted<base::Id16>(blob, key, metadata_value_as_id);
}

MetadataResult<base::Id16> metadata_blob_get_branch(std::span<const uint8_t> blob) {
  return metadata_blob_get_id(blob, "branch");
}

MetadataResult<base::Address> metadata_blob_get_address(std::span<const uint8_t> blob,
                                                        std::string_view key) {
  return get_converted<base::Address>(blob, key, metadata_value_as_address);
}

MetadataResult<uint64_t> metadata_blob_get_u64(std::span<const uint8_t> blob,
                                               std::string_view key) {
  return get_converted<uint64_t>(blob, key, metadata_value_as_u64);
}

MetadataResult<uint64_t> metadata_blob_get_timestamp(std::span<const uint8_t> blob) {
  return metadata_blob_get_u64(blob, "timestamp");
}

MetadataResult<std::string_view> metadata_blob_get_str(std::span<const uint8_t> blob,
                                                       std::string_view key) {
  VESK_TRY(value, metadata_blob_get(blob, key));
  std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
  if (!base::is_valid_utf8(text)) return std::unexpected(type_mismatch());
  return text;
}

void collect_metadata_references(std::span<const uint8_t> blob,
                                 std::vector<base::AddressWithId>& out, uint64_t& counted) {
  // 20 bytes are the header plus one bare entry head, so a blob this short can hold at most one
  // entry whose key and value are both empty.
  if (blob.size() <= kListableAbove) return;
  for_each_entry(blob, [&](const Entry& e) {
    // Compares the raw 32-bit type, not the reported one. Returning true goes on to the next
    // entry; false would end the walk.
    if (e.type != uint32_t(MetadataValueType::AddressWithId)) return true;
    auto value = metadata_value_as_address_with_id(value_of(blob, e));
    if (!value) {
      ++counted;
    } else if (value->address != base::Address{}) {
      out.push_back(*value);
      ++counted;
    }
    return true;
  });
}

// The keys and values in the result point into `blob`, which has to stay unchanged for as long as
// the list is used.
std::vector<ListedMetadataEntry> listed_metadata_entries(std::span<const uint8_t> blob,
                                                         std::optional<std::string_view> only_key) {
  std::vector<ListedMetadataEntry> listed;
  if (blob.size() <= kListableAbove) return listed;
  for_each_entry(blob, [&](const Entry& e) {
    const std::string_view key = key_of(blob, e);
    // The walk goes on after a match, so with `only_key` given, a key that occurs twice is listed
    // twice.
    if (base::is_valid_utf8(key) && (!only_key || key == *only_key)) {
      listed.push_back({key, value_of(blob, e), reported_type(e.type)});
    }
    return true;
  });
  return listed;
}

// Owns the blob for the length of the call. The result can outlive it because `fill_field` copies
// texts, ids and addresses and keeps no view.
RevisionMetadataFields format_metadata_entries(MetadataBlob blob) {
  RevisionMetadataFields fields;
  const std::span<const uint8_t> bytes(blob);
  if (bytes.size() <= kListableAbove) return fields;
  for_each_entry(bytes, [&](const Entry& e) {
    const std::string_view key = key_of(bytes, e);
    if (base::is_valid_utf8(key)) fill_field(fields, key, value_of(bytes, e));
    return true;
  });
  return fields;
}

}  // namespace vesk::revision
