/*
 * Loads and compacts a block's names, writes them, puts their address in the header and then
 * writes the block's bytes. The block is locked only for short accesses, not across a write, so
 * another task may change it in between. A caller that must know asks for the written bytes.
 */
#include "revision/state/node_block_write.h"

#include <optional>
#include <utility>

#include "revision/node/le_bytes.h"
#include "revision/state/node_blocks.h"

namespace vesk::revision {
namespace {

using error_set::StateError;

error_set::Traced<StateError> block_write_error(AddressResult&& failed) {
  return error_set::forward_failure<StateError>(std::move(failed.error()), "Failed to serialize node block",
                                                std::source_location::current());
}

}  // namespace

asio::awaitable<StateResult<WrittenNodeBlock>> write_node_block(NodeBlockRef block, StateRepository& repository,
                                                                KeepWritten keep) {
  VESK_CO_TRY_VOID(co_await load_block_names(block, repository));
  block->with_write([](NodeBlockData& d) { d.compact_names(); });
  std::optional<ByteBuffer> names;
  block->with_read([&](const NodeBlockData& d) {
    if (d.names_loaded) names = d.names;
  });
  WrittenNodeBlock result;
  if (names) {
    base::Address names_address;
    // Empty names write no object; the header then gets a default-constructed address.
    if (!names->empty()) {
      if (keep == KeepWritten::Yes) result.names = *names;
      auto written = co_await write_bytes(repository.objects(), std::move(*names));
      if (!written) co_return std::unexpected(block_write_error(std::move(written)));
      names_address = *written;
    }
    block->with_write([&](NodeBlockData& d) { d.set_names_address(names_address); });
  }
  ByteBuffer stored = block->with_read([](const NodeBlockData& d) { return d.buffer; });
  // Copied before the flags are masked: the block in memory keeps all its flags, so a masked copy
  // could differ from an unchanged block.
  if (keep == KeepWritten::Yes) result.buffer = stored;
  store_u32(stored.data(), load_u32(stored.data()) & block_flags::KeptOnStore);
  auto written = co_await write_bytes(repository.objects(), std::move(stored));
  if (!written) co_return std::unexpected(block_write_error(std::move(written)));
  result.address = *written;
  co_return result;
}

}  // namespace vesk::revision
