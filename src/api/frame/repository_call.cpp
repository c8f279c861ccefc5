#include "api/frame/repository_call.h"

#include <memory>
#include <optional>
#include <utility>

#include "api/frame/call_repository.h"
#include "api/frame/repository_release.h"

namespace vesk::api {

asio::awaitable<CallOutcome> call_with_repository(OperationCall& call, revision::RepositoryAccess access,
                                                  RepositoryOperation operation,
                                                  revision::StoresOpenedHook stores_opened) {
  auto opening = revision::open_repository(call.write_token, call.repository_root, access, call.default_directory,
                                           std::move(stores_opened));
  auto opened = co_await std::move(opening);
  if (!opened) co_return CallOutcome::from_error(opened.error());
  revision::RepositoryRef repository = std::move(*opened);
  std::optional<CallOutcome> outcome;
  {
    // The operation's frame, with its own reference, is gone before the repository is let go.
    auto running = operation(repository);
    outcome.emplace(co_await std::move(running));
  }
  auto finishing = open_repository_for_call(std::move(repository));
  FinishedRepository finished = co_await std::move(finishing);
  release_repository_after_call(finished.repository);
  if (finished.flush_failure && outcome->code() == 0) co_return std::move(*finished.flush_failure);
  co_return std::move(*outcome);
}

}  // namespace vesk::api
