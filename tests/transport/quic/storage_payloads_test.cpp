#include "transport/quic/storage_payloads.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_set/traced_text.h"
#include "transport/support/failure_text.h"

namespace vesk::transport::quic {
namespace {

using transport::testing::failure_text;
using storage::Fragment;
using storage::SharedBytes;

std::vector<uint8_t> payload_bytes_of(const SharedBytes& bytes) { return {bytes.data(), bytes.data() + bytes.size()}; }

SharedBytes get_response(Fragment header, size_t payload_bytes) {
  const auto encoded = storage::encode_fragment_header(header);
  std::vector<uint8_t> bytes(encoded.begin(), encoded.end());
  bytes.resize(bytes.size() + payload_bytes, 0xAB);
  return SharedBytes::copy_of(bytes);
}

storage::AddressWithId sample_address() {
  storage::AddressWithId address;
  for (size_t i = 0; i < 32; ++i) address.address.bytes[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < 16; ++i) address.id.bytes[i] = static_cast<uint8_t>(0xF0 + i);
  return address;
}

TEST(StoragePayloads, AuthorizeFramesLabelAndTokenWithTheirLengths) {
  base::Id16 repository;
  repository.bytes.fill(0x11);
  auto payload = authorize_payload("lab", repository, "tok!");
  ASSERT_TRUE(payload);
  std::vector<uint8_t> expected{0x00};
  expected.insert(expected.end(), 16, 0x11);
  expected.insert(expected.end(), {3, 'l', 'a', 'b', 4, 0, 't', 'o', 'k', '!'});
  EXPECT_EQ(payload_bytes_of(*payload), expected);
  EXPECT_EQ(payload->size(), 3u + 4u + 20u);

  EXPECT_TRUE(authorize_payload(std::string(255, 'x'), repository, std::string(65535, 'y')));
  EXPECT_FALSE(authorize_payload(std::string(256, 'x'), repository, ""));
  EXPECT_FALSE(authorize_payload("", repository, std::string(65536, 'y')));
  EXPECT_EQ(payload_bytes_of(release_session_payload()), std::vector<uint8_t>{0x01});
}

TEST(StoragePayloads, FixedRequestLayouts) {
  const auto address = sample_address();
  storage::MutableKey key;
  key.fill(0x01);
  storage::MutableWord expected_value, value;
  expected_value.fill(0x02);
  value.fill(0x03);
  EXPECT_EQ(address_payload(address).size(), 48u);
  EXPECT_EQ(payload_bytes_of(address_payload(address))[47], 0xFF);
  const auto verify = payload_bytes_of(verify_payload(address, 0x5A));
  ASSERT_EQ(verify.size(), 49u);
  EXPECT_EQ(verify.back(), 0x5A);
  storage::PartitionId partition;
  partition.fill(0x77);
  base::Id16 target;
  target.bytes.fill(0x88);
  const auto copy = payload_bytes_of(copy_payload(partition, address, target));
  ASSERT_EQ(copy.size(), 80u);
  EXPECT_EQ(copy[0], 0x77);
  EXPECT_EQ(copy[16], 0x00);
  EXPECT_EQ(copy[64], 0x88);
  const auto cas = payload_bytes_of(mutable_cas_payload(key, expected_value, value, 9));
  ASSERT_EQ(cas.size(), 97u);
  EXPECT_EQ(cas[31], 0x01);
  EXPECT_EQ(cas[32], 0x02);
  EXPECT_EQ(cas[64], 0x03);
  EXPECT_EQ(cas[96], 9);
  EXPECT_EQ(mutable_load_payload(key, 4).size(), 33u);
  EXPECT_EQ(mutable_store_payload(key, value, 4).size(), 65u);

  const auto payload = SharedBytes::copy_of(std::vector<uint8_t>(100, 0x42));
  const auto put = put_payload(address, Fragment{2, 100, 300}, payload);
  ASSERT_EQ(put.size(), 2u);
  EXPECT_EQ(put[0].size(), 64u);
  EXPECT_EQ(payload_bytes_of(put[0])[48], 2);
  EXPECT_TRUE(put[1].shares_owner_with(payload));
}

TEST(StoragePayloads, QueryBatchLimit) {
  std::vector<storage::AddressWithId> addresses(kMaxQueryAddresses, sample_address());
  auto full = query_payload(addresses);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 65520u);
  addresses.push_back(sample_address());
  EXPECT_EQ(failure_text(query_payload(addresses)), "query: Invalid address batch count: 1366");
  auto empty = query_payload({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(decode_query_response(SharedBytes(), 0));
  EXPECT_EQ(failure_text(decode_query_response(SharedBytes::copy_of(std::vector<uint8_t>{1}), 2)),
            "query: Server returned query payload of wrong size, expected 2 got 1");
}

TEST(StoragePayloads, GetResponseChecks) {
  struct Case {
    Fragment header;
    size_t payload_bytes;
    std::string failure;  // empty: accepted
  };
  const std::string f = "Fragment { flags: ";
  const std::vector<Case> cases{
      {{0, 262144, 262144}, 262144, ""},
      {{1, 100, 10'000'000}, 100, ""},
      {{8, 100, 200}, 100, ""},
      {{0, 0, 0}, 0, "get: invalid fragment " + f + "0, size_payload: 0, size_content: 0 }: fragment response has size_payload == 0"},
      {{0, 262145, 262145}, 262145, "get: invalid fragment " + f + "0, size_payload: 262145, size_content: 262145 }: fragment response size_payload exceeds FRAGMENT_SIZE_THRESHOLD"},
      {{0, 10, 9}, 10, "get: invalid fragment " + f + "0, size_payload: 10, size_content: 9 }: fragment response size_payload exceeds size_content"},
      {{3, 10, 10}, 10, "get: invalid fragment " + f + "3, size_payload: 10, size_content: 10 }: fragment response has both fragmented and compressed flags set"},
      {{0, 10, 262145}, 10, "get: invalid fragment " + f + "0, size_payload: 10, size_content: 262145 }: non-fragmented fragment response size_content exceeds FRAGMENT_SIZE_THRESHOLD"},
      {{0, 10, 10}, 9, "get: Invalid server payload for fragment " + f + "0, size_payload: 10, size_content: 10 }, got 9 bytes"},
      {{0, 10, 10}, 11, "get: Invalid server payload for fragment " + f + "0, size_payload: 10, size_content: 10 }, got 11 bytes"},
  };
  for (const auto& c : cases) {
    const auto response = get_response(c.header, c.payload_bytes);
    auto decoded = decode_get_response(response);
    if (c.failure.empty()) {
      ASSERT_TRUE(decoded) << failure_text(decoded);
      EXPECT_EQ(decoded->header, c.header);
      EXPECT_EQ(decoded->payload.size(), c.payload_bytes);
      EXPECT_TRUE(decoded->payload.shares_owner_with(response));
    } else {
      EXPECT_EQ(failure_text(decoded), c.failure);
    }
  }
  EXPECT_EQ(failure_text(decode_get_response(SharedBytes::copy_of(std::vector<uint8_t>(15)))),
            "get: Invalid server response");
}

TEST(StoragePayloads, FixedSizeResponses) {
  EXPECT_EQ(*decode_session_number(SharedBytes::copy_of(std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01})), 0x01020304u);
  EXPECT_EQ(failure_text(decode_session_number(SharedBytes::copy_of(std::vector<uint8_t>(5)))),
            "session_start: expected 4-byte response, got 5 bytes");
  EXPECT_EQ(failure_text(decode_get_metadata_response(SharedBytes::copy_of(std::vector<uint8_t>(17)))),
            "get_metadata: expected 16 bytes for Fragment, got 17");
  EXPECT_EQ(*decode_get_metadata_response(get_response(Fragment{1, 2, 3}, 0)), (Fragment{1, 2, 3}));
  EXPECT_EQ(failure_text(decode_mutable_value(SharedBytes(), "mutable_cas")),
            "mutable_cas: Invalid server response, expected 32 bytes got 0");
  EXPECT_TRUE(decode_mutable_value(SharedBytes::copy_of(std::vector<uint8_t>(32, 7)), "mutable_load"));
}

TEST(StoragePayloads, VerifyAnswers) {
  const auto address = sample_address();
  const auto answer = [&](std::vector<uint8_t> bytes) {
    return decode_verify_response(SharedBytes::copy_of(bytes), address);
  };
  EXPECT_EQ(*answer({0x01, 0x02}), (VerifyAnswer{true, std::nullopt}));
  EXPECT_EQ(*answer({0x00, 0x01}), (VerifyAnswer{false, true}));
  EXPECT_EQ(*answer({0x07, 0x00}), (VerifyAnswer{true, false}));
  EXPECT_EQ(failure_text(answer({0x01})),
            "verify: Invalid server payload for address " + base::address_with_id_to_string(address) +
                ", got 1 bytes");
}

}  // namespace
}  // namespace vesk::transport::quic
