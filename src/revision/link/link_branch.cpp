/*
 * Settles the branch and revision of a link by asking the linked repository's server for branch
 * heads. choose_link_branch looks first at disable_branching and then at the pin; with branching
 * it needs a usable link branch before it applies a pin, and calls create_link_branch when asking
 * for that branch fails. Both functions start from linked_default_branch when the default branch
 * is needed. A failed step ends the coroutine with a link error, except where a fallback is coded.
 */
#include "revision/link/link_branch.h"

#include <utility>
#include <vector>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_names.h"
#include "revision/branch/branch_resolution.h"
#include "revision/branch/remote_branch.h"
#include "revision/content/call_settings.h"
#include "revision/link/link_pin.h"
#include "revision/repository/repository_metadata.h"

namespace vesk::revision {
namespace {

using error_set::LinkError;

constexpr std::string_view kLinkBranchAddTarget = "vesk_revision::link::add";
constexpr std::string_view kLinkTarget = "vesk_revision::link";
// Shared by three steps of create_link_branch: loading the host branch's metadata, reading its
// name, and asking for the default branch's head.
constexpr std::string_view kBranchMetadataFailure = "Failed getting branch metadata";

asio::awaitable<LinkResult<base::Id16>> linked_default_branch(RepositoryRef linked) {
  constexpr std::string_view kFailure = "Failed to load repository metadata";
  auto loading = load_repository_metadata_record(std::move(linked));
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(metadata, forward<LinkError>(std::move(loaded), kFailure));
  co_return metadata.default_branch;
}

}  // namespace

// Takes the request by reference, so it must stay alive until this task ends; choose_link_branch
// ensures that by holding it in its own coroutine frame while it awaits. The creation request goes
// out last, so a failure in an earlier step returns before the server is asked to create a branch.
asio::awaitable<LinkResult<base::Address>> create_link_branch(const LinkBranchRequest& request) {
  const base::Id16 linked_id = request.linked->repository_id();
  auto defaulting = linked_default_branch(request.linked);
  VESK_CO_TRY(default_branch, co_await std::move(defaulting));

  auto syncing = sync_branch_metadata(request.host, request.host_branch);
  auto synced = co_await std::move(syncing);
  VESK_CO_TRY(host_metadata, forward<LinkError>(std::move(synced), kBranchMetadataFailure));
  VESK_CO_TRY(host_name, forward<LinkError>(read_branch_name(host_metadata), kBranchMetadataFailure));
  // Not unwrapped like the name: a category that cannot be read becomes an empty string below
  // instead of failing the link.
  auto category = read_branch_category(host_metadata);

  auto asking = ensure_remote_branch_exists(request.connection, linked_id, default_branch);
  auto answered = co_await std::move(asking);
  VESK_CO_TRY(start, forward<LinkError>(std::move(answered), kBranchMetadataFailure));
  VESK_LOG_DEBUG(kLinkTarget, "Creating link branch {} for link id {} at revision {}", host_name,
                 base::id16_to_hex_string(linked_id), base::address32_to_hex_string(start));

  std::string creator = current_call_identity().value_or(std::string());
  auto connecting = request.connection->revision_client(linked_id);
  auto connected = co_await std::move(connecting);
  VESK_CO_TRY(client, forward<LinkError>(std::move(connected), "Not connected"));

  std::string name = host_name;
  auto looking = resolve_branch_id_by_name(request.linked, name);
  // A lookup that yields an id means the name is taken. With host branch "feature" the new name is
  // then "feature-" followed by the host branch id in hex; otherwise it stays "feature".
  if (co_await std::move(looking)) {
    VESK_LOG_DEBUG(kLinkTarget, "Link branch with name {} already exists, appending branch ID", name);
    name = name + "-" + base::id16_to_hex_string(request.host_branch);
  }
  // Reusing the host branch's id is what lets choose_link_branch find this branch by that id next
  // time. The single stack entry records the default branch and the revision the new branch starts
  // from.
  RemoteBranchCreate created{request.host_branch, std::move(name), category ? std::move(*category) : std::string(),
                             std::move(creator), std::vector<BranchStackEntry>{{start, default_branch}}};
  auto creating = client->branch_create(std::move(created));
  auto outcome = co_await std::move(creating);
  VESK_CO_TRY_VOID(forward<LinkError>(std::move(outcome), "Failed to create branch in linked repository"));
  VESK_LOG_DEBUG(kLinkTarget, "Created branch {} at LATEST ({}) in linked repo",
                 base::id16_to_hex_string(request.host_branch), base::address32_to_hex_string(start));
  co_return start;
}

asio::awaitable<LinkResult<LinkBranchChoice>> choose_link_branch(LinkBranchRequest request) {
  const base::Id16 linked_id = request.linked->repository_id();
  if (request.disable_branching) {
    // The pin supplies both halves of the choice here, so the default branch is neither loaded nor
    // asked for.
    if (request.pin) {
      auto resolving = resolve_link_pin(*request.pin, request.linked);
      VESK_CO_TRY(pinned, co_await std::move(resolving));
      co_return LinkBranchChoice{pinned.branch, pinned.revision};
    }
    auto defaulting = linked_default_branch(request.linked);
    VESK_CO_TRY(default_branch, co_await std::move(defaulting));
    auto asking = ensure_remote_branch_exists(request.connection, linked_id, default_branch);
    auto answered = co_await std::move(asking);
    VESK_CO_TRY(latest, forward<LinkError>(std::move(answered), "Failed to load link latest"));
    VESK_LOG_DEBUG(kLinkBranchAddTarget, "Using default branch {} at LATEST ({})", base::id16_to_hex_string(default_branch),
                   base::address32_to_hex_string(latest));
    co_return LinkBranchChoice{default_branch, latest};
  }

  // Any failure of the question counts as a missing link branch.
  auto asking = ensure_remote_branch_exists(request.connection, linked_id, request.host_branch);
  auto existing = co_await std::move(asking);
  base::Address latest;
  if (existing) {
    latest = *existing;
    VESK_LOG_DEBUG(kLinkBranchAddTarget, "Using existing link branch at LATEST ({})", base::address32_to_hex_string(latest));
  } else {
    // The error of the failed question is dropped; if creation fails too, the caller sees the
    // creation error.
    auto creating = create_link_branch(request);
    VESK_CO_TRY(start, co_await std::move(creating));
    latest = start;
  }
  // The pin replaces the revision only. A pin that resolves to revision R on another branch still
  // gives {host_branch, R}, because pinned.branch is ignored in this mode.
  if (request.pin) {
    auto resolving = resolve_link_pin(*request.pin, request.linked);
    VESK_CO_TRY(pinned, co_await std::move(resolving));
    VESK_LOG_DEBUG(kLinkBranchAddTarget, "Using pinned revision {} on branch {}", base::address32_to_hex_string(pinned.revision),
                   base::id16_to_hex_string(request.host_branch));
    co_return LinkBranchChoice{request.host_branch, pinned.revision};
  }
  co_return LinkBranchChoice{request.host_branch, latest};
}

}  // namespace vesk::revision
