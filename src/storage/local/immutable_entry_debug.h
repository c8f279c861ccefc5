// Debug text of the content store's index records: "ImmutableData { ... }" with its six fields as
// numbers, and "ImmutableStoreEntry { address: <64 hex>-<32 hex>, partition: <32 hex>, data: ... }".
// Pure functions of the record; safe on any thread.
#pragma once

#include <string>

#include "storage/local/immutable_entry.h"

namespace vesk::storage {

void append_immutable_data_debug(std::string& out, const ImmutableData& data);
void append_immutable_entry_debug(std::string& out, const ImmutableStoreEntry& entry);
std::string immutable_entry_debug_text(const ImmutableStoreEntry& entry);

}  // namespace vesk::storage
