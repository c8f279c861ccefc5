// The walk of clean subtrees: the plain subdirectories a directory's scan entered at once (both
// sides share them and their records are in memory) are listed and compared on the blocking pool,
// one directory after another without a task or a hand-back each, as long as every entry settles
// at once: an unchanged file counted, a plain subdirectory walked in turn. A directory where
// anything else is met (a changed, new or missing entry, a block or record not in memory, a link,
// a failed listing) is handed back to the full scan as the walk goes on, with its listing when a
// listing slot is free. The
// directories still to walk are shared by the walk's jobs, more of them as the walk widens, up to
// one per processor. A directory whose node blocks are not in memory yet is not listed: its blocks
// are loaded (behind the scan's preload when one loads them) and it is walked again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/scan/scan_types.h"

namespace vesk::revision {

// Walks `directories` (nested contexts of one directory's scan, each a plain directory entered at
// once) and everything clean below them. Waits first for `mtimes_loaded` when given, so that the
// files' records are in memory. Each directory left to the full scan goes to `hand_over`, called in
// the awaiting task, with its listing when it was kept (`listed_ahead`). The files found unchanged.
asio::awaitable<uint64_t> walk_clean_subtrees(std::vector<ScanContext> directories,
                                              std::shared_ptr<MtimesLoaded> mtimes_loaded,
                                              std::function<void(ScanContext)> hand_over);

}  // namespace vesk::revision
