// Loading and closing revision trees.
#include <string>
#include <utility>

#include "api/revision_tree/tree_bodies.h"
#include "api/revision_tree/tree_call.h"
#include "api/revision_tree/tree_errors.h"
#include "api/storage/storage_call.h"
#include "revision/content/state_content_access.h"
#include "revision/state/state_load.h"

namespace vesk::api {
namespace {

// The connection of the tree's repository through the storage handle's remote, or `NoRemote` for a
// handle opened without one. A failure here does not fail the load: the context keeps it and
// hands it to whoever needs the remote later.
asio::awaitable<revision::ConnectOutcome> tree_connection(const StorageHandle& storage, base::Id16 repository,
                                                          uint32_t connection_setting) {
  // The missing remote is returned as a value, so the load goes on with the local stores.
  if (!storage.remote) co_return std::unexpected(error_set::new_traced<storage::TransportError>(error_set::NoRemote{}));
  auto connecting = handle_connection(*storage.remote, storage.remote->store_connections, repository, connection_setting);
  co_return co_await std::move(connecting);
}

revision::RepositoryRef tree_context(const StorageHandle& storage, base::Id16 repository,
                                     revision::ConnectOutcome connection) {
  return std::make_shared<revision::RepositoryContext>(revision::new_repository_context(
      std::nullopt, storage.immutable_store, storage.mutable_store, repository, base::Id16{}, std::move(connection),
      nullptr, true));
}

CallOutcome tree_load_failure(error_set::Traced<error_set::TreeLoadError> error) {
  return CallOutcome::from_error(error);
}

}  // namespace

// The handle is published after the state has been read, so a failed load leaves no id behind.
// Failures return their error without sending a load event; success sends the event that carries
// the new id.
asio::awaitable<CallOutcome> revision_tree_load(OperationCall& call, const VeskRevisionTreeLoadArgs& args) {
  StorageHandleRef storage = get_storage_handle(args.store.handle_id);
  if (!storage) {
    co_return tree_load_failure(error_set::new_traced<error_set::TreeLoadError>(
        error_set::InvalidArguments{std::string(kUnknownHandleText)}));
  }
  const base::Id16 repository = id16_of(args.repository);
  const uint32_t setting = call.context.args().record().connection_option;
  revision::ConnectOutcome connection = co_await tree_connection(*storage, repository, setting);
  revision::RepositoryRef context = tree_context(*storage, repository, std::move(connection));
  revision::StateRepositoryRef states = revision::repository_states(context);
  auto state = co_await revision::deserialize_state(address_of(args.revision_hash), *states);
  // The mapping keeps the three not-found kinds visible to the caller, so a revision that does not
  // exist can be told from a read that broke.
  if (!state) co_return tree_load_failure(map_state_error_to_tree_load_error(std::move(state.error())));

  auto tree = std::make_shared<RevisionTreeHandle>();
  // The locals are moved from here on, so anything that still needs `storage`, `context` or
  // `states` must run above this point.
  tree->storage = std::move(storage);
  tree->context = std::move(context);
  tree->states = std::move(states);
  tree->state = std::move(*state);
  tree->repository = repository;
  // Inserted last, because from here on other threads can look the tree up and read its plain
  // fields without a lock.
  const uint64_t id = insert_revision_tree(std::move(tree));
  send_record_event(VESK_EVENT_REVISION_TREE_LOAD, VeskRevisionTreeLoadEventData{VeskRevisionTree{id}});
  co_return CallOutcome::success();
}

asio::awaitable<CallOutcome> revision_tree_close(OperationCall&, const VeskRevisionTreeCloseArgs& args) {
  // Removal decides between competing closes: the one that gets the tree drains it, and another
  // with the same id finds nothing and reports invalid input. It also stops new lookups from
  // finding the tree before the wait begins.
  RevisionTreeRef tree = remove_revision_tree(args.handle.handle_id);
  if (!tree) {
    send_record_event(VESK_EVENT_REVISION_TREE_CLOSE, VeskRevisionTreeCloseEventData{args.id, kQueryInvalid, 0});
    co_return invalid_tree_input(kUnknownTreeText);
  }
  // Calls hold their guards until their results are reported, so the close event below follows the
  // results of the queries that were still running.
  co_await drain_revision_tree(*tree);
  send_record_event(VESK_EVENT_REVISION_TREE_CLOSE, VeskRevisionTreeCloseEventData{args.id, kQueryOk, 0});
  // Gives up this reference before success is returned, so the tree is normally freed by then. A
  // lookup that is just backing out may keep it a moment longer.
  tree.reset();
  co_return CallOutcome::success();
}

}  // namespace vesk::api
