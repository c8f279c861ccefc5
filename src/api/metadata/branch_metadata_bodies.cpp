// The branch metadata operations: the branch argument (a name or id, empty for the working copy's
// branch) is resolved first; get reports the entries of the branch's blob, set and clear change it
// and swap its address on the server.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/context/metadata_events.h"
#include "api/frame/call_repository.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/metadata/metadata_arguments.h"
#include "api/metadata/metadata_bodies.h"
#include "revision/metadata/metadata_change.h"

namespace vesk::api {
namespace {

using error_set::MetadataAccessError;

asio::awaitable<CallOutcome> get_entries(revision::RepositoryRef repository, std::string branch, std::string key,
                                         bool local_only) {
  auto selecting = select_branch_for_call(repository, std::move(branch));
  auto selected = co_await std::move(selecting);
  if (!selected) co_return CallOutcome::from_error(selected.error());
  auto reading = revision::current_branch_metadata(std::move(repository), *selected, local_only);
  auto current = co_await std::move(reading);
  if (!current) co_return CallOutcome::from_error(current.error());
  auto sent = key.empty() ? emit_metadata_entries(*current) : emit_matching_metadata_entries(*current, key);
  if (!sent) co_return CallOutcome::from_error(forward<MetadataAccessError>(std::move(sent), "sending metadata event").error());
  co_return CallOutcome::success();
}

asio::awaitable<CallOutcome> set_entries(revision::RepositoryRef repository, std::string branch,
                                         std::vector<std::string> keys, std::vector<std::string> values,
                                         std::vector<uint32_t> formats) {
  auto selecting = select_branch_for_call(repository, std::move(branch));
  auto selected = co_await std::move(selecting);
  if (!selected) co_return CallOutcome::from_error(selected.error());
  auto encoded = revision::encode_metadata_assignments(std::move(keys), values, formats);
  if (!encoded) co_return CallOutcome::from_error(encoded.error());
  auto setting = revision::set_branch_metadata(std::move(repository), *selected, std::move(*encoded));
  auto updated = co_await std::move(setting);
  if (!updated) co_return CallOutcome::from_error(updated.error());
  // The change has been made; what cannot be listed is left out of the report.
  (void)emit_metadata_entries(*updated);
  co_return CallOutcome::success();
}

asio::awaitable<CallOutcome> clear_entries(revision::RepositoryRef repository, std::string branch,
                                           std::vector<std::string> keys) {
  auto selecting = select_branch_for_call(repository, std::move(branch));
  auto selected = co_await std::move(selecting);
  if (!selected) co_return CallOutcome::from_error(selected.error());
  auto clearing = revision::clear_branch_metadata(std::move(repository), *selected, std::move(keys));
  auto cleared = co_await std::move(clearing);
  co_return CallOutcome::from_result(cleared);
}

}  // namespace

asio::awaitable<CallOutcome> branch_metadata_get(OperationCall& call, const VeskBranchMetadataGetArgs& args) {
  RepositoryOperation operation = [branch = text_of(args.branch), key = text_of(args.key),
                                   local_only = reads_locally(call)](revision::RepositoryRef repository) {
    return get_entries(std::move(repository), branch, key, local_only);
  };
  auto calling = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(calling);
}

asio::awaitable<CallOutcome> branch_metadata_set(OperationCall& call, const VeskBranchMetadataSetArgs& args) {
  RepositoryOperation operation = [branch = text_of(args.branch), keys = texts_of(args.keys),
                                   values = texts_of(args.values),
                                   formats = formats_of(args.formats)](revision::RepositoryRef repository) {
    return set_entries(std::move(repository), branch, keys, values, formats);
  };
  auto calling = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(calling);
}

asio::awaitable<CallOutcome> branch_metadata_clear(OperationCall& call, const VeskBranchMetadataClearArgs& args) {
  RepositoryOperation operation = [branch = text_of(args.branch),
                                   keys = texts_of(args.keys)](revision::RepositoryRef repository) {
    return clear_entries(std::move(repository), branch, keys);
  };
  auto calling = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(calling);
}

}  // namespace vesk::api
