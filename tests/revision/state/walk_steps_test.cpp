// Recursive walks over a state that run each child directory as a task step of its own.
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/runtime/task_context.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/walk_steps.h"
#include "state_fixture.h"

namespace vesk::revision::testing {
namespace {

bool runs_in(const base::TaskContext& expected) {
  return base::try_current_task_context().same_value(expected);
}

struct WalkTotals {
  uint64_t files = 0;
  uint64_t directories = 0;
  // Counts the calls that started under another context. The sums travel up through every join, so
  // a zero at the root covers all levels of the walk.
  uint64_t steps_outside_context = 0;
};

// Counts the files and directories below `directory`, one step per subdirectory.
asio::awaitable<StateResult<WalkTotals>> count_below(StateRef state, StateRepositoryRef repo,
                                                     NodeId directory, base::TaskContext expected) {
  WalkTotals totals;
  // Checked ahead of the first co_await, so it sees the context the step was started in.
  if (!runs_in(expected)) ++totals.steps_outside_context;
  VESK_CO_TRY(children, co_await load_node_state(state, *repo, directory));
  WalkSteps<WalkTotals> steps;
  for (NodeId child : children.ids) {
    VESK_CO_TRY(node, co_await read_node_in_state(state, *repo, child));
    // Files are counted in place; only a directory costs a step.
    if (node.flags & node_flags::File) {
      ++totals.files;
      continue;
    }
    ++totals.directories;
    // The lambda is a plain function that passes copies into the parameters of count_below. The
    // child coroutine holds these in its own frame and does not depend on the lambda or on this
    // loop's variables.
    steps.spawn([state, repo, child, expected] { return count_below(state, repo, child, expected); });
  }
  // A directory without subdirectories arrives here with nothing spawned, and the join must then
  // give an empty list instead of waiting or failing.
  VESK_CO_TRY(below, co_await steps.join_all("Task failure"));
  for (const WalkTotals& t : below) {
    totals.files += t.files;
    totals.directories += t.directories;
    totals.steps_outside_context += t.steps_outside_context;
  }
  co_return totals;
}

TEST(WalkSteps, SiblingSubtreesAreWalkedAsStepsInTheCallersContext) {
  auto repo = new_memory_repository();
  auto state = new_empty_state();
  for (int d = 0; d < 4; ++d) {
    const std::string name = "d" + std::to_string(d);
    NodeId dir = add(state, *repo, directory_record(name), name, kRootNode);
    NodeId inner = add(state, *repo, directory_record("inner"), "inner", dir);
    for (int f = 0; f <= d; ++f) {
      const std::string file = "f" + std::to_string(f);
      // Files with an even number go one level deeper than the odd ones, so for d = 3 `inner` gets
      // f0 and f2 and `dir` gets f1 and f3. Both levels have to be counted to reach the total of
      // 10.
      add(state, *repo, file_record(file), file, f % 2 ? dir : inner);
    }
  }
  auto context = base::TaskContext::of(std::make_shared<int>(5));
  // The same context is set around the walk and handed down as the expected value, so a step that
  // lost it would raise the counter.
  auto walk = base::scope_task_context(context, count_below(state, repo, kRootNode, context));
  auto totals = run(std::move(walk));
  ASSERT_TRUE(totals) << error_text(totals.error());
  EXPECT_EQ(totals->directories, 8u);
  EXPECT_EQ(totals->files, 1u + 2 + 3 + 4);
  EXPECT_EQ(totals->steps_outside_context, 0u);
}

TEST(WalkSteps, ResultsComeInSpawnOrderAndFailuresPassUnchanged) {
  WalkSteps<int> steps;
  for (int i = 0; i < 5; ++i) {
    // Here the lambda is itself a coroutine and reads `i` from the lambda object when its body
    // runs, so the callable has to stay alive until its step has finished.
    steps.spawn([i]() -> asio::awaitable<StateResult<int>> { co_return i * i; });
  }
  auto joined = run(steps.join_all("Task failure"));
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, (std::vector<int>{0, 1, 4, 9, 16}));

  WalkSteps<int> failing;
  failing.spawn([]() -> asio::awaitable<StateResult<int>> { co_return 1; });
  failing.spawn([]() -> asio::awaitable<StateResult<int>> {
    co_return std::unexpected(error_set::make_traced(error_set::StateError(error_set::NodeNotFound{})));
  });
  // This step ends in an exception while the one before it returns an error. The join must hand
  // back the returned NodeNotFound, neither replaced by the exception nor turned into the message
  // given to join_all.
  failing.spawn([]() -> asio::awaitable<StateResult<int>> { throw std::runtime_error("broken step"); });
  auto failed = run(failing.join_all("Discard node task"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().inner.is<error_set::NodeNotFound>());

  // With no returned error to prefer, the exception becomes a failure that carries the text given
  // to join_all; "broken step" does not appear in it.
  WalkSteps<int> abnormal;
  abnormal.spawn([]() -> asio::awaitable<StateResult<int>> { throw std::runtime_error("broken step"); });
  auto broken = run(abnormal.join_all("Discard node task"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(error_text(broken.error()), "Discard node task");
}

}  // namespace
}  // namespace vesk::revision::testing
