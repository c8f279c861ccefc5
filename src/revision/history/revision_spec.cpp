/*
 * Turns the text of a revision specifier into one revision address. resolve_revision cuts off an
 * optional "~offset" and sends the rest down one of three paths: 64 hex digits are taken as the
 * address, hex text of another length is searched as a prefix on the current branch, and
 * "branch@selector" is resolved through the branch's heads or the server's listing. walk_back then
 * applies the offset along first parents. Helpers return an empty optional when nothing was found,
 * which resolve_revision turns into RevisionNotFound naming the whole specifier.
 */
#include "revision/history/revision_spec.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/call_event.h"
#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_resolution.h"
#include "revision/branch/remote_branch.h"
#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/history/branch_history_walk.h"
#include "revision/history/find_revision.h"
#include "revision/history/revision_state_history.h"
#include "revision/history/signature_prefix_search.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_load.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kRevisionSpecTarget = "vesk_revision::revision";
constexpr size_t kSignatureDigits = 64;

using Resolved = StateResult<base::Address>;

error_set::Traced<error_set::StateError> revision_not_found(std::string_view specifier,
                                                            std::source_location loc = std::source_location::current()) {
  return error_set::new_traced<error_set::StateError>(error_set::RevisionNotFound{std::string(specifier)}, loc);
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Empty text passes as well, so a specifier such as "~2" goes on to the prefix search with an
// empty prefix.
bool all_hex(std::string_view text) { return std::all_of(text.begin(), text.end(), is_hex_digit); }

// Changes only the letters a to z, so the result does not depend on the locale and other bytes
// pass through as they are.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

std::string offset_text(const std::optional<uint64_t>& offset) {
  return offset ? "Some(" + std::to_string(*offset) + ")" : std::string("None");
}

std::string spec_hex(const base::Address& address) { return base::address32_to_hex_string(address); }

// Each of these two tests excludes just the opposite source, so a HeadSource that is neither Local
// nor Remote allows both.
bool remote_allowed(HeadSource heads) { return heads != HeadSource::Local; }
bool local_allowed(HeadSource heads) { return heads != HeadSource::Remote; }

void send_lookup_event(const RepositoryContext& repository, const base::Id16& branch, std::string_view prefix,
                       uint64_t number, HeadSource heads) {
  VeskRevisionLookupEventData data{};
  std::memcpy(data.repository.bytes, repository.repository_id().bytes.data(), sizeof data.repository.bytes);
  std::memcpy(data.branch.bytes, branch.bytes.data(), sizeof data.branch.bytes);
  std::shared_ptr<const std::string> text;
  // Zero selects the prefix form. The text sits in a shared string because data holds a bare
  // pointer to its characters; passing the shared pointer along with the event lets them outlive
  // this function.
  if (number == 0) {
    text = std::make_shared<const std::string>(prefix);
    data.signature = VeskCString{text->c_str(), text->size()};
  }
  data.revision_number = number;
  data.remote = remote_allowed(heads) ? 1 : 0;
  data.local = local_allowed(heads) ? 1 : 0;
  base::send_call_event_data(VESK_EVENT_REVISION_RESOLVED, data, std::move(text));
}

storage::Task<StateResult<base::Id16>> current_branch(RepositoryRef repository) {
  auto anchor = co_await load_current_anchor(std::move(repository));
  VESK_CO_TRY(loaded, forward<error_set::StateError>(std::move(anchor), "Failed deserializing anchor"));
  co_return loaded.branch;
}

// A signature prefix on the current branch; a failed search leaves it unresolved.
storage::Task<StateResult<std::optional<base::Address>>> resolve_prefix(RevisionLookup lookup, RepositoryRef repository,
                                                                        std::string prefix) {
  auto branch = co_await current_branch(repository);
  VESK_CO_TRY(searched, std::move(branch));
  // Hex text longer than 64 digits also gets here and is searched without a lookup event.
  if (prefix.size() < kSignatureDigits) send_lookup_event(*repository, searched, prefix, 0, lookup.heads);
  auto found = co_await find_revision_by_signature_prefix(lookup.search_limit, repository, prefix, searched);
  if (!found) co_return std::optional<base::Address>{};
  VESK_LOG_DEBUG(kRevisionSpecTarget, "Resolved partial match revision {}", spec_hex(*found));
  co_return std::optional<base::Address>{*found};
}

storage::Task<StateResult<base::Id16>> branch_of(RepositoryRef repository, std::string branch_text,
                                                 std::string_view specifier) {
  // An empty branch part, as in "@LATEST", means the branch of the current anchor.
  if (branch_text.empty()) {
    auto current = current_branch(std::move(repository));
    co_return co_await std::move(current);
  }
  auto resolved = co_await resolve_branch(std::move(repository), std::move(branch_text));
  if (resolved) co_return resolved->id;
  // An unknown branch is reported as the whole specifier not being found; other errors keep their
  // cause and gain context below.
  if (resolved.error().inner.kind() == error_set::ErrorKind::BranchNotFound) {
    co_return std::unexpected(revision_not_found(specifier));
  }
  auto failure = error_set::add_context(std::move(resolved.error()), "Invalid branch specifier");
  if (failure.inner.kind() == error_set::ErrorKind::Internal) {
    failure = error_set::add_context(std::move(failure), "Invalid branch specifier");
    co_return std::unexpected(error_set::convert_into<error_set::StateError>(std::move(failure)));
  }
  BranchResult<base::Id16> failed = std::unexpected(std::move(failure));
  co_return forward<error_set::StateError>(std::move(failed), "resolving branch for revision");
}

// An unset head means that its source was not allowed or gave no answer. A set head can still be
// all zeros, which present() filters out.
struct Heads {
  std::optional<base::Address> remote;
  std::optional<base::Address> local;
};

std::optional<base::Address> present(const std::optional<base::Address>& head) {
  if (head && !is_zero_address(*head)) return head;
  return std::nullopt;
}

storage::Task<Heads> branch_heads(const RepositoryRef& repository, base::Id16 branch, HeadSource heads) {
  Heads found;
  auto connection = co_await get_remote_connection(*repository);
  if (connection && remote_allowed(heads)) {
    auto remote = co_await ensure_remote_branch_exists(std::move(*connection), repository->repository_id(), branch);
    // A failure leaves the head unset instead of ending the lookup, so when both sources are
    // allowed an unreachable server still leaves the local head to use.
    if (remote) found.remote = *remote;
  }
  if (local_allowed(heads)) {
    auto local = co_await load_branch_head(repository, branch);
    if (local) found.local = *local;
  }
  co_return found;
}

storage::Task<std::optional<base::Address>> choose_head(RepositoryRef repository, Heads heads) {
  const auto local = present(heads.local);
  const auto remote = present(heads.remote);
  if (!local) co_return remote;
  // Equal heads need no walk, and a single usable head is taken without comparison.
  if (!remote || *remote == *local) co_return local;
  // The remote head is passed first, so ahead_a is read as its side and ahead_b as the local one.
  auto walked = co_await walk_branch_history(*remote, *local, repository);
  if (!walked) {
    VESK_LOG_DEBUG(kRevisionSpecTarget, "Failed to find branch point between local {} and remote {}, falling back to local: {}",
                   spec_hex(*local), spec_hex(*remote), error_set::traced_to_string(walked.error()));
    co_return local;
  }
  // Remote wins only if the local side has nothing of its own. With two revisions ahead on the
  // remote side and none on the local side, remote is chosen; with two and one, the histories have
  // diverged and local stays.
  if (walked->ahead_b.empty() && !walked->ahead_a.empty()) {
    VESK_LOG_DEBUG(kRevisionSpecTarget, "Remote latest {} is ahead of local latest {} and convergent, using remote", spec_hex(*remote),
                   spec_hex(*local));
    co_return remote;
  }
  co_return local;
}

// The revision numbered `number` in the server's listing for the branch; every item listed is kept
// locally on the way.
storage::Task<std::optional<base::Address>> listed_by_number(RepositoryRef repository, base::Id16 branch,
                                                             uint64_t number) {
  // Each failure in this function yields an empty result rather than an error, which lets
  // resolve_number go on to walk back from the heads.
  auto connection = co_await get_remote_connection(*repository);
  if (!connection) co_return std::nullopt;
  auto client = co_await (*connection)->revision_client(repository->repository_id());
  if (!client) co_return std::nullopt;
  RevisionListStart start = RevisionListByNumber{branch, number};
  auto page = co_await (*client)->revision_list(std::move(start));
  if (!page) co_return std::nullopt;
  std::optional<base::Address> found;
  const auto& items = page->items;
  // The binary search needs the page in ascending order of number and lands on the first item not
  // below the wanted one, hence the equality test after it: with items 4, 5 and 8, a search for 6
  // lands on 8 and is rejected.
  auto it = std::lower_bound(items.begin(), items.end(), number,
                             [](const RevisionItem& item, uint64_t wanted) { return item.number < wanted; });
  if (it != items.end() && it->number == number) {
    found = it->signature;
    VESK_LOG_DEBUG(kRevisionSpecTarget, "response revision {}", spec_hex(*found));
  }
  co_await store_revision_states(repository, items);
  co_return found;
}

storage::Task<std::optional<base::Address>> resolve_number(RepositoryRef repository, base::Id16 branch, Heads heads,
                                                           uint64_t number, HeadSource source) {
  send_lookup_event(*repository, branch, {}, number, source);
  if (remote_allowed(source)) {
    auto listed = co_await listed_by_number(repository, branch, number);
    if (listed) co_return listed;
  }
  // Zero heads must be dropped here: search_branch_history reads a zero start as the branch's
  // latest and would ask the server for it, even when only local heads are allowed. The remote
  // head is tried before the local one.
  for (const auto& head : {present(heads.remote), present(heads.local)}) {
    if (!head) continue;
    const SearchStart start{branch, *head};
    auto finding = find_revision(repository, start, number);
    auto found = co_await std::move(finding);
    // A failed walk from one head is not reported; the next head gets its turn, and the result is
    // empty once both have failed.
    if (found) co_return *found;
  }
  co_return std::nullopt;
}

storage::Task<StateResult<std::optional<base::Address>>> resolve_branch_form(RevisionLookup lookup,
                                                                             RepositoryRef repository,
                                                                             std::string_view signature_part,
                                                                             std::string_view specifier) {
  // The text must contain an '@', which resolve_revision checks before calling. The first one
  // splits it: "main@12" gives the branch text "main" and the selector "12".
  const size_t at = signature_part.find('@');
  const std::string branch_text(signature_part.substr(0, at));
  const std::string_view selector = signature_part.substr(at + 1);
  VESK_LOG_DEBUG(kRevisionSpecTarget, "Resolving branch {} signature {}", branch_text, signature_part);
  auto branch = co_await branch_of(repository, branch_text, specifier);
  VESK_CO_TRY(id, std::move(branch));
  Heads heads = co_await branch_heads(repository, id, lookup.heads);

  std::optional<base::Address> found;
  const std::string upper = upper_ascii(selector);
  // The two keywords match in any letter case, so "main@head" works. Any other selector has to
  // parse as a number; "main@" leaves an empty one and ends as revision not found.
  if (upper == "LATEST" || upper == "HEAD") {
    found = co_await choose_head(repository, heads);
  } else {
    auto number = parse_revision_number(selector);
    if (!number) {
      VESK_LOG_DEBUG(kRevisionSpecTarget, "Invalid revision number {}: {}", selector, number.error());
      co_return std::unexpected(revision_not_found(specifier));
    }
    found = co_await resolve_number(repository, id, heads, *number, lookup.heads);
  }
  if (found) VESK_LOG_DEBUG(kRevisionSpecTarget, "Resolved to branch {} revision {}", base::id16_to_hex_string(id), spec_hex(*found));
  co_return found;
}

// Opens one state per step to read its first parent. With 2 steps it opens the given revision and
// its parent, and returns the grandparent without opening it. Reaching a zero parent means the
// offset goes past the first revision, which counts as not found.
storage::Task<Resolved> walk_back(RepositoryRef repository, base::Address revision, uint64_t steps,
                                  std::string_view specifier) {
  StateRepositoryRef states = repository_states(std::move(repository));
  for (uint64_t step = 0; step < steps; ++step) {
    auto opened = co_await deserialize_state(revision, *states);
    VESK_CO_TRY(state, std::move(opened));
    revision = state_parent(*state);
    if (is_zero_address(revision)) co_return std::unexpected(revision_not_found(specifier));
  }
  co_return revision;
}

}  // namespace

