/*
 * Keeps name-to-id mappings in the key-value store and turns a user's text into a branch id by
 * trying one source after another. Each source that gives nothing hands over to the next, and an
 * answer from the server or from the name's hash is written back as a mapping, so that a later
 * call can stop at the local lookup. The strict lookup uses the local mapping alone and reports
 * store failures that the forgiving one passes over.
 */
#include "revision/branch/branch_names.h"

#include <algorithm>
#include <span>
#include <utility>

#include "error_set/messages/context.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_values.h"
#include "revision/content/storage_bridge.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/store_keys.h"
#include "revision/state/state_helpers.h"

namespace vesk::revision {
namespace {

using error_set::BranchError;

// The zero id means no branch throughout: hex input, the server's answer and the derived id are
// each compared with it.
constexpr base::Id16 kNoBranchName{};

// Reading and writing both build their key here, so a mapping is found under the key it was stored
// with.
MutableStoreKey name_key(std::string_view name) { return branch_name_key(kStoreKeyNamespace, "id", name); }

// The id of a mapping value: its first 16 bytes.
base::Id16 mapped_id(const storage::MutableValue& value) {
  base::Id16 id;
  std::copy_n(value.begin(), id.bytes.size(), id.bytes.begin());
  return id;
}

// The non-zero id `text` spells in hex, if it spells one.
std::optional<base::Id16> nonzero_hex_id(std::string_view text) {
  auto id = base::parse_id16_hex(text);
  // Text of 32 zeros parses as hex but gives nothing here, so callers go on to treat it as a name.
  if (!id || *id == kNoBranchName) return std::nullopt;
  return *id;
}

// The stored mapping of `name`: the id, or the store's failure (a zero value reads as absent).
asio::awaitable<storage::StoreResult<base::Id16>> read_mapping(const RepositoryRef& repository,
                                                               std::string_view name) {
  const MutableStoreKey key = name_key(name);
  auto value = co_await repository->mutable_store()->get(to_partition(repository->repository_id()), key.hash,
                                                         key.key_type());
  if (!value) co_return std::unexpected(std::move(value.error()));
  // Turned into the same error as a missing key, so that `lookup_branch_id` reports
  // `BranchNotFound` for both.
  if (*value == storage::MutableValue{}) {
    co_return std::unexpected(error_set::new_traced<error_set::LocalStoreError>(error_set::AddressNotFound{}));
  }
  co_return mapped_id(*value);
}

// The server's id for `name`, caching the mapping and the metadata address it gave; nothing when the
// server cannot be asked or does not know the name.
asio::awaitable<std::optional<base::Id16>> resolve_through_server(const RepositoryRef& repository,
                                                                  const std::string& name) {
  auto connection = co_await get_remote_connection(*repository);
  if (!connection) co_return std::nullopt;
  auto client = co_await (*connection)->revision_client(repository->repository_id());
  if (!client) co_return std::nullopt;
  BranchSelector selector{std::nullopt, name};
  auto record = co_await (*client)->branch_get(std::move(selector));
  if (!record || record->id == kNoBranchName) co_return std::nullopt;
  auto mapped = co_await store_branch_name_mapping(repository, name, record->id);
  // A failed cache write is ignored because the id is already known. Without a write token the
  // mapping is refused with `WriteRequired`, yet the name still resolves.
  static_cast<void>(mapped);
  const BranchValueWrite metadata{record->id, record->metadata};
  auto recorded = co_await store_branch_value(repository, kBranchMetadataValue, metadata);
  static_cast<void>(recorded);
  co_return record->id;
}

}  // namespace

asio::awaitable<BranchResult<void>> store_branch_name_mapping(RepositoryRef repository, std::string name,
                                                              base::Id16 branch) {
  const MutableStoreKey key = name_key(name);
  if (!holds_write_token(*repository)) {
    co_return std::unexpected(error_set::new_traced<BranchError>(error_set::WriteRequired{}));
  }
  // The id fills the first 16 bytes, where `mapped_id` looks for it, and the rest stays zero.
  storage::MutableValue value{};
  std::copy(branch.bytes.begin(), branch.bytes.end(), value.begin());
  auto stored = co_await repository->mutable_store()->store(to_partition(repository->repository_id()), key.hash,
                                                            key.key_type(), value);
  co_return forward<BranchError>(std::move(stored), error_set::msg::branch::kFailedToStoreNameToIdMapping);
}

asio::awaitable<BranchResult<base::Id16>> lookup_branch_id(RepositoryRef repository, std::string name) {
  auto mapping = co_await read_mapping(repository, name);
  if (mapping) co_return *mapping;
  // Only absence means the name is unknown; a store that failed in another way must not be
  // reported as a missing branch.
  if (mapping.error().inner.is<error_set::AddressNotFound>()) co_return std::unexpected(branch_not_found(name));
  co_return std::unexpected(mutable_store_failure(std::move(mapping.error()), kFailedToResolveBranchName));
}

asio::awaitable<BranchResult<base::Id16>> resolve_branch_id_by_name(RepositoryRef repository, std::string name) {
  // An id in hex is returned as given, with no check that such a branch exists.
  if (const auto id = nonzero_hex_id(name)) co_return *id;
  auto mapping = co_await read_mapping(repository, name);
  if (mapping) co_return *mapping;
  // Reached on any failure of the local read, not only a missing mapping, so a broken entry can
  // still be resolved by the server.
  const auto from_server = co_await resolve_through_server(repository, name);
  if (from_server) co_return *from_server;

  const base::Id16 derived =
      hash_to_id16(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  if (derived == kNoBranchName) co_return std::unexpected(branch_not_found(name));
  // A hash can be computed for any name, so the derived id proves nothing by itself. Only a
  // non-zero head shows that a branch with this id exists.
  auto head = co_await load_branch_head(repository, derived);
  if (!head || *head == base::Address{}) co_return std::unexpected(branch_not_found(name));
  // Saves the server request and the head check on the next call, if the write is accepted.
  auto mapped = co_await store_branch_name_mapping(repository, name, derived);
  static_cast<void>(mapped);
  co_return derived;
}

bool is_valid_branch_name(std::string_view name) {
  // The limit counts bytes, not characters: 600 characters of two bytes each make 1200 and are
  // refused.
  if (name.empty() || name.size() > kMaxBranchNameSize) return false;
  // Such a name could never be reached, because `resolve_branch_id_by_name` takes it as an id
  // before looking at the mappings.
  return !nonzero_hex_id(name).has_value();
}

}  // namespace vesk::revision
