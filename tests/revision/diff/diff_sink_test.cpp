// The diff sink: a list keeps every change in order, a channel waits for room and fails at once
// when its receiver is gone, a child's list is taken back after the parent's changes; and the
// change flags derived from a node's marks.
#include "revision/diff/diff_sink.h"

#include <gtest/gtest.h>

#include "base/runtime/interval.h"
#include "base/runtime/spawn.h"
#include "../state/state_fixture.h"
#include "../util/run_task.h"

namespace vesk::revision::testing {
namespace {

// Sets the action and the path and leaves both sides at their defaults, since the sink tests tell
// changes apart by path alone.
NodeChange change_named(std::string_view path) {
  NodeChange change;
  change.action = NodeChangeAction::Add;
  change.path = repo_path_from_str(path);
  return change;
}

std::vector<std::string> paths_of(const std::vector<NodeChange>& changes) {
  std::vector<std::string> paths;
  for (const auto& c : changes) paths.emplace_back(c.path.text());
  return paths;
}

TEST(DiffSink, AListKeepsEveryChangeInOrder) {
  DiffSink sink = DiffSink::collecting();
  for (int i = 0; i < 1001; ++i) {
    ASSERT_TRUE(run(send_node_change(sink, change_named(std::to_string(i)))).has_value());
  }
  // Taking the changes moves them out and leaves the sink with an empty list, which the last check
  // of this test relies on.
  const auto changes = sink.take_changes();
  ASSERT_EQ(changes.size(), 1001u);
  for (int i = 0; i < 1001; ++i) EXPECT_EQ(changes[i].path.text(), std::to_string(i));
  EXPECT_TRUE(sink.collected()->empty());
}

TEST(DiffSink, AChannelWhoseReceiverIsGoneFailsWithoutWaiting) {
  auto [sender, receiver] = base::bounded_channel<StateResult<NodeChange>>(1);
  DiffSink sink = DiffSink::streaming(std::move(sender));
  ASSERT_TRUE(run(send_node_change(sink, change_named("a"))).has_value());
  { auto gone = std::move(receiver); }
  // The one slot is still taken by "a", so a send that waited for room would hang the test here.
  // The missing receiver has to be noticed first.
  auto sent = run(send_node_change(sink, change_named("b")));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_EQ(error_text(sent.error()), "Diff receiver dropped");
}

// Takes the sink by value so that the coroutine owns the sender. When it finishes, the sender goes
// with it, the channel closes and the receiver's loop can end.
asio::awaitable<StateResult<void>> send_three(DiffSink sink) {
  for (const char* path : {"a", "b", "c"}) {
    auto sent = co_await send_node_change(sink, change_named(path));
    if (!sent) co_return sent;
  }
  co_return StateResult<void>{};
}

TEST(DiffSink, AFullChannelHoldsTheSenderUntilAChangeIsTaken) {
  auto seen = run([]() -> asio::awaitable<std::vector<std::string>> {
    auto [sender, receiver] = base::bounded_channel<StateResult<NodeChange>>(2);
    auto task = base::spawn(send_three(DiffSink::streaming(std::move(sender))));
    // Gives the task time to fill both slots and block on "c". The order of entries in the list
    // below then shows that it had not finished before the first receive.
    co_await base::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> seen;
    // Two changes fit; the third waits for room.
    seen.push_back(task.is_finished() ? "finished" : "waiting");
    while (auto item = co_await receiver.receive()) seen.emplace_back((**item).path.text());
    // Joining comes after the channel is drained; joining first would wait on a task that is
    // itself waiting for room. The outer result says whether the task ended normally, the inner
    // one whether its sends worked.
    auto joined = co_await task.join();
    seen.push_back(joined && *joined ? "ok" : "failed");
    co_return seen;
  }());
  EXPECT_EQ(seen, (std::vector<std::string>{"waiting", "a", "b", "c", "ok"}));
}

TEST(DiffSink, AChildListIsTakenBackAfterTheParentsChanges) {
  DiffSink parent = DiffSink::collecting();
  for (const char* path : {"p1", "p2"}) ASSERT_TRUE(run(send_node_change(parent, change_named(path))).has_value());
  // A child of a list gets an empty list of its own, so its changes stay apart from the parent's
  // until they are absorbed.
  DiffSink child = parent.for_child();
  EXPECT_TRUE(child.collected()->empty());
  for (const char* path : {"c1", "c2", "c3"}) ASSERT_TRUE(run(send_node_change(child, change_named(path))).has_value());
  absorb_child_sink(parent, std::move(child));
  EXPECT_EQ(paths_of(*parent.collected()), (std::vector<std::string>{"p1", "p2", "c1", "c2", "c3"}));

  // When the two sinks are of different kinds, absorbing moves nothing: "x" does not reach the
  // channel, and the channel's child adds nothing to the parent's five changes.
  auto [sender, receiver] = base::bounded_channel<StateResult<NodeChange>>(4);
  DiffSink channel = DiffSink::streaming(std::move(sender));
  DiffSink list = DiffSink::collecting({change_named("x")});
  absorb_child_sink(channel, std::move(list));
  absorb_child_sink(parent, channel.for_child());
  EXPECT_EQ(parent.collected()->size(), 5u);
  EXPECT_FALSE(receiver.try_receive().has_value());
}

TEST(DiffSink, AChildOfAChannelSendsIntoTheSameChannel) {
  auto [sender, receiver] = base::bounded_channel<StateResult<NodeChange>>(4);
  DiffSink parent = DiffSink::streaming(std::move(sender));
  {
    // The child holds a sender of its own. Both it and the parent must be gone before the receive
    // loop below, because that loop ends only once no sender is left.
    DiffSink child = parent.for_child();
    ASSERT_TRUE(run(send_node_change(child, change_named("below"))).has_value());
  }
  { auto released = std::move(parent); }
  // Capturing by reference works because run() finishes the coroutine within this statement, while
  // the closure and the receiver are still alive.
  auto items = run([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    while (auto item = co_await receiver.receive()) seen.emplace_back((**item).path.text());
    co_return seen;
  }());
  EXPECT_EQ(items, (std::vector<std::string>{"below"}));
}

TEST(ChangeFlags, DerivedFromTheNodesMarks) {
  using A = NodeChangeAction;
  struct Case {
    NodeFlags node;
    A action;
    NodeId to_node;
    uint16_t expected;
  };
  // With no marks, Keep means a modification only when the target node is absent or the root; Keep
  // on node 5 gives 0, and so does Delete without a node. Adding Dirty to the conflict mark raises
  // 0x86 to 0x186, so dirtiness is added to the merge flags rather than replacing them.
  const Case cases[] = {
      {0, A::Keep, kNoNode, change_flags::kModify},
      {0, A::Keep, kRootNode, change_flags::kModify},
      {0, A::Delete, kNoNode, 0},
      {0, A::Keep, 5, 0},
      {node_flags::StagedMergeResolved, A::Keep, 5, 0x8E},
      {node_flags::DirtyDelete, A::Delete, kNoNode, change_flags::kDirty},
      {node_flags::StagedMergeConflict, A::Add, 5, 0x86},
      {NodeFlags(node_flags::Dirty | node_flags::StagedMergeConflict), A::Add, 5, 0x186},
      {node_flags::StagedMergeMine, A::Add, 5, change_flags::kConflictMine | change_flags::kStaged},
      {node_flags::StagedMergeTheirs, A::Add, 5, change_flags::kConflictTheirs | change_flags::kStaged},
      {node_flags::StagedMerge, A::Move, 5, change_flags::kMerge | change_flags::kStaged},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(derive_change_flags(c.node, c.action, c.to_node), c.expected)
        << std::hex << c.node << " action " << int(c.action) << " to " << c.to_node;
  }
}

}  // namespace
}  // namespace vesk::revision::testing
