// Finding one revision in the history of a branch: a walk from a start revision (or the branch's
// latest) back along first parents that asks a caller's matcher about each revision, until the
// matcher accepts one or gives up, the first revision is passed or an optional limit on the number
// of revisions examined is reached. Revisions not held locally are fetched from the server's
// history before they are opened. Runs inside the calling task; nothing is spawned and no lock is
// held.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string_view>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "storage/concurrency/async.h"

namespace vesk::revision {

template <class T>
using FindResult = Result<T, error_set::MergeError>;

inline constexpr std::string_view kNoRevisionFound = "no revision found";
inline constexpr std::string_view kSearchLimitReached = "search limit reached";

// Where a walk starts: the branch, and the revision to start from (all zero: the branch's latest,
// as the server knows it, else as this repository does).
struct SearchStart {
  base::Id16 branch;
  base::Address signature;
};

// What a matcher says of one revision.
enum class SearchVerdict {
  Match,     // this revision is the answer
  Continue,  // go on with its parent
  Abort,     // stop: nothing further back can match
};

// Asked once per revision with its opened state and, when the walk loads metadata, the revision's
// metadata blob (null otherwise).
using RevisionMatcher = std::function<SearchVerdict(const State& state, const MetadataBlob* metadata)>;

// A failure made from a message: an `Internal` holding the message as text, one frame at `loc`.
error_set::Traced<error_set::MergeError> new_find_error(std::string_view message,
                                                        std::source_location loc = std::source_location::current());

// The signature of the first revision the matcher accepts. "no revision found" when the first
// revision is passed or the matcher gives up; "search limit reached" when more than `limit`
// revisions would be examined; a revision that cannot be opened fails with "deserializing state",
// its metadata (with `load_metadata`) with "deserializing metadata".
storage::Task<FindResult<base::Address>> search_branch_history(RepositoryRef repository, SearchStart start,
                                                               std::optional<uint64_t> limit, bool load_metadata,
                                                               RevisionMatcher matcher);

// The revision numbered `number` on the line of history from `start`; the walk gives up at the
// first revision numbered lower.
storage::Task<FindResult<base::Address>> find_revision(RepositoryRef repository, SearchStart start,
                                                       uint64_t number);

}  // namespace vesk::revision
