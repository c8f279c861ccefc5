// The diagnostic text of the content store's index records, as log messages show them: the type
// name and each field as "name: value" between braces. Pure formatting; safe from any thread.
#pragma once

#include <fmt/format.h>

#include "storage/local/immutable_entry.h"

namespace vesk::storage {

// "ImmutableData { flags: 0, size_payload: 0, ... }" into `out`.
void write_entry_text(fmt::memory_buffer& out, const ImmutableData& data);
// "ImmutableStoreEntry { address: <hex>-<hex>, partition: <hex>, data: ImmutableData { ... } }".
void write_entry_text(fmt::memory_buffer& out, const ImmutableStoreEntry& entry);

}  // namespace vesk::storage

template <>
struct fmt::formatter<vesk::storage::ImmutableData> : fmt::formatter<fmt::string_view> {
  template <class Context>
  auto format(const vesk::storage::ImmutableData& data, Context& ctx) const {
    fmt::memory_buffer text;
    vesk::storage::write_entry_text(text, data);
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(text.data(), text.size()), ctx);
  }
};

template <>
struct fmt::formatter<vesk::storage::ImmutableStoreEntry> : fmt::formatter<fmt::string_view> {
  template <class Context>
  auto format(const vesk::storage::ImmutableStoreEntry& entry, Context& ctx) const {
    fmt::memory_buffer text;
    vesk::storage::write_entry_text(text, entry);
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(text.data(), text.size()), ctx);
  }
};
