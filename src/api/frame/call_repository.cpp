#include "api/frame/call_repository.h"

#include <string>
#include <utility>

#include "api/context/execution_context.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/store_tasks.h"

namespace vesk::api {

asio::awaitable<std::weak_ptr<revision::RepositoryContext>> open_repository_for_call(revision::RepositoryRef repository) {
  const auto call = try_current_execution_context();
  {
    revision::ConnectOutcome outcome = co_await revision::get_remote_connection(*repository);
    if (outcome && call != nullptr) {
      (*outcome)->register_call_id(repository->repository_id(), std::string(call->call_id()));
    }
  }

  const bool flush = call != nullptr && call->args().record().repository_task_flag != 0;
  revision::spawn_store_flush(*repository, flush);
  if (call != nullptr) {
    if (auto linger = call_keep_alive(call->args().record())) revision::keep_stores_alive(*repository, *linger);
  }
  std::weak_ptr<revision::RepositoryContext> weak = repository;
  repository.reset();
  co_return weak;
}

std::optional<std::chrono::seconds> call_keep_alive(const VeskCommonArgs& common) {
  if (common.periodic_task == 0) return std::nullopt;
  return revision::keep_alive_duration(common.periodic_interval);
}

asio::awaitable<revision::ConnectOutcome> connect_repository_task(revision::ConnectRequest request) {
  uint32_t setting = 0;
  if (const auto call = try_current_execution_context()) setting = call->args().record().connection_option;
  co_return co_await revision::open_repository_connection(std::move(request), setting);
}

}  // namespace vesk::api
