// BLAKE3-256 of messages of at most one block (64 bytes), the size of nearly every key: one at a
// time, or many at once in the lanes of the processor's vector registers (16 with AVX-512, 8 with
// AVX2, the widest offered picked once per process). Every way gives each message BLAKE3's own value.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/types/typed_bytes.h"

namespace vesk::revision {

inline constexpr size_t kOneBlockSize = 64;
using OneBlock = std::array<uint8_t, kOneBlockSize>;

// The message of the first `size` (at most 64) bytes of `block`, whose bytes past them are zero.
base::Address hash_one_block(const OneBlock& block, size_t size);

// The ways of hashing many messages: one after another, or 8 or 16 at once.
enum class OneBlockLanes : uint8_t { One, Avx2, Avx512 };

// out[i] = hash_one_block(blocks[i], sizes[i]) for every i; the three spans are of one length. By the
// widest way the processor offers, and one after another for a batch too short to gain from lanes.
void hash_one_block_messages(std::span<const OneBlock> blocks, std::span<const uint8_t> sizes,
                             std::span<base::Address> out);

// The same by `lanes` throughout, for tests and measures; a way the processor does not offer is
// taken one after another instead. `one_block_lanes_offered` lists the ways it offers, `One` first.
void hash_one_block_messages_by(OneBlockLanes lanes, std::span<const OneBlock> blocks,
                                std::span<const uint8_t> sizes, std::span<base::Address> out);
std::vector<OneBlockLanes> one_block_lanes_offered();

}  // namespace vesk::revision
