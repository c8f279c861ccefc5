/*
 * Compares the children of one directory pairwise by name hash, settles which node of each
 * clashing pair stays, stages the deletion of the other, then descends into the remaining
 * subdirectories. Node records are read afresh at each step instead of being kept from the
 * listing, because the deletions staged along the way decide which nodes still count. The first
 * error ends the whole run, and deletions staged before it stay in the state.
 */
#include "revision/state/case_clash.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "error_set/convert.h"
#include "revision/node/node_flags.h"
#include "revision/stage/stage_delete.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kStateTarget = "vesk_revision::state";

// A node whose deletion is staged no longer competes for its name, so a pair settled earlier does
// not clash again.
bool is_live(NodeFlags flags) {
  return !(flags & node_flags::Discarded) && !has_all(flags, node_flags::StagedDelete);
}

// There is no test for a directory bit: a node that is neither file nor link counts as one.
bool is_directory(NodeFlags flags) { return !(flags & (node_flags::File | node_flags::Link)); }

// The result is a view into `text`, which must outlive it; text of white space alone gives an
// empty view.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

struct Clash {
  NodeId first;
  std::string first_path;
  NodeId second;
  std::string second_path;
};

// 1 keeps the first node, 2 the second; none aborts.
asio::awaitable<StateResult<int>> choose(StateRef state, StateRepository& repository, const Clash& clash,
                                         const CaseClashPrompt& prompt) {
  auto first_name = co_await node_name_clone(state, repository, clash.first);
  VESK_CO_TRY(first, std::move(first_name));
  auto second_name = co_await node_name_clone(state, repository, clash.second);
  VESK_CO_TRY(second, std::move(second_name));
  // Equal bytes leave nothing to ask. The lower id wins whatever the listing order: with first 9
  // and second 5 the option is 2, so node 5 stays.
  if (first == second) {
    const int option = clash.first < clash.second ? 1 : 2;
    VESK_LOG_WARN(kStateTarget,
                  "Multiple nodes have identical name, unifying by selecting option {}:\n1) {} (node {})\n2) {} (node {})",
                  option, clash.first_path, clash.first, clash.second_path, clash.second);
    co_return option;
  }
  // The lambda may capture by reference because this coroutine stays suspended, with its locals
  // alive, until the prompt has returned.
  const std::string answer = co_await base::run_blocking(
      [&] { return prompt(clash.first_path, clash.first, clash.second_path, clash.second); });
  const std::string_view choice = trimmed(answer);
  if (choice == "1") co_return 1;
  if (choice == "2") co_return 2;
  // Written off the workers, as the prompt was: the standard output may be a file.
  auto tell = [] {
    std::fputs("No option selected, aborting\n", stdout);
    std::fflush(stdout);
  };
  co_await base::run_blocking(std::move(tell));
  co_return std::unexpected(error_set::internal_from_text<error_set::StateError>("Name case clash"));
}

// The counts gathered by the walk are dropped here; a failure gets a "Verify delete" trace frame
// and is passed on as an internal state error.
asio::awaitable<StateResult<void>> stage_clash_delete(StateRepository& repository, StateRef state, NodeId node) {
  StageCounters counters;
  auto walked = co_await stage_delete_walk(repository, state, counters, nullptr, node, 0);
  if (walked) co_return StateResult<void>{};
  auto boxed = error_set::into_boxed(std::move(walked.error()));
  boxed.trace.push(error_set::TraceFrame::at(std::source_location::current(), error_set::SharedText::copy("Verify delete")));
  co_return std::unexpected(error_set::wrap_as_internal<error_set::StateError>(std::move(boxed)));
}

}  // namespace

std::string ask_case_clash_on_terminal(std::string_view first_path, NodeId first, std::string_view second_path,
                                       NodeId second) {
  std::cout << fmt::format("Node differ only by case:\n1) {} (node {})\n2) {} (node {})\n", first_path, first,
                           second_path, second)
            << "Select which name to use (1 or 2, or anything else to abort)> " << std::flush;
  // Resets the stream's error state, so that one failed write does not silence later prompts.
  std::cout.clear();
  std::string line;
  // At end of input the line stays empty, which the caller takes as an abort; the clear below lets
  // a later prompt try reading again.
  std::getline(std::cin, line);
  std::cin.clear();
  return line;
}

// `prompt` is held by reference through the whole recursion, so it must live until the returned
// task has finished.
asio::awaitable<StateResult<void>> resolve_case_clashes(StateRepositoryRef repository, StateRef state, NodeId node,
                                                        const CaseClashPrompt& prompt) {
  auto listed = co_await list_node_entries(state, *repository, node, false, true);
  VESK_CO_TRY(children, std::move(listed));
  const auto& entries = children.entries;
  // The listing names the state and repository its entries belong to; every later read, deletion
  // and descent goes through these two, not through the arguments.
  StateRef held = children.state;
  StateRepositoryRef owner = children.repository;

  // Written as `i + 1 < size` because `size - 1` would wrap around for an empty directory.
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    auto first_read = co_await read_node_in_state(held, *owner, entries[i].id);
    VESK_CO_TRY(first, std::move(first_read));
    if (!is_live(first.flags)) continue;
    auto first_path_built = co_await node_path_in_state(held, *owner, entries[i].id);
    VESK_CO_TRY(first_path, std::move(first_path_built));
    for (size_t j = i + 1; j < entries.size(); ++j) {
      auto second_read = co_await read_node_in_state(held, *owner, entries[j].id);
      VESK_CO_TRY(second, std::move(second_read));
      if (!is_live(second.flags) || second.name_hash != first.name_hash) continue;
      auto second_path_built = co_await node_path_in_state(held, *owner, entries[j].id);
      VESK_CO_TRY(second_path, std::move(second_path_built));
      const Clash clash{entries[i].id, first_path, entries[j].id, second_path};
      auto chosen = co_await choose(held, *owner, clash, prompt);
      VESK_CO_TRY(option, std::move(chosen));
      const NodeId dropped = option == 1 ? clash.second : clash.first;
      auto deleted = co_await stage_clash_delete(*owner, held, dropped);
      VESK_CO_TRY_VOID(std::move(deleted));
      // With the first node gone, its remaining pairs are moot, and the outer loop goes on to the
      // next entry. When the second was dropped, the first is still compared with the rest, so of
      // three equal names one remains.
      if (dropped == clash.first) break;
    }
  }

  // Runs after all pairs are settled, so that a directory just dropped is skipped and nobody is
  // asked about clashes inside it.
  for (const auto& entry : entries) {
    auto read = co_await read_node_in_state(held, *owner, entry.id);
    VESK_CO_TRY(record, std::move(read));
    if (!is_directory(record.flags) || has_all(record.flags, node_flags::StagedDelete)) continue;
    auto below = co_await resolve_case_clashes(owner, held, entry.id, prompt);
    VESK_CO_TRY_VOID(std::move(below));
  }
  co_return StateResult<void>{};
}

}  // namespace vesk::revision
