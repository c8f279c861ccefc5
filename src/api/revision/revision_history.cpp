// The history of a revision: the call's options handed to the engine's history walk, which sends
// the history events itself; the revisions' metadata entries go out as metadata entry events.
#include <optional>
#include <string>
#include <utility>

#include "api/context/metadata_events.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/revision/call_lookup.h"
#include "api/revision/revision_bodies.h"
#include "revision/history/revision_history.h"

namespace vesk::api {
namespace {

asio::awaitable<CallOutcome> list_history(revision::RepositoryRef repository, revision::HistoryOptions options) {
  revision::MetadataEntrySender send_metadata = [](std::span<const uint8_t> blob) {
    return emit_metadata_entries(blob);
  };
  auto walked = co_await revision::revision_history(std::move(repository), std::move(options), std::move(send_metadata));
  co_return CallOutcome::from_result(walked);
}

}  // namespace

asio::awaitable<CallOutcome> revision_history(OperationCall& call, const VeskRevisionHistoryArgs& args) {
  revision::HistoryOptions options;
  options.revision = optional_text_of(args.revision);
  options.branch = optional_text_of(args.branch);
  options.date = args.date;
  options.length = args.length;
  options.only_branch = args.only_branch != 0;
  options.lookup = call_revision_lookup(call.context);
  const VeskCommonArgs& common = call.context.args().record();
  options.local = common.local != 0;
  options.remote = common.remote != 0;
  RepositoryOperation operation = [options = std::move(options)](revision::RepositoryRef repository) {
    return list_history(std::move(repository), options);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
