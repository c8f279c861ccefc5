// The file metadata operations: get and list report the entries of one path's metadata blob (in a
// named revision, or in the staged state, else the current revision); set and clear change the
// working state's file metadata and store it as the staged state.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/context/execution_context.h"
#include "api/context/metadata_events.h"
#include "api/frame/owned_text.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/metadata/metadata_arguments.h"
#include "api/metadata/metadata_bodies.h"
#include "api/revision/call_lookup.h"
#include "error_set/convert.h"
#include "revision/metadata/file_metadata_clear.h"
#include "revision/metadata/file_metadata_lookup.h"
#include "revision/metadata/file_metadata_set.h"
#include "vesk/events.h"

namespace vesk::api {
namespace {

using error_set::MetadataOpError;
using error_set::MetadataSetError;

struct ReadRequest {
  std::optional<std::string> revision;
  std::string path;
  std::optional<std::string> key;
  revision::RevisionLookup lookup;
};

asio::awaitable<CallOutcome> report_entries(revision::RepositoryRef repository, ReadRequest request) {
  auto reading = revision::read_file_metadata(std::move(repository), std::move(request.revision), request.lookup,
                                              std::move(request.path));
  auto read = co_await std::move(reading);
  if (!read) co_return CallOutcome::from_error(read.error());
  if (!*read) co_return CallOutcome::success();
  auto sent = request.key ? emit_matching_metadata_entries(**read, *request.key) : emit_metadata_entries(**read);
  if (!sent) co_return CallOutcome::from_error(forward<MetadataOpError>(std::move(sent), "sending metadata event").error());
  co_return CallOutcome::success();
}

asio::awaitable<CallOutcome> read_entries(OperationCall& call, ReadRequest request) {
  request.lookup = call_revision_lookup(call.context);
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    return report_entries(std::move(repository), request);
  };
  auto calling = call_with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
  co_return co_await std::move(calling);
}

asio::awaitable<CallOutcome> set_file_entries(revision::RepositoryRef repository, std::vector<std::string> paths,
                                         std::vector<std::string> keys, std::vector<std::string> values,
                                         std::vector<uint32_t> formats, std::vector<uint32_t> counts) {
  auto encoded = revision::encode_metadata_assignments(std::move(keys), values, formats);
  if (!encoded) co_return CallOutcome::from_error(error_set::convert_into<MetadataSetError>(std::move(encoded.error())));
  revision::FileMetadataRequest request{std::move(paths), std::move(*encoded), std::move(counts)};
  auto setting = revision::set_files_metadata(std::move(repository), std::move(request));
  auto set = co_await std::move(setting);
  if (!set) co_return CallOutcome::from_error(set.error());
  // The change is stored; what cannot be listed is left out of the report.
  if (*set) (void)emit_metadata_entries(**set);
  co_return CallOutcome::success();
}

std::vector<uint32_t> counts_of(const VeskU32Array& counts) {
  if (counts.data == nullptr) return {};
  return std::vector<uint32_t>(counts.data, counts.data + counts.len);
}

asio::awaitable<CallOutcome> clear_file_entries(revision::RepositoryRef repository, std::string path) {
  auto clearing = revision::clear_file_metadata(std::move(repository), path);
  auto cleared = co_await std::move(clearing);
  if (!cleared) co_return CallOutcome::from_error(cleared.error());
  auto text = std::make_shared<OwnedText>(path);
  const VeskFileMetadataClearEventData data{text->c_string()};
  send_record_event(VESK_EVENT_FILE_METADATA_CLEAR, data, std::move(text));
  co_return CallOutcome::success();
}

}  // namespace

asio::awaitable<CallOutcome> file_metadata_get(OperationCall& call, const VeskFileMetadataGetArgs& args) {
  auto reading = read_entries(call, ReadRequest{optional_text_of(args.revision), text_of(args.path), text_of(args.key), {}});
  co_return co_await std::move(reading);
}

asio::awaitable<CallOutcome> file_metadata_list(OperationCall& call, const VeskFileMetadataListArgs& args) {
  auto reading = read_entries(call, ReadRequest{optional_text_of(args.revision), text_of(args.path), std::nullopt, {}});
  co_return co_await std::move(reading);
}

asio::awaitable<CallOutcome> file_metadata_set(OperationCall& call, const VeskFileMetadataSetArgs& args) {
  RepositoryOperation operation = [paths = texts_of(args.paths), keys = texts_of(args.keys),
                                   values = texts_of(args.values), formats = formats_of(args.formats),
                                   counts = counts_of(args.entries)](revision::RepositoryRef repository) {
    return set_file_entries(std::move(repository), paths, keys, values, formats, counts);
  };
  auto calling = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(calling);
}

asio::awaitable<CallOutcome> file_metadata_clear(OperationCall& call, const VeskFileMetadataClearArgs& args) {
  RepositoryOperation operation = [path = text_of(args.path)](revision::RepositoryRef repository) {
    return clear_file_entries(std::move(repository), path);
  };
  auto calling = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(calling);
}

}  // namespace vesk::api