// Offline and local both restrict the lookup to local heads and win over remote. A search limit of
// 0 keeps the default limit, and with no switch set the default head source stays.
RevisionLookup revision_lookup_from_switches(uint32_t search_limit, bool offline, bool local, bool remote) {
  RevisionLookup lookup;
  if (search_limit != 0) lookup.search_limit = search_limit;
  if (offline || local) {
    lookup.heads = HeadSource::Local;
  } else if (remote) {
    lookup.heads = HeadSource::Remote;
  }
  return lookup;
}

RevisionLookup current_revision_lookup() {
  // Outside a call that has settings, default-constructed ones are used.
  const CallSettings call = current_call_settings().value_or(CallSettings{});
  return revision_lookup_from_switches(call.search_limit, call.offline, call.local_only, call.remote_only);
}

std::expected<uint64_t, std::string> parse_revision_number(std::string_view text) {
  // A single leading '+' is accepted, so "+12" is 12. "+" alone is then empty and fails, and "++1"
  // fails on the second sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Tested before the check for leftover text, so a run of digits past 18446744073709551615 is
  // called too large even if letters follow it.
  if (error == std::errc::result_out_of_range) {
    return std::unexpected(std::string("number too large to fit in target type"));
  }
  // Parsing stops at the first character that is not a digit, so "12x" gives 12 with the end short
  // of the text, and comparing the end rejects it. A minus sign or a leading space fails outright,
  // as from_chars takes neither for an unsigned value.
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected(std::string("invalid digit found in string"));
  }
  return value;
}

