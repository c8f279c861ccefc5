// The instance operations: listing the working copies registered for the repository, pruning those
// whose directory has gone, and registering this working copy again under its present location.
#include <string>
#include <utility>

#include "api/frame/repository_call.h"
#include "api/repository/store_bodies.h"
#include "revision/repository/instance_events.h"
#include "revision/repository/instance_prune.h"
#include "revision/repository/instance_registry.h"

namespace vesk::api {
namespace {

// Each of the three operations below takes the opened repository by value and hands its reference
// on to one revision function, whose result, success or failure, becomes the call's outcome. They
// are passed by name to call_with_repository, which supplies the repository.
asio::awaitable<CallOutcome> list(revision::RepositoryRef repository) {
  co_return CallOutcome::from_result(co_await revision::report_instances(std::move(repository)));
}

asio::awaitable<CallOutcome> prune(revision::RepositoryRef repository) {
  co_return CallOutcome::from_result(co_await revision::prune_instances(std::move(repository)));
}

asio::awaitable<CallOutcome> update_path(revision::RepositoryRef repository) {
  const auto& root = repository->working_tree_root();
  // The text is copied out before the next line moves the repository away, since root may refer
  // into it. A repository without a working tree does not fail here: the literal <unset> is passed
  // on as its path.
  std::string path = root ? root->string() : std::string("<unset>");
  co_return CallOutcome::from_result(co_await revision::update_instance_path(std::move(repository), std::move(path)));
}

}  // namespace

asio::awaitable<CallOutcome> repository_instance_list(OperationCall& call, const VeskRepositoryInstanceListArgs&) {
  // Listing asks for read access, while pruning and the path update below ask for write access.
  auto running = call_with_repository(call, revision::RepositoryAccess::Read, list);
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> repository_instance_prune(OperationCall& call, const VeskRepositoryInstancePruneArgs&) {
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, prune);
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> repository_update_path(OperationCall& call, const VeskRepositoryUpdatePathArgs&) {
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, update_path);
  co_return co_await std::move(running);
}

}  // namespace vesk::api
