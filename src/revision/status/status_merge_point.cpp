/*
 * Searches the branch history repeatedly, each time stopping at the branch point or at the next
 * merge, and returns once a merge turns out to come from the parent branch. The branch of a merged
 * revision is known only from its metadata, so it is checked after the search has stopped. Merges
 * from other branches are passed over.
 */
#include "revision/status/status_merge_point.h"

#include "base/log/log.h"
#include "revision/content/state_content_access.h"
#include "revision/history/find_revision.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/content_object_store.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
asio::awaitable<StatusResult<base::Address>> find_parent_merge_point(RepositoryRef context, base::Id16 branch,
                                                                     base::Address start,
                                                                     base::Address branch_point,
                                                                     base::Id16 parent_branch) {
  const StateRepositoryRef repository = repository_states(context);
  for (;;) {
    // The walk would take an all-zero start for the branch's latest; here it means the history ended.
    if (start == base::Address{}) co_return base::Address{};
    // Matches any merge, whatever branch it came from, because telling the branch needs further
    // loads that this synchronous callback does not make.
    RevisionMatcher matcher = [branch_point](const State& state, const MetadataBlob*) {
      const bool found = revision_state_address(state) == branch_point || state_merge_parent(state) != base::Address{};
      return found ? SearchVerdict::Match : SearchVerdict::Continue;
    };
    auto searched = co_await search_branch_history(context, SearchStart{branch, start}, std::nullopt, false,
                                                   std::move(matcher));
    // A search that ends without a match gives the zero address, not an error.
    if (!searched) co_return base::Address{};
    const base::Address found = *searched;
    // Tested before the merge is examined, so a branch point that is itself a merge still ends the
    // walk.
    if (found == branch_point) {
      VESK_LOG_DEBUG(kStatusTarget, "Found branch point {} as last merged in from parent branch",
                     base::address32_to_hex_string(found));
      co_return found;
    }
    auto merge_loaded = co_await deserialize_state(found, *repository);
    VESK_CO_TRY(merge_state, with_status_context(std::move(merge_loaded), "deserializing branch state"));
    // Not zero here: a match that is not the branch point was accepted only for its merge parent.
    const base::Address merged = state_merge_parent(*merge_state);
    auto merged_loaded = co_await deserialize_state(merged, *repository);
    VESK_CO_TRY(merged_state, with_status_context(std::move(merged_loaded), "deserializing parent state"));
    ContentObjectStore objects(state_content_access(context));
    auto blob_loaded = co_await load_metadata_blob(objects, state_metadata_address(*merged_state));
    VESK_CO_TRY(blob, with_status_context(std::move(blob_loaded), "deserializing parent metadata"));
    VESK_CO_TRY(merged_branch, with_status_context(metadata_blob_get_branch(blob), "reading parent branch from metadata"));
    if (merged_branch == parent_branch) {
      VESK_LOG_DEBUG(kStatusTarget, "Found revision {} as last merged in from parent branch",
                     base::address32_to_hex_string(merged));
      co_return merged;
    }
    // Continues at the parent, since starting at the same merge would match it again and never
    // end.
    start = state_parent(*merge_state);
  }
}

}  // namespace vesk::revision
