/*
 * Checks that the address worked out from a fragment's header and payload is the hash of its
 * uncompressed content, however the payload is stored. The helpers make repetitive content,
 * compress it and pull out the message of a failure. The refusal tests then make header and
 * payload disagree, and tell a wrong payload size apart from a failure while decoding.
 */
#include "storage/fragment/fragment_address.h"

#include <gtest/gtest.h>

#include "error_set/traced_text.h"
#include "storage/compress/codec.h"
#include "storage/fragment/content_address.h"

namespace vesk::storage {
namespace {

// Repeats the bytes 0 to 6, so that the codec has something to shrink.
std::vector<uint8_t> compressible(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i % 7);
  return bytes;
}

CodedFragment compressed(const std::vector<uint8_t>& content) {
  Fragment header{0, static_cast<uint32_t>(content.size()), content.size()};
  auto coded = compress(header, content, CompressionMode::Zstd,
                                 ByteBuffer(compress_bound(header.size_payload,
                                                                             CompressionMode::Zstd)));
  EXPECT_TRUE(coded);
  EXPECT_TRUE(coded->header.is_compressed());
  return std::move(*coded);
}

// Expects exactly one trace location, so an extra frame added on the way up fails the test.
std::string frame_message(const error_set::Traced<error_set::StorageError>& error) {
  EXPECT_EQ(error.trace.locations.size(), 1u);
  return std::string(error.trace.locations.front().context.view());
}

// The list flag alone changes nothing: the payload is hashed as it stands.
TEST(FragmentHash, TheAddressIsTheHashOfTheContent) {
  const auto content = compressible(5000);
  const base::Address expected = content_address(content);
  auto plain = fragment_content_address(Fragment{0, 5000, 5000}, content);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, expected);
  auto list_flag_only = fragment_content_address(Fragment{FRAGMENT_FLAG_FRAGMENTED, 5000, 5000}, content);
  ASSERT_TRUE(list_flag_only);
  EXPECT_EQ(*list_flag_only, expected);
  auto coded = compressed(content);
  auto from_compressed = fragment_content_address(coded.header, coded.payload);
  ASSERT_TRUE(from_compressed);
  EXPECT_EQ(*from_compressed, expected);
}

// Nine bytes against a claimed ten fail the payload size check. Raising `size_content` from 5000
// to 6000 leaves the payload size correct, so the mismatch appears as a decoding error instead.
TEST(FragmentHash, SizesThatDisagreeWithTheHeaderAreRefused) {
  const std::vector<uint8_t> nine(9, 1);
  auto short_payload = fragment_content_address(Fragment{0, 10, 10}, nine);
  ASSERT_FALSE(short_payload);
  EXPECT_TRUE(short_payload.error().inner.is<error_set::PayloadNotFound>());
  EXPECT_EQ(frame_message(short_payload.error()), "Invalid payload size for fragment hash");

  auto coded = compressed(compressible(5000));
  Fragment claims_more = coded.header;
  claims_more.size_content = 6000;
  auto short_content = fragment_content_address(claims_more, coded.payload);
  ASSERT_FALSE(short_content);
  EXPECT_EQ(error_set::traced_to_string(short_content.error()), "invalid compressed data");
}

// The payload still matches its own size field, so the claim of 2^62 bytes must be turned down by
// the codec step, with an error other than PayloadNotFound.
TEST(FragmentHash, AnOutsizedContentClaimIsACodecFailureNotAnAllocation) {
  auto coded = compressed(compressible(5000));
  Fragment huge = coded.header;
  huge.size_content = uint64_t{1} << 62;
  auto refused = fragment_content_address(huge, coded.payload);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().inner.is<error_set::PayloadNotFound>());
}

}  // namespace
}  // namespace vesk::storage
