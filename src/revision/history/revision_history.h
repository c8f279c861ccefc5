// The history of a revision: from a start found by the caller's options (a revision specifier, a
// branch's head, or the working copy's current revision) back along first parents, each revision
// reported to the caller as a history entry event (165) followed by its metadata entries, the first
// one preceded by the history's branch event (164). The walk stops after a number of revisions, at
// the first revision older than a date, or after the first revision of another branch. Runs inside
// the calling task; at most one state and one metadata blob are held at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/history/revision_spec.h"
#include "revision/repository/repository_context.h"
#include "storage/concurrency/async.h"

namespace vesk::revision {

inline constexpr uint32_t kDefaultHistoryLength = 100;
inline constexpr std::string_view kRevisionAndBranchGiven = "cannot specify both revision and branch in history options";

struct HistoryOptions {
  std::optional<std::string> revision{};  // revision specifier of the start
  std::optional<std::string> branch{};    // branch name or id whose head is the start
  uint64_t date = 0;                    // 0: no bound; else stop at the first "timestamp" below it
  uint32_t length = 0;                  // most revisions reported; 0 means 100
  bool only_branch = false;             // stop after the first revision of another branch
  // The call's switches: lookups for the revision specifier, and which head starts a branch or the
  // working copy's history (`local`: the local head, `remote`: the server's).
  RevisionLookup lookup{};
  bool local = false;
  bool remote = false;
};

using HistoryResult = Result<void, error_set::RevisionHistoryError>;

// Sends the metadata entries of one blob to the caller.
using MetadataEntrySender = std::function<Result<void, error_set::MetadataError>(std::span<const uint8_t> blob)>;

// Walks the history as `options` ask, sending its events; success also when nothing is reported.
storage::Task<HistoryResult> revision_history(RepositoryRef repository, HistoryOptions options,
                                              MetadataEntrySender send_metadata);

}  // namespace vesk::revision
