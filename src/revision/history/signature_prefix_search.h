// Finding a revision from the first digits of its signature: in one branch's history, or in the
// given branch first and then in every branch this repository and its server know. Runs inside the
// calling task, one walk after another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/types/typed_bytes.h"
#include "revision/history/find_revision.h"
#include "revision/repository/repository_context.h"
#include "storage/concurrency/async.h"

namespace vesk::revision {

inline constexpr std::string_view kSignatureTooShort = "signature too short";
inline constexpr std::string_view kSignatureTooLong = "signature too long";

// True when the 64 lower-case hexadecimal digits of `signature` begin with `prefix` (bytewise).
bool signature_hex_starts_with(const base::Address& signature, std::string_view prefix);

// The newest revision of `branch` (from its latest) whose signature begins with `prefix`, compared
// without regard to case. An empty prefix is "signature too short", one above 64 bytes "signature
// too long", both before anything is read.
storage::Task<FindResult<base::Address>> search_branch_by_signature_prefix(std::optional<uint64_t> limit,
                                                                           RepositoryRef repository,
                                                                           std::string prefix, base::Id16 branch);

// The prefix search over `branch` (unless all zero), then over every other local branch in store
// order, then over every branch the server lists; the first success wins, single failures are
// dropped, and "no revision found" ends a search that found nothing.
storage::Task<FindResult<base::Address>> find_revision_by_signature_prefix(std::optional<uint64_t> limit,
                                                                           RepositoryRef repository,
                                                                           std::string prefix, base::Id16 branch);

}  // namespace vesk::revision
