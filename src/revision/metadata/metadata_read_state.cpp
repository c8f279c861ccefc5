/*
 * Picks the revision address whose metadata is to be read: the one a given revision text resolves
 * to, or else the one chosen in the working state.
 */
#include "revision/metadata/metadata_read_state.h"

#include <utility>

#include "error_set/convert.h"
#include "error_set/error_log.h"
#include "error_set/traced_text.h"
#include "revision/anchor/working_state.h"
#include "revision/metadata/internal_under.h"

namespace vesk::revision {
namespace {

using error_set::MetadataOpError;

// The caller sees just "invalid revision"; the resolver's own error goes to the log together with
// the text that replaces it, so the cause is not lost.
error_set::Traced<MetadataOpError> invalid_revision(error_set::Traced<error_set::StateError> resolver) {
  auto invalid = error_set::new_traced<MetadataOpError>(error_set::InvalidArguments{"invalid revision"});
  error_set::log_replaced_system_error(error_set::traced_to_string(invalid),
                                       error_set::TracedError<error_set::StateError>(std::move(resolver)));
  return invalid;
}

}  // namespace

asio::awaitable<MetadataOpResult<base::Address>> metadata_read_address(RepositoryRef repository,
                                                                       std::optional<std::string> revision,
                                                                       RevisionLookup lookup) {
  // Tests for presence, not content: an empty string still goes to the resolver. The working state
  // is not read on this path, so trouble there cannot affect an explicit revision.
  if (revision) {
    auto resolving = resolve_revision(lookup, std::move(repository), std::move(*revision));
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(invalid_revision(std::move(resolved.error())));
    co_return *resolved;
  }
  auto loading = load_working_state_addresses(std::move(repository));
  auto addresses = co_await std::move(loading);
  // Unlike a failed lookup, this error is kept and passed on under the given context.
  if (!addresses) {
    co_return std::unexpected(
        internal_under<MetadataOpError>(std::move(addresses.error()), "deserializing current anchor"));
  }
  co_return addresses->chosen;
}

}  // namespace vesk::revision
