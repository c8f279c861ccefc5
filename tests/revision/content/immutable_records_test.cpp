/*
 * Checks that fixed-size records and larger blocks written as immutable content come back
 * unchanged, and that the expected size is enforced on loading. Each test writes through a
 * repository, then loads by the address that the write returned. The zero address is the
 * exception: it stands for an all-zero record and is answered without writing anything or starting
 * a session.
 */
#include <gtest/gtest.h>

#include <array>

#include "revision/content/immutable_records.h"
#include "revision/state/state_header.h"
#include "content_fixture.h"

namespace vesk::revision {
namespace {

using testing::random_bytes;
using testing::run;
using testing::shared;

// The length is part of the type, so a test stores exactly as many bytes as the matching load will
// expect.
template <size_t N>
std::array<uint8_t, N> record_of(uint32_t seed) {
  auto bytes = random_bytes(N, seed);
  std::array<uint8_t, N> record{};
  std::copy(bytes.begin(), bytes.end(), record.begin());
  return record;
}

// A plain byte array needs no alignment, so it is raised to 8 to give the load something to
// honour. 49280 is 8 times 6160, so the alignment adds no padding and the stored size stays 49280.
struct alignas(8) WideRecord {
  std::array<uint8_t, 49280> bytes;
};

class ImmutableRecordsTest : public testing::ContentTest {};

TEST_F(ImmutableRecordsTest, ARecordStoredIsLoadedBackByteForByte) {
  auto repo = repository(false);
  auto header = record_of<kStateHeaderSize>(41);
  auto stored = run(store_immutable_record(store_write_options(repo), header, repo, base::Id16{}));
  ASSERT_TRUE(stored);
  auto loaded = run(load_immutable_record<std::array<uint8_t, kStateHeaderSize>>(make_store_options(*repo), repo,
                                                                                stored->address));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, header);
}

TEST_F(ImmutableRecordsTest, ABlockComesInAnAllocationOfItsOwnAlignment) {
  auto repo = repository(false);
  auto block = std::make_unique<WideRecord>();
  block->bytes = record_of<49280>(42);
  auto stored = run(store_immutable_record(store_write_options(repo), *block, repo, base::Id16{}));
  ASSERT_TRUE(stored);
  auto loaded = run(load_immutable_block<WideRecord>(stored->address, repo, true));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(loaded->get()) % 8, 0u);
  EXPECT_EQ((*loaded)->bytes, block->bytes);
}

TEST_F(ImmutableRecordsTest, TheZeroAddressIsTheEmptyRecordEvenWithoutAReachableStore) {
  auto repo = repository(true);
  base::AddressWithId zero;
  auto header = run(load_immutable_record<std::array<uint8_t, kStateHeaderSize>>(make_store_options(*repo), repo, zero));
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, (std::array<uint8_t, kStateHeaderSize>{}));
  auto block = run(load_immutable_block<WideRecord>(zero, repo, false));
  ASSERT_TRUE(block);
  EXPECT_EQ((*block)->bytes, (std::array<uint8_t, 49280>{}));
  // The repository has a remote, so a lookup that went there would have started a session.
  EXPECT_EQ(connection->sessions.load(), 0);
}

TEST_F(ImmutableRecordsTest, AnObjectOfAnotherSizeIsRefused) {
  auto repo = repository(false);
  struct Case {
    size_t size;
    std::string message;
  };
  // The two sizes lie on either side of 288 and fail at different points. 289 bytes exceed the
  // limit that the load passes down, so the read itself is refused; 287 bytes fit within the limit
  // and are caught only when the length is compared with the record's size.
  const Case cases[] = {{289, "fragment size_content 289 exceeds caller-supplied max 288"},
                        {287, "unexpected size: slice 288 vs range 287"}};
  for (const auto& c : cases) {
    auto stored = run(write_immutable_content(store_write_options(repo), repo, shared(random_bytes(c.size, 43)),
                                              base::Id16{}));
    ASSERT_TRUE(stored);
    auto loaded = run(load_immutable_record<std::array<uint8_t, 288>>(make_store_options(*repo), repo,
                                                                     stored->address));
    ASSERT_FALSE(loaded);
    std::string text;
    error_set::write_display(text, loaded.error());
    // Only a part of the text is looked for, so the message may stand inside a longer one.
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vesk::revision
