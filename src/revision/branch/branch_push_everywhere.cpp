/*
 * Runs the single-branch push several times to cover a repository, its layers and its links.
 * `start_of_push` settles the branch and revision, and the resulting request is the template from
 * which the layer and link requests take their switches, merge choice and, by default, their
 * branch. The pushes run one after the other and the first error ends the operation, without
 * undoing those already done.
 */
#include "revision/branch/branch_push_everywhere.h"

#include <utility>

#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_resolution.h"
#include "revision/config/layer_config.h"
#include "revision/config/layer_config_file.h"
#include "revision/content/state_content_access.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::PushError;

struct PushStart {
  base::Id16 branch;
  base::Address revision;
};

// Without a name, the start is the anchor's branch and address, which need not be that branch's
// head. With a name, it is the latest revision of the resolved branch.
asio::awaitable<PushResult<PushStart>> start_of_push(const RepositoryRef& repository,
                                                     const std::optional<std::string>& branch) {
  if (!branch) {
    auto anchor = co_await load_current_anchor(repository);
    VESK_CO_TRY(current, forward<PushError>(std::move(anchor), "loading current anchor"));
    co_return PushStart{current.branch, current.address};
  }
  auto resolving = resolve_branch(repository, *branch);
  auto resolved = co_await std::move(resolving);
  VESK_CO_TRY(found, forward<PushError>(std::move(resolved), "resolving branch identifier"));
  // Text can resolve to a branch that has no local record; there is then no local history to
  // publish.
  if (!found.local) {
    co_return std::unexpected(
        error_set::internal_from_text<PushError>("Unable to push a branch that does not exist in local repository"));
  }
  co_return PushStart{found.id, found.latest};
}

asio::awaitable<PushResult<StateRef>> load_state(const RepositoryRef& repository, base::Address address,
                                                 std::string_view context) {
  const StateRepositoryRef states = repository_states(repository);
  auto loading = deserialize_state(address, *states);
  auto loaded = co_await std::move(loading);
  co_return forward<PushError>(std::move(loaded), context);
}

// A repository without a working tree or without a loadable layer configuration has no layers to
// push, and that is not an error.
asio::awaitable<PushResult<void>> push_layers(const RepositoryRef& repository, const PushRequest& own) {
  auto root = working_tree_path(*repository);
  if (!root) co_return PushResult<void>{};
  auto path = co_await layer_config_path(*root);
  auto config = co_await load_layer_config(std::move(path));
  if (!config) co_return PushResult<void>{};
  for (const Layer& layer : config->layers) {
    auto connecting = connect_layer_repository_remote(repository, layer.repository);
    RepositoryRef source = co_await std::move(connecting);
    auto loading = load_state(source, layer.current, "deserializing layer state");
    VESK_CO_TRY(state, co_await std::move(loading));
    // Each layer is pushed at the revision the configuration names, not at its branch head, and
    // under the main repository's branch id.
    PushRequest request{own.fast_forward_merge, std::move(source), std::move(state), own.branch, layer.current,
                        own.switches, own.enclosing};
    auto pushing = push_branch(std::move(request));
    VESK_CO_TRY_VOID(co_await std::move(pushing));
  }
  co_return PushResult<void>{};
}

// While the own branch is published, each revision pushes the link states it pins. This pass
// pushes the local head of each linked branch instead, which may be newer than the pinned state.
asio::awaitable<PushResult<void>> push_links(const RepositoryRef& repository, const PushRequest& own) {
  auto reloading = load_state(repository, own.revision, "re-deserializing current state for links");
  VESK_CO_TRY(state, co_await std::move(reloading));
  const StateRepositoryRef states = repository_states(repository);
  auto listing = load_link_list(state, *states);
  auto links = co_await std::move(listing);
  if (!links) co_return PushResult<void>{};
  const std::vector<base::Id16> enclosing = enclosing_for_links(own);
  for (const LinkEntry& link : *links) {
    if (links_back(enclosing, link.link_id)) continue;
    auto connecting = connect_repository_remote(repository, link.link_id);
    RepositoryRef linked = co_await std::move(connecting);
    const base::Id16 branch = link.branch == base::Id16{} ? own.branch : link.branch;
    auto head = co_await load_branch_head(linked, branch);
    // No readable head, or a zero one, means that the linked repository has nothing on this
    // branch, so the link is passed over.
    if (!head || *head == base::Address{}) continue;
    auto loading = load_state(linked, *head, "deserializing link state");
    VESK_CO_TRY(link_state, co_await std::move(loading));
    // `linked` is moved from here; its head and state have to be loaded before.
    PushRequest request{own.fast_forward_merge, std::move(linked), std::move(link_state), branch, *head, own.switches,
                        enclosing};
    auto pushing = push_branch(std::move(request));
    VESK_CO_TRY_VOID(co_await std::move(pushing));
  }
  co_return PushResult<void>{};
}

}  // namespace

asio::awaitable<PushResult<void>> push_branch_everywhere(RepositoryRef repository, std::optional<std::string> branch,
                                                         bool fast_forward_merge, PushSwitches switches) {
  auto starting = start_of_push(repository, branch);
  VESK_CO_TRY(start, co_await std::move(starting));
  auto loading = load_state(repository, start.revision, "deserializing current state");
  VESK_CO_TRY(state, co_await std::move(loading));
  // The outermost push has no enclosing repositories. The request is copied into `push_branch`
  // below because the layer and link passes still read it.
  const PushRequest own{fast_forward_merge, repository, std::move(state), start.branch, start.revision, switches, {}};
  auto pushing = push_branch(own);
  VESK_CO_TRY_VOID(co_await std::move(pushing));
  auto layering = push_layers(repository, own);
  VESK_CO_TRY_VOID(co_await std::move(layering));
  auto linking = push_links(repository, own);
  co_return co_await std::move(linking);
}

}  // namespace vesk::revision
