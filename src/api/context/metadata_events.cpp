/*
 * Converts the entries of a metadata blob to their C form and either appends them to the caller's
 * vector or sends each as an event to the running call. Both routes share collect_entries, which
 * gets a key only in the filtered variants. They differ in who frees the entries' texts: the list
 * functions leave that to the caller, while the emit functions give each entry to a holder that
 * travels with its event.
 */
#include "api/context/metadata_events.h"

#include <cstring>
#include <memory>
#include <optional>

#include "api/context/execution_context.h"
#include "api/debug/c_values.h"
#include "revision/metadata/metadata_blob.h"
#include "vesk/events.h"

namespace vesk::api {
namespace {

// Listing skips what it cannot read, so it never fails.
void collect_entries(std::span<const uint8_t> blob, std::optional<std::string_view> key,
                     std::vector<VeskMetadataEntry>& out) {
  for (const auto& listed : revision::listed_metadata_entries(blob, key)) {
    // An entry that cannot be converted yields no value and is left out. `out` is appended to, not
    // cleared.
    if (auto entry = metadata_entry_to_c(listed.key, listed.value, listed.type)) out.push_back(*entry);
  }
}

// One entry in an event; the relay drops the holder, and with it the entry's texts, after the
// callback has seen the event.
struct HeldEntry {
  // Copies the struct with its text pointers and takes over freeing them, so the source entry must
  // not be released as well.
  explicit HeldEntry(const VeskMetadataEntry& held) : entry(held) {}
  HeldEntry(const HeldEntry&) = delete;
  HeldEntry& operator=(const HeldEntry&) = delete;
  ~HeldEntry() { release(entry); }
  VeskMetadataEntry entry;
};

// The whole blob is converted before the first event goes out; a listing without entries sends no
// event.
MetadataListResult emit_entries(std::span<const uint8_t> blob, std::optional<std::string_view> key) {
  std::vector<VeskMetadataEntry> entries;
  collect_entries(blob, key, entries);
  for (const auto& entry : entries) {
    auto held = std::make_shared<HeldEntry>(entry);
    RelayMessage message;
    message.event.type = VESK_EVENT_METADATA_ENTRY;
    static_assert(sizeof(VeskMetadataEntry) <= sizeof message.event.data.bytes);
    // The copy must come before `held` is moved into the message, which leaves it null.
    std::memcpy(message.event.data.bytes, &held->entry, sizeof held->entry);
    message.owned = std::move(held);
    send_context_event(std::move(message));
  }
  return {};
}

}  // namespace

MetadataListResult list_metadata_entries(std::span<const uint8_t> blob, std::vector<VeskMetadataEntry>& out) {
  collect_entries(blob, std::nullopt, out);
  return {};
}

MetadataListResult list_metadata_entries_for_key(std::span<const uint8_t> blob, std::string_view key,
                                                 std::vector<VeskMetadataEntry>& out) {
  collect_entries(blob, key, out);
  return {};
}

MetadataListResult emit_metadata_entries(std::span<const uint8_t> blob) { return emit_entries(blob, std::nullopt); }

MetadataListResult emit_matching_metadata_entries(std::span<const uint8_t> blob, std::string_view key) {
  return emit_entries(blob, key);
}

}  // namespace vesk::api
