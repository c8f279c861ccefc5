#include "revision/history/branch_history_walk.h"

#include <cstddef>
#include <optional>
#include <set>
#include <utility>

#include <fmt/core.h>

#include "base/runtime/spawn.h"
#include "revision/content/immutable_read.h"
#include "revision/content/state_content_access.h"
#include "revision/history/revision_state_history.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

constexpr size_t kLocalStepsPerPass = 10;

using WalkResult = Result<HistoryWalk, error_set::HistoryError>;

struct Side {
  base::Address current;
  std::vector<base::Address> path;
  size_t added = 0;
  bool local = true;
  std::set<base::Address> visited{};  // the signatures on `path`

  // Appends `signature` to the path; false, appending nothing, when it is on the path already.
  bool visit(const base::Address& signature) {
    if (!visited.insert(signature).second) return false;
    path.push_back(signature);
    ++added;
    return true;
  }
};

// Up to ten steps of `side` through the local store; a state the store lacks moves the side to the
// server for good.
storage::Task<Result<void, error_set::HistoryError>> walk_locally(Side& side, const RepositoryRef& repository,
                                                                   StateRepository& states) {
  for (size_t step = 0; side.local && step < kLocalStepsPerPass && !is_zero_address(side.current); ++step) {
    // A revision the store lacks is left to the server's listing, which starts with it.
    const bool held = co_await has_local_payload(repository, base::address_with_zero_id(side.current));
    if (!held) {
      side.local = false;
      break;
    }
    if (!side.visit(side.current)) {
      side.current = base::Address{};
      break;
    }
    auto opened = co_await deserialize_state(side.current, states);
    VESK_CO_TRY(state, forward_with<error_set::HistoryError>(std::move(opened), [&side] {
                  return fmt::format("failed to deserialize state {}", base::address32_to_hex_string(side.current));
                }));
    side.current = state_parent(*state);
  }
  co_return Result<void, error_set::HistoryError>{};
}

storage::Task<std::optional<RevisionListPage>> list_from(RevisionClientRef client, base::Address signature) {
  RevisionListStart start = RevisionListBySignature{signature};
  auto page = co_await client->revision_list(std::move(start));
  if (!page) co_return std::nullopt;
  co_return std::move(*page);
}

storage::Task<std::optional<RevisionListPage>> no_listing() { co_return std::nullopt; }

// Takes a side's page into its path; a missing page ends the side. The pages come from the server:
// a page without revisions, or one that comes back to a revision the side passed, ends the side as
// well, so that no answer keeps the walk going without end.
storage::Task<void> take_page(Side& side, const RepositoryRef& repository,
                              std::expected<std::optional<RevisionListPage>, base::JoinError> outcome) {
  side.current = base::Address{};
  if (!outcome || !*outcome) co_return;
  RevisionListPage& page = **outcome;
  co_await store_revision_states(repository, page.items);
  for (const RevisionItem& item : page.items) {
    if (!side.visit(item.signature)) co_return;
  }
  if (page.items.empty() || side.visited.count(page.signature_backward) != 0) co_return;
  side.current = page.signature_backward;
}

storage::Task<void> walk_remotely(Side& a, Side& b, const RepositoryRef& repository) {
  std::optional<RevisionClientRef> client;
  auto connection = co_await get_remote_connection(*repository);
  if (connection) {
    auto made = co_await (*connection)->revision_client(repository->repository_id());
    if (made) client = std::move(*made);
  }
  if (!client) {
    if (!a.local) a.current = base::Address{};
    if (!b.local) b.current = base::Address{};
    co_return;
  }
  auto task_a = base::spawn(a.local ? no_listing() : list_from(*client, a.current));
  auto task_b = base::spawn(b.local ? no_listing() : list_from(*client, b.current));
  auto listed_a = co_await task_a.join();
  auto listed_b = co_await task_b.join();
  if (!a.local) {
    auto taking = take_page(a, repository, std::move(listed_a));
    co_await std::move(taking);
  }
  if (!b.local) {
    auto taking = take_page(b, repository, std::move(listed_b));
    co_await std::move(taking);
  }
}

HistoryWalk cut_at(const Side& a, size_t i, const Side& b, size_t j) {
  return HistoryWalk{std::vector<base::Address>(a.path.begin(), a.path.begin() + i), a.path[i],
                     std::vector<base::Address>(b.path.begin(), b.path.begin() + j)};
}

// The first pair that meets among what this pass added: B's new entries against all of A, then
// A's new entries against B's older ones.
std::optional<HistoryWalk> meeting_point(const Side& a, const Side& b) {
  const size_t b_new = b.path.size() - b.added;
  for (size_t j = b_new; j < b.path.size(); ++j) {
    for (size_t i = 0; i < a.path.size(); ++i) {
      if (a.path[i] == b.path[j]) return cut_at(a, i, b, j);
    }
  }
  const size_t a_new = a.path.size() - a.added;
  for (size_t i = a_new; i < a.path.size(); ++i) {
    for (size_t j = 0; j < b_new; ++j) {
      if (a.path[i] == b.path[j]) return cut_at(a, i, b, j);
    }
  }
  return std::nullopt;
}

}  // namespace

storage::Task<WalkResult> walk_branch_history(base::Address a, base::Address b, RepositoryRef repository) {
  if (is_zero_address(a) && is_zero_address(b)) {
    co_return std::unexpected(error_set::internal_from_text<error_set::HistoryError>(kNoBranchPoint));
  }
  StateRepositoryRef states = repository_states(repository);
  Side side_a{a, {}, 0, true};
  Side side_b{b, {}, 0, true};
  for (;;) {
    side_a.added = 0;
    side_b.added = 0;
    auto walked_a = co_await walk_locally(side_a, repository, *states);
    if (!walked_a) co_return std::unexpected(std::move(walked_a.error()));
    auto walked_b = co_await walk_locally(side_b, repository, *states);
    if (!walked_b) co_return std::unexpected(std::move(walked_b.error()));
    if (!side_a.local || !side_b.local) {
      auto remote_walk = walk_remotely(side_a, side_b, repository);
      co_await std::move(remote_walk);
    }

    if (auto met = meeting_point(side_a, side_b)) co_return std::move(*met);
    if (is_zero_address(side_a.current) && is_zero_address(side_b.current)) {
      co_return HistoryWalk{std::move(side_a.path), base::Address{}, std::move(side_b.path)};
    }
  }
}

}  // namespace vesk::revision
