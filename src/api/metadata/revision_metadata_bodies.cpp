// The revision metadata operations: get and list report the entries of a revision's metadata (the
// named revision, else the staged state, else the current revision); set and clear change the
// staged revision's metadata, the one the next commit records.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/context/execution_context.h"
#include "api/context/metadata_events.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/metadata/metadata_arguments.h"
#include "api/metadata/metadata_bodies.h"
#include "api/revision/call_lookup.h"
#include "error_set/convert.h"
#include "revision/metadata/revision_metadata.h"
#include "vesk/events.h"

namespace vesk::api {
namespace {

using error_set::MetadataOpError;
using error_set::MetadataSetError;

struct RevisionReadRequest {
  std::optional<std::string> revision;
  std::optional<std::string> key;
  revision::RevisionLookup lookup;
};

asio::awaitable<CallOutcome> report_revision_entries(revision::RepositoryRef repository, RevisionReadRequest request) {
  auto choosing = revision::metadata_read_address(repository, std::move(request.revision), request.lookup);
  auto chosen = co_await std::move(choosing);
  if (!chosen) co_return CallOutcome::from_error(chosen.error());
  auto reading = revision::read_revision_metadata(std::move(repository), *chosen);
  auto read = co_await std::move(reading);
  if (!read) co_return CallOutcome::from_error(read.error());
  if (!*read) co_return CallOutcome::success();
  auto sent = request.key ? emit_matching_metadata_entries(**read, *request.key) : emit_metadata_entries(**read);
  if (!sent) co_return CallOutcome::from_error(forward<MetadataOpError>(std::move(sent), "sending metadata event").error());
  co_return CallOutcome::success();
}

asio::awaitable<CallOutcome> read_entries(OperationCall& call, std::optional<std::string> revision,
                                          std::optional<std::string> key) {
  RevisionReadRequest request{std::move(revision), std::move(key), call_revision_lookup(call.context)};
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    return report_revision_entries(std::move(repository), request);
  };
  auto calling = call_with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
  co_return co_await std::move(calling);
}

asio::awaitable<CallOutcome> set_revision_entries(revision::RepositoryRef repository, std::vector<std::string> keys,
                                         std::vector<std::string> values, std::vector<uint32_t> formats) {
  auto encoded = revision::encode_metadata_assignments(std::move(keys), values, formats);
  if (!encoded) co_return CallOutcome::from_error(error_set::convert_into<MetadataSetError>(std::move(encoded.error())));
  auto setting = revision::set_revision_metadata(std::move(repository), std::move(*encoded));
  auto set = co_await std::move(setting);
  if (!set) co_return CallOutcome::from_error(set.error());
  // The change is stored; what cannot be listed is left out of the report.
  (void)emit_metadata_entries(*set);
  co_return CallOutcome::success();
}

asio::awaitable<CallOutcome> clear_revision_entries(revision::RepositoryRef repository) {
  auto clearing = revision::clear_revision_metadata(std::move(repository));
  auto cleared = co_await std::move(clearing);
  if (!cleared) co_return CallOutcome::from_error(cleared.error());
  VeskRevisionMetadataClearEventData data{};
  std::copy(cleared->bytes.begin(), cleared->bytes.end(), data.revision);
  send_record_event(VESK_EVENT_REVISION_METADATA_CLEAR, data);
  co_return CallOutcome::success();
}

}  // namespace

asio::awaitable<CallOutcome> revision_metadata_get(OperationCall& call, const VeskRevisionMetadataGetArgs& args) {
  auto reading = read_entries(call, optional_text_of(args.revision), text_of(args.key));
  co_return co_await std::move(reading);
}

asio::awaitable<CallOutcome> revision_metadata_list(OperationCall& call, const VeskRevisionMetadataListArgs& args) {
  auto reading = read_entries(call, optional_text_of(args.revision), std::nullopt);
  co_return co_await std::move(reading);
}

asio::awaitable<CallOutcome> revision_metadata_set(OperationCall& call, const VeskRevisionMetadataSetArgs& args) {
  RepositoryOperation operation = [keys = texts_of(args.keys), values = texts_of(args.values),
                                   formats = formats_of(args.formats)](revision::RepositoryRef repository) {
    return set_revision_entries(std::move(repository), keys, values, formats);
  };
  auto calling = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(calling);
}

asio::awaitable<CallOutcome> revision_metadata_clear(OperationCall& call, const VeskRevisionMetadataClearArgs&) {
  RepositoryOperation operation = [](revision::RepositoryRef repository) { return clear_revision_entries(std::move(repository)); };
  auto calling = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(calling);
}

}  // namespace vesk::api
