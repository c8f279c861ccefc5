/*
 * Runs the file dependency operations: argument records become engine requests,
 * call_with_repository supplies the repository, and the results go out as events. Add and remove
 * share one path, in which edit wraps the flattened lists in an operation, edit_dependencies
 * splits them, and the add or remove coroutine sends the request events, awaits the engine and
 * sends the end event. List fills its request from the record before it asks for the repository.
 * An error from the split or the engine is returned as the CallOutcome, and no end event is sent
 * for it.
 */
#include "api/dependency/dependency_bodies.h"

#include <string>
#include <utility>
#include <vector>

#include "api/dependency/dependency_events.h"
#include "api/dependency/dependency_lists.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/revision/call_lookup.h"
#include "revision/dependency/dependency_edit.h"
#include "revision/dependency/dependency_listing.h"
#include "vesk/events.h"

namespace vesk::api {
namespace {

// Yields one request per path in the same order, including paths that have no dependencies. The
// texts are copied, since the lists stay with the calling coroutine.
std::vector<revision::FileDependencyRequest> engine_requests(const std::vector<PathDependencies>& lists) {
  std::vector<revision::FileDependencyRequest> requests;
  requests.reserve(lists.size());
  for (const auto& list : lists) {
    revision::FileDependencyRequest request{list.path, {}};
    for (const auto& dependency : list.dependencies) request.dependencies.push_back({dependency.name, dependency.tags});
    requests.push_back(std::move(request));
  }
  return requests;
}

asio::awaitable<CallOutcome> add_dependencies(revision::RepositoryRef repository, std::vector<PathDependencies> lists,
                                              bool force) {
  // Sent before the engine is called, so a failed add leaves the caller with begin and entry
  // events but no end event.
  send_dependency_request_events(VESK_EVENT_FILE_DEPENDENCY_ADD_BEGIN, VESK_EVENT_FILE_DEPENDENCY_ADD_ENTRY, lists);
  auto adding = revision::add_file_dependencies(std::move(repository), engine_requests(lists), force);
  auto added = co_await std::move(adding);
  if (!added) co_return CallOutcome::from_error(added.error());
  send_dependency_end_event(VESK_EVENT_FILE_DEPENDENCY_ADD_END, *added);
  co_return CallOutcome::success();
}

asio::awaitable<CallOutcome> remove_dependencies(revision::RepositoryRef repository,
                                                 std::vector<PathDependencies> lists) {
  // As in the add, these events describe what was asked for; only the end event tells what the
  // engine counted.
  send_dependency_request_events(VESK_EVENT_FILE_DEPENDENCY_REMOVE_BEGIN, VESK_EVENT_FILE_DEPENDENCY_REMOVE_ENTRY,
                                 lists);
  auto removing = revision::remove_file_dependencies(std::move(repository), engine_requests(lists));
  auto removed = co_await std::move(removing);
  if (!removed) co_return CallOutcome::from_error(removed.error());
  send_dependency_end_event(VESK_EVENT_FILE_DEPENDENCY_REMOVE_END, *removed);
  co_return CallOutcome::success();
}

asio::awaitable<CallOutcome> list_dependencies(revision::RepositoryRef repository,
                                               revision::DependencyListRequest request) {
  auto listing = revision::list_file_dependencies(std::move(repository), std::move(request));
  auto listed = co_await std::move(listing);
  // A listing that fails sends no listing events at all, not even the begin event.
  if (!listed) co_return CallOutcome::from_error(listed.error());
  send_dependency_listing_events(*listed);
  co_return CallOutcome::success();
}

// Splits the flattened lists (of the call's argument copy, alive for the whole call) once the
// repository is open; a split that fails ends the call with nothing sent.
asio::awaitable<CallOutcome> edit_dependencies(revision::RepositoryRef repository, FlatDependencyLists flat,
                                               bool adding, bool force) {
  auto split = build_dependency_lists(flat);
  if (!split) co_return CallOutcome::from_error(split.error());
  if (adding) {
    auto adding_all = add_dependencies(std::move(repository), std::move(*split), force);
    co_return co_await std::move(adding_all);
  }
  // A removal has no force option, so the flag is dropped here.
  auto removing_all = remove_dependencies(std::move(repository), std::move(*split));
  co_return co_await std::move(removing_all);
}

// Copying `flat` copies the views, not the texts they refer to, so those texts must outlive the
// whole operation.
asio::awaitable<CallOutcome> edit(OperationCall& call, FlatDependencyLists flat, bool adding, bool force) {
  // The lambda is not a coroutine itself: it passes its captures by value into edit_dependencies,
  // whose frame then owns them. A coroutine lambda would read its captures through the closure and
  // depend on its lifetime.
  RepositoryOperation operation = [flat, adding, force](revision::RepositoryRef repository) {
    return edit_dependencies(std::move(repository), flat, adding, force);
  };
  auto calling = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(calling);
}

}  // namespace

asio::awaitable<CallOutcome> file_dependency_add(OperationCall& call, const VeskFileDependencyAddArgs& args) {
  // Filled by position, so the order must follow the fields of FlatDependencyLists. The three text
  // lists share one type, and swapping two of them would still compile.
  const FlatDependencyLists flat{args.paths, args.dependencies, args.tags, args.dep_counts, args.tag_counts};
  auto editing = edit(call, flat, true, args.force != 0);
  co_return co_await std::move(editing);
}

asio::awaitable<CallOutcome> file_dependency_remove(OperationCall& call, const VeskFileDependencyRemoveArgs& args) {
  const FlatDependencyLists flat{args.paths, args.dependencies, args.tags, args.dep_counts, args.tag_counts};
  auto editing = edit(call, flat, false, false);
  co_return co_await std::move(editing);
}

asio::awaitable<CallOutcome> file_dependency_list(OperationCall& call, const VeskFileDependencyListArgs& args) {
  revision::DependencyListRequest request;
  request.paths = texts_of(args.paths);
  // An empty revision leaves the field as the request's constructor set it.
  if (args.revision.len != 0) request.revision = text_of(args.revision);
  request.lookup = call_revision_lookup(call.context);
  request.recursive = args.recursive != 0;
  request.reverse = args.reverse != 0;
  request.tags = texts_of(args.tags);
  request.depth_limit = args.depth_limit;
  // The request is moved into the closure, then copied for each run, because the call operator is
  // const. The operation therefore keeps its own request intact.
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    return list_dependencies(std::move(repository), request);
  };
  auto calling = call_with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
  co_return co_await std::move(calling);
}

}  // namespace vesk::api
