// Steps that merging a branch into a linked repository shares, whether every link is merged or
// only the one at a path: where the source branch stands inside the linked repository, and writing
// a linked merge's conflicts into the host's working tree below the link. Run under the host's
// write token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/merge/merge_result.h"
#include "revision/merge/merge_start.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// Why a link was not merged, as event 30 reports it.
enum class LinkSkip : uint8_t { AutoFollowDisabled = 0, Inaccessible = 1, PinMatchesSource = 2, NoDivergence = 3 };

void send_link_skip(std::string_view path, const base::Id16& linked, LinkSkip status);

// A path as `node_path_in_state` names it; the empty text is the root.
std::optional<RepoPath> repo_path_of(std::string_view text);

// The head of the source branch inside the linked repository: the server's when the repository is
// connected, else the local one (all zero when neither is known). A server that does not know the
// branch leaves the local head; any other failure of asking it fails ("loading remote branch latest").
asio::awaitable<MergeResult<base::Address>> linked_source_head(const RepositoryRef& linked,
                                                               const base::Id16& source_branch);

// A link whose merge left conflicts, to be written below the link path.
struct LinkConflict {
  std::string path;
  RepositoryRef linked;
  std::string target_path;  // the mounted directory inside the linked repository
  MergeConflictSet set;
};

// A linked repository's merge reaches only its own files: a change of the computed merge that lies
// in a repository linked inside it (a link two or more levels below the host) would be applied
// without its conflicts, so such a merge is refused, before anything of it is written.
MergeResult<void> refuse_changes_below_nested_links(std::string_view link_path, const RepositoryContext& linked,
                                                   const ComputedMerge& merge);

// Stores `staged` and names it in the repository's staged anchor; a failure of either step carries
// the context given for it. The stored state's address.
asio::awaitable<MergeResult<base::Address>> store_staged_with_anchor(const RepositoryRef& repository,
                                                                     const StateRepositoryRef& states, StateRef staged,
                                                                     std::string_view state_context,
                                                                     std::string_view anchor_context);

// Writes the conflicts of a linked repository's merge, which that repository keeps staged, into
// the host's working tree below the link, and reports each path.
asio::awaitable<MergeResult<void>> realize_link_conflicts(const RepositoryRef& repository, const LinkConflict& conflict);

}  // namespace vesk::revision
