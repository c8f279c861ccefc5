// The repository metadata operations: get reports the entries of the repository's blob (all of
// them, or those of one key); set and clear change the blob and swap its address on the server.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/context/metadata_events.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/metadata/metadata_arguments.h"
#include "api/metadata/metadata_bodies.h"
#include "revision/metadata/metadata_change.h"

namespace vesk::api {
namespace {

using error_set::MetadataAccessError;

// Sends the entries of `blob` (those of `key` when it is not empty); listing never fails.
CallOutcome report_entries(const revision::MetadataBlob& blob, const std::string& key) {
  auto sent = key.empty() ? emit_metadata_entries(blob) : emit_matching_metadata_entries(blob, key);
  if (!sent) return CallOutcome::from_error(forward<MetadataAccessError>(std::move(sent), "sending metadata event").error());
  return CallOutcome::success();
}

asio::awaitable<CallOutcome> get_entries(revision::RepositoryRef repository, std::string key, bool local_only) {
  auto reading = revision::current_repository_metadata(std::move(repository), local_only);
  auto current = co_await std::move(reading);
  if (!current) co_return CallOutcome::from_error(current.error());
  co_return report_entries(*current, key);
}

asio::awaitable<CallOutcome> set_entries(revision::RepositoryRef repository, std::vector<std::string> keys,
                                         std::vector<std::string> values, std::vector<uint32_t> formats) {
  auto encoded = revision::encode_metadata_assignments(std::move(keys), values, formats);
  if (!encoded) co_return CallOutcome::from_error(encoded.error());
  auto updating = revision::update_repository_metadata(std::move(repository), std::move(*encoded));
  auto updated = co_await std::move(updating);
  if (!updated) co_return CallOutcome::from_error(updated.error());
  // The change has been made; what cannot be listed is left out of the report.
  (void)emit_metadata_entries(*updated);
  co_return CallOutcome::success();
}

asio::awaitable<CallOutcome> clear_entries(revision::RepositoryRef repository, std::vector<std::string> keys) {
  auto clearing = revision::clear_repository_metadata(std::move(repository), std::move(keys));
  auto cleared = co_await std::move(clearing);
  co_return CallOutcome::from_result(cleared);
}

}  // namespace

asio::awaitable<CallOutcome> repository_metadata_get(OperationCall& call, const VeskRepositoryMetadataGetArgs& args) {
  // Only an offline call reads the metadata address from the local store alone.
  RepositoryOperation operation = [key = text_of(args.key), local_only = call.context.args().record().offline != 0](
                                      revision::RepositoryRef repository) {
    return get_entries(std::move(repository), key, local_only);
  };
  auto calling = call_with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
  co_return co_await std::move(calling);
}

asio::awaitable<CallOutcome> repository_metadata_set(OperationCall& call, const VeskRepositoryMetadataSetArgs& args) {
  RepositoryOperation operation = [keys = texts_of(args.keys), values = texts_of(args.values),
                                   formats = formats_of(args.formats)](revision::RepositoryRef repository) {
    return set_entries(std::move(repository), keys, values, formats);
  };
  auto calling = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(calling);
}

asio::awaitable<CallOutcome> repository_metadata_clear(OperationCall& call,
                                                       const VeskRepositoryMetadataClearArgs& args) {
  RepositoryOperation operation = [keys = texts_of(args.keys)](revision::RepositoryRef repository) {
    return clear_entries(std::move(repository), keys);
  };
  auto calling = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(calling);
}

}  // namespace vesk::api