// The parser's reason goes only to the debug log; the caller gets RevisionNotFound with the whole
// specifier, not just the offset text. parse_revision_signature does the same.
StateResult<uint64_t> parse_revision_offset(std::string_view text, std::string_view specifier) {
  auto parsed = parse_revision_number(text);
  if (parsed) return *parsed;
  VESK_LOG_DEBUG(kRevisionSpecTarget, "Malformed revision offset {}: {}", text, parsed.error());
  return std::unexpected(revision_not_found(specifier));
}

StateResult<base::Address> parse_revision_signature(std::string_view text, std::string_view specifier) {
  auto parsed = base::parse_address32_hex(text);
  if (parsed) return *parsed;
  VESK_LOG_DEBUG(kRevisionSpecTarget, "Malformed revision signature {}: {}", text, base::hex_parse_error_text(parsed.error()));
  return std::unexpected(revision_not_found(specifier));
}

storage::Task<StateResult<base::Address>> resolve_revision(RevisionLookup lookup, RepositoryRef repository,
                                                           std::string specifier) {
  // This view, and the parts cut from it, point into the by-value specifier, which lives in this
  // coroutine's frame until the helpers awaited below have finished.
  const std::string_view whole = specifier;
  const size_t tilde = whole.find('~');
  std::optional<uint64_t> offset;
  if (tilde != std::string_view::npos) {
    const std::string_view after = whole.substr(tilde + 1);
    // A bare '~' means one step back. The offset is parsed before any lookup, so a malformed one
    // such as "main@12~x" fails without searching or sending an event.
    if (after.empty()) {
      offset = 1;
    } else {
      VESK_CO_TRY(parsed, parse_revision_offset(after, whole));
      offset = parsed;
    }
  }
  const std::string_view signature_part = whole.substr(0, tilde);
  VESK_LOG_DEBUG(kRevisionSpecTarget, "Resolving signature {}, offset {}", signature_part, offset_text(offset));

  std::optional<base::Address> revision;
  // A full signature is accepted as written: nothing checks here that the revision exists, and it
  // is first opened if an offset has to be walked.
  if (signature_part.size() == kSignatureDigits && all_hex(signature_part)) {
    VESK_CO_TRY(parsed, parse_revision_signature(signature_part, whole));
    VESK_LOG_DEBUG(kRevisionSpecTarget, "Resolved direct hash signature: {}", spec_hex(parsed));
    revision = parsed;
  } else if (signature_part.find('@') == std::string_view::npos) {
    // Text without an '@' can only be hex, so a plain branch name such as "main" is not found; its
    // head is written "main@LATEST".
    if (!all_hex(signature_part)) co_return std::unexpected(revision_not_found(whole));
    auto found = co_await resolve_prefix(lookup, repository, std::string(signature_part));
    VESK_CO_TRY(prefix_match, std::move(found));
    revision = prefix_match;
  } else {
    auto found = co_await resolve_branch_form(lookup, repository, signature_part, whole);
    VESK_CO_TRY(branch_match, std::move(found));
    revision = branch_match;
  }
  if (!revision) co_return std::unexpected(revision_not_found(whole));
  // "~0" names the revision itself, so it is treated like no offset. For "main@12~2" the lookup
  // yields revision 12 of main, and walk_back follows two first parents from it.
  if (!offset || *offset == 0) co_return *revision;
  auto walking = walk_back(std::move(repository), *revision, *offset, whole);
  co_return co_await std::move(walking);
}

}  // namespace vesk::revision
