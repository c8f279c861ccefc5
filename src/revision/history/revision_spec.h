// Revision specifiers: the text by which a caller names a revision, turned into the revision's
// signature. A specifier is a full signature (64 hex digits, taken as it is), a signature prefix
// (searched on the current branch), or "branch@selector" with the selector "LATEST"/"HEAD" (the
// branch's head) or a revision number, each optionally followed by "~" and a count of first-parent
// steps. Every failure to find a revision is `RevisionNotFound` naming the whole text. Runs inside
// the calling task; it holds no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/types/typed_bytes.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state_error.h"
#include "storage/concurrency/async.h"

namespace vesk::revision {

// Which branch heads a resolution may consult.
enum class HeadSource : uint8_t {
  Both = 0,
  Remote = 1,  // the server's only
  Local = 2,   // the local store's only
};

// What a call lets revision lookups do: the bound on revisions a prefix search examines (none: no
// bound) and where heads may come from.
struct RevisionLookup {
  std::optional<uint64_t> search_limit;
  HeadSource heads = HeadSource::Both;
};

// The lookup settings of a call's switches: `search_limit` 0 is none; `Local` when `offline` or
// `local` is set, else `Remote` when `remote` is set, else `Both`.
RevisionLookup revision_lookup_from_switches(uint32_t search_limit, bool offline, bool local, bool remote);

// The lookup settings of the running call's switches; the defaults outside a call.
RevisionLookup current_revision_lookup();

// The signature of the revision `specifier` names. Sends a revision-lookup event (175) before a
// lookup by number or by a prefix of at most 63 digits.
storage::Task<StateResult<base::Address>> resolve_revision(RevisionLookup lookup, RepositoryRef repository,
                                                           std::string specifier);

// The two parse checks: the value, or `RevisionNotFound` with `specifier` after logging
// "Malformed revision offset {}: {}" or "Malformed revision signature {}: {}".
StateResult<uint64_t> parse_revision_offset(std::string_view text, std::string_view specifier);
StateResult<base::Address> parse_revision_signature(std::string_view text, std::string_view specifier);

// A decimal unsigned 64-bit number with an optional leading "+"; the reason when it is none.
std::expected<uint64_t, std::string> parse_revision_number(std::string_view text);

}  // namespace vesk::revision
