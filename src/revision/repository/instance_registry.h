// The registrations of a repository's working copies (instances): for each, a small metadata blob
// in the local content store ("instance-id", "path", "created") whose address the key-value store
// keeps under the instance's "instance-metadata" key, partition `Instance`, scoped by the repository
// id. They let a working copy recover a lost id by its path, and let the others be listed and pruned.
// Instances of one repository write different keys, so sharing a store never mixes their records.
// Writers run under the repository's write token; everything else is safe from any task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

template <class T>
using InstanceResult = Result<T, error_set::InstanceError>;

// One registered instance as read back from its blob.
struct InstanceRecord {
  std::string path;  // empty when the entry is missing or not text
  base::Id16 id;     // all zero when missing or not 32 hexadecimal digits (either case)
  uint64_t created = 0;  // milliseconds since the Unix epoch; 0 when missing or not 8 bytes
  friend bool operator==(const InstanceRecord&, const InstanceRecord&) = default;
};

// Records the instance `id` at the normalized `path`, created now. Fails with `WriteRequired` in a
// context without write access; the blob write carries "failed to serialize instance metadata" and
// the key-value store write "failed to store instance registration". Nothing is flushed.
asio::awaitable<InstanceResult<void>> register_instance(RepositoryRef context, std::string path, base::Id16 id);

// Registers the instance of `context` again under its new `path` and logs the change.
asio::awaitable<InstanceResult<void>> update_instance_path(RepositoryRef context, std::string path);

// The record in the blob at `address`; a blob that cannot be loaded fails with "failed to
// deserialize instance metadata", a missing or malformed entry only leaves its field empty.
asio::awaitable<InstanceResult<InstanceRecord>> load_instance_metadata(RepositoryRef context, base::Address address);

// The records of every registration, in the store's order, leaving out cleared registrations, blobs
// that cannot be loaded and records without an id. A failed listing carries "failed to list
// instances".
asio::awaitable<InstanceResult<std::vector<InstanceRecord>>> list_instances(RepositoryRef context);

// Whether a non-zero value is stored under the registration key of `id`; a failed read counts as
// not registered.
asio::awaitable<bool> instance_registered(RepositoryRef context, base::Id16 id);

// The anchor values of an instance (Untyped keys built from the instance id).
inline constexpr std::string_view kAnchorCurrentValue = "anchor-current";
inline constexpr std::string_view kAnchorCurrentBranchValue = "anchor-current-branch";
inline constexpr std::string_view kAnchorStagedValue = "anchor-staged";

// The value of the anchor `name` of `instance`; none when it is absent, all zero or unreadable.
asio::awaitable<std::optional<storage::MutableValue>> read_instance_anchor(RepositoryRef context,
                                                                          std::string_view name,
                                                                          base::Id16 instance);

// What a look at an instance's path found; `Unknown`: the check itself failed. The empty path (a
// record without one) counts as existing, so such a record is never pruned.
enum class InstancePathState { Exists, Missing, Unknown };
asio::awaitable<InstancePathState> instance_path_state(std::string path);

// True when `path` is not empty and not known to exist (a failed check counts as missing). The
// empty path is never missing.
asio::awaitable<bool> instance_path_missing(std::string path);

}  // namespace vesk::revision
