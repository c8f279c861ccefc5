// A node block: 512 node records behind a 128-byte header, in the stored 49,280-byte layout used in
// place, with the block's name data beside it. `NodeBlock` is shared between tasks and guards both
// buffers with a blocking reader-writer lock; `with_read` and `with_write` run a synchronous step
// under it, so the lock can never be held across a suspension point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "base/growvec/tracked_allocator.h"
#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/node/node.h"

namespace vesk::revision {

inline constexpr size_t kNodeBlockSize = 49280;
inline constexpr size_t kNodeBlockHeaderSize = 128;
inline constexpr size_t kNodeNameMaxSize = 0x400000;

using ByteBuffer = base::TrackedVector<uint8_t>;

namespace block_flags {
inline constexpr uint32_t Changed = 0x1;
inline constexpr uint32_t WasFull = 0x2;
inline constexpr uint32_t NamesChanged = 0x4;
inline constexpr uint32_t SlotsReleased = 0x8;
inline constexpr uint32_t InlineNamesConverted = 0x10000;
// What a load keeps of the stored flags, and what a store writes.
inline constexpr uint32_t KeptOnLoad = 0x10006;
inline constexpr uint32_t KeptOnStore = 0xC;
}  // namespace block_flags

template <class T>
using SizeResult = Result<T, error_set::SizeError>;

// The two buffers of a block. Every member assumes the caller holds the block's lock (shared for
// the const members, exclusive for the others).
struct NodeBlockData {
  ByteBuffer buffer;  // kNodeBlockSize bytes
  ByteBuffer names;
  bool names_loaded = false;

  uint32_t header_u32(size_t offset) const;
  void set_header_u32(size_t offset, uint32_t value);

  uint32_t flags() const { return header_u32(0); }
  void set_flags(uint32_t value) { set_header_u32(0, value); }
  uint32_t used() const { return header_u32(4); }
  void set_used(uint32_t value) { set_header_u32(4, value); }
  uint32_t free_count() const { return header_u32(8); }
  uint32_t free_head() const { return header_u32(12); }
  uint32_t next_free_block() const { return header_u32(16); }
  void set_next_free_block(uint32_t value) { set_header_u32(16, value); }
  uint32_t version() const { return header_u32(20); }
  base::Address names_address() const;
  void set_names_address(const base::Address& address);

  // Sets `bits`; true when Changed was clear before (the caller then hands the block to its state).
  bool set_flag_bits(uint32_t bits);
  bool mark_changed() { return set_flag_bits(block_flags::Changed); }
  bool is_full() const { return free_count() == 0 && used() == kSlotsPerBlock; }
  bool has_room() const { return !is_full(); }

  Node node(uint32_t slot) const;
  void set_node(uint32_t slot, const Node& node);

  // Takes a slot (the free list first, then a never-used one), zeroes its record and returns its
  // id; kNoNode when the block is full.
  NodeId grab_node_unused(uint64_t block_number);
  // Frees a slot onto the free list; a block whose every handed-out slot is free starts over.
  void release_node_slot(uint64_t block_number, uint32_t slot);

  // Stores `name` for `slot`, whose name range was (old_offset, old_length): in place when it fits
  // and no other record of the block refers to those bytes, else appended (setting NamesChanged).
  SizeResult<std::pair<uint32_t, uint32_t>> store_node_name(uint32_t slot, std::string_view name,
                                                            uint32_t old_offset,
                                                            uint32_t old_length);
  // The slot's name, checked: inside the name data, UTF-8, a valid node name.
  SizeResult<std::string_view> node_name(uint32_t slot) const;
  // Rewrites the name data with each live name once, in slot order, when appends left dead bytes
  // and no slot was freed since the load.
  void compact_names();
};

class NodeBlock {
 public:
  explicit NodeBlock(NodeBlockData data) : data_(std::move(data)) {}
  NodeBlock(const NodeBlock&) = delete;
  NodeBlock& operator=(const NodeBlock&) = delete;

  template <class F>
  decltype(auto) with_read(F&& step) const {
    std::shared_lock guard(mutex_);
    return step(static_cast<const NodeBlockData&>(data_));
  }
  template <class F>
  decltype(auto) with_write(F&& step) {
    std::unique_lock guard(mutex_);
    return step(data_);
  }

  Node read_node(uint32_t slot) const {
    return with_read([&](const NodeBlockData& d) { return d.node(slot); });
  }
  SizeResult<std::string> node_name_owned(uint32_t slot) const;

 private:
  mutable std::shared_mutex mutex_;
  NodeBlockData data_;
};

using NodeBlockRef = std::shared_ptr<NodeBlock>;

// A zeroed block that ends the free-block chain, version 1, with (empty) names loaded.
NodeBlockRef new_empty_node_block();
// A block over stored bytes whose names are still to be read.
NodeBlockRef node_block_from_header(ByteBuffer buffer);
// A block over bytes and their names.
NodeBlockRef node_block_from_parts(ByteBuffer buffer, ByteBuffer names);

// True for the names a node may carry: the empty name (the root's) and every name the path
// model accepts as a component.
bool is_storable_node_name(std::string_view name);

}  // namespace vesk::revision
