// BLAKE3-256 of messages of at most two blocks (128 bytes), the size of nearly every key, a path
// among them: one at a time, or many at once in the lanes of the processor's vector registers (16
// with AVX-512, 8 with AVX2, the widest offered picked once per process). Every way gives each
// message BLAKE3's own value.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/types/typed_bytes.h"

namespace vesk::revision {

inline constexpr size_t kBlake3BlockSize = 64;
inline constexpr size_t kShortMessageSize = 2 * kBlake3BlockSize;
using ShortMessage = std::array<uint8_t, kShortMessageSize>;

// The message of the first `size` (at most 128) bytes of `message`, whose bytes past them are zero.
base::Address hash_short_message(const ShortMessage& message, size_t size);

// The ways of hashing many messages: one after another, or 8 or 16 at once.
enum class ShortHashLanes : uint8_t { One, Avx2, Avx512 };

// out[i] = hash_short_message(messages[i], sizes[i]) for every i; the three spans are of one length.
// By the widest way the processor offers, and one after another for a batch too short to gain from
// lanes.
void hash_short_messages(std::span<const ShortMessage> messages, std::span<const uint8_t> sizes,
                         std::span<base::Address> out);

// The same by `lanes` throughout, for tests and measures; a way the processor does not offer is
// taken one after another instead. `short_hash_lanes_offered` lists the ways it offers, `One` first.
void hash_short_messages_by(ShortHashLanes lanes, std::span<const ShortMessage> messages,
                            std::span<const uint8_t> sizes, std::span<base::Address> out);
std::vector<ShortHashLanes> short_hash_lanes_offered();

}  // namespace vesk::revision
