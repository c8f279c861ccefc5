/*
 * Runs small producer coroutines through the stream collector and checks what comes back once the
 * stream has ended. A producer gets the sending end, sends integers or an error, and returns a
 * string or an error; the collector gives either the items with that string or one error. The
 * cases cover long and short streams, an error from either source, and a sender that lives on
 * after its producer returned.
 */
#include "revision/util/collect_stream.h"

#include <gtest/gtest.h>

#include "base/runtime/runtime.h"
#include "error_set/sets.h"

namespace vesk::revision {
namespace {

using error_set::InternalOnlyError;
using Sender = StreamSender<int, InternalOnlyError>;
using Collected = Result<CollectedStream<int, std::string>, InternalOnlyError>;

error_set::Traced<InternalOnlyError> failure(std::string_view text) {
  return error_set::internal_from_text<InternalOnlyError>(text);
}

// Dereferences both the error and its source unchecked, so the caller must first assert that
// `result` failed.
std::string message_of(const Collected& result) {
  return error_set::display_string(*result.error().inner.source());
}

asio::awaitable<Result<std::string, InternalOnlyError>> send_values(Sender sender, int count,
                                                                    bool fail_item) {
  for (int i = 0; i < count; ++i) co_await sender.send(i);
  if (fail_item) co_await sender.send(std::unexpected(failure("bad item")));
  co_return "done";
}

Collected collect(auto make_producer) {
  return base::block_on(collect_stream<int, InternalOnlyError>(std::move(make_producer)));
}

TEST(CollectStream, GathersItemsAndTheProducersValue) {
  auto all = collect([](Sender s) { return send_values(std::move(s), 1000, false); });
  ASSERT_TRUE(all);
  ASSERT_EQ(all->items.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(all->items[i], i);
  EXPECT_EQ(all->value, "done");
}

TEST(CollectStream, GathersWhatFitsTheChannel) {
  auto few = collect([](Sender s) { return send_values(std::move(s), 200, false); });
  ASSERT_TRUE(few);
  ASSERT_EQ(few->items.size(), 200u);
  EXPECT_EQ(few->items.back(), 199);
  EXPECT_EQ(few->value, "done");
}

TEST(CollectStream, FirstErrorEndsTheCollection) {
  // The values 0, 1 and 2 are sent before the error, yet the result is the error alone: items
  // already gathered are not returned beside it.
  auto item_error = collect([](Sender s) { return send_values(std::move(s), 3, true); });
  ASSERT_FALSE(item_error);
  EXPECT_EQ(message_of(item_error), "bad item");

  auto producer_error = collect([](Sender s) -> asio::awaitable<Result<std::string, InternalOnlyError>> {
    co_await s.send(1);
    { Sender dropped = std::move(s); }
    // The sender is already destroyed here, so the stream ended without an error item and the
    // failure can only come from the producer's own result.
    co_return std::unexpected(failure("producer failed"));
  });
  ASSERT_FALSE(producer_error);
  EXPECT_EQ(message_of(producer_error), "producer failed");
}

TEST(CollectStream, ItemsFromTasksOutlivingTheProducerAreKept) {
  auto late = collect([](Sender s) -> asio::awaitable<Result<std::string, InternalOnlyError>> {
    // The detached lambda captures nothing and takes the sender as a parameter, so the coroutine
    // frame owns it after the lambda object is gone. The collector has to wait for this sender
    // too, not just for the producer's return.
    base::spawn_detached([](Sender inner) -> asio::awaitable<void> {
      for (int i = 0; i < 300; ++i) co_await inner.send(i);
    }(std::move(s)));
    co_return "early";
  });
  ASSERT_TRUE(late);
  EXPECT_EQ(late->items.size(), 300u);
  EXPECT_EQ(late->value, "early");
}

}  // namespace
}  // namespace vesk::revision
