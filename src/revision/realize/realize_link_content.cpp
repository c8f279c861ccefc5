/*
 * Turns a link node into files by cloning. The link's address supplies both the id of the linked
 * repository and the state to read, and its child names the node in that state whose subtree is
 * wanted. The connection and its session come first, and then the state is loaded through the
 * linked repository's own storage.
 */
#include "revision/realize/realize_link_content.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "error_set/convert.h"
#include "error_set/messages/context.h"
#include "revision/clone/clone_pass.h"
#include "revision/clone/clone_tree.h"
#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/node_children.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

namespace msg = error_set::msg::fs_realize;
using error_set::RealizeError;

// The linked repository reached from the host side, its storage sessions started for this call.
asio::awaitable<RealizeResult<RepositoryRef>> connect_linked(RepositoryRef repository, base::Id16 linked_id) {
  RepositoryRef linked = co_await connect_repository_remote(std::move(repository), linked_id);
  auto connection = co_await get_remote_connection(*linked);
  VESK_CO_TRY(connected, forward<RealizeError>(std::move(connection), msg::kFailedToConnectToLinkRemote));
  auto settings = current_call_settings();
  std::string call_id = settings ? std::move(settings->call_id) : std::string();
  auto session = co_await connected->start_session(std::move(call_id), linked_id);
  VESK_CO_TRY_VOID(forward<RealizeError>(std::move(session), msg::kFailedToConnectToLinkRemote));
  co_return linked;
}

}  // namespace

asio::awaitable<RealizeResult<void>> realize_link_content(RepositoryRef repository, RepoPath path, Node link) {
  // Only the success matters here: a repository without a working tree is refused before any
  // connection is made.
  auto root = working_tree_path(*repository);
  if (!root) co_return std::unexpected(error_set::convert_into<RealizeError>(std::move(root.error())));
  VESK_CO_TRY(linked, co_await connect_linked(std::move(repository), link.address.id));
  StateRepositoryRef states = repository_states(linked);
  auto loading = co_await deserialize_state(link.address.address, *states);
  VESK_CO_TRY(state, forward_with<RealizeError>(std::move(loading), [&] {
    return fmt::format(fmt::runtime(msg::kFailedToDeserializeState), base::address32_to_hex_string(link.address.address));
  }));
  // The child's path inside the linked state need not match the link's path in the host: a link at
  // `libs/x` may show the linked directory `src`.
  auto naming = co_await node_path_in_state(state, *states, link.child);
  VESK_CO_TRY(mounted, forward<RealizeError>(std::move(naming), msg::kFailedToFindLinkedNodePath));
  // The clone has a limiter of its own, so its files take no permits from the consumer's, and the
  // consumer handles no further item until the clone has ended.
  CloneTreeRequest request{linked, std::move(state), link.child, repo_path_from_str(mounted), std::move(path),
                           new_file_inflight_limiter(), CloneFileSettings{}};
  auto cloning = co_await clone_linked_repository_tree(std::move(request));
  co_return forward<RealizeError>(std::move(cloning), msg::kFailedToSyncLink);
}

}  // namespace vesk::revision
