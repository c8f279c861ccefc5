#include "storage/metrics/entry_text.h"

#include <iterator>

namespace vesk::storage {

void write_entry_text(fmt::memory_buffer& out, const ImmutableData& data) {
  fmt::format_to(std::back_inserter(out),
                 "ImmutableData {{ flags: {}, size_payload: {}, size_content: {}, pack_offset: {}, pack_file: {}, "
                 "last_access: {} }}",
                 data.flags, data.size_payload, data.size_content, data.pack_offset, data.pack_file,
                 data.last_access);
}

void write_entry_text(fmt::memory_buffer& out, const ImmutableStoreEntry& entry) {
  fmt::format_to(std::back_inserter(out), "ImmutableStoreEntry {{ address: {}, partition: {}, data: ",
                 hex_of(entry.address), hex_of(entry.partition));
  write_entry_text(out, entry.data);
  fmt::format_to(std::back_inserter(out), " }}");
}

}  // namespace vesk::storage
