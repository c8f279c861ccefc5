// The phases of a repository status that report changed paths: what the staged state changes
// against the current one (in the repository, optionally checking dirty marks against the working
// tree, and in each layer), what the working tree changes against the staged state, and the summary
// of what was counted. One event per reported change.
#pragma once

#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/scan/scan_types.h"
#include "revision/status/status_revision.h"
#include "revision/status/status_types.h"
#include "vesk/events.h"

namespace vesk::revision {

struct StagedReportOptions {
  bool scan = false;         // the scan phase reports changes that are only dirty
  bool check_dirty = false;  // verify dirty marks against the files
};

// The changes from `current` to `staged` below `path` (all without one).
asio::awaitable<StatusResult<void>> report_staged_changes(RepositoryRef context, StateRef current, StateRef staged,
                                                          StatusPath path, std::shared_ptr<StatusSummary> summary,
                                                          StagedReportOptions options);

// The changes of one layer below `layer_path` in its repository, reported under its mount.
asio::awaitable<StatusResult<void>> report_layer_staged_changes(RepositoryRef context, StateRef current,
                                                                StateRef staged, RepoPath layer_path,
                                                                std::string source_path, std::string target_path);

// The working tree's changes against `staged` below `path` (all without one), with the layers in
// `mounts` scanned where they are mounted; sent once `revision` has been reported, and not at all
// when it failed.
asio::awaitable<StatusResult<void>> scan_status_path(RepositoryRef context, StateRef staged, StateRef current,
                                                     StatusPath path,
                                                     LinkedEntries mounts,
                                                     std::shared_ptr<StatusSummary> summary,
                                                     std::shared_ptr<StatusRevisionStep> revision);

// The staged phase over every path and every overlapping layer, run concurrently.
asio::awaitable<StatusResult<void>> run_staged_phase(const RepositoryRef& context, const StateRef& current,
                                                     const StateRef& staged, const std::vector<StatusPath>& paths,
                                                     const std::vector<LayerStatus>& layers,
                                                     const std::shared_ptr<StatusSummary>& summary,
                                                     StagedReportOptions options);

// The scan phase, one path after another; a path that is neither in `staged` nor on disk is reported
// on its own and not scanned. Runs beside `revision` and reports nothing before it (see
// `StatusRevisionStep`); stops once it finds it failed.
asio::awaitable<StatusResult<void>> run_scan_phase(const RepositoryRef& context, const StateRef& staged,
                                                   const StateRef& current, const std::vector<StatusPath>& paths,
                                                   const LinkedEntries& mounts,
                                                   const std::shared_ptr<StatusSummary>& summary,
                                                   const std::shared_ptr<StatusRevisionStep>& revision);

// Logs and sends the summary.
void send_status_summary(const StatusSummary& summary);

// Whether the change carries the dirty mark.
bool marked_dirty(const NodeChange& change);

// The event of one change with `size` as the reporter measured it and its dirty byte.
void send_status_change(const NodeChange& change, uint64_t size, bool dirty);

}  // namespace vesk::revision
