#include "api/layer/layer_operations.h"

#include <utility>

#include "revision/layer/layer_list.h"

namespace vesk::api {

asio::awaitable<CallOutcome> list_repository_layers(revision::RepositoryRef repository) {
  auto listing = revision::list_layers(std::move(repository));
  auto listed = co_await std::move(listing);
  co_return listed ? CallOutcome::success() : CallOutcome::from_error(listed.error());
}

}  // namespace vesk::api
