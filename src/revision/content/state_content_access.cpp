/*
 * Gathers what the state code needs from an open repository and wraps it as a state repository.
 * Its opener connects a linked repository and wraps that one the same way, so links inside linked
 * repositories open by the same path.
 */
#include "revision/content/state_content_access.h"

#include "revision/content/remote_session_source.h"
#include "revision/content/store_call_options.h"
#include "revision/repository/remote_connect.h"

namespace vesk::revision {
namespace {

asio::awaitable<Result<StateRepositoryRef, error_set::StateError>> open_linked_states(RepositoryRef source,
                                                                                     base::Id16 linked) {
  RepositoryRef context = co_await connect_repository_remote(std::move(source), linked);
  co_return repository_states(std::move(context));
}

}  // namespace

ContentStoreAccess state_content_access(const RepositoryRef& repository, storage::TrackerHandle tracker) {
  ContentStoreAccess access;
  access.store = repository->immutable_store();
  access.partition = repository->repository_id();
  // A new source on each call, so two accesses do not share a cached session, though they share
  // the repository's connection.
  access.remote = make_remote_session_source(repository);
  access.tracker = std::move(tracker);
  access.read_options = make_store_options(*repository);
  access.write_options = store_write_options(repository);
  return access;
}

StateRepositoryRef repository_states(RepositoryRef repository) {
  // Id and access are read before the opener takes over the pointer by move.
  const base::Id16 id = repository->repository_id();
  ContentStoreAccess access = state_content_access(repository);
  LinkedRepositoryOpener opener = [source = std::move(repository)](base::Id16 linked) {
    return open_linked_states(source, linked);
  };
  return std::make_shared<ContentStateRepository>(id, std::move(access), std::move(opener));
}

}  // namespace vesk::revision
