// File obliterate: the content of an address removed from the local store and the server; named by
// a working-tree path, the file's content in the staged state (the current one when nothing is
// staged) is removed, the working file deleted and its deletion staged.
#include <string>
#include <utility>

#include "api/file/file_query_bodies.h"
#include "api/file/file_query_outcome.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/file/file_obliterate.h"
#include "revision/node/node_flags.h"
#include "revision/path/resolve.h"
#include "revision/stage/stage_delete.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "revision/util/fs.h"

namespace vesk::api {
namespace {

using error_set::ObliterateError;
// Runs in one of two forms under write access. A given address is parsed and its content removed,
// with no other step. A given path is looked up in the staged or current state, and then the
// content, the working file and the state's node are dealt with in that order, each step starting
// only after the one before it succeeded. The new staged anchor is written last, so a failure on
// the way leaves the anchor as it was.
template <class T>
using ObliterateResult = Result<T, ObliterateError>;

// Holds both texts as the caller gave them. A non-empty address decides the form, and the path is
// then ignored.
struct ObliterateRequest {
  std::string address;
  std::string path;
};

error_set::Traced<ObliterateError> no_working_tree() {
  return error_set::new_traced<ObliterateError>(
      error_set::InvalidArguments{"repository context has no working-tree path"});
}

// The state the path is looked up in: the staged one when anchored, else the current one, which
// then becomes the staged state as a child of the current revision.
struct ChosenState {
  revision::StateRef state;
  // Tells stage_and_store whether the state already is a staged one or must first be turned into a
  // child of the current revision.
  bool staged = false;
  // The current revision's address, filled in both cases but read only when nothing was staged.
  base::Address current;
};

// Reads the current anchor first, since it is both the fallback and the parent of a new staged
// state; failing to read it ends the call. With current A and staged S the result is state S,
// staged true, current A; with nothing staged it is state A, staged false, current A.
asio::awaitable<ObliterateResult<ChosenState>> staged_or_current(const revision::RepositoryRef& repository) {
  auto current = co_await revision::load_current_anchor(repository);
  VESK_CO_TRY(anchor, forward<ObliterateError>(std::move(current), "Failed to deserialize current revision anchor"));
  auto staged = co_await revision::load_staged_anchor(repository);
  // The order of the tests matters: the result and the optional inside it must both hold a value
  // before the address is read. An anchor holding the default address counts as nothing staged.
  const bool has_staged = staged && *staged && **staged != base::Address{};
  const base::Address address = has_staged ? **staged : anchor.address;
  revision::StateRepositoryRef states = revision::repository_states(repository);
  auto opened = co_await revision::deserialize_state(address, *states);
  VESK_CO_TRY(state, forward<ObliterateError>(std::move(opened), "Failed to deserialize state"));
  co_return ChosenState{std::move(state), has_staged, anchor.address};
}

// Changes the state behind the chosen handle in place, even though the struct itself is passed as
// const. The node must therefore come from a lookup in this same state.
asio::awaitable<ObliterateResult<void>> stage_and_store(const revision::RepositoryRef& repository,
                                                        const ChosenState& chosen, revision::NodeId node) {
  revision::StateRepositoryRef states = revision::repository_states(repository);
  revision::StageCounters counters;
  auto staging = revision::stage_delete_walk(*states, chosen.state, counters, nullptr, node, 0);
  auto staged = co_await std::move(staging);
  VESK_CO_TRY_VOID(forward<ObliterateError>(std::move(staged), "Failed to stage deleted path"));
  // A state loaded from the current revision still carries that revision's own number, parents and
  // metadata. They are replaced before storing: with current A, the number becomes 0, the parent
  // becomes A, and the merge parent and metadata are cleared. A state that was already staged
  // keeps its values.
  if (!chosen.staged) {
    revision::set_state_revision_number(*chosen.state, 0);
    revision::set_state_parent(*chosen.state, chosen.current);
    revision::set_state_merge_parent(*chosen.state, base::Address{});
    revision::set_state_metadata_address(*chosen.state, base::Address{});
  }
  // Storing comes before anchoring because it yields the address the anchor must name, so the
  // anchor never points at a state that has not been stored.
  auto storing = revision::store_revision_state(chosen.state, states);
  auto stored = co_await std::move(storing);
  VESK_CO_TRY(address, forward<ObliterateError>(std::move(stored), "Failed to serialize staged obliterate state"));
  auto anchoring = revision::store_staged_anchor(repository, address);
  auto anchored = co_await std::move(anchoring);
  VESK_CO_TRY_VOID(forward<ObliterateError>(std::move(anchored), "Failed to serialize revision anchor"));
  co_return ObliterateResult<void>{};
}

// Resolves and checks everything before removing anything: the working tree, the path, the state
// and the node. The path is a reference, so the caller must keep the string alive until this
// coroutine has finished.
asio::awaitable<ObliterateResult<void>> obliterate_path(revision::RepositoryRef repository, const std::string& path) {
  auto root = revision::working_tree_path(*repository);
  if (!root) co_return std::unexpected(no_working_tree());
  auto converted = revision::repo_path_from_fs_path(root->string(), path);
  VESK_CO_TRY(repo_path, forward<ObliterateError>(std::move(converted), "resolving user path"));
  auto chosen_state = co_await staged_or_current(repository);
  VESK_CO_TRY(chosen, std::move(chosen_state));
  const std::string text(repo_path.text());
  auto not_found = [&text] { return error_set::new_traced<ObliterateError>(error_set::FileNotFound{text}); };
  revision::StateRepositoryRef states = revision::repository_states(repository);
  auto found = co_await revision::find_node_link(chosen.state, *states, text);
  // A failed lookup and the two node values that name no usable entry are all reported as file not
  // found.
  if (!found || found->node == 0 || found->node == revision::kNoNode) co_return std::unexpected(not_found());
  auto read = co_await revision::read_node_in_state(chosen.state, *states, found->node);
  if (!read) co_return std::unexpected(not_found());
  // Stops a path that names something other than a file, such as a directory, while nothing has
  // been changed yet.
  if ((read->flags & revision::node_flags::File) == 0) {
    co_return std::unexpected(error_set::new_traced<ObliterateError>(error_set::InvalidPath{text}));
  }
  // The address comes from the node in the chosen state, not from hashing the working file, so
  // local edits to the file do not change which content is removed.
  auto removing = revision::obliterate_address(repository, read->address);
  auto removed = co_await std::move(removing);
  VESK_CO_TRY_VOID(std::move(removed));
  // Uses the repository path joined to the root rather than the caller's spelling of it.
  auto unlinking = revision::remove_entry_forced(*root / text);
  auto unlinked = co_await std::move(unlinking);
  if (!unlinked) {
    co_return std::unexpected(error_set::trace_error_with_message<ObliterateError>(
        unlinked.error().code, "Failed to unlink filesystem entry"));
  }
  auto stored = co_await stage_and_store(repository, chosen, found->node);
  co_return stored;
}

asio::awaitable<ObliterateResult<void>> obliterate(revision::RepositoryRef repository, ObliterateRequest request) {
  // An empty address selects the path form, even when the path is empty too. The request lives in
  // this coroutine's frame, which keeps the path reference valid across the await.
  if (request.address.empty()) {
    auto by_path = co_await obliterate_path(std::move(repository), request.path);
    co_return by_path;
  }
  auto parsed = base::parse_address_with_id(request.address);
  if (!parsed) {
    co_return std::unexpected(error_set::new_traced<ObliterateError>(error_set::InvalidAddress{request.address}));
  }
  auto removing = revision::obliterate_address(std::move(repository), *parsed);
  co_return co_await std::move(removing);
}

asio::awaitable<CallOutcome> obliterate_in(revision::RepositoryRef repository, ObliterateRequest request) {
  auto removing = obliterate(std::move(repository), std::move(request));
  auto removed = co_await std::move(removing);
  co_return CallOutcome::from_result(removed);
}

}  // namespace

asio::awaitable<CallOutcome> file_obliterate(OperationCall& call, const VeskFileObliterateArgs& args) {
  ObliterateRequest request{text_of(args.address), text_of(args.path)};
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    return obliterate_in(std::move(repository), request);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
