// Turning the revision text of a dump into the address of a revision state, with the lookups the
// engine offers: the branch values and heads of this repository and the history walks from a head.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>
#include <utility>

#include "api/repository/store_bodies.h"
#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_resolution.h"
#include "revision/content/state_content_access.h"
#include "revision/history/find_revision.h"
#include "revision/history/signature_prefix_search.h"
#include "revision/state/state_load.h"

namespace vesk::api {
namespace {

using error_set::StateError;
using Resolved = Result<base::Address, StateError>;

// Resolves a revision specifier in two stages: resolve_dump_revision finds a starting revision,
// then walk_back follows parents from it. The text before the first "~" takes one of three forms:
// a full 64-digit signature, branch@selector, or a signature prefix searched on the current
// branch. The lookup helpers answer a failure with an empty optional, which becomes
// RevisionNotFound carrying the whole specifier. Errors from loading a state during the walk are
// passed on instead.
constexpr std::string_view kRevisionTarget = "vesk_revision::revision";

error_set::Traced<StateError> not_found(const std::string& specifier) {
  return error_set::new_traced<StateError>(error_set::RevisionNotFound{specifier});
}

// A decimal unsigned 64-bit number, an optional leading "+" allowed.
std::optional<uint64_t> parse_count(std::string_view text) {
  // from_chars accepts no plus sign itself, so one is dropped here: "+12" gives 12, while "++12"
  // and a lone "+" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters, as in "12x"; the error check refuses values that do
  // not fit, such as 18446744073709551616.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool all_hex(std::string_view text) {
  // An empty text passes, as all_of is true for an empty range. The cast is needed because
  // isxdigit is undefined for negative char values.
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

asio::awaitable<std::optional<base::Id16>> current_branch(const revision::RepositoryRef& repository) {
  auto anchor = co_await revision::load_current_anchor(repository);
  if (!anchor) co_return std::nullopt;
  co_return anchor->branch;
}

// The head of `branch` kept here, else the one its lookup reported; none when both are zero.
asio::awaitable<std::optional<base::Address>> branch_head(const revision::RepositoryRef& repository,
                                                          const revision::ResolvedBranch& branch) {
  auto local = co_await revision::load_branch_head(repository, branch.id);
  if (local && !revision::is_zero_address(*local)) co_return *local;
  if (!revision::is_zero_address(branch.latest)) co_return branch.latest;
  co_return std::nullopt;
}

asio::awaitable<std::optional<base::Address>> resolve_branch_form(const revision::RepositoryRef& repository,
                                                                  std::string_view branch_text,
                                                                  std::string_view selector) {
  revision::ResolvedBranch branch;
  // An empty branch part means the current branch, as in "@LATEST". Only the id is set then;
  // `latest` keeps its default.
  if (branch_text.empty()) {
    auto id = co_await current_branch(repository);
    if (!id) co_return std::nullopt;
    branch.id = *id;
  } else {
    auto resolving = revision::resolve_branch(repository, std::string(branch_text));
    auto found = co_await std::move(resolving);
    if (!found) co_return std::nullopt;
    branch = *found;
  }
  auto head = co_await branch_head(repository, branch);
  // Only this comparison uses the uppercase copy, so "latest" and "Head" work too. For either word
  // a branch without a head gives nothing.
  const std::string wanted = upper(selector);
  if (wanted == "LATEST" || wanted == "HEAD") co_return head;
  auto number = parse_count(selector);
  // A number needs the head as well, since the search starts there: "main@7" looks for revision 7
  // from the head of main.
  if (!number || !head) co_return std::nullopt;
  auto found = co_await revision::find_revision(repository, revision::SearchStart{branch.id, *head}, *number);
  if (!found) co_return std::nullopt;
  co_return *found;
}

asio::awaitable<std::optional<base::Address>> resolve_prefix(const revision::RepositoryRef& repository,
                                                             std::string_view prefix,
                                                             std::optional<uint64_t> search_limit) {
  if (!all_hex(prefix)) co_return std::nullopt;
  auto branch = co_await current_branch(repository);
  if (!branch) co_return std::nullopt;
  auto searching = revision::find_revision_by_signature_prefix(search_limit, repository, std::string(prefix), *branch);
  auto found = co_await std::move(searching);
  if (!found) co_return std::nullopt;
  co_return *found;
}

// Follows first parents `steps` times.
asio::awaitable<Resolved> walk_back(const revision::RepositoryRef& repository, base::Address signature,
                                    uint64_t steps, const std::string& specifier) {
  auto states = revision::repository_states(repository);
  // With 0 steps no state is loaded and the address comes back as given. With 2, the state at A
  // yields its parent B and the state at B yields C, which is returned without being loaded.
  for (uint64_t step = 0; step < steps; ++step) {
    VESK_CO_TRY(state, co_await revision::deserialize_state(signature, *states));
    signature = revision::state_parent(*state);
    // A zero parent marks the start of the history, so asking for more steps than there are
    // ancestors ends here.
    if (revision::is_zero_address(signature)) co_return std::unexpected(not_found(specifier));
  }
  co_return signature;
}

}  // namespace

asio::awaitable<Resolved> resolve_dump_revision(revision::RepositoryRef repository, std::string specifier,
                                                std::optional<uint64_t> search_limit) {
  // The views cut from here on point into `specifier`, a by-value parameter that lives in the
  // coroutine frame until the lookup ends.
  std::string_view signature = specifier;
  uint64_t steps = 0;
  if (auto tilde = signature.find('~'); tilde != std::string_view::npos) {
    const std::string_view offset = signature.substr(tilde + 1);
    // A bare "~" is one step, so "main@HEAD~" equals "main@HEAD~1". All that follows the first
    // tilde must be a single number: "main@HEAD~1~2" leaves "1~2", which parse_count refuses.
    auto parsed = offset.empty() ? std::optional<uint64_t>(1) : parse_count(offset);
    if (!parsed) {
      VESK_LOG_DEBUG(kRevisionTarget, "Malformed revision offset {}", offset);
      co_return std::unexpected(not_found(specifier));
    }
    steps = *parsed;
    signature = signature.substr(0, tilde);
  }
  std::optional<base::Address> found;
  if (signature.size() == 64 && all_hex(signature)) {
    auto parsed = base::parse_address32_hex(signature);
    if (parsed) found = *parsed;
  } else if (auto at = signature.find('@'); at != std::string_view::npos) {
    found = co_await resolve_branch_form(repository, signature.substr(0, at), signature.substr(at + 1));
  } else {
    found = co_await resolve_prefix(repository, signature, search_limit);
  }
  if (!found) co_return std::unexpected(not_found(specifier));
  auto walking = walk_back(repository, *found, steps, specifier);
  co_return co_await std::move(walking);
}

}  // namespace vesk::api
