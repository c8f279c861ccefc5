#include "revision/realize/realize_link_content.h"

#include "error_set/messages/context.h"

namespace vesk::revision {

// The tree clone of a linked repository is not part of this library yet: a link addition is
// refused instead of leaving the link's directory empty as if it had been filled.
asio::awaitable<RealizeResult<void>> realize_link_content(RepositoryRef, RepoPath, Node) {
  auto refused = error_set::make_traced(error_set::RealizeError(error_set::NotSupported{}));
  refused.trace.push(error_set::TraceFrame::at(std::source_location::current(),
                                               error_set::SharedText::copy(error_set::msg::fs_realize::kFailedToSyncLink)));
  co_return std::unexpected(std::move(refused));
}

}  // namespace vesk::revision
