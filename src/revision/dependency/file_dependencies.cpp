/*
 * Loads and replaces a node's dependency list, which lives under one key of the node's metadata
 * blob. Both directions find the blob through the node's metadata slot, where a zero address means
 * there is none. A write loads the current blob, edits that copy, stores it and swaps its address
 * into the slot, starting over when another writer got there first. `put_list` picks the inline or
 * the referenced form, and the reader tells them apart by the value's type.
 */
#include "revision/dependency/file_dependencies.h"

#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "error_set/convert.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_payload.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/metadata/node_metadata_slot.h"

namespace vesk::revision {
namespace {

using error_set::DependencyError;

constexpr uint8_t kBinaryType = static_cast<uint8_t>(MetadataValueType::Binary);
constexpr uint8_t kAddressWithIdType = static_cast<uint8_t>(MetadataValueType::AddressWithId);

// A zero address yields a fresh buffer, so the first write to a node without metadata takes the
// same path as an update.
asio::awaitable<DependencyResult<MetadataBlob>> blob_at(StateObjectStore& objects, base::Address address,
                                                        std::string_view context) {
  if (is_zero_address(address)) co_return new_metadata_buffer();
  auto loading = load_metadata_blob(objects, address);
  auto loaded = co_await std::move(loading);
  co_return forward<DependencyError>(std::move(loaded), context);
}

asio::awaitable<DependencyResult<DependencyList>> parse_referenced(StateObjectStore& objects,
                                                                  std::span<const uint8_t> value) {
  auto address = forward<DependencyError>(metadata_value_as_address_with_id(value), "parsing dependency address");
  if (!address) co_return std::unexpected(std::move(address.error()));
  // The bound is the one `write_file_dependencies` enforces, so a list stored by it fits.
  auto reading = objects.read_at_most(*address, kDependencyBlobMaxSize);
  auto read = co_await std::move(reading);
  VESK_CO_TRY(content, forward<DependencyError>(std::move(read), "reading dependency blob from immutable store"));
  co_return parse_dependency_blob(*content);
}

// Sets `key` to the serialized list in `blob`, or removes it for an empty list.
asio::awaitable<DependencyResult<void>> put_list(RepositoryRef repository, MetadataBlob& blob, std::string_view key,
                                                 const ByteBuffer& serialized, bool empty) {
  if (empty) {
    metadata_blob_remove(blob, key);
    // A blob left without entries is no metadata: the node's address becomes zero.
    if (blob.size() <= kMetadataHeaderSize) blob.clear();
    co_return DependencyResult<void>{};
  }
  // The limit itself still counts as inline. One byte more goes into an object of its own, and the
  // key then holds only that object's address.
  if (serialized.size() <= kDependencyBlobInlineLimit) {
    auto set = metadata_blob_set(blob, key, serialized, kBinaryType);
    if (!set) co_return std::unexpected(error_set::convert_into<DependencyError>(std::move(set.error())));
    co_return DependencyResult<void>{};
  }
  // The bytes are copied because the caller's loop may need `serialized` again for another pass.
  auto storing = store_metadata_payload(std::move(repository), std::vector<uint8_t>(serialized.begin(), serialized.end()));
  auto stored = co_await std::move(storing);
  VESK_CO_TRY(object, forward<DependencyError>(std::move(stored), "writing dependency blob to immutable store"));
  auto set = metadata_blob_set_address_with_id(blob, key, object.address);
  if (!set) co_return std::unexpected(error_set::convert_into<DependencyError>(std::move(set.error())));
  co_return DependencyResult<void>{};
}

}  // namespace

asio::awaitable<DependencyResult<DependencyList>> read_file_dependencies(RepositoryRef repository, StateRef state,
                                                                         NodeId node, std::string key) {
  StateRepositoryRef states = repository_states(std::move(repository));
  auto loading = load_node_metadata_slot(state, *states, node);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(slot, forward<DependencyError>(std::move(loaded), "loading metadata block"));
  const base::Address address = read_node_metadata_address(slot);
  if (is_zero_address(address)) co_return DependencyList{};
  auto reading = blob_at(states->objects(), address, "deserializing metadata");
  VESK_CO_TRY(blob, co_await std::move(reading));
  auto typed = metadata_blob_get_typed(blob, key);
  // A missing key is an ordinary case, for instance a node that has dependents but no
  // dependencies, so it reads as an empty list. Other errors are passed on.
  if (!typed && typed.error().inner.is<error_set::FileNotFound>()) co_return DependencyList{};
  VESK_CO_TRY(value, forward<DependencyError>(std::move(typed), "reading dependency metadata key"));
  if (value.second == kBinaryType) co_return parse_dependency_blob(value.first);
  // Lists are written in just two forms, so another type is reported as an error rather than
  // parsed.
  if (value.second != kAddressWithIdType) {
    co_return std::unexpected(error_set::internal_from_text<DependencyError>("unexpected metadata type for dependency key"));
  }
  auto parsing = parse_referenced(states->objects(), value.first);
  co_return co_await std::move(parsing);
}

asio::awaitable<DependencyResult<void>> write_file_dependencies(RepositoryRef repository, StateRef state, NodeId node,
                                                                std::string key, DependencyList list) {
  const uint64_t size = dependency_blob_size(list);
  // The size is worked out from the list itself, so an oversized one is refused without being
  // serialized.
  if (size > kDependencyBlobMaxSize) {
    co_return std::unexpected(error_set::new_traced<DependencyError>(error_set::InvalidArguments{
        fmt::format("dependency blob for key {} is {} bytes, exceeds DEPENDENCY_BLOB_MAX_SIZE ({})", key, size,
                    kDependencyBlobMaxSize)}));
  }
  VESK_CO_TRY_VOID(check_dependency_fields(list));
  // Done once outside the loop, since a retry changes only the blob these bytes are put into.
  const ByteBuffer serialized = serialize_dependency_blob(list);
  StateRepositoryRef states = repository_states(repository);
  auto loading = load_node_metadata_slot(state, *states, node);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(slot, forward<DependencyError>(std::move(loaded), "loading metadata block for store"));
  base::Address old = read_node_metadata_address(slot);
  // Suppose this call and another both start from address X and the other swaps in Y first. The
  // swap here then returns Y, and the next pass loads the blob at Y, puts the list into it and
  // tries to replace Y. Reloading matters because the blob holds other keys too, and reusing the
  // first copy would undo what the other writer stored under them.
  for (;;) {
    auto reading = blob_at(states->objects(), old, "deserializing metadata for store");
    VESK_CO_TRY(blob, co_await std::move(reading));
    auto putting = put_list(repository, blob, key, serialized, list.empty());
    VESK_CO_TRY_VOID(co_await std::move(putting));
    auto storing = store_metadata_blob(states->objects(), blob);
    auto stored = co_await std::move(storing);
    VESK_CO_TRY(updated, forward<DependencyError>(std::move(stored), "serializing metadata"));
    const auto moved = swap_node_metadata_address(*state, slot, old, updated);
    // An empty result means the slot still held `old` and the swap took effect; otherwise it
    // carries the address found there.
    if (!moved) co_return DependencyResult<void>{};
    old = *moved;
  }
}

}  // namespace vesk::revision
