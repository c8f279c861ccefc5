// The walk of clean subtrees: the plain subdirectories a directory's scan entered at once (a
// directory of the same name on both sides, its records in memory) are listed and compared on the
// blocking pool, one directory after another without a task or a hand-back each, as long as every
// entry settles at once: an unchanged file counted by its time record (which vouches for it only
// while everything it holds matches), a few files found modified by their size or their hash (marked
// and reported there) or found unchanged by their hash (counted and their times recorded there), a
// plain subdirectory walked in turn. A directory where anything else is met (a new or missing entry,
// an unchanged file with a dirty mark to clear, a link, a failed listing) is handed back to the full
// scan as the walk goes on, with its listing when a listing slot is free. The directories still to
// walk are shared by the walk's jobs, more of them as the walk widens, up to one per processor.
// Siblings are walked in the order of their nodes, which is the order the scan's preload loads the
// node blocks in; a directory whose blocks are not in memory yet is put aside before it is listed and
// walked once everything else is and its blocks are read (the preload's not read yet, or a block the
// second side was to copy from the first after the first changed it); one whose blocks are still not
// in memory then is handed back.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/scan/scan_types.h"

namespace vesk::revision {

// Whether the walk serves the scan of `context`: the node blocks of both sides' trees stay in memory
// once read (a state keeps a bounded number of them), so that the walk finds the blocks of the
// directories it meets. Beyond that most blocks are read again when a directory needs them, reads
// that the full scan's tasks overlap better than the walk's few jobs.
bool walks_clean_subtrees(const ScanContext& context);

// Walks `directories` (nested contexts of one directory's scan, each a plain directory entered at
// once) and everything clean below them; the files' records it needs are read where the scan's
// preload has not read them yet. Each directory left to the full scan goes to `hand_over`, called in
// the awaiting task, with its listing when it was kept (`listed_ahead`). The changes and counters of
// the directories walked.
asio::awaitable<ScanResult> walk_clean_subtrees(std::vector<ScanContext> directories,
                                              std::function<void(ScanContext)> hand_over);

}  // namespace vesk::revision
