/*
 * Drives the revision diff with scripted walks and checks what reaches the caller, how walk
 * failures are reported and how far walkers may run ahead. Most tests go through a helper that
 * spawns the diff, drains its bounded output channel and then joins the task. The order matters:
 * the channel must be drained while the diff runs, and it closes only when the diff lets go of its
 * sender. Paths may be walked at the same time, so tests with several paths do not rely on the
 * order of arrival between them.
 */
#include "revision/diff/revision_diff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include <fmt/core.h>

#include "base/runtime/runtime.h"
#include "revision/diff/filesystem_diff.h"
#include "fake_walks.h"

namespace vesk::revision {
namespace {

using error_set::RevisionDiffError;
using testing::FakeWalks;
using testing::PathScript;
using testing::sends;
using Output = StreamSender<NodeChange, RevisionDiffError>;
using Outcome = Result<void, RevisionDiffError>;

// Paths are kept in the order received, and the outcome is what the diff task itself returned.
struct Delivered {
  std::vector<std::string> paths;
  Outcome outcome;
};

// Runs the diff as a task of its own and receives its output here, as a caller would.
Delivered run_diff(std::shared_ptr<FakeWalks> walks, std::optional<std::vector<RepoPath>> paths) {
  // The inputs are parameters rather than captures, so they live in the coroutine's own frame and
  // do not depend on the lambda object.
  return base::block_on([](std::shared_ptr<FakeWalks> walks,
                           std::optional<std::vector<RepoPath>> paths) -> asio::awaitable<Delivered> {
    auto [sender, receiver] = base::bounded_channel<Result<NodeChange, RevisionDiffError>>(kStreamCapacity);
    // The diff has to be a separate task: awaited in place, it would stall as soon as its output
    // exceeded the channel's capacity, with nobody receiving.
    auto producer = base::spawn(
        diff_revisions<RevisionDiffError>(walks, std::move(paths), RevisionDiffInputs{}, std::move(sender)));
    Delivered delivered;
    while (auto item = co_await receiver.receive()) {
      // Error items are skipped here, so a failure is judged only by the outcome after the join.
      if (*item) delivered.paths.emplace_back((*item)->path.text());
    }
    auto joined = co_await producer.join();
    delivered.outcome = std::move(*joined);
    co_return delivered;
  }(std::move(walks), std::move(paths)));
}

std::string display(const error_set::Traced<RevisionDiffError>& error) {
  return error_set::traced_to_string(error);
}

std::vector<RepoPath> paths_of(std::initializer_list<std::string_view> texts) {
  std::vector<RepoPath> paths;
  for (auto text : texts) paths.push_back(repo_path_from_str(text));
  return paths;
}

TEST(RevisionDiff, WithoutPathsOneTaskDiffsTheWholeTree) {
  auto walks = std::make_shared<FakeWalks>();
  walks->script("", sends({"a", "b/c"}));
  auto delivered = run_diff(walks, std::nullopt);
  ASSERT_TRUE(delivered.outcome);
  EXPECT_EQ(delivered.paths, (std::vector<std::string>{"a", "b/c"}));
  EXPECT_EQ(walks->walked(), (std::vector<std::string>{"<whole tree>"}));
}

TEST(RevisionDiff, EachPathIsWalkedOnItsOwnAndTheRootMeansTheWholeTree) {
  auto walks = std::make_shared<FakeWalks>();
  walks->script("x", sends({"x/1", "x/2"}));
  walks->script("", sends({"top"}));
  auto delivered = run_diff(walks, paths_of({"x", ""}));
  ASSERT_TRUE(delivered.outcome);
  auto walked = walks->walked();
  // The two paths may be walked in either order, so both lists are sorted before they are
  // compared.
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, (std::vector<std::string>{"<whole tree>", "x"}));
  std::sort(delivered.paths.begin(), delivered.paths.end());
  EXPECT_EQ(delivered.paths, (std::vector<std::string>{"top", "x/1", "x/2"}));
}

TEST(RevisionDiff, AFailingPathGivesItsErrorAfterTheOthersDelivered) {
  struct Case {
    const char* name;
    PathScript failing;
    std::string expected;
  };
  // In the second case the walk goes on sending 600 changes after its error item and itself
  // returns success if they are all accepted. The item's error must still be the outcome, and the
  // extra sends must neither block the diff nor replace that error with a send failure.
  const Case cases[] = {
      {"walker returns an error", sends({"b/1"}).failing_with("walk broke"),
       "calculating revision diff: walk broke"},
      {"walker sends an error item", sends({"b/1"}).sending_error("bad node", 600),
       "calculating revision diff: bad node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto walks = std::make_shared<FakeWalks>();
    walks->script("a", sends({"a/1", "a/2", "a/3"}));
    walks->script("b", c.failing);
    auto delivered = run_diff(walks, paths_of({"a", "b"}));
    ASSERT_FALSE(delivered.outcome);
    EXPECT_EQ(display(delivered.outcome.error()), c.expected);
    // The other path's changes must all arrive even though "b" failed. They are searched for one
    // by one because changes of "b" may lie between them.
    for (const char* path : {"a/1", "a/2", "a/3"}) {
      EXPECT_NE(std::find(delivered.paths.begin(), delivered.paths.end(), path), delivered.paths.end());
    }
  }
}

TEST(RevisionDiff, AWalkerThatEndsAbnormallyIsReported) {
  auto walks = std::make_shared<FakeWalks>();
  walks->script("", sends({"a"}).throwing());
  auto delivered = run_diff(walks, std::nullopt);
  ASSERT_FALSE(delivered.outcome);
  // The task number differs between runs, so the pattern accepts any positive one; the rest of the
  // text has to match in full.
  EXPECT_THAT(display(delivered.outcome.error()),
              ::testing::MatchesRegex("revision diff walker task failed: task [1-9][0-9]* panicked with message walk crashed"));
}

TEST(RevisionDiff, ASlowCollectorLosesNothingAndHoldsTheWalkersBack) {
  constexpr int kChanges = 1000;
  auto walks = std::make_shared<FakeWalks>();
  PathScript many;
  // The script is sent in this order and the final loop compares by index, so a lost, repeated or
  // reordered change would be caught.
  for (int i = 0; i < kChanges; ++i) many.changes.push_back(fmt::format("f{:04}", i));
  walks->script("", many);

  auto received = base::block_on([](std::shared_ptr<FakeWalks> walks) -> asio::awaitable<std::vector<std::string>> {
    auto [sender, receiver] = base::bounded_channel<Result<NodeChange, RevisionDiffError>>(kStreamCapacity);
    auto producer = base::spawn(
        diff_revisions<RevisionDiffError>(walks, std::nullopt, RevisionDiffInputs{}, std::move(sender)));
    std::vector<std::string> paths;
    while (auto item = co_await receiver.receive()) {
      paths.emplace_back((*item)->path.text());
      // Two channels and the change each task holds in hand: nothing more may be in flight.
      EXPECT_LE(walks->sent(), paths.size() + 2 * kWalkerCapacity + 2);
      // Posting to the executor eight times lets the diff and the walker run between receives.
      // Without these turns the bound above could hold merely because they had no chance to get
      // ahead.
      for (int i = 0; i < 8; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    EXPECT_TRUE(*co_await producer.join());
    co_return paths;
  }(walks));
  ASSERT_EQ(received.size(), static_cast<size_t>(kChanges));
  for (int i = 0; i < kChanges; ++i) ASSERT_EQ(received[i], fmt::format("f{:04}", i));
}

TEST(RevisionDiff, ACollectorThatIsGoneFailsEveryPathTask) {
  auto walks = std::make_shared<FakeWalks>();
  walks->script("a", sends({"a/1"}));
  walks->script("b", sends({"b/1"}));
  auto outcome = base::block_on([](std::shared_ptr<FakeWalks> walks) -> asio::awaitable<Outcome> {
    auto [sender, receiver] = base::bounded_channel<Result<NodeChange, RevisionDiffError>>(kStreamCapacity);
    { auto gone = std::move(receiver); }
    // The receiver is already destroyed and an awaitable does not start until awaited, so the diff
    // meets a closed output from its very first send.
    auto diff = diff_revisions<RevisionDiffError>(walks, paths_of({"a", "b"}), RevisionDiffInputs{}, std::move(sender));
    co_return co_await std::move(diff);
  }(walks));
  ASSERT_FALSE(outcome);
  // Both tasks fail, yet one error comes back, and without the "calculating revision diff" prefix
  // that walk errors carry.
  EXPECT_EQ(display(outcome.error()), "revision diff receiver dropped");
}

TEST(RevisionDiff, CollectedThroughTheStreamCollection) {
  auto walks = std::make_shared<FakeWalks>();
  walks->script("", sends({"z", "a"}));
  auto collected = base::block_on(collect_stream<NodeChange, RevisionDiffError>(
      [walks](Output output) -> asio::awaitable<Result<int, RevisionDiffError>> {
        auto diff = diff_revisions<RevisionDiffError>(walks, std::nullopt, RevisionDiffInputs{}, std::move(output));
        auto diffed = co_await std::move(diff);
        if (!diffed) co_return std::unexpected(std::move(diffed).error());
        co_return 0;
      }));
  ASSERT_TRUE(collected);
  ASSERT_EQ(collected->items.size(), 2u);
  // "z" stays first: the revision diff delivers changes in walk order and does not sort them,
  // unlike the filesystem diff.
  EXPECT_EQ(collected->items[0].path.text(), "z");
  EXPECT_EQ(collected->items[1].path.text(), "a");
}

}  // namespace
}  // namespace vesk::revision
