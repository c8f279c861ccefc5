// The body of vesk_link_add: the repository opened for writing, the arguments turned into engine
// values, and the engine's link add.
#include "api/link/link_add_body.h"

#include <utility>

#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/link/link_bodies.h"
#include "api/link/link_operations.h"
#include "api/repository/create_bodies.h"
#include "revision/link/link_add.h"
#include "revision/path/resolve.h"

namespace vesk::api {
namespace {

using error_set::LinkError;

revision::LinkResult<revision::RepoPath> source_repo_path(const std::string& source_path) {
  if (source_path.empty() || source_path == "/" || source_path == "\\") return revision::empty_repo_path();
  return forward<LinkError>(revision::repo_path_from_relative(source_path), "resolving link source path");
}

}  // namespace

LinkAddInput link_add_input(const VeskLinkAddArgs& args) {
  LinkAddInput input;
  input.link = text_of(args.link);
  input.link_path = text_of(args.link_path);
  input.source_path = text_of(args.source_path);
  if (args.pin.len != 0) input.pin = text_of(args.pin);
  input.disable_branching = args.disable_branching != 0;
  return input;
}

asio::awaitable<CallOutcome> add_repository_link(revision::RepositoryRef repository, LinkAddInput input,
                                                 revision::RepositoryServerOpener open_server) {
  auto link_path = link_repo_path(*repository, input.link_path);
  if (!link_path) co_return CallOutcome::from_error(link_path.error());
  auto source_path = source_repo_path(input.source_path);
  if (!source_path) co_return CallOutcome::from_error(source_path.error());
  revision::LinkAddRequest request{std::move(repository), std::move(input.link),  std::move(*link_path),
                                   std::move(*source_path), std::move(input.pin), input.disable_branching,
                                   std::move(open_server)};
  auto adding = revision::add_link(std::move(request));
  auto added = co_await std::move(adding);
  co_return CallOutcome::from_result(added);
}

asio::awaitable<CallOutcome> link_add(OperationCall& call, const VeskLinkAddArgs& args) {
  RepositoryOperation operation = [input = link_add_input(args)](revision::RepositoryRef repository) {
    return add_repository_link(std::move(repository), input, &open_repository_server);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
