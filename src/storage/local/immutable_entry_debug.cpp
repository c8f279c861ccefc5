/*
 * Appends the text of index records to a string the caller owns; the entry form lets the data form
 * write into the string its open `data` field hands back.
 */
#include "storage/local/immutable_entry_debug.h"

#include "error_set/debug_record.h"

namespace vesk::storage {

void append_immutable_data_debug(std::string& out, const ImmutableData& data) {
  error_set::DebugRecord(out, "ImmutableData")
      .number("flags", data.flags)
      .number("size_payload", data.size_payload)
      .number("size_content", data.size_content)
      .number("pack_offset", data.pack_offset)
      .number("pack_file", data.pack_file)
      .number("last_access", data.last_access)
      .finish();
}

void append_immutable_entry_debug(std::string& out, const ImmutableStoreEntry& entry) {
  error_set::DebugRecord record(out, "ImmutableStoreEntry");
  // Each field is written in full before the next is opened, and the nested data record is
  // finished before the outer one.
  record.field("address") += hex_of(entry.address);
  record.field("partition") += hex_of(entry.partition);
  append_immutable_data_debug(record.field("data"), entry.data);
  record.finish();
}

std::string immutable_entry_debug_text(const ImmutableStoreEntry& entry) {
  std::string out;
  append_immutable_entry_debug(out, entry);
  return out;
}

}  // namespace vesk::storage
