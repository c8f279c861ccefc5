// The commit operation: the C arguments become a commit request (the message, the optional link or
// layer scope, the per-link and per-layer messages), the call's switches are read from its common
// arguments, and the commit engine runs on the repository opened for writing.
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/context/metadata_events.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/revision/revision_commit_bodies.h"
#include "base/log/log.h"
#include "revision/commit/commit_staged_revision.h"
#include "revision/commit/dirty_reapply.h"

namespace vesk::api {
namespace {

constexpr std::string_view kRevisionTarget = "vesk::revision";

// Pairs paths with messages by position; a later path replaces an earlier equal one. Arrays of
// different lengths give no map, with a warning naming `kind` ("link" or "layer").
std::unordered_map<std::string, std::string> message_map(const VeskStringViewArray& paths,
                                                         const VeskStringViewArray& messages,
                                                         std::string_view kind) {
  std::unordered_map<std::string, std::string> map;
  if (paths.len != messages.len) {
    VESK_LOG_WARN(kRevisionTarget,
                  "{}_paths length ({}) does not match {}_messages length ({}), ignoring per-{} messages", kind,
                  paths.len, kind, messages.len, kind);
    return map;
  }
  std::vector<std::string> path_texts = texts_of(paths);
  std::vector<std::string> message_texts = texts_of(messages);
  for (size_t i = 0; i < path_texts.size(); ++i) map[std::move(path_texts[i])] = std::move(message_texts[i]);
  return map;
}

revision::CommitRequest commit_request(const OperationCall& call, const VeskRevisionCommitArgs& args) {
  const VeskCommonArgs& common = call.context.args().record();
  revision::CommitRequest request;
  request.message = text_of(args.message);
  request.link = optional_text_of(args.link);
  request.layer = optional_text_of(args.layer);
  request.link_messages = message_map(args.link_paths, args.link_messages, "link");
  request.layer_messages = message_map(args.layer_paths, args.layer_messages, "layer");
  request.stats = args.stats != 0;
  request.switches.force = common.skip_filters != 0;
  request.switches.no_local_update = common.dry_run != 0;
  request.apply_dirty_paths = revision::reapply_dirty_paths;
  request.emit_metadata = [](std::span<const uint8_t> metadata) { static_cast<void>(emit_metadata_entries(metadata)); };
  return request;
}

asio::awaitable<CallOutcome> commit_in(revision::RepositoryRef repository, revision::CommitRequest request,
                                       bool writes_to_remote) {
  // Content written by a commit also goes to the server unless the call stays offline or local.
  if (writes_to_remote) repository->store_opened_flag(false);
  request.repository = std::move(repository);
  auto committing = revision::commit_with_arrays(std::move(request));
  auto committed = co_await std::move(committing);
  co_return CallOutcome::from_result(committed);
}

}  // namespace

asio::awaitable<CallOutcome> revision_commit(OperationCall& call, const VeskRevisionCommitArgs& args) {
  const VeskCommonArgs& common = call.context.args().record();
  const bool writes_to_remote = common.offline == 0 && common.local == 0;
  RepositoryOperation operation = [request = commit_request(call, args),
                                   writes_to_remote](revision::RepositoryRef repository) {
    return commit_in(std::move(repository), request, writes_to_remote);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
