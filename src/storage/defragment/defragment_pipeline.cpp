#include "storage/defragment/defragment_pipeline.h"

#include <fmt/format.h>

#include "base/runtime/spawn.h"
#include "storage/defragment/fragment_tree_walk.h"
#include "storage/defragment/leaf_loading.h"
#include "storage/defragment/piece_writer.h"

namespace vesk::storage {
namespace {

template <class T>
StorageResult<T> joined_result(std::expected<StorageResult<T>, base::JoinError> joined) {
  if (!joined) return std::unexpected(join_failure(joined.error(), "task failure"));
  return std::move(*joined);
}

// The walk's outcome as the pipeline counts it: a walk that ran to its end must have described
// every byte of the root's content.
StorageResult<void> walk_result(StorageResult<WalkOutcome> walked, uint64_t size_content) {
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (walked->receiver_closed || walked->emitted == size_content) return {};
  return std::unexpected(new_storage_internal_error(
      fmt::format("fragment list describes {} bytes of content, expected {}", walked->emitted, size_content)));
}

// A map must be exactly as long as the content it receives, so that no byte of it stays unwritten.
StorageResult<void> check_target_length(const DefragmentSink& sink, uint64_t size_content) {
  const auto* map = std::get_if<MappedTarget>(&sink);
  if (map == nullptr || map->length == size_content) return {};
  return std::unexpected(new_storage_internal_error(
      fmt::format("defragment target holds {} bytes for {} bytes of content", map->length, size_content)));
}

StorageResult<void> first_failure(std::initializer_list<StorageResult<void>*> results) {
  for (StorageResult<void>* result : results) {
    if (!*result) return std::move(*result);
  }
  return {};
}

}  // namespace

Task<StorageResult<void>> defragment_into_sink(DefragmentSource source, DefragmentRoot root, DefragmentSink sink) {
  source.id = root.address.id;
  const uint64_t size_content = root.header.size_content;
  if (auto fits = check_target_length(sink, size_content); !fits) co_return fits;
  auto [leaf_sender, leaf_receiver] = base::bounded_channel<LeafChunk>(kLeafChannelCapacity);
  auto walk = base::spawn(walk_fragment_tree(source, root.header, std::move(root.payload), std::move(leaf_sender)));
  if (auto* stream = std::get_if<base::Sender<SharedBytes>>(&sink)) {
    // The sink's sender is held until both tasks have ended, so that the stream closes only once
    // nothing of the read is still running.
    auto streaming = base::spawn(stream_leaves(source, std::move(leaf_receiver), *stream));
    StorageResult<void> walked = walk_result(joined_result(co_await walk.join()), size_content);
    StorageResult<void> streamed = joined_result(co_await streaming.join());
    sink = MappedTarget{};
    co_return first_failure({&walked, &streamed});
  }
  auto [piece_sender, piece_receiver] = base::bounded_channel<LeafRun>(kPieceChannelCapacity);
  auto fetch = base::spawn(fetch_leaves(source, std::move(leaf_receiver), std::move(piece_sender)));
  auto writer = base::spawn(write_defragmented_pieces(std::move(sink), std::move(piece_receiver)));
  StorageResult<void> walked = walk_result(joined_result(co_await walk.join()), size_content);
  StorageResult<void> fetched = joined_result(co_await fetch.join());
  StorageResult<void> written = joined_result(co_await writer.join());
  co_return first_failure({&walked, &fetched, &written});
}

}  // namespace vesk::storage
