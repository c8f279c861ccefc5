// Collecting a streamed result into a list: the producer sends items (values or errors) into a
// bounded channel of 256 while it works, and the collection ends with every item in order plus the
// producer's own value, or with the first error from either side. The producer runs as a task of
// its own carrying the caller's context; it is aborted when the collection fails.
#pragma once

#include <asio/awaitable.hpp>

#include <type_traits>
#include <utility>
#include <vector>

#include "base/runtime/channel.h"
#include "base/runtime/spawn.h"
#include "error_set/convert.h"
#include "error_set/traced.h"

namespace vesk::revision {

inline constexpr size_t kStreamCapacity = 256;

template <class Item, class E>
using StreamSender = base::Sender<Result<Item, E>>;

template <class Item, class V>
struct CollectedStream {
  std::vector<Item> items;
  V value;
};

// A producer without a value of its own.
template <class Item>
struct CollectedStream<Item, void> {
  std::vector<Item> items;
};

// `make_producer(StreamSender<Item, E>)` returns the producer, an asio::awaitable<Result<V, E>>
// (V may be void).
template <class Item, class E, class MakeProducer>
auto collect_stream(MakeProducer make_producer)
    -> asio::awaitable<Result<
        CollectedStream<Item, typename std::invoke_result_t<MakeProducer&, StreamSender<Item, E>>::
                                  value_type::value_type>,
        E>> {
  using Producer = std::invoke_result_t<MakeProducer&, StreamSender<Item, E>>;
  using V = typename Producer::value_type::value_type;
  auto [sender, receiver] = base::bounded_channel<Result<Item, E>>(kStreamCapacity);
  auto producer = base::spawn(make_producer(std::move(sender)));
  CollectedStream<Item, V> collected;
  while (true) {
    auto receiving = receiver.receive();
    auto item = co_await std::move(receiving);
    if (!item) break;
    if (!*item) {
      producer.abort();
      co_return std::unexpected(std::move(item->error()));
    }
    collected.items.push_back(std::move(**item));
  }
  auto outcome = co_await producer.join();
  if (!outcome) co_return std::unexpected(error_set::internal_from_text<E>("stream producer task failed"));
  if (!*outcome) co_return std::unexpected(std::move(outcome->error()));
  if constexpr (!std::is_void_v<V>) collected.value = std::move(**outcome);
  co_return collected;
}

}  // namespace vesk::revision
