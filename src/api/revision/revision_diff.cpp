// The differences between two committed revisions, below the caller's paths or over the whole
// tree: every change is collected first and then reported in path order, one event each, with the
// file flag and the content of either side.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/frame/c_values.h"
#include "api/frame/path_arguments.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/revision/call_lookup.h"
#include "api/revision/revision_bodies.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/diff/revision_diff.h"
#include "revision/history/revision_spec.h"
#include "revision/node/node_flags.h"
#include "revision/path/resolve.h"
#include "revision/scan/state_scan_walks.h"
#include "revision/state/node_blocks.h"
#include "revision/state/state_load.h"
#include "revision/util/collect_stream.h"
#include "vesk/events.h"

namespace vesk::api {
namespace {

using error_set::RevisionDiffError;
using DiffResult = Result<void, RevisionDiffError>;
using OptionalPaths = std::optional<std::vector<revision::RepoPath>>;

// Compares two stored states and sends one VESK_EVENT_REVISION_DIFF for each change. revision_diff
// turns the C arguments into a DiffRequest and opens the repository for reading; diff then
// converts the paths, resolves both revisions, loads their states, and collects, sorts and sends
// the changes. An error before the sending loop leaves the caller with no change events, whereas
// an error inside it comes after the events already sent. The stages add a context text to the
// errors they pass on, which tells where the diff stopped.
struct DiffRequest {
  std::string source;
  std::string target;  // empty: the current revision
  std::vector<std::string> paths;
  revision::RevisionLookup lookup;
};

// Converts file system paths to repository paths against the working tree root. No paths gives an
// empty optional, which stands for the whole tree and is not the same as an empty list; the root
// is not looked up then. One path that cannot be converted fails the whole diff.
Result<OptionalPaths, RevisionDiffError> repository_paths(const revision::RepositoryContext& repository,
                                                          const std::vector<std::string>& paths) {
  if (paths.empty()) return OptionalPaths{};
  auto root = revision::working_tree_path(repository);
  VESK_TRY(tree, forward<RevisionDiffError>(std::move(root), "invalid path argument"));
  std::vector<revision::RepoPath> converted;
  converted.reserve(paths.size());
  for (const std::string& path : paths) {
    auto one = revision::repo_path_from_fs_path(tree.string(), path);
    VESK_TRY(repo_path, forward<RevisionDiffError>(std::move(one), "invalid path argument"));
    converted.push_back(std::move(repo_path));
  }
  return OptionalPaths{std::move(converted)};
}

// A named target is resolved with the same lookup settings as the source, and its failure is an
// error. Without a name the current anchor decides, and an anchor that cannot be loaded gives a
// default address instead of an error.
asio::awaitable<Result<base::Address, RevisionDiffError>> target_revision(const revision::RepositoryRef& repository,
                                                                          const DiffRequest& request) {
  if (!request.target.empty()) {
    auto resolved = co_await revision::resolve_revision(request.lookup, repository, request.target);
    co_return forward<RevisionDiffError>(std::move(resolved), "invalid revision");
  }
  auto anchor = co_await revision::load_current_anchor(repository);
  co_return anchor ? anchor->address : base::Address{};
}

// Whether the node on one side of a change is a file; false without a node.
asio::awaitable<Result<bool, RevisionDiffError>> side_is_file(const revision::NodeChangeState& side,
                                                              std::string_view context) {
  // A change can lack a node on one side, as an added path does in the source. This check has to
  // come first, because the read below relies on the side's state and repository.
  if (side.node == revision::kNoNode || side.state == nullptr) co_return false;
  revision::StateRepositoryRef states = revision::repository_states(side.repository);
  auto node = co_await revision::read_node_in_state(side.state, *states, side.node);
  VESK_CO_TRY(record, forward<RevisionDiffError>(std::move(node), context));
  // File is one bit among the node's flags, so it is masked out and not compared with the whole
  // value.
  co_return (record.flags & revision::node_flags::File) != 0;
}

asio::awaitable<DiffResult> send_change(const revision::NodeChange& change) {
  auto source_file = co_await side_is_file(change.from, "deserializing source state");
  VESK_CO_TRY(source_is_file, std::move(source_file));
  auto target_file = co_await side_is_file(change.to, "deserializing target state");
  VESK_CO_TRY(target_is_file, std::move(target_file));
  // The event data holds a bare pointer into this string, so the string sits behind a shared
  // pointer that is handed over with the event. Moving the shared pointer leaves the characters
  // where they are and data.path stays valid; moving a plain std::string could relocate a short
  // text and leave the pointer dangling.
  auto text = std::make_shared<const std::string>(change.path.text());
  VeskRevisionDiffChangeEventData data{};
  data.path = VeskCString{text->c_str(), text->size()};
  data.action = uint32_t(change.action);
  // A 0 in either flag means a node that is not a file or no node at all on that side.
  data.source_is_file = source_is_file ? 1 : 0;
  data.target_is_file = target_is_file ? 1 : 0;
  data.source_address = c_address_of(change.from.address.address);
  data.source_id = c_id_of(change.from.address.id);
  data.target_address = c_address_of(change.to.address.address);
  data.target_id = c_id_of(change.to.address.id);
  send_record_event(VESK_EVENT_REVISION_DIFF, data, std::move(text));
  co_return DiffResult{};
}

// Every change between the two states: the diff runs as a task of its own, at most a channel's
// room ahead of the collection, which keeps each change it receives.
asio::awaitable<Result<std::vector<revision::NodeChange>, RevisionDiffError>> collect_changes(
    revision::RevisionDiffInputs inputs, OptionalPaths paths) {
  // The lambda moves out of `inputs` and `paths`, so it can serve one run only. It captures them
  // by reference, which holds because both are parameters of this coroutine and outlive the await
  // below.
  auto collecting = revision::collect_stream<revision::NodeChange, RevisionDiffError>(
      [&inputs, &paths](revision::StreamSender<revision::NodeChange, RevisionDiffError> sender) {
        return revision::diff_revisions<RevisionDiffError>(revision::make_state_scan_walks(), std::move(paths),
                                                            std::move(inputs), std::move(sender));
      });
  auto collected = co_await std::move(collecting);
  VESK_CO_TRY(changes, forward(std::move(collected), "diffing states"));
  co_return std::move(changes.items);
}

asio::awaitable<DiffResult> diff(revision::RepositoryRef repository, DiffRequest request) {
  // The paths are converted before the revisions are looked up, so a bad path is reported ahead of
  // a bad revision.
  VESK_CO_TRY(paths, repository_paths(*repository, request.paths));
  auto resolved = co_await revision::resolve_revision(request.lookup, repository, request.source);
  VESK_CO_TRY(source, forward<RevisionDiffError>(std::move(resolved), "invalid revision"));
  auto chosen = co_await target_revision(repository, request);
  VESK_CO_TRY(target, std::move(chosen));

  revision::StateRepositoryRef states = revision::repository_states(repository);
  auto source_opened = co_await revision::deserialize_state(source, *states);
  VESK_CO_TRY(source_state, forward<RevisionDiffError>(std::move(source_opened), "deserializing source state"));
  auto target_opened = co_await revision::deserialize_state(target, *states);
  VESK_CO_TRY(target_state, forward<RevisionDiffError>(std::move(target_opened), "deserializing target state"));

  revision::RevisionDiffInputs inputs{repository, std::move(source_state), std::move(target_state)};
  auto collected = co_await collect_changes(std::move(inputs), std::move(paths));
  VESK_CO_TRY(changes, std::move(collected));
  // Sorting the complete list is what gives the events their path order; the loop then awaits one
  // send_change at a time, so that order is kept.
  revision::sort_changes_by_path(changes);
  for (const revision::NodeChange& change : changes) {
    auto sent = co_await send_change(change);
    VESK_CO_TRY_VOID(std::move(sent));
  }
  co_return DiffResult{};
}

asio::awaitable<CallOutcome> diff_in(revision::RepositoryRef repository, DiffRequest request) {
  auto compared = co_await diff(std::move(repository), std::move(request));
  co_return CallOutcome::from_result(compared);
}

}  // namespace

asio::awaitable<CallOutcome> revision_diff(OperationCall& call, const VeskRevisionDiffArgs& args) {
  // Filled by position, so the values must follow the field order of DiffRequest. Source and
  // target are both strings: swapping them would still compile and would reverse the direction of
  // the diff.
  DiffRequest request{text_of(args.revision_source), text_of(args.revision_target), texts_of(args.paths),
                      call_revision_lookup(call.context)};
  // The operation owns the request and passes on a copy, so it needs no reference to `args` when
  // it runs.
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    return diff_in(std::move(repository), request);
  };
  // Read access is enough, since the states are only loaded and compared and no revision, head or
  // anchor is stored.
  auto running = call_with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
