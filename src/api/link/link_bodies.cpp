// The link operations inside the call frame: each opens the call's repository (for writing when the
// operation changes the working copy), runs the operation on it and hands back its result.
#include "api/link/link_bodies.h"

#include <string>
#include <utility>

#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/link/link_operations.h"

namespace vesk::api {
namespace {

asio::awaitable<CallOutcome> with_repository(OperationCall& call, revision::RepositoryAccess access,
                                             RepositoryOperation operation) {
  auto running = call_with_repository(call, access, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace

asio::awaitable<CallOutcome> link_list(OperationCall& call, const VeskLinkListArgs&) {
  RepositoryOperation operation = [](revision::RepositoryRef repository) {
    return list_repository_links(std::move(repository));
  };
  co_return co_await with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
}

asio::awaitable<CallOutcome> link_remove(OperationCall& call, const VeskLinkRemoveArgs& args) {
  RepositoryOperation operation = [link_path = text_of(args.link_path)](revision::RepositoryRef repository) {
    return remove_repository_link(std::move(repository), link_path);
  };
  co_return co_await with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
}

}  // namespace vesk::api
