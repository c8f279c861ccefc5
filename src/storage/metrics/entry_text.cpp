/*
 * Each overload first builds the text as a string with the local store's debug formatter, then
 * appends it, so whatever `out` already holds is kept.
 */
#include "storage/metrics/entry_text.h"

#include <iterator>

#include "storage/local/immutable_entry_debug.h"

namespace vesk::storage {
namespace {

void append(fmt::memory_buffer& out, const std::string& text) { out.append(text.data(), text.data() + text.size()); }

}  // namespace

void write_entry_text(fmt::memory_buffer& out, const ImmutableData& data) {
  std::string text;
  append_immutable_data_debug(text, data);
  append(out, text);
}

void write_entry_text(fmt::memory_buffer& out, const ImmutableStoreEntry& entry) {
  append(out, immutable_entry_debug_text(entry));
}

}  // namespace vesk::storage
