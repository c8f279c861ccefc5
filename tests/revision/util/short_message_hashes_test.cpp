#include "revision/util/short_message_hashes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "support/blake3_reference.h"

namespace vesk::revision {
namespace {

base::Address library_blake3(const ShortMessage& message, size_t size) {
  return vesk::testing::blake3_reference(std::span<const uint8_t>(message).first(size));
}

const char* name_of_lanes(ShortHashLanes lanes) {
  switch (lanes) {
    case ShortHashLanes::One:
      return "one at a time";
    case ShortHashLanes::Avx2:
      return "8 lanes";
    case ShortHashLanes::Avx512:
      return "16 lanes";
  }
  return "?";
}

// Stored keys are these values: each way the processor offers, and the choice among them, gives every
// message the library's BLAKE3 of that message alone. Batches of 1 to 33 messages fill the lanes
// partly, wholly and past them; the lanes of one batch differ in content and each runs through every
// length from empty to two whole blocks, so that the lanes of one pass mix messages of one block and
// of two, and a lane given another's length, bytes, flags or chaining value shows.
TEST(ShortMessageHashes, EveryWayGivesEachMessageItsOwnValue) {
  // Each way the processor offers, forced, and none: the choice a batch makes for itself.
  const std::vector<ShortHashLanes> offered = short_hash_lanes_offered();
#if defined(__x86_64__)
  // Every way the processor has is among them, so that none goes untried where it runs.
  const auto offered_count = [&offered](ShortHashLanes lanes) {
    return std::count(offered.begin(), offered.end(), lanes);
  };
  EXPECT_EQ(offered_count(ShortHashLanes::Avx512), __builtin_cpu_supports("avx512f") ? 1 : 0);
  EXPECT_EQ(offered_count(ShortHashLanes::Avx2), __builtin_cpu_supports("avx2") ? 1 : 0);
#endif
  std::vector<std::optional<ShortHashLanes>> ways(offered.begin(), offered.end());
  ways.emplace_back(std::nullopt);
  for (const std::optional<ShortHashLanes>& way : ways) {
    const char* way_name = way ? name_of_lanes(*way) : "the widest offered";
    for (size_t count = 1; count <= 33; ++count) {
      for (size_t first_size = 0; first_size <= kShortMessageSize; ++first_size) {
        std::vector<ShortMessage> messages(count, ShortMessage{});
        std::vector<uint8_t> sizes(count);
        for (size_t lane = 0; lane < count; ++lane) {
          sizes[lane] = static_cast<uint8_t>((first_size + 5 * lane) % (kShortMessageSize + 1));
          for (size_t at = 0; at < sizes[lane]; ++at) {
            messages[lane][at] = static_cast<uint8_t>(lane * 37 + at * 7 + count);
          }
        }
        std::vector<base::Address> out(count);
        if (way) {
          hash_short_messages_by(*way, messages, sizes, out);
        } else {
          hash_short_messages(messages, sizes, out);
        }
        for (size_t lane = 0; lane < count; ++lane) {
          const base::Address expected = library_blake3(messages[lane], sizes[lane]);
          ASSERT_EQ(out[lane], expected) << way_name << ", lane " << lane << " of " << count << ", "
                                         << int(sizes[lane]) << " bytes";
          ASSERT_EQ(hash_short_message(messages[lane], sizes[lane]), expected) << int(sizes[lane]) << " bytes";
        }
      }
    }
  }
}

}  // namespace
}  // namespace vesk::revision
