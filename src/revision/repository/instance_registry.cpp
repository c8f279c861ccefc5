#include "revision/repository/instance_registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "revision/content/state_content_access.h"
#include "revision/content/storage_bridge.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/path/resolve.h"
#include "revision/repository/store_keys.h"
#include "revision/util/time.h"
#include "storage/mutable_listing.h"

namespace vesk::revision {
namespace {

using error_set::InstanceError;

constexpr std::string_view kInstanceRegistryTarget = "vesk_revision::instance";

constexpr std::string_view kIdEntry = "instance-id";
constexpr std::string_view kPathEntry = "path";
constexpr std::string_view kCreatedEntry = "created";

// Registration blobs describe this machine's working copies: they are kept in the local content
// store only, never sent to the server nor fetched from it.
ContentObjectStore local_objects(const RepositoryRef& context) {
  ContentStoreAccess access = state_content_access(context);
  access.remote = nullptr;
  return ContentObjectStore(std::move(access));
}

MetadataResult<MetadataBlob> registration_blob(const base::Id16& id, std::string_view path) {
  MetadataBlob blob = new_metadata_buffer();
  VESK_TRY_VOID(metadata_blob_set_string(blob, kIdEntry, base::id16_to_hex_string(id)));
  VESK_TRY_VOID(metadata_blob_set_string(blob, kPathEntry, path));
  VESK_TRY_VOID(
      metadata_blob_set_u64(blob, kCreatedEntry, static_cast<uint64_t>(std::max<int64_t>(now_unix_millis(), 0))));
  return blob;
}

InstanceRecord record_of(std::span<const uint8_t> blob) {
  InstanceRecord record;
  if (auto path = metadata_blob_get_str(blob, kPathEntry)) record.path = std::string(*path);
  if (auto text = metadata_blob_get_str(blob, kIdEntry)) {
    if (auto id = base::parse_id16_hex(*text)) record.id = *id;
  }
  if (auto created = metadata_blob_get_u64(blob, kCreatedEntry)) record.created = *created;
  return record;
}

}  // namespace

asio::awaitable<InstanceResult<void>> register_instance(RepositoryRef context, std::string path, base::Id16 id) {
  const std::string normalized = normalize_path_text(std::move(path));
  VESK_CO_TRY(blob, forward<InstanceError>(registration_blob(id, normalized), "failed to serialize instance metadata"));
  ContentObjectStore objects = local_objects(context);
  auto stored = co_await store_metadata_blob(objects, blob, "writing metadata (local)");
  VESK_CO_TRY(address, forward<InstanceError>(std::move(stored), "failed to serialize instance metadata"));

  const MutableStoreKey key = instance_metadata_store_key(kStoreKeyNamespace, id);
  if (!context->write_token()) {
    co_return std::unexpected(error_set::make_traced(InstanceError(error_set::WriteRequired{})));
  }
  auto recorded = co_await context->mutable_store()->store(to_partition(context->repository_id()), key.hash,
                                                           key.key_type(), address.bytes);
  VESK_CO_TRY_VOID(forward<InstanceError>(std::move(recorded), "failed to store instance registration"));
  VESK_LOG_DEBUG(kInstanceRegistryTarget, "Registered instance {} with metadata hash {}", base::id16_to_hex_string(id),
                 base::address32_to_hex_string(address));
  co_return InstanceResult<void>{};
}

asio::awaitable<InstanceResult<void>> update_instance_path(RepositoryRef context, std::string path) {
  const base::Id16 id = context->instance_id();
  VESK_CO_TRY_VOID(co_await register_instance(context, path, id));
  VESK_LOG_DEBUG(kInstanceRegistryTarget, "Updated instance path to {}", path);
  co_return InstanceResult<void>{};
}

asio::awaitable<InstanceResult<InstanceRecord>> load_instance_metadata(RepositoryRef context, base::Address address) {
  ContentObjectStore objects = local_objects(context);
  auto loaded = co_await load_metadata_blob(objects, address);
  VESK_CO_TRY(blob, forward<InstanceError>(std::move(loaded), "failed to deserialize instance metadata"));
  co_return record_of(blob);
}

asio::awaitable<InstanceResult<std::vector<InstanceRecord>>> list_instances(RepositoryRef context) {
  auto listed = co_await storage::list_mutable_entries(*context->mutable_store(), to_partition(context->repository_id()),
                                                      static_cast<uint32_t>(storage::StorePartition::Instance));
  VESK_CO_TRY(items, forward<InstanceError>(std::move(listed), "failed to list instances"));
  std::vector<InstanceRecord> records;
  for (const storage::MutableListItem& item : items) {
    base::Address address;
    address.bytes = item.value;
    if (address == base::Address{}) continue;
    auto record = co_await load_instance_metadata(context, address);
    if (!record || record->id == base::Id16{}) continue;
    records.push_back(std::move(*record));
  }
  co_return records;
}

asio::awaitable<bool> instance_registered(RepositoryRef context, base::Id16 id) {
  const MutableStoreKey key = instance_metadata_store_key(kStoreKeyNamespace, id);
  auto value = co_await context->mutable_store()->get(to_partition(context->repository_id()), key.hash,
                                                      key.key_type());
  co_return value && *value != storage::MutableValue{};
}

asio::awaitable<std::optional<storage::MutableValue>> read_instance_anchor(RepositoryRef context,
                                                                          std::string_view name,
                                                                          base::Id16 instance) {
  const MutableStoreKey key = repository_store_key(kStoreKeyNamespace, name, instance);
  auto value = co_await context->mutable_store()->get(to_partition(context->repository_id()), key.hash,
                                                      key.key_type());
  if (!value || *value == storage::MutableValue{}) co_return std::nullopt;
  co_return *value;
}

asio::awaitable<InstancePathState> instance_path_state(std::string path) {
  if (path.empty()) co_return InstancePathState::Exists;
  try {
    co_return co_await base::run_blocking([&path] {
      struct stat metadata {};
      if (::stat(path.c_str(), &metadata) == 0) return InstancePathState::Exists;
      return errno == ENOENT || errno == ENOTDIR ? InstancePathState::Missing : InstancePathState::Unknown;
    });
  } catch (...) {
    co_return InstancePathState::Unknown;
  }
}

asio::awaitable<bool> instance_path_missing(std::string path) {
  co_return co_await instance_path_state(std::move(path)) != InstancePathState::Exists;
}

}  // namespace vesk::revision
