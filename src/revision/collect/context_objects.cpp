/*
 * Adapts an open repository to the `RepositoryObjects` interface, forwarding each request to the
 * repository at the time of the call and caching nothing.
 */
#include "revision/collect/context_objects.h"

#include <memory>
#include <utility>

#include "revision/content/remote_session_source.h"
#include "revision/content/store_call_options.h"

namespace vesk::revision {
namespace {

class ContextObjects final : public RepositoryObjects {
 public:
  explicit ContextObjects(RepositoryRef repository) : repository_(std::move(repository)) {}
  storage::StoreHandle immutable_store() const override { return repository_->immutable_store(); }
  base::Id16 repository_id() const override { return repository_->repository_id(); }
  // Options are built anew on each call, so a caller may move them into its read, as `list_parts`
  // does, without affecting other tasks.
  storage::StoreOptions store_options() const override { return make_store_options(*repository_); }
  storage::RemoteSource remote_session_source() const override { return make_remote_session_source(repository_); }

 private:
  RepositoryRef repository_;
};

}  // namespace

RepositoryObjectsRef repository_objects(RepositoryRef repository) {
  return std::make_shared<ContextObjects>(std::move(repository));
}

}  // namespace vesk::revision
