#include "revision/content/state_content_access.h"

#include "revision/content/remote_session_source.h"
#include "revision/content/store_call_options.h"

namespace vesk::revision {

ContentStoreAccess state_content_access(const RepositoryRef& repository, storage::TrackerHandle tracker) {
  ContentStoreAccess access;
  access.store = repository->immutable_store();
  access.partition = repository->repository_id();
  access.remote = make_remote_session_source(repository);
  access.tracker = std::move(tracker);
  access.read_options = make_store_options(*repository);
  access.write_options = store_write_options(repository);
  return access;
}

}  // namespace vesk::revision
