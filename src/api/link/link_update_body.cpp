#include "api/link/link_update_body.h"

#include <optional>
#include <utility>

#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/link/link_bodies.h"
#include "api/link/link_operations.h"
#include "revision/link/link_update.h"
#include "revision/path/resolve.h"

namespace vesk::api {
asio::awaitable<CallOutcome> update_repository_link(revision::RepositoryRef repository, std::string link_path,
                                                    std::string pin) {
  auto path = link_repo_path(*repository, link_path);
  if (!path) co_return CallOutcome::from_error(path.error());
  std::optional<std::string> given_pin;
  if (!pin.empty()) given_pin = std::move(pin);
  auto updating = revision::update_link(std::move(repository), std::move(*path), std::move(given_pin));
  auto updated = co_await std::move(updating);
  co_return CallOutcome::from_result(updated);
}

asio::awaitable<CallOutcome> link_update(OperationCall& call, const VeskLinkUpdateArgs& args) {
  RepositoryOperation operation = [link_path = text_of(args.link_path),
                                   pin = text_of(args.pin)](revision::RepositoryRef repository) {
    return update_repository_link(std::move(repository), link_path, pin);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
